#!/usr/bin/env bash
# The Windows zip as a developer meets it:
#   check_zip.sh x64|x86 BUILD_DIR VERSION OBJDUMP CLANG LLD_LINK LLVM_AR DLLTOOL WINE_RUN|- AUDIO WORKDIR
# makes the zip in BUILD_DIR (a build configured as the README says) with
# `cmake --build BUILD_DIR --target package`, checks its listing, the DLL's
# tables and its separate debug symbols, then builds hosts against the
# unpacked zip alone through its CMake package: with MSVC's toolchain
# (clang for the MSVC target, lld-link), which must link windowplay.lib, and
# with MinGW's, which must take libwindowplay.dll.a. Under Wine (WINE_RUN,
# or - for none) the MSVC-linked host plays AUDIO through the zip's DLL:
# open, play, close.
set -euo pipefail
export LC_ALL=C

usage="usage: $0 x64|x86 BUILD_DIR VERSION OBJDUMP CLANG LLD_LINK LLVM_AR DLLTOOL WINE_RUN|- AUDIO WORKDIR"
[ $# -eq 11 ] || { echo "$usage" >&2; exit 2; }
arch="$1" build="$2" version="$3" objdump="$4" clang="$5" lld_link="$6" llvm_ar="$7" dlltool="$8"
wine_run="$9" audio="${10}" work="${11}"
here="$(cd "$(dirname "$0")" && pwd)"
case "$arch" in
  x64) name=win64 format=pei-x86-64 target=x86_64-pc-windows-msvc machine=i386:x86-64
    toolchain=mingw-w64-x86_64 kill=() ;;
  x86) name=win32 format=pei-i386 target=i686-pc-windows-msvc machine=i386
    toolchain=mingw-w64-i686 kill=(-k) ;;
  *) echo "check_zip: no such architecture: $arch" >&2; exit 2 ;;
esac
fail() {
  echo "FAIL: $*"
  exit 1
}
rm -rf "$work"
mkdir -p "$work"

package="windowplay-$version-$name"
cmake --build "$build" --target package >"$work/package.log" ||
  { cat "$work/package.log"; fail "cmake --build --target package"; }
zip="$build/$package.zip"
[ -f "$zip" ] || fail "no $package.zip made"

# Everything under one folder of the package's name, and nothing else.
listing="$(unzip -Z1 "$zip" | grep -v '/$' | sort)"
echo "$package.zip:"
printf '  %s\n' $listing
expected="$(sort <<EOF
$package/bin/windowplay.dll
$package/bin/windowplay.dll.debug
$package/bin/windowplay-demo.exe
$package/bin/windowplay-sample.mp4
$package/include/windowplay.h
$package/lib/windowplay.lib
$package/lib/libwindowplay.dll.a
$package/lib/windowplay.def
$package/lib/pkgconfig/windowplay.pc
$package/lib/cmake/windowplay/windowplayConfig.cmake
$package/lib/cmake/windowplay/windowplayConfigVersion.cmake
$package/lib/cmake/windowplay/windowplayTargets.cmake
$package/lib/cmake/windowplay/windowplayTargets-release.cmake
$package/share/doc/windowplay/LICENSE
$package/share/doc/windowplay/README.md
$package/share/windowplay/WindowPlay.cs
$package/share/windowplay/windowplay.py
EOF
)"
if [ "$listing" != "$expected" ]; then
  echo "FAIL: the zip's files are not the package's (- missing, + extra):"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$listing") |
    sed -n -e 's/^< /  - /p' -e 's/^> /  + /p' || true
  exit 1
fi
echo "ok: the zip holds the package's files"

unzip -q "$zip" -d "$work/unpacked"
tree="$work/unpacked/$package"
"$here/../check_exports.sh" "$objdump" "$tree/bin/windowplay.dll" "$format" \
  "$tree/lib/windowplay.def"
grep -q "file format $format\$" <<<"$("$objdump" -h "$tree/bin/windowplay-demo.exe")" ||
  fail "windowplay-demo.exe is not $format"
# The DLL names its debug file, whose checksum matches (objdump follows the
# link only then), and that file has the functions' debug information.
links="$("$objdump" -Wk "$tree/bin/windowplay.dll" 2>&1)"
grep -qF "Found separate debug info file: $tree/bin/windowplay.dll.debug" <<<"$links" ||
  { echo "$links"; fail "windowplay.dll does not lead to windowplay.dll.debug"; }
