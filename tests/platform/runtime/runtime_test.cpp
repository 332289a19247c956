// The runtime: start-up, the work queue, async results, media events and event queues.
#include <gtest/gtest.h>

#include <algorithm>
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

// Tests the start-up count, the work queue, async results, media events and event queues by
// driving the MF calls directly and watching what comes back through callbacks. Work is handed
// over on the test's thread and reaches a callback's Invoke on another, so the callbacks keep what
// they saw under a mutex, and the tests wait for it before they check it. Tests that need the
// platform running derive from a fixture that pairs one MFStartup with one MFShutdown; the Startup
// tests make those calls themselves, since the count is what they check. A callback that keeps its
// results must be cleared before it is let go.
class PlatformStarted : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
  void TearDown() override { MFShutdown(); }
};

// Records each Invoke: thread, result and (for events) the event.
class RecordingCallback : public wp::ComObject<IMFAsyncCallback> {
 public:
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  // Keeps a reference to the result, so a test can read it after the work queue has let go of it.
  // The result in turn holds this callback, a cycle that lasts until Clear.
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.push_back(std::this_thread::get_id());
    results_.push_back(ComPtr<IMFAsyncResult>::Retain(result));
    cond_.notify_all();
    return S_OK;
  }
  // Waits for a total since the last Clear, not for n new results: after one delivery, WaitFor(2)
  // waits for one more. With ms at 0 it only looks at the count as it stands. False means the time
  // ran out.
  bool WaitFor(size_t n, int ms = 2000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return results_.size() >= n; });
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  // The index is not checked: wait for at least i + 1 results first. The clone gives the caller a
  // reference of its own, which outlasts a Clear.
  ComPtr<IMFAsyncResult> result(size_t i) {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_[i].Clone();
  }
  // Breaks the cycle between the callback and its recorded results. Call it while holding a
  // reference of your own, as the results give up theirs here. Counting for WaitFor starts again
  // at zero.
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

TEST(Startup, VersionIsChecked) {
  EXPECT_EQ(MFStartup(0x00010000, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
  EXPECT_EQ(MFStartup(MF_VERSION + 1, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
  // Only the accepted start-up is paired with a shutdown; the two refused ones have nothing to
  // undo.
  ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  EXPECT_EQ(MFShutdown(), S_OK);
}

TEST(Startup, CountedAcrossUsers) {
  auto callback = ComPtr<RecordingCallback>(new RecordingCallback);
  ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  MFShutdown();
  // One start-up still stands: the work queue runs.
  ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback.get(), nullptr), S_OK);
  EXPECT_TRUE(callback->WaitFor(1));
  MFShutdown();
  // The count has gone 2, 1, 0, so the queue refuses work until the next start-up.
  EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback.get(), nullptr), MF_E_SHUTDOWN);
  // An extra shutdown does not go below zero and break the next start.
  EXPECT_EQ(MFShutdown(), S_OK);
  ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback.get(), nullptr), S_OK);
  // Two in total: the item from before the restart, still recorded, and the one just put. The item
  // refused in between adds nothing.
  EXPECT_TRUE(callback->WaitFor(2));
  MFShutdown();
  callback->Clear();  // results hold the callback
}

TEST(Startup, InjectedFailureLeavesCountAlone) {
  wp::faults::Fail(wp::faults::Op::Startup, E_OUTOFMEMORY);
  EXPECT_EQ(MFStartup(MF_VERSION), E_OUTOFMEMORY);
  auto callback = ComPtr<RecordingCallback>(new RecordingCallback);
  // Had the failed start-up been counted, the queue would take this item.
  EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback.get(), nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(MFStartup(MF_VERSION), S_OK);  // armed once only
  MFShutdown();
}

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
  // COM compares identity by the pointer that a query for IUnknown returns; an IMFAttributes
  // pointer to the same object need not be equal to it.
  ComPtr<IUnknown> expected = wp::QueryAs<IUnknown>(state, IID_IUnknown);
  EXPECT_EQ(got.get(), expected.get());
  EXPECT_EQ(callback->result(0)->GetStateNoAddRef(), got.get());
  // The raw pointer from MFCreateAttributes carries a reference that no ComPtr releases, so it is
  // given back by hand.
  state->Release();
  callback->Clear();
}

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
  // Unlike MFPutWorkItem, which is given a callback and a state, this is given a finished result.
  // The callback must receive that very object, with the status set on it, hence the pointer
  // comparison below.
  EXPECT_EQ(MFInvokeCallback(result.get()), S_OK);
  ASSERT_TRUE(callback->WaitFor(1));
  EXPECT_EQ(callback->result(0).get(), result.get());
  callback->Clear();
}

