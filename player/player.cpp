// CPlayer: its life, its media session, and opening a file.
#include "player.h"

#include <new>

#include "session_shutdown.h"
#include "status_notifier.h"
#include "topology.h"

namespace {
// How long closing a session waits for the session to report it has closed.
const DWORD kCloseTimeoutMs = 5000;
// How long the shutdown of a session that did not report it gets.
const DWORD kShutdownTimeoutMs = 3000;
}  // namespace

HRESULT CPlayer::Create(HWND videoWindow, CPlayer** out) {
  if (out == NULL) {
    return E_POINTER;
  }
  CPlayer* pPlayer = new (std::nothrow) CPlayer(videoWindow);
  if (pPlayer == NULL) {
    return E_OUTOFMEMORY;
  }
  HRESULT hr = pPlayer->InitPlatform();
  if (SUCCEEDED(hr)) {
    *out = pPlayer;
  } else {
    pPlayer->Release();
  }
  return hr;
}

CPlayer::CPlayer(HWND videoWindow)
    : m_refCount(1),
      m_pSession(NULL),
      m_pMediaSource(NULL),
      m_pDisplayControl(NULL),
      m_duration(0),
      m_excludeCursor(0),
      m_streamCount(0),
      m_dwStreamLeftOut(0),
      m_hVideoWindow(videoWindow),
      m_state(Closed),
      m_hSessionClosed(NULL),
      m_stateVersion(0),
      m_fPlatformStarted(FALSE),
      m_fClosingAfterFailure(FALSE),
      m_fClosedByHost(FALSE),
      m_fClosedBySelf(FALSE),
      m_dwProcessId(GetCurrentProcessId()),
      m_fShutdownAbandoned(FALSE),
      m_volume(1.0f),
      m_fVolumeSet(FALSE),
      m_cause(CauseNone),
      m_hrFailure(S_OK),
      m_hrRejected(S_OK),
      m_hrLeftOut(S_OK),
      m_dwCapabilities(0),
      m_dwStreams(0),
      m_told(),
      m_pNotifier(NULL) {
  m_told = ToldStatus_locked();
}

CPlayer::~CPlayer() {
  // The session holds a reference to its subscriber: a player that still
  // had one could not have reached its last Release.
  PLAYER_ASSERT(m_pSession == NULL);
  ShutdownPlayer();
  ReleaseAndClear(m_pNotifier);
}

HRESULT CPlayer::InitPlatform() {
  HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) {
    return hr;
  }
  // Only a start-up that succeeded is balanced by MFShutdown: other players
  // may depend on the platform staying up.
  m_fPlatformStarted = TRUE;

  m_hSessionClosed = CreateEventW(NULL, FALSE, FALSE, NULL);
  if (m_hSessionClosed == NULL) {
    return HResultFromLastError();
  }
  return CStatusNotifier::Create(this, &m_pNotifier);
}

STDMETHODIMP CPlayer::QueryInterface(REFIID iid, void** out) {
  static const QITAB qit[] = {
      {&IID_IMFAsyncCallback, OFFSETOFCLASS(IMFAsyncCallback, CPlayer)},
      {NULL, 0},
  };
  return QISearch(this, qit, iid, out);
}

STDMETHODIMP_(ULONG) CPlayer::AddRef() { return InterlockedIncrement(&m_refCount); }

STDMETHODIMP_(ULONG) CPlayer::Release() {
  ULONG count = InterlockedDecrement(&m_refCount);
  if (count == 0) {
    delete this;
  }
  return count;
}

STDMETHODIMP CPlayer::GetParameters(DWORD*, DWORD*) {
  // Events are delivered on the platform's default work queue.
  return E_NOTIMPL;
}

