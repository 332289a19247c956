// CPlayer: plays one media file into a caller's window through a media
// session, and receives that session's events.
//
// Which file defines what:
//   player.cpp          making the player, opening a file (session, source,
//                       topology), the first start, closing and tearing down,
//                       recording the state
//   transport.cpp       play, pause, stop, seek, the position, the duration,
//                       the state, repaint and the picture's size; each
//                       control's allowed states are kControlStates, below
//   session_events.cpp  the session's events on the platform's event thread,
//                       a failure's close
//   status.cpp          getStatus, the status callback, capabilities and streams
//   volume.cpp          the volume, kept across presentations
//   status_notifier.*   calling the host's callback, one call at a time
//   session_shutdown.*  shutting down a closed session and its source
//   topology.*          the source from a path, the playback topology
//   picture_rotation.*  the turn that stands a stored picture upright
//   state_lock.h        the lock between the caller's and the event thread
//   com_helpers.h       release helpers shared by all of them
#pragma once

#include "com_helpers.h"
#include "mfplatform.h"
#include "state_lock.h"
#include "windowplay.h"

class CStatusNotifier;

// The numbers are part of the library's interface: getstate returns them.
enum PlaybackState {
  Closed = 0,        // no session, or opening failed
  SessionReady = 1,  // session created and subscribed, no file yet
  Opening = 2,       // topology queued on the session, not yet ready
  Playing = 3,       // start accepted by the session
  Paused = 4,        // pause accepted
  Stopped = 5,       // stop accepted, or end of presentation
  Closing = 6,       // session close in progress
};

// The transport controls, and the states each one is allowed in: any other
// state gets MF_E_INVALIDREQUEST. Play has no Opening: the first start after
// opening is the topology-ready handler's.
enum TransportControl { ControlPlay, ControlPause, ControlStop, ControlSeek };

constexpr DWORD StateBit(PlaybackState state) { return 1u << state; }

struct ControlStates {
  TransportControl control;
  DWORD allowedStates;  // StateBit()s
  bool needsSource;     // E_UNEXPECTED without a media source
};

constexpr ControlStates kControlStates[] = {
    {ControlPlay, StateBit(Paused) | StateBit(Stopped), true},
    {ControlPause, StateBit(Playing), true},
    {ControlStop, StateBit(Playing) | StateBit(Paused), false},
    {ControlSeek, StateBit(Playing) | StateBit(Paused) | StateBit(Stopped), true},
};

constexpr bool ControlStatesInOrder() {
  for (unsigned i = 0; i < sizeof(kControlStates) / sizeof(kControlStates[0]); ++i) {
    if (kControlStates[i].control != static_cast<TransportControl>(i)) return false;
  }
  return true;
}
static_assert(ControlStatesInOrder(), "kControlStates is indexed by TransportControl");

// What brought a state: the host's windowplay_cause, as the player records
// it with the state.
enum StateCause {
  CauseNone = WINDOWPLAY_CAUSE_NONE,
  CauseRequest = WINDOWPLAY_CAUSE_REQUEST,
  CauseStarted = WINDOWPLAY_CAUSE_STARTED,
  CauseEnded = WINDOWPLAY_CAUSE_ENDED,
  CauseFailed = WINDOWPLAY_CAUSE_FAILED,
  // A state the player passes through on its own way (a topology queued
  // again for a new presentation or a stream left out): the cause stays.
  CauseUnchanged = -1,
};

// Declared a struct, as the host's header names it: MSVC decorates the
// names of class and struct types differently, and the exports would not
// link against the player otherwise.
struct CPlayer : public IMFAsyncCallback {
 public:
  // The only way to make a player; the caller owns the reference it returns.
  static HRESULT Create(HWND videoWindow, CPlayer** out);

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IMFAsyncCallback: session events, on a thread of the platform's work queue.
  STDMETHODIMP GetParameters(DWORD* flags, DWORD* queue) override;
  STDMETHODIMP Invoke(IMFAsyncResult* pResult) override;

  // Opens a file or URL and queues its topology on a new session.
  HRESULT OpenMedia(const wchar_t* url);
  // Closes the session and releases the platform; the player stays an object
  // until its last reference goes.
  HRESULT ShutdownPlayer();
  // The host is done with the player: everything ShutdownPlayer releases
  // goes, and the object stays behind as a shell that reads Closed and
  // refuses every request with MF_E_INVALIDREQUEST, so that a late call
  // from the host finds a valid object. MF_E_INVALIDREQUEST once closed.
  HRESULT Close();

