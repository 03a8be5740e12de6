#!/usr/bin/env bash
# Devices named by their registered name: the host program connects them
# through the manager after a lookup on the simulated directory server
# (binary query, text query, second service, DNS fallback), and the
# directory searches page through the account's devices.
set -euo pipefail
app=$1 plugin=$2 peers=$3
[ "$(id -u)" -eq 0 ] || { echo "the plug-in opens a raw packet socket: needs root"; exit 77; }
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; wait 2>/dev/null || true; [ -n "${QXR_KEEP:-}" ] || rm -rf "$work"' EXIT
cd "$work"
# The leak checker stays on; its tracking of the plug-ins' dynamic TLS is off
# (see scripts/test), here too for a run from CTest alone.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
export QX_ROOTDIR=$work/root
mkdir -p "$QX_ROOTDIR"/{dvrfile,tmp,tmpfile,mnt,etc}
/usr/bin/python3 "$peers/qxr_device.py" --synthetic 300 --heartbeat 0.5 "$work/devport" --log "$work/dev.log" >"$work/dev.out" 2>&1 &
pids+=($!)
for _ in $(seq 1200); do [ -s "$work/devport" ] && break; sleep 0.05; done
port=$(( $(head -1 "$work/devport") - 1 ))
# 80 listed devices: four pages of 20, and a text list longer than 2047 bytes.
/usr/bin/python3 "$peers/qxr_directory.py" "$work/dirport" --log "$work/dir.log" --list 80 \
  --device "cam1=127.0.0.2:$port" >"$work/dir.out" 2>&1 &
pids+=($!)
for _ in $(seq 1200); do [ -s "$work/dirport" ] && break; sleep 0.05; done
dport=$(head -1 "$work/dirport")
printf '%s*' "$plugin" > module.txt
export QX_DIRECTORY_PASSWORD=secret
export QX_CAMERA_PASSWORD=admin  # the devices'
# Plain-text logon switched on: still, an address a directory named gets
# digests only (the device refuses a plain logon).
touch "$QX_ROOTDIR/dvrfile/qxravlon_plain_logon"

for mode in 1 2 4; do
  : > dir.log
  out=$("$app" channels --directory "127.0.0.1:$dport:acct" --directory2 "127.0.0.1:$dport" --seconds 4 \
    "1:0:cam1@$mode:$port:admin")
  echo "mode $mode: $out"
  grep -q 'channel 1: connected' <<<"$out"
  case $mode in
    1) grep -q '^bin 0x134 cam1$' dir.log ;;
    2) grep -q '^text CLIENT\\tCONNECTNVS\\t127.0.0.1\\tacct\\t\*\*\*\\t\\t\\t1\\tcam1$' dir.log ;;
    4) grep -q '^text CLIENT\\tGETNVSBYDDNS\\tcam1$' dir.log ;;
  esac
done
grep -q 'logon bad' dev.log && false

# A name the directory does not know, resolved by DNS (the hosts file):
# mode 1 falls back to it and reaches a device at that address.
/usr/bin/python3 "$peers/qxr_device.py" --host 127.0.0.1 --synthetic 300 "$work/devport2" --log "$work/dev2.log" \
  >"$work/dev2.out" 2>&1 &
pids+=($!)
for _ in $(seq 1200); do [ -s "$work/devport2" ] && break; sleep 0.05; done
port2=$(( $(head -1 "$work/devport2") - 1 ))
out=$("$app" channels --directory "127.0.0.1:$dport:acct" --seconds 4 "1:0:localhost@1:$port2:admin")
echo "$out"
grep -q '^bin 0x134 localhost' dir.log
grep -q 'channel 1: connected' <<<"$out"

# Directory searches: binary pages and the text list.
for type in 1 2; do
  out=$("$app" search --type $type --seconds 5 --directory "127.0.0.1:$dport:acct")
  echo "$out" | tail -3
  [ "$(grep -c '^found: 10.20.0.' <<<"$out")" -eq 80 ]
  grep -q '^found: 10.20.0.80 port .* kind dev79 ' <<<"$out"
  grep -q '^search ended: 80 found' <<<"$out"
done
grep -q '^bin 0x133' dir.log
# The account's password never reaches the plug-in's logs.
! grep -rq secret "$QX_ROOTDIR" 2>/dev/null
echo ok