HRESULT CPlayer::ShutdownPlayer() {
  // First, so that the host hears nothing of the teardown: once closed,
  // no call of its function begins, and none is running but its own.
  if (m_pNotifier) {
    m_pNotifier->Disarm();
  }
  HRESULT hr = TearDownSession();
  // A shutdown left running still uses the platform: it stays up for it.
  // Nor is the platform shut down from one of its own threads, as a status
  // callback that closes a player would: its queues cannot be ended by a
  // call that runs on one of them. That start is left in place, the
  // platform up (a player's destruction balances it, which hosts never do).
  if (m_fPlatformStarted && !m_fShutdownAbandoned && !CStatusNotifier::OnCallbackThread()) {
    MFShutdown();
    m_fPlatformStarted = FALSE;
  }
  HANDLE hSessionClosed = NULL;
  {
    // Under the lock, as the event thread reads it.
    CAutoLock lock(m_lock);
    hSessionClosed = m_hSessionClosed;
    m_hSessionClosed = NULL;
  }
  if (hSessionClosed) {
    CloseHandle(hSessionClosed);
  }
  return hr;
}

HRESULT CPlayer::Close() {
  if (!IsOwnProcess()) {
    return MF_E_INVALIDREQUEST;
  }
  {
    // Once: a second close, or one racing it, is refused like any request.
    CAutoLock lock(m_lock);
    if (m_fClosedByHost) {
      return MF_E_INVALIDREQUEST;
    }
    m_fClosedByHost = TRUE;
    m_duration = 0;
  }
  // The same teardown as the player's destruction; a session that failed
  // to answer its close is shut down all the same, so the failure is the
  // close's and not the host's to act on.
  (void)ShutdownPlayer();
  return S_OK;
}

HRESULT CPlayer::CheckNotClosed() {
  if (!IsOwnProcess()) {
    return MF_E_INVALIDREQUEST;
  }
  CAutoLock lock(m_lock);
  return m_fClosedByHost || m_fClosedBySelf ? MF_E_INVALIDREQUEST : S_OK;
}

BOOL CPlayer::IsOwnProcess() const { return GetCurrentProcessId() == m_dwProcessId; }

HRESULT CPlayer::AnswerShutDown(HRESULT hr, HRESULT hrOpen) {
  if (hr != MF_E_SHUTDOWN) {
    return hr;
  }
  return FAILED(CheckNotClosed()) ? MF_E_INVALIDREQUEST : hrOpen;
}

HRESULT CPlayer::OpenSession() {
  IMFMediaSession* pSession = NULL;

  HRESULT hr = TearDownSession();
  if (FAILED(hr)) {
    return hr;
  }
  PLAYER_ASSERT(m_state == Closed);

  hr = MFCreateMediaSession(NULL, &pSession);
  if (SUCCEEDED(hr)) {
    // Current before the subscription: its first event must find it so.
    CAutoLock lock(m_lock);
    m_pSession = pSession;
    m_pSession->AddRef();
  }
  if (SUCCEEDED(hr)) {
    // The session rides along as the request's state, so that Invoke knows
    // which session an event came from.
    hr = pSession->BeginGetEvent(this, pSession);
  }
  if (SUCCEEDED(hr)) {
    // A new file: nothing is known of it yet.
    CAutoLock lock(m_lock);
    m_hrFailure = S_OK;
    m_hrRejected = S_OK;
    m_hrLeftOut = S_OK;
    m_dwCapabilities = 0;
    m_dwStreams = 0;
    SetState_locked(SessionReady, CauseNone);
  }

  ReleaseAndClear(pSession);
  return hr;
}

