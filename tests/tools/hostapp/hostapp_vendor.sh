#!/bin/sh
# A Hikvision and a Dahua camera on the LAN through the host program:
# "search --vendors 2" reports both once; "activate" switches the vendor
# searches on, the manager's LAN search reports the camera once, and the
# activation through the manager gives it its first account (the fake
# cameras decrypt it); "ipchange" gives the Dahua camera a new address. A
# password that does not fit is refused unsent; an address change that
# asked for a DNS server says it was not set; a refusal and a silent camera
# are told apart. The host program runs in a
# network namespace of its own, the fake camera in a second one, joined by
# a veth pair. Skipped (77) without namespaces.
#   hostapp_vendor.sh <source dir> <build dir>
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
  [ -n "${dahua:-}" ] && kill "$dahua" 2>/dev/null
  [ -n "${silent:-}" ] && kill "$silent" 2>/dev/null
  kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- output"; cat "$work"/out* 2>/dev/null; echo "--- camera"; cat "$work/log" "$work/dlog" 2>/dev/null; exit 1; }
sleep 0.3
ip link set lo up && ip link add vr0 type veth peer name vc0 netns "$holder" &&
  ip addr add 10.78.0.1/24 dev vr0 && ip link set vr0 up || exit 77
nsenter -t "$holder" -n sh -c 'ip link set lo up && ip addr add 10.78.0.2/24 dev vc0 && ip addr add 10.78.0.3/24 dev vc0 && ip addr add 10.78.0.4/24 dev vc0 && ip link set vc0 up &&
  ip route add 224.0.0.0/4 dev vc0' || exit 77
# A search sent before both ends are up is lost.
"$src/tests/support/links_up.sh" vr0 && "$src/tests/support/links_up.sh" -p "$holder" vc0 ||
  fail "the veth pair did not come up"
nsenter -t "$holder" -n /usr/bin/python3 "$src/tests/peers/hk_device.py" '{"ip": "10.78.0.2"}' \
  "$work/port" "$work/log" >"$work/fake.out" 2>&1 &
fake=$!
for _ in $(seq 600); do [ -f "$work/port" ] && break; sleep 0.1; done
nsenter -t "$holder" -n /usr/bin/python3 "$src/tests/peers/dh_device.py" '{"ip": "10.78.0.3"}' \
  "$work/dport" "$work/dlog" >"$work/dfake.out" 2>&1 &
dahua=$!
nsenter -t "$holder" -n /usr/bin/python3 "$src/tests/peers/dh_device.py" \
  '{"ip": "10.78.0.4", "mac": "a0:bd:1d:44:55:66", "setconfig_silent": true}' \
  "$work/sport" "$work/slog" >"$work/sfake.out" 2>&1 &
silent=$!
for _ in $(seq 600); do [ -f "$work/port" ] && [ -f "$work/dport" ] && [ -f "$work/sport" ] && break; sleep 0.1; done
[ -f "$work/port" ] && [ -f "$work/dport" ] && [ -f "$work/sport" ] || fail "the fake cameras did not start"

cd "$work" || exit 1
printf '%s*%s*' "$bin/lib/libqxravlon.so" "$bin/lib/libonvifravlon.so" > module.txt
# 30 characters do not fit the 20 of the account record: refused, not cut.
long=Abcdefghij0123456789Klmnopqrst
QX_CAMERA_PASSWORD=$long "$bin/bin/qxhostapp" activate 0c:0b:0a:b6:19:44 admin --seconds 20 > out.long 2>&1
rc=$?
[ "$rc" = 2 ] || fail "a password that does not fit gave $rc"
grep -q "at most 20 fit" out.long || fail "no message about the password's length"
grep -q "$long" out.long && fail "the password was printed"
grep -q '"kind": "exchangecode"' log && fail "a password that does not fit was sent"
QX_CAMERA_PASSWORD=Secret1 "$bin/bin/qxhostapp" activate 0c:0b:0a:b6:19:44 admin --seconds 20 > out.activate 2>&1 ||
  fail "activation failed"
