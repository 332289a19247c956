#!/usr/bin/env bash
# The demo host on the test display, one case per CTest test:
#   demo_test.sh CASE DEMO MEDIA_DIR
# keys      a scripted pause, resume, stop, play and resize: the transitions
#           printed with what brought each, the calls' results, and the
#           window's pixels afterwards
# end       a clip played to its end, told apart from a stop
# failures  files that cannot be opened, and bad command lines
# sample    no FILE: the sample clip beside the program, and its picture
# extras    the seek and volume keys, the natural size, the close at quit
# wayland   --wayland on a headless Weston of its own: the transitions and
#           calls of a scripted run, and the paused picture as composited
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 CASE DEMO MEDIA_DIR" >&2; exit 2; }
case_name="$1" demo="$2" media="$3"
work="$(mktemp -d /tmp/windowplay-demo-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT
out="$work/out"
: >"$out"

fail() {
  echo "FAIL: $*" >&2
  echo "--- the demo printed:" >&2
  cat "$out" "$work/err" >&2 2>/dev/null || true
  exit 1
}

# run_demo ARGS...: stdout in $out, the exit status in $status.
run_demo() {
  set +e
  timeout 60 "$demo" --timeout 30 "$@" >"$out" 2>"$work/err"
  status=$?
  set -e
}

expect_status() {
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1 (${2:-})"
}

# The state names in the order they were printed.
states() {
  sed -n 's/^state \([A-Z_]*\) ([0-9]) .*/\1/p' "$out" | paste -sd' ' -
}

expect_states() {
  local got
  got="$(states)"
  [ "$got" = "$1" ] || fail "states: '$got', expected '$1'"
}

# What brought each state, in the same order.
expect_causes() {
  local got
  got="$(sed -n 's/^state [A-Z_]* ([0-9]) at [0-9.]* s of [0-9.]* s: \([A-Z]*\).*/\1/p' "$out" |
    paste -sd' ' -)"
  [ "$got" = "$1" ] || fail "causes: '$got', expected '$1'"
}

expect_line() {
  grep -qxF -- "$1" "$out" || fail "no line '$1'"
}

# The number of the first line equal to $1 at or after line $2, or fails.
line_after() {
  local n
  n="$(awk -v want="$1" -v from="$2" 'NR >= from && $0 == want { print NR; exit }' "$out")"
  [ -n "$n" ] || fail "no line '$1' after line $2"
  echo "$n"
}

# A number printed in the line matching the extended regex $1, group 1.
number_in() {
  sed -En "s/$1/\\1/p" "$out" | head -n1
}

# expect_between VALUE LOW HIGH WHAT
expect_between() {
  awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v != "" && v >= lo && v <= hi) }' ||
    fail "$4: '$1', expected from $2 to $3"
}

# expect_pixel PNG X Y R G B TOLERANCE WHAT
expect_pixel() {
  local png="$1" x="$2" y="$3" r="$4" g="$5" b="$6" tol="$7" what="$8" got
  got="$(convert "$png" -crop "1x1+$x+$y" -depth 8 txt:- |
    sed -n 's/^0,0: *(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p')"
  awk -v got="$got" -v r="$r" -v g="$g" -v b="$b" -v t="$tol" 'BEGIN {
      if (split(got, c, " ") != 3) exit 1
      d1 = c[1] - r; d2 = c[2] - g; d3 = c[3] - b
      exit !(d1 <= t && -d1 <= t && d2 <= t && -d2 <= t && d3 <= t && -d3 <= t) }' ||
    fail "pixel ($x,$y) $what: '$got', expected $r $g $b within $tol"
}

expect_png_size() {
  local size
  size="$(identify -format '%wx%h' "$1")"
  [ "$size" = "$2" ] || fail "screenshot $size, expected $2"
}

