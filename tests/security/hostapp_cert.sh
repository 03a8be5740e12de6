#!/usr/bin/env bash
# The host program's "cert" and "hash" commands, checked with openssl and
# the coreutils digests.
set -euo pipefail
app=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export QX_ROOTDIR="$work/root"
mkdir -p root/mnt root/dvrfile root/tmp
pass='host-Pass-5150'

"$app" cert key ca.key --bits 1024 >/dev/null
QX_KEY_PASSPHRASE=$pass "$app" cert key cam.key --bits 1024 >/dev/null
[ "$(stat -c %a ca.key cam.key | tr '\n' ' ')" = "600 600 " ]
openssl rsa -check -noout -in cam.key -passin "pass:$pass" | grep -q 'RSA key ok'
"$app" cert self ca.key ca.pem --subject '/C=NL/O=Qx Test/CN=Host CA' --days 30 >/dev/null
QX_KEY_PASSPHRASE=$pass "$app" cert req cam.key cam.csr --subject '/C=NL/O=Qx Cams/CN=cam-9' >/dev/null
openssl req -in cam.csr -verify -noout -subject 2>&1 | grep -q 'subject=C = NL, O = Qx Cams, CN = cam-9'
"$app" cert sign cam.csr ca.pem ca.key cam.pem --days 10 --san DNS:cam-9.local --san IP:127.0.0.2 >/dev/null
openssl verify -CAfile ca.pem cam.pem | grep -q 'cam.pem: OK'
openssl x509 -in cam.pem -noout -text | grep -q 'DNS:cam-9.local, IP Address:127.0.0.2'
"$app" cert bundle all.p7b cam.pem ca.pem >/dev/null
[ "$(openssl pkcs7 -in all.p7b -print_certs -noout | grep -c '^subject=')" = 2 ]

out=$("$app" cert show cam.pem)
echo "$out"
grep -q '^subject:    C=NL, O=Qx Cams, CN=cam-9$' <<<"$out"
grep -q '^issuer:     C=NL, O=Qx Test, CN=Host CA$' <<<"$out"
end=$(date -u -d "$(openssl x509 -in cam.pem -noout -enddate | cut -d= -f2)" '+%Y-%m-%d %H:%M:%S UTC')
grep -q "^not after:  $end\$" <<<"$out"

# A missing pass phrase fails at once and never shows the pass phrase.
if out=$("$app" cert req cam.key x.csr --subject /CN=x 2>&1); then exit 1; fi
! grep -q "$pass" <<<"$out"

out=$("$app" hash cam.pem)
grep -q "^md5     $(md5sum cam.pem | cut -c1-32)  cam.pem\$" <<<"$out"
grep -q "^sha256  $(sha256sum cam.pem | cut -c1-64)  cam.pem\$" <<<"$out"
if "$app" hash missing 2>/dev/null; then exit 1; fi
echo "cert and hash commands ok"
