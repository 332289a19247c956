// CPlayer: the status a host reads, what goes into it, and the host's
// callback told of its changes.
#include "player.h"

#include "status_notifier.h"

namespace {

// What a source's characteristics let the host do.
DWORD CapabilitiesOf(DWORD dwCharacteristics) {
  return ((dwCharacteristics & MFMEDIASOURCE_CAN_SEEK) ? WINDOWPLAY_CAN_SEEK : 0u) |
         ((dwCharacteristics & MFMEDIASOURCE_CAN_PAUSE) ? WINDOWPLAY_CAN_PAUSE : 0u);
}

}  // namespace

void CPlayer::GetStatus(windowplay_status* pStatus) {
  ToldStatus told;
  MFTIME duration = 0;
  {
    CAutoLock lock(m_lock);
    told = ToldStatus_locked();
    duration = m_duration;
  }
  pStatus->state = told.state;
  pStatus->cause = told.cause;
  pStatus->error = told.error;
  // Where the picture stands: the clock holds still while paused, and a
  // stopped player starts again from the beginning.
  pStatus->position = (told.state == Playing || told.state == Paused) ? ClockTime() : 0;
  pStatus->duration = duration;
  pStatus->capabilities = told.capabilities;
  pStatus->streams = told.streams;
}

HRESULT CPlayer::SetStatusCallback(windowplay_notify pfnNotify, void* pContext) {
  HRESULT hr = CheckNotClosed();
  if (SUCCEEDED(hr)) {
    // A close racing this one disarms the notifier, which then keeps nothing.
    m_pNotifier->SetCallback(pfnNotify, pContext);
  }
  return hr;
}

void CPlayer::RecordCapabilities(IMFMediaSession* pSession, IMFMediaSource* pSource) {
  DWORD dwCharacteristics = 0;
  // A source that cannot say can do nothing the host could offer.
  if (FAILED(pSource->GetCharacteristics(&dwCharacteristics))) {
    dwCharacteristics = 0;
  }
  CAutoLock lock(m_lock);
  if (pSession == m_pSession && m_pMediaSource == pSource) {
    m_dwCapabilities = CapabilitiesOf(dwCharacteristics);
    StatusChanged_locked();
  }
}

void CPlayer::RecordStreams(IMFMediaSession* pSession, DWORD dwStreams, BOOL fLeftOut) {
  CAutoLock lock(m_lock);
  if (pSession == m_pSession && m_state != Closing) {
    m_dwStreams = dwStreams | (fLeftOut ? WINDOWPLAY_STREAM_LEFT_OUT : 0u);
    m_hrLeftOut = fLeftOut ? m_hrRejected : S_OK;
    StatusChanged_locked();
  }
}

void CPlayer::RecordCauseIfUnchanged(IMFMediaSession* pSession, StateCause cause,
                                     DWORD dwVersion) {
  CAutoLock lock(m_lock);
  if (pSession == m_pSession && m_state != Closing && m_stateVersion == dwVersion) {
    m_cause = cause;
    StatusChanged_locked();
  }
}

CPlayer::ToldStatus CPlayer::ToldStatus_locked() {
  ToldStatus told;
  told.state = m_state;
  told.cause = m_cause;
  told.capabilities = m_dwCapabilities;
  told.streams = m_dwStreams;
  if (m_cause == CauseFailed) {
    told.error = m_hrFailure;
  } else if (m_dwStreams & WINDOWPLAY_STREAM_LEFT_OUT) {
    told.error = m_hrLeftOut;
  } else {
    told.error = S_OK;
  }
  return told;
}

void CPlayer::StatusChanged_locked() {
  ToldStatus now = ToldStatus_locked();
  if (now.state == m_told.state && now.cause == m_told.cause && now.error == m_told.error &&
      now.capabilities == m_told.capabilities && now.streams == m_told.streams) {
    return;
  }
  m_told = now;
  // It only queues the call, which runs once this lock is let go; the
  // platform's queue is never waited for here.
  if (m_pNotifier) {
    m_pNotifier->Changed();
  }
}
