#!/usr/bin/env bash
# Installs a build into a scratch prefix, moves the prefix elsewhere (the
# package files must find the library from where they lie), then builds the
# consumer against it twice, with pkg-config and with find_package, seeing
# nothing but the prefix, and runs both on CLIP; and imports the installed
# windowplay.py.
#   install_test.sh BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER CLIP
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 BUILD_DIR CONSUMER_SOURCE_DIR C_COMPILER CLIP" >&2; exit 2; }
build="$1" consumer="$2" cc="$3" clip="$4"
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
for file in share/doc/windowplay/README.md share/doc/windowplay/LICENSE \
    share/windowplay/WindowPlay.cs lib/python3/dist-packages/windowplay.py; do
  [ -f "$prefix/$file" ] || fail "no $file"
done

# pkg-config with the prefix's folder alone, none of the system's: the file
# needs no other package (the platform's development files are not needed
# to build a host), and gives windowplay's own flags and nothing else.
unset PKG_CONFIG_PATH
export PKG_CONFIG_LIBDIR="$libdir/pkgconfig"
pkg-config --print-errors --exists windowplay
for query in --print-requires --print-requires-private; do
  [ -z "$(pkg-config "$query" windowplay)" ] || fail "pkg-config $query lists packages"
done
# -I/-L paths made real, one flag a line: "-I$prefix/include" ...
flags() {
  local flag
  for flag in $(pkg-config "$@" windowplay); do
    case "$flag" in
      -I* | -L*) printf '%s%s\n' "${flag:0:2}" "$(realpath -m "${flag:2}")" ;;
      *) printf '%s\n' "$flag" ;;
    esac
  done
}
prefix_real="$(realpath "$prefix")"
[ "$(flags --cflags)" = "-I$prefix_real/include" ] || fail "--cflags: $(pkg-config --cflags windowplay)"
libs="$(printf -- '-L%s\n-lwindowplay' "$(realpath "$libdir")")"
for query in --libs "--static --libs"; do
  # shellcheck disable=SC2086  # two words for --static
  [ "$(flags $query)" = "$libs" ] || fail "$query: $(pkg-config $query windowplay)"
done
pc_libdir="$(pkg-config --variable=libdir windowplay)"
# shellcheck disable=SC2046  # pkg-config prints several flags
"$cc" -o "$work/consumer-pc" "$consumer/consumer.c" $(pkg-config --cflags --libs windowplay) \
  -Wl,-rpath,"$pc_libdir" -ldl

# find_package, in a project of its own, seeing the prefix and no registry.
cmake -S "$consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_COMPILER="$cc" >"$work/configure.log" ||
  { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/consumer-cmake" >"$work/build.log" || { cat "$work/build.log"; fail "build"; }

for consumer_bin in "$work/consumer-pc" "$work/consumer-cmake/consumer"; do
  echo "--- $consumer_bin"
  "$consumer_bin" "$libdir" "$work/missing.mp4" "$clip" || fail "$consumer_bin failed"
done

# The installed windowplay.py finds the library by its soname.
loaded="$(LD_LIBRARY_PATH="$libdir" PYTHONPATH="$prefix/lib/python3/dist-packages" \
  /usr/bin/python3 -c '
import windowplay
assert windowplay.lib.getstate(None) == 0
assert windowplay.lib.playbackPlay(None) & 0xFFFFFFFF == 0x80004003
print(windowplay.__file__)')" || fail "the installed windowplay.py does not answer"
[ "$loaded" = "$prefix/lib/python3/dist-packages/windowplay.py" ] || fail "imported $loaded"
echo "ok: installed into a prefix and used both ways, and from Python"
