// CPlayer: the media session's events, on a thread of the platform's work
// queue, concurrently with the caller's calls.
#include "player.h"

#include "session_shutdown.h"
#include "topology.h"

namespace {

// The answer to a transport request. A failed one says that the request
// did not happen (a pause that lost a race with the end of the clip, a
// seek refused while the pipeline reconfigures), not that the pipeline
// failed: that comes as an event of its own, and the session is as it was.
bool IsTransportAnswer(MediaEventType meType) {
  return meType == MESessionStarted || meType == MESessionPaused || meType == MESessionStopped;
}

}  // namespace

STDMETHODIMP CPlayer::Invoke(IMFAsyncResult* pResult) {
  IUnknown* pState = NULL;
  IMFMediaSession* pSession = NULL;
  IMFMediaEvent* pEvent = NULL;
  MediaEventType meType = 0;
  BOOL fCurrent = FALSE;
  BOOL fDispatch = FALSE;
  BOOL fFinishClose = FALSE;

  // The request's state is the session it was made on. Ending it there,
  // rather than on m_pSession, keeps a late event of a torn-down session
  // away from a null or newer one.
  HRESULT hr = pResult->GetState(&pState);
  if (SUCCEEDED(hr)) {
    hr = pState->QueryInterface(IID_IMFMediaSession, reinterpret_cast<void**>(&pSession));
  }
  if (SUCCEEDED(hr)) {
    hr = pSession->EndGetEvent(pResult, &pEvent);
  }
  if (SUCCEEDED(hr)) {
    hr = pEvent->GetType(&meType);
  }
  if (SUCCEEDED(hr)) {
    CAutoLock lock(m_lock);
    fCurrent = (pSession == m_pSession);
    fDispatch = fCurrent && m_state != Closing;
    if (fCurrent && meType == MESessionClosed) {
      if (m_fClosingAfterFailure) {
        // Begun on this thread after a failure: finished here, below.
        fFinishClose = TRUE;
      } else {
        // Under the lock: the close event lives only as long as the session.
        SetEvent(m_hSessionClosed);
      }
    }
  }
  if (SUCCEEDED(hr) && !fCurrent) {
    hr = MF_E_SHUTDOWN;  // a session already torn down: ignored, not renewed
  }
  if (SUCCEEDED(hr) && meType != MESessionClosed) {
    // Renewed before dispatching, so the next event may overtake this one.
    hr = pSession->BeginGetEvent(this, pSession);
  }
  if (SUCCEEDED(hr) && fDispatch) {
    pEvent->AddRef();
    (void)DispatchSessionEvent(pSession, pEvent);
  }
  if (fFinishClose) {
    FinishCloseAfterFailure(pSession);
  }

  ReleaseAndClear(pState);
  ReleaseAndClear(pSession);
  ReleaseAndClear(pEvent);
  return S_OK;
}

HRESULT CPlayer::DispatchSessionEvent(IMFMediaSession* pSession, IMFMediaEvent* pEvent) {
  MediaEventType meType = 0;
  HRESULT hrStatus = S_OK;

  if (pEvent == NULL) {
    return E_POINTER;
  }
  HRESULT hr = pEvent->GetType(&meType);
  if (SUCCEEDED(hr)) {
    hr = pEvent->GetStatus(&hrStatus);
  }
  if (SUCCEEDED(hr) && FAILED(hrStatus)) {
    hr = hrStatus;
    if (hrStatus == MF_E_INVALIDMEDIATYPE) {
      // A stream was rejected: the session answers with
      // MESessionTopologiesCleared, and the rebuild leaves one stream out,
      // for this reason.
      {
        CAutoLock lock(m_lock);
        if (pSession == m_pSession) {
          m_hrRejected = hrStatus;
        }
      }
      (void)pSession->ClearTopologies();
    } else if (!IsTransportAnswer(meType)) {
      // Nothing recovers from any other failure: left as it is, the player
      // would read Opening or Playing for ever while nothing plays.
      CloseAfterFailure(pSession, hrStatus);
    }
  } else if (SUCCEEDED(hr)) {
    switch (meType) {
      case MESessionTopologySet:
        break;
      case MESessionTopologiesCleared:
        hr = HandleTopologiesCleared(pSession, pEvent);
        break;
      case MESessionTopologyStatus:
        hr = HandleTopologyStatus(pSession, pEvent);
        break;
      case MENewPresentation:
        hr = HandleNewPresentation(pSession, pEvent);
        break;
      case MEEndOfPresentation:
        hr = HandlePresentationEnded(pSession, pEvent);
        break;
      default:
        hr = HandleOtherSessionEvent(pSession, pEvent, meType);
        break;
    }
  }

  ReleaseAndClear(pEvent);
  return hr;
}

