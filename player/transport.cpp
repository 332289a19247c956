// CPlayer: transport controls and queries, on the caller's thread. Each
// control checks the state before the objects it needs, then makes one
// request; the state is recorded as soon as the session accepts it, unless
// the session's events have recorded one since the check (the clip ended
// while the request was being made): that one stands.
#include "player.h"

namespace {

// MF_E_INVALIDREQUEST for a source that cannot seek (a server that ignores
// range requests, a live stream): the session would read it on from where
// it stands, or fail, and the player would close.
HRESULT CheckSourceSeeks(IMFMediaSource* pSource) {
  DWORD dwCharacteristics = 0;
  HRESULT hr = pSource->GetCharacteristics(&dwCharacteristics);
  if (SUCCEEDED(hr) && !(dwCharacteristics & MFMEDIASOURCE_CAN_SEEK)) {
    hr = MF_E_INVALIDREQUEST;
  }
  return hr;
}

}  // namespace

HRESULT CPlayer::GetSessionForRequest(TransportControl control, IMFMediaSession** ppSession,
                                      DWORD* pdwVersion, PlaybackState* pState) {
  if (!IsOwnProcess()) {
    return MF_E_INVALIDREQUEST;
  }
  const ControlStates& allowed = kControlStates[control];
  CAutoLock lock(m_lock);
  *pdwVersion = m_stateVersion;
  if (!(allowed.allowedStates & StateBit(m_state))) {
    return MF_E_INVALIDREQUEST;
  }
  if (m_pSession == NULL || (allowed.needsSource && m_pMediaSource == NULL)) {
    return E_UNEXPECTED;
  }
  if (pState) {
    *pState = m_state;
  }
  *ppSession = m_pSession;
  (*ppSession)->AddRef();
  return S_OK;
}

HRESULT CPlayer::Play() {
  IMFMediaSession* pSession = NULL;

  DWORD dwVersion = 0;
  HRESULT hr = GetSessionForRequest(ControlPlay, &pSession, &dwVersion);
  if (SUCCEEDED(hr)) {
    hr = BeginPlayback(pSession, CauseRequest, &dwVersion);
  }

  ReleaseAndClear(pSession);
  // A session shut down meanwhile: the player is closing.
  return AnswerShutDown(hr, MF_E_INVALIDREQUEST);
}

HRESULT CPlayer::Pause() {
  IMFMediaSession* pSession = NULL;

  DWORD dwVersion = 0;
  HRESULT hr = GetSessionForRequest(ControlPause, &pSession, &dwVersion);
  if (SUCCEEDED(hr)) {
    hr = pSession->Pause();
  }
  if (SUCCEEDED(hr)) {
    RecordStateIfUnchanged(pSession, Paused, CauseRequest, dwVersion);
  }

  ReleaseAndClear(pSession);
  return AnswerShutDown(hr, MF_E_INVALIDREQUEST);
}

HRESULT CPlayer::Stop() {
  IMFMediaSession* pSession = NULL;

  DWORD dwVersion = 0;
  HRESULT hr = GetSessionForRequest(ControlStop, &pSession, &dwVersion);
  if (SUCCEEDED(hr)) {
    hr = pSession->Stop();
  }
  if (SUCCEEDED(hr)) {
    RecordStateIfUnchanged(pSession, Stopped, CauseRequest, dwVersion);
  }

  ReleaseAndClear(pSession);
  return AnswerShutDown(hr, MF_E_INVALIDREQUEST);
}

MFTIME CPlayer::Duration() {
  if (!IsOwnProcess()) {
    return 0;
  }
  CAutoLock lock(m_lock);
  return m_duration;
}

MFTIME CPlayer::CurrentPosition() {
  // Only while playing: in every other state the position reads 0 (the
  // status reads the paused one).
  return State() == Playing ? ClockTime() : 0;
}

MFTIME CPlayer::ClockTime() {
  MFTIME pPosition = 0;
  IMFMediaSession* pSession = NULL;
  IMFClock* pClock = NULL;
  IMFPresentationClock* pPresentationClock = NULL;

  if (!IsOwnProcess()) {
    return 0;
  }
  HRESULT hr = GetSession(&pSession);
  if (SUCCEEDED(hr)) {
    hr = pSession->GetClock(&pClock);
  }
  if (SUCCEEDED(hr)) {
    hr = pClock->QueryInterface(IID_IMFPresentationClock,
                                reinterpret_cast<void**>(&pPresentationClock));
  }
  if (SUCCEEDED(hr)) {
    (void)pPresentationClock->GetTime(&pPosition);
  }

  ReleaseAndClear(pSession);
  ReleaseAndClear(pClock);
  ReleaseAndClear(pPresentationClock);
  return pPosition;
}

PlaybackState CPlayer::State() {
  if (!IsOwnProcess()) {
    return Closed;
  }
  CAutoLock lock(m_lock);
  return m_state;
}

