#!/usr/bin/env bash
# Compiles the record-layout checks for the 32-bit target; 77 (skipped) when
# the compiler has no 32-bit support.
set -euo pipefail
cc=$1 cxx=$2 top=$3
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo 'int main(void){return 0;}' > "$tmp/t.c"
if ! "$cc" -m32 "$tmp/t.c" -o "$tmp/t" 2>/dev/null; then
  echo "no 32-bit compiler support; skipped"
  exit 77
fi
inc=(-I"$top/feedbay/include" -I"$top/feedbay/src" -I"$top/base/common/include"
     -I"$top/platform/host/include" -I"$top/base/qorvex/include" -I"$top/base/qxmem/include")
"$cc" -m32 -std=c11 -Wall -Wextra -Werror -fsyntax-only "${inc[@]}" "$here/layout32.c"
"$cxx" -m32 -std=c++17 -Wall -Wextra -Werror -fsyntax-only "${inc[@]}" "$here/layout32_internal.cpp"
echo "32-bit layouts hold"
