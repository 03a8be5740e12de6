#!/usr/bin/python3
"""GStreamer RTSP server for the client tests (test pictures at 25 fps, GOP
of 10, non-shared media), over UDP, TCP and multicast, optionally behind
Basic or Digest authentication.

Mounts: /h264, /h265 and /mjpeg (video only), and /<video>_<audio> for
video h264, h265 or mjpeg with audio pcma, pcmu (8 kHz) or aac
(mpeg4-generic, 16 kHz), e.g. /h264_pcma, /mjpeg_aac.

usage: gst_rtsp_peer.py [--tee DIR] [--events FILE] [--port N] [--copies N] PORTFILE [none|basic|digest] [ADDRESS]
Writes the chosen port to PORTFILE once the server listens (--port: that
port instead of one of the system's choosing, e.g. to restart a killed
server where its clients expect it).
--tee DIR: every media writes its encoders' output (before the payloader)
  to DIR/<mount>.<n>.video and DIR/<mount>.<n>.audio (n counts the media
  made for that mount from 1): H.264/H.265 byte stream, JPEG pictures
  back to back, A-law/mu-law bytes, ADTS frames for AAC.
--copies N: every mount also answers as /<k>/<mount> for k from 1 to N, so
  a client that keeps one session per address opens N separate streams.
--events FILE: appends one line per keep-alive request ("GET_PARAMETER",
  "SET_PARAMETER") and per RTCP receiver report ("RR <ssrc hex>").
"""
import argparse
import os
import threading

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

USER, PASSWORD = "admin", "secret"

PICTURES = ("videotestsrc is-live=false pattern=ball"
            " ! video/x-raw,format=I420,width=320,height=240,framerate=25/1")
VIDEO = {
    "h264": ("x264enc tune=zerolatency sliced-threads=false speed-preset=ultrafast key-int-max=10 bframes=0"
             " ! video/x-h264,stream-format=byte-stream,alignment=au",
             "rtph264pay pt=96 config-interval=-1"),
    "h265": ("x265enc tune=zerolatency speed-preset=ultrafast key-int-max=10"
             " ! video/x-h265,stream-format=byte-stream,alignment=au",
             "rtph265pay pt=97 config-interval=-1"),
    "mjpeg": ("jpegenc quality=80", "rtpjpegpay pt=26"),
}
# A sine whose period is longer than any test (each stretch of bytes is
# found once in the reference), in buffers that do not fill whole blocks.
TONE = "audiotestsrc is-live=false wave=sine freq=441.3 volume=0.5 samplesperbuffer=200"
AUDIO = {
    "pcma": (TONE + " ! audio/x-raw,rate=8000,channels=1 ! alawenc", "rtppcmapay pt=8", ""),
    "pcmu": (TONE + " ! audio/x-raw,rate=8000,channels=1 ! mulawenc", "rtppcmupay pt=0", ""),
    "aac": (TONE + " ! audio/x-raw,rate=16000,channels=1 ! voaacenc bitrate=32000"
            " ! audio/mpeg,stream-format=raw",
            "rtpmp4gpay pt=98", "aacparse ! audio/mpeg,stream-format=adts ! "),
}


def branch(encoder, payloader, name, tee_file, to_file=""):
    if tee_file is None:
        return "%s ! %s name=%s" % (encoder, payloader, name)
    t = "t_" + name
    return ("%s ! tee name=%s ! queue ! %s name=%s %s. ! queue ! %sfilesink name=f_%s location=%s buffer-mode=unbuffered"
            " sync=false async=false" % (encoder, t, payloader, name, t, to_file, name, tee_file))


def launch_for(video, audio, tee):
    venc, vpay = VIDEO[video]
    parts = [PICTURES + " ! " + branch(venc, vpay, "pay0", tee and "/dev/null")]
    if audio:
        aenc, apay, to_file = AUDIO[audio]
        parts.append(branch(aenc, apay, "pay1", tee and "/dev/null", to_file))
    return "( " + " ".join(parts) + " )"


class Events:
    def __init__(self, path):
        self.path, self.lock = path, threading.Lock()

    def add(self, line):
        if self.path is None:
            return
        with self.lock:
            with open(self.path, "a") as f:
                f.write(line + "\n")


def rtcp_watch(events):
    def on_rtcp(session, buf):
        ok, mapped = buf.map(Gst.MapFlags.READ)
        if not ok:
            return
        data = bytes(mapped.data)
        buf.unmap(mapped)
        off = 0
        while off + 8 <= len(data):
            pt = data[off + 1]
            words = (data[off + 2] << 8) | data[off + 3]
            if pt == 201:
                events.add("RR %08x" % int.from_bytes(data[off + 4:off + 8], "big"))
            off += 4 * (words + 1)

    def on_prepared(media):
        for i in range(media.n_streams()):
            session = media.get_stream(i).get_rtpsession()
            if session is not None:
                session.connect("on-receiving-rtcp", on_rtcp)
    return on_prepared


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tee")
    ap.add_argument("--events")
    ap.add_argument("--port", default="0")
    ap.add_argument("--copies", type=int, default=0)
    ap.add_argument("portfile")
    ap.add_argument("mode", nargs="?", default="none")
    ap.add_argument("address", nargs="?", default="127.0.0.2")
    args = ap.parse_args()
    Gst.init(None)
    events = Events(args.events)
    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(args.port)
    mounts = server.get_mount_points()
    launches = {}
    for v in VIDEO:
        launches["/" + v] = (v, None)
        for a in AUDIO:
            launches["/%s_%s" % (v, a)] = (v, a)
    for path, what in list(launches.items()):
        for k in range(1, args.copies + 1):
            launches["/%d%s" % (k, path)] = what
    pool = GstRtspServer.RTSPAddressPool()
    pool.add_range("239.255.42.1", "239.255.42.20", 5000, 5100, 16)
    perms = None
    if args.mode != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if args.mode == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(USER, PASSWORD), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            auth.add_digest(USER, PASSWORD, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(auth)
        perms = GstRtspServer.RTSPPermissions()
        perms.add_permission_for_role("user", "media.factory.access", True)
        perms.add_permission_for_role("user", "media.factory.construct", True)
    counts = {}

    def configure(factory, media, path):
        counts[path] = counts.get(path, 0) + 1
        bin_ = media.get_element()
        if args.tee:
            base = os.path.join(args.tee, "%s.%d" % (path.strip("/").replace("/", "_"), counts[path]))
            for name, ext in (("pay0", "video"), ("pay1", "audio")):
                sink = bin_.get_by_name("f_" + name)
                if sink is not None:
                    sink.set_property("location", base + "." + ext)
        media.connect("prepared", rtcp_watch(events))

    for path, (video, audio) in launches.items():
        f = GstRtspServer.RTSPMediaFactory()
        f.set_launch(launch_for(video, audio, args.tee is not None))
        f.set_shared(False)
        f.set_address_pool(pool)
        f.set_protocols(GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP
                        | GstRtsp.RTSPLowerTrans.UDP_MCAST)
        f.connect("media-configure", configure, path)
        if perms is not None:
            f.set_permissions(perms)
        mounts.add_factory(path, f)

    def client_connected(_server, client):
        client.connect("get-parameter-request", lambda *_: events.add("GET_PARAMETER"))
        client.connect("set-parameter-request", lambda *_: events.add("SET_PARAMETER"))
    server.connect("client-connected", client_connected)
    if server.attach(None) == 0:
        raise SystemExit("attach failed")
    with open(args.portfile + ".tmp", "w") as fh:
        fh.write(str(server.get_bound_port()))
    os.rename(args.portfile + ".tmp", args.portfile)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
