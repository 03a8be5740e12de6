#!/usr/bin/python3
"""GStreamer's ONVIF RTSP server with an audio back-channel, for the talk
tests. Mounts /pcmu and /pcma: an audio stream
and a back-channel of that codec (8 kHz), and /aac: an A-law stream and an
AAC back-channel ("MPEG4-GENERIC" AAC-hbr, 16 kHz mono); the depayloaded
bytes (raw AUs for AAC) go to DIR/<mount>.<n>.talk (n counts the media made
for the mount from 1).
With --timeout N every session says timeout=N; --events FILE appends one
line per keep-alive request and per TEARDOWN.

usage: gst_talk_peer.py [--timeout N] [--events FILE] DIR PORTFILE [ADDRESS]
"""
import argparse
import os
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

# mount: (stream encoder and payloader, stream payload type, back-channel
# caps, back-channel depayloader)
CODECS = {"pcmu": ("mulawenc ! rtppcmupay", 0, "payload=0, clock-rate=8000, encoding-name=PCMU", "rtppcmudepay"),
          "pcma": ("alawenc ! rtppcmapay", 8, "payload=8, clock-rate=8000, encoding-name=PCMA", "rtppcmadepay"),
          "aac": ("alawenc ! rtppcmapay", 8,
                  "payload=96, clock-rate=16000, encoding-name=MPEG4-GENERIC, streamtype=(string)5,"
                  " mode=(string)AAC-hbr, config=(string)1408, sizelength=(string)13, indexlength=(string)3,"
                  " indexdeltalength=(string)3, profile-level-id=(string)1", "rtpmp4gdepay")}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--timeout", type=int, default=0)
    ap.add_argument("--events")
    ap.add_argument("dir")
    ap.add_argument("portfile")
    ap.add_argument("address", nargs="?", default="127.0.0.2")
    args = ap.parse_args()
    Gst.init(None)
    server = GstRtspServer.RTSPOnvifServer.new()
    server.set_address(args.address)
    server.set_service("0")
    mounts = server.get_mount_points()
    counts = {}
    lock = threading.Lock()

    def event(text):
        if args.events:
            with lock, open(args.events, "a") as f:
                f.write(text + "\n")

    for mount, (pay, pt, back, depay) in CODECS.items():
        factory = GstRtspServer.RTSPOnvifMediaFactory.new()
        # A talk's session sets up only the back-channel, so the media's own
        # audio stream has nowhere to go once it plays. Left to the source,
        # that "not-linked" is an error that puts the whole media in error,
        # and when it comes before the back-channel's receiver has started,
        # the talk's audio never reaches the sink. The tee takes it as done.
        factory.set_launch(
            "( audiotestsrc is-live=false samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1"
            " ! tee allow-not-linked=true ! %s name=pay0 pt=%d )" % (pay, pt))
        factory.set_shared(False)
        factory.set_media_gtype(GstRtspServer.RTSPOnvifMedia)
        factory.set_protocols(GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP)

        class Launch:
            def __init__(self, mount, back, depay, factory):
                self.mount, self.back, self.depay, self.factory = mount, back, depay, factory
                self.arm()

            def arm(self):
                with lock:
                    counts[self.mount] = counts.get(self.mount, 0) + 1
                    n = counts[self.mount]
                path = os.path.join(args.dir, "%s.%d.talk" % (self.mount, n))
                self.factory.set_backchannel_launch(
                    "( capsfilter caps=\"application/x-rtp, media=audio, %s\" name=depay_backchannel ! %s"
                    " ! filesink location=%s buffer-mode=unbuffered sync=false async=false )"
                    % (self.back, self.depay, path))
        launch = Launch(mount, back, depay, factory)
        # Each media gets a file of its own: re-arm once a media is made.
        factory.connect("media-constructed", lambda f, m, launch=launch: launch.arm())
        # The back-channel takes data only once its media plays: say when.
        factory.connect("media-configure", lambda f, m, mount=mount: m.connect(
            "new-state", lambda media, state, mount=mount: state == Gst.State.PLAYING and event("PLAYING " + mount)))
        mounts.add_factory("/" + mount, factory)

    def client_connected(srv, client):
        def on_session(c, session):
            if args.timeout:
                session.set_timeout(args.timeout)
        client.connect("new-session", on_session)
        for sig, text in (("get-parameter-request", "GET_PARAMETER"), ("set-parameter-request", "SET_PARAMETER"),
                          ("teardown-request", "TEARDOWN"), ("play-request", "PLAY")):
            client.connect(sig, lambda c, ctx, text=text: event(text))
    server.connect("client-connected", client_connected)
    if args.timeout:
        # Sessions that are not kept alive expire as on a camera.
        pool = server.get_session_pool()
        GLib.timeout_add(250, lambda: pool.cleanup() >= 0)
    server.attach(None)
    port = server.get_bound_port()
    with open(args.portfile + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(args.portfile + ".tmp", args.portfile)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
