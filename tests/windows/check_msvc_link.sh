#!/usr/bin/env bash
# windowplay.lib as MSVC's toolchain uses it:
#   check_msvc_link.sh x64|x86 PREFIX CLANG LLD_LINK DLLTOOL OBJDUMP WORKDIR
# compiles msvc_host.c for the MSVC target, links it with lld-link against
# PREFIX/lib/windowplay.lib (and a kernel32.lib made here for ExitProcess),
# and checks that the program imports its calls from windowplay.dll by their
# plain names.
set -euo pipefail

[ $# -eq 7 ] || { echo "usage: $0 x64|x86 PREFIX CLANG LLD_LINK DLLTOOL OBJDUMP WORKDIR" >&2; exit 2; }
arch="$1" prefix="$2" clang="$3" lld_link="$4" dlltool="$5" objdump="$6" work="$7"
case "$arch" in
  x64) target=x86_64-pc-windows-msvc machine=i386:x86-64 exit_process=ExitProcess kill=() ;;
  x86) target=i686-pc-windows-msvc machine=i386 exit_process=ExitProcess@4 kill=(-k) ;;
  *) echo "check_msvc_link: no such architecture: $arch" >&2; exit 2 ;;
esac
mkdir -p "$work"
printf 'LIBRARY kernel32.dll\nEXPORTS\n    %s\n' "$exit_process" >"$work/kernel32.def"
"$dlltool" -m "$machine" -d "$work/kernel32.def" -l "$work/kernel32.lib" "${kill[@]}"
"$clang" --target="$target" -ffreestanding -c -I"$prefix/include" \
  "$(dirname "$0")/msvc_host.c" -o "$work/msvc_host.obj"
"$lld_link" /nologo /nodefaultlib /subsystem:console /entry:mainCRTStartup \
  /out:"$work/msvc_host.exe" "$work/msvc_host.obj" "$prefix/lib/windowplay.lib" \
  "$work/kernel32.lib"

imports="$("$objdump" -p "$work/msvc_host.exe" |
  awk '/DLL Name:/ { dll = $3 } dll == "windowplay.dll" && NF == 3 && $2 == "0" { print $3 }' |
  sort | tr '\n' ' ')"
echo "msvc_host.exe imports from windowplay.dll: $imports"
if [ "$imports" != "getstate playbackPlay " ]; then
  echo "FAIL: not the two plain names the program calls"
  exit 1
fi
echo "ok: linked by lld-link through windowplay.lib"
