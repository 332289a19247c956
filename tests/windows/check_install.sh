#!/usr/bin/env bash
# A Windows build's install tree (cmake --install), as a host's build meets it:
#   check_install.sh x64|x86 PREFIX OBJDUMP READOBJ README
# Everything the README's list of the install tree names is there, and the
# DLL's size is the one it gives (to a tenth); bin/windowplay.dll has the
# tables check_exports.sh checks. The MSVC import library, windowplay.lib,
# must be in the short import format MSVC's linker reads, and import the
# names exactly as the DLL exports them.
set -euo pipefail
export LC_ALL=C

[ $# -eq 5 ] || { echo "usage: $0 x64|x86 PREFIX OBJDUMP READOBJ README" >&2; exit 2; }
arch="$1"
prefix="$2"
objdump="$3"
readobj="$4"
readme="$5"
case "$arch" in
  x64) format=pei-x86-64 ;;
  x86) format=pei-i386 ;;
  *) echo "check_install: no such architecture: $arch" >&2; exit 2 ;;
esac

failed=0
# The README's list: from "The install tree holds:" to the paragraph after it.
listed="$(awk '/The install tree holds:$/ { inside = 1; next }
  inside && /^$/ { if (seen) exit; next }
  inside { seen = 1; print }' "$readme")"
paths="$(grep -o '`[^`]*`' <<<"$listed" | tr -d '`' | grep -E '^(bin|lib|include|share)/' || true)"
if [ -z "$paths" ]; then
  echo "FAIL: the README lists nothing of the install tree"
  failed=1
fi
for path in $paths; do
  if [ ! -e "$prefix/$path" ]; then
    echo "FAIL: the README lists $path; not installed"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "ok: installed as the README lists:" $paths

kib="$(grep -o "$arch [0-9]* KiB" <<<"$listed" | awk '{ print $2 }' || true)"
actual=$(( ($(stat -c %s "$prefix/bin/windowplay.dll") + 1023) / 1024 ))
if [ -z "$kib" ]; then
  echo "FAIL: the README gives no size for the $arch DLL"
  failed=1
elif [ $((actual * 10)) -lt $((kib * 9)) ] || [ $((actual * 10)) -gt $((kib * 11)) ]; then
  echo "FAIL: the $arch DLL is $actual KiB; the README says $kib KiB"
  failed=1
else
  echo "ok: the $arch DLL is $actual KiB (the README: $kib KiB)"
fi

"$(dirname "$0")/check_exports.sh" "$objdump" "$prefix/bin/windowplay.dll" "$format" \
  "$prefix/lib/windowplay.def" || failed=1

# Each member of a short import library names its DLL, how the loader's name
# is made from its symbol, and the symbols:
#   File: windowplay.dll / Format: COFF-import-file / Name type: noprefix /
#   Symbol: __imp__letsplayfile / Symbol: _letsplayfile
# The name the loader looks up: the symbol as it is ("name"), less the C
# prefix "_" ("noprefix"), or less that and any "@N" too ("undecorate").
imported="$("$readobj" "$prefix/lib/windowplay.lib" | awk '
  /^Format: / { short = ($2 == "COFF-import-file") }
  /^Name type: / { type = $3 }
  /^Symbol: __imp_/ && short {
    name = substr($2, 7)
    if (type == "noprefix" || type == "undecorate") sub(/^_/, "", name)
    if (type == "undecorate") sub(/@[0-9]+$/, "", name)
    print name
  }' | sort)"
expected="$("$objdump" -p "$prefix/bin/windowplay.dll" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^[[:space:]]*$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)"
echo "windowplay.lib imports:"
printf '  %s\n' $imported
if [ -z "$imported" ] || [ "$imported" != "$expected" ]; then
  echo "FAIL: windowplay.lib's short imports are not the DLL's exports (- missing, + extra):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$imported") |
    sed -n -e 's/^< /  - /p' -e 's/^> /  + /p' || true
  failed=1
else
  echo "ok: windowplay.lib imports the DLL's exports by their names"
fi
exit "$failed"
