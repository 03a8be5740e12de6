#!/usr/bin/env bash
# Quick 32-bit check on an x86 machine: compiles every public header (as C11
# and as C++17) and the layout files for i386, with 64-bit members aligned to
# 8 bytes and plain char unsigned, as on the ARM target. The armhf build is
# the real check. 77 (skipped) without 32-bit compiler support.
set -euo pipefail
cc=$1 cxx=$2 header=$3 layouts=$4
shift 4
abi=(-m32 -malign-double -funsigned-char -Wall -Wextra -Werror -fsyntax-only)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo '#include <stdio.h>' > "$tmp/t.c"
if ! "$cc" -m32 -fsyntax-only "$tmp/t.c" 2>/dev/null; then
  echo "no 32-bit compiler support; skipped"
  exit 77
fi
"$cc" "${abi[@]}" -std=gnu11 "$@" -x c "$header"
"$cxx" "${abi[@]}" -std=c++17 "$@" -x c++ "$header"
IFS=';' read -r -a files <<< "$layouts"
for f in "${files[@]}"; do
  case "$f" in
    *.c) "$cc" "${abi[@]}" -std=gnu11 "$@" "$f" ;;
    *) "$cxx" "${abi[@]}" -std=c++17 "$@" "$f" ;;
  esac
done
echo "public headers and ${#files[@]} layout files compile for i386"
