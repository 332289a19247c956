// The platform's runtime, kernel helpers, attributes, events and topologies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "comobject.h"
#include "comptr.h"
#include "faults.h"
#include "mfplatform.h"
#include "support/wait.h"

using wp::ComPtr;

namespace {

// Tests the platform layer from the bottom up: start-up counting, work items and async results,
// kernel events and last error, text conversion, COM lookup, attributes, media events, event
// queues and topologies. Tests that need a running platform derive from this fixture, which pairs
// MFStartup with MFShutdown, while the Startup tests drive the count themselves. Asynchronous
// tests hand a callback to the work queue, wait until enough invocations are recorded, and only
// then inspect them. Recorded results refer back to their callback, so tests clear them before
// finishing.
class PlatformStarted : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
  void TearDown() override { MFShutdown(); }
};

// Records each Invoke: thread, result and (for events) the event.
class RecordingCallback : public wp::ComObject<IMFAsyncCallback> {
 public:
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  // Runs on a work queue thread while the test thread reads, hence the lock. Retaining the result
  // keeps it valid after the call returns, but also forms a reference cycle with this callback
  // that lasts until Clear.
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
    results_.push_back(ComPtr<IMFAsyncResult>::Retain(result));
    cond_.notify_all();
    return S_OK;
  }
  // The count n is cumulative since construction or the last Clear, not the number of new calls.
  // With ms = 0 it simply reports whether n results are there already; false means the time ran
  // out.
  bool WaitFor(size_t n, int ms = 2000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return results_.size() >= n; });
  }
  // Returns a copy so that the caller can iterate without holding the lock.
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  // The index is not checked, so wait for at least i + 1 results first.
  ComPtr<IMFAsyncResult> result(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_[i].Clone();
  }
  // Drops the retained results, which breaks the cycle with this callback, and makes WaitFor count
  // from zero again.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.clear();
    threads_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  std::vector<std::thread::id> threads_;
  std::vector<ComPtr<IMFAsyncResult>> results_;
};

// The next version up is refused too, so a caller built for a newer platform does not get through.
TEST(Startup, VersionIsChecked) {
  EXPECT_EQ(MFStartup(0x00010000, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
  EXPECT_EQ(MFStartup(MF_VERSION + 1, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  EXPECT_EQ(MFShutdown(), S_OK);
}

// The start count goes 2, 1, 0, stays at 0 on the extra shutdown, then goes to 1 and back to 0.
// Work items are accepted only while it is above zero, which is how the test observes it.
TEST(Startup, CountedAcrossUsers) {
  auto callback = ComPtr<RecordingCallback>(new RecordingCallback);
  ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  MFShutdown();
  // One start-up still stands: the work queue runs.
  ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback.get(), nullptr), S_OK);
  // Waiting here makes sure the item has run before the last shutdown takes the queue away.
  EXPECT_TRUE(callback->WaitFor(1));
  MFShutdown();
  EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback.get(), nullptr), MF_E_SHUTDOWN);
  // An extra shutdown does not go below zero and break the next start.
  EXPECT_EQ(MFShutdown(), S_OK);
  ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback.get(), nullptr), S_OK);
  // Two in total: one from before the shutdown and one now. The refused item in between must not
  // have been invoked.
  EXPECT_TRUE(callback->WaitFor(2));
  MFShutdown();
  callback->Clear();  // results hold the callback
}

// A start that fails must not count as a user. If it did, the work item below would be accepted
// instead of getting MF_E_SHUTDOWN.
TEST(Startup, InjectedFailureLeavesCountAlone) {
  wp::faults::Fail(wp::faults::Op::Startup, E_OUTOFMEMORY);
  EXPECT_EQ(MFStartup(MF_VERSION), E_OUTOFMEMORY);
  auto callback = ComPtr<RecordingCallback>(new RecordingCallback);
  EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback.get(), nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(MFStartup(MF_VERSION), S_OK);  // armed once only
  MFShutdown();
}

