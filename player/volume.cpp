// CPlayer: the volume, through the session's audio policy volume. The player
// keeps the level itself: the session has a volume service only while a
// topology with sound is ready, and each new one starts at full volume.
#include "player.h"

namespace {

// Written so that NaN fails it.
bool IsLevel(float level) { return level >= 0.0f && level <= 1.0f; }

}  // namespace

HRESULT CPlayer::SetVolume(float level) {
  IMFMediaSession* pSession = NULL;

  HRESULT hr = CheckNotClosed();
  if (SUCCEEDED(hr) && !IsLevel(level)) {
    hr = E_INVALIDARG;
  }
  if (SUCCEEDED(hr)) {
    {
      CAutoLock lock(m_lock);
      m_volume = level;
      m_fVolumeSet = TRUE;
    }
    // Without a session (its open failed) the level waits for nothing: it
    // is kept, as for a file without sound.
    if (SUCCEEDED(GetSession(&pSession))) {
      // A session shut down meanwhile keeps the level for nothing.
      hr = AnswerShutDown(ApplyVolume(pSession), S_OK);
    }
  }

  ReleaseAndClear(pSession);
  return hr;
}

HRESULT CPlayer::GetVolume(float* pLevel) {
  if (pLevel == NULL) {
    return E_POINTER;
  }
  HRESULT hr = CheckNotClosed();
  if (SUCCEEDED(hr)) {
    CAutoLock lock(m_lock);
    *pLevel = m_volume;
  }
  return hr;
}

HRESULT CPlayer::ApplyVolume(IMFMediaSession* pSession) {
  IMFSimpleAudioVolume* pVolume = NULL;
  HRESULT hr = S_OK;

  // Held across the call so that the caller's thread and the event thread
  // hand levels over in the order they were set: the last set is the last
  // applied. The volume service answers at once, without the event thread.
  CAutoLock applying(m_volumeLock);
  float level = 1.0f;
  BOOL fSet = FALSE;
  {
    CAutoLock lock(m_lock);
    level = m_volume;
    fSet = m_fVolumeSet;
  }
  if (fSet && SUCCEEDED(MFGetService(pSession, MR_POLICY_VOLUME_SERVICE,
                                     IID_IMFSimpleAudioVolume,
                                     reinterpret_cast<void**>(&pVolume)))) {
    hr = pVolume->SetMasterVolume(level);
  }

  ReleaseAndClear(pVolume);
  return hr;
}
