#!/usr/bin/env bash
# The host program places and feeds windows, zooms one, joins two JPEG
# pictures in another and writes that window's frame to a PPM file.
set -euo pipefail
app=$1 jpegs=$2  # solid-colour pictures made by ffmpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export QX_ROOTDIR=$work
cp "$jpegs/red.jpg" "$jpegs/blue.jpg" .
out=$("$app" display --window 0:0,0,960,540 --feed 0:2560x1440 --zoom 0:0,0,1280,720 \
  --window 1:960,0,640,180 --tile 320x180 --join 1:red.jpg,blue.jpg --ctrl 1:5 --ppm 1:join.ppm)
echo "$out"
grep -q 'window  0 \[0,0 960x540\] source 960x540 <- scaler 0 (crop \[0,0 960x720\] -> 960x540) <- decoder 0; showing 960x540' <<<"$out"
grep -q 'window  1 \[960,0 640x180\] source 640x180, hidden; showing 640x180' <<<"$out"
[ "$(head -n 3 join.ppm | tr '\n' ' ')" = "P6 640 180 255 " ] || { echo "header"; exit 1; }
# First pixel red, last pixel blue.
first=$(od -An -tu1 -j15 -N3 join.ppm | xargs)
last=$(od -An -tu1 -j$((15 + 640 * 180 * 3 - 3)) -N3 join.ppm | xargs)
[ "$first" = "255 0 0" ] || { echo "first pixel: $first"; exit 1; }
[ "$last" = "0 0 255" ] || { echo "last pixel: $last"; exit 1; }