HRESULT CPlayer::HandleTopologyStatus(IMFMediaSession* pSession, IMFMediaEvent* pEvent) {
  UINT32 status = 0;
  IMFVideoDisplayControl* pDisplayControl = NULL;
  BOOL fCurrent = FALSE;

  HRESULT hr = pEvent->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &status);
  if (FAILED(hr) || status != MF_TOPOSTATUS_READY) {
    return hr;
  }

  // Without a video renderer there is no display control; playback starts
  // all the same.
  (void)MFGetService(pSession, MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                     reinterpret_cast<void**>(&pDisplayControl));
  {
    CAutoLock lock(m_lock);
    fCurrent = (pSession == m_pSession && m_state != Closing);
    if (fCurrent) {
      // The old control is released below, after the swap: a caller that
      // took it before holds a reference of its own.
      IMFVideoDisplayControl* pOld = m_pDisplayControl;
      m_pDisplayControl = pDisplayControl;
      pDisplayControl = pOld;
    }
  }
  ReleaseAndClear(pDisplayControl);
  if (!fCurrent) {
    return S_OK;
  }
  // Each topology made ready has a volume of its own: the level the host
  // chose is handed over before it plays.
  (void)ApplyVolume(pSession);
  return BeginPlayback(pSession, CauseStarted);
}

HRESULT CPlayer::HandlePresentationEnded(IMFMediaSession* pSession, IMFMediaEvent*) {
  // The session stops by itself; Play starts it again.
  RecordState(pSession, Stopped, CauseEnded);
  return S_OK;
}

HRESULT CPlayer::HandleNewPresentation(IMFMediaSession* pSession, IMFMediaEvent* pEvent) {
  IMFPresentationDescriptor* pPD = NULL;
  IMFMediaSource* pSource = NULL;

  HRESULT hr = GetPresentationDescriptorFromEvent(pEvent, &pPD);
  if (SUCCEEDED(hr)) {
    hr = GetSourceOf(pSession, &pSource);
  }
  if (SUCCEEDED(hr)) {
    (void)QueueTopology(pSession, pSource, pPD, NULL);
  }

  ReleaseAndClear(pPD);
  ReleaseAndClear(pSource);
  return S_OK;
}

HRESULT CPlayer::HandleTopologiesCleared(IMFMediaSession* pSession, IMFMediaEvent*) {
  IMFMediaSource* pSource = NULL;
  IMFPresentationDescriptor* pPD = NULL;
  DWORD dwExcluded = 0;
  HRESULT hrRejected = S_OK;
  DWORD cStreams = 0;

  HRESULT hr = GetSourceOf(pSession, &pSource);
  if (SUCCEEDED(hr)) {
    hr = pSource->CreatePresentationDescriptor(&pPD);
  }
  if (SUCCEEDED(hr)) {
    hr = pPD->GetStreamDescriptorCount(&cStreams);
  }
  if (SUCCEEDED(hr) && cStreams <= 1) {
    // Its one stream cannot be played: leaving it out would play nothing
    // and end at once, a failure read as the end of the clip.
    hr = MF_E_INVALIDMEDIATYPE;
  }
  if (SUCCEEDED(hr)) {
    // Each attempt leaves out the stream before the last one left out. Past
    // stream 0 the cursor wraps, the deselection is refused and recovery ends.
    CAutoLock lock(m_lock);
    m_excludeCursor--;
    dwExcluded = m_excludeCursor;
    hrRejected = m_hrRejected;
    m_dwStreamLeftOut = dwExcluded;
  }
  if (SUCCEEDED(hr)) {
    hr = QueueTopology(pSession, pSource, pPD, &dwExcluded);
  }
  if (FAILED(hr)) {
    // No topology is queued (every stream has been left out once, or the
    // session refused it): nothing more will come to make it ready. Once
    // every stream has been tried, the failure is the rejection itself.
    CloseAfterFailure(pSession, dwExcluded == static_cast<DWORD>(-1) && FAILED(hrRejected)
                                    ? hrRejected
                                    : hr);
  }

  ReleaseAndClear(pSource);
  ReleaseAndClear(pPD);
  return S_OK;
}

