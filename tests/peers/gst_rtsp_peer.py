#!/usr/bin/python3
"""GStreamer RTSP server for the client tests: H.264 at /h264 and H.265 at
/h265 (test pictures, GOP of 10 at 25 fps, non-shared media), over UDP, TCP
and multicast, optionally behind Basic or Digest authentication.

usage: gst_rtsp_peer.py PORTFILE [none|basic|digest] [ADDRESS]
Writes the chosen port to PORTFILE once the server listens.
"""
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

USER, PASSWORD = "admin", "secret"


def main():
    portfile = sys.argv[1]
    mode = sys.argv[2] if len(sys.argv) > 2 else "none"
    addr = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.2"
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(addr)
    server.set_service("0")
    mounts = server.get_mount_points()
    src = "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1"
    launches = {
        "/h264": src + " ! x264enc tune=zerolatency speed-preset=ultrafast key-int-max=10 bframes=0"
                       " ! rtph264pay name=pay0 pt=96 config-interval=-1",
        "/h265": src + " ! x265enc tune=zerolatency speed-preset=ultrafast key-int-max=10"
                       " ! rtph265pay name=pay0 pt=97 config-interval=-1",
    }
    pool = GstRtspServer.RTSPAddressPool()
    pool.add_range("239.255.42.1", "239.255.42.20", 5000, 5100, 16)
    perms = None
    if mode != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if mode == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(USER, PASSWORD), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            auth.add_digest(USER, PASSWORD, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(auth)
        perms = GstRtspServer.RTSPPermissions()
        perms.add_permission_for_role("user", "media.factory.access", True)
        perms.add_permission_for_role("user", "media.factory.construct", True)
    for path, launch in launches.items():
        f = GstRtspServer.RTSPMediaFactory()
        f.set_launch("( " + launch + " )")
        f.set_shared(False)
        f.set_address_pool(pool)
        f.set_protocols(GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP
                        | GstRtsp.RTSPLowerTrans.UDP_MCAST)
        if perms is not None:
            f.set_permissions(perms)
        mounts.add_factory(path, f)
    if server.attach(None) == 0:
        sys.exit("attach failed")
    with open(portfile + ".tmp", "w") as fh:
        fh.write(str(server.get_bound_port()))
    os.rename(portfile + ".tmp", portfile)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
