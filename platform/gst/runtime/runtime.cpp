// Platform start-up, the default work queue and asynchronous results.
#include <gst/gst.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "comobject.h"
#include "comptr.h"
#include "fault_points.h"
#include "fork_guard.h"
#include "glib_messages.h"
#include "forked_child.h"
#include "open_file_limit.h"
#include "private_iids.h"
#include "runtime.h"

namespace wp {
namespace {

std::atomic<long> g_liveObjects{0};

class AsyncResult final : public ComObject<IMFAsyncResult> {
 public:
  AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
      : object_(ComPtr<IUnknown>::Retain(object)),
        callback_(ComPtr<IMFAsyncCallback>::Retain(callback)),
        state_(ComPtr<IUnknown>::Retain(state)) {}

  HRESULT STDMETHODCALLTYPE GetState(IUnknown** ppunkState) override {
    if (!ppunkState) return E_POINTER;
    *ppunkState = nullptr;
    if (!state_) return E_POINTER;  // as the platform reports a missing state object
    return state_.CopyTo(ppunkState);
  }
  HRESULT STDMETHODCALLTYPE GetStatus() override { return status_.load(); }
  HRESULT STDMETHODCALLTYPE SetStatus(HRESULT hr) override {
    status_.store(hr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) override {
    if (!ppObject) return E_POINTER;
    *ppObject = nullptr;
    if (!object_) return E_POINTER;
    return object_.CopyTo(ppObject);
  }
  IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override { return state_.get(); }

  IMFAsyncCallback* callback() const { return callback_.get(); }

 protected:
  void* QueryExtra(REFIID riid) override { return riid == IID_WpAsyncResult ? this : nullptr; }

 private:
  ComPtr<IUnknown> object_;
  ComPtr<IMFAsyncCallback> callback_;
  ComPtr<IUnknown> state_;
  std::atomic<HRESULT> status_{S_OK};
};

// A small pool. Items for one callback run one at a time, in the order
// they were queued: a subscriber sees its events strictly in order even
// though it renews its subscription before handling the current one.
// Different callbacks run in parallel, on up to kThreads threads, started
// as work finds every thread busy: one player's events mostly need one.
class WorkQueue : public std::enable_shared_from_this<WorkQueue> {
 public:
  static constexpr size_t kThreads = 4;

  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    AddThread();
  }

  bool Post(ComPtr<IMFAsyncResult> item) {
    auto* result = AsOwn<AsyncResult>(item.get(), IID_WpAsyncResult);
    if (!result) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return false;
      auto [strand, fresh] = strands_.try_emplace(result->callback());
      if (!fresh) {  // that callback is busy or has work waiting: keep the order
        strand->second.push_back(std::move(item));
        return true;
      }
      ready_.push_back(std::move(item));
      // More ready than threads waiting to take them: one more, while allowed.
      if (ready_.size() > idle_ && threads_.size() < kThreads) AddThread();
    }
    cond_.notify_one();
    return true;
  }

  // Drops what is still queued and ends the threads. Never joins the
  // calling thread: the last release of an object may run on a worker.
  void Stop() {
    std::deque<ComPtr<IMFAsyncResult>> dropped;
    std::unordered_map<IMFAsyncCallback*, std::deque<ComPtr<IMFAsyncResult>>> strands;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      dropped.swap(ready_);
      strands.swap(strands_);
    }
    cond_.notify_all();
    dropped.clear();
    strands.clear();
    std::vector<std::thread> threads;
    {
      // No thread is added once stopping.
      std::lock_guard<std::mutex> lock(mutex_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) {
      if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
      } else {
        t.join();
      }
    }
  }

 private:
  // Under mutex_.
  void AddThread() {
    auto self = shared_from_this();
    threads_.emplace_back([self] { self->Run(); });
  }