HRESULT CPlayer::TearDownSession() {
  HRESULT hr = S_OK;
  IMFVideoDisplayControl* pDisplayControl = NULL;
  IMFMediaSession* pSession = NULL;
  IMFMediaSource* pSource = NULL;
  BOOL fAlreadyClosing = FALSE;
  BOOL fFinishedElsewhere = FALSE;
  BOOL fAnswered = TRUE;

  {
    CAutoLock lock(m_lock);
    pDisplayControl = m_pDisplayControl;
    m_pDisplayControl = NULL;
    if (m_pSession) {
      pSession = m_pSession;
      pSession->AddRef();
      // Closing after a failure already: that close is waited for, not repeated.
      fAlreadyClosing = m_fClosingAfterFailure;
      SetState_locked(Closing, CauseRequest);
      // A close answered after an earlier wait gave up must not end this
      // one. Under the lock: the event thread signals this session's close
      // under it too, and cannot have done so yet.
      ResetEvent(m_hSessionClosed);
    }
  }
  ReleaseAndClear(pDisplayControl);

  if (pSession) {
    if (!fAlreadyClosing) {
      hr = pSession->Close();
    }
    if (SUCCEEDED(hr)) {
      DWORD dwResult = WaitForSingleObject(m_hSessionClosed, kCloseTimeoutMs);
      if (dwResult == WAIT_TIMEOUT) {
        OutputDebugStringA("windowplay: the session did not answer its close within 5 s;"
                           " it is shut down all the same\n");
        fAnswered = FALSE;
      }
    }
  }

  {
    CAutoLock lock(m_lock);
    if (pSession != NULL && pSession != m_pSession) {
      // The event thread finished the close and shut both down.
      fFinishedElsewhere = TRUE;
    } else {
      // From here on, events of this session are ignored (see Invoke). The
      // local reference keeps the session alive until it is shut down below.
      pSource = m_pMediaSource;
      m_pMediaSource = NULL;
      ReleaseAndClear(m_pSession);
      m_fClosingAfterFailure = FALSE;
    }
    m_dwCapabilities = 0;  // no source left
    SetState_locked(Closed, CauseRequest);
  }

  if (!fFinishedElsewhere) {
    // Whether or not the close was accepted and answered: only Shutdown
    // makes the source let go of its file and the session of its
    // renderers, and of this player, its subscriber.
    if (fAnswered) {
      ShutdownSessionAndSource(pSession, pSource);
    } else if (FAILED(ShutdownWithin(pSession, pSource, kShutdownTimeoutMs))) {
      // Wedged: its shutdown goes on without the caller, and keeps what
      // it holds, the platform included.
      OutputDebugStringA("windowplay: the session's shutdown did not return within 3 s;"
                         " it is left to finish on its own\n");
      m_fShutdownAbandoned = TRUE;
    }
  }

  ReleaseAndClear(pSource);
  ReleaseAndClear(pSession);
  return hr;
}

HRESULT CPlayer::OpenMedia(const wchar_t* url) {
  IMFMediaSession* pSession = NULL;
  IMFMediaSource* pSource = NULL;
  IMFPresentationDescriptor* pSourcePD = NULL;
  UINT64 duration = 0;

  HRESULT hr = OpenSession();
  if (SUCCEEDED(hr)) {
    hr = GetSession(&pSession);
  }
  if (SUCCEEDED(hr)) {
    hr = ResolveMediaSource(url, &pSource);
  }
  if (SUCCEEDED(hr)) {
    CAutoLock lock(m_lock);
    m_pMediaSource = pSource;
    m_pMediaSource->AddRef();
  }
  if (SUCCEEDED(hr)) {
    RecordCapabilities(pSession, pSource);
  }
  if (SUCCEEDED(hr)) {
    hr = pSource->CreatePresentationDescriptor(&pSourcePD);
  }
  if (SUCCEEDED(hr)) {
    hr = pSourcePD->GetStreamDescriptorCount(&m_streamCount);
  }
  if (SUCCEEDED(hr)) {
    CAutoLock lock(m_lock);
    m_excludeCursor = m_streamCount;
  }
  if (SUCCEEDED(hr)) {
    hr = pSourcePD->GetUINT64(MF_PD_DURATION, &duration);
  }
  if (SUCCEEDED(hr)) {
    {
      CAutoLock lock(m_lock);
      m_duration = static_cast<MFTIME>(duration);
    }
    hr = QueueTopology(pSession, pSource, pSourcePD, NULL);
  }

  if (FAILED(hr)) {
    // The session and any resolved source stay until the next teardown.
    CAutoLock lock(m_lock);
    m_hrFailure = hr;
    SetState_locked(Closed, CauseFailed);
  }
  ReleaseAndClear(pSession);
  ReleaseAndClear(pSource);
  ReleaseAndClear(pSourcePD);
  return hr;
}

