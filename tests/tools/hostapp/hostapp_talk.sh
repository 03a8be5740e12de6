#!/usr/bin/env bash
# Talk end to end: GStreamer's ONVIF RTSP server with an audio back-channel
# on loopback; the host program sends an A-law WAV file and a raw mu-law
# file through the manager's talk path (host fifo, talk thread, ONVIF
# plug-in, talk client) over TCP and UDP. The back-channel sink must hold
# the file's audio byte for byte, and the stop must reach the camera.
set -euo pipefail
top=$1 build=$2
/usr/bin/python3 -c "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import GstRtspServer; GstRtspServer.RTSPOnvifServer" \
  2>/dev/null || { echo "no GStreamer ONVIF RTSP server bindings"; exit 77; }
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
/usr/bin/python3 "$top/tests/peers/gst_talk_peer.py" --events "$work/events" "$work" "$work/rtsp.port" 127.0.0.2 \
  >"$work/rtsp.log" 2>&1 &
pid=$!
for _ in $(seq 600); do [ -s rtsp.port ] && break; sleep 0.1; done
[ -s rtsp.port ] || { cat rtsp.log; exit 1; }
port=$(cat rtsp.port)
printf '%s*%s*' libqxravlon.so "$build/lib/libonvifravlon.so" > module.txt
# 0.6 s of audio: an A-law WAV file and the same bytes as raw mu-law.
/usr/bin/python3 - <<'PY'
import struct
audio = bytes((i * 37 + (i >> 4)) & 0xFF for i in range(4800))
fmt = struct.pack("<HHIIHH", 6, 1, 8000, 8000, 1, 8)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(audio)) + audio
open("talk.wav", "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
open("talk.ulaw", "wb").write(audio)
open("talk.raw", "wb").write(audio)
PY
run() {  # mount, mode option, file, type
  local status=0 out
  out=$("$build/bin/qxhostapp" talk --seconds 20 $2 --type "$4" "rtsp://127.0.0.2:$port/$1" "$3" 2>&1) || status=$?
  echo "$out"
  [ "$status" -eq 0 ] || { echo "talk exited $status"; cat "$work/rtsp.log"; exit 1; }
  grep -q "^talk: confirmed; the camera takes $4/8000\$" <<<"$out"
  grep -q "^talk: sent 4800 bytes of $4 (0.60 s)\$" <<<"$out"
  grep -q '^stopped' <<<"$out"
}
sink_holds() {  # mount: a back-channel sink of the mount holds the file's bytes
  local f
  for f in "$1".*.talk; do [ -s "$f" ] && cmp -s "$f" talk.raw && return 0; done
  return 1
}
talk_held() {  # mount, mode option, file, type
  run "$@"
  for _ in $(seq 300); do sink_holds "$1" && return 0; sleep 0.1; done
  echo "$1: no sink holds the file's bytes"; ls -l; cat events; exit 1
}
talk_held pcma --tcp talk.wav g711a
talk_held pcmu --udp talk.ulaw g711u
for _ in $(seq 600); do [ "$(grep -c TEARDOWN events || true)" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -c TEARDOWN events)" -ge 2 ] || { echo "no TEARDOWN"; cat events; exit 1; }
echo "both back-channels got the file's bytes"
