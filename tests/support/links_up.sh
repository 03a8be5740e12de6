#!/bin/sh
# Waits until every named link is up with its carrier seen ("state UP"),
# here or in the network namespace of process PID. A veth end set up before
# its peer gets its carrier when the peer comes up, and the kernel starts
# sending on it only once its link watch has run, later and the later the
# busier the machine: what is sent before is dropped without an error, and
# IPv6 has no link-local address on it yet.
#   links_up.sh [-p PID] LINK...
# Exits 1 if a link is not up within 30 s.
run=
if [ "${1:-}" = -p ]; then
  run="nsenter -t $2 -n"
  shift 2
fi
for link in "$@"; do
  tries=0
  until $run ip -o link show dev "$link" 2>/dev/null | grep -q ' state UP '; do
    tries=$((tries + 1))
    if [ "$tries" -gt 1500 ]; then
      echo "links_up.sh: $link is not up after 30 s:" >&2
      $run ip -o link show dev "$link" >&2
      exit 1
    fi
    sleep 0.02
  done
done
