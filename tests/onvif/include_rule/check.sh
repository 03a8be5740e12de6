#!/bin/sh
# Fails when a file under media/, rtsp/, net/ or util/ of the given source
# folder includes a header of plugin/ or soap/, or a generated SOAP header:
# those folders must build without the plug-in's types and the bindings.
# vendor/ (the vendor protocols) may use the plug-in's types but never the
# bindings.
#   check.sh <onvif/src>
set -eu
src=$1
[ -d "$src" ] || { echo "no folder $src" >&2; exit 2; }
# Headers of the two upper folders, also when named without their folder.
upper=$(cd "$src" && find plugin soap -name '*.h' 2>/dev/null | sed 's|.*/||' | tr '\n' '|')
pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]((plugin|soap)/|(${upper}soap[A-Za-z0-9_]*\.h|stdsoap2\.h|[A-Za-z0-9_]*\.nsmap)[>\"])"
found=0
for dir in media rtsp net util; do
  [ -d "$src/$dir" ] || continue
  if grep -rnE "$pattern" "$src/$dir"; then found=1; fi
done
if [ $found -ne 0 ]; then
  echo "media/, rtsp/, net/ and util/ must not include plugin/ or soap/ headers" >&2
  exit 1
fi
soaponly=$(cd "$src" && find soap -name '*.h' 2>/dev/null | sed 's|.*/||' | tr '\n' '|')
vpattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"](soap/|(${soaponly}soap[A-Za-z0-9_]*\.h|stdsoap2\.h|[A-Za-z0-9_]*\.nsmap)[>\"])"
if [ -d "$src/vendor" ] && grep -rnE "$vpattern" "$src/vendor"; then
  echo "vendor/ must not include soap/ headers" >&2
  exit 1
fi
echo "include rule holds in $src"
