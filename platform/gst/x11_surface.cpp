#include "x11_surface.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>

namespace wp {
namespace {

constexpr int kReplyTimeoutMs = 2000;
// A server still reading the last picture costs the next one, not a stall.
constexpr int kImageWaitMs = 100;
constexpr size_t kPutImageHeaderBytes = 24;
// Pixels sent in requests go in strips this small, each once the socket can
// take it: Linux reports a socket writable with most of its buffer free, so
// a strip never waits on a server that stops reading.
constexpr size_t kStripBytes = 64 * 1024;

int64_t NowMs() { return X11Connection::NowMs(); }

// GStreamer names 24- and 32-bit RGB by big-endian masks.
GstVideoFormat FormatOfPixels(int depth, int bitsPerPixel, bool lsbFirst, uint32_t red,
                              uint32_t green, uint32_t blue) {
  uint32_t alpha = depth == 32 ? ~(red | green | blue) : 0;
  int endianness = lsbFirst ? G_LITTLE_ENDIAN : G_BIG_ENDIAN;
  if ((bitsPerPixel == 24 || bitsPerPixel == 32) && lsbFirst) {
    endianness = G_BIG_ENDIAN;
    red = GUINT32_SWAP_LE_BE(red);
    green = GUINT32_SWAP_LE_BE(green);
    blue = GUINT32_SWAP_LE_BE(blue);
    alpha = GUINT32_SWAP_LE_BE(alpha);
    if (bitsPerPixel == 24) {
      red >>= 8;
      green >>= 8;
      blue >>= 8;
    }
  }
  return gst_video_format_from_masks(depth, bitsPerPixel, endianness, red, green, blue, alpha);
}

}  // namespace

std::unique_ptr<X11Surface> X11Surface::Open(uint32_t window, const Options& options) {
  if (!window) return nullptr;
  const int64_t deadline = NowMs() + kReplyTimeoutMs;
  std::shared_ptr<X11Connection> connection = X11Connection::Get(options.display, kReplyTimeoutMs);
  if (!connection) return nullptr;
  std::unique_ptr<X11Surface> surface(new X11Surface(std::move(connection), window, options));
  if (!surface->Init(deadline)) return nullptr;
  return surface;
}

X11Surface::X11Surface(std::shared_ptr<X11Connection> connection, uint32_t window,
                       const Options& options)
    : connection_(std::move(connection)),
      id_(connection_->AddClient(window)),
      window_(window),
      options_(options) {
  gst_video_info_init(&image_.info);
}

X11Surface::~X11Surface() {
  // What was drawn reaches the server before the host's next request: the
  // surface draws nothing after it is gone. A stalled server is not waited
  // for; what is queued goes with the connection's next flush, or its end.
  const bool answering = !connection_->broken() && !stalled();
  ReleasePixels();
  if (gc_)
    connection_->Request(id_, [this](xcb_connection_t* c) { return xcb_free_gc(c, gc_).sequence; });
  connection_->RemoveClient(id_);
  if (answering) {
    auto sequence = connection_->Request(
        0, [](xcb_connection_t* c) { return xcb_get_input_focus(c).sequence; });
    free(connection_->AwaitReply(0, sequence, NowMs() + 100));
  }
}

bool X11Surface::Init(int64_t deadlineMs) {
  const unsigned attributesSequence = connection_->Request(id_, [this](xcb_connection_t* c) {
    return xcb_get_window_attributes(c, window_).sequence;
  });
  const unsigned geometrySequence = connection_->Request(
      id_, [this](xcb_connection_t* c) { return xcb_get_geometry(c, window_).sequence; });
  auto* attributes = static_cast<xcb_get_window_attributes_reply_t*>(
      connection_->AwaitReply(id_, attributesSequence, deadlineMs));
  auto* geometry = static_cast<xcb_get_geometry_reply_t*>(
      connection_->AwaitReply(id_, geometrySequence, deadlineMs));
  bool ok = attributes && geometry && ChooseFormat(attributes->visual, geometry->depth);
  if (ok) {
    width_ = geometry->width;
    height_ = geometry->height;
  }
  free(attributes);
  free(geometry);
  if (!ok) return false;

  maxRequestBytes_ = connection_->maxRequestBytes();
  if (options_.maxRequestBytes)
    maxRequestBytes_ = std::min(maxRequestBytes_, options_.maxRequestBytes);
  shmOffered_ = options_.sharedMemory && connection_->shmPresent();
  gc_ = connection_->GenerateId();
  connection_->OwnResource(id_, gc_);
  connection_->Request(id_, [this](xcb_connection_t* c) {
    const uint32_t values[] = {0 /* black in a true-colour visual */, 0 /* no exposure events */};
    return xcb_create_gc(c, gc_, window_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values)
        .sequence;
  });
  const int64_t left = deadlineMs - NowMs();
  if (left <= 0 || !Sync(static_cast<int>(left))) return false;
  ProcessEvents();
  return usable();
}

bool X11Surface::ChooseFormat(xcb_visualid_t visual, uint8_t depth) {
  const xcb_setup_t* setup = connection_->setup();
  const xcb_visualtype_t* type = nullptr;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem && !type; xcb_screen_next(&s))
    for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem && !type; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == visual) {
          type = v.data;
          break;
        }
  if (!type || (type->_class != XCB_VISUAL_CLASS_TRUE_COLOR &&
                type->_class != XCB_VISUAL_CLASS_DIRECT_COLOR))
    return false;
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) {
      bitsPerPixel_ = f.data->bits_per_pixel;
      scanlinePad_ = f.data->scanline_pad;
    }
  if (bitsPerPixel_ == 0 || scanlinePad_ == 0) return false;
  depth_ = depth;
  format_ =
      FormatOfPixels(depth, bitsPerPixel_, setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST,
                     type->red_mask, type->green_mask, type->blue_mask);
  return format_ != GST_VIDEO_FORMAT_UNKNOWN;
}

