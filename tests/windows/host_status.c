/*
 * The Windows host's checks of the status and its callback, on the real
 * platform's threads: the version, getStatus's arguments, what brought each
 * state as the callback reads it (the start, a pause, a play, the end), the
 * paused position, what a WAV has and its file can do, playing again and
 * closing from inside the callback, and clearing the callback while it runs
 * on the platform's thread. A PCM WAV only: Wine's platform plays sound in
 * full (pause, resume, stop, end, replay).
 */
#include <stdio.h>
#include <string.h>

#include "host.h"

/* What the callback read, call by call. */
#define MAX_CALLS 64

typedef struct {
  CRITICAL_SECTION lock;
  windowplay_status calls[MAX_CALLS];
  DWORD threads[MAX_CALLS];
  int count;
  int running, overlaps;
  /* At each end: played again while `replays` lasts, then closed. */
  int replays;
  windowplay_result played, closed;
  int closed_inside;
  /* The first call blocks on `release` once `block` is set. */
  int block;
  HANDLE entered, release;
  int returned;
} recorder;

static void recorder_init(recorder* r) {
  memset(r, 0, sizeof *r);
  InitializeCriticalSection(&r->lock);
  r->played = r->closed = WINDOWPLAY_E_FAIL;
  r->entered = CreateEventA(NULL, TRUE, FALSE, NULL);
  r->release = CreateEventA(NULL, TRUE, FALSE, NULL);
}

static void WINDOWPLAY_CALL on_status(CPlayer* player, void* context) {
  recorder* r = context;
  windowplay_status status;
  int end, replay = 0, close = 0, block = 0;
  memset(&status, 0, sizeof status);
  status.size = sizeof status;
  getStatus(player, &status);
  EnterCriticalSection(&r->lock);
  if (r->running++) r->overlaps++;
  if (r->count < MAX_CALLS) {
    r->calls[r->count] = status;
    r->threads[r->count] = GetCurrentThreadId();
    r->count++;
  }
  end = status.state == WINDOWPLAY_STATE_STOPPED && status.cause == WINDOWPLAY_CAUSE_ENDED;
  if (end && r->replays > 0) {
    r->replays--;
    replay = 1;
  } else if (end && !r->closed_inside && r->replays == 0 && r->played == WINDOWPLAY_S_OK) {
    close = 1;
  }
  if (r->block && !r->returned) block = 1;
  LeaveCriticalSection(&r->lock);
  if (replay) {
    windowplay_result hr = playbackPlay(player);
    EnterCriticalSection(&r->lock);
    r->played = hr;
    LeaveCriticalSection(&r->lock);
  }
  if (close) {
    windowplay_result hr = playbackClose(player);
    EnterCriticalSection(&r->lock);
    r->closed = hr;
    r->closed_inside = 1;
    LeaveCriticalSection(&r->lock);
  }
  if (block) {
    SetEvent(r->entered);
    WaitForSingleObject(r->release, READY_TIMEOUT_MS);
    EnterCriticalSection(&r->lock);
    r->returned = 1;
    LeaveCriticalSection(&r->lock);
  }
  EnterCriticalSection(&r->lock);
  r->running--;
  LeaveCriticalSection(&r->lock);
}

/* Waits, pumping messages, for a call from `from` on that read `state` with
 * `cause`; its index, or -1. */
static int wait_call(recorder* r, int from, int state, int cause, DWORD timeout_ms) {
  double start = now_ms();
  for (;;) {
    int i, found = -1;
    EnterCriticalSection(&r->lock);
    for (i = from; i < r->count && found < 0; i++) {
      if (r->calls[i].state == state && r->calls[i].cause == cause) found = i;
    }
    LeaveCriticalSection(&r->lock);
    if (found >= 0 || now_ms() - start > timeout_ms) return found;
    screen_pump(5);
  }
}

static int call_count(recorder* r) {
  int n;
  EnterCriticalSection(&r->lock);
  n = r->count;
  LeaveCriticalSection(&r->lock);
  return n;
}

