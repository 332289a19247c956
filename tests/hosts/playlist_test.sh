#!/usr/bin/env bash
# The README's playlist host (demo/hosts/playlist.c) on three files: one
# that ends, one that cannot be opened, one more that ends. Each is reported
# in order, the failure with its code, and the exit status counts it.
#   playlist_test.sh PLAYLIST MEDIA_DIR
set -euo pipefail

[ $# -eq 2 ] || { echo "usage: $0 PLAYLIST MEDIA_DIR" >&2; exit 2; }
playlist="$1" media="$2"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

set +e
timeout 60 "$playlist" "$media/av_1s.mp4" "$media/missing.mp4" "$media/tone_short.wav" >"$out" 2>&1
status=$?
set -e
expected="$media/av_1s.mp4: played to its end
$media/missing.mp4: not opened, 0x80070002
$media/tone_short.wav: played to its end"
if [ "$(cat "$out")" != "$expected" ] || [ "$status" -ne 1 ]; then
  echo "FAIL: exit status $status, printed:" >&2
  cat "$out" >&2
  echo "--- expected, with exit status 1:" >&2
  echo "$expected" >&2
  exit 1
fi
echo "ok: playlist"
