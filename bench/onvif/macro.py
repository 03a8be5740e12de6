#!/usr/bin/python3
"""Macro benchmark: N channels (16) of a 4 Mbit/s H.264 stream from a
GStreamer RTSP server on 127.0.0.2, over TCP and then over UDP, received at
the same time by the ONVIF plug-in (bench_onvif_macro, all channels in one
process) and by FFmpeg's RTSP client (one `ffmpeg -c copy -f null` process
per channel). Figures per client: CPU seconds per delivered gigabyte of
video, peak RSS per channel, frames lost, and the time to the first frame
(the plug-in: from its Connect slot to the first frame package; FFmpeg: from
process start to its first progress report with a frame, 50 ms steps).
Ratios are the plug-in's over FFmpeg's; the target is less CPU per gigabyte
than FFmpeg and no frame lost.

usage: bench/onvif/macro.py [--build DIR] [--channels N] [--seconds S]
                            [--transports tcp,udp] [--json FILE]
"""
import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
FPS = 25
# As root the driver's message directory (a tmpfs) is mounted in a mount
# namespace of its own, so nothing stays mounted whatever becomes of it.
PRIVATE_MOUNTS = (["unshare", "-m", "--propagation", "private"]
                  if os.geteuid() == 0 and subprocess.run(["unshare", "-m", "--propagation", "private", "true"],
                                                          stderr=subprocess.DEVNULL).returncode == 0 else [])


def make_media(path, seconds):
    """Encodes the test stream once: moving pictures with noise, so the
    encoder fills its 4 Mbit/s, GOP of 2 s, no B-frames."""
    if os.path.exists(path):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                    "-i", "testsrc2=size=1280x720:rate=%d" % FPS, "-vf", "noise=alls=12:allf=t",
                    "-t", str(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                    "-b:v", "4M", "-maxrate", "4M", "-bufsize", "2M", "-g", str(2 * FPS), "-bf", "0",
                    path + ".tmp.mkv"], check=True)
    os.rename(path + ".tmp.mkv", path)


def wait_file(path, seconds=15):
    end = time.time() + seconds
    while time.time() < end:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return open(path).read().strip()
        time.sleep(0.05)
    raise SystemExit("no %s: the RTSP server did not start" % path)


def rusage_of(proc):
    """Waits for a child; its CPU seconds and peak RSS (KiB)."""
    _, status, ru = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return ru.ru_utime + ru.ru_stime, ru.ru_maxrss


