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

PLAYING, PAUSED, STOPPED = 3, 4, 5
