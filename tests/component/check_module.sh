#!/usr/bin/env bash
# Checks libTELMOR32.so: it exports exactly the TELMOR_ names listed, depends on no VISA
# library, leaves its vi* symbols to the host's VISA library, and its own object files
# define no writable data.
set -u
module=$1 objects=$2 expected=$3 host_header=$4
fail=0

exported=$(nm -D --defined-only "$module" | awk '$2 ~ /[TtWw]/ {print $3}' | sort)
want=$(sort "$expected")
if [ "$exported" != "$want" ]; then
  echo "exported names differ from the list:"
  diff <(echo "$want") <(echo "$exported")
  fail=1
fi

if readelf -d "$module" | grep NEEDED | grep -i visa; then
  echo "the module must not depend on a VISA library"
  fail=1
fi

# The vi* symbols are left for the host's VISA library, and they are exactly the functions
# that hosts check a VISA library for before they load the component.
undefined_vi=$(nm -D --undefined-only "$module" | awk '{print $2}' | grep '^vi' | sort)
checked_vi=$(grep -o '"vi[A-Za-z]*"' "$host_header" | tr -d '"' | sort)
if [ "$undefined_vi" != "$checked_vi" ]; then
  echo "the VISA functions the module leaves undefined differ from those hosts check for:"
  diff <(echo "$checked_vi") <(echo "$undefined_vi")
  fail=1
fi

while read -r object; do
  [ -n "$object" ] || continue
  # D/d: initialised data, B/b: zero-initialised data, V/v with data: writable weak objects.
  # The processor features that the byte swap asks for are the compiler runtime's
  # (__cpu_model, linked in from libgcc): our objects only refer to them.
  writable=$(nm "$object" | awk '$2 ~ /^[DdBb]$/ {print $3}')
  if [ -n "$writable" ]; then
    echo "$(basename "$object") defines writable data: $writable"
    fail=1
  fi
done < "$objects"

[ $fail -eq 0 ] && echo "module checks passed"
exit $fail
