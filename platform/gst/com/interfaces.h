// COM interfaces of the media platform, with the SDK's names and signatures.
// Each interface declares the methods the library and its tests call, in the
// SDK's order; the rest of the SDK's methods are left out.
#pragma once

#include "guids.h"

// ---- Property variants -------------------------------------------------------
enum VARENUM : VARTYPE {
  // Zero on purpose of PropVariantInit: a variant filled with zero bytes reads as empty.
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_BOOL = 11,
  // This type, VT_LPWSTR and VT_CLSID own something through a pointer. The other types listed here
  // hold their value inside the variant. A new owning type needs a case in both PropVariantClear
  // and PropVariantCopy.
  VT_UNKNOWN = 13,
  VT_I8 = 20,
  VT_UI4 = 19,
  VT_UI8 = 21,
  VT_LPWSTR = 31,
  VT_CLSID = 72,
};

// Declared early because PROPVARIANT holds a pointer to it, while IUnknown itself is defined
// further down.
struct IUnknown;

// A tagged union: vt says which member is valid, and nothing stops code from reading the wrong
// one. It has no destructor, so whoever holds a filled variant must call PropVariantClear, and
// plain assignment only copies pointers without sharing ownership.
struct PROPVARIANT {
  VARTYPE vt;
  // Together with vt these fill four 2-byte words, so the union starts at byte 8 and its 64-bit
  // members are aligned.
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    LARGE_INTEGER hVal;
    // Read through QuadPart for VT_UI8; the signed hVal is its counterpart for VT_I8.
    ULARGE_INTEGER uhVal;
    DOUBLE dblVal;
    // A VARIANT_BOOL, whose true value is -1 and not 1, so test it against zero.
    VARIANT_BOOL boolVal;
    // Carries one reference when the variant owns it, released by PropVariantClear.
    IUnknown* punkVal;
    // A null-terminated string from malloc, owned by the variant.
    LPWSTR pwszVal;
    // Points to a GUID allocated with malloc, since 16 bytes don't fit in the 8-byte union.
    CLSID* puuid;
  };
};
typedef PROPVARIANT* LPPROPVARIANT;
typedef const PROPVARIANT* REFPROPVARIANT;

// Overwrites without freeing, so use it on fresh memory or after ownership has moved elsewhere.
// Calling it on a variant that still owns a string or object leaks it.
inline void PropVariantInit(PROPVARIANT* pvar) { std::memset(pvar, 0, sizeof(PROPVARIANT)); }
HRESULT PropVariantClear(PROPVARIANT* pvar);
HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src);

