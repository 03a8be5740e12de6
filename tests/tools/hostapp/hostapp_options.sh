#!/usr/bin/env bash
# The host program's checks of what it is given, one table of cases: a
# command line, the exit code it must give (2 a usage error, 1 an operation
# that failed) and a fragment of its message. After every case, and after a
# run ended by SIGTERM, its message directory (a tmpfs) must not be mounted,
# and a password given in an address is never shown. The program runs in
# private mount and network namespaces (root; skipped otherwise).
#   hostapp_options.sh QXHOSTAPP PUSH_PLUGIN
set -euo pipefail
app=$1 push=$2
[ "$(id -u)" -eq 0 ] || { echo "needs root for namespaces"; exit 77; }
if [ -z "${QXH_INSIDE:-}" ]; then
  exec env QXH_INSIDE=1 unshare -m -n --propagation private "$0" "$@"
fi
work=$(mktemp -d /tmp/qxhostapp-options.XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run"
cd "$work/run"
ip link set lo up
# The push plug-in third, as the recorder lists it; the others are not there.
printf 'libqxravlon.so*libonvifravlon.so*%s*' "$push" > module.txt
unset QX_CAMERA_PASSWORD QX_CAMERA_USER
# ROOT: a fresh root prefix for one run of the program.
new_root() { mkdir -p "$1"/{dvrfile,tmp,tmpfile,mnt,etc}; }
mounted() { grep -q " $1/mnt/rtmsg " /proc/self/mounts; }
secret=s3cret

# exit|fragment of the message|command line (split at blanks)
cases="
2|search: --vendors wants a whole number from 0 to 7 (0x for hex), not \"x\"|search --vendors x
2|search: --type wants a whole number from 0 to 5|search --seconds 1 --type 9
2|search: unknown argument --typo|search --seconds 1 --typo 3
2|channels: --interval wants a whole number from 0 to|channels --seconds 1 --interval 1e
2|channels: bad port (0 to 65535) in a channel|channels --seconds 1 1:0:127.0.0.2:70000
2|channels: bad server type (0 to 9) in a channel|channels --seconds 1 1:99:127.0.0.2
2|channels: bad channel number|channels --seconds 1 1x:0:127.0.0.2
2|channels: the address carries a password|channels --seconds 1 1:0:127.0.0.2:80:admin:$secret
2|dump: the address carries a password|dump --wait 0 4:2:0.0.0.0:0:admin:$secret
2|dump: --wait wants seconds from 0 to 3600, not \"soon\"|dump --wait soon 4:2:0.0.0.0
2|settings: --answer wants seconds|settings --answer x 1:0:127.0.0.2 2=20
2|settings: the address carries a password|settings --wait 0 1:0:127.0.0.2:80:admin:$secret 2=20
2|bad value \"0x1ffffffff\"|settings --wait 0 4:2:0.0.0.0 2=0x1ffffffff
2|audio: --rate wants a whole number|audio capture --rate 8k in.wav out.g711
2|display: --size wants a whole number|display --size big
2|display: bad --ctrl 0:x|display --ctrl 0:x
2|display: bad --window 0:0,0,960|display --window 0:0,0,960
2|media: --size wants a whole number|media --size 99999999999
2|media: --dec wants NxN|media --dec 1920x
2|push: --chunk wants a whole number|push --chunk 1k frames.bin
2|push: --channel wants a whole number from 0|push --channel -3 frames.bin
2|pushgen: --frames wants a whole number from 1|pushgen frames.bin --frames ten
2|pushgen: --fault's FRAME wants a whole number|pushgen frames.bin --fault seq:x
2|pushgen: bad fault \"jitter:2\"|pushgen frames.bin --fault jitter:2
2|pushgen: a fault at frame 7 of 5 frames|pushgen frames.bin --frames 5 --fault seq:7
2|status: --jobs wants a whole number from 1 to 1000, not \"99999999999\"|status --jobs 99999999999
2|status: want [--jobs N]|status --jbs 4
2|tz: ZONE wants a whole number from 0 to 99999, not \"Europe/Berlin\"|tz Europe/Berlin
2|tz: --dst MINUTES is 30, 60, 90 or 120|tz 10100 --dst 45 3.5.0/2 10.5.0/3
2|tz: a rule is month (1-12)|tz 10100 --dst 60 3.6.0/2 10.5.0/3
2|net: --count wants a whole number from 1 to 1000|net --count many --ping 10.0.0.1
2|net: 10.0.0.300 is not a dotted IPv4 address|net --ping 10.0.0.300
2|live: --seconds wants a whole number from 1|live --seconds x 127.0.0.2
2|live: bad camera \"127.0.0.2:99999\"|live --seconds 1 127.0.0.2:99999
2|live: the address carries a password|live --seconds 1 rtsp://admin:$secret@127.0.0.2/h264
2|live: camera \"999.1.1.1\" is neither an IPv4 or IPv6 address nor a host name|live --seconds 1 999.1.1.1
2|live: camera \"1:3:127.0.0.95:23030:admin\" is neither an IPv4 or IPv6 address|live --seconds 1 1:3:127.0.0.95:23030:admin
2|live: camera \"cam.invalid:8080\": cam.invalid does not resolve|live --seconds 1 cam.invalid:8080
2|live: camera \"[cam.invalid]:80\": cam.invalid is not an IPv6 address|live --seconds 1 [cam.invalid]:80
2|live: camera \"private:999.1.1.1:3000\": 999.1.1.1 is neither|live --seconds 1 private:999.1.1.1:3000
2|live: camera \"private:dev.invalid:3000/1\": dev.invalid does not resolve|live --seconds 1 private:dev.invalid:3000/1
2|preview: camera \"cam.invalid\" does not resolve|preview --seconds 1 cam.invalid
2|alarms: camera \"999.1.1.1:80\": 999.1.1.1 is neither|alarms --seconds 1 999.1.1.1:80
2|ptz: camera \"cam.invalid\" does not resolve|ptz --wait 0 cam.invalid stop
2|talk: camera \"cam.invalid\" does not resolve|talk cam.invalid talk.wav
2|channels: the address of channel 1 does not resolve|channels --seconds 1 1:1:cam.invalid
2|settings: the address of channel 3 is neither an IPv4 or IPv6 address|settings --wait 0 3:0:999.1.1.1 2=20
2|alarms: --seconds wants a whole number from 1|alarms --seconds 0 127.0.0.2
2|preview: --size wants a whole number|preview --size x 127.0.0.2
2|ptz: wait: wants seconds from 0 to 60, not \"nan\"|ptz --wait 0 127.0.0.2 wait:nan
2|qxr-set: the address carries a password|qxr-set 127.0.0.2:3000:admin:$secret framerate=20
2|qxr-get: an attribute id wants a whole number|qxr-get --wait 0 127.0.0.2:3000 5x
2|qxr-device: ZONE wants a whole number|qxr-device --wait 0 127.0.0.2:3000 time GMT
2|qxr-change: ADDRESS 999.0.0.1 is not a dotted IPv4 address|qxr-change ip dev1 999.0.0.1
2|qxr-change: PREFIX wants a whole number from 1 to 128|qxr-change ip6 dev1 2001:db8::7 200
2|qxr-change: 00:11:22:33:44 is not a MAC address|qxr-change mac dev1 00:11:22:33:44
2|activate: --seconds wants a whole number from 1|activate --seconds x 00:11:22:33:44:55 admin
2|cert: --bits wants a whole number from 512|cert key k.pem --bits lots
1|net: no interface eth99|net --iface eth99
1|tz: no zone has the code 12345|tz 12345
1|channel 1: not created|channels --seconds 0 1:4:0.0.0.0
"

# Each case in a working directory and root of its own, four at a time (a
# run mostly waits for the mount commands of its start and end).
run_case() {  # N WANT FRAGMENT LINE
  local dir=$work/case$1 want=$2 fragment=$3 line=$4 status=0 problem= argv
  new_root "$dir/root"
  mkdir "$dir/run"
  cp module.txt "$dir/run/"
  read -ra argv <<<"$line"
  (cd "$dir/run" && QX_ROOTDIR=$dir/root timeout -s KILL 60 "$app" "${argv[@]}" </dev/null >"$dir/out" 2>&1) ||
    status=$?
  if [ "$status" -ne "$want" ]; then
    problem="exited $status, want $want"
  elif ! grep -qF -- "$fragment" "$dir/out"; then
    problem="no \"$fragment\""
  elif grep -qF "$secret" "$dir/out"; then
    problem="the password was shown"
  elif mounted "$dir/root"; then
    problem="the message directory stayed mounted"
  fi
  if [ -n "$problem" ]; then
    { echo "FAIL: qxhostapp $line: $problem"; sed 's/^/    /' "$dir/out"; } >"$dir/failed"
  fi
  while mounted "$dir/root"; do umount "$dir/root/mnt/rtmsg"; done
}
n=0
while IFS='|' read -r want fragment line; do
  [ -n "$line" ] || continue
  n=$((n + 1))
  run_case "$n" "$want" "$fragment" "$line" &
  while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n || true; done
done <<<"$cases"
wait
failures=0
for f in "$work"/case*/failed; do
  [ -e "$f" ] || continue
  cat "$f"
  failures=$((failures + 1))
done

# A run ended by a signal unmounts too (dump waits its --wait out without
# catching SIGTERM itself).
new_root "$work/root"
export QX_ROOTDIR=$work/root
"$app" dump --wait 60 4:2:0.0.0.0 >out 2>&1 &
pid=$!
# Until the directory is mounted and the signal handler is in place
# (SigCgt bit 15); a deadline only a fault reaches.
caught() {
  local mask
  mask=$(awk '/^SigCgt/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  [ -n "$mask" ] && [ $((0x$mask >> 14 & 1)) -eq 1 ]
}
for _ in $(seq 600); do mounted "$QX_ROOTDIR" && caught && break; sleep 0.05; done
mounted "$QX_ROOTDIR" || { echo "FAIL: dump did not mount its message directory"; cat out; exit 1; }
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 143 ] || { echo "FAIL: dump ended by SIGTERM exited $status"; cat out; failures=$((failures + 1)); }
if mounted "$QX_ROOTDIR"; then
  echo "FAIL: the message directory stayed mounted after SIGTERM"
  failures=$((failures + 1))
  umount "$QX_ROOTDIR/mnt/rtmsg"
fi

[ "$failures" -eq 0 ] || { echo "$failures failures"; exit 1; }
echo "ok"
