#!/usr/bin/env bash
# The host program with a private-protocol device (the simulator): "live"
# shows both channels' frames, "channels" connects the right password and
# reports the wrong one as a logon failure; both print the alarms the device
# notifies as they arrive. "settings" and "dump" take the password from the
# environment or --password, and a wrong one fails "settings".
set -euo pipefail
app=$1 plugin=$2 sim=$3
[ "$(id -u)" -eq 0 ] || { echo "the plug-in opens a raw packet socket: needs root"; exit 77; }
work=$(mktemp -d)
pid= pid2=
cleanup() {
  for p in $pid $pid2; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# The leak checker stays on; its tracking of the plug-ins' dynamic TLS is off
# (see scripts/test), here too for a run from CTest alone.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
/usr/bin/python3 "$sim" --synthetic 2000 --channels 2 --alarms 0.5 --password s3cret "$work/port" --log "$work/dev.log" \
  >"$work/dev.out" 2>&1 &
pid=$!
for _ in $(seq 600); do [ -s port ] && break; sleep 0.1; done
port=$(( $(head -1 port) - 1 ))  # the recorder connects to the device port + 1
printf '%s*' "$plugin" > module.txt
export QX_ROOTDIR=$work/root
mkdir -p "$QX_ROOTDIR"/{dvrfile,tmp,tmpfile,mnt,etc}
# The program mounts its message directory (a tmpfs) as root: keep that in
# a private mount namespace.
ns=()
if unshare -m --propagation private true 2>/dev/null; then ns=(unshare -m --propagation private); fi

out=$(QX_CAMERA_PASSWORD=s3cret "${ns[@]}" "$app" live --seconds 3 --require-frames \
  "private:127.0.0.2:$port" "private:127.0.0.2:$port/1")
echo "$out"
grep -q 'channel 2: created (private 127.0.0.2 port '"$port"' channel 1, TCP)' <<<"$out"
grep -Eq 'channel 1: connected, .* [1-9][0-9]* kbit/s' <<<"$out"
grep -Eq '^channel 2: [1-9][0-9]* frames, [0-9]+ bytes received, 0 lost, 0 bad' <<<"$out"
grep -q '^channel 2: alarm notice type 7 state 1: door' <<<"$out"
grep -q '^channel 1: alarm alarm input 0x1' <<<"$out"
# A logged-on channel never shows a failure it did not have.
if grep -Eq 'channel [12]: (logon failed|not connected)' <<<"$out"; then echo "a failure shown"; exit 1; fi

# The state a channel shows comes from the manager's failure reason: a wrong
# password, a channel number the device does not have.
out=$(QX_CAMERA_PASSWORD=wrong "${ns[@]}" "$app" live --seconds 5 "private:127.0.0.2:$port")
echo "$out"
grep -q 'channel 1: logon failed: user or password refused' <<<"$out"
out=$(QX_CAMERA_PASSWORD=s3cret "${ns[@]}" "$app" live --seconds 5 "private:127.0.0.2:$port/5")
echo "$out"
grep -q 'channel 1: not connected: the device has no such channel' <<<"$out"
if grep -q 'refused' <<<"$out"; then echo "a refusal shown"; exit 1; fi

# A device that takes the logon but sends no stream header, so the channel
# is never connected: the plug-in's parameters-allowed flag (1) reaches the
# host under the id a logon failure's reason comes with, and names nothing.
mkdir "$work/noheader"
/usr/bin/python3 "$sim" --synthetic 200 --no-header --password s3cret "$work/noheader/port" \
  --log "$work/noheader/dev.log" >"$work/noheader/dev.out" 2>&1 &
pid2=$!
for _ in $(seq 600); do [ -s "$work/noheader/port" ] && break; sleep 0.1; done
port2=$(( $(head -1 "$work/noheader/port") - 1 ))
out=$(QX_CAMERA_PASSWORD=s3cret "${ns[@]}" "$app" live --seconds 3 "private:127.0.0.2:$port2")
echo "$out"
grep -q 'logon ok' "$work/noheader/dev.log"
grep -Eq 'channel 1: connecting, .* [1-9][0-9]* frames' <<<"$out"
if grep -Eq 'channel 1: (logon failed|not connected)' <<<"$out"; then echo "a failure shown"; exit 1; fi

# The password from QX_CAMERA_PASSWORD; a channel file's line may carry its
# own.
printf '2 0 127.0.0.2 %s admin wrong\n' "$port" > wrong.conf
out=$(QX_CAMERA_PASSWORD=s3cret "${ns[@]}" "$app" channels "1:0:127.0.0.2:$port:admin" --config wrong.conf \
  --seconds 5 --interval 1)
echo "$out"
grep -q 'channel 1: connected (stream 0)' <<<"$out"
grep -q 'channel 1: alarm notice type 7 state 1: door' <<<"$out"
grep -q 'channel 1: analytics alarm 1 3' <<<"$out"
grep -Eq 'channel 1: connected, [1-9][0-9]* fps, [1-9][0-9]* kbit/s' <<<"$out"
grep -q 'channel 2: kind 1 message 0x30f value 0x1$' <<<"$out"
if grep -q s3cret <<<"$out"; then echo "password shown"; exit 1; fi

# settings and dump take the password as every command does (here from
# --password); a channel that does not log on fails the run.
out=$("${ns[@]}" "$app" settings --wait 10 --answer 0.2 --password s3cret "1:0:127.0.0.2:$port:admin" 2=20)
echo "$out"
grep -q '^channel 1: connected$' <<<"$out"
status=0
out=$(QX_CAMERA_PASSWORD=wrong "${ns[@]}" "$app" settings --wait 3 --answer 0 "1:0:127.0.0.2:$port:admin" 2=20) ||
  status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "settings with a wrong password exited $status, want 1"; exit 1; }
grep -q '^channel 1: not connected$' <<<"$out"
before=$(grep -c 'logon ok' "$work/dev.log" || true)
QX_CAMERA_PASSWORD=s3cret "${ns[@]}" "$app" dump --wait 3 "1:0:127.0.0.2:$port:admin" >/dev/null
[ "$(grep -c 'logon ok' "$work/dev.log")" -gt "$before" ] || { echo "dump did not log on"; exit 1; }
