#!/usr/bin/env bash
# Installs a build into a scratch prefix, moves the prefix elsewhere (the
# package files must find the library from where they lie), then builds the
# consumer against it twice, with pkg-config and with find_package, and runs
# both.
#   install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER" >&2; exit 2; }
build="$1" consumer="$2" cc="$3"
work="$(mktemp -d /tmp/windowplay-install-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/staged" >"$work/install.log"
mv "$work/staged" "$work/prefix"
prefix="$work/prefix"

# The library under its soname, the header, and both package files.
so="$(find "$prefix" -name libwindowplay.so)"
[ -n "$so" ] || fail "no libwindowplay.so installed"
libdir="$(dirname "$so")"
soname="$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
case "$soname" in
libwindowplay.so.[0-9]*) ;;
*) fail "soname '$soname' is not versioned" ;;
esac
[ -e "$libdir/$soname" ] || fail "no $soname beside libwindowplay.so"
[ -f "$prefix/include/windowplay.h" ] || fail "no include/windowplay.h"
[ -f "$libdir/pkgconfig/windowplay.pc" ] || fail "no windowplay.pc"
[ -f "$libdir/cmake/windowplay/windowplayConfig.cmake" ] || fail "no windowplayConfig.cmake"

# pkg-config: GStreamer is needed only to link statically.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
pkg-config --print-errors --exists windowplay
pkg-config --print-requires-private windowplay | grep -qx 'gstreamer-1.0' ||
  fail "gstreamer-1.0 is not a private requirement"
pkg-config --print-requires windowplay | grep -q . && fail "public requirements listed"
pc_libdir="$(pkg-config --variable=libdir windowplay)"
[ "$(realpath "$pc_libdir")" = "$(realpath "$libdir")" ] ||
  fail "the .pc file's libdir $pc_libdir is not the moved prefix's"
# shellcheck disable=SC2046  # pkg-config prints several flags
"$cc" -o "$work/consumer-pc" "$consumer/consumer.c" $(pkg-config --cflags --libs windowplay) \
  -Wl,-rpath,"$pc_libdir" -ldl

# find_package, in a project of its own.
cmake -S "$consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" >"$work/configure.log" || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/consumer-cmake" >"$work/build.log" || { cat "$work/build.log"; fail "build"; }

for consumer_bin in "$work/consumer-pc" "$work/consumer-cmake/consumer"; do
  echo "--- $consumer_bin"
  "$consumer_bin" "$libdir" "$work/missing.mp4" || fail "$consumer_bin failed"
done
echo "ok: installed into a prefix and used both ways"
