/*
 * windowplay: plays one media file into a window the host owns.
 *
 * letsplayfile opens a file and returns a player handle; the other eight
 * functions drive and query that player. Every function may be called from
 * any thread of the host; the player's own work (its media session's events)
 * runs on threads of the media platform. A handle stays valid for the life of
 * the process: no function releases a player.
 *
 * The window argument is an X11 window id on Linux, cast to windowplay_window,
 * and an HWND on Windows. The library draws into it and never touches it
 * otherwise.
 */
#ifndef WINDOWPLAY_H
#define WINDOWPLAY_H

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

/* The calling convention of the nine functions: the C one, stated so that a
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
/* A transport control in a state that does not allow it. */
#define WINDOWPLAY_E_INVALIDREQUEST ((windowplay_result)0xC00D36B2)

/* Times and durations: signed counts of 100-nanosecond units. */
typedef int64_t windowplay_time;

/* The host's window: an X11 window id on Linux, an HWND on Windows. */
struct HWND__;
typedef struct HWND__* windowplay_window;

/* A player, opaque to the host. */
typedef struct CPlayer CPlayer;

/* The numbers getstate returns. */
enum windowplay_state {
  WINDOWPLAY_STATE_CLOSED = 0,        /* no session, or opening failed */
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

#ifdef __cplusplus
}
#endif

#endif /* WINDOWPLAY_H */
