// The library's C functions: argument conversion and forwarding to a
// player. Only these are visible outside the library.
#include "windowplay.h"

#include <cstring>
#include <new>

#include "player.h"

// The player records the host's numbers as they stand in the header.
static_assert(sizeof(windowplay_status) == 40, "the first version of the status struct");
static_assert(static_cast<int>(Closing) == WINDOWPLAY_STATE_CLOSING &&
                  static_cast<int>(Playing) == WINDOWPLAY_STATE_PLAYING,
              "the player's states are the host's");

namespace {

// A new player for `hwnd` with `pwszPath` open in it, in *player; on
// failure *player is left untouched.
HRESULT OpenPlayer(const wchar_t* pwszPath, HWND hwnd, CPlayer** player) {
  // Stays NULL if Create fails without making a player, and the cleanup below is then skipped.
  CPlayer* pPlayer = NULL;
  HRESULT hr = CPlayer::Create(hwnd, &pPlayer);
  if (SUCCEEDED(hr)) {
    hr = pPlayer->OpenMedia(pwszPath);
  }
  if (SUCCEEDED(hr)) {
    *player = pPlayer;
  } else if (pPlayer) {
    // Nobody will ever hold this player: close its session and let it go.
    pPlayer->ShutdownPlayer();
    pPlayer->Release();
  }
  return hr;
}

}  // namespace

extern "C" {

// Converts the path from the ANSI code page to wide characters, then takes the same way as
// letsplayfileW. hwnd is passed on unchecked.
HRESULT WINDOWPLAY_CALL letsplayfile(const char* path, HWND hwnd, CPlayer** player) {
  if (path == NULL || player == NULL) {
    return E_POINTER;
  }
  wchar_t* pwszPath = NULL;
  HRESULT hr = S_OK;

  // Without a buffer the call only counts. The -1 includes the terminator, so "a.mp4" gives 6, and
  // 0 can only mean failure.
  int cchPath = MultiByteToWideChar(CP_ACP, 0, path, -1, NULL, 0);
  if (cchPath == 0) {
    hr = HResultFromLastError();
  }
  if (SUCCEEDED(hr)) {
    // A C caller cannot catch an exception, so running out of memory has to come back as a null
    // pointer and become a result code.
    pwszPath = new (std::nothrow) wchar_t[cchPath];
    if (pwszPath == NULL) {
      hr = E_OUTOFMEMORY;
    }
  }
  // hr is tested first, so the conversion never runs without its buffer.
  if (SUCCEEDED(hr) && MultiByteToWideChar(CP_ACP, 0, path, -1, pwszPath, cchPath) == 0) {
    hr = HResultFromLastError();
  }
  if (SUCCEEDED(hr)) {
    hr = OpenPlayer(pwszPath, hwnd, player);
  }

  // Reached on success and failure alike, and deleting NULL does nothing. The wide path is gone
  // once this function returns, so a player must not hold on to the pointer.
  delete[] pwszPath;
  return hr;
}

HRESULT WINDOWPLAY_CALL letsplayfileW(const wchar_t* path, HWND hwnd, CPlayer** player) {
  if (path == NULL || player == NULL) {
    return E_POINTER;
  }
  return OpenPlayer(path, hwnd, player);
}

// As in the other calls that return an HRESULT, a null player gives E_POINTER and the player's own
// result is passed through unchanged.
HRESULT WINDOWPLAY_CALL playbackPlay(CPlayer* player) {
  return player ? player->Play() : E_POINTER;
}

HRESULT WINDOWPLAY_CALL playbackPause(CPlayer* player) {
  return player ? player->Pause() : E_POINTER;
}

HRESULT WINDOWPLAY_CALL playbackstop(CPlayer* player) {
  return player ? player->Stop() : E_POINTER;
}

// The return value is the time itself and has no room for an error, so a null player reads as 0.
MFTIME WINDOWPLAY_CALL getDuration(CPlayer* player) { return player ? player->Duration() : 0; }

MFTIME WINDOWPLAY_CALL getCurrentPlaybackPosition(CPlayer* player) {
  return player ? player->CurrentPosition() : 0;
}

// A null player gives 0 here too, not an error code.
int WINDOWPLAY_CALL getstate(CPlayer* player) {
  return player ? static_cast<int>(player->State()) : 0;
}

HRESULT WINDOWPLAY_CALL repaint_video(CPlayer* player) {
  return player ? player->RepaintVideo() : E_POINTER;
}

// Sizes are 16 bits wide: a caller's int of 70000 would arrive as 4464.
HRESULT WINDOWPLAY_CALL resize_video(CPlayer* player, WORD width, WORD height) {
  return player ? player->SetVideoSize(width, height) : E_POINTER;
}

HRESULT WINDOWPLAY_CALL playbackSeek(CPlayer* player, MFTIME position) {
  return player ? player->Seek(position) : E_POINTER;
}

HRESULT WINDOWPLAY_CALL setVolume(CPlayer* player, float level) {
  return player ? player->SetVolume(level) : E_POINTER;
}

// Only the player is checked here; level goes on as given, as do width and height in getVideoSize.
HRESULT WINDOWPLAY_CALL getVolume(CPlayer* player, float* level) {
  return player ? player->GetVolume(level) : E_POINTER;
}

HRESULT WINDOWPLAY_CALL getVideoSize(CPlayer* player, DWORD* width, DWORD* height) {
  return player ? player->GetVideoSize(width, height) : E_POINTER;
}

HRESULT WINDOWPLAY_CALL playbackClose(CPlayer* player) {
  return player ? player->Close() : E_POINTER;
}

HRESULT WINDOWPLAY_CALL getStatus(CPlayer* player, windowplay_status* status) {
  if (player == NULL || status == NULL) {
    return E_POINTER;
  }
  if (status->size < sizeof(windowplay_status)) {
    return E_INVALIDARG;
  }
  // Filled up to what this library knows: a later, larger struct keeps the
  // rest as the host left it, and its size as the host set it.
  windowplay_status now;
  std::memset(&now, 0, sizeof now);
  player->GetStatus(&now);
  now.size = status->size;
  std::memcpy(status, &now, sizeof now);
  return S_OK;
}

HRESULT WINDOWPLAY_CALL setStatusCallback(CPlayer* player, windowplay_notify notify,
                                          void* context) {
  return player ? player->SetStatusCallback(notify, context) : E_POINTER;
}

uint32_t WINDOWPLAY_CALL getVersion(void) { return WINDOWPLAY_VERSION; }

}  // extern "C"
