#!/bin/sh
# The host program's gui and cgi commands: a file over the GUI transport
# (in IPC and mount namespaces of the test's own) and request lines through
# both CGI bridge roles. Usage: hostapp_bridges.sh BUILD
set -eu
if [ "$(id -u)" != 0 ] || ! unshare --ipc -m --propagation private true 2>/dev/null; then
  echo "needs root for the namespaces"
  exit 77
fi
if [ -z "${QX_IN_NS:-}" ]; then
  export QX_IN_NS=1
  exec unshare --ipc -m --propagation private "$0" "$@"
fi
app=$1/bin/qxhostapp
work=$(mktemp -d /tmp/qxhostapp.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p root/dvrfile root/mnt root/tmp
export QX_ROOTDIR=$work/root

head -c 200000 /dev/urandom > in.bin
"$app" gui in.bin out.bin | grep -v '^/code/' | tee gui.out
cmp in.bin out.bin
grep -q "received 200000 bytes" gui.out
grep -q "magic 0x0132691a, pipe bitmap 0x8080, copy-cancel word 0" gui.out
grep -q "ring 7: receiver 1, sender 2" gui.out  # the client closed its end
ipcs -m | grep -q 38360 && { echo "segment left behind"; exit 1; }


# A refused request (the second) fails the run; the others are answered.
status=0
printf 'a\tb\t9\thttp://cam/cgi/echo\t1\t5\thello\nnot a request\na\tb\t10\thttp://cam/cgi/status\t0\t0\t\n' |
  "$app" cgi --user viewer --password 4321 > cgi.out || status=$?
cat cgi.out
[ "$status" = 1 ] || { echo "cgi exited $status, want 1"; exit 1; }
grep -q "^request 1: 0$" cgi.out
grep -q "^request 2: -1$" cgi.out
grep -q "^request 3: 0$" cgi.out
grep -qF 'HTTP\tINNER\tRESPONSE\t9\thttp://cam/cgi/echo\t1\t5\thello' cgi.out
grep -qF 'user=viewer host=cam path=/cgi/status method=0' cgi.out
[ "$(grep -c '^response' cgi.out)" = 2 ]

printf 'a\tb\t9\thttp://cam/cgi/echo\t1\t2\thi\n' | "$app" cgi --user viewer --password 4321 > cgi.out ||
  { cat cgi.out; echo "cgi failed"; exit 1; }
grep -q "^request 1: 0$" cgi.out

echo ok