// ---- IUnknown and QISearch --------------------------------------------------
struct IUnknown {
  // On success the caller normally owns a reference to the returned interface. ComObject makes one
  // exception: private interfaces answered by QueryExtra come back without one.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  // The returned count is useful for diagnosis only, as other threads may change it at once. After
  // releasing its own reference, a caller must not touch the object again.
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

// One row of the table QISearch walks: an interface ID and where that interface's base sits inside
// the object. By the SDK's convention a row with a null piid ends the table.
struct QITAB {
  const IID* piid;
  // Byte distance from the start of the object to the base subobject, as computed by
  // OFFSETOFCLASS.
  int dwOffset;
};
typedef QITAB* LPQITAB;
typedef const QITAB* LPCQITAB;

// Finds a base's offset by casting a pretend object at address 8. Address 0 wouldn't work, because
// a null pointer stays null through static_cast and the adjustment would be lost. A base placed 16
// bytes in casts to address 24, and 24 - 8 gives 16.
#define OFFSETOFCLASS(base, derived) \
  ((DWORD)(DWORD_PTR)(static_cast<base*>((derived*)8)) - 8)

// The offsets in pqit are relative to that, so it must point to the start of the same derived
// class the table was built for.
HRESULT QISearch(void* that, LPCQITAB pqit, REFIID riid, void** ppv);

struct IPropertyStore;  // never dereferenced: resolution takes no property store

// ---- Enumerations ------------------------------------------------------------
typedef DWORD MediaEventType;
// Media Foundation times count units of 100 nanoseconds, so one second is 10,000,000.
typedef LONGLONG MFTIME;
typedef UINT64 TOPOID;

// Event numbers are grouped: session events start at 100 and source and stream events at 200.
// Session calls such as Start return before the work is done, and the matching event reports the
// outcome.
enum MediaEventTypes : MediaEventType {
  MEUnknown = 0,
  MEError = 1,
  MEExtendedType = 2,
  MESessionUnknown = 100,
  MESessionTopologySet = 101,
  MESessionTopologiesCleared = 102,
  MESessionStarted = 103,
  MESessionPaused = 104,
  MESessionStopped = 105,
  MESessionClosed = 106,
  MESessionEnded = 107,
  MESessionRateChanged = 108,
  MESessionScrubSampleComplete = 109,
  MESessionCapabilitiesChanged = 110,
  // Reports progress of a topology; the stage is one of the MF_TOPOSTATUS values.
  MESessionTopologyStatus = 111,
  MESessionNotifyPresentationTime = 112,
  MENewPresentation = 113,
  MESourceUnknown = 200,
  MESourceStarted = 201,
  MEStreamStarted = 202,
  MESourceSeeked = 203,
  MEStreamSeeked = 204,
  MENewStream = 205,
  MEUpdatedStream = 206,
  MESourceStopped = 207,
  MEStreamStopped = 208,
  MESourcePaused = 209,
  MEStreamPaused = 210,
  MEEndOfPresentation = 211,
  MEEndOfStream = 212,
};

// The values rise with gaps between them, so compare with the names and don't use them as indexes.
enum MF_TOPOSTATUS {
  MF_TOPOSTATUS_INVALID = 0,
  MF_TOPOSTATUS_READY = 100,
  MF_TOPOSTATUS_STARTED_SOURCE = 200,
  MF_TOPOSTATUS_DYNAMIC_CHANGED = 210,
  MF_TOPOSTATUS_SINK_SWITCHED = 300,
  MF_TOPOSTATUS_ENDED = 400,
};

enum MF_TOPOLOGY_TYPE {
  MF_TOPOLOGY_OUTPUT_NODE = 0,
  MF_TOPOLOGY_SOURCESTREAM_NODE = 1,
  MF_TOPOLOGY_TRANSFORM_NODE = 2,
  MF_TOPOLOGY_TEE_NODE = 3,
  // Not a node type. Its value needs all 32 bits, which keeps the enum from being given a narrower
  // type.
  MF_TOPOLOGY_MAX = 0xffffffff,
};

// Says what the resolver produced. These are plain numbers and not the request flags below: a
// media source is 0 here but 0x1 as a flag.
enum MF_OBJECT_TYPE {
  MF_OBJECT_MEDIASOURCE = 0,
  MF_OBJECT_BYTESTREAM = 1,
  MF_OBJECT_INVALID = 2,
};

// Bits that can be combined to tell the resolver which kinds of object the caller accepts.
enum MF_RESOLUTION_FLAGS {
  MF_RESOLUTION_MEDIASOURCE = 0x1,
  MF_RESOLUTION_BYTESTREAM = 0x2,
};

// Bits for the first argument of IMFMediaSession::SetTopology; zero selects none of these options.
enum MFSESSION_SETTOPOLOGY_FLAGS {
  MFSESSION_SETTOPOLOGY_IMMEDIATE = 0x1,
  MFSESSION_SETTOPOLOGY_NORESOLUTION = 0x2,
  MFSESSION_SETTOPOLOGY_CLEAR_CURRENT = 0x4,
};

// Running is 1, stopped 2 and paused 3, so a nonzero state doesn't mean that the clock is moving.
enum MFCLOCK_STATE {
  MFCLOCK_STATE_INVALID = 0,
  MFCLOCK_STATE_RUNNING = 1,
  MFCLOCK_STATE_STOPPED = 2,
  MFCLOCK_STATE_PAUSED = 3,
};

// Each value is a single bit, so test them with a mask; several can hold at once.
enum MFCLOCK_CHARACTERISTICS_FLAGS {
  MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ = 0x2,
  MFCLOCK_CHARACTERISTICS_FLAG_ALWAYS_RUNNING = 0x4,
  MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK = 0x8,
};

constexpr DWORD MF_SDK_VERSION = 0x0002;
constexpr DWORD MF_API_VERSION = 0x0070;
// Packs the SDK version into the high word and the API version into the low word: 0x0002 << 16 is
// 0x00020000, and adding 0x0070 gives 0x00020070.
constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;
constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
// The same value as MFSTARTUP_NOSOCKET. A full startup is 0, the absence of that bit, so it can't
// be detected with a mask.
constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
constexpr DWORD MFSTARTUP_FULL = 0;

// The work queues MFPutWorkItem takes. The standard queue runs the
// platform's own callbacks; the multithreaded and long-function ones are
// threads apart, for callbacks that may block.
constexpr DWORD MFASYNC_CALLBACK_QUEUE_STANDARD = 0x00000001;
// Queue identifiers are whole numbers and not bit flags: 0x5 and 0x7 both contain the bit of the
// standard queue's 0x1, so compare them for equality.
constexpr DWORD MFASYNC_CALLBACK_QUEUE_MULTITHREADED = 0x00000005;
constexpr DWORD MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION = 0x00000007;
// Passed to GetEvent to return at once when the queue is empty, with MF_E_NO_EVENTS_AVAILABLE;
// without it the call blocks.
constexpr DWORD MF_EVENT_FLAG_NO_WAIT = 0x00000001;

// IMFMediaSource::GetCharacteristics flags, with the SDK's values.
enum MFMEDIASOURCE_CHARACTERISTICS : DWORD {
  // Each characteristic has its own bit, so a source that can both seek and pause reports at least
  // 0x2 | 0x4 = 0x6.
  MFMEDIASOURCE_IS_LIVE = 0x1,
  MFMEDIASOURCE_CAN_SEEK = 0x2,
  MFMEDIASOURCE_CAN_PAUSE = 0x4,
  MFMEDIASOURCE_HAS_SLOW_SEEK = 0x8,
  MFMEDIASOURCE_HAS_MULTIPLE_PRESENTATIONS = 0x10,
  MFMEDIASOURCE_CAN_SKIPFORWARD = 0x20,
  MFMEDIASOURCE_CAN_SKIPBACKWARD = 0x40,
  MFMEDIASOURCE_DOES_NOT_USE_NETWORK = 0x80,
};

// Edges as fractions of the picture, from 0 to 1, so {0, 0, 1, 1} is the whole of it. On a
// 1920x1080 picture, {0.25, 0.25, 0.75, 0.75} selects the middle 960x540 pixels.
struct MFVideoNormalizedRect {
  float left;
  float top;
  float right;
  float bottom;
};

// ---- Media Foundation result codes ------------------------------------------
constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = (HRESULT)0xC00D36B0;
// The codes have the top bit set, so they don't fit a positive 32-bit HRESULT. The cast makes them
// negative, which is what FAILED tests for.
constexpr HRESULT MF_E_INVALIDREQUEST = (HRESULT)0xC00D36B2;
constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = (HRESULT)0xC00D36B3;
constexpr HRESULT MF_E_INVALIDMEDIATYPE = (HRESULT)0xC00D36B4;
constexpr HRESULT MF_E_NOTACCEPTING = (HRESULT)0xC00D36B5;
constexpr HRESULT MF_E_NOT_INITIALIZED = (HRESULT)0xC00D36B6;
constexpr HRESULT MF_E_NO_MORE_TYPES = (HRESULT)0xC00D36B9;
constexpr HRESULT MF_E_UNSUPPORTED_SERVICE = (HRESULT)0xC00D36BA;
constexpr HRESULT MF_E_UNEXPECTED = (HRESULT)0xC00D36BB;
// Returned by the typed attribute getters when the key exists but holds another type.
constexpr HRESULT MF_E_INVALIDTYPE = (HRESULT)0xC00D36BD;
constexpr HRESULT MF_E_INVALIDINDEX = (HRESULT)0xC00D36BF;
constexpr HRESULT MF_E_UNSUPPORTED_SCHEME = (HRESULT)0xC00D36C3;
constexpr HRESULT MF_E_UNSUPPORTED_BYTESTREAM_TYPE = (HRESULT)0xC00D36C4;
constexpr HRESULT MF_E_UNSUPPORTED_TIME_FORMAT = (HRESULT)0xC00D36C5;
constexpr HRESULT MF_E_INVALID_STREAM_DATA = (HRESULT)0xC00D36CB;
constexpr HRESULT MF_E_NOT_FOUND = (HRESULT)0xC00D36D5;
constexpr HRESULT MF_E_MULTIPLE_BEGIN = (HRESULT)0xC00D36D9;
constexpr HRESULT MF_E_MULTIPLE_SUBSCRIBERS = (HRESULT)0xC00D36DA;
constexpr HRESULT MF_E_BAD_STARTUP_VERSION = (HRESULT)0xC00D36E3;
// Tells an absent key from one of the wrong type, so callers can fall back to a default only when
// nothing was set.
constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = (HRESULT)0xC00D36E6;
constexpr HRESULT MF_E_SESSION_PAUSEWHILESTOPPED = (HRESULT)0xC00D36FC;
constexpr HRESULT MF_E_NO_EVENTS_AVAILABLE = (HRESULT)0xC00D3E80;
constexpr HRESULT MF_E_INVALID_STATE_TRANSITION = (HRESULT)0xC00D3E82;
constexpr HRESULT MF_E_SHUTDOWN = (HRESULT)0xC00D3E85;
constexpr HRESULT MF_E_NO_DURATION = (HRESULT)0xC00D3E8A;
constexpr HRESULT MF_E_INVALID_FORMAT = (HRESULT)0xC00D3E8C;
constexpr HRESULT MF_E_NO_AUDIO_PLAYBACK_DEVICE = (HRESULT)0xC00D4E84;
constexpr HRESULT MF_E_TOPO_CODEC_NOT_FOUND = (HRESULT)0xC00D5212;
constexpr HRESULT MF_E_TOPO_UNSUPPORTED = (HRESULT)0xC00D5214;

// ---- Asynchronous calls ------------------------------------------------------
struct IMFAsyncResult : IUnknown {
  // Hands out the object that the caller attached when it began the operation, with a reference
  // the receiver must release.
  virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) = 0;
  // Returns the operation's own result directly, so a failure code here is about the finished work
  // and not about this call.
  virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hrStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) = 0;
  // Returns the state without adding a reference, so the caller must not release it or keep it
  // beyond the result's lifetime.
  virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;
};

