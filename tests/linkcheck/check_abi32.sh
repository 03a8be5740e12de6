#!/usr/bin/env bash
# Compiles every public header for the 32-bit target, as C11 and as C++17.
set -euo pipefail
cc=$1 cxx=$2 header=$3
shift 3
"$cc" -m32 -std=gnu11 -Wall -Wextra -Werror -fsyntax-only -x c "$@" "$header"
"$cxx" -m32 -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ "$@" "$header"
echo "public headers compile for i386 as C and C++"