  // Transport controls and queries; any thread.
  HRESULT Play();
  HRESULT Pause();
  HRESULT Stop();
  MFTIME Duration();
  MFTIME CurrentPosition();
  PlaybackState State();
  HRESULT RepaintVideo();
  HRESULT SetVideoSize(WORD width, WORD height);
  // Moves to `position`: Playing plays on from there, Paused and Stopped
  // become Paused there with that frame shown.
  HRESULT Seek(MFTIME position);
  // The session's volume, 0.0 to 1.0, kept by the player so that it holds
  // across stop, replay and a new presentation, and for a file without sound.
  HRESULT SetVolume(float level);
  HRESULT GetVolume(float* pLevel);
  // The picture's natural size with its pixel aspect applied; 0 x 0
  // without video or before its format is known.
  HRESULT GetVideoSize(DWORD* pWidth, DWORD* pHeight);
  // The status as the host reads it, every field but size; any state, any thread.
  void GetStatus(windowplay_status* pStatus);
  // The host's function called after each change of the status (NULL
  // clears it); MF_E_INVALIDREQUEST once closed.
  HRESULT SetStatusCallback(windowplay_notify pfnNotify, void* pContext);
  // The stream the recovery left out of what plays, and why: the status of
  // the event that rejected the topology (MF_E_INVALIDMEDIATYPE: a media type
  // the platform cannot play). S_OK, and *pdwStream untouched, while every
  // stream of the file's topology plays.
  HRESULT GetStreamLeftOut(DWORD* pdwStream);

 protected:
  explicit CPlayer(HWND videoWindow);
  virtual ~CPlayer();

  // Session events. Each handler gets the session the event came from,
  // which may since have been torn down or replaced: what it records or
  // replaces is dropped then.
  virtual HRESULT HandleTopologiesCleared(IMFMediaSession* pSession, IMFMediaEvent* pEvent);
  virtual HRESULT HandleTopologyStatus(IMFMediaSession* pSession, IMFMediaEvent* pEvent);
  virtual HRESULT HandlePresentationEnded(IMFMediaSession* pSession, IMFMediaEvent* pEvent);
  virtual HRESULT HandleNewPresentation(IMFMediaSession* pSession, IMFMediaEvent* pEvent);
  virtual HRESULT HandleOtherSessionEvent(IMFMediaSession* pSession, IMFMediaEvent* pEvent,
                                          MediaEventType meType);

 private:
  // Tests look at the session and the exclusion cursor through this.
  friend struct CPlayerInspector;

  HRESULT InitPlatform();
  HRESULT OpenSession();
  HRESULT TearDownSession();
  // Builds the topology of pPD's selected streams (with *pdwExcluded, if
  // given, deselected first) and queues it on pSession; records Opening
  // unless a state was recorded meanwhile: the session may have made it
  // ready, and the player Playing, before SetTopology returned.
  HRESULT QueueTopology(IMFMediaSession* pSession, IMFMediaSource* pSource,
                        IMFPresentationDescriptor* pPD, const DWORD* pdwExcluded);
  // Starts pSession from the current position and records Playing, brought
  // by `cause`; with pdwVersion, only if no state has been recorded since
  // that version.
  HRESULT BeginPlayback(IMFMediaSession* pSession, StateCause cause,
                        const DWORD* pdwVersion = NULL);
  // Hands the level the host chose, if it has chosen one, to pSession's
  // volume service; S_OK when the session has none yet (no sound, or not
  // ready): it is handed over when the topology is ready.
  HRESULT ApplyVolume(IMFMediaSession* pSession);
  // MF_E_INVALIDREQUEST once the player is closed, by the host or by itself
  // after a failure, and in a process the player does not belong to.
  HRESULT CheckNotClosed();
  // Whether the calling process is the one that made the player: a child
  // made by fork() has a copy of it whose session, threads and window
  // connection are its parent's. Such a copy is answered as a closed
  // player, without a lock (a parent's thread may have held it at the fork).
  BOOL IsOwnProcess() const;
  // What a request answers when an object it used was shut down under it
  // (a close, by the host or after a failure, racing the request): refused
  // once the player is closed; otherwise hrOpen (the renderer of a
  // topology replaced meanwhile: nothing to do).
  HRESULT AnswerShutDown(HRESULT hr, HRESULT hrOpen);
  // Takes over one reference to pEvent.
  HRESULT DispatchSessionEvent(IMFMediaSession* pSession, IMFMediaEvent* pEvent);
  // Event thread: a failure nothing recovers from (hrFailure) closes
  // pSession, if it is still current, without waiting for the close
  // (MESessionClosed comes to this same thread); the player then reads
  // Closed, the failure its cause.
  void CloseAfterFailure(IMFMediaSession* pSession, HRESULT hrFailure);
  // Shuts down and releases pSession and its source once that close is
  // done, unless a teardown on the caller's thread has taken them over.
  void FinishCloseAfterFailure(IMFMediaSession* pSession);

