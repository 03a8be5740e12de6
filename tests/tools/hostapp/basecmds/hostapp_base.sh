#!/usr/bin/env bash
# qxhostapp tz, sysinfo and net. The program runs in private mount and
# network namespaces with its own root prefix; net probes a peer namespace
# over a veth pair whose ends are both called eth0.
set -euo pipefail
app=$1
[ "$(id -u)" -eq 0 ] || { echo "needs root for namespaces"; exit 77; }
if [ -z "${QXH_INSIDE:-}" ]; then
  exec env QXH_INSIDE=1 unshare -m -n --propagation private "$0" "$@"
fi

work=$(mktemp -d /tmp/qxhostapp-base.XXXXXX)
peer_pid=
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export QX_ROOTDIR=$work/root
mkdir -p "$QX_ROOTDIR/proc" "$QX_ROOTDIR/mnt" "$QX_ROOTDIR/tmp" "$QX_ROOTDIR/dvrfile" "$work/run"
cd "$work/run"
fail() { echo "FAIL: $*"; exit 1; }

# tz: the southern-hemisphere rule of 2024, against zdump.
out=$("$app" tz 11000 --dst 60 10.1.0/2 4.1.0/3 --year 2024)
echo "$out"
tz='AEST-10:00:00AEDT-11:00:00,M10.1.0/02:00:00,M4.1.0/03:00:00'
grep -qx "TZ         $tz" <<<"$out" || fail "tz text"
start=$(awk '$1 == "start" {print $2}' <<<"$out")
end=$(awk '$1 == "end" {print $2}' <<<"$out")
# zdump's first instants in daylight time and back in standard time.
transition() {
  zdump -v -c 2024,2025 "$tz" | awk -v into="isdst=$1" -v from="isdst=$2" \
    'index($0, into) && was {print $2, $3, $4, $5, $6; exit} {was = index($0, from) > 0}'
}
zstart=$(transition 1 0)
zend=$(transition 0 1)
[ "$start" = "$(date -u -d "$zstart" +%s)" ] || fail "start $start, zdump $zstart"
[ "$end" = "$(date -u -d "$zend" +%s)" ] || fail "end $end, zdump $zend"
"$app" tz 10530 | grep -qx 'TZ         IST-05:30' || fail "zone without daylight saving"
if "$app" tz 10015 --dst 60 3.5.0/2 10.5.0/3 >/dev/null 2>&1; then fail "a zone without a row"; fi

# sysinfo: this machine's own readings, through the root prefix.
cp /proc/meminfo /proc/stat /proc/swaps "$QX_ROOTDIR/proc/"
out=$("$app" sysinfo)
echo "$out"
grep -Eq '^memory +[0-9.]+ % used of [1-9][0-9]* kB' <<<"$out" || fail "memory"
grep -Eq '^flash +[0-9.]+ % of the root file system' <<<"$out" || fail "flash"
grep -Eq '^swap file +(not )?running' <<<"$out" || fail "swap"

# net: a peer namespace on the other end of eth0.
unshare -n sleep 600 &
peer_pid=$!
for _ in $(seq 1200); do
  [ "$(readlink /proc/$peer_pid/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.05
done
ip link set lo up
ip link add eth0 type veth peer name eth0 netns "$peer_pid"
ip addr add 10.9.0.1/24 dev eth0
ip link set eth0 up
ip route add default via 10.9.0.2 dev eth0
nsenter -t "$peer_pid" -n sh -c 'ip link set lo up && ip addr add 10.9.0.2/24 dev eth0 && ip link set eth0 up'
# Frames sent before the kernel has seen the carrier are dropped.
links_up=$(dirname "$0")/../../../support/links_up.sh
"$links_up" eth0 && "$links_up" -p "$peer_pid" eth0 || fail "eth0 did not come up"
out=$("$app" net --iface eth0 --ping 10.9.0.2 --count 2 --check 10.9.0.2)
echo "$out"
grep -qx 'link       up' <<<"$out" || fail "link"
grep -qx 'address    10.9.0.1/255.255.255.0' <<<"$out" || fail "address"
grep -qx 'gateway    10.9.0.2' <<<"$out" || fail "gateway"
grep -Eq '^delay      10\.9\.0\.2: 2 of 2 replies' <<<"$out" || fail "delay"
peer_mac=$(nsenter -t "$peer_pid" -n ip -o link show dev eth0 | sed -n 's/.*link\/ether \([^ ]*\).*/\1/p' | tr a-f A-F)
grep -qx "conflict   10.9.0.2: in use by $peer_mac" <<<"$out" || fail "conflict"
out=$("$app" net --iface eth0 --check 10.9.0.77) || true
grep -qx 'conflict   10.9.0.77: free' <<<"$out" || fail "free address"
echo "ok"
