#!/usr/bin/env bash
# NEEDED entries of the system's libraries: no library lists another one of
# the system, except libqxcurl (libqxmem) and libonvifravlon (libvoxlane).
# With a second library folder (the native build beside a cross build), each
# library must list the same entries in both. With --unused (a native build,
# whose loader can tell), every library of the folder, stand-ins included,
# lists only what it calls: an entry that resolves none of its symbols fails,
# unless the library keeps it on purpose.
#   check_needed.sh [--unused] <lib folder> <other lib folder or ""> <library names...>
set -euo pipefail
unused=0
if [ "$1" = --unused ]; then
  unused=1
  shift
fi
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
# The media library lists the SoC media, audio-codec and audio-algorithm
# libraries whether it calls them or not (linked --no-as-needed, so libm too).
kept() {  # library entry
  case "$1:$2" in
    libavplane:libmi_*|libavplane:libg7*|libavplane:lib*_LINUX.so|libavplane:libm.so.*) return 0 ;;
  esac
  return 1
}
# Entries none of whose symbols the library uses (the loader's own answer;
# the system's libraries that an entry names are found in the lib folder).
unused_entries() {
  LD_LIBRARY_PATH=$dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} ldd -u "$1" 2>/dev/null |
    sed -n 's|^[[:space:]]*\(/.*\)|\1|p' | sed 's|.*/||' || true
}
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
if [ $unused = 1 ]; then
  for lib in "$dir"/lib*.so; do
    name=${lib##*/}
    for dep in $(unused_entries "$lib"); do
      kept "${name%.so}" "$dep" && continue
      echo "$name lists $dep but uses none of its symbols"
      fail=1
    done
  done
fi
[ $fail -eq 0 ] && echo "NEEDED entries as the rule says${other:+, the same as in $other}$([ $unused = 0 ] || echo ", each one used")"
exit $fail