static void check_arguments(CPlayer* player) {
  windowplay_status status;
  memset(&status, 0, sizeof status);
  status.size = sizeof status;
  check(getVersion() == WINDOWPLAY_VERSION, "getVersion -> 0x%06lx, the header's 0x%06lx",
        (unsigned long)getVersion(), (unsigned long)WINDOWPLAY_VERSION);
  check(getStatus(NULL, &status) == WINDOWPLAY_E_POINTER &&
            getStatus(player, NULL) == WINDOWPLAY_E_POINTER,
        "getStatus: E_POINTER for a null player or status");
  status.size = sizeof status - 1;
  check(getStatus(player, &status) == WINDOWPLAY_E_INVALIDARG, "getStatus: E_INVALIDARG for size %u",
        (unsigned)status.size);
  check(setStatusCallback(NULL, on_status, NULL) == WINDOWPLAY_E_POINTER,
        "setStatusCallback: E_POINTER for a null player");
}

/* Start, pause, play, and two ends: the callback plays once more at the
 * first and closes its player at the second. */
static void check_causes(const char* audio, HWND hwnd) {
  static recorder r;
  CPlayer* player = NULL;
  windowplay_status status;
  windowplay_result hr;
  int at, i, on_main = 0;
  double paused_ms;

  section("status: causes, and the callback on the platform's threads");
  recorder_init(&r);
  hr = letsplayfile(audio, hwnd, &player);
  check(hr == WINDOWPLAY_S_OK, "letsplayfile -> 0x%08lx", (unsigned long)hr);
  if (player == NULL) return;
  check_arguments(player);
  hr = setStatusCallback(player, on_status, &r);
  check(hr == WINDOWPLAY_S_OK, "setStatusCallback -> 0x%08lx", (unsigned long)hr);
  at = wait_call(&r, 0, WINDOWPLAY_STATE_PLAYING, WINDOWPLAY_CAUSE_STARTED, READY_TIMEOUT_MS);
  check(at >= 0, "PLAYING, STARTED (call %d of %d)", at, call_count(&r));
  if (at < 0) return;
  status = r.calls[at];
  check(status.capabilities == (WINDOWPLAY_CAN_SEEK | WINDOWPLAY_CAN_PAUSE) &&
            status.streams == WINDOWPLAY_HAS_AUDIO && status.error == WINDOWPLAY_S_OK,
        "a WAV file: capabilities 0x%lx, streams 0x%lx, error 0x%08lx",
        (unsigned long)status.capabilities, (unsigned long)status.streams,
        (unsigned long)status.error);

  screen_pump(300);
  hr = playbackPause(player);
  at = wait_call(&r, at + 1, WINDOWPLAY_STATE_PAUSED, WINDOWPLAY_CAUSE_REQUEST, READY_TIMEOUT_MS);
  check(hr == WINDOWPLAY_S_OK && at >= 0, "playbackPause -> 0x%08lx: PAUSED, REQUEST (call %d)",
        (unsigned long)hr, at);
  memset(&status, 0, sizeof status);
  status.size = sizeof status;
  getStatus(player, &status);
  paused_ms = (double)status.position / 10000.0;
  check(paused_ms >= 100 && position_ms(player) == 0,
        "paused: the status reads %.0f ms, getCurrentPlaybackPosition %.0f", paused_ms,
        position_ms(player));
  if (at < 0) return;
  hr = playbackPlay(player);
  at = wait_call(&r, at + 1, WINDOWPLAY_STATE_PLAYING, WINDOWPLAY_CAUSE_REQUEST, READY_TIMEOUT_MS);
  check(hr == WINDOWPLAY_S_OK && at >= 0, "playbackPlay -> 0x%08lx: PLAYING, REQUEST (call %d)",
        (unsigned long)hr, at);
  if (at < 0) return;

  /* Near the end, so that both ends come soon. */
  EnterCriticalSection(&r.lock);
  r.replays = 1;
  LeaveCriticalSection(&r.lock);
  hr = playbackSeek(player, getDuration(player) - 3000000);
  check(hr == WINDOWPLAY_S_OK, "playbackSeek to 0.3 s before the end -> 0x%08lx",
        (unsigned long)hr);
  at = wait_call(&r, at + 1, WINDOWPLAY_STATE_STOPPED, WINDOWPLAY_CAUSE_ENDED,
                 (DWORD)(getDuration(player) / 10000) + END_SLACK_MS);
  check(at >= 0, "the end: STOPPED, ENDED (call %d)", at);
  if (at < 0) return;
  at = wait_call(&r, at + 1, WINDOWPLAY_STATE_STOPPED, WINDOWPLAY_CAUSE_ENDED,
                 (DWORD)(getDuration(player) / 10000) + END_SLACK_MS);
  check(at >= 0 && r.played == WINDOWPLAY_S_OK,
        "played again from the callback (0x%08lx), and ended again (call %d)",
        (unsigned long)r.played, at);
  {
    double start = now_ms();
    int closed = 0;
    while (!closed && now_ms() - start < READY_TIMEOUT_MS) {
      EnterCriticalSection(&r.lock);
      closed = r.closed_inside;
      LeaveCriticalSection(&r.lock);
      if (!closed) screen_pump(5);
    }
    memset(&status, 0, sizeof status);
    status.size = sizeof status;
    getStatus(player, &status);
    check(closed && r.closed == WINDOWPLAY_S_OK && status.state == WINDOWPLAY_STATE_CLOSED &&
              status.cause == WINDOWPLAY_CAUSE_REQUEST,
          "playbackClose from the callback -> 0x%08lx: state %d, cause %d", (unsigned long)r.closed,
          (int)status.state, (int)status.cause);
  }
  EnterCriticalSection(&r.lock);
  for (i = 0; i < r.count; i++) {
    if (r.threads[i] == GetCurrentThreadId()) on_main++;
  }
  check(on_main == 0 && r.overlaps == 0, "%d calls: %d on the host's thread, %d overlapping", r.count,
        on_main, r.overlaps);
  LeaveCriticalSection(&r.lock);
}