bool X11Surface::usable() const { return !gone_ && !connection_->broken(); }

// A server that has not taken the last picture in that time has stopped:
// nothing more is written to it (a write to a full socket would wait for
// ever) until it answers again.
bool X11Surface::stalled() const {
  return (busy_ && NowMs() - busySinceMs_ > X11Connection::kStalledMs) || connection_->stalled();
}

bool X11Surface::ProcessEvents() {
  DrainEvents();
  bool changed = sizeChanged_;
  sizeChanged_ = false;
  return changed;
}

void X11Surface::DrainEvents() {
  for (const X11Connection::Notice& notice : connection_->TakeNotices(id_)) {
    switch (notice.kind) {
      case X11Connection::Notice::Configure:
        if (notice.width != width_ || notice.height != height_) {
          width_ = notice.width;
          height_ = notice.height;
          sizeChanged_ = true;
        }
        break;
      case X11Connection::Notice::Destroy:
        gone_ = true;
        break;
      case X11Connection::Notice::ShmCompletion:
        busy_ = false;
        break;
      case X11Connection::Notice::Error:
        HandleError(notice);
        break;
    }
  }
}

void X11Surface::HandleError(const X11Connection::Notice& error) {
  // A put that failed sends no completion.
  if (busy_ && error.sequence == putSequence_) {
    ForgetPendingReply();
    busy_ = false;
  }
  if (error.errorCode == XCB_WINDOW || error.errorCode == XCB_DRAWABLE) {
    if (error.resource == window_) gone_ = true;
  } else if (shmOffered_ && connection_->shmPresent() &&
             error.majorCode == connection_->shmOpcode()) {
    // The server cannot map our memory (a remote one) or lost the segment:
    // pixels travel in requests from now on.
    shmOffered_ = false;
    busy_ = false;
  }
}

bool X11Surface::Sync(int timeoutMs) {
  const unsigned sequence = connection_->Request(
      id_, [](xcb_connection_t* c) { return xcb_get_input_focus(c).sequence; });
  void* reply = connection_->AwaitReply(id_, sequence, NowMs() + timeoutMs);
  free(reply);
  DrainEvents();  // errors of the requests before it are in by now
  return reply != nullptr;
}

void X11Surface::ForgetPendingReply() {
  if (busySequence_) connection_->DiscardReply(busySequence_);
  busySequence_ = 0;
}

bool X11Surface::WaitUntilImageFree() {
  const int64_t deadline = NowMs() + kImageWaitMs;
  for (;;) {
    if (!busy_) return true;
    connection_->FlushWithin(0);  // the put itself may still be queued here
    DrainEvents();
    if (busy_ && busySequence_ && connection_->Answered(id_, busySequence_)) {
      busySequence_ = 0;
      busy_ = false;
    }
    if (!busy_) return true;
    if (!usable() || stalled()) return false;
    bool answered = false;
    if (!connection_->WaitForNotice(id_, deadline, busySequence_, &answered)) return false;
    if (answered) {
      busySequence_ = 0;
      busy_ = false;
    }
  }
}

const X11Surface::Image* X11Surface::AcquireImage(int width, int height) {
  if (!usable() || width <= 0 || height <= 0 || width > 32767 || height > 32767) return nullptr;
  if (!WaitUntilImageFree()) return nullptr;
  if (shmSeg_ && !shmOffered_) ReleasePixels();  // the server gave up on the segment
  if (pixels_ && width == imageWidth_ && height == imageHeight_) return &image_;
  const int stride = (width * bitsPerPixel_ + scanlinePad_ - 1) / scanlinePad_ * scanlinePad_ / 8;
  const size_t bytes = static_cast<size_t>(stride) * height;
  if (bytes > capacity_ && !AllocatePixels(bytes)) return nullptr;
  if (!shmSeg_ && stride + kPutImageHeaderBytes > maxRequestBytes_) return nullptr;
  gst_video_info_set_format(&image_.info, format_, width, height);
  image_.info.stride[0] = stride;
  image_.info.size = bytes;
  imageWidth_ = width;
  imageHeight_ = height;
  ++image_.generation;
  return &image_;
}