found=$(grep -c "^found: 10.78.0.2 mac 0c:0b:0a:b6:19:44 activated 0" out.activate)
[ "$found" = 1 ] || fail "the camera was not reported once ($found)"
grep -q "activation done" out.activate || fail "no activation"
grep -q "Secret1" out.activate && fail "the password was printed"
grep -q '"type": "activate".*"key_ok": true.*"password": "Secret1"' log || fail "the camera did not get the password"

"$bin/bin/qxhostapp" search --vendors 2 --seconds 12 > out.search 2>&1 || fail "search failed"
found=$(grep -c "^found: 10.78.0.3 port 80 mac 33:22:11:1d:bd:a0 model IPC-HDW1230 kind NVT .* activation 0 " out.search)
[ "$found" = 1 ] || fail "the Dahua camera was not reported once ($found)"
found=$(grep -c "^found: 10.78.0.2 .*mac 0c:0b:0a:b6:19:44" out.search)
[ "$found" = 1 ] || fail "the Hikvision camera was not reported once ($found)"

QX_CAMERA_PASSWORD=Secret2 "$bin/bin/qxhostapp" activate 33:22:11:1d:bd:a0 admin --seconds 20 > out.dactivate 2>&1 ||
  fail "Dahua activation failed"
grep -q "activation done" out.dactivate || fail "no Dahua activation"
grep -q "Secret2" out.dactivate && fail "the password was printed"
n=$(grep -c '"type": "init".*"key_ok": true.*"name": "admin", "pwd": "Secret2"' dlog)
[ "$n" = 2 ] || fail "the Dahua camera did not get the account ($n)"
QX_CAMERA_PASSWORD=Cam12345 "$bin/bin/qxhostapp" ipchange 33:22:11:1d:bd:a0 10.78.0.33 255.255.255.0 10.78.0.1 \
  admin --seconds 20 > out.dipchange 2>&1 || fail "Dahua address change failed"
grep -q '"type": "setconfig", "step": 2.*"ipv4": "10.78.0.33".*"proof_ok": true' dlog ||
  fail "the Dahua camera did not get the new address"
grep -q "address change done" out.dipchange || fail "no address change"

# The protocol carries no DNS server: done, but not all of it.
QX_CAMERA_PASSWORD=Cam12345 "$bin/bin/qxhostapp" ipchange 33:22:11:1d:bd:a0 10.78.0.34 255.255.255.0 10.78.0.1 \
  admin --dns 10.78.0.53 --seconds 20 > out.dns 2>&1
rc=$?
[ "$rc" = 3 ] || fail "an address change with a DNS server gave $rc"
grep -q "DNS server was not changed" out.dns || fail "no word about the DNS server"
QX_CAMERA_PASSWORD=Wrong999 "$bin/bin/qxhostapp" ipchange 33:22:11:1d:bd:a0 10.78.0.35 255.255.255.0 10.78.0.1 \
  admin --seconds 20 > out.refused 2>&1
rc=$?
[ "$rc" = 1 ] || fail "a refused address change gave $rc"
grep -q "address change failed: the camera refused" out.refused || fail "a refusal not reported as one"
QX_CAMERA_PASSWORD=Cam12345 "$bin/bin/qxhostapp" ipchange 66:55:44:1d:bd:a0 10.78.0.36 255.255.255.0 10.78.0.1 \
  admin --seconds 20 > out.silent 2>&1
rc=$?
[ "$rc" = 4 ] || fail "an unanswered address change gave $rc"
grep -q "address change failed: no answer from the camera" out.silent || fail "no answer not reported as such"
QX_CAMERA_PASSWORD=Cam12345 "$bin/bin/qxhostapp" ipchange 33:22:11:1d:bd:a0 10.78.0.300 255.255.255.0 10.78.0.1 \
  admin > out.badip 2>&1
rc=$?
[ "$rc" = 2 ] || fail "an impossible address gave $rc"
grep -q "not a dotted IPv4 address" out.badip || fail "no message about the address"
echo "ok"