  void Run() {
    SetLibraryThread(true);
    for (;;) {
      ComPtr<IMFAsyncResult> item;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++idle_;
        cond_.wait(lock, [&] { return stopping_ || !ready_.empty(); });
        --idle_;
        if (stopping_) break;
        item = std::move(ready_.front());
        ready_.pop_front();
      }
      auto* result = AsOwn<AsyncResult>(item.get(), IID_WpAsyncResult);
      IMFAsyncCallback* callback = result->callback();
      if (callback) callback->Invoke(result);
      bool more = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        auto strand = strands_.find(callback);
        if (strand != strands_.end()) {
          if (strand->second.empty()) {
            strands_.erase(strand);
          } else {
            ready_.push_back(std::move(strand->second.front()));
            strand->second.pop_front();
            more = true;
          }
        }
      }
      if (more) cond_.notify_one();
      item.reset();  // may release the callback: after the strand is done with it
    }
  }

  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<ComPtr<IMFAsyncResult>> ready_;
  // Callbacks with an item running or waiting, and what waits behind it.
  std::unordered_map<IMFAsyncCallback*, std::deque<ComPtr<IMFAsyncResult>>> strands_;
  bool stopping_ = false;
  size_t idle_ = 0;  // threads waiting for an item
  std::vector<std::thread> threads_;
};

std::mutex g_startupMutex;
long g_startups = 0;
std::shared_ptr<WorkQueue> g_queue;
// Callbacks that may block (the host's): never on the threads that deliver
// the events a blocked callback may be waiting for. Started with its first item.
std::shared_ptr<WorkQueue> g_longQueue;
std::mutex g_gstMutex;  // GStreamer's start-up

bool IsLongFunctionQueue(DWORD queue) {
  return queue == MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION ||
         queue == MFASYNC_CALLBACK_QUEUE_MULTITHREADED;
}

std::shared_ptr<WorkQueue> CurrentQueue(DWORD queue) {
  std::lock_guard<std::mutex> lock(g_startupMutex);
  if (!IsLongFunctionQueue(queue) || !g_queue) return g_queue;
  if (!g_longQueue) {
    g_longQueue = std::make_shared<WorkQueue>();
    g_longQueue->Start();
  }
  return g_longQueue;
}

// GStreamer's start-up reads its plugin registry and rebuilds it when a
// plugin changed, which takes a helper process and a descriptor per plugin.
// Short of those it warns on stderr and leaves plugins out: refused until
// descriptors are back. Once up, each open checks for its own.
constexpr int kDescriptorsForStartup = 32;

// GStreamer's start-up, once. g_gstMutex is not held while it runs: the
// start-up itself may fork (the plugin scanner) and every fork takes the
// guarded locks first.
enum class GstStartup { kNotYet, kRunning, kUp, kFailed };
GstStartup g_gstStartup = GstStartup::kNotYet;  // under g_gstMutex
std::condition_variable g_gstStarted;

HRESULT InitGStreamer() {
  std::unique_lock<std::mutex> lock(g_gstMutex);
  g_gstStarted.wait(lock, [] { return g_gstStartup != GstStartup::kRunning; });
  if (g_gstStartup == GstStartup::kNotYet) {
    if (!gst_is_initialized() && !CanOpenDescriptors(kDescriptorsForStartup))
      return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
    g_gstStartup = GstStartup::kRunning;
    lock.unlock();
    GError* error = nullptr;
    bool done = gst_init_check(nullptr, nullptr, &error);
    if (error) g_error_free(error);
    if (done) RouteGlibMessages();
    lock.lock();
    g_gstStartup = done ? GstStartup::kUp : GstStartup::kFailed;
    g_gstStarted.notify_all();
  }
  return g_gstStartup == GstStartup::kUp ? S_OK : E_FAIL;
}

// A child forked while another thread was starting GStreamer has a
// GStreamer half started and no thread to finish it: it is refused there.
// (The start-up's own fork, of the plugin scanner, runs a program at once.)
void ForgetStartupInChild() {
  if (g_gstStartup == GstStartup::kRunning) g_gstStartup = GstStartup::kFailed;
}