// Work items must be asynchronous even when the queue is idle, so that a caller holding a lock is
// not re-entered from inside MFPutWorkItem. The test also checks that the state object comes back
// unchanged.
TEST_F(PlatformStarted, WorkItemsRunOffTheCallersThread) {
  auto callback = ComPtr<RecordingCallback>(new RecordingCallback);
  IMFAttributes* state = nullptr;
  ASSERT_EQ(MFCreateAttributes(&state, 0), S_OK);
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback.get(), state), S_OK);
  ASSERT_TRUE(callback->WaitFor(20));
  for (auto id : callback->threads()) EXPECT_NE(id, std::this_thread::get_id());
  ComPtr<IUnknown> got;
  ASSERT_EQ(callback->result(0)->GetState(got.put()), S_OK);
  // COM identity is defined on IUnknown: asking one object for it gives the same pointer each
  // time, whereas pointers to other interfaces may differ. Both sides are therefore compared as
  // IUnknown.
  ComPtr<IUnknown> expected = wp::QueryAs<IUnknown>(state, IID_IUnknown);
  EXPECT_EQ(got.get(), expected.get());
  // A borrowed pointer: it carries no reference of its own, so it must not be released.
  EXPECT_EQ(callback->result(0)->GetStateNoAddRef(), got.get());
  // state is a raw pointer, so the reference from MFCreateAttributes has to be given back by hand.
  state->Release();
  callback->Clear();
}

// Covers a result built by hand instead of by MFPutWorkItem: its status can be changed, its object
// is returned, and a missing state is reported as an error by GetState but as null by
// GetStateNoAddRef.
TEST_F(PlatformStarted, AsyncResultCarriesObjectStatusAndState) {
  auto callback = ComPtr<RecordingCallback>(new RecordingCallback);
  ComPtr<IMFAttributes> object;
  ASSERT_EQ(MFCreateAttributes(object.put(), 0), S_OK);
  ComPtr<IMFAsyncResult> result;
  ASSERT_EQ(MFCreateAsyncResult(object.get(), callback.get(), nullptr, result.put()), S_OK);
  EXPECT_EQ(result->GetStatus(), S_OK);
  EXPECT_EQ(result->SetStatus(E_ABORT), S_OK);
  EXPECT_EQ(result->GetStatus(), E_ABORT);
  ComPtr<IUnknown> got;
  EXPECT_EQ(result->GetObject(got.put()), S_OK);
  EXPECT_NE(got.get(), nullptr);
  EXPECT_EQ(result->GetState(got.put()), E_POINTER);  // no state given
  EXPECT_EQ(result->GetStateNoAddRef(), nullptr);
  EXPECT_EQ(MFInvokeCallback(result.get()), S_OK);
  ASSERT_TRUE(callback->WaitFor(1));
  // The callback receives the very result passed to MFInvokeCallback, so the status and object set
  // on it reach the receiver.
  EXPECT_EQ(callback->result(0).get(), result.get());
  callback->Clear();
}

TEST(Kernel, AutoResetEventWakesOneWaitThenResets) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // A zero timeout polls: it reports the state without blocking.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(event);
  });
  // The 5000 ms is only a ceiling against a hang; the setter signals after about 30 ms, so the
  // wait really blocks first.
  EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // consumed by the wait
  EXPECT_TRUE(CloseHandle(event));
}

// The second argument selects manual reset and the third starts the event signalled. A successful
// wait consumes nothing, so both polls succeed and only ResetEvent ends the signal.
TEST(Kernel, ManualResetEventStaysSignalled) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(event));
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(event));
}

TEST(Kernel, WaitTimesOutAfterItsTime) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 100), WAIT_TIMEOUT);
  // Only the lower bound is checked, since a loaded machine may wake the thread late. steady_clock
  // keeps wall clock changes out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  CloseHandle(event);
}

TEST(Kernel, BadHandlesFailCleanly) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(event));
  // Covers a handle that was valid once, a null one and an arbitrary value. All three must be
  // recognised as bad without being followed as pointers.
  for (HANDLE h : {event, (HANDLE) nullptr, (HANDLE)0xdeadbeef}) {
    // Cleared on each round so that the error seen below comes from this SetEvent and not from the
    // handle before.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(h));
  }
}

