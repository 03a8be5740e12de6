#!/usr/bin/env bash
# LAN search and address changes of private-protocol devices through the
# host program: the recorder in a network namespace of its own with two
# veth interfaces eth0 and eth1, the simulated devices (qxr_lan.py) in a
# peer namespace on the other ends.
set -euo pipefail
app=$1 plugin=$2 peers=$3
[ "$(id -u)" -eq 0 ] || { echo "needs root (namespaces, raw packet sockets)"; exit 77; }
if [ -z "${QXR_LAN_INNER:-}" ]; then
  exec unshare -n env QXR_LAN_INNER=1 "$0" "$@"
fi
work=$(mktemp -d)
pids=()
peerns=
# Ends everything this test started, also when it fails: every process in
# the devices' namespace (the simulators and the child holding it), then
# anything else it put in the background. The namespaces are read with one
# stat: a fork per process of the machine took minutes on a loaded one.
cleanup() {
  if [ -n "$peerns" ]; then
    for p in $(stat -L -c '%i %n' /proc/[0-9]*/ns/net 2>/dev/null |
               awk -v ns="${peerns//[^0-9]/}" '$1 == ns { split($2, f, "/"); print f[3] }'); do
      kill "$p" 2>/dev/null || true
    done
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# The leak checker stays on; its tracking of the plug-ins' dynamic TLS is off
# (see scripts/test), here too for a run from CTest alone.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"
export QX_ROOTDIR=$work/root
mkdir -p "$QX_ROOTDIR"/{dvrfile,tmp,tmpfile,mnt,etc}

# The devices' namespace, held by a sleeping child.
unshare -n sleep 600 &
peer=$!
pids+=("$peer")
for _ in $(seq 3000); do [ "$(readlink /proc/$peer/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break; sleep 0.02; done
peerns=$(readlink /proc/$peer/ns/net)
[ "$peerns" != "$(readlink /proc/self/ns/net)" ] || { echo "the devices' namespace did not come up"; exit 1; }
inpeer() { nsenter -t "$peer" -n "$@"; }
for side in self peer; do
  run=(); [ $side = peer ] && run=(nsenter -t "$peer" -n)
  "${run[@]}" sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0
  "${run[@]}" ip link set lo up
done
ip link add eth0 type veth peer name eth0 netns "$peer"
ip link add eth1 type veth peer name eth1 netns "$peer"
ip addr add 10.9.0.1/24 dev eth0
ip addr add 10.8.0.1/24 dev eth1
ip link set eth0 up
ip link set eth1 up
inpeer ip addr add 10.9.0.2/24 dev eth0
inpeer ip addr add 10.8.0.2/24 dev eth1
inpeer ip link set eth0 up
inpeer ip link set eth1 up
inpeer ip route add 224.0.0.0/4 dev eth0
# A search sent before both ends are up is lost, and the link-local
# addresses come only with the carrier.
links_up=$(dirname "$0")/../support/links_up.sh
"$links_up" eth0 eth1
"$links_up" -p "$peer" eth0 eth1
start_lan() {  # IFACE LOG ARGS...
  local iface=$1 log=$2; shift 2
  rm -f "$work/ready.$iface"
  # nsenter itself in the background (not a shell function, whose subshell
  # would be the process remembered): it becomes the simulator.
  nsenter -t "$peer" -n /usr/bin/python3 "$peers/qxr_lan.py" "$iface" "$work/ready.$iface" --log "$log" "$@" \
    >>"$work/lan.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 1200); do [ -s "$work/ready.$iface" ] && break; sleep 0.05; done
  [ -s "$work/ready.$iface" ] || { cat "$work/lan.out"; return 1; }
}
start_lan eth0 "$work/eth0.log" --devices 2 --own 10.9.0.2
start_lan eth1 "$work/eth1.log" --devices 1 --own 10.8.0.2 --mac-base 0x60 --field35 --reliable
printf '%s*' "$plugin" > module.txt

# Type 0: both interfaces, IPv4 and IPv6; every device once per pass.
out=$("$app" search --type 0 --seconds 2)
echo "$out"
grep -q '^found: 10.9.0.2 port 3000 mac 00:11:22:33:44:50 model MODEL-0 kind private name S-NVS via eth0 (module 0) id FACTORY0 channels 4 activation 1 barcode BAR0 ipv6 2001:db8::1$' <<<"$out"
grep -q '^found: 10.9.0.2 port 3001 mac 00:11:22:33:44:51 model MODEL-1 kind private name H-DC via eth0' <<<"$out"
# Each device once, however many destinations and passes it answered.
[ "$(grep -c '^found: 10.9.0.2 port 3000 ' <<<"$out")" -eq 1 ]
grep -q '^found: 10.9.0.100 port 3000 mac 00:11:22:33:44:60 .* via eth1' <<<"$out"  # field 35 names the address
# The texts, heads and groups as sent: from port 6001, to 3000 on both
# groups and the broadcast address, over IPv6 too, and as raw frames.
search='IP\\tIP\\tNEWM4V00\\tCMD\\tSEEKNVSS\\t20160113\\n\\n\\n'
grep -q "^udp 10.9.0.1 6001 $search\$" eth0.log
grep -q "^udp fe80::.* 6001 $search\$" eth0.log
grep -q "^raw .* $search\$" eth0.log
# A reliable answer was acknowledged by the recorder.
grep -q '^acked ' eth1.log

# Type 4: eth1 only.
: > eth0.log
out=$("$app" search --type 4 --seconds 2)
echo "$out"
grep -q 'via eth1' <<<"$out"
grep -q 'via eth0' <<<"$out" && false
grep -q 'SEEKNVSS' eth0.log && false

# Type 3: IPv6 only; answers come back over IPv6, so the record names the
# answer's own address.
: > eth0.log
out=$("$app" search --type 3 --seconds 2)
echo "$out"
grep -q '^found: 10.9.0.2 port 3000 .* via eth0' <<<"$out"
grep -q '^udp 10.9.0.1 ' eth0.log && false

# Type 5 (the manager asks with type 0 and stops with its own type): the
# plug-in's search ends, so a later search runs again.
out=$("$app" search --type 5 --seconds 2)
grep -q 'via eth0' <<<"$out"

# IPv4 change through the manager: the device answers from its new address.
: > eth0.log
out=$("$app" qxr-change ip 00:11:22:33:44:50 10.9.0.77 255.255.255.0 10.9.0.254)
echo "$out"
grep -q 'result 0$' <<<"$out"
grep -q '^changed 10.9.0.77$' eth0.log
grep -q "^udp 10.9.0.1 6002 IP\\\\tIP\\\\tNEWM4V00\\\\tCMD\\\\tXCHGIP\\\\t00:11:22:33:44:50\\\\t10.9.0.77\\\\t255.255.255.0\\\\t10.9.0.254\\\\t\\\\t\\\\t20160113\\\\t\\\\n\\\\n\\\\n$" eth0.log
grep -q "XMODAD" eth0.log
# IPv6 and MAC through the plug-in's command slot.
out=$("$app" qxr-change ip6 00:11:22:33:44:50 2001:db8::77 64)
echo "$out"
grep -q 'result 0$' <<<"$out"
# A refused change fails the run.
status=0
out=$("$app" qxr-change ip6 00:11:22:33:44:50 fe80::77 64) || status=$?
grep -q 'result -1$' <<<"$out"
[ "$status" -eq 1 ] || { echo "a refused IPv6 change exited $status"; exit 1; }
out=$("$app" qxr-change mac 00:11:22:33:44:50 00:11:22:33:44:aa)
grep -q 'result 0$' <<<"$out"
grep -q "^udp 10.9.0.1 6005 IP\\\\tIP\\\\tNEWM4V00\\\\tCMD\\\\tXCHGMAC\\\\t00:11:22:33:44:50\\\\t00:11:22:33:44:aa\\\\t0\\\\t0\\\\t20160113\\\\n\\\\n\\\\n$" eth0.log
# The routing table was left as it was: no multicast route appeared.
ip route show | grep -q '^224' && false
echo ok