HRESULT CPlayer::Seek(MFTIME position) {
  IMFMediaSession* pSession = NULL;
  IMFMediaSource* pSource = NULL;
  PlaybackState from = Closed;
  DWORD dwVersion = 0;

  HRESULT hr = GetSessionForRequest(ControlSeek, &pSession, &dwVersion, &from);
  if (SUCCEEDED(hr) && (position < 0 || position > Duration())) {
    hr = E_INVALIDARG;
  }
  if (SUCCEEDED(hr)) {
    hr = GetSourceOf(pSession, &pSource);
  }
  if (SUCCEEDED(hr)) {
    hr = CheckSourceSeeks(pSource);
  }
  if (SUCCEEDED(hr)) {
    PROPVARIANT varStart;
    PropVariantInit(&varStart);
    varStart.vt = VT_I8;
    varStart.hVal.QuadPart = position;
    hr = pSession->Start(&GUID_NULL, &varStart);
    PropVariantClear(&varStart);
  }
  if (SUCCEEDED(hr) && from != Playing) {
    // Paused or stopped: paused there, showing the frame at the position.
    // The session carries out its requests in order, so the pause follows
    // the seek.
    hr = pSession->Pause();
    RecordStateIfUnchanged(pSession, SUCCEEDED(hr) ? Paused : Playing, CauseRequest, dwVersion);
  } else if (SUCCEEDED(hr)) {
    // Playing on, now from where the host asked.
    RecordCauseIfUnchanged(pSession, CauseRequest, dwVersion);
  }

  ReleaseAndClear(pSource);
  ReleaseAndClear(pSession);
  return AnswerShutDown(hr, MF_E_INVALIDREQUEST);
}

HRESULT CPlayer::RepaintVideo() {
  IMFVideoDisplayControl* pDisplayControl = NULL;
  HRESULT hr = CheckNotClosed();
  if (FAILED(hr)) {
    return hr;
  }

  {
    // A reference of our own: the event thread may replace the control.
    CAutoLock lock(m_lock);
    pDisplayControl = m_pDisplayControl;
    if (pDisplayControl) {
      pDisplayControl->AddRef();
    }
  }
  if (pDisplayControl) {
    hr = pDisplayControl->RepaintVideo();
  }

  ReleaseAndClear(pDisplayControl);
  // The renderer went with its session, or with a topology replaced since.
  return AnswerShutDown(hr, S_OK);
}

HRESULT CPlayer::SetVideoSize(WORD width, WORD height) {
  IMFVideoDisplayControl* pDisplayControl = NULL;
  HRESULT hr = CheckNotClosed();
  if (FAILED(hr)) {
    return hr;
  }

  {
    CAutoLock lock(m_lock);
    pDisplayControl = m_pDisplayControl;
    if (pDisplayControl) {
      pDisplayControl->AddRef();
    }
  }
  if (pDisplayControl) {
    // The whole frame, placed at the window's top-left corner.
    RECT rcDest = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    hr = pDisplayControl->SetVideoPosition(NULL, &rcDest);
  }

  ReleaseAndClear(pDisplayControl);
  return AnswerShutDown(hr, S_OK);
}

HRESULT CPlayer::GetVideoSize(DWORD* pWidth, DWORD* pHeight) {
  IMFVideoDisplayControl* pDisplayControl = NULL;
  SIZE szVideo = {0, 0};
  SIZE szAspect = {0, 0};

  if (pWidth == NULL || pHeight == NULL) {
    return E_POINTER;
  }
  *pWidth = 0;
  *pHeight = 0;
  HRESULT hr = CheckNotClosed();
  if (SUCCEEDED(hr)) {
    CAutoLock lock(m_lock);
    pDisplayControl = m_pDisplayControl;
    if (pDisplayControl) {
      pDisplayControl->AddRef();
    }
  }
  if (SUCCEEDED(hr) && pDisplayControl) {
    // A renderer shut down under the call knows no size any more.
    hr = AnswerShutDown(pDisplayControl->GetNativeVideoSize(&szVideo, &szAspect), S_OK);
  }
  if (SUCCEEDED(hr) && szVideo.cx > 0 && szVideo.cy > 0) {
    // The height as it is, the width as the picture's aspect ratio asks:
    // pixels that are not square widen or narrow the picture.
    LONGLONG llWidth = szVideo.cx;
    if (szAspect.cx > 0 && szAspect.cy > 0) {
      llWidth = (static_cast<LONGLONG>(szVideo.cy) * szAspect.cx + szAspect.cy / 2) / szAspect.cy;
    }
    *pWidth = static_cast<DWORD>(llWidth > 0 ? llWidth : 1);
    *pHeight = static_cast<DWORD>(szVideo.cy);
  }

  ReleaseAndClear(pDisplayControl);
  return hr;
}