bool X11Surface::AllocatePixels(size_t bytes) {
  ReleasePixels();
  if (!shmOffered_ || !AttachSharedMemory(bytes)) {
    pixels_ = static_cast<uint8_t*>(g_try_malloc(bytes));
    if (!pixels_) return false;
  }
  capacity_ = bytes;
  image_.buffer = gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), pixels_, bytes, 0,
                                              bytes, nullptr, nullptr);
  return true;
}

bool X11Surface::AttachSharedMemory(size_t bytes) {
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  const xcb_shm_seg_t seg = connection_->GenerateId();
  connection_->OwnResource(id_, seg);
  connection_->Request(id_, [&](xcb_connection_t* c) {
    return xcb_shm_attach(c, seg, id, 1 /* read-only */).sequence;
  });
  // A server that cannot map it answers with an error before this reply.
  const bool answered = Sync(kReplyTimeoutMs);
  shmctl(id, IPC_RMID, nullptr);  // goes with the last detach, ours or the server's
  if (!answered || !shmOffered_) {
    if (answered)
      connection_->Request(id_, [&](xcb_connection_t* c) { return xcb_shm_detach(c, seg).sequence; });
    connection_->DisownResource(seg);
    shmdt(address);
    return false;
  }
  shmSeg_ = seg;
  pixels_ = static_cast<uint8_t*>(address);
  return true;
}

void X11Surface::ReleasePixels() {
  if (image_.buffer) gst_buffer_unref(image_.buffer);
  image_.buffer = nullptr;
  if (shmSeg_) {
    // The server takes the detach after every put before it.
    if (usable())
      connection_->Request(id_, [this](xcb_connection_t* c) {
        return xcb_shm_detach(c, shmSeg_).sequence;
      });
    connection_->DisownResource(shmSeg_);
    shmdt(pixels_);
    shmSeg_ = 0;
  } else {
    g_free(pixels_);
  }
  pixels_ = nullptr;
  capacity_ = 0;
  imageWidth_ = 0;
  imageHeight_ = 0;
}

void X11Surface::PutImage(int x, int y) {
  if (!usable() || stalled() || !pixels_ || imageWidth_ == 0) return;
  const size_t stride = image_.info.stride[0];
  if (shmSeg_) {
    if (!shmOffered_) return;  // the next image moves to plain memory
    ForgetPendingReply();
    putSequence_ = connection_->Request(id_, [&](xcb_connection_t* c) {
      return xcb_shm_put_image(c, window_, gc_, imageWidth_, imageHeight_, 0, 0, imageWidth_,
                               imageHeight_, x, y, depth_, XCB_IMAGE_FORMAT_Z_PIXMAP,
                               1 /* completion event */, shmSeg_, 0)
          .sequence;
    });
  } else {
    const size_t limit = std::min(kStripBytes, maxRequestBytes_ - kPutImageHeaderBytes);
    const int rowsPerRequest =
        static_cast<int>(std::clamp<size_t>(limit / stride, 1, imageHeight_));
    const int64_t deadline = NowMs() + kImageWaitMs;
    for (int row = 0; row < imageHeight_; row += rowsPerRequest) {
      const int rows = std::min(rowsPerRequest, imageHeight_ - row);
      const unsigned sequence =
          connection_->RequestWhenWritable(id_, deadline, [&](xcb_connection_t* c) {
            return xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, imageWidth_, rows, x,
                                 y + row, 0, depth_, static_cast<uint32_t>(rows * stride),
                                 pixels_ + row * stride)
                .sequence;
          });
      if (!sequence) break;  // not taken in time: the rest of this picture is dropped
      putSequence_ = sequence;
    }
    ForgetPendingReply();
    busySequence_ = connection_->Request(
        id_, [](xcb_connection_t* c) { return xcb_get_input_focus(c).sequence; });
  }
  busy_ = true;
  busySinceMs_ = NowMs();
}

void X11Surface::FillBlack(const PixelRect* rects, int count) {
  if (!usable() || stalled() || count <= 0) return;
  xcb_rectangle_t boxes[4];
  int n = 0;
  for (int i = 0; i < count && n < 4; ++i)
    boxes[n++] = {static_cast<int16_t>(rects[i].x), static_cast<int16_t>(rects[i].y),
                  static_cast<uint16_t>(rects[i].width), static_cast<uint16_t>(rects[i].height)};
  connection_->Request(id_, [&](xcb_connection_t* c) {
    return xcb_poly_fill_rectangle(c, window_, gc_, n, boxes).sequence;
  });
}

void X11Surface::Flush() {
  // What cannot go now stays queued for the next flush.
  if (usable()) connection_->FlushWithin(0);
}

void X11Surface::ReleaseImage() {
  ReleasePixels();
  // A completion for a segment that is gone goes nowhere.
  ForgetPendingReply();
  busy_ = false;
}

}  // namespace wp