// The fault is armed as an HRESULT but must surface as a plain Win32 code in the last error.
// ERROR_NOT_ENOUGH_MEMORY is 8, and wrapping it again gives 0x80070008.
TEST(Kernel, InjectedEventFailureSetsLastError) {
  wp::faults::Fail(wp::faults::Op::CreateEvent, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
  SetLastError(0);
  EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(HRESULT_FROM_WIN32(GetLastError()), (HRESULT)0x80070008);
}

// The new thread begins with 0 rather than inheriting 42, and the 7 it stores does not reach this
// thread. The join makes sure that store has happened before the final check.
TEST(Kernel, LastErrorIsPerThread) {
  SetLastError(42);
  std::thread other([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(7);
  });
  other.join();
  EXPECT_EQ(GetLastError(), 42u);
}

// Zero stays S_OK, other codes get 0x80070000 added over their low 16 bits, and values that are
// already failures pass through unchanged. For 0x12345 the low half is 0x2345, giving 0x80072345.
TEST(Kernel, HresultFromWin32) {
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_EQ(HRESULT_FROM_WIN32(2), (HRESULT)0x80070002);
  EXPECT_EQ(HRESULT_FROM_WIN32(0x12345), (HRESULT)0x80072345);  // low 16 bits only
  EXPECT_EQ(HRESULT_FROM_WIN32(0x80004005), (HRESULT)0x80004005);  // already a failure
}

struct ConversionCase {
  // Becomes the test name suffix, so it must be unique and use only letters, digits and
  // underscores.
  const char* name;
  const char* input;
  int length;  // -1: NUL-terminated
  int expected;  // units, terminator included for -1; 0 = failure
  // Compared over all returned units, so cases with length -1 include the terminator here.
  std::wstring wide;
  // Read only when expected is 0.
  DWORD error;
};

class MultiByteConversion : public testing::TestWithParam<ConversionCase> {};

// Follows the usual two-call pattern: a call with no buffer returns the size needed, and a second
// call with that size fills it. Failing cases stop after the first call, because there is no size
// to go on with.
TEST_P(MultiByteConversion, MeasuresThenConverts) {
  const ConversionCase& c = GetParam();
  SetLastError(0);
  int n = MultiByteToWideChar(CP_ACP, 0, c.input, c.length, nullptr, 0);
  EXPECT_EQ(n, c.expected);
  if (c.expected == 0) {
    EXPECT_EQ(GetLastError(), c.error);
    return;
  }
  // Four spare units filled with a marker make a write past the count visible.
  std::vector<wchar_t> buffer(static_cast<size_t>(n) + 4, L'#');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, c.input, c.length, buffer.data(), n), n);
  EXPECT_EQ(std::wstring(buffer.data(), static_cast<size_t>(n)), c.wide);
  EXPECT_EQ(buffer[static_cast<size_t>(n)], L'#');  // nothing written past the count
  // With n = 1 the shortened size would be 0, which asks for a measurement instead of a
  // conversion, so the empty string skips this check.
  if (n > 1) {  // a buffer one short fails rather than truncating
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, c.input, c.length, buffer.data(), n - 1), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  }
}