TEST(MediaEvents, CarryTypeStatusAndValue) {
  ComPtr<IMFAttributes> object;
  MFCreateAttributes(object.put(), 0);
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_UNKNOWN;
  // Lends the pointer without adding a reference: `object` keeps ownership, so `value` must not be
  // cleared.
  value.punkVal = object.get();
  ComPtr<IMFMediaEvent> event;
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
  // GetValue handed out a copy with a reference of its own, which this releases.
  PropVariantClear(&out);
  // An event is an attribute store too, so a topology status travels on it next to its type,
  // status and value.
  EXPECT_EQ(event->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, MF_TOPOSTATUS_READY), S_OK);
  UINT32 status32 = 0;
  EXPECT_EQ(event->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &status32), S_OK);
  EXPECT_EQ(status32, static_cast<UINT32>(MF_TOPOSTATUS_READY));
  EXPECT_EQ(event->GetType(nullptr), E_POINTER);
  EXPECT_EQ(MFCreateMediaEvent(MEError, GUID_NULL, E_FAIL, nullptr, nullptr), E_POINTER);
}

// Gives a test a fresh queue and a recording callback on a started platform. Requests go in with
// the callback, and the results it records are turned back into events by TypeOf.
class EventQueueTest : public PlatformStarted {
 protected:
  void SetUp() override {
    PlatformStarted::SetUp();
    ASSERT_EQ(MFCreateEventQueue(queue.put()), S_OK);
    callback = ComPtr<RecordingCallback>(new RecordingCallback);
  }
  // The order matters: shutting the queue down drops a request still waiting with the callback,
  // Clear then breaks the callback's cycle with its results, and the platform stops last, when the
  // objects that use it have been let go.
  void TearDown() override {
    queue->Shutdown();
    queue.reset();
    callback->Clear();
    callback.reset();
    PlatformStarted::TearDown();
  }
  // Completes the i-th recorded request with EndGetEvent, as a real subscriber would, and reads
  // the type from the event it yields. Returns 0, besides failing the test, when there is no
  // event. The result must have arrived already.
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
  // All three are queued before anyone asks, so the queue has to store them. The types are out of
  // numerical order, so that sorting could not pass for arrival order.
  for (MediaEventType t : {101u, 111u, 103u})
    ASSERT_EQ(queue->QueueEventParamVar(t, GUID_NULL, S_OK, nullptr), S_OK);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(queue->BeginGetEvent(callback.get(), nullptr), S_OK);
    // A second request while one is waiting is refused, so the loop sees one answered before it
    // makes the next.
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
  // One request may wait at a time. Asking again with the same callback and state gives
  // MF_E_MULTIPLE_BEGIN, while a synchronous caller is told that somebody else is subscribed.
  EXPECT_EQ(queue->BeginGetEvent(callback.get(), nullptr), MF_E_MULTIPLE_BEGIN);
  IMFMediaEvent* sync = nullptr;
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &sync), MF_E_MULTIPLE_SUBSCRIBERS);
  ASSERT_EQ(queue->QueueEventParamUnk(MESessionClosed, GUID_NULL, S_OK, nullptr), S_OK);
  ASSERT_TRUE(callback->WaitFor(1));
  // The event was queued from this thread, yet the callback must not run inside that call.
  EXPECT_NE(callback->threads()[0], std::this_thread::get_id());
  EXPECT_EQ(TypeOf(0), static_cast<MediaEventType>(MESessionClosed));
}

