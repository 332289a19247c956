#!/usr/bin/env bash
# The README shows each toolkit host and the C# declarations whole: the code
# block after the line "<!-- demo/hosts/NAME -->" must be that file, byte
# for byte.
#   readme_snippets.sh README.md FILE...
set -euo pipefail

[ $# -ge 2 ] || { echo "usage: $0 README.md FILE..." >&2; exit 2; }
readme="$1"
shift
status=0
for file in "$@"; do
  name="demo/hosts/$(basename "$file")"
  block="$(awk -v marker="<!-- $name -->" '
    $0 == marker { found = 1; next }
    found == 1 && /^```/ { found = 2; next }
    found == 2 && /^```$/ { exit }
    found == 2 { print }
  ' "$readme")"
  if [ -z "$block" ]; then
    echo "FAIL: $readme shows no block for $name" >&2
    status=1
  elif ! diff -u --label "$name" --label "$readme" "$file" - <<<"$block" >&2; then
    echo "FAIL: $readme's block for $name differs from the file" >&2
    status=1
  fi
done
exit "$status"