struct IMFAsyncCallback : IUnknown {
  // Lets the callback name the work queue it wants to run on, with one of the
  // MFASYNC_CALLBACK_QUEUE identifiers.
  virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) = 0;
  // Runs when the operation completes, often on a platform thread, so state shared with other
  // threads needs its own guard. The matching End call is made with pAsyncResult.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* pAsyncResult) = 0;
};

// ---- Attributes and events ---------------------------------------------------
struct IMFAttributes : IUnknown {
  // Declaration order fixes each method's place in the virtual table. Code that shares these
  // objects must be compiled against the same declarations, and a class can fill in the whole
  // group with WP_FORWARD_ATTRIBUTES.
  virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID guidKey, PROPVARIANT* pValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID guidKey, UINT32* punValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID guidKey, UINT64* punValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID guidKey, double* pfValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID guidKey, GUID* pguidValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID guidKey, const PROPVARIANT& Value) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID guidKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID guidKey, UINT32 unValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID guidKey, UINT64 unValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID guidKey, double fValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guidKey, REFGUID guidValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID guidKey, IUnknown* pUnknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* pcItems) = 0;
};

struct IMFMediaEvent : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetType(MediaEventType* pmet) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* pguidExtendedType) = 0;
  // The status of the operation the event reports comes back through phrStatus, while the return
  // value covers only this call. Both must be checked.
  virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* phrStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* pvValue) = 0;
};

