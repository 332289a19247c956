/*
 * windowplay: plays one media file into a window the host owns.
 *
 * letsplayfile (or letsplayfileW, for a wide-character path) opens a file
 * and returns a player handle; the other functions drive and query that
 * player. Every function may be called from any thread of the host; the
 * player's own work (its media session's events) runs on threads of the
 * media platform, and so does the status callback a host may set
 * (setStatusCallback), from which every function may be called too. A
 * handle stays valid for the life of the process:
 * playbackClose releases everything the player holds, and what is left of it
 * answers every later call (see there).
 *
 * The window argument is an X11 window id on Linux, cast to windowplay_window,
 * and an HWND on Windows. The library draws into it and never touches it
 * otherwise. On Linux, letsplayfileWayland opens into a host's Wayland
 * surface instead.
 */
#ifndef WINDOWPLAY_H
#define WINDOWPLAY_H

#include <stddef.h> /* wchar_t */
#include <stdint.h>

#if defined(_WIN32)
#if defined(WINDOWPLAY_BUILDING)
#define WINDOWPLAY_API __declspec(dllexport)
#else
#define WINDOWPLAY_API __declspec(dllimport)
#endif
#else
#define WINDOWPLAY_API __attribute__((visibility("default")))
#endif

/* The calling convention of the functions: the C one, stated so that a
 * host built with another default (x86 compilers can be told to use
 * __stdcall) still calls them right. x64 has one convention only. */
#if defined(_WIN32)
#define WINDOWPLAY_CALL __cdecl
#else
#define WINDOWPLAY_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The platform's result code (an HRESULT): negative means failure. Failures
 * of the media platform itself are passed through unchanged. */
#if defined(_WIN32)
typedef long windowplay_result;
#else
typedef int32_t windowplay_result;
#endif

#define WINDOWPLAY_SUCCEEDED(r) ((windowplay_result)(r) >= 0)
#define WINDOWPLAY_FAILED(r) ((windowplay_result)(r) < 0)

#define WINDOWPLAY_S_OK ((windowplay_result)0)
/* A null path, out-pointer or player handle. */
#define WINDOWPLAY_E_POINTER ((windowplay_result)0x80004003)
/* Memory for the player or the converted path could not be had. */
#define WINDOWPLAY_E_OUTOFMEMORY ((windowplay_result)0x8007000E)
/* The file has a selected stream that is neither audio nor video. */
#define WINDOWPLAY_E_FAIL ((windowplay_result)0x80004005)
/* A transport control on a player without a session or a media source. */
#define WINDOWPLAY_E_UNEXPECTED ((windowplay_result)0x8000FFFF)
/* A transport control in a state that does not allow it, or any request
 * to a closed player. */
#define WINDOWPLAY_E_INVALIDREQUEST ((windowplay_result)0xC00D36B2)
/* A seek position or volume level out of range. */
#define WINDOWPLAY_E_INVALIDARG ((windowplay_result)0x80070057)

/* Times and durations: signed counts of 100-nanosecond units. */
typedef int64_t windowplay_time;

/* The host's window: an X11 window id on Linux, an HWND on Windows. */
struct HWND__;
typedef struct HWND__* windowplay_window;

/* A picture's width or height in pixels (a DWORD on Windows). */
#if defined(_WIN32)
typedef unsigned long windowplay_size;
#else
typedef uint32_t windowplay_size;
#endif

/* A player, opaque to the host. */
typedef struct CPlayer CPlayer;

/* The numbers getstate returns. */
enum windowplay_state {
  WINDOWPLAY_STATE_CLOSED = 0,        /* no session, opening failed, or closed */
  WINDOWPLAY_STATE_SESSION_READY = 1, /* session open, no file yet */
  WINDOWPLAY_STATE_OPENING = 2,       /* file opened, waiting for the pipeline */
  WINDOWPLAY_STATE_PLAYING = 3,
  WINDOWPLAY_STATE_PAUSED = 4,
  WINDOWPLAY_STATE_STOPPED = 5, /* stopped, or the end was reached */
  WINDOWPLAY_STATE_CLOSING = 6
};

/* Opens `path` (a file path or URL in the system's ANSI code page; UTF-8 on
 * Linux) into `window` and stores a new player in *player. S_OK once the
 * file is resolved and its pipeline queued: playback then starts by itself
 * (state OPENING, then PLAYING). On failure *player is left untouched. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL letsplayfile(const char* path,
                                                              windowplay_window window,
                                                              CPlayer** player);

/* As letsplayfile, with `path` in wide characters: UTF-16 on Windows, so
 * that any file name opens whatever the ANSI code page; on Linux the
 * wchar_t the C library uses (UTF-32). */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL letsplayfileW(const wchar_t* path,
                                                               windowplay_window window,
                                                               CPlayer** player);