// The parent's work queues have no threads in a child made by fork(): the
// child starts its own with its first player. The parent's are left as
// they are, never used again there (the copies of the parent's players
// point into them), and so are the start-ups that the parent's players made.
bool g_forked = false;  // under g_startupMutex: GStreamer's threads are renewed at the next start
void ForgetParentQueue() {
  if (g_queue) new std::shared_ptr<WorkQueue>(std::move(g_queue));
  if (g_longQueue) new std::shared_ptr<WorkQueue>(std::move(g_longQueue));
  g_startups = 0;
  g_forked = true;
}

}  // namespace

long LiveObjectCount() { return g_liveObjects.load(); }
namespace detail {
void CountObject(int delta) { g_liveObjects.fetch_add(delta); }
}  // namespace detail

bool IsPlatformStarted() {
  std::lock_guard<std::mutex> lock(g_startupMutex);
  return g_startups > 0;
}

long StartupCount() {
  std::lock_guard<std::mutex> lock(g_startupMutex);
  return g_startups;
}

HRESULT PostResult(IMFAsyncResult* result, DWORD queueId) {
  if (!result) return E_POINTER;
  if (!AsOwn<AsyncResult>(result, IID_WpAsyncResult)) return E_INVALIDARG;
  auto queue = CurrentQueue(queueId);
  if (!queue) return MF_E_SHUTDOWN;
  return queue->Post(ComPtr<IMFAsyncResult>::Retain(result)) ? S_OK : MF_E_SHUTDOWN;
}

}  // namespace wp

HRESULT MFStartup(ULONG Version, DWORD /*dwFlags*/) {
  HRESULT hr = wp::faults::Check(wp::faults::Op::Startup);
  if (FAILED(hr)) return hr;
  // The SDK accepts its own version and that of the first release.
  if ((Version & 0xFFFF) != MF_API_VERSION || (Version >> 16) < 1 || (Version >> 16) > 2)
    return MF_E_BAD_STARTUP_VERSION;
  static std::once_flag guarded;
  std::call_once(guarded, [] {
    wp::GuardAcrossFork(&wp::g_gstMutex, wp::ForgetStartupInChild);
    wp::GuardAcrossFork(&wp::g_startupMutex, wp::ForgetParentQueue);
  });
  hr = wp::InitGStreamer();
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(wp::g_startupMutex);
  if (wp::g_forked && gst_is_initialized()) wp::RenewThreadsAfterFork();
  wp::g_forked = false;
  if (wp::g_startups++ == 0) {
    wp::g_queue = std::make_shared<wp::WorkQueue>();
    wp::g_queue->Start();
  }
  return S_OK;
}

HRESULT MFShutdown() {
  std::shared_ptr<wp::WorkQueue> stopping, stoppingLong;
  {
    std::lock_guard<std::mutex> lock(wp::g_startupMutex);
    if (wp::g_startups == 0) return S_OK;  // unbalanced: nothing to take down
    if (--wp::g_startups == 0) {
      stopping.swap(wp::g_queue);
      stoppingLong.swap(wp::g_longQueue);
    }
  }
  if (stoppingLong) stoppingLong->Stop();
  if (stopping) stopping->Stop();
  return S_OK;
}

HRESULT MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback,
                            IUnknown* punkState, IMFAsyncResult** ppAsyncResult) {
  if (!ppAsyncResult) return E_POINTER;
  *ppAsyncResult = new (std::nothrow) wp::AsyncResult(punkObject, pCallback, punkState);
  return *ppAsyncResult ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFInvokeCallback(IMFAsyncResult* pAsyncResult) {
  if (!pAsyncResult) return E_POINTER;
  // Only results made here carry a callback.
  if (!wp::AsOwn<wp::AsyncResult>(pAsyncResult, IID_WpAsyncResult)) return E_INVALIDARG;
  return wp::PostResult(pAsyncResult);
}

HRESULT MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback* pCallback, IUnknown* pState) {
  if (!pCallback) return E_POINTER;
  wp::ComPtr<IMFAsyncResult> result;
  HRESULT hr = MFCreateAsyncResult(nullptr, pCallback, pState, result.put());
  if (FAILED(hr)) return hr;
  return wp::PostResult(result.get(), dwQueue);
}