// In the utf8 case, five units for /tmp/, three for the accented word, one for U+1F3B5 and the
// terminator make 10, which relies on wchar_t holding that code point in a single unit. The
// bad_lead literal is split because the hex escape would otherwise swallow the b. The last two
// inputs are well-formed bit patterns that UTF-8 forbids: a two-byte slash and the surrogate
// U+D800.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiByteConversion,
    testing::Values(
        ConversionCase{"ascii", "/tmp/a.mp4", -1, 11, std::wstring(L"/tmp/a.mp4") + L'\0', 0},
        ConversionCase{"empty", "", -1, 1, std::wstring(1, L'\0'), 0},
        ConversionCase{"utf8", "/tmp/\xc3\xa9t\xc3\xa9\xf0\x9f\x8e\xb5", -1, 10,
                       std::wstring(L"/tmp/\u00e9t\u00e9\U0001F3B5") + L'\0', 0},
        ConversionCase{"explicit_length", "abcdef", 3, 3, L"abc", 0},
        ConversionCase{"null", nullptr, -1, 0, L"", ERROR_INVALID_PARAMETER},
        ConversionCase{"zero_length", "abc", 0, 0, L"", ERROR_INVALID_PARAMETER},
        ConversionCase{"bad_lead", "a\xff" "b", -1, 0, L"", ERROR_NO_UNICODE_TRANSLATION},
        ConversionCase{"cut_sequence", "a\xc3", -1, 0, L"", ERROR_NO_UNICODE_TRANSLATION},
        ConversionCase{"overlong", "\xc0\xaf", -1, 0, L"", ERROR_NO_UNICODE_TRANSLATION},
        ConversionCase{"surrogate", "\xed\xa0\x80", -1, 0, L"", ERROR_NO_UNICODE_TRANSLATION}),
    [](const testing::TestParamInfo<ConversionCase>& info) { return std::string(info.param.name); });

TEST(QISearch, AnswersTableEntriesAndIUnknownFromTheFirst) {
  struct Both : IMFAsyncCallback, IMFClock {
    // Counts calls without ever deleting, as the object is on the stack. The two successful
    // lookups below bring it from 1 to 3.
    LONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD, LONGLONG*, MFTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE*) override { return E_NOTIMPL; }
  } object;
  // IMFClock is the second base, so its entry has a nonzero offset, and a lookup that ignored
  // offsets would fail the first pointer check.
  static const QITAB table[] = {
      {&IID_IMFAsyncCallback, static_cast<int>(OFFSETOFCLASS(IMFAsyncCallback, Both))},
      {&IID_IMFClock, static_cast<int>(OFFSETOFCLASS(IMFClock, Both))},
      {nullptr, 0}};
  void* p = nullptr;
  ASSERT_EQ(QISearch(&object, table, IID_IMFClock, &p), S_OK);
  EXPECT_EQ(p, static_cast<IMFClock*>(&object));
  ASSERT_EQ(QISearch(&object, table, IID_IUnknown, &p), S_OK);
  EXPECT_EQ(p, static_cast<IMFAsyncCallback*>(&object));
  EXPECT_EQ(object.refs, 3);
  EXPECT_EQ(QISearch(&object, table, IID_IMFMediaEvent, &p), E_NOINTERFACE);
  // p still held the previous answer, so a failed lookup must actively clear it.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(QISearch(&object, table, IID_IMFClock, nullptr), E_POINTER);
}

TEST(Attributes, TypedGettersAndErrors) {
  ComPtr<IMFAttributes> a;
  ASSERT_EQ(MFCreateAttributes(a.put(), 4), S_OK);
  UINT32 u32 = 0;
  UINT64 u64 = 0;
  EXPECT_EQ(a->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &u32), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(a->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, 100), S_OK);
  EXPECT_EQ(a->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &u32), S_OK);
  EXPECT_EQ(u32, 100u);
  // Getters do not convert: a stored UINT32 is a type error for GetUINT64, distinct from the
  // not-found error for an absent key.
  EXPECT_EQ(a->GetUINT64(MF_EVENT_TOPOLOGY_STATUS, &u64), MF_E_INVALIDTYPE);
  EXPECT_EQ(a->SetUINT64(MF_PD_DURATION, 123456789012345ull), S_OK);
  EXPECT_EQ(a->GetUINT64(MF_PD_DURATION, &u64), S_OK);
  EXPECT_EQ(u64, 123456789012345ull);
  EXPECT_EQ(a->GetUINT32(MF_PD_DURATION, &u32), MF_E_INVALIDTYPE);
  EXPECT_EQ(a->SetGUID(MF_TOPONODE_SOURCE, MFMediaType_Audio), S_OK);
  GUID g{};
  EXPECT_EQ(a->GetGUID(MF_TOPONODE_SOURCE, &g), S_OK);
  EXPECT_EQ(g, MFMediaType_Audio);
  EXPECT_EQ(a->SetUINT32(MF_PD_DURATION, 5), S_OK);  // replaces, any type
  EXPECT_EQ(a->GetUINT32(MF_PD_DURATION, &u32), S_OK);
  UINT32 count = 0;
  EXPECT_EQ(a->GetCount(&count), S_OK);
  // The duration was written twice but counts once, next to the status and the source GUID.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(a->DeleteItem(MF_PD_DURATION), S_OK);
  EXPECT_EQ(a->GetItem(MF_PD_DURATION, nullptr), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(a->GetItem(MF_EVENT_TOPOLOGY_STATUS, nullptr), S_OK);
  // The key is also absent at this point, so this fixes which of the two errors wins.
  EXPECT_EQ(a->GetUINT32(MF_PD_DURATION, nullptr), E_POINTER);
}

