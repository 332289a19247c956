// The library's nine C functions: argument conversion and forwarding to a
// player. Only these are visible outside the library.
#include "windowplay.h"

#include <new>

#include "player.h"

extern "C" {

HRESULT WINDOWPLAY_CALL letsplayfile(const char* path, HWND hwnd, CPlayer** player) {
  if (path == NULL || player == NULL) {
    return E_POINTER;
  }
  CPlayer* pPlayer = NULL;
  wchar_t* pwszPath = NULL;
  HRESULT hr = S_OK;

  int cchPath = MultiByteToWideChar(CP_ACP, 0, path, -1, NULL, 0);
  if (cchPath == 0) {
    hr = HResultFromLastError();
  }
  if (SUCCEEDED(hr)) {
    pwszPath = new (std::nothrow) wchar_t[cchPath];
    if (pwszPath == NULL) {
      hr = E_OUTOFMEMORY;
    }
  }
  if (SUCCEEDED(hr) && MultiByteToWideChar(CP_ACP, 0, path, -1, pwszPath, cchPath) == 0) {
    hr = HResultFromLastError();
  }
  if (SUCCEEDED(hr)) {
    hr = CPlayer::Create(hwnd, &pPlayer);
  }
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

  delete[] pwszPath;
  return hr;
}

HRESULT WINDOWPLAY_CALL playbackPlay(CPlayer* player) {
  return player ? player->Play() : E_POINTER;
}

HRESULT WINDOWPLAY_CALL playbackPause(CPlayer* player) {
  return player ? player->Pause() : E_POINTER;
}

HRESULT WINDOWPLAY_CALL playbackstop(CPlayer* player) {
  return player ? player->Stop() : E_POINTER;
}

MFTIME WINDOWPLAY_CALL getDuration(CPlayer* player) { return player ? player->Duration() : 0; }

MFTIME WINDOWPLAY_CALL getCurrentPlaybackPosition(CPlayer* player) {
  return player ? player->CurrentPosition() : 0;
}

int WINDOWPLAY_CALL getstate(CPlayer* player) {
  return player ? static_cast<int>(player->State()) : 0;
}

HRESULT WINDOWPLAY_CALL repaint_video(CPlayer* player) {
  return player ? player->RepaintVideo() : E_POINTER;
}

HRESULT WINDOWPLAY_CALL resize_video(CPlayer* player, WORD width, WORD height) {
  return player ? player->SetVideoSize(width, height) : E_POINTER;
}

}  // extern "C"
