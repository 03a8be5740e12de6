#!/usr/bin/env bash
# The live view end to end: GStreamer's RTSP server on loopback, two streams
# (H.264 and H.265) through the ONVIF plug-in and the manager's preview into
# two windows of the media library on the SoC model. Each window must show
# pictures of its own decoder, at the size the camera sends.
set -euo pipefail
top=$1 build=$2
/usr/bin/python3 -c "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import GstRtspServer" \
  2>/dev/null || { echo "no GStreamer RTSP server bindings"; exit 77; }
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
/usr/bin/python3 "$top/tests/peers/gst_rtsp_peer.py" "$work/rtsp.port" none 127.0.0.2 >"$work/rtsp.log" 2>&1 &
pid=$!
for _ in $(seq 600); do [ -s rtsp.port ] && break; sleep 0.1; done
[ -s rtsp.port ] || { cat rtsp.log; exit 1; }
port=$(cat rtsp.port)
printf '%s*%s*' libqxravlon.so "$build/lib/libonvifravlon.so" > module.txt
password=Pw$RANDOM$RANDOM
status=0
out=$("$build/bin/qxhostapp" preview --seconds 30 --require-frames --password "$password" \
  "rtsp://127.0.0.2:$port/h264" "rtsp://127.0.0.2:$port/h265" 2>&1) || status=$?
echo "$out"
[ "$status" -eq 0 ] || { echo "preview exited $status"; exit 1; }
grep -q '^channel 1: created (rtsp://127.0.0.2:[0-9]*/h264), display 0 at 0,0 960x1080, bind 0' <<<"$out"
grep -q 'channel 1: connected' <<<"$out"
layout=$(sed -n '/^layout:/,$p' <<<"$out")
grep -Eq '^display 0: channel 1, decoder [0-9]+ \(320x240, [1-9][0-9]* frames\), rect 0,0 960x1080, status 6 \(showing\), [1-9][0-9]* frames shown' <<<"$layout"
grep -Eq '^display 1: channel 2, decoder [0-9]+ \(320x240, [1-9][0-9]* frames\), rect 960,0 960x1080, status 6 \(showing\), [1-9][0-9]* frames shown' <<<"$layout"
# One decoder per window.
[ "$(grep -Eo 'decoder [0-9]+' <<<"$layout" | sort -u | wc -l)" -eq 2 ]
grep -q '^stopped' <<<"$out"
if grep -qF "$password" <<<"$out"; then echo "password shown"; exit 1; fi
