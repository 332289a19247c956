// Kernel helpers: events and waits, the per-thread last error, debug output
// and code-page conversion.
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "fault_points.h"
#include "fork_guard.h"
#include "log.h"
#include "wintypes.h"

namespace {

struct KernelEvent {
  std::mutex mutex;
  std::condition_variable cond;
  bool signalled = false;
  bool manualReset = false;
};

// Handles are looked up, never dereferenced, so that a stale or made-up
// handle fails cleanly instead of crashing. The table is never destroyed:
// platform threads may still wait or signal while the process exits.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelEvent>> events;
  uintptr_t next = 0x1000;
};
HandleTable& Handles() {
  static HandleTable* table = [] {
    auto* made = new HandleTable;
    wp::GuardAcrossFork(&made->mutex);
    return made;
  }();
  return *table;
}

thread_local DWORD t_lastError = 0;

std::shared_ptr<KernelEvent> Lookup(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.events.find(reinterpret_cast<uintptr_t>(handle));
  return it == table.events.end() ? nullptr : it->second;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
void SetLastError(DWORD error) { t_lastError = error; }

// A debugger's output on Windows; here the library's debug category.
void OutputDebugStringA(LPCSTR text) { WP_LOG_WARNING("%s", text ? text : ""); }

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name) {
  HRESULT hr = wp::faults::Check(wp::faults::Op::CreateEvent);
  if (FAILED(hr)) {
    SetLastError(static_cast<DWORD>(hr) & 0xFFFF);
    return nullptr;
  }
  if (attributes || name) {  // security and naming have no meaning here
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto event = std::make_shared<KernelEvent>();
  event->manualReset = manualReset != FALSE;
  event->signalled = initialState != FALSE;
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  uintptr_t id = table.next;
  table.next += 4;
  table.events.emplace(id, std::move(event));
  return reinterpret_cast<HANDLE>(id);
}

BOOL SetEvent(HANDLE handle) {
  auto event = Lookup(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signalled = true;
  }
  if (event->manualReset) {
    event->cond.notify_all();
  } else {
    event->cond.notify_one();
  }
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = Lookup(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(event->mutex);
  event->signalled = false;
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto event = Lookup(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::unique_lock<std::mutex> lock(event->mutex);
  auto ready = [&] { return event->signalled; };
  if (milliseconds == INFINITE) {
    event->cond.wait(lock, ready);
  } else if (!event->cond.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
    return WAIT_TIMEOUT;
  }
  if (!event->manualReset) event->signalled = false;
  return WAIT_OBJECT_0;
}

BOOL CloseHandle(HANDLE handle) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> lock(table.mutex);
  if (table.events.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int cbMultiByte,
                        LPWSTR wideChar, int cchWideChar) {
  if (!multiByte || cbMultiByte == 0 || cchWideChar < 0 || (cchWideChar > 0 && !wideChar) ||
      (codePage != CP_ACP && codePage != CP_UTF8)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & ~MB_ERR_INVALID_CHARS) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  int length = cbMultiByte < 0 ? static_cast<int>(std::strlen(multiByte)) + 1 : cbMultiByte;
  // File names are bytes here, and the code page is theirs: a byte that
  // starts no valid sequence is carried as it is (surrogateescape).
  const bool keepBytes = codePage == CP_ACP && !(flags & MB_ERR_INVALID_CHARS);
  int units = 0;
  for (int i = 0; i < length;) {
    // Refuses overlong, surrogate, out-of-range and cut-short sequences. A
    // NUL is a character here; GLib takes it for the end of the string.
    gunichar cp =
        multiByte[i] == '\0' ? 0 : g_utf8_get_char_validated(multiByte + i, length - i);
    int bytes = g_utf8_skip[static_cast<unsigned char>(multiByte[i])];
    if (cp == static_cast<gunichar>(-1) || cp == static_cast<gunichar>(-2)) {
      if (!keepBytes) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      cp = kEscapedByte + static_cast<unsigned char>(multiByte[i]);
      bytes = 1;
    }
    if (cchWideChar > 0) {
      if (units >= cchWideChar) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      wideChar[units] = static_cast<WCHAR>(cp);
    }
    ++units;
    i += bytes;
  }
  return units;
}