TEST_F(EventQueueTest, SynchronousGetEvent) {
  IMFMediaEvent* event = nullptr;
  EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_NO_EVENTS_AVAILABLE);
  // Posts after a short delay, so that the blocking GetEvent below is most likely waiting on an
  // empty queue by then.
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    queue->QueueEventParamVar(MEError, GUID_NULL, E_FAIL, nullptr);
  });
  ASSERT_EQ(queue->GetEvent(0, &event), S_OK);
  poster.join();
  HRESULT status = S_OK;
  event->GetStatus(&status);
  // E_FAIL marks the event as the poster's.
  EXPECT_EQ(status, E_FAIL);
  event->Release();
}

TEST_F(EventQueueTest, ShutdownDropsTheSubscriberAndRefusesMore) {
  ASSERT_EQ(queue->QueueEventParamVar(MEError, GUID_NULL, S_OK, nullptr), S_OK);
  ASSERT_EQ(queue->BeginGetEvent(callback.get(), nullptr), S_OK);
  // The only event is used up here, so the next request finds the queue empty and has to wait.
  ASSERT_TRUE(callback->WaitFor(1));
  ASSERT_EQ(queue->BeginGetEvent(callback.get(), nullptr), S_OK);  // waits, holding the callback
  ASSERT_EQ(queue->Shutdown(), S_OK);
  EXPECT_EQ(queue->QueueEventParamVar(MEError, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
  EXPECT_EQ(queue->BeginGetEvent(callback.get(), nullptr), MF_E_SHUTDOWN);
  // Drops the delivered result, which holds a reference to the callback and would spoil the count
  // below.
  callback->Clear();
  // Only our own reference is left once the work queue has let go of the
  // result it delivered: the queue dropped the waiting request.
  EXPECT_EQ(wp::test::ReferencesBeyond(callback.get()), 0u);
}

TEST(NullOutPointers, AreRefused) {
  EXPECT_EQ(MFCreateTopology(nullptr), E_POINTER);
  EXPECT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, nullptr), E_POINTER);
  EXPECT_EQ(MFCreateAudioRendererActivate(nullptr), E_POINTER);
  EXPECT_EQ(MFCreateVideoRendererActivate(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(MFCreateAttributes(nullptr, 0), E_POINTER);
  EXPECT_EQ(MFCreateEventQueue(nullptr), E_POINTER);
  EXPECT_EQ(MFCreateAsyncResult(nullptr, nullptr, nullptr, nullptr), E_POINTER);
  // This call and the two after it have no out pointer to refuse; what is null is the object they
  // are to work on.
  EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(MFInvokeCallback(nullptr), E_POINTER);
  EXPECT_EQ(PropVariantClear(nullptr), E_POINTER);
}


// Shows whether items of one callback overlap or change places. Each item's number comes in its
// state object, and the callback notes the numbers in the order they finish, along with the most
// calls it had running at once.
class SlowCallback : public wp::ComObject<IMFAsyncCallback> {
 public:
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override {
    int running = ++running_;
    // Run one at a time, the count goes 1, 0, 1, 0 and the maximum stays 1. A call that starts
    // while another sleeps would see 2.
    maxRunning_ = std::max(maxRunning_.load(), running);
    auto* state = result->GetStateNoAddRef();
    UINT32 n = 0;
    // The topology status key serves here merely as a slot for a UINT32, the item's number.
    wp::QueryAs<IMFAttributes>(state, IID_IMFAttributes)->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &n);
    // Keeps the call open long enough for a wrongly parallel one to overlap it. The number is
    // noted after the sleep, so such calls could also finish out of order.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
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

TEST_F(PlatformStarted, OneCallbacksItemsRunInOrderOneAtATime) {
  constexpr UINT32 kItems = 40;
  auto a = ComPtr<SlowCallback>(new SlowCallback);
  auto b = ComPtr<SlowCallback>(new SlowCallback);
  for (UINT32 i = 0; i < kItems; ++i) {
    // The items go in as a0, b0, a1, b1 and so on, so neither callback's items lie next to each
    // other in the queue.
    for (SlowCallback* callback : {a.get(), b.get()}) {
      ComPtr<IMFAttributes> state;
      MFCreateAttributes(state.put(), 1);
      state->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, i);
      ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback, state.get()), S_OK);
    }
  }
  auto start = std::chrono::steady_clock::now();
  // Run one at a time, 40 items of 2 ms take a callback at least 80 ms; the 10 s only bound a
  // stuck queue, and the size check below then reports it.
  while ((a->order().size() < kItems || b->order().size() < kItems) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (SlowCallback* callback : {a.get(), b.get()}) {
    auto order = callback->order();
    ASSERT_EQ(order.size(), kItems);
    for (UINT32 i = 0; i < kItems; ++i) EXPECT_EQ(order[i], i);
    // The count belongs to one callback, so a and b may run at the same time without raising it.
    EXPECT_EQ(callback->maxRunning(), 1);
  }
}

// Waits in Invoke until `expected` callbacks of its kind are in Invoke at
// once, for 10 s at most: whether that many run side by side.
class MeetingCallback : public wp::ComObject<IMFAsyncCallback> {
 public:
  // Shared by the callbacks of one test, its counts guarded by its mutex. `inside` counts arrivals
  // and is not lowered when a callback leaves.
  struct Room {
    std::mutex mutex;
    std::condition_variable cond;
    int inside = 0;
    int met = 0;   // callbacks that saw every other one arrive
    int left = 0;  // callbacks whose Invoke has returned, or is about to
  };
  MeetingCallback(Room* room, int expected) : room_(room), expected_(expected) {}
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override {
    std::unique_lock<std::mutex> lock(room_->mutex);
    ++room_->inside;
    room_->cond.notify_all();
    // Waiting releases the mutex, which lets the others come in. With 4 expected but only three
    // threads, three callbacks wait at `inside` 3 until one times out and frees its thread. The
    // fourth then raises `inside` to 4 and counts itself as met, but the one that timed out did
    // not, so `met` stays below 4.
    if (room_->cond.wait_for(lock, std::chrono::seconds(10),
                             [&] { return room_->inside >= expected_; }))
      ++room_->met;
    ++room_->left;
    room_->cond.notify_all();
    return S_OK;
  }

 private:
  // Not owned: the room must outlive the Invoke of every callback that points to it.
  Room* room_;
  const int expected_;
};

// The work queue starts its threads as work comes: work that waits on other
// work of other callbacks, up to four at once, still finds a thread each.
TEST_F(PlatformStarted, UpToFourCallbacksRunSideBySide) {
  constexpr int kAtOnce = 4;
  MeetingCallback::Room room;
  std::vector<ComPtr<MeetingCallback>> callbacks;
  for (int i = 0; i < kAtOnce; ++i) {
    // Each item needs a callback of its own, since items of one callback run one at a time and
    // could not meet.
    callbacks.push_back(ComPtr<MeetingCallback>(new MeetingCallback(&room, kAtOnce)));
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callbacks.back().get(), nullptr), S_OK);
  }
  // The callbacks change the counts under this mutex, so it is held for the checks too; the wait
  // gives it up while it sleeps.
  std::unique_lock<std::mutex> lock(room.mutex);
  // Each waits 10 s at most: on too few threads they leave one after another.
  ASSERT_TRUE(room.cond.wait_for(lock, std::chrono::seconds(kAtOnce * 10 + 10),
                                 [&] { return room.left == kAtOnce; }));
  EXPECT_EQ(room.met, kAtOnce) << "fewer than " << kAtOnce << " ran at once";
}

}  // namespace
