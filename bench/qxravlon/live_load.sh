#!/usr/bin/env bash
# Fourteen simulated private-protocol devices at 4 Mbit/s each, through the
# manager to the host program: frames lost, CPU time and peak RSS of the
# host process. Needs root (the plug-in opens a raw packet socket).
#   bench/qxravlon/live_load.sh [BUILD_DIR] [SECONDS] [DEVICES] [KBITS]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd) seconds=${2:-20} devices=${3:-14} kbits=${4:-4000}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
cams=()
for i in $(seq "$devices"); do
  /usr/bin/python3 "$top/tests/peers/qxr_device.py" --synthetic "$kbits" --heartbeat 1 "$work/dev$i.port" \
    --log /dev/null >/dev/null 2>&1 &
  pids+=($!)
done
for i in $(seq "$devices"); do
  for _ in $(seq 100); do [ -s "dev$i.port" ] && break; sleep 0.1; done
  cams+=("private:127.0.0.2:$(( $(head -1 "dev$i.port") - 1 ))")
done
printf '%s*' "$build/lib/libqxravlon.so" > module.txt
export QX_ROOTDIR=$work/root
mkdir -p "$QX_ROOTDIR"/{dvrfile,tmp,tmpfile,mnt,etc}
QX_CAMERA_PASSWORD=admin /usr/bin/time -f "host: %U s user, %S s system, %e s wall, peak RSS %M KiB" \
  unshare -m --propagation private "$build/bin/qxhostapp" live --seconds "$seconds" --require-frames \
  "${cams[@]}" >live.out 2>time.out || { cat live.out time.out; exit 1; }
grep -E '^channel [0-9]+: [0-9]+ frames' live.out
tail -1 time.out
awk '/^channel [0-9]+: [0-9]+ frames/ { n++; f += $3; b += $5; l += $9 } END {
  printf "%d channels: %d frames, %.1f Mbit/s in all, %d lost\n", n, f, b * 8 / 1e6 / '"$seconds"', l }' \
  live.out
