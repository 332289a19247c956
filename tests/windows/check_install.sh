#!/usr/bin/env bash
# A Windows build's install tree (cmake --install), as a host's build meets it:
#   check_install.sh x64|x86 PREFIX OBJDUMP READOBJ
# bin/windowplay.dll with the tables check_exports.sh checks; lib/ with both
# import libraries and the package files; include/windowplay.h. The MSVC
# import library, windowplay.lib, must be in the short import format MSVC's
# linker reads, and import the nine names exactly as the DLL exports them.
set -euo pipefail
export LC_ALL=C

[ $# -eq 4 ] || { echo "usage: $0 x64|x86 PREFIX OBJDUMP READOBJ" >&2; exit 2; }
arch="$1"
prefix="$2"
objdump="$3"
readobj="$4"
case "$arch" in
  x64) format=pei-x86-64 ;;
  x86) format=pei-i386 ;;
  *) echo "check_install: no such architecture: $arch" >&2; exit 2 ;;
esac

failed=0
for file in bin/windowplay.dll lib/libwindowplay.dll.a lib/windowplay.lib include/windowplay.h \
    lib/cmake/windowplay/windowplayConfig.cmake lib/pkgconfig/windowplay.pc; do
  if [ ! -f "$prefix/$file" ]; then
    echo "FAIL: not installed: $file"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "ok: bin/, lib/ and include/ laid out"

"$(dirname "$0")/check_exports.sh" "$objdump" "$prefix/bin/windowplay.dll" "$format" || failed=1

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