TEST(Attributes, UnknownValuesAreReferencedAndQueried) {
  ComPtr<IMFAttributes> a, inner;
  ASSERT_EQ(MFCreateAttributes(a.put(), 0), S_OK);
  ASSERT_EQ(MFCreateAttributes(inner.put(), 0), S_OK);
  ASSERT_EQ(a->SetUnknown(MF_TOPONODE_SOURCE, inner.get()), S_OK);
  ComPtr<IMFAttributes> back;
  EXPECT_EQ(a->GetUnknown(MF_TOPONODE_SOURCE, IID_IMFAttributes, back.put_void()), S_OK);
  EXPECT_EQ(back.get(), inner.get());
  ComPtr<IMFMediaEvent> wrong;
  EXPECT_EQ(a->GetUnknown(MF_TOPONODE_SOURCE, IID_IMFMediaEvent, wrong.put_void()), E_NOINTERFACE);
  a->SetUINT32(MF_PD_DURATION, 1);
  // The type is examined before any interface is asked for: an integer gives MF_E_INVALIDTYPE,
  // whereas an object lacking the interface gives E_NOINTERFACE.
  EXPECT_EQ(a->GetUnknown(MF_PD_DURATION, IID_IUnknown, wrong.put_void()), MF_E_INVALIDTYPE);
  PROPVARIANT var;
  PropVariantInit(&var);
  ASSERT_EQ(a->GetItem(MF_TOPONODE_SOURCE, &var), S_OK);
  EXPECT_EQ(var.vt, VT_UNKNOWN);
  // The variant owns a reference after GetItem, so leaving out this call would leak the inner
  // store.
  EXPECT_EQ(PropVariantClear(&var), S_OK);
  EXPECT_EQ(var.vt, VT_EMPTY);
}

TEST(MediaEvents, CarryTypeStatusAndValue) {
  ComPtr<IMFAttributes> object;
  MFCreateAttributes(object.put(), 0);
  PROPVARIANT value;
  PropVariantInit(&value);
  // Filled by hand without AddRef, so value merely borrows the pointer. It must not be passed to
  // PropVariantClear, which would release a reference it does not own.
  value.vt = VT_UNKNOWN;
  value.punkVal = object.get();
  ComPtr<IMFMediaEvent> event;
  // The failure code here is the event's payload; creating the event still succeeds.
  ASSERT_EQ(MFCreateMediaEvent(MESessionTopologySet, GUID_NULL, MF_E_INVALIDMEDIATYPE, &value,
                               event.put()),
            S_OK);
  MediaEventType type = 0;
  HRESULT status = S_OK;
  EXPECT_EQ(event->GetType(&type), S_OK);
  EXPECT_EQ(type, static_cast<MediaEventType>(MESessionTopologySet));
  EXPECT_EQ(event->GetStatus(&status), S_OK);
  EXPECT_EQ(status, MF_E_INVALIDMEDIATYPE);
  PROPVARIANT out;
  PropVariantInit(&out);
  ASSERT_EQ(event->GetValue(&out), S_OK);
  ASSERT_EQ(out.vt, VT_UNKNOWN);
  EXPECT_EQ(out.punkVal, static_cast<IUnknown*>(object.get()));
  // Unlike value, out holds its own reference from GetValue and has to be cleared.
  PropVariantClear(&out);
  // An event is an attribute store as well, so extra details such as the topology status travel on
  // it.
  EXPECT_EQ(event->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, MF_TOPOSTATUS_READY), S_OK);
  UINT32 status32 = 0;
  EXPECT_EQ(event->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &status32), S_OK);
  EXPECT_EQ(status32, static_cast<UINT32>(MF_TOPOSTATUS_READY));
  EXPECT_EQ(event->GetType(nullptr), E_POINTER);
  EXPECT_EQ(MFCreateMediaEvent(MEError, GUID_NULL, E_FAIL, nullptr, nullptr), E_POINTER);
}

