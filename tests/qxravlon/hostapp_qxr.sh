#!/usr/bin/env bash
# The host program sets a private-protocol stream and reads its attributes
# against the device simulator on 127.0.0.2, printing the device's answers:
# through the manager ("settings") and through the plug-in alone ("qxr-set",
# "qxr-get").
set -euo pipefail
app=$1 plugin=$2 peers=$3
[ "$(id -u)" -eq 0 ] || { echo "the plug-in opens a raw packet socket: needs root"; exit 77; }
work=$(mktemp -d)
sim=
trap '[ -n "$sim" ] && kill $sim 2>/dev/null; wait 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
# The leak checker stays on; its tracking of the plug-ins' dynamic TLS is off
# (see scripts/test), here too for a run from CTest alone.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
/usr/bin/python3 "$peers/qxr_device.py" --synthetic 2000 --channels 2 --heartbeat 0.5 --state --sizes 4,9 \
  --sub-sizes 2,5 --max-bitrate 1000 --session-value 7 --records a.264:1:4096:1000:2000 --playback-pieces 3 --analytics \
  "$work/port" --log "$work/log" >"$work/dev.out" 2>&1 &
sim=$!
for _ in $(seq 1200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(( $(head -1 "$work/port") - 1 ))  # the recorder connects to the device port + 1
export QX_ROOTDIR=$work/root
export QX_CAMERA_PASSWORD=admin  # the simulator's
mkdir -p "$QX_ROOTDIR"/{dvrfile,tmp,tmpfile,mnt,etc}
ns=()
if unshare -m --propagation private true 2>/dev/null; then ns=(unshare -m --propagation private); fi

# Through the manager, by the manager's attribute ids: frame rate, bit rate,
# quality; the device holds at most 1000 units of bit rate.
printf '%s*' "$plugin" > module.txt
out=$("${ns[@]}" "$app" settings --answer 0.4 "1:0:127.0.0.2:$port:admin" 2=20 7=16384 4=3)
echo "$out"
grep -q 'channel 1: connected' <<<"$out"
grep -q 'answer: kind 1 message 0x2 value 20' <<<"$out"
grep -q 'answer: kind 1 message 0x7 value 8000' <<<"$out"
grep -q 'answer: kind 1 message 0x4 value 3' <<<"$out"

# Motion switch, threshold, grid and a privacy mask by name: the device
# confirms each.
out=$("${ns[@]}" "$app" settings --answer 0.4 "1:0:127.0.0.2:$port:admin" motion=1 threshold=40 \
  grid=0x200001,0,3 mask=0,10,10,100,50)
echo "$out"
grep -q 'set 0x200 = 1: result 1' <<<"$out"
grep -q 'answer: kind 1 message 0x200 value 1' <<<"$out"
grep -q 'answer: kind 1 message 0x201 value 40' <<<"$out"
grep -q 'set 0x202 = grid:0x200001,0,3: result 1' <<<"$out"
grep -q 'set 0x141 = words:0,10,10,100,50,0,0,0,0,0,0,0,0,0,0,0,0,1: result 1' <<<"$out"
grep -q $'PROXY\\\\tPARASET\\\\tMOTION_DETECTION_AREA\\\\t0\\\\t2097153\\\\t0\\\\t3\\\\t0' "$work/log"
grep -q $'PROXY\\\\tPARASET\\\\tVIDEOCOV\\\\t0\\\\t10\\\\t10\\\\t110\\\\t60\\\\t0' "$work/log"

# An analytics tripwire rule and a smart-alert perimeter by name: the device
# receives their texts and confirms them.
out=$("${ns[@]}" "$app" settings --answer 0.4 "1:0:127.0.0.2:$port:admin" tripwire=0,2,10:10,200:10 \
  perimeter=1,1,5,6)
echo "$out"
grep -q 'set 0x358 = words:.*: result 1' <<<"$out"
grep -q 'answer: kind 1 message 0x358 ' <<<"$out"
grep -q 'set 0x702 = words:1,0,5,6,0,0,0,0,0,0,0,0,1: result 1' <<<"$out"
grep -q 'answer: kind 1 message 0x702 ' <<<"$out"
grep -q $'PROXY\\\\tPARASET\\\\tVCA\\\\tTRIPWIRE\\\\t0\\\\t0\\\\t2\\\\t1\\\\t' "$work/log"
grep -q $'PROXY\\\\tPARASET\\\\tALERT\\\\tPERIMETER\\\\t0\\\\t65537\\\\t1\\\\t5' "$work/log"

# The report a joining channel receives, row by row: the device's analytics
# rule, its event record and the smart-alert perimeter among the rows, the
# connected notice last.
out=$("${ns[@]}" "$app" channels "1:0:127.0.0.2:$port:admin" --seconds 4 --interval 0 --report)
grep -Eq 'report row [0-9]+: kind 1 message 0x357 ' <<<"$out"
grep -Eq 'report row [0-9]+: kind 1 message 0x35a ' <<<"$out"
grep -Eq 'report row [0-9]+: kind 1 message 0x702 ' <<<"$out"
grep -Eq 'report row [0-9]+: kind 1 message 0x1302 ' <<<"$out"
grep -Eq 'report end, [0-9]+ rows' <<<"$out"

# Picture values, OSD title, time display and colour, camera template and
# white light by name: each text reaches the device as the builders form it.
out=$("${ns[@]}" "$app" settings --answer 0.4 "1:0:127.0.0.2:$port:admin" picture=128,120,110,100 \
  title=Gate time=1,0,0 timecolor=0x112233 template=1 whitelight=2)
echo "$out"
grep -q $'PROXY\\\\tPARASET\\\\tVIDEOPARA\\\\t0\\\\t120\\\\t110\\\\t100\\\\t128' "$work/log"
grep -q $'PROXY\\\\tPARASET\\\\tOSDTEXT\\\\t0\\\\tGate\\\\t-1\\\\tGate' "$work/log"
grep -q $'PROXY\\\\tPARASET\\\\tOSD_COLOR\\\\t0\\\\t2\\\\t3351057' "$work/log"
grep -q $'PROXY\\\\tPARASET\\\\tCURRENTTEMPLATE\\\\t0\\\\t0' "$work/log"
grep -q $'PROXY\\\\tPARASET\\\\tWHITELIGHT\\\\t0\\\\t2' "$work/log"
grep -q 'set 0x112 = words:1,0,0: result' <<<"$out"

# A refused setting (size 77) fails the run; the others are still sent.
status=0
out=$("${ns[@]}" "$app" qxr-set --answer 0.3 "127.0.0.2:$port:admin" bitrate=16384 framerate=20 size=9 size=77 \
  quality=sub:3) || status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "qxr-set exited $status, want 1"; exit 1; }