"$objdump" --dwarf=info "$tree/bin/windowplay.dll.debug" >"$work/dwarf.txt"
grep -qE 'DW_AT_name.*: letsplayfile$' "$work/dwarf.txt" || fail "windowplay.dll.debug has no letsplayfile"
echo "ok: windowplay.dll's debug symbols are in windowplay.dll.debug"

# The hosts' projects see the unpacked zip and nothing else of ours.
case "$arch" in
  x64) printf 'LIBRARY kernel32.dll\nEXPORTS\n' ;;
  x86) printf 'LIBRARY kernel32.dll\nEXPORTS\n    ExitProcess@4\n    GetCommandLineW@0\n    Sleep@4\n    GetStdHandle@4\n    WriteFile@20\n' ;;
esac >"$work/kernel32.def"
if [ "$arch" = x64 ]; then
  printf '    %s\n' ExitProcess GetCommandLineW Sleep GetStdHandle WriteFile >>"$work/kernel32.def"
fi
"$dlltool" -m "$machine" -d "$work/kernel32.def" -l "$work/kernel32.lib" "${kill[@]}"
configure() {  # configure DIR ARGS...: the consumer project, with the zip as its prefix
  local dir="$1"
  shift
  cmake -S "$here/consumer" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$tree" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF "$@" \
    >"$dir.log" 2>&1 || { cat "$dir.log"; fail "configuring $(basename "$dir")"; }
}
configure "$work/msvc" -DCMAKE_TOOLCHAIN_FILE="$here/consumer/msvc-clang.cmake" \
  -DWP_CLANG="$clang" -DWP_LLD_LINK="$lld_link" -DWP_LLVM_AR="$llvm_ar" -DWP_MSVC_TARGET="$target" \
  -DKERNEL32="$work/kernel32.lib"
cmake --build "$work/msvc" >"$work/msvc-build.log" 2>&1 ||
  { cat "$work/msvc-build.log"; fail "building the MSVC host"; }
through="$(cat "$work/msvc/linked_through.txt")"
echo "MSVC's toolchain links $through"
[ "$through" = "$tree/lib/windowplay.lib" ] || fail "MSVC's toolchain is not given windowplay.lib"
imports="$("$objdump" -p "$work/msvc/msvc_player.exe" |
  awk '/DLL Name:/ { dll = $3 } dll == "windowplay.dll" && NF == 3 && $2 == "0" { print $3 }' |
  sort | tr '\n' ' ')"
echo "msvc_player.exe imports from windowplay.dll: $imports"
[ "$imports" = "getCurrentPlaybackPosition getDuration getstate letsplayfileW playbackClose " ] ||
  fail "not the plain names the program calls"
# The cross toolchain looks for packages under its own root only: the
# package's folder is named.
configure "$work/mingw" -DCMAKE_TOOLCHAIN_FILE="$here/../../../cmake/$toolchain.cmake" \
  -Dwindowplay_DIR="$tree/lib/cmake/windowplay"
through="$(cat "$work/mingw/linked_through.txt")"
echo "MinGW's toolchain links $through"
[ "$through" = "$tree/lib/libwindowplay.dll.a" ] || fail "MinGW's toolchain is not given libwindowplay.dll.a"
echo "ok: the CMake package gives each toolchain its import library"

[ "$wine_run" = - ] && { echo "ok: $package.zip (not run: no Wine for $arch)"; exit 0; }
# As a developer ships it: the zip's DLL beside the program.
cp "$tree/bin/windowplay.dll" "$work/msvc/"
audio_path="$(realpath "$audio")"
set +e
"$wine_run" --timeout 120 "$work/msvc/msvc_player.exe" "Z:${audio_path//\//\\}" 2>&1 |
  tee "$work/run.log"
rc=${PIPESTATUS[0]}
set -e
summary="$(tr -d '\r' <"$work/run.log" | grep -E '^msvc_player: [0-9]+ passed, [0-9]+ failed$' |
  tail -n 1)"
[ -n "$summary" ] || fail "the host stopped before its summary (exit code $rc)"
grep -qE ' [1-9][0-9]* passed, 0 failed$' <<<"$summary" || fail "$summary"
[ "$rc" -eq 0 ] || fail "the host exited with $rc after its summary"
echo "ok: $package.zip's DLL played through windowplay.lib under Wine"
