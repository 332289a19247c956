#!/usr/bin/env bash
# Runs the Windows host under Wine and judges it by its own summary line:
#   run_host.sh WINE_RUN HOST.exe AUDIO.wav DURATION_MS VERSION WIDE TALL [RED...]
# Files are given as Unix paths and handed to the host as Wine sees them;
# the host takes shots of its screen (tools/wine-run --screenshots).
#
# Passes when the host printed "windowplay_host: N passed, 0 failed" and then
# exited with 0, or crashed on its way out after that line: Wine 8 crashes in
# the exit of any process that still has a media source up (the players live
# as long as the process), which says nothing about the checks before it.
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

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
started=$SECONDS
"$wine_run" --timeout 200 --screenshots "$host" "${args[@]}" 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
echo "run_host: whole run $((SECONDS - started)) s"

# The host writes Windows line ends.
summary="$(tr -d '\r' <"$log" | grep -E '^windowplay_host: [0-9]+ passed, [0-9]+ failed$' |
  tail -n 1)"
if [ -z "$summary" ]; then
  echo "run_host: FAIL: the host stopped before its summary (exit code $rc)"
  exit 1
fi
if ! grep -qE ' [1-9][0-9]* passed, 0 failed$' <<<"$summary"; then
  echo "run_host: FAIL: $summary"
  exit 1
fi
case "$rc" in
  0) ;;
  139) echo "run_host: note: Wine crashed in the process's exit, after the checks (SIGSEGV)" ;;
  *)
    echo "run_host: FAIL: the host exited with $rc after its summary"
    exit 1
    ;;
esac
echo "run_host: ok"