HRESULT CPlayer::QueueTopology(IMFMediaSession* pSession, IMFMediaSource* pSource,
                               IMFPresentationDescriptor* pPD, const DWORD* pdwExcluded) {
  IMFTopology* pTopology = NULL;
  DWORD dwVersion = 0;

  DWORD dwStreams = 0;

  HRESULT hr = pdwExcluded == NULL
                   ? BuildPlaybackTopology(pSource, pPD, m_hVideoWindow, &pTopology)
                   : BuildTopologyExcludingStream(pSource, pPD, m_hVideoWindow, &pTopology,
                                                  *pdwExcluded);
  if (SUCCEEDED(hr)) {
    // The built topology has pPD's selection: what will play.
    BOOL fAudio = FALSE, fVideo = FALSE;
    hr = GetSelectedStreamKinds(pPD, &fAudio, &fVideo);
    dwStreams = (fAudio ? WINDOWPLAY_HAS_AUDIO : 0u) | (fVideo ? WINDOWPLAY_HAS_VIDEO : 0u);
  }
  if (SUCCEEDED(hr)) {
    // Before it is queued: the session may start it before SetTopology returns.
    RecordStreams(pSession, dwStreams, pdwExcluded != NULL);
    dwVersion = StateVersion();
    // Queued, not immediate; readiness is reported later as an event.
    hr = pSession->SetTopology(0, pTopology);
  }
  if (SUCCEEDED(hr)) {
    RecordStateIfUnchanged(pSession, Opening, CauseUnchanged, dwVersion);
  }

  ReleaseAndClear(pTopology);
  return hr;
}

HRESULT CPlayer::BeginPlayback(IMFMediaSession* pSession, StateCause cause,
                               const DWORD* pdwVersion) {
  {
    CAutoLock lock(m_lock);
    PLAYER_ASSERT(m_pSession != NULL);
  }
  PROPVARIANT varStart;
  PropVariantInit(&varStart);  // VT_EMPTY: from the current position

  HRESULT hr = pSession->Start(&GUID_NULL, &varStart);
  if (SUCCEEDED(hr) && pdwVersion) {
    // Recorded at once; the session's started event is not awaited.
    RecordStateIfUnchanged(pSession, Playing, cause, *pdwVersion);
  } else if (SUCCEEDED(hr)) {
    RecordState(pSession, Playing, cause);
  }

  PropVariantClear(&varStart);
  return hr;
}

HRESULT CPlayer::GetSession(IMFMediaSession** ppSession) {
  CAutoLock lock(m_lock);
  if (m_pSession == NULL) {
    return MF_E_SHUTDOWN;
  }
  *ppSession = m_pSession;
  (*ppSession)->AddRef();
  return S_OK;
}

HRESULT CPlayer::GetSourceOf(IMFMediaSession* pSession, IMFMediaSource** ppSource) {
  CAutoLock lock(m_lock);
  if (pSession != m_pSession || m_state == Closing || m_pMediaSource == NULL) {
    return MF_E_SHUTDOWN;
  }
  *ppSource = m_pMediaSource;
  (*ppSource)->AddRef();
  return S_OK;
}

DWORD CPlayer::StateVersion() {
  CAutoLock lock(m_lock);
  return m_stateVersion;
}

void CPlayer::RecordState(IMFMediaSession* pSession, PlaybackState state, StateCause cause) {
  CAutoLock lock(m_lock);
  if (pSession == m_pSession && m_state != Closing) {
    SetState_locked(state, cause);
  }
}

void CPlayer::RecordStateIfUnchanged(IMFMediaSession* pSession, PlaybackState state,
                                     StateCause cause, DWORD dwVersion) {
  CAutoLock lock(m_lock);
  if (pSession == m_pSession && m_state != Closing && m_stateVersion == dwVersion) {
    SetState_locked(state, cause);
  }
}

void CPlayer::SetState_locked(PlaybackState state, StateCause cause) {
  m_state = state;
  if (cause != CauseUnchanged) {
    m_cause = cause;
  }
  m_stateVersion++;
  StatusChanged_locked();
}
