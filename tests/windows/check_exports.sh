#!/usr/bin/env bash
# The DLL's tables as a Windows loader reads them:
#   check_exports.sh OBJDUMP windowplay.dll FORMAT windowplay.def
# exports: exactly the names of the .def shipped beside it (which the build
# checks against the public header), undecorated, nothing else;
# imports: system DLLs only, so that nothing has to be shipped beside it;
# and the file as it ships: of FORMAT (pei-x86-64, pei-i386), stripped, with
# a version resource.
set -euo pipefail
export LC_ALL=C  # the order the names are sorted in below

[ $# -eq 4 ] || { echo "usage: $0 OBJDUMP DLL FORMAT DEF" >&2; exit 2; }
objdump="$1"
dll="$2"
format="$3"
def="$4"

# The names after EXPORTS, comments (;) left out.
expected_exports="$(sed -e '1,/^EXPORTS/d' -e 's/;.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$def" | sort)"
[ -n "$expected_exports" ] || { echo "FAIL: no exports listed in $def"; exit 1; }

# Lower case, as the loader compares them.
system_dlls="advapi32.dll
kernel32.dll
mf.dll
mfplat.dll
msvcrt.dll
ole32.dll
oleaut32.dll
shlwapi.dll
user32.dll"

tables="$("$objdump" -p "$dll")"
sections="$("$objdump" -h "$dll")"

# The lines after "[Ordinal/Name Pointer] Table" up to the next blank line:
#   	[   3] letsplayfile
exports="$(printf '%s\n' "$tables" |
  sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^[[:space:]]*$/p' |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)"
imports="$(printf '%s\n' "$tables" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p')"

echo "exports of $(basename "$dll"):"
printf '  %s\n' $exports
echo "imports:"
printf '  %s\n' $imports

failed=0
if [ "$exports" != "$expected_exports" ]; then
  echo "FAIL: the exports are not exactly the library's functions (- missing, + extra):"
  diff <(printf '%s\n' "$expected_exports") <(printf '%s\n' "$exports") |
    sed -n -e 's/^< /  - /p' -e 's/^> /  + /p' || true
  failed=1
fi
for name in $imports; do
  lower="$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')"
  if ! grep -qxF "$lower" <<<"$system_dlls"; then
    echo "FAIL: imports $name, which is not a system DLL"
    failed=1
  fi
done
[ -n "$imports" ] || { echo "FAIL: no import table read"; failed=1; }
if ! grep -q "file format $format\$" <<<"$sections"; then
  echo "FAIL: not $format: $(printf '%s\n' "$sections" | grep -o 'file format .*')"
  failed=1
fi
if grep -qE '[[:space:]]\.debug_' <<<"$sections"; then
  echo "FAIL: not stripped: debug sections"
  failed=1
fi
if ! grep -qE '[[:space:]]\.rsrc[[:space:]]' <<<"$sections"; then
  echo "FAIL: no resources (the version resource)"
  failed=1
fi
echo "size: $(stat -c %s "$dll") bytes"
[ "$failed" -eq 0 ] && echo "ok: $format, exactly the library's exports, system imports only, stripped, resources"
exit "$failed"
