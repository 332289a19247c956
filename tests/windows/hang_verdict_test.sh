#!/usr/bin/env bash
# How a hang under Wine is judged, without Wine:
#   hang_verdict_test.sh
# 1. Where each thread of a hung program is blocked, and whose the hang is,
#    read from winedbg backtraces (fixtures/): Wine 8's EVR deadlock with the
#    host's thread inside the source resolver is Wine's; a thread of ours
#    waiting for a lock, seen twice at the same place, is ours; seen once and
#    then gone, it was a bounded wait of ours and the hang is Wine's.
# 2. What run_host.sh makes of each section's outcome, with a stand-in for
#    tools/wine-run: a Wine hang is retried once in a fresh prefix, and every
#    other failure, or a second hang, fails the run.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/../../tools/lib/wine-hang.sh"
fixtures="$here/fixtures"
failed=0
expect() {  # expect WHAT ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then
    echo "ok   $1"
  else
    echo "FAIL $1"
    echo "     got:      $(printf '%s' "$2" | tr '\n' '|')"
    echo "     expected: $(printf '%s' "$3" | tr '\n' '|')"
    failed=1
  fi
}

# ---- 1. The backtraces --------------------------------------------------------
evr="$fixtures/bt_wine_evr_deadlock.txt"
lock="$fixtures/bt_ours_in_lock.txt"
expect "each thread of the EVR deadlock is blocked in Wine's modules, or idle" \
  "$(wp_wine_blocked "$evr" windowplay_host | awk '{ print $1, $2, $3 }')" \
  "0180 wine mfplat
0184 wine evr
0188 idle -
018c wine evr
0190 idle -"
expect "a lock wait called from windowplay.dll is ours, at its frame in the DLL" \
  "$(wp_wine_blocked "$lock" windowplay_host | awk '$2 == "ours"')" \
  "0184 ours windowplay 0x00000006fe4a2d80"
expect "the EVR deadlock: nothing of ours is blocked" "$(wp_wine_ours "$evr" "$evr" windowplay_host)" ""
expect "the EVR deadlock waits in" "$(wp_wine_modules "$evr" windowplay_host)" "evr,mfplat"
expect "ours at the same place in both looks" "$(wp_wine_ours "$lock" "$lock" windowplay_host)" \
  "0184 ours windowplay 0x00000006fe4a2d80"
expect "ours in the first look only: a bounded wait, not a hang" \
  "$(wp_wine_ours "$lock" "$evr" windowplay_host)" ""
expect "a wait the program made in its own code is the host's" \
  "$(sed -e 's/in mfplat/in kernelbase/' -e 's/in windowplay (/in kernel32 (/' "$evr" |
    wp_wine_blocked /dev/stdin windowplay_host |
    awk '$1 == "0180" { print $2, $3 }')" "host windowplay_host"

# ---- 2. run_host.sh over a stand-in for wine-run ----------------------------------
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The stand-in plays each section's outcomes in turn, from FAKE_PLAN
# ("section=outcome,outcome ..."), and logs each call and whether its prefix
# was fresh.
cat >"$work/wine-run" <<'EOF'
#!/usr/bin/env bash
prefix=""
while [ $# -gt 0 ]; do
  case "$1" in
    --timeout) shift 2 ;;
    --screenshots) shift ;;
    --prefix) prefix="$2"; shift 2 ;;
    *) break ;;
  esac
done
shift  # the program
fresh=fresh
[ -f "$prefix/wine/system.reg" ] && fresh=kept
mkdir -p "$prefix/wine" && touch "$prefix/wine/system.reg"
if [ "$1" = "--list" ]; then
  printf 'transport\r\nformats\r\npictures\r\n'
  exit 0
fi
name="$2"
count="$(grep -c "^$name " "$FAKE_LOG" 2>/dev/null)"
echo "$name $fresh" >>"$FAKE_LOG"
plan=""
for entry in $FAKE_PLAN; do
  [ "${entry%%=*}" = "$name" ] && plan="${entry#*=}"
done
IFS=, read -r -a outcomes <<<"${plan:-ok}"
outcome="${outcomes[$count]:-ok}"
case "$outcome" in
  ok) printf 'windowplay_host: 3 passed, 0 failed\r\n'; exit 0 ;;
  none) printf 'windowplay_host: 0 passed, 0 failed\r\n'; exit 0 ;;
  fail) printf 'windowplay_host: 2 passed, 1 failed\r\n'; exit 1 ;;
  crash) printf 'windowplay_host: 3 passed, 0 failed\r\n'; exit 139 ;;
  winehang)
    echo "wine-run: the hang is Wine's own: no thread blocked in windowplay.dll (Wine's threads wait in evr,mfplat)" >&2
    exit 125 ;;
  ourshang) echo "wine-run: the hang is ours" >&2; exit 124 ;;
esac
EOF
chmod +x "$work/wine-run"
for f in a.wav wide.mp4 tall.webm; do : >"$work/$f"; done

# plan | exit code | sections called, in order, with their prefixes | a line the output has
cases=(
  "|0|transport kept,formats kept,pictures kept|run_host: ok"
  "pictures=winehang,ok|0|transport kept,formats kept,pictures kept,pictures fresh|run_host: pictures: Wine's own deadlock in evr,mfplat, retried in a fresh prefix"
  "formats=winehang,winehang|1|transport kept,formats kept,formats fresh,pictures kept|run_host: FAIL: formats hung again in Wine's own code"
  "transport=ourshang|1|transport kept,formats kept,pictures kept|run_host: FAIL: transport hung, not in Wine's own code (above)"
  "formats=fail|1|transport kept,formats kept,pictures kept|run_host: FAIL: formats: windowplay_host: 2 passed, 1 failed"
  "transport=none|1|transport kept,formats kept,pictures kept|run_host: FAIL: transport: windowplay_host: 0 passed, 0 failed"
  "transport=crash|1|transport kept,formats kept,pictures kept|run_host: FAIL: transport exited with 139 after its summary"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r plan want_rc want_calls want_line <<<"$entry"
  : >"$work/log"
  out="$(FAKE_PLAN="$plan" FAKE_LOG="$work/log" "$here/run_host.sh" "$work/wine-run" host.exe \
    "$work/a.wav" 2000 0.1.0 "$work/wide.mp4" "$work/tall.webm" 2>&1)"
  rc=$?
  expect "${plan:-all pass}: exit code" "$rc" "$want_rc"
  expect "${plan:-all pass}: sections run" "$(paste -sd, - <"$work/log")" \
    "$want_calls"
  expect "${plan:-all pass}: says \"$want_line\"" "$(grep -Fx -- "$want_line" <<<"$out")" "$want_line"
done
exit "$failed"
