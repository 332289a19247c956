// The session's audio policy volume: one level for all the sound of its
// current topology, which its audio renderers apply.
#include "session.h"

namespace wp {
namespace {

// Written so that NaN fails it.
bool IsLevel(float level) { return level >= 0.0f && level <= 1.0f; }

class SessionVolume final : public ComObject<IMFSimpleAudioVolume> {
 public:
  explicit SessionVolume(std::vector<std::shared_ptr<AudioRenderer>> renderers)
      : renderers_(std::move(renderers)) {}

  HRESULT STDMETHODCALLTYPE SetMasterVolume(float fLevel) override {
    if (!IsLevel(fLevel)) return E_INVALIDARG;
    for (auto& renderer : renderers_) renderer->SetVolume(fLevel);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMasterVolume(float* pfLevel) override {
    if (!pfLevel) return E_POINTER;
    *pfLevel = renderers_.front()->Volume();
    return S_OK;
  }
  // Nothing here mutes: the player sets a level of 0 instead.
  HRESULT STDMETHODCALLTYPE SetMute(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) override {
    if (!pbMute) return E_POINTER;
    *pbMute = FALSE;
    return S_OK;
  }

 private:
  const std::vector<std::shared_ptr<AudioRenderer>> renderers_;
};

}  // namespace

HRESULT CreateSessionVolume(std::vector<std::shared_ptr<AudioRenderer>> renderers,
                            IMFSimpleAudioVolume** volume) {
  *volume = nullptr;
  if (renderers.empty()) return MF_E_UNSUPPORTED_SERVICE;  // a topology without sound
  *volume = new (std::nothrow) SessionVolume(std::move(renderers));
  return *volume ? S_OK : E_OUTOFMEMORY;
}

}  // namespace wp
