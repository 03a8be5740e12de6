#!/usr/bin/env bash
# A plug-in's internal static library defines no global symbol with a C name
# beyond its exports and the names given as allowed: its internals live in a
# namespace or have internal linkage, so they never meet a symbol of the host
# or of another plug-in. Names the compiler makes ("__" prefix, or a dot)
# are not the code's and are skipped.
set -euo pipefail
nm_tool=$1 archive=$2 list=$3
shift 3
allowed=$( (grep -E '^[A-Za-z_]' "$list" || true; printf '%s\n' "$@") | sort -u)
have=$("$nm_tool" --defined-only "$archive" | awk 'NF == 3 && $2 ~ /^[A-Z]$/ {print $3}' |
  grep -v -E '^_Z|^__|\.' | sort -u)
extra=$(comm -13 <(echo "$allowed") <(echo "$have"))
if [ -n "$extra" ]; then
  echo "global C symbols of $archive beyond $list and the allowed names:"
  echo "$extra"
  exit 1
fi
echo "no internal C symbols in $(basename "$archive")"
