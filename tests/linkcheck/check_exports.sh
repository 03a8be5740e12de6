#!/usr/bin/env bash
# Compares the dynamic symbols a library defines with its exports list.
set -euo pipefail
lib=$1 list=$2
want=$(grep -E '^[A-Za-z_]' "$list" | sort -u)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
if [ "$want" != "$have" ]; then
  echo "exports of $lib differ from $list (< listed only, > exported only):"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
echo "$(echo "$want" | wc -l) symbols as listed"
