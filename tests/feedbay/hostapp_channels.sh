#!/usr/bin/env bash
# The host program creates channels through a fake plug-in, prints their
# events, state, frame rate and bit rate, and runs a LAN search.
set -euo pipefail
app=$1 plugins=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '%s/libfakecam.so*\n' "$plugins" > module.txt
printf '# number type address\n1 0 192.168.1.20 80 admin pw\n' > chans.conf
# Channel 7 names a plug-in the list does not have: the others still run,
# and the run ends in failure.
status=0
out=$("$app" channels --config chans.conf 2:0:10.0.0.2 7:4:10.0.0.3 --seconds 5) || status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "channels exited $status, want 1"; exit 1; }
grep -q 'channel 1: created (server type 0, 192.168.1.20)' <<<"$out"
grep -q 'channel 2: created' <<<"$out"
grep -q 'channel 7: not created' <<<"$out"
grep -q 'channel 1: disconnected (stream 0)' <<<"$out"
grep -q '^stopped' <<<"$out"
# A camera that never connects shows video loss from the 40th poll on.
grep -q 'channel 2: alarm video loss 0x31' <<<"$out"

# A streaming camera: connected, and its rate shows within a few seconds.
out=$(FAKE_STREAM=1 "$app" channels 3:0:10.0.0.4 --seconds 8 --interval 1)
echo "$out"
grep -q 'channel 3: connected (stream 0)' <<<"$out"
grep -Eq 'channel 3: connected, [1-9][0-9]* fps, [1-9][0-9]* kbit/s' <<<"$out"
grep -q 'channel 3: VCA event 0x700' <<<"$out"
grep -q 'channel 3: ITS event 0x4003' <<<"$out"

out=$(FAKE_SEARCH_IP=10.0.0.9 "$app" search --type 5 --seconds 20)
echo "$out"
grep -q 'found: 10.0.0.9 port 80 mac 00:11:22:33:44:55 model fake-model' <<<"$out"
grep -q 'search ended: 1 found' <<<"$out"
