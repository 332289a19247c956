// The picture drawn into a host's Wayland surface: a desynchronised
// sub-surface of it, at its origin, that the library alone commits; under
// it, as sub-surfaces of its own, the picture and the black bars, each
// moved and changed together with the commit of that root. The host's
// surface, its role and its buffers stay the host's: nothing is attached
// to it or committed on it, and none of its events are read. None of ours
// take input: pointer and touch go to the host's surface beneath.
//
// Pictures are drawn from wl_shm buffers of our own, a few, each written
// only once the compositor has released it. Where the compositor has
// wp_viewporter it stretches them to the rectangle they are put at;
// elsewhere they are made at the rectangle's size.
//
// A Wayland surface tells no size: width() and height() read 0. Any thread
// (events come on the connection's); the owner serialises drawing calls.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "drawing_surface.h"
#include "shm_buffer.h"
#include "wayland_connection.h"

struct wl_region;
struct wl_subsurface;
struct wl_surface;
struct wp_viewport;

namespace wp {

class WaylandSurface final : public DrawingSurface {
 public:
  struct Options {
    bool viewporter = true;  // false: scale here even where the compositor could
  };
  // How many buffers a picture may have at once: one shown, one the
  // compositor has yet to release, one being drawn.
  static constexpr size_t kPictureBuffers = 3;

  // Null when the display cannot be reached or lacks what drawing needs.
  static std::unique_ptr<WaylandSurface> Open(wl_display* display, wl_surface* parent,
                                              const Options& options);
  static std::unique_ptr<WaylandSurface> Open(wl_display* display, wl_surface* parent) {
    return Open(display, parent, Options());
  }
  ~WaylandSurface() override;
  WaylandSurface(const WaylandSurface&) = delete;
  WaylandSurface& operator=(const WaylandSurface&) = delete;

  GstVideoFormat format() const override;
  int width() const override { return 0; }
  int height() const override { return 0; }
  bool scales() const override { return viewport_ != nullptr; }
  bool usable() const override;
  uint64_t imageGeneration() const override;
  bool ProcessEvents() override { return false; }

  const Image* AcquireImage(int width, int height) override;
  void PutImage(const PixelRect& where) override;
  void HidePicture() override;
  void FillBlack(const PixelRect* rects, int count) override;
  void Flush() override;
  void ReleaseImage() override;
  // Requests go in the order they are made, the host's among them: nothing
  // to wait for but the socket.
  bool Sync(int timeoutMs) override;

  // What the compositor holds: picture buffers not yet released (tests).
  size_t BusyBuffers();

 private:
  struct Buffer {
    WaylandSurface* owner = nullptr;
    ShmBuffer shm;
    Image image;
    bool busy = false;     // attached, not yet released
    bool retired = false;  // destroyed once released
  };
  // One of our sub-surfaces and what it last showed.
  struct Layer {
    wl_surface* surface = nullptr;
    wl_subsurface* subsurface = nullptr;
    wp_viewport* viewport = nullptr;
    Buffer* own = nullptr;  // the bar's buffer, without a viewporter
    PixelRect at;
    bool shown = false;
  };

  WaylandSurface(std::shared_ptr<WaylandConnection> connection, wl_surface* parent,
                 const Options& options);
  bool Init();
  bool MakeLayer(Layer* layer, wl_surface* parent);
  void DestroyLayer(Layer* layer);
  Buffer* NewBuffer_locked(int width, int height, bool mapped);
  void Destroy_locked(Buffer* buffer);
  // Destroyed now if free, else once the compositor releases it.
  void Retire_locked(Buffer* buffer);
  bool CanSend_locked();
  void ShowBar_locked(Layer* bar, const PixelRect& rect);
  void SetOpaque_locked(wl_surface* surface, const PixelRect& size);
  void Hide_locked(Layer* layer);
  static void OnRelease(void* data, wl_buffer* buffer);

  const std::shared_ptr<WaylandConnection> connection_;
  wl_surface* const parent_;
  const Options options_;

  mutable std::mutex mutex_;  // guards what follows; release events take it too
  std::condition_variable released_;
  wl_region* noInput_ = nullptr;
  ShmBuffer transparent_;  // the root's content: one clear pixel
  ShmBuffer black_;        // one black pixel, stretched over each bar
  Layer root_;
  Layer picture_;
  Layer bars_[4];
  wp_viewport* viewport_ = nullptr;  // the picture's, where the compositor scales
  bool changed_ = false;  // a layer changed since the root's last commit
  bool stalled_ = false;  // the last flush left requests behind

  std::vector<Buffer*> buffers_;   // every buffer made and not yet destroyed
  std::vector<Buffer*> pictures_;  // those of the current picture size
  Buffer* image_ = nullptr;        // the one acquired last
  int imageWidth_ = 0;
  int imageHeight_ = 0;
  uint64_t generation_ = 0;
};

}  // namespace wp
