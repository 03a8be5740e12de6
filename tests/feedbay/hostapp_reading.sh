#!/usr/bin/env bash
# The host program reads channel attributes by id on a push channel, sets
# and reads back, and prints the manager's channel table.
set -euo pipefail
app=$1 plugin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'libqxravlon.so*libonvifravlon.so*%s*' "$plugin" > module.txt
out=$(QX_CAMERA_PASSWORD=Secret77 "$app" settings --answer 0.2 4:2:0.0.0.0:0:admin ?0x850 ?0x65 ?0x1009 \
  ?0x58/3 ?0x5300=words:9 ?0x1000/64 0x1008=1 ?0x1200)
echo "$out"
grep -q 'channel 4: connected' <<<"$out"
grep -q '^get 0x850: result 0, words 2 0 0 0' <<<"$out"
grep -q '^get 0x65: result 0, words 2 ' <<<"$out"
grep -q '^get 0x1009: result 0, words 0 ' <<<"$out"
grep -Eq '^get 0x58: result 0, words [0-9]+ [0-9]+ -?[0-9]+$' <<<"$out"
grep -q '^get 0x5300: result 0, words -1 ' <<<"$out"
grep -q '^get 0x1000: result 0, words 1 2 0 0$' <<<"$out"
grep -q '^get 0x1200: result 0, words 1 ' <<<"$out"
! grep -q Secret77 <<<"$out"
# A read the manager has no case for fails the run.
status=0
out=$("$app" settings --answer 0.2 4:2:0.0.0.0 ?0x7777) || status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "settings exited $status, want 1"; exit 1; }
grep -q '^get 0x7777: result 2, words 0 0 0 0' <<<"$out"

out=$("$app" dump --wait 0.5 4:2:0.0.0.0 5:2:0.0.0.0)
echo "$out"
grep -q $'^\t\t\tIPCHANINFOR$' <<<"$out"
grep -Eq '^4   2     0,0 0   0x' <<<"$out"
grep -Eq '^5   2     0,0 0   0x' <<<"$out"
grep -q 'TskFeedbayProess0' <<<"$out"
grep -q '^ALARM_VCA$' <<<"$out"
grep -q 'SnapCnt' <<<"$out"
grep -q '^stopped' <<<"$out"
