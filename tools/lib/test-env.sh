# Sets up what the tests run in: a display (Xvfb when there is none) and a
# private PulseAudio daemon with a null sink. Source it; it cleans up on exit.
# shellcheck shell=bash

WP_ENV_DIR="$(mktemp -d /tmp/windowplay-env.XXXXXX)"
WP_ENV_PIDS=()

wp_env_cleanup() {
  local pid
  for pid in "${WP_ENV_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${WP_ENV_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$WP_ENV_DIR"
}
trap wp_env_cleanup EXIT

# wp_start_xvfb [WxH]: a screen of that size (1920x1080 by default), unless
# DISPLAY already names a server that answers.
wp_start_xvfb() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local size="${1:-1920x1080}"
  # Xvfb takes a free display number itself and writes it once it accepts
  # connections: two runs started at once never share one server.
  local number="$WP_ENV_DIR/xvfb.display" n i
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset \
    3>"$number" >"$WP_ENV_DIR/xvfb.log" 2>&1 &
  WP_ENV_PIDS+=($!)
  for i in $(seq 1 100); do
    # Not there until the background shell has opened it: not an error.
    n="$(head -n1 "$number" 2>/dev/null || true)"
    if [ -n "$n" ] && DISPLAY=":$n" xdpyinfo >/dev/null 2>&1; then
      export DISPLAY=":$n"
      return 0
    fi
    sleep 0.1
  done
  echo "windowplay: could not start Xvfb" >&2
  return 1
}

# wp_start_pulse_daemon NAME VARIABLE SINK-ARGUMENTS: a private daemon whose
# only sink is a null sink; VARIABLE is exported with its address.
wp_start_pulse_daemon() {
  local dir="$WP_ENV_DIR/$1"
  mkdir -p "$dir"
  HOME="$dir" XDG_RUNTIME_DIR="$dir" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --log-target=file:"$dir/log" \
    -L "module-null-sink sink_name=null $3" \
    -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" >/dev/null 2>&1 &
  WP_ENV_PIDS+=($!)
  local i
  for i in $(seq 1 50); do
    if [ -S "$dir/native" ]; then
      export "$2=unix:$dir/native"
      return 0
    fi
    sleep 0.1
  done
  echo "windowplay: could not start PulseAudio ($1)" >&2
  return 1
}

# Exports the addresses of two daemons; tests that want real, paced sound
# set PULSE_SERVER from one, the others run with no sound server at all.
#   WINDOWPLAY_TEST_PULSE_SERVER          a null sink without rewinds: every
#                                         stream is read at once and steadily
#   WINDOWPLAY_TEST_PULSE_REWINDS_SERVER  the null sink as desktops load it,
#                                         rewinds on: it reads nothing from a
#                                         new or resumed stream for up to 2 s
#                                         (paplay of 2 s of sound takes 3.9 s)
wp_start_pulse() {
  wp_start_pulse_daemon pulse WINDOWPLAY_TEST_PULSE_SERVER norewinds=1 &&
    wp_start_pulse_daemon pulse-rewinds WINDOWPLAY_TEST_PULSE_REWINDS_SERVER ""
}

# No sound server reachable unless a test asks for one.
unset PULSE_SERVER
# Nor the desktop's settings and session bus: GIO's proxy lookup for an
# HTTP source would start dconf, whose worker may spawn dbus-launch, a
# child that outlives the test holding its output open.
export GSETTINGS_BACKEND=memory
export DBUS_SESSION_BUS_ADDRESS=disabled:
export XDG_RUNTIME_DIR="$WP_ENV_DIR/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
