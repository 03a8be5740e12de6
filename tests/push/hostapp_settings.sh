#!/usr/bin/env bash
# The host program sets channel attributes by id on a push channel, whose
# plug-in reports each setting back, and prints the result and the answer.
set -euo pipefail
app=$1 plugin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'libqxravlon.so*libonvifravlon.so*%s*' "$plugin" > module.txt
out=$("$app" settings --answer 0.2 4:2:0.0.0.0 2=12 0x7=2048 0=size:9 0x150=text:Secret123 0x9999=1)
echo "$out"
grep -q 'channel 4: connected' <<<"$out"
grep -q 'set 0x2 = 12: result 1' <<<"$out"
grep -q 'answer: kind 1 message 0x2 value 12' <<<"$out"
grep -q 'set 0x7 = 2048: result 1' <<<"$out"
grep -q 'answer: kind 1 message 0x7 value 2048' <<<"$out"
grep -q 'set 0x0 = size:9: result 0' <<<"$out"
grep -q 'answer: kind 1 message 0x1002' <<<"$out"
grep -q 'set 0x150 = text of 9 bytes: result 1' <<<"$out"
grep -q 'set 0x9999 = 1: result 1' <<<"$out"
! grep -q Secret123 <<<"$out"
grep -q '^stopped' <<<"$out"