class Ffmpeg:
    def __init__(self, url, transport, seconds, work, n):
        self.err_path = os.path.join(work, "ffmpeg_%s_%d.err" % (transport, n))
        self.start = time.monotonic()
        self.first = None
        self.frames = 0
        self.out_us = 0
        self.proc = subprocess.Popen(
            ["ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-rtsp_transport", transport, "-i", url,
             "-t", str(seconds), "-c", "copy", "-f", "null", "-", "-progress", "pipe:1",
             "-stats_period", "0.05"],
            stdout=subprocess.PIPE, stderr=open(self.err_path, "w"), text=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.proc.stdout:
            key, _, value = line.strip().partition("=")
            if key == "frame" and value.isdigit():
                self.frames = int(value)
                if self.frames > 0 and self.first is None:
                    self.first = time.monotonic()
            elif key == "out_time_us" and value.lstrip("-").isdigit():
                self.out_us = int(value)

    def finish(self):
        self.cpu, self.rss = rusage_of(self.proc)
        self.reader.join(5)
        err = open(self.err_path).read()
        m = re.findall(r"video:(\d+)\s*k(?:i)?B", err)
        self.video_bytes = int(m[-1]) * 1024 if m else 0
        self.missed_packets = sum(int(x) for x in re.findall(r"missed (\d+) packets", err))
        # Frames the stream time covers, less those delivered.
        expected = round(self.out_us / (1e6 / FPS)) + 1 if self.frames else 0
        self.lost = max(0, expected - self.frames)


def run_transport(app, port, transport, channels, seconds, work):
    base = "rtsp://127.0.0.2:%s/ch" % port
    root = os.path.join(work, "root_" + transport)
    for d in ("dvrfile", "tmp", "tmpfile", "mnt", "etc"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    env = dict(os.environ, QX_ROOTDIR=root)
    cmd = PRIVATE_MOUNTS + [app, "macro", "--url", base, "--channels", str(channels), "--seconds", str(seconds)]
    if transport == "udp":
        cmd.append("--udp")
    plugin = subprocess.Popen(cmd, cwd=work, env=env, stdout=subprocess.PIPE,
                              stderr=open(os.path.join(work, "plugin_%s.err" % transport), "w"), text=True)
    ffs = [Ffmpeg(base + str(channels + n), transport, seconds, work, n) for n in range(channels)]
    out = plugin.stdout.read()
    rusage_of(plugin)
    for f in ffs:
        f.finish()
    lines = [l for l in out.splitlines() if l.startswith("{")]
    if not lines:
        raise SystemExit("the plug-in driver gave no figures (exit %s); see %s" % (plugin.returncode, work))
    ours = json.loads(lines[-1])
    ff = {
        "client": "ffmpeg", "transport": transport, "channels": channels,
        "cpu_s": sum(f.cpu for f in ffs), "video_bytes": sum(f.video_bytes for f in ffs),
        "span_s": sum(f.out_us for f in ffs) / 1e6,
        "frames": sum(f.frames for f in ffs), "lost": sum(f.lost for f in ffs),
        "missed_rtp_packets": sum(f.missed_packets for f in ffs),
        "rss_peak_kb_per_channel": sum(f.rss for f in ffs) / channels,
        "channels_without_frames": sum(1 for f in ffs if f.frames == 0),
        "first_frame_ms": [round((f.first - f.start) * 1000) if f.first else -1 for f in ffs],
    }
    ours["rss_peak_kb_per_channel"] = ours["rss_peak_kb"] / channels
    ours["rss_added_kb_per_channel"] = (ours["rss_peak_kb"] - ours["rss_base_kb"]) / channels
    ours["lost"] = ours["lost_by_time"]
    for r in (ours, ff):
        gb = r["video_bytes"] / 1e9
        r["cpu_s_per_gb"] = r["cpu_s"] / gb if gb > 0 else float("inf")
        # Over the stream time received (the plug-in: first to last frame).
        r["mbit_s_per_channel"] = r["video_bytes"] * 8 / 1e6 / r["span_s"] if r["span_s"] > 0 else 0
    return ours, ff


def median(values):
    v = sorted(x for x in values if x >= 0)
    return v[len(v) // 2] if v else -1


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--channels", type=int, default=16)
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--transports", default="tcp,udp")
    ap.add_argument("--json")
    a = ap.parse_args()
    app = os.path.join(a.build, "bin", "bench_onvif_macro")
    if not os.access(app, os.X_OK):
        raise SystemExit("build bench_onvif_macro first (ninja -C %s bench_onvif_macro)" % a.build)
    if not shutil.which("ffmpeg"):
        raise SystemExit("ffmpeg is missing")
    media = os.path.join(a.build, "bench-media", "h264_720p25_4m_%ds.mkv" % (a.seconds + 20))
    make_media(media, a.seconds + 20)
    work = tempfile.mkdtemp(prefix="qx_macro_")
    load_before = os.getloadavg()
    server = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "macro_server.py"), media,
                               os.path.join(work, "rtsp.port"), str(2 * a.channels)],
                              stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "server.err"), "w"))
    results = []
    try:
        port = wait_file(os.path.join(work, "rtsp.port"))
        for t in a.transports.split(","):
            results += run_transport(app, port, t, a.channels, a.seconds, work)
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()
    load_after = os.getloadavg()

    print("macro benchmark: %d channels of 4 Mbit/s H.264 720p25, %d s, load %.2f before / %.2f after, %d CPUs"
          % (a.channels, a.seconds, load_before[0], load_after[0], os.cpu_count()))
    print("%-4s %-7s %9s %8s %9s %10s %7s %6s %10s" % ("tr", "client", "CPU s/GB", "Mbit/s", "frames", "RSS/ch KiB",
                                                        "lost", "no-fr", "first ms"))
    for r in results:
        print("%-4s %-7s %9.1f %8.2f %9d %10.0f %7d %6d %10d" % (
            r["transport"], r["client"], r["cpu_s_per_gb"], r["mbit_s_per_channel"], r["frames"],
            r["rss_peak_kb_per_channel"], r["lost"], r["channels_without_frames"], median(r["first_frame_ms"])))
    for i in range(0, len(results), 2):
        ours, ff = results[i], results[i + 1]
        print("%s: CPU per GB plug-in/FFmpeg %.2f, RSS per channel %.2f (added by the channels: %.0f KiB each), "
              "frames lost %d vs %d" % (ours["transport"], ours["cpu_s_per_gb"] / ff["cpu_s_per_gb"],
                                       ours["rss_peak_kb_per_channel"] / ff["rss_peak_kb_per_channel"],
                                       ours["rss_added_kb_per_channel"], ours["lost"], ff["lost"]))
    if a.json:
        with open(a.json, "w") as f:
            json.dump({"load_before": load_before, "load_after": load_after, "results": results}, f, indent=1)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
