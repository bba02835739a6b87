#!/usr/bin/env bash
# Checks libTELMOR32.so: it exports exactly the TELMOR_ names listed, depends on no VISA
# library, leaves its vi* symbols to the host's VISA library, and its own object files
# define no writable data.
set -u
module=$1 objects=$2 expected=$3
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

undefined_vi=$(nm -D --undefined-only "$module" | awk '{print $2}' | grep '^vi' | sort | tr '\n' ' ')
for f in viOpenDefaultRM viOpen viClose viGetAttribute viSetAttribute viLock viUnlock viRead viWrite viClear; do
  case " $undefined_vi " in
    *" $f "*) ;;
    *) echo "$f is not left for the host's VISA library to serve"; fail=1 ;;
  esac
done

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
