#!/usr/bin/env bash
# The demo's main job for 20 s (a loaded machine may take seconds to connect:
# the run has no early end yet): an ONVIF camera's stream through the manager
# to the host program, whose figures show codec, size, rate and frames. The
# camera password never reaches the output.
set -euo pipefail
top=$1 build=$2
/usr/bin/python3 -c "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import GstRtspServer" \
  2>/dev/null || { echo "no GStreamer RTSP server bindings"; exit 77; }
export QX_CAMERA_PASSWORD=Pw$RANDOM$RANDOM
status=0
out=$(QX_BUILD_DIR=$build "$top/scripts/demo-live" --seconds 20 2>&1) || status=$?
# Rarely, under heavy load, the leak checker's own tracer thread dies at the
# program's exit ("encountered a fatal error", no leak report): run once more.
# A leak report is never retried.
if [ "$status" -ne 0 ] && grep -q 'LeakSanitizer has encountered a fatal error' <<<"$out" &&
  ! grep -q 'ERROR: LeakSanitizer: detected memory leaks' <<<"$out"; then
  echo "$out" | grep -E 'Tracer caught|LeakSanitizer' >&2
  status=0
  out=$(QX_BUILD_DIR=$build "$top/scripts/demo-live" --seconds 20 2>&1) || status=$?
fi
echo "$out"
[ "$status" -eq 0 ] || { echo "demo-live exited $status"; exit 1; }
grep -Eq 'channel 1: connected, H\.264 320x240, [0-9.]+ fps, [1-9][0-9]* kbit/s, [1-9][0-9]* frames, [1-9][0-9]* bytes' <<<"$out"
grep -Eq '^channel 1: [1-9][0-9]* frames, [1-9][0-9]* bytes received' <<<"$out"
grep -q '^stopped' <<<"$out"
if grep -qF "$QX_CAMERA_PASSWORD" <<<"$out"; then echo "password shown"; exit 1; fi
