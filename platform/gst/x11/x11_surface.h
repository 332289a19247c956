// One X11 window drawn through the library's own connection to its display,
// shared with every other surface of the process (X11Connection): the
// window's pixel format and size, an image to draw in (shared memory where
// the server can map it, else sent in requests), and black fills.
//
// XCB only: an X error (a window that vanished) arrives as a notice for the
// surface whose request caused it and never reaches a process-wide handler.
// No call waits on the server for more than a bounded time, and nothing is
// written to a server that has stopped taking pictures. Not thread-safe:
// the owner serialises every call; surfaces on other threads draw at once.
#pragma once

#include <gst/video/video.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>

#include "drawing_surface.h"
#include "x11_connection.h"

namespace wp {

class X11Surface final : public DrawingSurface {
 public:
  struct Options {
    bool sharedMemory = true;
    size_t maxRequestBytes = 0;  // 0: as much as the server takes
    std::string display;         // empty: $DISPLAY
  };

  using Image = DrawingSurface::Image;

  // Null when the display or the window cannot be reached, or the window's
  // visual is not a true-colour one.
  static std::unique_ptr<X11Surface> Open(uint32_t window, const Options& options);
  static std::unique_ptr<X11Surface> Open(uint32_t window) { return Open(window, Options()); }
  ~X11Surface() override;
  X11Surface(const X11Surface&) = delete;
  X11Surface& operator=(const X11Surface&) = delete;

  GstVideoFormat format() const override { return format_; }
  int width() const override { return width_; }
  int height() const override { return height_; }
  bool scales() const override { return false; }
  // False once the window is gone or the connection broke; then nothing is drawn.
  bool usable() const override;
  bool usingSharedMemory() const { return shmSeg_ != 0; }
  uint64_t imageGeneration() const override { return pixels_ ? image_.generation : 0; }

  // Reads what the server sent: size changes, the window's end, errors and
  // completions. True when the window's size changed.
  bool ProcessEvents() override;

  // An image of the given size, its earlier contents kept when the size is
  // the same. Null when the server is still reading the previous picture
  // after a short wait (the caller drops this one), or on failure.
  const Image* AcquireImage(int width, int height) override;
  // The current image (which need not have been acquired again) at x, y.
  void PutImage(int x, int y);
  void PutImage(const PixelRect& where) override { PutImage(where.x, where.y); }
  // What was drawn stays in the window until the host paints over it.
  void HidePicture() override {}
  void FillBlack(const PixelRect* rects, int count) override;
  void Flush() override;
  // Frees the image's memory (here and in the server) until the next
  // AcquireImage; what was put stays on the screen.
  void ReleaseImage() override;

  // Waits until the server has done every request made so far, at most
  // `timeoutMs`; false when it did not answer in time.
  bool Sync(int timeoutMs) override;

 private:
  X11Surface(std::shared_ptr<X11Connection> connection, uint32_t window, const Options& options);
  bool Init(int64_t deadlineMs);
  bool ChooseFormat(xcb_visualid_t visual, uint8_t depth);
  void DrainEvents();
  void HandleError(const X11Connection::Notice& error);
  bool stalled() const;
  void ForgetPendingReply();
  bool WaitUntilImageFree();
  bool AllocatePixels(size_t bytes);
  bool AttachSharedMemory(size_t bytes);
  void ReleasePixels();

  const std::shared_ptr<X11Connection> connection_;
  const X11Connection::ClientId id_;
  const uint32_t window_;
  const Options options_;
  xcb_gcontext_t gc_ = 0;
  GstVideoFormat format_ = GST_VIDEO_FORMAT_UNKNOWN;
  uint8_t depth_ = 0;
  int bitsPerPixel_ = 0;
  int scanlinePad_ = 32;
  int width_ = 0;
  int height_ = 0;
  bool gone_ = false;
  bool sizeChanged_ = false;
  size_t maxRequestBytes_ = 0;

  // Shared memory: whether the server offers it (and maps ours), and our segment.
  bool shmOffered_ = false;
  xcb_shm_seg_t shmSeg_ = 0;

  uint8_t* pixels_ = nullptr;
  size_t capacity_ = 0;
  Image image_;
  int imageWidth_ = 0;
  int imageHeight_ = 0;
  // The server still reads the last put: until its completion event (shared
  // memory) or the reply to a request sent after it.
  bool busy_ = false;
  unsigned int putSequence_ = 0;   // the last put request
  unsigned int busySequence_ = 0;  // the request after it, when it has a reply
  int64_t busySinceMs_ = 0;
};

}  // namespace wp
