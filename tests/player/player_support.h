// What the player's tests share: a player owned for the length of a test, a
// look inside it, and waiting for what the event thread does.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comptr.h"
#include "faults.h"
#include "mfplatform.h"
#include "player.h"
#include "support/media.h"
#include "support/wait.h"
#include "windowplay.h"

// Friend of CPlayer: reads what the public interface does not show.
struct CPlayerInspector {
  static wp::ComPtr<IMFMediaSession> Session(CPlayer* player) {
    wp::ComPtr<IMFMediaSession> session;
    player->GetSession(session.put());
    return session;
  }
  static wp::ComPtr<IMFMediaSource> Source(CPlayer* player) {
    CAutoLock lock(player->m_lock);
    return wp::ComPtr<IMFMediaSource>::Retain(player->m_pMediaSource);
  }
  static DWORD ExcludeCursor(CPlayer* player) {
    CAutoLock lock(player->m_lock);
    return player->m_excludeCursor;
  }
  static DWORD StateVersion(CPlayer* player) { return player->StateVersion(); }
  static bool HasDisplayControl(CPlayer* player) {
    CAutoLock lock(player->m_lock);
    return player->m_pDisplayControl != NULL;
  }
};

namespace wp::test {

using namespace std::chrono_literals;

inline bool WaitForState(CPlayer* player, PlaybackState state,
                         std::chrono::milliseconds timeout = kPlatformBound) {
  return WaitUntil([&] { return getstate(player) == state; }, timeout);
}

// Posts an event on `player`'s session as if the session had posted it.
inline HRESULT PostEvent(CPlayer* player, MediaEventType type, HRESULT status = S_OK,
                         IUnknown* value = nullptr) {
  PROPVARIANT var;
  PropVariantInit(&var);
  if (value) {
    var.vt = VT_UNKNOWN;
    var.punkVal = value;  // copied by the event
  }
  return wp::faults::PostSessionEvent(CPlayerInspector::Session(player).get(), type, status, &var);
}

// A fresh presentation descriptor of `player`'s own source, with the given
// streams selected and all others deselected.
inline wp::ComPtr<IMFPresentationDescriptor> Presentation(CPlayer* player,
                                                          const std::vector<DWORD>& selected) {
  wp::ComPtr<IMFPresentationDescriptor> pd;
  wp::ComPtr<IMFMediaSource> source = CPlayerInspector::Source(player);
  EXPECT_TRUE(source);
  if (!source) return pd;
  EXPECT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
  DWORD count = 0;
  pd->GetStreamDescriptorCount(&count);
  for (DWORD i = 0; i < count; ++i) pd->DeselectStream(i);
  for (DWORD i : selected) EXPECT_EQ(pd->SelectStream(i), S_OK);
  return pd;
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
