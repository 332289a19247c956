#include "x11_surface.h"

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

namespace wp {
namespace {

constexpr int kReplyTimeoutMs = 2000;
// A server still reading the last picture costs the next one, not a stall.
constexpr int kImageWaitMs = 100;
// A server that has not taken the last picture by then has stopped: nothing
// more is written to it (a write to a full socket would wait for ever)
// until it answers again.
constexpr int kStalledMs = 2000;
constexpr size_t kPutImageHeaderBytes = 24;
// Pixels sent in requests go in strips this small, each once the socket can
// take it: Linux reports a socket writable with most of its buffer free, so
// a strip never waits on a server that stops reading.
constexpr size_t kStripBytes = 64 * 1024;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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
  // xcb_connect and xcb's own reply waits have no deadline: they run on a
  // thread of their own, abandoned (and left to clean up) when they overrun.
  struct Attempt {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    std::unique_ptr<X11Surface> surface;
  };
  auto attempt = std::make_shared<Attempt>();
  try {
    std::thread([attempt, window, options] {
      std::unique_ptr<X11Surface> surface;
      xcb_connection_t* connection =
          xcb_connect(options.display.empty() ? nullptr : options.display.c_str(), nullptr);
      if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
      } else {
        surface.reset(new X11Surface(connection, window, options));
        if (!surface->Init()) surface.reset();
      }
      std::lock_guard<std::mutex> lock(attempt->mutex);
      attempt->finished = true;
      if (!attempt->abandoned) attempt->surface = std::move(surface);
      attempt->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  std::unique_lock<std::mutex> lock(attempt->mutex);
  if (!attempt->done.wait_for(lock, std::chrono::milliseconds(kReplyTimeoutMs),
                              [&] { return attempt->finished; })) {
    attempt->abandoned = true;
    return nullptr;
  }
  return std::move(attempt->surface);
}

X11Surface::X11Surface(xcb_connection_t* connection, uint32_t window, const Options& options)
    : connection_(connection), window_(window), options_(options) {
  gst_video_info_init(&image_.info);
}

X11Surface::~X11Surface() {
  // What was drawn reaches the server before the host's next request: the
  // surface draws nothing after it is gone. A stalled server is not waited
  // for; it frees the GC and the segment with the connection.
  if (!xcb_connection_has_error(connection_) && !stalled()) Sync(100);
  ReleasePixels();
  xcb_disconnect(connection_);
}

bool X11Surface::Init() {
  xcb_connection_t* c = connection_;
  auto attributesCookie = xcb_get_window_attributes(c, window_);
  auto geometryCookie = xcb_get_geometry(c, window_);
  // Our own event mask on the host's window: its size changes and its end.
  const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, window_, XCB_CW_EVENT_MASK, &events);
  if (options_.sharedMemory) xcb_prefetch_extension_data(c, &xcb_shm_id);
  xcb_prefetch_maximum_request_length(c);

  xcb_generic_error_t* error = nullptr;
  xcb_get_window_attributes_reply_t* attributes =
      xcb_get_window_attributes_reply(c, attributesCookie, &error);
  free(error);
  error = nullptr;
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, geometryCookie, &error);
  free(error);
  bool ok = attributes && geometry && ChooseFormat(attributes->visual, geometry->depth);
  if (ok) {
    width_ = geometry->width;
    height_ = geometry->height;
  }
  free(attributes);
  free(geometry);
  if (!ok) return false;

  maxRequestBytes_ = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
  if (options_.maxRequestBytes)
    maxRequestBytes_ = std::min(maxRequestBytes_, options_.maxRequestBytes);
  if (options_.sharedMemory) {
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (shm && shm->present) {
      shmOffered_ = true;
      shmOpcode_ = shm->major_opcode;
      shmFirstEvent_ = shm->first_event;
    }
  }
  gc_ = xcb_generate_id(c);
  const uint32_t gcValues[] = {0 /* black in a true-colour visual */, 0 /* no exposure events */};
  xcb_create_gc(c, gc_, window_, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, gcValues);
  if (!Sync(kReplyTimeoutMs)) return false;
  ProcessEvents();
  return usable();
}

bool X11Surface::ChooseFormat(xcb_visualid_t visual, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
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

bool X11Surface::usable() const { return !gone_ && !xcb_connection_has_error(connection_); }

bool X11Surface::stalled() const { return busy_ && NowMs() - busySinceMs_ > kStalledMs; }

bool X11Surface::ProcessEvents() {
  DrainEvents();
  bool changed = sizeChanged_;
  sizeChanged_ = false;
  return changed;
}

void X11Surface::DrainEvents() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    const uint8_t type = event->response_type & 0x7f;
    if (type == 0) {
      HandleError(reinterpret_cast<xcb_generic_error_t*>(event));
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event);
      if (configure->window == window_ &&
          (configure->width != width_ || configure->height != height_)) {
        width_ = configure->width;
        height_ = configure->height;
        sizeChanged_ = true;
      }
    } else if (type == XCB_DESTROY_NOTIFY) {
      if (reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == window_) gone_ = true;
    } else if (shmOffered_ && type == shmFirstEvent_ + XCB_SHM_COMPLETION) {
      busy_ = false;
    }
    free(event);
  }
}