struct IMFMediaEventGenerator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
  // Starts one asynchronous wait for the next event. The callback must collect it with EndGetEvent
  // and call BeginGetEvent again to go on receiving.
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                                  IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult,
                                                IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                               HRESULT hrStatus, const PROPVARIANT* pvValue) = 0;
};

struct IMFMediaEventQueue : IUnknown {
  // Repeats the generator's reading methods without deriving from that interface, so an object
  // that owns a queue can forward its own event calls here.
  virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* pCallback,
                                                  IUnknown* punkState) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* pResult,
                                                IMFMediaEvent** ppEvent) = 0;
  // Takes a finished event, while the two methods below build one from its parts, with a variant
  // or an object as its value.
  virtual HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* pEvent) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType met,
                                                       REFGUID guidExtendedType, HRESULT hrStatus,
                                                       const PROPVARIANT* pvValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType met,
                                                       REFGUID guidExtendedType, HRESULT hrStatus,
                                                       IUnknown* pUnk) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

// ---- Sources and descriptors -------------------------------------------------
struct IMFMediaType : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) = 0;
};

struct IMFMediaTypeHandler : IUnknown {
  // ppMediaType is an optional output for a close match when the given type isn't supported.
  virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* pMediaType,
                                                         IMFMediaType** ppMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* pdwTypeCount) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* pMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** ppMediaType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;
};

