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
#     lock       scripts/setup with a package missing while another package
#                manager holds its locks: it says it waits, then installs
#                once they are free, a try's output shown as it runs, even
#                after a wait; it gives up after QX_APT_LOCK_WAIT seconds
#                spent waiting, however long the installs took; a failure
#                that is no lock ends it at once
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
  lock)
    # One package missing; apt-get finds a lock held on the calls that
    # $work/busy lists (a line a call: the command refused, "fail" for
    # another error, "slow" says it is under way and goes on only once the
    # test saw that in setup's output, "long" takes two seconds, anything
    # else lets the call through), and logs them.
    printf '#!/bin/sh\n"$(dirname "$0")/dpkg-query.all" | grep -v "^uuid-dev "\n' >"$work/dpkg-query.one"
    mv "$work/bin/dpkg-query" "$work/bin/dpkg-query.all"
    mv "$work/dpkg-query.one" "$work/bin/dpkg-query"
    printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
    cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "$*" >>"$QX_APT_LOG"
calls=$(wc -l <"$QX_APT_LOG")
busy=$(sed -n "${calls}p" "$QX_APT_BUSY")
[ -n "$busy" ] || busy=$(tail -n 1 "$QX_APT_BUSY")
case "$busy" in
  fail) echo "E: Unable to locate package uuid-dev" >&2; exit 100 ;;
  update) echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2; exit 100 ;;
  install)
    echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
    echo "E: Unable to acquire the dpkg frontend lock (/var/lib/dpkg/lock-frontend), is another process using it?" >&2
    exit 100 ;;
  slow)
    echo "stand-in apt-get: $1 under way"
    # Seen within a minute unless setup holds the output back.
    end=$(($(date +%s) + 60))
    until [ -e "$QX_APT_SEEN" ]; do
      [ "$(date +%s)" -lt $end ] || { echo "unseen" >>"$QX_APT_LOG"; break; }
      sleep 0.1
    done ;;
  long) sleep 2 ;;
esac
echo "stand-in apt-get: $1 done"
STUB
    chmod +x "$work/bin/"*
    export QX_APT_LOG=$work/apt QX_APT_BUSY=$work/busy QX_APT_SEEN=$work/seen
    run_setup() {  # BUSY-LINES [ENV...]: exit code into rc, output into $work/out
      printf '%s\n' $1 >"$QX_APT_BUSY"
      : >"$QX_APT_LOG"
      rm -f "$QX_APT_SEEN" "$work/rc"
      : >"$work/out"
      shift
      (rc=0; env "$@" "$top/scripts/setup" >"$work/out" 2>&1 || rc=$?; echo $rc >"$work/rc") &
      # Lets a slow apt-get go on once its first line is out.
      until [ -e "$work/rc" ]; do
        [ -e "$QX_APT_SEEN" ] || ! grep -q 'under way' "$work/out" || : >"$QX_APT_SEEN"
        sleep 0.1
      done
      wait
      rc=$(cat "$work/rc")
      cat "$work/out"
    }
    # The lists' lock held for two tries of the update, then dpkg's for
    # the install's first: it waits for both, and says so once. The
    # install's second try shows its output while it runs.
    run_setup "update update - install slow"
    [ $rc = 0 ] || fail "exit $rc once the locks came free"
    grep -q unseen "$QX_APT_LOG" && fail "held a try's output back until it ended, after a wait"
    grep -q 'waiting up to 600 s' "$work/out" || fail "does not say it waits"
    [ "$(grep -c 'waiting' "$work/out")" = 1 ] || fail "says more than once that it waits"
    [ "$(grep -c 'Could not get lock' "$work/out")" = 1 ] || fail "shows the lock's complaint of every try"
    [ "$(grep -c '^update' "$QX_APT_LOG")" = 3 ] || fail "the update was not tried until it got through"
    [ "$(grep -c '^install .*uuid-dev' "$QX_APT_LOG")" = 2 ] || fail "the install was not tried until it got through"
    # Never free: it gives up after the time set, with apt's exit code.
    run_setup update QX_APT_LOCK_WAIT=3
    [ $rc = 100 ] || fail "exit $rc, not apt's 100, when the lock stays held"
    grep -q 'still held after 3 s' "$work/out" || fail "does not say it gave up on the lock"
    grep -q 'lists/lock' "$work/out" || fail "does not say which lock"
    grep -q '^install' "$QX_APT_LOG" && fail "installed without the package lists"
    # Only the time spent waiting counts: an update that took longer than
    # the time set leaves all of it to the install's wait.
    run_setup "long install -" QX_APT_LOCK_WAIT=1
    [ $rc = 0 ] || fail "exit $rc: the update's own time counted against the wait"
    [ "$(grep -c '^install .*uuid-dev' "$QX_APT_LOG")" = 2 ] || fail "the install was not tried until it got through"
    # Another failure is no reason to wait.
    run_setup "- fail"
    [ $rc = 100 ] || fail "exit $rc, not 100, on a failure that is no lock"
    [ "$(wc -l <"$QX_APT_LOG")" = 2 ] || fail "tried again a failure that is no lock"
    grep -q waiting "$work/out" && fail "waited on a failure that is no lock"
    ;;
  *) fail "unknown case $case_name" ;;
esac
echo "ok"
