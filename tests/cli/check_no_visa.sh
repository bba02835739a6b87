#!/bin/sh
# Fails when the telmor program depends on a VISA library (libvisa or another).
set -eu
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "no dependencies read from $1" >&2; exit 1; }
if echo "$needed" | grep -i visa; then
  echo "$1 depends on a VISA library" >&2
  exit 1
fi
echo "$1 needs: $(echo $needed)"