// Adds a fresh event queue and recording callback to the started platform. Teardown runs in the
// reverse sense: the queue is shut down first so that it drops any waiting request, the recorded
// results are cleared to break their cycle with the callback, and the platform stops last.
class EventQueueTest : public PlatformStarted {
 protected:
  void SetUp() override {
    PlatformStarted::SetUp();
    ASSERT_EQ(MFCreateEventQueue(queue.put()), S_OK);
    callback = ComPtr<RecordingCallback>(new RecordingCallback);
  }
  void TearDown() override {
    queue->Shutdown();
    queue.reset();
    callback->Clear();
    callback.reset();
    PlatformStarted::TearDown();
  }
  // Turns the i-th recorded result into its event through EndGetEvent and returns the type, or 0
  // if no event came back. Call it only after WaitFor(i + 1) has succeeded.
  MediaEventType TypeOf(size_t i) {
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(queue->EndGetEvent(callback->result(i).get(), event.put()), S_OK);
    MediaEventType type = 0;
    if (event) event->GetType(&type);
    return type;
  }
  ComPtr<IMFMediaEventQueue> queue;
  ComPtr<RecordingCallback> callback;
};

TEST_F(EventQueueTest, DeliversInOrderOnePerRequest) {
  // All three are queued before anyone asks, so the queue has to store them. The types are
  // deliberately not in numeric order, which tells arrival order from sorting.
  for (MediaEventType t : {101u, 111u, 103u})
    ASSERT_EQ(queue->QueueEventParamVar(t, GUID_NULL, S_OK, nullptr), S_OK);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(queue->BeginGetEvent(callback.get(), nullptr), S_OK);
    // Waiting inside the loop keeps one request outstanding at a time, since a second one would be
    // refused while the first is pending.
    ASSERT_TRUE(callback->WaitFor(i + 1));
  }
  EXPECT_EQ(TypeOf(0), 101u);
  EXPECT_EQ(TypeOf(1), 111u);
  EXPECT_EQ(TypeOf(2), 103u);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(callback->WaitFor(4, 0));  // no request, no delivery
}

TEST_F(EventQueueTest, WaitingRequestIsAnsweredByTheNextEvent) {
  ASSERT_EQ(queue->BeginGetEvent(callback.get(), nullptr), S_OK);
  // The queue is empty, so the first request is still waiting. Repeating it with the same callback
  // is an error, and so is a synchronous read, which would compete for the same event.
  EXPECT_EQ(queue->BeginGetEvent(callback.get(), nullptr), MF_E_MULTIPLE_BEGIN);
  IMFMediaEvent* sync = nullptr;
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &sync), MF_E_MULTIPLE_SUBSCRIBERS);
  ASSERT_EQ(queue->QueueEventParamUnk(MESessionClosed, GUID_NULL, S_OK, nullptr), S_OK);
  ASSERT_TRUE(callback->WaitFor(1));
  // Delivery goes through a work queue thread, not the thread that queued the event.
  EXPECT_NE(callback->threads()[0], std::this_thread::get_id());
  EXPECT_EQ(TypeOf(0), static_cast<MediaEventType>(MESessionClosed));
}

TEST_F(EventQueueTest, SynchronousGetEvent) {
  IMFMediaEvent* event = nullptr;
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_NO_EVENTS_AVAILABLE);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue->QueueEventParamVar(MEError, GUID_NULL, E_FAIL, nullptr);
  });
  // Without the no-wait flag the call blocks on the empty queue until the poster thread adds its
  // event.
  ASSERT_EQ(queue->GetEvent(0, &event), S_OK);
  poster.join();
  HRESULT status = S_OK;
  event->GetStatus(&status);
  EXPECT_EQ(status, E_FAIL);
  event->Release();
}

