// What the player's tests share: a player owned for the length of a test, a
// look inside it, and waiting for what the event thread does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "comptr.h"
#include "faults.h"
#include "mfplatform.h"
#include "player.h"
#include "support/media.h"
#include "windowplay.h"

// Friend of CPlayer: reads what the public interface does not show.
struct CPlayerInspector {
  static wp::ComPtr<IMFMediaSession> Session(CPlayer* player) {
    wp::ComPtr<IMFMediaSession> session;
    player->GetSession(session.put(), NULL);
    return session;
  }
  static DWORD ExcludeCursor(CPlayer* player) {
    CAutoLock lock(player->m_lock);
    return player->m_excludeCursor;
  }
  static bool HasDisplayControl(CPlayer* player) {
    CAutoLock lock(player->m_lock);
    return player->m_pDisplayControl != NULL;
  }
  static HRESULT Invoke(CPlayer* player, IMFAsyncResult* result) { return player->Invoke(result); }
};

namespace wp::test {

using namespace std::chrono_literals;

// Polls `done` until it holds or `timeout` passes; true if it held.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

inline bool WaitForState(CPlayer* player, PlaybackState state,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return WaitUntil([&] { return getstate(player) == state; }, timeout);
}

// A window handle as the platform takes it: an X11 window id, 0 for none.
inline HWND WindowHandle(unsigned long id) { return reinterpret_cast<HWND>(id); }

// A player for the length of a test. Exported functions never release a
// player, so the test closes and releases it itself.
class Player {
 public:
  Player() = default;
  explicit Player(CPlayer* player) : player_(player) {}
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player() { Close(); }

  // Opens a clip of the test media through letsplayfile.
  HRESULT Open(const std::string& clip, HWND window = nullptr) {
    Close();
    return letsplayfile(MediaPath(clip).c_str(), window, &player_);
  }
  // Opens and waits until the clip plays.
  void OpenPlaying(const std::string& clip, HWND window = nullptr) {
    ASSERT_EQ(Open(clip, window), S_OK) << clip;
    ASSERT_TRUE(WaitForState(player_, Playing)) << clip << " state " << getstate(player_);
  }
  void Close() {
    if (player_) {
      player_->ShutdownPlayer();
      player_->Release();
      player_ = nullptr;
    }
  }
  CPlayer* get() const { return player_; }
  CPlayer** put() {
    Close();
    return &player_;
  }
  operator CPlayer*() const { return player_; }
  CPlayer* operator->() const { return player_; }

 private:
  CPlayer* player_ = nullptr;
};

// The platform started for the length of a test, for tests that use the
// platform next to a player.
class PlatformTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK); }
  void TearDown() override { MFShutdown(); }
};

}  // namespace wp::test