struct IMFStreamDescriptor : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* pdwStreamIdentifier) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** ppMediaTypeHandler) = 0;
};

struct IMFPresentationDescriptor : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* pdwDescriptorCount) = 0;
  // Reports through pfSelected whether the stream is chosen, along with its descriptor.
  virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD dwIndex, BOOL* pfSelected,
                                                               IMFStreamDescriptor** ppDescriptor) = 0;
  // Takes the descriptor's index, as used by GetStreamDescriptorByIndex, and not the number from
  // GetStreamIdentifier.
  virtual HRESULT STDMETHODCALLTYPE SelectStream(DWORD dwDescriptorIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeselectStream(DWORD dwDescriptorIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** ppPresentationDescriptor) = 0;
};

struct IMFMediaSource : IMFMediaEventGenerator {
  virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* pdwCharacteristics) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(
      IMFPresentationDescriptor** ppPresentationDescriptor) = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};

struct IMFSourceResolver : IUnknown {
  // The object arrives as IUnknown, so the caller reads pObjectType and then queries for the
  // interface it needs.
  virtual HRESULT STDMETHODCALLTYPE CreateObjectFromURL(LPCWSTR pwszURL, DWORD dwFlags,
                                                        IPropertyStore* pProps,
                                                        MF_OBJECT_TYPE* pObjectType,
                                                        IUnknown** ppObject) = 0;
};

// ---- Topologies --------------------------------------------------------------
struct IMFTopologyNode : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE SetObject(IUnknown* pObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNodeType(MF_TOPOLOGY_TYPE* pType) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTopoNodeID(TOPOID* pID) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD* pcOutputs) = 0;
  // Links an output of this node to an input of the next. ConnectOutput(0, sink, 0) joins the
  // first output to the sink's first input.
  virtual HRESULT STDMETHODCALLTYPE ConnectOutput(DWORD dwOutputIndex,
                                                  IMFTopologyNode* pDownstreamNode,
                                                  DWORD dwInputIndexOnDownstreamNode) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetOutput(DWORD dwOutputIndex,
                                              IMFTopologyNode** ppDownstreamNode,
                                              DWORD* pdwInputIndexOnDownstreamNode) = 0;
};

struct IMFTopology : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetTopologyID(TOPOID* pID) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddNode(IMFTopologyNode* pNode) = 0;
  // Counts in a WORD, as GetNode indexes in one, so loop from 0 to the count less one.
  virtual HRESULT STDMETHODCALLTYPE GetNodeCount(WORD* pwNodes) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetNode(WORD wIndex, IMFTopologyNode** ppNode) = 0;
};

struct IMFActivate : IMFAttributes {
  // Creates the object on demand, which lets a topology node carry the activation object in place
  // of a finished sink.
  virtual HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** ppv) = 0;
  virtual HRESULT STDMETHODCALLTYPE ShutdownObject() = 0;
  virtual HRESULT STDMETHODCALLTYPE DetachObject() = 0;
};

