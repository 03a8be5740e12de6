#!/usr/bin/env bash
# Talk end to end: GStreamer's ONVIF RTSP server with an audio back-channel
# on loopback; the host program sends an A-law WAV file and a raw mu-law
# file through the manager's talk path (host fifo, talk thread, ONVIF
# plug-in, talk client). The back-channel sink must hold the file's audio
# byte for byte, and the stop must reach the camera. Over TCP only: now and
# then this server takes none of a UDP talk's datagrams (UDP talk is checked
# against the scripted camera in the library's tests).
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
for _ in $(seq 150); do [ -s rtsp.port ] && break; sleep 0.1; done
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
run pcma --tcp talk.wav g711a
run pcmu --tcp talk.ulaw g711u
for _ in $(seq 100); do [ "$(grep -c TEARDOWN events || true)" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -c TEARDOWN events)" -ge 2 ] || { echo "no TEARDOWN"; cat events; exit 1; }
# The channel's own stream session makes a media of the mount too: the
# talk is the one whose sink got audio.
for mount in pcma pcmu; do
  ok=
  for f in "$mount".*.talk; do [ -s "$f" ] && cmp "$f" talk.raw && ok=1; done
  [ -n "$ok" ] || { echo "$mount: no sink holds the file's bytes"; ls -l; exit 1; }
done
echo "both back-channels got the file's bytes"