  // ---- Serialised through m_lock ----
  // The current session, with a reference of its own; MF_E_SHUTDOWN when
  // there is none.
  HRESULT GetSession(IMFMediaSession** ppSession);
  // The same for a transport control, which only the states kControlStates
  // gives it allow: MF_E_INVALIDREQUEST in any other, E_UNEXPECTED without a
  // session (or a source, if the control needs one).
  // *pdwVersion is the state version that the check saw; pState, if given,
  // receives the state that allowed it.
  HRESULT GetSessionForRequest(TransportControl control, IMFMediaSession** ppSession,
                               DWORD* pdwVersion,
                               PlaybackState* pState = NULL);
  // The media source of pSession, if pSession is still the current session
  // and not closing; MF_E_SHUTDOWN otherwise.
  HRESULT GetSourceOf(IMFMediaSession* pSession, IMFMediaSource** ppSource);
  // A count that changes with every state recorded.
  DWORD StateVersion();
  // Records a state reached on pSession, brought by `cause`; ignored once
  // pSession is closing or no longer the current session.
  void RecordState(IMFMediaSession* pSession, PlaybackState state, StateCause cause);
  // The same, but ignored as well when any state has been recorded since
  // StateVersion() returned dwVersion: Opening, recorded once SetTopology
  // has returned, must not undo a Playing already recorded for that topology.
  void RecordStateIfUnchanged(IMFMediaSession* pSession, PlaybackState state, StateCause cause,
                              DWORD dwVersion);
  void SetState_locked(PlaybackState state, StateCause cause);
  // The cause alone, for a request that leaves the state as it was (a seek
  // while playing), under the same conditions.
  void RecordCauseIfUnchanged(IMFMediaSession* pSession, StateCause cause, DWORD dwVersion);
  // What pSession's source can do, read again (it may change as a network
  // source learns more); dropped once pSession is no longer current.
  void RecordCapabilities(IMFMediaSession* pSession, IMFMediaSource* pSource);
  // The streams of the topology about to be queued on pSession, and, when
  // it leaves one out, why.
  void RecordStreams(IMFMediaSession* pSession, DWORD dwStreams, BOOL fLeftOut);
  // Tells the host's callback when what it reads (all but the position)
  // differs from what was told last.
  void StatusChanged_locked();
  // The status fields the callback is told of, as they read now.
  struct ToldStatus {
    PlaybackState state;
    StateCause cause;
    HRESULT error;
    DWORD capabilities;
    DWORD streams;
  };
  ToldStatus ToldStatus_locked();
  // The clock's time (0 without one), whatever the state.
  MFTIME ClockTime();

  LONG m_refCount;
  IMFMediaSession* m_pSession;
  IMFMediaSource* m_pMediaSource;
  IMFVideoDisplayControl* m_pDisplayControl;
  MFTIME m_duration;
  DWORD m_excludeCursor;
  DWORD m_streamCount;
  // The stream the recovery's last rebuild left out (GetStreamLeftOut);
  // why is m_hrRejected.
  DWORD m_dwStreamLeftOut;
  HWND m_hVideoWindow;
  PlaybackState m_state;
  HANDLE m_hSessionClosed;
  DWORD m_stateVersion;
  BOOL m_fPlatformStarted;
  // The session's close was begun on the event thread after a failure, and
  // is finished there.
  BOOL m_fClosingAfterFailure;
  // The host closed the player (Close): nothing opens it again.
  BOOL m_fClosedByHost;
  // The player closed itself after a failure: it answers as a closed player.
  BOOL m_fClosedBySelf;
  // The process that made the player.
  const DWORD m_dwProcessId;
  // A session's shutdown did not return in time and goes on by itself.
  BOOL m_fShutdownAbandoned;
  float m_volume;
  // The host has set a level: until then the platform's own stands (on
  // Windows the audio session's, which other players of the process share).
  BOOL m_fVolumeSet;
  // ---- The status the host reads (getStatus), beside m_state ----
  StateCause m_cause;
  // The failure behind CauseFailed.
  HRESULT m_hrFailure;
  // The status of the event that made the session clear its topologies: why
  // the next topology leaves a stream out.
  HRESULT m_hrRejected;
  // Why the queued topology leaves a stream out (S_OK when it leaves none).
  HRESULT m_hrLeftOut;
  // WINDOWPLAY_CAN_SEEK | WINDOWPLAY_CAN_PAUSE, from the source; 0 without one.
  DWORD m_dwCapabilities;
  // WINDOWPLAY_HAS_AUDIO | WINDOWPLAY_HAS_VIDEO | WINDOWPLAY_STREAM_LEFT_OUT of
  // the queued topology.
  DWORD m_dwStreams;
  // What the callback was last told of, to tell it only of changes.
  ToldStatus m_told;
  // Made with the player, released with it.
  CStatusNotifier* m_pNotifier;
  CStateLock m_lock;
  // Orders the volume's hand-overs to the session (ApplyVolume); taken
  // before m_lock, never while holding it.
  CStateLock m_volumeLock;
};

// The presentation descriptor carried as an event's value.
HRESULT GetPresentationDescriptorFromEvent(IMFMediaEvent* event, IMFPresentationDescriptor** pd);
