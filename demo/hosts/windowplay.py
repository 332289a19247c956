# The functions of windowplay through ctypes: windowplay.dll on
# Windows, elsewhere the shared library by its soname.
import ctypes
import sys

LIBRARY = "windowplay.dll" if sys.platform == "win32" else "libwindowplay.so.0.1"
lib = ctypes.CDLL(LIBRARY)
PLAYER = ctypes.c_void_p  # CPlayer*, opaque
RESULT = ctypes.c_int32   # an HRESULT: negative means failure
TIME = ctypes.c_int64     # 100-nanosecond units

lib.letsplayfile.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.POINTER(PLAYER)]
lib.letsplayfile.restype = RESULT
lib.playbackPlay.argtypes = [PLAYER]
lib.playbackPlay.restype = RESULT
lib.playbackPause.argtypes = [PLAYER]
lib.playbackPause.restype = RESULT
lib.playbackstop.argtypes = [PLAYER]
lib.playbackstop.restype = RESULT
lib.getDuration.argtypes = [PLAYER]
lib.getDuration.restype = TIME
lib.getCurrentPlaybackPosition.argtypes = [PLAYER]
lib.getCurrentPlaybackPosition.restype = TIME
lib.getstate.argtypes = [PLAYER]
lib.getstate.restype = ctypes.c_int
lib.repaint_video.argtypes = [PLAYER]
lib.repaint_video.restype = RESULT
lib.resize_video.argtypes = [PLAYER, ctypes.c_ushort, ctypes.c_ushort]
lib.resize_video.restype = RESULT
lib.letsplayfileW.argtypes = [ctypes.c_wchar_p, ctypes.c_void_p, ctypes.POINTER(PLAYER)]
lib.letsplayfileW.restype = RESULT
lib.playbackSeek.argtypes = [PLAYER, TIME]
lib.playbackSeek.restype = RESULT
lib.setVolume.argtypes = [PLAYER, ctypes.c_float]
lib.setVolume.restype = RESULT
lib.getVolume.argtypes = [PLAYER, ctypes.POINTER(ctypes.c_float)]
lib.getVolume.restype = RESULT
lib.getVideoSize.argtypes = [PLAYER, ctypes.POINTER(ctypes.c_uint32), ctypes.POINTER(ctypes.c_uint32)]
lib.getVideoSize.restype = RESULT
lib.playbackClose.argtypes = [PLAYER]
lib.playbackClose.restype = RESULT
if sys.platform != "win32":
    # Linux alone: into a host's Wayland surface, given as its wl_display*
    # and wl_surface* (a toolkit's, as addresses).
    lib.letsplayfileWayland.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_void_p,
                                        ctypes.POINTER(PLAYER)]
    lib.letsplayfileWayland.restype = RESULT


class Status(ctypes.Structure):
    """windowplay_status; set size to ctypes.sizeof(Status) before getStatus."""
    _fields_ = [("size", ctypes.c_uint32),
                ("state", ctypes.c_int32),
                ("cause", ctypes.c_int32),
                ("error", RESULT),
                ("position", TIME),
                ("duration", TIME),
                ("capabilities", ctypes.c_uint32),
                ("streams", ctypes.c_uint32)]


# The callback: called on a thread of the library's; keep a reference to the
# NOTIFY object for as long as it is set, or it is freed under the library.
NOTIFY = ctypes.CFUNCTYPE(None, PLAYER, ctypes.c_void_p)

lib.getStatus.argtypes = [PLAYER, ctypes.POINTER(Status)]
lib.getStatus.restype = RESULT
lib.setStatusCallback.argtypes = [PLAYER, NOTIFY, ctypes.c_void_p]
lib.setStatusCallback.restype = RESULT
lib.getVersion.argtypes = []
lib.getVersion.restype = ctypes.c_uint32

PLAYING, PAUSED, STOPPED = 3, 4, 5
CAUSE_NONE, CAUSE_REQUEST, CAUSE_STARTED, CAUSE_ENDED, CAUSE_FAILED = 0, 1, 2, 3, 4
CAN_SEEK, CAN_PAUSE = 0x1, 0x2
HAS_AUDIO, HAS_VIDEO, STREAM_LEFT_OUT = 0x1, 0x2, 0x4
