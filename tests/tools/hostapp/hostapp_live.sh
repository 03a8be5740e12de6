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
# The leak checker stays on; its tracking of the plug-ins' dynamic TLS is off
# (see scripts/test), here too for a run from CTest alone.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
status=0
out=$(QX_BUILD_DIR=$build "$top/scripts/demo-live" --seconds 20 2>&1) || status=$?
echo "$out"
[ "$status" -eq 0 ] || { echo "demo-live exited $status"; exit 1; }
grep -Eq 'channel 1: connected, H\.264 320x240, [0-9.]+ fps, [1-9][0-9]* kbit/s, [1-9][0-9]* frames, [1-9][0-9]* bytes' <<<"$out"
grep -Eq '^channel 1: [1-9][0-9]* frames, [1-9][0-9]* bytes received' <<<"$out"
grep -q '^stopped' <<<"$out"
if grep -qF "$QX_CAMERA_PASSWORD" <<<"$out"; then echo "password shown"; exit 1; fi