#if !defined(_WIN32)
struct wl_display;
struct wl_surface;

/* Linux only. As letsplayfile, into a host's Wayland surface: `surface` is
 * a wl_surface of the host's connection `display`. The library draws into a
 * sub-surface of its own at the surface's origin, which it alone commits:
 * the host's surface, its role and its buffers stay the host's, and none of
 * its events are taken. The library talks to the display on an event queue
 * of its own, from its own threads; the host goes on dispatching its
 * queues as it does. A surface tells no size: the picture is drawn at its
 * natural size until the host calls resize_video, which it does once it
 * knows its size, on every resize, and once more when the player first
 * plays (a size given while OPENING does nothing, as everywhere); the
 * rectangle is then letterboxed as on X11, the host's surface showing
 * around it. The compositor keeps the
 * picture of a paused or stopped player (repaint_video commits it again).
 * `display` and `surface` must stay until the player is closed
 * (playbackClose): closing it destroys the sub-surface and its buffers.
 * POINTER for a null display or surface. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL letsplayfileWayland(const char* path,
                                                                     struct wl_display* display,
                                                                     struct wl_surface* surface,
                                                                     CPlayer** player);
#endif

/* Resumes a PAUSED or STOPPED player; INVALIDREQUEST in any other state. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL playbackPlay(CPlayer* player);
/* Pauses a PLAYING player; INVALIDREQUEST in any other state. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL playbackPause(CPlayer* player);
/* Stops a PLAYING or PAUSED player (the next play starts from the
 * beginning); INVALIDREQUEST in any other state. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL playbackstop(CPlayer* player);

/* The duration read when the file was opened; 0 for a null player. */
WINDOWPLAY_API windowplay_time WINDOWPLAY_CALL getDuration(CPlayer* player);
/* The presentation position while PLAYING; 0 in every other state
 * (PAUSED included) and for a null player. */
WINDOWPLAY_API windowplay_time WINDOWPLAY_CALL getCurrentPlaybackPosition(CPlayer* player);
/* The player's state number (enum windowplay_state); 0 for a null player. */
WINDOWPLAY_API int WINDOWPLAY_CALL getstate(CPlayer* player);

/* Redraws the last video frame, e.g. when the window was exposed. S_OK and
 * nothing done when there is no video (yet). */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL repaint_video(CPlayer* player);
/* Fits the picture into the rectangle (0, 0, width, height) of the window,
 * keeping its aspect ratio. S_OK and nothing done when there is no video
 * (yet). */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL resize_video(CPlayer* player,
                                                              unsigned short width,
                                                              unsigned short height);

/* The functions below answer POINTER for a null player, and INVALIDREQUEST
 * once the player is closed (playbackClose). */

/* Moves to `position` (0 to the duration, to the frame, not to the nearest
 * key frame): a PLAYING player plays on from there; a PAUSED or STOPPED one
 * becomes PAUSED there, with that frame shown (getCurrentPlaybackPosition
 * still reads 0 while paused). INVALIDREQUEST in any other state (OPENING
 * included); INVALIDARG for a position below 0 or past the duration, in the
 * states that allow a seek. It returns once the session has the request: the
 * frame comes on screen a little later, from the platform's threads. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL playbackSeek(CPlayer* player,
                                                              windowplay_time position);

/* The player's volume, 0.0 (silent) to 1.0 (full), a factor on the sound's
 * amplitude. Once set, the level holds across stop, replay and a new
 * presentation, and it is set in any state but closed: a file without
 * sound, or one still OPENING, answers S_OK and plays at that level once it
 * has sound. Until it is set, the platform's own level stands (what the
 * desktop's mixer restored for the stream). INVALIDARG for a level outside
 * 0.0 to 1.0 (NaN included), with the level unchanged. On Linux it is the
 * stream's volume on the PulseAudio server (the call waits for the server
 * to take it, a second at most); on Windows the audio session's, which the
 * players of one process share. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL setVolume(CPlayer* player, float level);
/* The level setVolume last set (1.0 before any); POINTER for a null `level`. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL getVolume(CPlayer* player, float* level);

/* The picture's natural size in pixels, its pixel aspect ratio applied (the
 * height kept, the width scaled), upright: a picture stored turned (a phone
 * clip's display matrix) gives the size it is shown at, width and height
 * swapped for a quarter turn. 0 x 0 and S_OK without video, or before the
 * first frame's format is known (OPENING, and shortly after). POINTER if
 * either out-pointer is null. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL getVideoSize(CPlayer* player,
                                                              windowplay_size* width,
                                                              windowplay_size* height);

/* Closes the player in any state: its session, source, renderers, decoding
 * threads and window-system connection are released (the call waits for
 * the session to close, at most 5 s; a session that did not close gets at
 * most 3 s more to shut down, and is otherwise left to finish on its own,
 * keeping what it holds). The handle stays valid: the player
 * then reads CLOSED (getstate 0, getDuration and getCurrentPlaybackPosition
 * 0) and answers every other call, playbackClose again included, with
 * INVALIDREQUEST; the host need never fear a late call from another thread.
 * What stays behind is a few hundred bytes. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL playbackClose(CPlayer* player);

/* ---- The status, and a notification when it changes ---------------------- */

