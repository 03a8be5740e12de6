#!/usr/bin/env bash
# The host program feeds a push channel from a file of frames with faults,
# whole and in pieces, and sees each fault refused until the next key frame.
set -euo pipefail
app=$1 plugin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'libqxravlon.so*libonvifravlon.so*%s*' "$plugin" > module.txt
"$app" pushgen frames.bin --frames 12 --gop 4 --payload 3000 --fault seq:2 --fault total:6 --fault notrailer:9
for chunk in 0 1000; do
  out=$("$app" push --chunk "$chunk" --channel 3 frames.bin)
  echo "$out"
  grep -q 'channel 3: push channel created' <<<"$out"
  results=$(grep -o 'push result -\?[0-9]*' <<<"$out" | awk '{print $3}' | tr '\n' ' ')
  [ "$results" = "0 0 -9 -5 0 0 -6 -5 0 -6 -5 " ] || { echo "results: $results"; exit 1; }
  grep -q 'frames pushed: 11, accepted: 5, refused: 6' <<<"$out"
done