// First a complete round trip, then a request that finds the queue empty and stays pending.
// Shutdown must release that request, or it would keep the callback alive, and must refuse both
// new events and new requests.
TEST_F(EventQueueTest, ShutdownDropsTheSubscriberAndRefusesMore) {
  ASSERT_EQ(queue->QueueEventParamVar(MEError, GUID_NULL, S_OK, nullptr), S_OK);
  ASSERT_EQ(queue->BeginGetEvent(callback.get(), nullptr), S_OK);
  ASSERT_TRUE(callback->WaitFor(1));
  ASSERT_EQ(queue->BeginGetEvent(callback.get(), nullptr), S_OK);  // waits, holding the callback
  ASSERT_EQ(queue->Shutdown(), S_OK);
  EXPECT_EQ(queue->QueueEventParamVar(MEError, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(queue->BeginGetEvent(callback.get(), nullptr), MF_E_SHUTDOWN);
  // The delivered result still refers to the callback, so it has to go before references are
  // counted.
  callback->Clear();
  // Only our own reference is left once the work queue has let go of the
  // result it delivered: the queue dropped the waiting request.
  EXPECT_EQ(wp::test::ReferencesBeyond(callback.get()), 0u);
}

// Builds the smallest useful graph, one source node feeding one output node, then reads it back
// through the topology to check that nodes, links and attached objects keep their identity.
TEST(Topology, NodesObjectsAndConnections) {
  ComPtr<IMFTopology> topology;
  ComPtr<IMFTopologyNode> source, output;
  ComPtr<IMFActivate> activate;
  ASSERT_EQ(MFCreateTopology(topology.put()), S_OK);
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, source.put()), S_OK);
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, output.put()), S_OK);
  ASSERT_EQ(MFCreateAudioRendererActivate(activate.put()), S_OK);
  EXPECT_EQ(output->SetObject(activate.get()), S_OK);
  EXPECT_EQ(output->SetUINT32(MF_TOPONODE_STREAMID, 0), S_OK);
  ASSERT_EQ(topology->AddNode(source.get()), S_OK);
  ASSERT_EQ(topology->AddNode(output.get()), S_OK);
  // The same node may not be added twice; the count of 2 below confirms that neither refused call
  // left anything behind.
  EXPECT_EQ(topology->AddNode(output.get()), E_INVALIDARG);
  EXPECT_EQ(topology->AddNode(nullptr), E_POINTER);
  ASSERT_EQ(source->ConnectOutput(0, output.get(), 0), S_OK);
  EXPECT_EQ(output->ConnectOutput(0, source.get(), 0), E_INVALIDARG);  // an output node ends a branch
  WORD count = 0;
  EXPECT_EQ(topology->GetNodeCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  ComPtr<IMFTopologyNode> node, downstream;
  // Valid indices are 0 and 1, so the count itself is the first one out of range.
  EXPECT_EQ(topology->GetNode(2, node.put()), MF_E_INVALIDINDEX);
  ASSERT_EQ(topology->GetNode(0, node.put()), S_OK);
  // Starts at a value that is not a valid answer here, so the 0 read later shows that GetOutput
  // wrote it.
  DWORD input = 9;
  ASSERT_EQ(node->GetOutput(0, downstream.put(), &input), S_OK);
  EXPECT_EQ(downstream.get(), output.get());
  EXPECT_EQ(input, 0u);
  EXPECT_EQ(node->GetOutput(1, downstream.put(), &input), MF_E_INVALIDINDEX);
  ComPtr<IUnknown> object;
  ASSERT_EQ(output->GetObject(object.put()), S_OK);
  // GetObject hands back a plain IUnknown, so it is converted to the original interface before the
  // pointers are compared.
  ComPtr<IMFActivate> back = wp::QueryAs<IMFActivate>(object.get(), IID_IMFActivate);
  EXPECT_EQ(back.get(), activate.get());
  EXPECT_EQ(source->GetObject(object.put()), E_FAIL);
  MF_TOPOLOGY_TYPE type;
  EXPECT_EQ(output->GetNodeType(&type), S_OK);
  EXPECT_EQ(type, MF_TOPOLOGY_OUTPUT_NODE);
  // 7 is not one of the node types, and the cast is what lets it past the compiler.
  EXPECT_EQ(MFCreateTopologyNode(static_cast<MF_TOPOLOGY_TYPE>(7), node.put()), E_INVALIDARG);
}

