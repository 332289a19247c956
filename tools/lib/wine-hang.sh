# Whose a hang under Wine is, from winedbg's "bt all" of the hung program.
# shellcheck shell=bash

# wp_wine_blocked BACKTRACES HOST: "THREAD KIND MODULE FRAME" per thread, KIND
# one of ours, host, wine, idle (tools/lib/wine-blocked.awk); HOST is the
# program's module name as winedbg shows it (its file name less ".exe").
wp_wine_blocked() {
  awk -v host="$2" -f "$(dirname "${BASH_SOURCE[0]}")/wine-blocked.awk" "$1"
}

# wp_wine_ours FIRST SECOND HOST: the threads blocked in windowplay.dll in
# both looks at the same place, one a line; nothing when there are none.
# Our own waits are bounded (a close waits 5 s, then 3 s more), so a thread
# seen once in one is not yet a hang of ours.
wp_wine_ours() {
  local first
  first="$(wp_wine_blocked "$1" "$3" | awk '$2 == "ours"')"
  [ -n "$first" ] || return 0
  wp_wine_blocked "$2" "$3" | awk '$2 == "ours"' | grep -Fxf <(printf '%s\n' "$first") || true
}

# wp_wine_modules BACKTRACES HOST: the Wine modules its threads wait in,
# comma-separated.
wp_wine_modules() {
  wp_wine_blocked "$1" "$2" | awk '$2 == "wine" { print $3 }' | sort -u | paste -sd, -
}
