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
  grep -q 'frames pushed: 11, accepted: 5, refused: 6, packages received: 5' <<<"$out"
  # The accepted frames, whole, as the host receives them.
  packages=$(grep -o 'channel 3 stream 0: frame package, [0-9]* bytes, type [0-9], sequence [0-9]*' <<<"$out" |
             tr -d , | awk '{print $7 "/" $10 "/" $12}' | tr '\n' ' ')
  [ "$packages" = "3032/0/1 3032/1/2 3032/0/6 3032/1/7 3032/0/10 " ] || { echo "packages: $packages"; exit 1; }
  # Connected on the restart, and the settings echoed back.
  grep -q 'channel 3: connected (stream 0)' <<<"$out"
  grep -q 'channel 3: kind 1 message 0xe value 8000' <<<"$out"
done
