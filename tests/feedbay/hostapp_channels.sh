#!/usr/bin/env bash
# The host program creates channels through a fake plug-in and prints their
# events.
set -euo pipefail
app=$1 plugins=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '%s/libfakecam.so*\n' "$plugins" > module.txt
printf '# number type address\n1 0 192.168.1.20 80 admin pw\n' > chans.conf
out=$("$app" channels --config chans.conf 2:0:10.0.0.2 7:4:10.0.0.3 --seconds 1)
echo "$out"
grep -q 'channel 1: created (server type 0, 192.168.1.20)' <<<"$out"
grep -q 'channel 2: created' <<<"$out"
grep -q 'channel 7: not created' <<<"$out"
grep -q 'channel 1: disconnected (stream 0)' <<<"$out"
grep -q '^stopped' <<<"$out"
