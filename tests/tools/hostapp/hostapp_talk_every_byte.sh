#!/usr/bin/env bash
# Talk that must lose nothing: 3 s of mu-law whose last package is short
# (not a whole batch of the plug-in), through the manager's talk path to
# the scripted back-channel camera, which records every RTP packet it gets,
# over TCP and UDP. The camera must hold the file's bytes in order (over TCP
# all before the talk's TEARDOWN), and what the host program reports as sent
# must be what the camera got.
set -euo pipefail
top=$1 build=$2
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
printf '%s*%s*' libqxravlon.so "$build/lib/libonvifravlon.so" > module.txt
/usr/bin/python3 -c "open('talk.ulaw', 'wb').write(bytes((i * 37 + (i >> 4)) & 0xFF for i in range(24100)))"
for mode in tcp udp; do
  rm -f port log
  /usr/bin/python3 "$top/tests/peers/rtsp_talk_peer.py" ok port log 127.0.0.2 >peer.out 2>&1 &
  pid=$!
  for _ in $(seq 300); do [ -s port ] && break; sleep 0.1; done
  [ -s port ] || { cat peer.out; exit 1; }
  status=0
  out=$("$build/bin/qxhostapp" talk --seconds 30 --$mode --type g711u "rtsp://127.0.0.2:$(cat port)/talk" talk.ulaw 2>&1) ||
    status=$?
  echo "$out"
  [ "$status" -eq 0 ] || { echo "talk exited $status"; exit 1; }
  sent=$(sed -n 's/^talk: sent \([0-9]*\) bytes of g711u.*/\1/p' <<<"$out")
  [ "$sent" = 24100 ] || { echo "$mode: the host reports $sent bytes sent, not 24100"; exit 1; }
  # The last datagrams may trail the TEARDOWN: wait until the camera holds
  # the whole file (or a real fault's deadline passes).
  /usr/bin/python3 - "$mode" <<'PY'
import sys, time
mode = sys.argv[1]
want = bytes((i * 37 + (i >> 4)) & 0xFF for i in range(24100))
def got(until_teardown):
    # The talk's own TEARDOWN (its client names itself in User-Agent); the
    # stream's session may end before or after it.
    data = b""
    lines = open("log").read().split("\n")
    for i, line in enumerate(lines):
        if until_teardown and line.startswith("REQ TEARDOWN"):
            head = lines[i + 1:i + 6]
            if any(h.startswith("H User-Agent: RTSP CLIENT") for h in head):
                break
        if line.startswith("RTP "):
            data += bytes.fromhex(line.split()[-1])
    return data
deadline = time.monotonic() + 30
while got(False) != want and time.monotonic() < deadline:
    time.sleep(0.1)
data = got(False)
if data != want:
    sys.exit("%s: the camera got %d bytes, %s" % (mode, len(data), "in a different order" if len(data) == len(want) else "not 24100"))
if mode == "tcp" and got(True) != want:
    sys.exit("tcp: %d bytes reached the camera before the TEARDOWN" % len(got(True)))
PY
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
done
echo "the camera got every byte the host reported sent, over TCP and UDP"
