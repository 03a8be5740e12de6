#!/usr/bin/env bash
# The host program's alarms and ptz commands against the fake ONVIF camera
# (its stream from GStreamer's RTSP server): camera events become alarm
# lines with kind, state and time, the channel's end unsubscribes once, and
# PTZ steps reach the camera as ONVIF requests with their speeds and presets.
set -euo pipefail
top=$1 build=$2
/usr/bin/python3 -c "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import GstRtspServer" \
  2>/dev/null || { echo "no GStreamer RTSP server bindings"; exit 77; }
. "$top/tests/tools/hostapp/peer_run.sh"

export QX_CAMERA_PASSWORD=Pw$RANDOM$RANDOM
mkdir "$work/events"
start_onvif_camera '"events": {"dir": "'"$work"'/events", "pull_wait": 0.2}' '"NEWTOKEN": "3"'

host_setup
ops() { cat "$work/camera.log" 2>/dev/null | grep -c "\"op\": \"$1\"" || true; }
seen() { [ "$(ops "$1")" -ge 1 ]; }
msg() {  # TOPIC NAME VALUE: one pull answer's message
  printf '<wsnt:NotificationMessage><wsnt:Topic Dialect="http://www.onvif.org/ver10/tev/topicExpression/ConcreteSet">%s</wsnt:Topic><wsnt:Message><tt:Message UtcTime="2026-01-01T00:00:00Z"><tt:Source/><tt:Data><tt:SimpleItem Name="%s" Value="%s"/></tt:Data></tt:Message></wsnt:Message></wsnt:NotificationMessage>' "$1" "$2" "$3"
}
pull() { msg "$@" > "$work/events/.tmp"; mv "$work/events/.tmp" "$work/events/pull-$(date +%s%N).xml"; }

# ---- alarms ----
# It watches until it is told to stop (SIGTERM, once every alarm was seen);
# --seconds only bounds a run that goes wrong.
"${ns[@]}" "$build/bin/qxhostapp" alarms --seconds 240 --user admin "127.0.0.2:$cam_port" >"$work/alarms.out" 2>&1 &
app=$!
pids+=($app)
wait_for seen events_CreatePullPointSubscription
pull tns1:Device/Trigger/DigitalInput State true
wait_for grep -q 'channel 1: alarm input 0x1' "$work/alarms.out"
pull tns1:VideoSource/MotionAlarm State true
wait_for grep -q 'channel 1: motion 0x1' "$work/alarms.out"
pull tns1:Device/Trigger/DigitalInput State false
wait_for grep -q 'channel 1: alarm input 0x0' "$work/alarms.out" || true
kill -TERM "$app"
status=0
wait "$app" || status=$?
out=$(cat "$work/alarms.out")
echo "$out"
[ "$status" -eq 0 ] || { echo "alarms exited $status"; exit 1; }
grep -Eq '^[0-9:.]{12} channel 1: connected, alarms switched on \(motion 1, input 1, tamper 1\)$' <<<"$out"
grep -Eq '^[0-9:.]{12} channel 1: alarm input 0x1$' <<<"$out"
grep -Eq '^[0-9:.]{12} channel 1: motion 0x1$' <<<"$out"
# the input's end follows its start
sed -n '/alarm input 0x1/,$p' <<<"$out" | grep -q 'channel 1: alarm input 0x0'
grep -q '^stopped' <<<"$out"
if grep -qF "$QX_CAMERA_PASSWORD" <<<"$out"; then echo "password shown"; exit 1; fi
# The channel's end unsubscribes the pull point it made, once.
wait_for seen subscription_Unsubscribe
sleep 0.3
[ "$(ops subscription_Unsubscribe)" -eq 1 ] || { echo "$(ops subscription_Unsubscribe) Unsubscribe requests"; exit 1; }
grep '"op": "subscription_Unsubscribe"' "$work/camera.log" | grep -q '"path": "/onvif/Subscription?Idx=1"'

# ---- ptz ----
# Steps the plug-in would misread are refused before anything connects.
for bad in move:0,0 move:65,0 move:1 zoom:0 zoom:8 goto-preset:80 set-preset:97 set-preset:0 \
    goto-preset:x wait:-1 stop:1 remove-preset:3; do
  status=0
  "$build/bin/qxhostapp" ptz "127.0.0.2:$cam_port" "$bad" >/dev/null 2>&1 || status=$?
  [ "$status" -eq 2 ] || { echo "ptz $bad exited $status, want 2"; exit 1; }
done
: > "$work/camera.log"
status=0
out=$("${ns[@]}" "$build/bin/qxhostapp" ptz --user admin "127.0.0.2:$cam_port" \
  move:-20,30 stop zoom:-3 stop set-preset:3 goto-preset:5 goto-preset:4 goto-preset:5 2>&1) || status=$?
echo "$out"
[ "$status" -eq 1 ] || { echo "ptz exited $status, want 1 (a refused step)"; exit 1; }
grep -q '^channel 1: connected$' <<<"$out"
grep -q '^move:-20,30: code 6, result 0$' <<<"$out"
grep -q '^zoom:-3: code 11, result 0$' <<<"$out"
grep -q '^set-preset:3: code 28, result 0$' <<<"$out"
grep -q '^goto-preset:5: code 25, result 0$' <<<"$out"
grep -q '^goto-preset:4: code 25, result 99$' <<<"$out"  # the camera holds no preset 4
# nothing runs after the refused step
[ "$(grep -c '^goto-preset:5:' <<<"$out")" -eq 1 ]
grep -q '^stopped' <<<"$out"
moves=$(grep '"op": "ptz_ContinuousMove"' "$work/camera.log")
[ "$(wc -l <<<"$moves")" -eq 2 ] || { echo "want 2 moves: $moves"; exit 1; }
# left and up, then zoom out: the signs reach the camera
grep -m1 . <<<"$moves" | grep -Eq 'PanTilt[^>]* x=\\"-0\.[0-9]+\\" y=\\"0\.[0-9]+\\"'
sed -n 2p <<<"$moves" | grep -Eq 'Zoom[^>]* x=\\"-0\.[0-9]+\\"'
[ "$(ops ptz_Stop)" -eq 2 ]
grep '"op": "ptz_SetPreset"' "$work/camera.log" | grep -q 'PresetToken>3<\|PresetName>3<'
[ "$(ops ptz_GotoPreset)" -eq 1 ]
grep '"op": "ptz_GotoPreset"' "$work/camera.log" | grep -q '>Preset_5</tptz:PresetToken>'
echo "alarms and ptz: ok"
