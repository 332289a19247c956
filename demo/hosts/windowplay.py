# The nine functions of libwindowplay through ctypes.
import ctypes

lib = ctypes.CDLL("libwindowplay.so.0.1")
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

PLAYING, PAUSED, STOPPED = 3, 4, 5
