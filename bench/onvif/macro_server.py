#!/usr/bin/python3
"""RTSP server of the macro benchmark: COUNT mounts /ch0 .. /ch<COUNT-1>, each
playing the same H.264 file at its own pace (non-shared media, TCP and UDP),
so every client gets a session and a pipeline of its own.

usage: macro_server.py FILE.mkv PORTFILE COUNT [ADDRESS]
"""
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def main():
    path, portfile, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    addr = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.2"
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(addr)
    server.set_service("0")
    server.set_backlog(64)
    mounts = server.get_mount_points()
    launch = ("( filesrc location=%s ! matroskademux ! h264parse"
              " ! rtph264pay name=pay0 pt=96 config-interval=-1 )" % path)
    for n in range(count):
        f = GstRtspServer.RTSPMediaFactory()
        f.set_launch(launch)
        f.set_shared(False)
        f.set_protocols(GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP)
        mounts.add_factory("/ch%d" % n, f)
    if server.attach(None) == 0:
        sys.exit("attach failed")
    with open(portfile + ".tmp", "w") as fh:
        fh.write(str(server.get_bound_port()))
    os.rename(portfile + ".tmp", portfile)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
