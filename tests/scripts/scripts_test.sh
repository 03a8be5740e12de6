#!/usr/bin/env bash
# Runs the tree's scripts with a cmake of our own first on PATH, which logs
# each configure (compiler and arguments) and fails each build, so a script
# stops where its build would start. scripts/setup finds every package
# installed (a dpkg-query of our own) and installs nothing.
#   scripts_test.sh CASE TOP
#     only       scripts/test --only with a folder's last name alone: it
#                fails at once, names the folder's path and lists the test
#                folders
#     wsdl       ONVIF_WSDL_DIR in the environment reaches the configure of
#                the README's two commands (scripts/test, scripts/demo)
#     compiler   every script that configures build/ (test, demo, demo-push,
#                demo-live, soak) gives it the same compiler and settings,
#                so the first one run on a fresh checkout does not decide
set -euo pipefail
case_name=$1 top=$2
# Nothing of a CI run that started these tests reaches the scripts.
unset QX_BUILT_NOTE QX_CHECK_REBUILD QX_BUILD_DIR
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/cmake" <<'STUB'
#!/usr/bin/env bash
[ "$1" = --build ] && { echo "stand-in cmake: no build here" >&2; exit 3; }
echo "CC=${CC:-} CXX=${CXX:-} $*" >>"$QX_CMAKE_LOG"
STUB
# Every package the tree's lists name, as installed (setup reads them all in
# one query: NAME ARCH STATUS).
cat >"$work/bin/dpkg-query" <<STUB
#!/bin/sh
sed -e 's/#.*//' "$top"/scripts/packages*.txt |
  awk -v a="\$(dpkg --print-architecture)" 'NF { n = \$1; c = a; if (split(n, p, ":") == 2) { n = p[1]; c = p[2] } print n, c, "installed" }'
STUB
for tool in apt-get sudo; do
  printf '#!/bin/sh\necho "stand-in %s: nothing is installed here" >&2\nexit 1\n' "$tool" >"$work/bin/$tool"
done
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH QX_CMAKE_LOG=$work/configures
: >"$QX_CMAKE_LOG"
fail() { echo "FAIL: $*"; exit 1; }

case "$case_name" in
  only)
    rc=0
    "$top/scripts/test" --only qxmem >"$work/out" 2>&1 || rc=$?
    cat "$work/out"
    [ $rc = 2 ] || fail "exit $rc, not 2"
    [ ! -s "$QX_CMAKE_LOG" ] || fail "configured before it checked the folders"
    grep -q 'tests/qxmem' "$work/out" || fail "does not say which folder is missing"
    grep -q 'did you mean: base/qxmem' "$work/out" || fail "does not name base/qxmem"
    grep -qw 'onvif/plugin' "$work/out" || fail "does not list the test folders"
    "$top/scripts/test" --help >"$work/help"
    grep -q 'paths under tests/' "$work/help" || fail "--help does not say the folders are paths under tests/"
    ;;
  wsdl)
    for script in test demo; do
      : >"$QX_CMAKE_LOG"
      (cd "$work" && ONVIF_WSDL_DIR=/elsewhere/onvif-wsdl "$top/scripts/$script") >"$work/out" 2>&1 || true
      grep -q -- "-DONVIF_WSDL_DIR=/elsewhere/onvif-wsdl" "$QX_CMAKE_LOG" ||
        { cat "$work/out" "$QX_CMAKE_LOG"; fail "scripts/$script does not pass ONVIF_WSDL_DIR on"; }
    done
    ;;
  compiler)
    for script in test demo demo-push demo-live soak; do
      args=()
      [ $script = test ] && args=(--build-only)
      : >"$QX_CMAKE_LOG"
      (cd "$work" && "$top/scripts/$script" "${args[@]}") >"$work/out" 2>&1 || true
      # The folder's own name and the source argument left out: the
      # compiler and the settings are what must agree.
      got=$(grep -E -- "-B ([^ ]*/)?build( |$)" "$QX_CMAKE_LOG" | sed -E 's/ -S [^ ]+//; s/ -B [^ ]+//' || true)
      [ -n "$got" ] || { cat "$work/out"; fail "scripts/$script did not configure build/"; }
      echo "scripts/$script: $got"
      if [ $script = test ]; then
        want=$got
      elif [ "$got" != "$want" ]; then
        fail "scripts/$script configures build/ unlike scripts/test ($want)"
      fi
    done
    ;;
  *) fail "unknown case $case_name" ;;
esac
echo "ok"