/* What brought the player's current state (windowplay_status.cause). */
enum windowplay_cause {
  WINDOWPLAY_CAUSE_NONE = 0,    /* nothing yet (just opened) */
  WINDOWPLAY_CAUSE_REQUEST = 1, /* a call of the host's: play, pause, stop, seek, close */
  WINDOWPLAY_CAUSE_STARTED = 2, /* playback started by itself once the file was ready */
  WINDOWPLAY_CAUSE_ENDED = 3,   /* the end of the clip was reached */
  WINDOWPLAY_CAUSE_FAILED = 4   /* a failure; error says which */
};

/* windowplay_status.capabilities: what the source can really do (an HTTP
 * server that answers a range request with the whole file cannot seek). */
#define WINDOWPLAY_CAN_SEEK 0x1u
#define WINDOWPLAY_CAN_PAUSE 0x2u

/* windowplay_status.streams: what is played. */
#define WINDOWPLAY_HAS_AUDIO 0x1u
#define WINDOWPLAY_HAS_VIDEO 0x2u
#define WINDOWPLAY_STREAM_LEFT_OUT 0x4u /* a stream of the file is not played (recovery) */

typedef struct windowplay_status {
  uint32_t size;           /* the host sets sizeof(windowplay_status) */
  int32_t state;           /* enum windowplay_state, as getstate */
  int32_t cause;           /* enum windowplay_cause: what brought this state */
  windowplay_result error; /* the failure behind CAUSE_FAILED (or a stream left out); S_OK otherwise */
  windowplay_time position; /* the presentation position in every state, PAUSED included */
  windowplay_time duration;
  uint32_t capabilities; /* WINDOWPLAY_CAN_SEEK | WINDOWPLAY_CAN_PAUSE: what the source can really do */
  uint32_t streams;      /* WINDOWPLAY_HAS_AUDIO | WINDOWPLAY_HAS_VIDEO | WINDOWPLAY_STREAM_LEFT_OUT */
} windowplay_status;

/* The player's status, read at once, in any state: a closed handle reads
 * state 0 with the cause and error it had when it closed (REQUEST after
 * playbackClose), capabilities 0. `position` is where the picture stands
 * while PAUSED as well as PLAYING (getCurrentPlaybackPosition reads 0 while
 * paused), 0 in every other state; `duration` is getDuration's. The host
 * sets status->size to sizeof(windowplay_status); a larger size (a host built
 * with a later header) is filled up to what this library knows, the rest
 * left as it was. POINTER for a null player or status, INVALIDARG for a size
 * smaller than this first version's struct. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL getStatus(CPlayer* player,
                                                           windowplay_status* status);

/* A host's function that the player calls when its status changes; it reads
 * the status with getStatus. */
typedef void(WINDOWPLAY_CALL* windowplay_notify)(CPlayer* player, void* context);

/* Sets the function the player calls, on a thread of the media platform,
 * after each change of its state, cause, error, capabilities or streams
 * (not of the position alone): in order and one call at a time for a
 * player, the calls of different players independent of each other.
 * Changes that come while a call is still to begin are told by that one
 * call, whose getStatus reads the latest. A function newly set is called
 * once soon after, so that the host reads the status it starts from; NULL
 * clears it. Every function of the library may be called from inside it,
 * on this player too: playbackPlay (to loop at the end), letsplayfile,
 * setStatusCallback and playbackClose included. Once this call (clearing or
 * replacing the function) or playbackClose has returned, no call of the old
 * function begins, and none is still running unless the caller is that
 * function itself: when it runs on another thread, they wait for it to
 * return, so it must not wait for the thread that clears it. POINTER for a
 * null player; INVALIDREQUEST once the player is closed. */
WINDOWPLAY_API windowplay_result WINDOWPLAY_CALL setStatusCallback(CPlayer* player,
                                                                   windowplay_notify notify,
                                                                   void* context);

/* The library's version: (major << 16) | (minor << 8) | patch, as
 * WINDOWPLAY_VERSION is for the header a host was built with. */
#define WINDOWPLAY_VERSION ((0u << 16) | (1u << 8) | 0u)
WINDOWPLAY_API uint32_t WINDOWPLAY_CALL getVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* WINDOWPLAY_H */
