/*
 * What the README's C# declarations and demo/hosts/windowplay.py assume of windowplay.h,
 * checked by the compiler wherever this file is built: on Linux, and in the
 * Windows builds for x64 and x86 (there once more with __stdcall as the
 * compiler's default, as a host may be built, -mrtd).
 *
 * C#: results int, times long, the state int, handles IntPtr, sizes ushort,
 *     the volume float, the picture's size uint, wide paths LPWStr, the
 *     status a sequential struct of uint, int, int, int, long, long, uint,
 *     uint, the callback a Cdecl delegate of two IntPtr, the version uint,
 *     CallingConvention.Cdecl.
 * Python ctypes: c_int32, c_int64, c_int, c_void_p, c_ushort, c_float,
 *     c_uint32, c_wchar_p, a Structure of the same fields, CFUNCTYPE, CDLL.
 */
#include <limits.h>
#include <stddef.h>
#include <wchar.h>

#include "windowplay.h"

/* The convention the declarations name: Cdecl, CDLL. */
#if defined(_WIN32)
#define ASSUMED_CONVENTION __cdecl
#else
#define ASSUMED_CONVENTION
#endif

#define ASSERT_SIGNED(T) _Static_assert((T)-1 < 0, #T " is signed")
#define ASSERT_UNSIGNED(T) _Static_assert((T)-1 > 0, #T " is unsigned")

_Static_assert(sizeof(windowplay_result) == 4, "results are 32-bit: int, c_int32");
ASSERT_SIGNED(windowplay_result);
_Static_assert(sizeof(windowplay_time) == 8, "times are 64-bit: long, c_int64");
ASSERT_SIGNED(windowplay_time);
_Static_assert(sizeof(int) == 4, "the state is 32-bit: int, c_int");
_Static_assert(sizeof(windowplay_window) == sizeof(void*), "a window is pointer-sized: IntPtr");
_Static_assert(sizeof(CPlayer*) == sizeof(void*), "a player is pointer-sized: IntPtr");
_Static_assert(sizeof(unsigned short) == 2, "sizes are 16-bit: ushort, c_ushort");
ASSERT_UNSIGNED(unsigned short);
_Static_assert(sizeof(char) == 1, "the path is bytes: LPStr, c_char_p");
_Static_assert(sizeof(float) == 4, "the volume is a 32-bit float: float, c_float");
_Static_assert(sizeof(windowplay_size) == 4, "picture sizes are 32-bit: uint, c_uint32");
ASSERT_UNSIGNED(windowplay_size);
#if defined(_WIN32)
_Static_assert(sizeof(wchar_t) == 2, "a wide path is UTF-16: LPWStr, c_wchar_p");
#endif

/* The status, laid out as a sequential struct of those fields is on every
 * target: no padding, the 64-bit times 8-aligned at 16 and 24. */
_Static_assert(sizeof(windowplay_status) == 40, "the status is 40 bytes");
_Static_assert(offsetof(windowplay_status, size) == 0 && offsetof(windowplay_status, state) == 4 &&
                   offsetof(windowplay_status, cause) == 8 &&
                   offsetof(windowplay_status, error) == 12 &&
                   offsetof(windowplay_status, position) == 16 &&
                   offsetof(windowplay_status, duration) == 24 &&
                   offsetof(windowplay_status, capabilities) == 32 &&
                   offsetof(windowplay_status, streams) == 36,
               "the status's fields where a sequential struct puts them");
_Static_assert(sizeof(((windowplay_status*)0)->error) == 4, "the status's error is an int");
_Static_assert(sizeof(uint32_t) == 4, "the version and the flags are uint, c_uint32");

/* Each function's type, its calling convention included: a header that
 * left the convention to the compiler's default would fail here under
 * -mrtd on x86. */
#define ASSERT_TYPE(function, type) \
  _Static_assert(_Generic(&function, type: 1, default: 0), #function " is " #type)

typedef windowplay_result(ASSUMED_CONVENTION* open_type)(const char*, windowplay_window,
                                                         CPlayer**);
typedef windowplay_result(ASSUMED_CONVENTION* control_type)(CPlayer*);
typedef windowplay_time(ASSUMED_CONVENTION* time_type)(CPlayer*);
typedef int(ASSUMED_CONVENTION* state_type)(CPlayer*);
typedef windowplay_result(ASSUMED_CONVENTION* resize_type)(CPlayer*, unsigned short,
                                                           unsigned short);
typedef windowplay_result(ASSUMED_CONVENTION* open_wide_type)(const wchar_t*, windowplay_window,
                                                              CPlayer**);
typedef windowplay_result(ASSUMED_CONVENTION* seek_type)(CPlayer*, windowplay_time);
typedef windowplay_result(ASSUMED_CONVENTION* set_volume_type)(CPlayer*, float);
typedef windowplay_result(ASSUMED_CONVENTION* get_volume_type)(CPlayer*, float*);
typedef windowplay_result(ASSUMED_CONVENTION* size_type)(CPlayer*, windowplay_size*,
                                                         windowplay_size*);
typedef windowplay_result(ASSUMED_CONVENTION* status_type)(CPlayer*, windowplay_status*);
typedef void(ASSUMED_CONVENTION* notify_type)(CPlayer*, void*);
typedef windowplay_result(ASSUMED_CONVENTION* set_callback_type)(CPlayer*, notify_type, void*);
typedef uint32_t(ASSUMED_CONVENTION* version_type)(void);

ASSERT_TYPE(letsplayfile, open_type);
ASSERT_TYPE(playbackPlay, control_type);
ASSERT_TYPE(playbackPause, control_type);
ASSERT_TYPE(playbackstop, control_type);
ASSERT_TYPE(getDuration, time_type);
ASSERT_TYPE(getCurrentPlaybackPosition, time_type);
ASSERT_TYPE(getstate, state_type);
ASSERT_TYPE(repaint_video, control_type);
ASSERT_TYPE(resize_video, resize_type);
ASSERT_TYPE(letsplayfileW, open_wide_type);
ASSERT_TYPE(playbackSeek, seek_type);
ASSERT_TYPE(setVolume, set_volume_type);
ASSERT_TYPE(getVolume, get_volume_type);
ASSERT_TYPE(getVideoSize, size_type);
ASSERT_TYPE(playbackClose, control_type);
ASSERT_TYPE(getStatus, status_type);
ASSERT_TYPE(setStatusCallback, set_callback_type);
ASSERT_TYPE(getVersion, version_type);
/* The host's callback is called with the C convention, as the delegate
 * and CFUNCTYPE declare it. */
_Static_assert(_Generic((windowplay_notify)0, notify_type: 1, default: 0),
               "windowplay_notify is void (CPlayer*, void*), Cdecl");

/* The codes the declarations' users compare with, as 32-bit ints. */
_Static_assert(WINDOWPLAY_E_POINTER == (windowplay_result)0x80004003 && WINDOWPLAY_E_POINTER < 0,
               "E_POINTER reads negative as an int");

/* Linux alone: the Wayland open, its display and surface as c_void_p. */
#if !defined(_WIN32)
typedef windowplay_result(ASSUMED_CONVENTION* open_wayland_type)(const char*, struct wl_display*,
                                                                 struct wl_surface*, CPlayer**);
ASSERT_TYPE(letsplayfileWayland, open_wayland_type);
_Static_assert(sizeof(struct wl_display*) == sizeof(void*), "a display is pointer-sized: c_void_p");
_Static_assert(sizeof(struct wl_surface*) == sizeof(void*), "a surface is pointer-sized: c_void_p");
#endif