// These calls run without MFStartup. MFPutWorkItem therefore has to report the null callback ahead
// of the stopped platform, which would give MF_E_SHUTDOWN.
TEST(NullOutPointers, AreRefused) {
  EXPECT_EQ(MFCreateTopology(nullptr), E_POINTER);
  EXPECT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, nullptr), E_POINTER);
  EXPECT_EQ(MFCreateAudioRendererActivate(nullptr), E_POINTER);
  EXPECT_EQ(MFCreateVideoRendererActivate(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(MFCreateAttributes(nullptr, 0), E_POINTER);
  EXPECT_EQ(MFCreateEventQueue(nullptr), E_POINTER);
  EXPECT_EQ(MFCreateAsyncResult(nullptr, nullptr, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(MFInvokeCallback(nullptr), E_POINTER);
  EXPECT_EQ(PropVariantClear(nullptr), E_POINTER);
}

}  // namespace

namespace {

// Each Invoke notes when it starts and ends; a short sleep makes overlap visible.
class SlowCallback : public wp::ComObject<IMFAsyncCallback> {
 public:
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    // The increment returns the new number of calls in progress: 1 when calls are serialised, 2 or
    // more when they overlap.
    int running = ++running_;
    maxRunning_ = std::max(maxRunning_.load(), running);
    auto* state = result->GetStateNoAddRef();
    UINT32 n = 0;
    // Each work item carries its submission index in this attribute.
    wp::QueryAs<IMFAttributes>(state, IID_IMFAttributes)->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &n);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      // The lock covers only the append, not the sleep, so the callback itself does not serialise
      // overlapping calls and hide what the test looks for.
      std::lock_guard<std::mutex> lock(mutex_);
      order_.push_back(n);
    }
    --running_;
    return S_OK;
  }
  std::vector<UINT32> order() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order_;
  }
  int maxRunning() const { return maxRunning_; }

 private:
  std::atomic<int> running_{0};
  std::atomic<int> maxRunning_{0};
  std::mutex mutex_;
  std::vector<UINT32> order_;
};

// Two callbacks get the same 40 numbers interleaved. Each must see 0 to 39 in order with no
// overlap of its own calls; how the two run relative to each other is left open.
TEST_F(PlatformStarted, OneCallbacksItemsRunInOrderOneAtATime) {
  constexpr UINT32 kItems = 40;
  auto a = ComPtr<SlowCallback>(new SlowCallback);
  auto b = ComPtr<SlowCallback>(new SlowCallback);
  for (UINT32 i = 0; i < kItems; ++i) {
    for (SlowCallback* callback : {a.get(), b.get()}) {
      // Goes out of scope after every submission, so the pending work item must hold its own
      // reference to the state.
      ComPtr<IMFAttributes> state;
      MFCreateAttributes(state.put(), 1);
      state->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, i);
      ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback, state.get()), S_OK);
    }
  }
  auto start = std::chrono::steady_clock::now();
  // Polls until both are done. At 2 ms an item, one callback needs at least 80 ms for its 40
  // items, so the 10 second limit only matters if something hangs.
  while ((a->order().size() < kItems || b->order().size() < kItems) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (SlowCallback* callback : {a.get(), b.get()}) {
    auto order = callback->order();
    // Must be an ASSERT: after a timeout the list may be short, and the loop below indexes it up
    // to kItems - 1.
    ASSERT_EQ(order.size(), kItems);
    for (UINT32 i = 0; i < kItems; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(callback->maxRunning(), 1);
  }
}

}  // namespace
