#!/usr/bin/env bash
# Channels that do not connect say why in the host program's live figures:
# an RTSP URL whose port is closed, one whose server answers random bytes,
# and an ONVIF camera that answers junk show "camera unreachable", as an
# ONVIF camera that does not answer does.
set -euo pipefail
top=$1 build=$2
peers=$top/tests/peers
. "$top/tests/tools/hostapp/peer_run.sh"

/usr/bin/python3 "$peers/rtsp_script_peer.py" random_answer "$work/rtsp.port" "$work/rtsp.log" 127.0.0.2 \
  >"$work/rtsp.out" 2>&1 &
pids+=($!)
wait_for test -s "$work/rtsp.port"

cat >"$work/camera.json" <<JSON
{"host": "127.0.0.2", "port_file": "$work/camera.port", "log": "$work/camera.log",
 "fixtures": "$peers/onvif_camera/fixtures", "user": "admin", "password": "none", "junk": "random"}
JSON
/usr/bin/python3 "$peers/onvif_camera/fake_camera.py" "$work/camera.json" >"$work/camera.out" 2>&1 &
pids+=($!)
wait_for test -s "$work/camera.port"

host_setup
# It runs until it is told to stop, once every channel has said why;
# --seconds only bounds a run that goes wrong.
QX_CAMERA_PASSWORD=none "${ns[@]}" "$build/bin/qxhostapp" live --seconds 240 --user admin \
  "rtsp://127.0.0.2:1/cam" "rtsp://127.0.0.2:$(cat "$work/rtsp.port")/cam" "127.0.0.2:$(cat "$work/camera.port")" \
  >"$work/live.out" 2>&1 &
app=$!
pids+=($app)
status=0
for n in 1 2 3; do
  wait_for grep -q "channel $n: not connected: camera unreachable" "$work/live.out" || status=1
done
kill -TERM "$app"
wait "$app" || true
[ "$status" -eq 0 ] || { tail -n 20 "$work/live.out"; exit 1; }