grep -q 'logged on (2 channels)' <<<"$out"
grep -q 'set bitrate=16384: result 0' <<<"$out"
grep -q 'answer: kind 1 code 0x7 value 8000' <<<"$out"   # clamped by the device, reported times 8
grep -q 'set framerate=20: result 0' <<<"$out"
grep -q 'answer: kind 1 code 0x2 value 20' <<<"$out"
grep -q 'set size=9: result 0' <<<"$out"
grep -q 'answer: kind 1 code 0x0 (record)' <<<"$out"
grep -q 'set size=77: result -1' <<<"$out"
grep -q 'answer: kind 1 code 0x4 value 3' <<<"$out" && false   # the sub stream's answer goes to its channels
grep -q $'PROXY\\\\tPARASET\\\\tVIDEOQUALITY\\\\t2\\\\t3' "$work/log"
grep -q '^stopped' <<<"$out"

status=0
out=$("${ns[@]}" "$app" qxr-get --chan 1 "127.0.0.2:$port:admin" 5 0x1082 0x3c8 0x1083 0x200005) || status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "qxr-get exited $status, want 1 (0x200005 is not held)"; exit 1; }
grep -q 'attribute 0x5: result 0 words 21 ' <<<"$out"
grep -q 'attribute 0x1082: result 0 words 2 0' <<<"$out"
grep -q 'attribute 0x3c8: result 0 words 7 ' <<<"$out"
grep -q 'attribute 0x200005: result -4' <<<"$out"
grep -q '^stopped' <<<"$out"

# Device commands through the plug-in alone: talk from a file, an upgrade
# with its progress, the clock, the recordings and a playback.
head -c 3000 /dev/urandom > talk.raw
head -c 5000 /dev/urandom > fw.bin
out=$("${ns[@]}" "$app" qxr-device "127.0.0.2:$port:admin" talk talk.raw)
echo "$out"
grep -q 'talk start: result 0' <<<"$out"
grep -q 'talk audio: 3000 of 3000 bytes sent' <<<"$out"
grep -q 'talk answer 0x600' <<<"$out"
# A WAV file: its samples only, at the rate its header names (8000 bytes a
# second: 4000 bytes take half a second).
ctl=$(sed -n 2p "$work/port")
talked() { exec 3<>/dev/tcp/127.0.0.2/"$ctl"; echo talk >&3; read -r line <&3; exec 3>&-; echo "$line"; }
before=$(talked | cut -d' ' -f2)
/usr/bin/python3 - <<'PY'
import struct
data = bytes((i * 7) & 0xFF for i in range(4000))
fmt = struct.pack("<HHIIHH", 7, 1, 8000, 8000, 1, 8)
with open("talk.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
    f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)
with open("talk.pcm", "wb") as f:
    f.write(data)
PY
out=$("${ns[@]}" "$app" qxr-device "127.0.0.2:$port:admin" talk talk.wav)
echo "$out"
grep -Eq 'talk audio: 4000 of 4000 bytes sent in (0\.[4-9]|[1-9])' <<<"$out"
after=$(talked | cut -d' ' -f2)
[ $((after - before)) -eq 4000 ] || { echo "the device got $((after - before)) bytes of talk"; exit 1; }
# Values are 0 to 2^31 - 1: bit 31 names the second stream.
for bad in framerate=-5 framerate=sub:-1 bitrate=2147483648; do
  if "${ns[@]}" "$app" qxr-set "127.0.0.2:$port:admin" "$bad" >/dev/null 2>&1; then echo "$bad taken"; exit 1; fi
done
out=$("${ns[@]}" "$app" qxr-device "127.0.0.2:$port:admin" upgrade fw.bin)
echo "$out"
grep -q 'upgrade progress 1$' <<<"$out"
grep -q 'upgrade progress 100' <<<"$out"
grep -q '^upgrade finished' <<<"$out"
out=$("${ns[@]}" "$app" qxr-device "127.0.0.2:$port:admin" time 10800)
echo "$out"
grep -q 'time zone 10800: result 0' <<<"$out"
grep -q $'PARASET\\\\tTIME\\\\tTIMEZONE\\\\t10800' "$work/log"
out=$("${ns[@]}" "$app" qxr-device "127.0.0.2:$port:admin" play a.264)
echo "$out"
grep -q 'record 1: a.264 size 4096' <<<"$out"
grep -q 'playback: 3 pieces, 303 bytes' <<<"$out"
grep -q '^stopped' <<<"$out"
