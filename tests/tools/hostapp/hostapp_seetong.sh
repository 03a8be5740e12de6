#!/bin/sh
# A Seetong camera on the LAN through the host program: "search" switches
# the ONVIF plug-in's vendor searches on and the manager's LAN search
# reports the camera with its serial number and stream port. The host
# program runs in a network namespace of its own, the fake camera in a
# second one, joined by a veth pair. Skipped (77) without namespaces.
#   hostapp_seetong.sh <source dir> <build dir>
set -u
src=$1 bin=$2
# The leak checker stays on; its tracking of the plug-ins' dynamic TLS is off
# (see scripts/test), here too for a run from CTest alone.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
if [ "${QX_VENDOR_INSIDE:-}" != 1 ]; then
  QX_VENDOR_INSIDE=1 exec unshare -n "$0" "$@" || exit 77
fi
work=$(mktemp -d)
unshare -n sleep 600 &
holder=$!
cleanup() {
  [ -n "${fake:-}" ] && kill "$fake" 2>/dev/null
  kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- output"; cat "$work"/out* 2>/dev/null; echo "--- camera"; cat "$work/log" 2>/dev/null; exit 1; }
sleep 0.3
ip link set lo up && ip link add vr0 type veth peer name vc0 netns "$holder" &&
  ip addr add 10.78.0.1/24 dev vr0 && ip link set vr0 up || exit 77
nsenter -t "$holder" -n sh -c 'ip link set lo up && ip addr add 10.78.0.2/24 dev vc0 && ip link set vc0 up' || exit 77
# A search sent before both ends are up is lost.
"$src/tests/support/links_up.sh" vr0 && "$src/tests/support/links_up.sh" -p "$holder" vc0 ||
  fail "the veth pair did not come up"
nsenter -t "$holder" -n /usr/bin/python3 "$src/tests/peers/seetong_device.py" \
  '{"ip": "10.78.0.2", "udp": true, "ptz_ports": [6001]}' "$work/port" "$work/log" >"$work/fake.out" 2>&1 &
fake=$!
for _ in $(seq 600); do [ -f "$work/port" ] && break; sleep 0.1; done
[ -f "$work/port" ] || fail "the fake camera did not start"

cd "$work" || exit 1
printf '%s*%s*' "$bin/lib/libqxravlon.so" "$bin/lib/libonvifravlon.so" > module.txt
"$bin/bin/qxhostapp" search --seconds 20 > out.search 2>&1 || fail "search failed"
grep -q "^found: 10.78.0.2 port 6001 mac 33:22:11:3c:0b:00 model  kind NVT name \*\*\* via vr0 (module 1) id TS2104000123 " \
  out.search || fail "the camera was not reported"
# Switched off, the Seetong search stays silent.
"$bin/bin/qxhostapp" search --seconds 8 --vendors 0 > out.off 2>&1 || fail "search failed"
grep -q "^found: 10.78.0.2" out.off && fail "reported with the Seetong search switched off"
echo "ok"
