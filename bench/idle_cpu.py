#!/usr/bin/env python3
"""Idle CPU of the host program with every plug-in loaded (private protocol,
ONVIF, push): with no device, with one unreachable private channel, and with
simulated private-protocol devices at a low frame rate. Prints the host's CPU
(its command helper process included) in % of a core and, per thread, the
wake-ups per second and CPU share, read from /proc (schedstat and context
switches) over the measured window, then the time a stop (SIGTERM) takes. Needs root (the private plug-in opens a
raw packet socket).

  bench/idle_cpu.py [--build DIR] [--seconds N] [--settle N]
                    [--scenario idle|unreachable|devices]... [--devices N]
                    [--fps N] [--kbits N] [--unreachable ADDRESS:PORT]
                    [--threads]
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def children(pid):
    """The process and its descendants."""
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return out


def snapshot(pids):
    """(pid, tid) -> (name, context switches, run nanoseconds)."""
    out = {}
    for pid in pids:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            base = f"/proc/{pid}/task/{tid}"
            try:
                with open(f"{base}/comm") as f:
                    name = f.read().strip()
                switches = 0
                with open(f"{base}/status") as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            switches += int(line.split()[1])
                with open(f"{base}/schedstat") as f:
                    run = int(f.read().split()[0])
            except (OSError, ValueError, IndexError):
                continue
            out[(pid, tid)] = (name, switches, run)
    return out


def measure(pid, seconds):
    pids = children(pid)
    a = snapshot(pids)
    t0 = time.monotonic()
    time.sleep(seconds)
    b = snapshot(pids)
    dt = time.monotonic() - t0
    rows, total = [], 0
    for key, (name, switches, run) in b.items():
        _, s0, r0 = a.get(key, (name, 0, 0))
        total += run - r0
        rows.append(((switches - s0) / dt, (run - r0) / dt / 1e7, name, key))
    rows.sort(reverse=True)
    return total / dt / 1e7, rows


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()  # nothing listens there: connects are refused
    return port


def run(args, scenario, work):
    build = args.build
    procs = []
    cameras = []
    try:
        if scenario == "devices":
            for i in range(args.devices):
                portfile = os.path.join(work, f"dev{i}.port")
                procs.append(subprocess.Popen(
                    [sys.executable, os.path.join(TOP, "tests/peers/qxr_device.py"), "--synthetic",
                     str(args.kbits), "--fps", str(args.fps), "--heartbeat", "1", portfile, "--log", os.devnull],
                    cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            for i in range(args.devices):
                portfile = os.path.join(work, f"dev{i}.port")
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline and not (os.path.exists(portfile) and os.path.getsize(portfile)):
                    time.sleep(0.1)
                with open(portfile) as f:
                    cameras.append(f"private:127.0.0.2:{int(f.readline()) - 1}")
        elif scenario == "unreachable":
            cameras.append("private:" + (args.unreachable or f"127.0.0.1:{free_port()}"))
        total = args.settle + args.seconds + 5
        if cameras:
            command = ["live", "--seconds", str(total)] + cameras
        else:
            command = ["channels", "--interval", "0", "--seconds", str(total)]
        env = dict(os.environ, QX_ROOTDIR=os.path.join(work, "root"), QX_CAMERA_PASSWORD="admin")
        host = subprocess.Popen(["unshare", "-m", "--propagation", "private",
                                 os.path.join(build, "bin/qxhostapp")] + command,
                                cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        procs.append(host)
        time.sleep(args.settle)
        if host.poll() is not None:
            print(host.stdout.read(), file=sys.stderr)
            raise SystemExit(f"{scenario}: the host program ended early")
        cpu, rows = measure(host.pid, args.seconds)
        wakes = sum(r[0] for r in rows)
        label = {"idle": "no device", "unreachable": f"one unreachable channel ({cameras[0] if cameras else ''})",
                 "devices": f"{args.devices} devices at {args.fps} fps"}[scenario]
        print(f"{label}: {cpu:.3f} % of a core, {wakes:.1f} wake-ups/s, {len(rows)} threads")
        if args.threads:
            for w, c, name, (pid, tid) in rows:
                if w >= 0.05 or c >= 0.005:
                    print(f"  {pid:>7}/{tid:<7} {name:<16} {w:8.1f} wake-ups/s {c:7.3f} %")
        # A stop (SIGTERM: channels destroyed, manager and plug-ins unloaded)
        # is never held by a thread's pause.
        t0 = time.monotonic()
        host.terminate()
        host.wait(timeout=60)
        print(f"  stop: {time.monotonic() - t0:.2f} s from SIGTERM to exit")
        return cpu
    finally:
        for p in procs:
            if p.poll() is None:
                p.terminate()
        for p in procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--settle", type=float, default=10, help="seconds before the window (start-up, logon)")
    ap.add_argument("--scenario", action="append", choices=["idle", "unreachable", "devices"])
    ap.add_argument("--devices", type=int, default=14)
    ap.add_argument("--fps", type=int, default=1)
    ap.add_argument("--kbits", type=int, default=64)
    ap.add_argument("--unreachable", help="ADDRESS:PORT of the unreachable channel (default: a closed loopback port)")
    ap.add_argument("--threads", action="store_true", help="list the threads that woke")
    args = ap.parse_args()
    args.build = os.path.abspath(args.build)
    for scenario in args.scenario or ["idle", "unreachable", "devices"]:
        work = tempfile.mkdtemp()
        try:
            with open(os.path.join(work, "module.txt"), "w") as f:
                f.write("".join(os.path.join(args.build, "lib", n) + "*"
                                for n in ("libqxravlon.so", "libonvifravlon.so", "libqxravlon_push.so")))
            for d in ("dvrfile", "tmp", "tmpfile", "mnt", "etc"):
                os.makedirs(os.path.join(work, "root", d))
            run(args, scenario, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