static DWORD WINAPI clear_callback(void* player) {
  return (DWORD)setStatusCallback(player, NULL, NULL);
}

/* Cleared from the host's thread while a call runs on the platform's: the
 * clearing returns only once that call has. */
static void check_clearing(const char* audio, HWND hwnd) {
  static recorder r;
  CPlayer* player;
  HANDLE clearer;
  DWORD result = 1, waited;
  int returned_first;

  section("status: clearing the callback while it runs");
  recorder_init(&r);
  r.block = 1;
  player = open_playing(audio, hwnd, "cleared");
  if (player == NULL) return;
  check(setStatusCallback(player, on_status, &r) == WINDOWPLAY_S_OK, "setStatusCallback");
  check(WaitForSingleObject(r.entered, READY_TIMEOUT_MS) == WAIT_OBJECT_0,
        "the callback is called once set");
  clearer = CreateThread(NULL, 0, clear_callback, player, 0, NULL);
  screen_pump(100);
  /* Not returned yet: the call it waits for is held. */
  waited = WaitForSingleObject(clearer, 0);
  SetEvent(r.release);
  WaitForSingleObject(clearer, READY_TIMEOUT_MS);
  GetExitCodeThread(clearer, &result);
  CloseHandle(clearer);
  EnterCriticalSection(&r.lock);
  returned_first = r.returned;
  LeaveCriticalSection(&r.lock);
  check(waited == WAIT_TIMEOUT && result == WINDOWPLAY_S_OK && returned_first,
        "setStatusCallback(NULL) waited for the running call (%s), -> 0x%08lx",
        waited == WAIT_TIMEOUT ? "blocked until it returned" : "returned while it ran",
        (unsigned long)result);
  /* Paused and left open, as the other players are (host.c). */
  playbackPause(player);
}

void check_status(const char* audio, HWND hwnd) {
  check_causes(audio, hwnd);
  check_clearing(audio, hwnd);
}
