#!/usr/bin/env bash
# NEEDED entries of the system's libraries: no library lists another one of
# the system, except libqxcurl (libqxmem) and libonvifravlon (libvoxlane).
# With a second library folder (the native build beside a cross build), each
# library must list the same entries in both.
#   check_needed.sh <lib folder> <other lib folder or ""> <library names...>
set -euo pipefail
dir=$1 other=$2
shift 2
if [ -n "$other" ] && [ ! -d "$other" ]; then
  echo "no $other: nothing to compare with"
  other=""
fi
system=" $* "
allowed=" libqxcurl:libqxmem libonvifravlon:libvoxlane "
# The C run-time's own pieces depend on the architecture's code, not on the
# library: ARM reads the stack guard from the loader, and a floorf that x86-64
# inlines is a libm call on ARM. They are left out of the comparison.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort; }
needed_own() { needed "$1" | grep -Ev '^(ld-linux.*|libm\.so\..*|libgcc_s\.so\..*)$' || true; }
fail=0
for name in "$@"; do
  lib=$dir/lib$name.so
  [ -f "$lib" ] || continue
  for dep in $(needed "$lib"); do
    base=${dep%%.so*}
    if [[ "$system" == *" ${base#lib} "* ]] && [[ "$allowed" != *" lib$name:$base "* ]]; then
      echo "lib$name.so lists $dep, a library of the system"
      fail=1
    fi
  done
  if [ -n "$other" ]; then
    if [ ! -f "$other/lib$name.so" ]; then
      echo "lib$name.so: not in $other"
      fail=1
    elif [ "$(needed_own "$lib")" != "$(needed_own "$other/lib$name.so")" ]; then
      echo "lib$name.so: NEEDED differs from $other (< here, > there):"
      diff <(needed_own "$lib") <(needed_own "$other/lib$name.so") || true
      fail=1
    fi
  fi
done
[ $fail -eq 0 ] && echo "NEEDED entries as the rule says${other:+, the same as in $other}"
exit $fail