case "$case_name" in
keys)
  shot="$work/keys.png"
  # From 320x240 to 640x360: the 4:3 picture grows to 480x360, centred.
  run_demo --size 320x240 --screenshot "$shot" \
    --keys "0.5 space 0.5 space 0.5 s 0.5 p 0.5 640x360 1 shot q" "$media/av.mp4"
  expect_status 0
  expect_states "OPENING PLAYING PAUSED PLAYING STOPPED PLAYING"
  expect_causes "NONE STARTED REQUEST REQUEST REQUEST REQUEST"
  expect_line "setStatusCallback: S_OK"
  calls="$(grep -E '^playback' "$out" | paste -sd'|' -)"
  [ "$calls" = "playbackPause: S_OK|playbackPlay: S_OK|playbackstop: S_OK|playbackPlay: S_OK" ] ||
    fail "calls: $calls"
  grep -q '^end of the clip$' "$out" && fail "a stop was taken for the end of the clip"
  # Paused half a second after it started: the clock ran, and not past the
  # clip's start by more than a loaded machine's delay.
  expect_between "$(number_in '^state PAUSED \(4\) at ([0-9.]+) s.*')" 0.1 1.5 "pause position"
  expect_between "$(number_in '^state STOPPED \(5\) at ([0-9.]+) s.*')" 0 0 "position after stop"
  # The resize reached the library, and the expose after it a repaint.
  n="$(line_after "key p" 1)"
  n="$(line_after "resize 640x360: resize_video: S_OK" "$n")"
  line_after "expose: repaint_video: S_OK" "$n" >/dev/null
  expect_line "screenshot $shot (640x360)"
  expect_png_size "$shot" 640x360
  # x y  r g b  where
  while read -r x y r g b where; do
    expect_pixel "$shot" "$x" "$y" "$r" "$g" "$b" 3 "$where"
  done <<'EOF'
320 180 255 0 0 centre
84  180 255 0 0 picture's left edge
555 180 255 0 0 picture's right edge, beyond the old width
320 3   255 0 0 picture's top
320 356 255 0 0 picture's bottom, beyond the old height
40  180 0   0 0 left bar
600 180 0   0 0 right bar
EOF
  ;;

end)
  run_demo --exit-at-end "$media/av_1s.mp4"
  expect_status 0
  expect_states "OPENING PLAYING STOPPED"
  expect_causes "NONE STARTED ENDED"
  expect_line "end of the clip"
  expect_between "$(number_in '^duration ([0-9.]+) s$')" 0.95 1.1 "duration"
  expect_between "$(number_in '^quit: STOPPED, .* final position ([0-9.]+) s$')" 0.6 1.1 \
    "final position"
  ;;

failures)
  # path | exit status | code and meaning printed
  while IFS='|' read -r path want code; do
    path="${path//@MEDIA@/$media}"
    run_demo "$path"
    expect_status "$want" "$path"
    # A failure goes to stderr, where a script's reader looks for it.
    grep -qxF -- "open $path: $code" "$work/err" || fail "no 'open $path: $code' on stderr"
    grep -q '^open ' "$out" && fail "$path: the failed open printed on stdout"
    [ -z "$(states)" ] || fail "$path: states printed for a file never opened"
  done <<'EOF'
@MEDIA@/missing.mp4|10|0x80070002 ERROR_FILE_NOT_FOUND (file not found)
@MEDIA@/no/such/folder.mp4|10|0x80070003 ERROR_PATH_NOT_FOUND (path not found)
@MEDIA@|11|0x80070005 E_ACCESSDENIED (access denied, or a directory)
@MEDIA@/text.txt|12|0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE (not a media file)
@MEDIA@/empty.bin|12|0xC00D36C4 MF_E_UNSUPPORTED_BYTESTREAM_TYPE (not a media file)
@MEDIA@/video.m4v|13|0xC00D36E6 MF_E_ATTRIBUTENOTFOUND (the file has no duration)
nosuch://host/clip.mp4|13|0xC00D36C3 MF_E_UNSUPPORTED_SCHEME (unsupported URL scheme)
EOF
  # Command lines refused before any window is made.
  while read -r args; do
    # shellcheck disable=SC2086  # each line is several arguments
    run_demo $args "$media/av.mp4"
    expect_status 2 "$args"
    grep -q '^window ' "$out" && fail "$args: a window was made"
  done <<'EOF'
--size 0x240
--size 320
--keys jump
--keys shot
--bogus
EOF
  ;;

sample)
  shot="$work/sample.png"
  run_demo --screenshot "$shot" --keys "1.5 shot q"
  expect_status 0
  grep -qE '^open .*/windowplay-sample\.mp4: S_OK$' "$out" || fail "the sample was not opened"
  expect_line "duration 4.000 s"
  expect_states "OPENING PLAYING"
  # The moving test pattern, not a black window: many colours, bright overall.
  colours="$(identify -format '%k' "$shot")"
  mean="$(convert "$shot" -colorspace gray -format '%[fx:mean]' info:)"
  expect_between "$colours" 100 1000000 "colours in the sample's picture"
  expect_between "$mean" 0.3 1 "mean brightness of the sample's picture"
  ;;

