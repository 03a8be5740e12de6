#!/bin/sh
# Fails when a file of the private-protocol plug-in's source folder includes
# a header of a folder above its own, or names one of the plug-in's headers
# without its folder. The order, lowest first (a folder may include its own
# headers and those of the folders before it):
#   base parser net lan device wire dir session media cmd msg report entry
# A folder the order does not name fails as well: it needs a place first.
#   check.sh <qxravlon/src>
set -eu
src=$1
[ -d "$src" ] || { echo "no folder $src" >&2; exit 2; }
order="base parser net lan device wire dir session media cmd msg report entry"
cd "$src"
folders=$(find . -mindepth 1 -maxdepth 1 -type d | sed 's|^\./||' | sort | tr '\n' ' ')
# The plug-in's headers by bare name, to catch an include without folder.
bare=$(find . -mindepth 2 -name '*.h' | sed 's|.*/||' | sort -u | tr '\n' ' ')
breaches=$(
  { find . -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' \) -exec \
      grep -HnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' {} + || true; } |
  awk -v order="$order" -v folders="$folders" -v bare="$bare" '
    BEGIN {
      n = split(order, o, " "); for (i = 1; i <= n; i++) rank[o[i]] = i
      n = split(folders, f, " "); for (i = 1; i <= n; i++) {
        here[f[i]] = 1
        if (!(f[i] in rank)) print f[i] "/: a folder outside the order"
      }
      n = split(bare, b, " "); for (i = 1; i <= n; i++) header[b[i]] = 1
    }
    {
      file = $0; sub(/:[0-9]+:.*/, "", file); sub(/^\.\//, "", file)
      line = $0; sub(/^[^:]*:/, "", line); no = line; sub(/:.*/, "", no)
      inc = line; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
      dir = file; sub(/\/.*/, "", dir)
      if (!(dir in rank)) next
      if (index(inc, "/")) {
        top = inc; sub(/\/.*/, "", top)
        if (!(top in here)) next
        if (!(top in rank) || rank[top] > rank[dir])
          print file ":" no ": " dir "/ must not include " inc " (a folder above it)"
      } else if (inc in header) {
        print file ":" no ": " inc " without its folder"
      }
    }' | sort
)
if [ -n "$breaches" ]; then
  printf '%s\n' "$breaches"
  echo "the plug-in's folders include only their own headers and those below them: $order" >&2
  exit 1
fi
echo "include rule holds in $src"
