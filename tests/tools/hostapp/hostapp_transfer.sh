#!/bin/sh
# The host program's qr, fetch and put commands against Debian's libqrencode,
# zbarimg and the loopback HTTP peer. Usage: hostapp_transfer.sh SRC BUILD
set -eu
# The host program mounts its message directory: keep that mount private.
if [ -z "${QX_IN_NS:-}" ] && [ "$(id -u)" = 0 ] && unshare -m --propagation private true 2>/dev/null; then
  export QX_IN_NS=1
  exec unshare -m --propagation private "$0" "$@"
fi
src=$1
build=$2
app=$build/bin/qxhostapp
work=$(mktemp -d /tmp/qxhostapp.XXXXXX)
peer=""
cleanup() {
  [ -n "$peer" ] && kill "$peer" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p root/config/dvr root/dvrfile root/mnt root/tmp www
: > root/config/dvr/config_urls.ini
export QX_ROOTDIR=$work/root

# qr: the picture decodes back to the text.
"$app" qr "hello from qxhostapp" "$work/q.bmp"
[ "$(zbarimg -q --raw "$work/q.bmp" 2>/dev/null)" = "hello from qxhostapp" ]

# fetch and put through the loopback server.
head -c 3000000 /dev/urandom > www/data.bin
/usr/bin/python3 "$src/tests/peers/http_peer.py" www port log &
peer=$!
i=0
while [ ! -s port ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
url=http://127.0.0.1:$(cat port)
head -c 1000000 www/data.bin > got.bin  # a partial earlier attempt
"$app" fetch "$url/files/data.bin" got.bin | tee fetch.out
grep -q "continuing at 1000000 bytes" fetch.out
grep -q "^finished" fetch.out
cmp www/data.bin got.bin
"$app" put got.bin "$url/put/sent.bin" | grep -q "^finished"
cmp www/data.bin www/uploads/sent.bin
if "$app" fetch "$url/files/none.bin" none.bin > /dev/null; then exit 1; fi
echo ok