// ---- Session, clock, services ------------------------------------------------
struct IMFClock : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* pdwCharacteristics) = 0;
  // Gives the clock time and the system time taken at the same moment, so one can be worked out
  // from the other later.
  virtual HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD dwReserved, LONGLONG* pllClockTime,
                                                      MFTIME* phnsSystemTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* pdwContinuityKey) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD dwReserved, MFCLOCK_STATE* peClockState) = 0;
};

struct IMFPresentationClock : IMFClock {
  virtual HRESULT STDMETHODCALLTYPE GetTime(MFTIME* phnsClockTime) = 0;
};

struct IMFMediaSession : IMFMediaEventGenerator {
  virtual HRESULT STDMETHODCALLTYPE SetTopology(DWORD dwSetTopologyFlags,
                                                IMFTopology* pTopology) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearTopologies() = 0;
  // The start position is a variant in the units pguidTimeFormat names, with a null GUID meaning
  // 100-nanosecond units. VT_EMPTY resumes from the current position, while VT_I8 holding
  // 50,000,000 seeks to five seconds.
  virtual HRESULT STDMETHODCALLTYPE Start(const GUID* pguidTimeFormat,
                                          const PROPVARIANT* pvarStartPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Closing is asynchronous and ends with MESessionClosed. Wait for that event before calling
  // Shutdown.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
  // Returns the base clock interface; query it for IMFPresentationClock to reach GetTime.
  virtual HRESULT STDMETHODCALLTYPE GetClock(IMFClock** ppClock) = 0;
};

struct IMFGetService : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetService(REFGUID guidService, REFIID riid,
                                               LPVOID* ppvObject) = 0;
};

// The audio policy's volume of a session's sound: a factor on its amplitude.
struct IMFSimpleAudioVolume : IUnknown {
  // The level runs from 0.0, silence, to 1.0, full volume. Being an amplitude factor, 0.5 lowers
  // the sound by about 6 dB.
  virtual HRESULT STDMETHODCALLTYPE SetMasterVolume(float fLevel) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMasterVolume(float* pfLevel) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMute(BOOL bMute) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) = 0;
};

// ---- Transforms ---------------------------------------------------------------
// A transform's processing is the session's business: the player only
// places one in a topology, its settings made.
struct IMFTransform : IUnknown {};

struct IMFVideoProcessorControl : IUnknown {};

struct IMFVideoProcessorControl2 : IMFVideoProcessorControl {
  // Turns the picture by uiRotation degrees (a MFVideoRotationFormat value),
  // whatever the input type states.
  virtual HRESULT STDMETHODCALLTYPE SetRotationOverride(UINT uiRotation) = 0;
};

// The values are the angles themselves, so they can go to SetRotationOverride without conversion.
enum MFVideoRotationFormat {
  MFVideoRotationFormat_0 = 0,
  MFVideoRotationFormat_90 = 90,
  MFVideoRotationFormat_180 = 180,
  MFVideoRotationFormat_270 = 270,
};

// ---- COM ---------------------------------------------------------------------
enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
};
constexpr HRESULT CLASS_E_NOAGGREGATION = (HRESULT)0x80040110;
constexpr HRESULT REGDB_E_CLASSNOTREG = (HRESULT)0x80040154;

struct IMFVideoDisplayControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetNativeVideoSize(SIZE* pszVideo, SIZE* pszARVideo) = 0;
  // A null rectangle leaves that side unchanged. const here applies to the pointer prcDest and not
  // to the RECT it points to.
  virtual HRESULT STDMETHODCALLTYPE SetVideoPosition(const MFVideoNormalizedRect* pnrcSource,
                                                     const LPRECT prcDest) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVideoPosition(MFVideoNormalizedRect* pnrcSource,
                                                     LPRECT prcDest) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetVideoWindow(HWND* phwndVideo) = 0;
  virtual HRESULT STDMETHODCALLTYPE RepaintVideo() = 0;
};
