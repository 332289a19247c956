#!/usr/bin/env bash
# The Debian packages as a developer meets them:
#   deb_test.sh BUILD_DIR CONSUMER_SOURCE_DIR CLIP WORKDIR
# makes them in BUILD_DIR (a build configured as the README says) with
# `cmake --build BUILD_DIR --target package`, checks their names, contents
# and control files, then, in a throwaway Debian 12 root made by mmdebstrap
# (a compiler, pkg-config, CMake and Python, and none of the platform's
# development files), installs them with `apt install ./FILE.deb`, builds
# the consumer with pkg-config and with find_package and runs it on CLIP,
# imports windowplay.py, and removes them again: nothing of theirs is left.
# Needs root and Debian's package archive.
set -euo pipefail
export LC_ALL=C

[ $# -eq 4 ] || { echo "usage: $0 BUILD_DIR CONSUMER_SOURCE_DIR CLIP WORKDIR" >&2; exit 2; }
build="$1" consumer="$2" clip="$3" work="$4"
fail() {
  echo "FAIL: $*"
  exit 1
}
[ "$(id -u)" -eq 0 ] || fail "a root of its own needs root"
rm -rf "$work"
mkdir -p "$work"
# The root's mounts live in a mount namespace of this script's own.
if [ -z "${WP_DEB_TEST_UNSHARED:-}" ]; then
  WP_DEB_TEST_UNSHARED=1 exec unshare --mount --propagation private "$0" "$@"
fi
# The root's /proc goes first; rm never crosses into a mount anyway.
trap 'umount "$work/root/proc" 2>/dev/null || true; rm -rf --one-file-system "$work"' EXIT

rm -f "$build"/*.deb
cmake --build "$build" --target package >"$work/package.log" ||
  { cat "$work/package.log"; fail "cmake --build --target package"; }
arch="$(dpkg --print-architecture)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"

# The runtime package is named after the soname, as Debian names it.
dpkg-deb -x "$(ls "$build"/libwindowplay[0-9]*_"${version}"_"$arch".deb)" "$work/runtime-files"
so="$(find "$work/runtime-files" -name 'libwindowplay.so.*.*.*' -type f)"
soname="$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
runtime_name="$(sed -e 's/\.so\./-/' -e 's/^\(.*\)-\([0-9][0-9.]*\)$/\1\2/' <<<"$soname")"
runtime="$build/${runtime_name}_${version}_$arch.deb"
dev="$build/libwindowplay-dev_${version}_$arch.deb"
echo "soname $soname: $(basename "$runtime"), $(basename "$dev")"
[ -f "$runtime" ] && [ -f "$dev" ] || fail "not the two packages: $(ls "$build"/*.deb)"

libdir="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
contents() {  # the package's files and links, without folders
  dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./|/|' | sort
}
expect_contents() {  # expect_contents PACKAGE FILE...
  local package="$1" got want
  shift
  got="$(contents "$package")"
  want="$(printf '%s\n' "$@" | sort)"
  echo "$(basename "$package"):"
  printf '  %s\n' $got
  if [ "$got" != "$want" ]; then
    echo "FAIL: not the package's files (- missing, + extra):"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") |
      sed -n -e 's/^< /  - /p' -e 's/^> /  + /p' || true
    exit 1
  fi
}
expect_contents "$runtime" "$libdir/$soname" "$libdir/libwindowplay.so.$version" \
  "/usr/share/doc/$runtime_name/copyright"
expect_contents "$dev" /usr/include/windowplay.h "$libdir/libwindowplay.so" \
  "$libdir/pkgconfig/windowplay.pc" "$libdir/cmake/windowplay/windowplayConfig.cmake" \
  "$libdir/cmake/windowplay/windowplayConfigVersion.cmake" \
  "$libdir/cmake/windowplay/windowplayTargets.cmake" \
  "$libdir/cmake/windowplay/windowplayTargets-release.cmake" \
  /usr/lib/python3/dist-packages/windowplay.py /usr/share/windowplay/WindowPlay.cs \
  /usr/share/doc/windowplay/README.md /usr/share/doc/windowplay/LICENSE \
  /usr/share/doc/libwindowplay-dev/copyright
for package in "$runtime" "$dev"; do
  echo "--- $(basename "$package")"
  dpkg-deb -f "$package" Package Version Architecture Depends Recommends
done

# Every library the .so links is a dependency: the package that has it here.
depends="$(dpkg-deb -f "$runtime" Depends | sed 's/, /\n/g' | sed 's/[ (].*//')"
for needed in $(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  owner="$(dpkg -S "*/$needed" 2>/dev/null | sed -n "s/^\([^:]*\):$arch: .*/\1/p" | head -n1)"
  [ -n "$owner" ] || fail "no package here has $needed"
  grep -qxF "$owner" <<<"$depends" || fail "$needed ($owner) is not a dependency"
done
[ "$(dpkg-deb -f "$dev" Depends)" = "$runtime_name (= $version)" ] ||
  fail "libwindowplay-dev does not depend on $runtime_name (= $version) alone"
# ldconfig through dpkg's trigger, and by no maintainer script.
dpkg-deb -e "$runtime" "$work/runtime-control"
grep -qx 'activate-noawait ldconfig' "$work/runtime-control/triggers" || fail "no ldconfig trigger"
grep -l ldconfig "$work/runtime-control"/post* "$work/runtime-control"/pre* 2>/dev/null |
  grep -v '^$' && fail "a maintainer script runs ldconfig"
echo "ok: the packages' names, files and control fields"

# A clean Debian 12 with the host's archive, and what a developer builds with.
root="$work/root"
mkdir -p "$root"
mmdebstrap --quiet --variant=apt --include=gcc,libc6-dev,pkgconf,cmake,make,python3 \
  --skip=cleanup/apt/lists bookworm "$root" >"$work/mmdebstrap.log" 2>&1 ||
  { cat "$work/mmdebstrap.log"; fail "mmdebstrap"; }
mount -t proc proc "$root/proc"
mkdir -p "$root/tmp/wp"
cp "$runtime" "$dev" "$clip" "$root/tmp/wp/"
cp -r "$consumer" "$root/tmp/wp/consumer"
in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
for check in 'pkg-config --exists gstreamer-1.0' 'pkg-config --exists xcb' \
    'test -e /usr/include/gstreamer-1.0'; do
  in_root sh -c "$check" && fail "the clean root has the platform's development files ($check)"
done
(cd "$root/tmp/wp" && in_root sh -c "cd /tmp/wp && apt install -y ./$(basename "$runtime") \
  ./$(basename "$dev")") >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log"; fail "apt install"; }
grep -E '^(Setting up|Processing triggers for) (libwindowplay|libc-bin)' "$work/apt-install.log"
# The whole cache read into a variable: grep -q leaving the pipe early would
# end ldconfig with SIGPIPE, which pipefail takes for a failure.
cache="$(in_root ldconfig -p)"
grep -qF "$soname " <<<"$cache" || fail "$soname is not in the loader's cache"
echo "ok: installed with apt; ldconfig ran"

pc="$(in_root pkg-config --cflags --libs windowplay)"
echo "pkg-config --cflags --libs windowplay: $pc"
[ "$(echo $pc)" = "-lwindowplay" ] || fail "pkg-config gives more than -lwindowplay"
in_root sh -c 'cd /tmp/wp && cc -o consumer-pc consumer/consumer.c $(pkg-config --cflags --libs windowplay) -ldl' ||
  fail "building with pkg-config"
in_root sh -c 'cmake -S /tmp/wp/consumer -B /tmp/wp/consumer-cmake -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF &&
  cmake --build /tmp/wp/consumer-cmake' >"$work/consumer-cmake.log" 2>&1 ||
  { cat "$work/consumer-cmake.log"; fail "building with find_package"; }
for host in /tmp/wp/consumer-pc /tmp/wp/consumer-cmake/consumer; do
  echo "--- $host"
  in_root "$host" "$libdir" /tmp/wp/missing.mp4 "/tmp/wp/$(basename "$clip")" || fail "$host failed"
done
# Found by Debian's python3 with no path set; as root it writes its byte code.
in_root python3 -c 'import windowplay
assert windowplay.lib.getstate(None) == 0
print("python3 imports", windowplay.__file__)' || fail "import windowplay"
echo "ok: hosts built against the packages alone, and Python"

in_root apt-get purge -y --autoremove libwindowplay-dev "$runtime_name" >"$work/apt-purge.log" 2>&1 ||
  { cat "$work/apt-purge.log"; fail "apt-get purge"; }
cache="$(in_root ldconfig -p)"
grep -qF libwindowplay <<<"$cache" && fail "the loader's cache still has libwindowplay"
left="$(in_root find / -xdev -name '*windowplay*' -not -path '/tmp/*' -not -path '/var/log/*' \
  -not -path '/var/lib/dpkg/*' -not -path '/var/cache/*' || true)"
[ -z "$left" ] || fail "left after removal: $left"
echo "ok: removed with nothing left"
