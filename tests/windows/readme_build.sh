#!/usr/bin/env bash
# Builds the Windows DLL exactly as the README tells a developer to:
#   readme_build.sh x64|x86 SOURCE_ROOT DIR
# The README's commands for that architecture (the sh block after its
# "<!-- windows build: ARCH -->" marker) run word for word from the root of
# DIR/src, a copy of the source tree as a fresh clone has it (the files git
# knows, and new ones it does not ignore). The copy keeps each file's time,
# so a second run builds only what changed.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 x64|x86 SOURCE_ROOT DIR" >&2; exit 2; }
arch="$1"
root="$(cd "$2" && pwd)"
dir="$3"

commands="$(awk -v marker="<!-- windows build: $arch -->" '
  $0 == marker { found = 1; next }
  found && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit }
  inside { print }' "$root/README.md")"
if [ -z "$commands" ]; then
  echo "readme_build: the README has no commands for $arch" >&2
  exit 1
fi

mkdir -p "$dir/src"
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$dir/src"
else
  (cd "$root" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$dir/src"
fi

echo "readme_build: in a copy of the tree, as the README says:"
printf '  %s\n' "$commands"
cd "$dir/src"
bash -euo pipefail -c "$commands"