void X11Surface::HandleError(const xcb_generic_error_t* error) {
  // A put that failed sends no completion.
  if (busy_ && error->sequence == static_cast<uint16_t>(putSequence_)) {
    ForgetPendingReply();
    busy_ = false;
  }
  if (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE) {
    if (error->resource_id == window_) gone_ = true;
  } else if (shmOffered_ && error->major_code == shmOpcode_) {
    // The server cannot map our memory (a remote one) or lost the segment:
    // pixels travel in requests from now on.
    shmOffered_ = false;
    busy_ = false;
  }
}

template <class Reply>
Reply* X11Surface::AwaitReply(unsigned int sequence, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  if (!FlushWithin(timeoutMs)) {
    xcb_discard_reply(connection_, sequence);
    return nullptr;
  }
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(connection_, sequence, &reply, &error)) {
      if (error) HandleError(error);
      free(error);
      return static_cast<Reply*>(reply);
    }
    const int64_t left = deadline - NowMs();
    if (left <= 0 || !WaitForServer(static_cast<int>(left))) {
      xcb_discard_reply(connection_, sequence);
      return nullptr;
    }
  }
}

bool X11Surface::Sync(int timeoutMs) {
  auto* reply = AwaitReply<xcb_get_input_focus_reply_t>(
      xcb_get_input_focus(connection_).sequence, timeoutMs);
  free(reply);
  DrainEvents();  // errors of the requests before it are in by now
  return reply != nullptr;
}

bool X11Surface::WaitForServer(int timeoutMs) { return WaitForSocket(POLLIN, timeoutMs); }

// xcb_flush itself waits for as long as the socket is full.
bool X11Surface::FlushWithin(int timeoutMs) {
  if (!WaitForSocket(POLLOUT, timeoutMs)) return false;
  xcb_flush(connection_);
  return true;
}

bool X11Surface::WaitForSocket(short events, int timeoutMs) {
  if (xcb_connection_has_error(connection_)) return false;
  pollfd fd{xcb_get_file_descriptor(connection_), events, 0};
  int n = poll(&fd, 1, timeoutMs);
  return n > 0 || (n < 0 && errno == EINTR);
}

void X11Surface::ForgetPendingReply() {
  if (busySequence_) xcb_discard_reply(connection_, busySequence_);
  busySequence_ = 0;
}

bool X11Surface::WaitUntilImageFree() {
  const int64_t deadline = NowMs() + kImageWaitMs;
  while (busy_) {
    FlushWithin(0);  // the put itself may still be queued here
    DrainEvents();
    if (busy_ && busySequence_) {
      void* reply = nullptr;
      xcb_generic_error_t* error = nullptr;
      if (xcb_poll_for_reply(connection_, busySequence_, &reply, &error)) {
        free(reply);
        free(error);
        busySequence_ = 0;
        busy_ = false;
      }
    }
    if (!busy_) break;
    if (!usable() || stalled()) return false;
    const int64_t now = NowMs();
    if (now >= deadline || !WaitForServer(static_cast<int>(deadline - now))) return false;
  }
  return true;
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
  const xcb_shm_seg_t seg = xcb_generate_id(connection_);
  xcb_shm_attach(connection_, seg, id, 1 /* read-only */);
  // A server that cannot map it answers with an error before this reply.
  const bool answered = Sync(kReplyTimeoutMs);
  shmctl(id, IPC_RMID, nullptr);  // goes with the last detach, ours or the server's
  if (!answered || !shmOffered_) {
    if (answered) xcb_shm_detach(connection_, seg);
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
    if (usable()) xcb_shm_detach(connection_, shmSeg_);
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
    putSequence_ = xcb_shm_put_image(connection_, window_, gc_, imageWidth_, imageHeight_, 0, 0,
                                     imageWidth_, imageHeight_, x, y, depth_,
                                     XCB_IMAGE_FORMAT_Z_PIXMAP, 1 /* completion event */,
                                     shmSeg_, 0)
                       .sequence;
  } else {
    const size_t limit = std::min(kStripBytes, maxRequestBytes_ - kPutImageHeaderBytes);
    const int rowsPerRequest =
        static_cast<int>(std::clamp<size_t>(limit / stride, 1, imageHeight_));
    const int64_t deadline = NowMs() + kImageWaitMs;
    for (int row = 0; row < imageHeight_; row += rowsPerRequest) {
      const int64_t left = deadline - NowMs();
      // Not taken in time: the rest of this picture is dropped.
      if (left <= 0 || !FlushWithin(static_cast<int>(left))) break;
      const int rows = std::min(rowsPerRequest, imageHeight_ - row);
      putSequence_ = xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_,
                                   imageWidth_, rows, x, y + row, 0, depth_,
                                   static_cast<uint32_t>(rows * stride), pixels_ + row * stride)
                         .sequence;
    }
    ForgetPendingReply();
    busySequence_ = xcb_get_input_focus(connection_).sequence;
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
  xcb_poly_fill_rectangle(connection_, window_, gc_, n, boxes);
}

void X11Surface::Flush() {
  // What cannot go now stays queued for the next flush.
  if (usable()) FlushWithin(0);
}

}  // namespace wp
