#!/usr/bin/env bash
# Cameras named by host name: the host program resolves a name before it
# makes the channel record (the plug-ins connect by address only), says
# which address it took, and the channels of an ONVIF camera and a
# private-protocol device named so connect and get frames. The names come
# from a private /etc/hosts in mount and network namespaces of the test's
# own; camera.test also has an IPv6 address on loopback where nothing
# listens, listed first, so only the IPv4 address it prefers connects.
#   hostapp_names.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
top=$1 build=$2
[ "$(id -u)" -eq 0 ] || { echo "needs root for namespaces"; exit 77; }
/usr/bin/python3 -c "import gi; gi.require_version('GstRtspServer', '1.0'); from gi.repository import GstRtspServer" \
  2>/dev/null || { echo "no GStreamer RTSP server bindings"; exit 77; }
if [ -z "${QXH_NAMES_INSIDE:-}" ]; then
  exec env QXH_NAMES_INSIDE=1 unshare -m -n --propagation private "$0" "$@"
fi
peers=$top/tests/peers
. "$top/tests/tools/hostapp/peer_run.sh"
ip link set lo up
ip addr add fd00:7e57::2/128 dev lo nodad
printf 'fd00:7e57::2 camera.test\n127.0.0.2 camera.test\n127.0.0.2 device.test\n' >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts

export QX_CAMERA_PASSWORD=Pw$RANDOM$RANDOM QXR_DEVICE_PASSWORD
QXR_DEVICE_PASSWORD=$QX_CAMERA_PASSWORD
start_onvif_camera
/usr/bin/python3 "$peers/qxr_device.py" --synthetic 2000 "$work/device.port" --log "$work/device.log" \
  >"$work/device.out" 2>&1 &
pids+=($!)
wait_for test -s "$work/device.port"
dev_port=$(( $(head -1 "$work/device.port") - 1 ))  # the recorder connects to the device port + 1

host_setup
# It runs until it is told to stop, once both channels got frames;
# --seconds only bounds a run that goes wrong.
"$build/bin/qxhostapp" live --seconds 240 --user admin "camera.test:$cam_port" "private:device.test:$dev_port" \
  >"$work/live.out" 2>&1 &
app=$!
pids+=($app)
status=0
for n in 1 2; do
  wait_for grep -Eq "channel $n: connected, .* [1-9][0-9]* frames" "$work/live.out" || status=1
done
kill -TERM "$app"
wait "$app" || status=$?
out=$(cat "$work/live.out")
echo "$out"
[ "$status" -eq 0 ] || { echo "live failed ($status)"; exit 1; }
grep -q '^camera camera.test: using address 127.0.0.2$' <<<"$out"
grep -q '^camera device.test: using address 127.0.0.2$' <<<"$out"
grep -q "^channel 1: created (ONVIF camera.test (127.0.0.2) port $cam_port, TCP)$" <<<"$out"
grep -q "^channel 2: created (private device.test (127.0.0.2) port $dev_port channel 0, TCP)$" <<<"$out"
grep -Eq '^channel 1: [1-9][0-9]* frames' <<<"$out"
grep -Eq '^channel 2: [1-9][0-9]* frames' <<<"$out"
if grep -qF "$QX_CAMERA_PASSWORD" <<<"$out"; then echo "password shown"; exit 1; fi
echo "names: ok"
