/*
 * A host as MSVC's toolchain builds it: compiled for the MSVC target and
 * linked by an MSVC-compatible linker (lld-link) against windowplay.lib,
 * with no C runtime. tests/windows/check_msvc_link.sh builds it.
 */
#include "windowplay.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned code);

void __stdcall mainCRTStartup(void) {
  ExitProcess(getstate(0) == 0 && playbackPlay(0) == WINDOWPLAY_E_POINTER ? 0 : 1);
}