void CPlayer::CloseAfterFailure(IMFMediaSession* pSession, HRESULT hrFailure) {
  IMFVideoDisplayControl* pDisplayControl = NULL;
  BOOL fClose = FALSE;

  {
    CAutoLock lock(m_lock);
    // Not a session torn down or replaced, nor one already closing.
    if (pSession == m_pSession && m_state != Closing) {
      pDisplayControl = m_pDisplayControl;
      m_pDisplayControl = NULL;
      m_fClosingAfterFailure = TRUE;
      m_hrFailure = hrFailure;
      m_fClosedBySelf = TRUE;
      SetState_locked(Closing, CauseFailed);
      fClose = TRUE;
    }
  }
  ReleaseAndClear(pDisplayControl);

  // The close is not waited for here: its MESessionClosed is delivered to
  // this same work queue. A session that cannot close will not report it.
  if (fClose && FAILED(pSession->Close())) {
    FinishCloseAfterFailure(pSession);
  }
}

void CPlayer::FinishCloseAfterFailure(IMFMediaSession* pSession) {
  IMFMediaSource* pSource = NULL;
  IMFMediaSession* pOldSession = NULL;
  BOOL fCurrent = FALSE;

  {
    CAutoLock lock(m_lock);
    fCurrent = (pSession == m_pSession);
    if (fCurrent && m_pMediaSource) {
      pSource = m_pMediaSource;
      pSource->AddRef();
    }
  }
  if (!fCurrent) {
    return;  // a teardown on the caller's thread gave up waiting and took over
  }

  // Shut down while the session is still the player's: a teardown that
  // comes meanwhile waits for the signal below instead of racing these.
  ShutdownSessionAndSource(pSession, pSource);
  ReleaseAndClear(pSource);

  {
    CAutoLock lock(m_lock);
    if (pSession == m_pSession) {
      pSource = m_pMediaSource;
      m_pMediaSource = NULL;
      pOldSession = m_pSession;
      m_pSession = NULL;
      m_fClosingAfterFailure = FALSE;
      m_dwCapabilities = 0;  // no source left
      SetState_locked(Closed, CauseFailed);
      // For a teardown on the caller's thread that waits for this close.
      SetEvent(m_hSessionClosed);
    }
  }
  ReleaseAndClear(pSource);
  ReleaseAndClear(pOldSession);
}

HRESULT CPlayer::HandleOtherSessionEvent(IMFMediaSession* pSession, IMFMediaEvent*,
                                         MediaEventType meType) {
  if (meType == MESessionCapabilitiesChanged) {
    // What the session can do follows from what its source can.
    IMFMediaSource* pSource = NULL;
    if (SUCCEEDED(GetSourceOf(pSession, &pSource))) {
      RecordCapabilities(pSession, pSource);
    }
    ReleaseAndClear(pSource);
  }
  return S_OK;
}

HRESULT CPlayer::GetStreamLeftOut(DWORD* pdwStream) {
  if (pdwStream == NULL) {
    return E_POINTER;
  }
  CAutoLock lock(m_lock);
  if (SUCCEEDED(m_hrRejected)) {
    return S_OK;
  }
  *pdwStream = m_dwStreamLeftOut;
  return m_hrRejected;
}

HRESULT GetPresentationDescriptorFromEvent(IMFMediaEvent* event, IMFPresentationDescriptor** pd) {
  PROPVARIANT var;
  PropVariantInit(&var);
  *pd = NULL;

  HRESULT hr = event->GetValue(&var);
  if (FAILED(hr)) {
    return hr;
  }
  if (var.vt == VT_UNKNOWN && var.punkVal != NULL) {
    hr = var.punkVal->QueryInterface(IID_IMFPresentationDescriptor, reinterpret_cast<void**>(pd));
  } else {
    hr = MF_E_INVALIDTYPE;
  }

  PropVariantClear(&var);
  return hr;
}
