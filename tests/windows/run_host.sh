#!/usr/bin/env bash
# Runs the Windows host under Wine, a section at a time, each in a process of
# its own, and judges each by its own summary line:
#   run_host.sh WINE_RUN HOST.exe AUDIO.wav DURATION_MS VERSION WIDE TALL [RED...]
# Files are given as Unix paths and handed to the host as Wine sees them;
# the host takes shots of its screen (tools/wine-run --screenshots).
#
# A section passes when the host printed "windowplay_host: N passed, 0
# failed" (N at least 1) and then exited with 0. (The host ends its process
# itself after that line: Wine 8's exit of a process that still has a media
# source up now and then crashes.)
#
# A section that hangs costs that section only. When no thread of it is
# blocked in windowplay.dll (tools/wine-run's verdict, exit code 125), the
# deadlock is Wine 8's own (its EVR and its single standard work queue): the
# section runs once more in a fresh prefix, and the output says so. A hang
# with windowplay.dll blocked, a failed check, or a second hang of the same
# section fails the run.
set -uo pipefail

usage="usage: $0 WINE_RUN HOST.exe AUDIO.wav DURATION_MS VERSION WIDE TALL [RED...]"
[ $# -ge 7 ] || { echo "$usage" >&2; exit 2; }
wine_run="$1"
host="$2"
audio="$3"
duration_ms="$4"
version="$5"
shift 5

# /a/b.wav -> Z:\a\b.wav
wine_path() {
  local p
  p="$(realpath "$1")"
  printf 'Z:%s' "${p//\//\\}"
}

for f in "$audio" "$@"; do
  [ -f "$f" ] || { echo "run_host: no such file: $f" >&2; exit 2; }
done
args=("$(wine_path "$audio")" "$duration_ms" "$version")
for video in "$@"; do
  args+=("$(wine_path "$video")")
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# Each section's bound: the longest (the formats, the pictures) take 20 s.
bound=120
started=$SECONDS

# The sections, as the host lists them; this first run sets the prefix up.
if ! "$wine_run" --timeout 60 --prefix "$work/prefix" "$host" --list >"$work/list" 2>"$work/list.err"; then
  cat "$work/list.err"
  echo "run_host: FAIL: the host did not list its sections"
  exit 1
fi
mapfile -t sections < <(tr -d '\r' <"$work/list")
[ ${#sections[@]} -gt 0 ] || { echo "run_host: FAIL: the host lists no sections"; exit 1; }

# run_section NAME: 0 passed, 1 failed, 2 hung in Wine's own code
run_section() {
  local log="$work/$1.log" rc summary
  "$wine_run" --timeout "$bound" --screenshots --prefix "$work/prefix" "$host" --section "$1" \
    "${args[@]}" >"$log" 2>&1
  rc=$?
  cat "$log"
  # The host writes Windows line ends.
  summary="$(tr -d '\r' <"$log" | grep -E '^windowplay_host: [0-9]+ passed, [0-9]+ failed$' |
    tail -n 1)"
  if [ -z "$summary" ]; then
    case "$rc" in
      125) return 2 ;;
      124) echo "run_host: FAIL: $1 hung, not in Wine's own code (above)" ;;
      *) echo "run_host: FAIL: $1 stopped before its summary (exit code $rc)" ;;
    esac
    return 1
  fi
  if ! grep -qE ' [1-9][0-9]* passed, 0 failed$' <<<"$summary"; then
    echo "run_host: FAIL: $1: $summary"
    return 1
  fi
  if [ "$rc" != 0 ]; then
    echo "run_host: FAIL: $1 exited with $rc after its summary"
    return 1
  fi
  return 0
}

failed=()
retried=()
for name in "${sections[@]}"; do
  echo "run_host: section $name"
  run_section "$name"
  result=$?
  if [ "$result" = 2 ]; then
    modules="$(sed -n "s/^wine-run: the hang is Wine's own.*wait in \(.*\))$/\1/p" \
      "$work/$name.log" | tail -n 1)"
    echo "run_host: $name: Wine's own deadlock in ${modules:-its modules}, retried in a fresh prefix"
    retried+=("$name")
    rm -rf "$work/prefix"
    run_section "$name"
    result=$?
    [ "$result" = 2 ] && echo "run_host: FAIL: $name hung again in Wine's own code"
  fi
  [ "$result" = 0 ] || failed+=("$name")
done

echo "run_host: whole run $((SECONDS - started)) s; ${#sections[@]} sections," \
  "${#retried[@]} retried after Wine's own deadlock${retried:+ (${retried[*]})}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "run_host: FAIL: ${failed[*]}"
  exit 1
fi
echo "run_host: ok"