extras)
  # Paused, 5 s on, 5 s back: paused each time, the clip's 6 s kept in range.
  run_demo --keys "0.5 space Right Right Left plus minus minus 0.3 q" "$media/av_6s.mp4"
  expect_status 0
  expect_states "OPENING PLAYING PAUSED"
  expect_line "natural size 320x240"
  # What the file has and its source can do, known from the open.
  expect_line "capabilities: seek pause"
  expect_line "streams: audio video"
  seeks="$(sed -n 's/^playbackSeek: \(.*\)$/\1/p' "$out" | paste -sd'|' -)"
  pause="$(number_in '^state PAUSED \(4\) at ([0-9.]+) s.*')"
  expect_between "$pause" 0.1 1.5 "pause position"
  # From where it paused: to +5 s, then to the end (6 s), then 5 s back.
  [ "$(printf '%s\n' "$seeks" | cut -d'|' -f2)" = "S_OK (to 6.000 s)" ] ||
    fail "seeks: $seeks"
  [ "$(printf '%s\n' "$seeks" | cut -d'|' -f3)" = "S_OK (to 1.000 s)" ] || fail "seeks: $seeks"
  volumes="$(grep -E '^setVolume' "$out" | paste -sd'|' -)"
  [ "$volumes" = "setVolume: S_OK (1.0)|setVolume: S_OK (0.9)|setVolume: S_OK (0.8)" ] ||
    fail "volumes: $volumes"
  expect_line "close: playbackClose: S_OK"
  ;;

wayland)
  # A Weston of the case's own, its socket in a runtime folder of its own.
  runtime="$work/runtime"
  mkdir -m 700 "$runtime"
  XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --use-pixman \
    --width=640 --height=360 --socket=wayland-demo --debug \
    --config="$(dirname "$0")/../support/weston.ini" >"$work/weston.log" 2>&1 &
  weston_pid=$!
  trap 'kill "$weston_pid" 2>/dev/null; wait "$weston_pid" 2>/dev/null; rm -rf "$work"' EXIT
  export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$runtime/wayland-demo"
  unset DISPLAY
  for _ in $(seq 1 200); do
    [ -S "$WAYLAND_DISPLAY" ] && break
    kill -0 "$weston_pid" 2>/dev/null || fail "weston did not start: $(cat "$work/weston.log")"
    sleep 0.05
  done
  [ -S "$WAYLAND_DISPLAY" ] || fail "weston did not start"

  # The keys as on X11; WxH sizes the demo's own window.
  run_demo --wayland --keys "0.5 space 0.5 space 0.5 s 0.5 p 0.5 320x240 0.5 q" "$media/av.mp4"
  expect_status 0
  grep -q '^wayland window 640x360$' "$out" || fail "no Wayland window of 640x360"
  expect_states "OPENING PLAYING PAUSED PLAYING STOPPED PLAYING"
  calls="$(grep -E '^playback' "$out" | paste -sd'|' -)"
  [ "$calls" = "playbackPause: S_OK|playbackPlay: S_OK|playbackstop: S_OK|playbackPlay: S_OK" ] ||
    fail "calls: $calls"
  n="$(line_after "resize 640x360: resize_video: S_OK" 1)"
  line_after "resize 320x240: resize_video: S_OK" "$n" >/dev/null
  expect_line "close: playbackClose: S_OK"
  run_demo --wayland --screenshot "$work/x.png" "$media/av.mp4"
  expect_status 2 "--screenshot with --wayland"

  # Paused, the window as large as the output (where the shell places it
  # at the origin): the compositor's shot of the 4:3 picture, centred.
  timeout 60 "$demo" --wayland --keys "0.5 space" "$media/av.mp4" >"$out" 2>"$work/err" &
  demo_pid=$!
  for _ in $(seq 1 400); do
    grep -q '^state PAUSED' "$out" && break
    kill -0 "$demo_pid" 2>/dev/null || fail "the demo ended before it paused"
    sleep 0.05
  done
  grep -q '^state PAUSED' "$out" || fail "the demo did not pause"
  mkdir "$work/shot"
  (cd "$work/shot" && weston-screenshooter) || fail "weston-screenshooter failed"
  kill "$demo_pid"
  wait "$demo_pid" 2>/dev/null || true
  shot="$(ls "$work"/shot/*.png)"
  expect_png_size "$shot" 640x360
  while read -r x y r g b where; do
    expect_pixel "$shot" "$x" "$y" "$r" "$g" "$b" 12 "$where"
  done <<'EOF'
320 180 255 0 0 centre
84  180 255 0 0 picture's left edge
555 180 255 0 0 picture's right edge
320 3   255 0 0 picture's top
320 356 255 0 0 picture's bottom
40  180 0   0 0 left bar
600 180 0   0 0 right bar
EOF
  ;;

*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
echo "ok: $case_name"
