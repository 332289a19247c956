#include "wayland_surface.h"

#include <wayland-client-protocol.h>

#include <algorithm>
#include <chrono>

#include "log.h"
#include "viewporter-client-protocol.h"

namespace wp {
namespace {

constexpr int kReplyTimeoutMs = 2000;
// A compositor that has not released a buffer in this time costs the frame
// being drawn, not a stall.
constexpr auto kImageWait = std::chrono::milliseconds(100);
// No picture, unscaled, larger than this (8192 x 8192 pixels).
constexpr size_t kMaxImageBytes = size_t{256} << 20;

}  // namespace

std::unique_ptr<WaylandSurface> WaylandSurface::Open(wl_display* display, wl_surface* parent,
                                                     const Options& options) {
  if (!display || !parent) return nullptr;
  std::shared_ptr<WaylandConnection> connection = WaylandConnection::Get(display, kReplyTimeoutMs);
  if (!connection) return nullptr;
  std::unique_ptr<WaylandSurface> surface(
      new WaylandSurface(std::move(connection), parent, options));
  if (!surface->Init()) return nullptr;
  return surface;
}

WaylandSurface::WaylandSurface(std::shared_ptr<WaylandConnection> connection, wl_surface* parent,
                               const Options& options)
    : connection_(std::move(connection)), parent_(parent), options_(options) {}

bool WaylandSurface::Init() {
  std::lock_guard<std::mutex> lock(mutex_);
  noInput_ = wl_compositor_create_region(connection_->compositor());
  if (!noInput_ || !MakeLayer(&root_, parent_)) return false;
  // Its own commits show at once, whatever the host commits or not.
  wl_subsurface_set_desync(root_.subsurface);
  if (!CreateShmBuffer(connection_->shm(), 1, 1, WL_SHM_FORMAT_ARGB8888, false, &transparent_))
    return false;
  // A sub-surface shows only while its parent has content.
  wl_surface_attach(root_.surface, transparent_.buffer, 0, 0);
  wl_surface_commit(root_.surface);
  root_.shown = true;
  if (!MakeLayer(&picture_, root_.surface)) return false;
  if (options_.viewporter && connection_->viewporter())
    viewport_ = wp_viewporter_get_viewport(connection_->viewporter(), picture_.surface);
  picture_.viewport = viewport_;
  if (viewport_ &&
      !CreateShmBuffer(connection_->shm(), 1, 1, WL_SHM_FORMAT_XRGB8888, false, &black_))
    return false;
  connection_->Flush();
  return usable();
}

bool WaylandSurface::MakeLayer(Layer* layer, wl_surface* parent) {
  layer->surface = wl_compositor_create_surface(connection_->compositor());
  if (!layer->surface) return false;
  wl_surface_set_input_region(layer->surface, noInput_);
  // Synchronised with its parent, except the root (above): a picture and
  // its bars change in one commit of the root.
  layer->subsurface =
      wl_subcompositor_get_subsurface(connection_->subcompositor(), layer->surface, parent);
  return layer->subsurface != nullptr;
}

WaylandSurface::~WaylandSurface() {
  {
    // No release handler runs while this holds, and none runs after.
    std::lock_guard<std::mutex> dispatch(connection_->dispatchMutex());
    std::lock_guard<std::mutex> lock(mutex_);
    // The root's end unmaps the whole tree at once, with no commit of the host's.
    if (root_.subsurface) wl_subsurface_destroy(root_.subsurface);
    root_.subsurface = nullptr;
    for (Layer& bar : bars_) DestroyLayer(&bar);
    DestroyLayer(&picture_);
    DestroyLayer(&root_);
    for (Buffer* buffer : buffers_) {
      DestroyShmBuffer(&buffer->shm);
      if (buffer->image.buffer) gst_buffer_unref(buffer->image.buffer);
      delete buffer;
    }
    buffers_.clear();
    pictures_.clear();
    image_ = nullptr;
    DestroyShmBuffer(&transparent_);
    DestroyShmBuffer(&black_);
    if (noInput_) wl_region_destroy(noInput_);
    if (!connection_->broken()) connection_->Flush();
  }
  // connection_ goes after the locks: its thread is joined without them.
}

void WaylandSurface::DestroyLayer(Layer* layer) {
  if (layer->viewport) wp_viewport_destroy(layer->viewport);
  if (layer->subsurface) wl_subsurface_destroy(layer->subsurface);
  if (layer->surface) wl_surface_destroy(layer->surface);
  *layer = Layer();
}

GstVideoFormat WaylandSurface::format() const {
  // XRGB8888 is a little-endian 32-bit word.
  return G_BYTE_ORDER == G_LITTLE_ENDIAN ? GST_VIDEO_FORMAT_BGRx : GST_VIDEO_FORMAT_xRGB;
}

bool WaylandSurface::usable() const { return !connection_->broken(); }

uint64_t WaylandSurface::imageGeneration() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return image_ ? image_->image.generation : 0;
}

size_t WaylandSurface::BusyBuffers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(
      std::count_if(pictures_.begin(), pictures_.end(), [](Buffer* b) { return b->busy; }));
}

WaylandSurface::Buffer* WaylandSurface::NewBuffer_locked(int width, int height, bool mapped) {
  auto* buffer = new Buffer();
  buffer->owner = this;
  if (!CreateShmBuffer(connection_->shm(), width, height, WL_SHM_FORMAT_XRGB8888, mapped,
                       &buffer->shm)) {
    delete buffer;
    return nullptr;
  }
  static const wl_buffer_listener listener = {OnRelease};
  wl_buffer_add_listener(buffer->shm.buffer, &listener, buffer);
  if (mapped) {
    gst_video_info_set_format(&buffer->image.info, format(), width, height);
    buffer->image.info.stride[0] = buffer->shm.stride;
    buffer->image.info.size = buffer->shm.size;
    buffer->image.buffer =
        gst_buffer_new_wrapped_full(static_cast<GstMemoryFlags>(0), buffer->shm.pixels,
                                    buffer->shm.size, 0, buffer->shm.size, nullptr, nullptr);
  }
  buffers_.push_back(buffer);
  return buffer;
}

void WaylandSurface::Destroy_locked(Buffer* buffer) {
  buffers_.erase(std::remove(buffers_.begin(), buffers_.end(), buffer), buffers_.end());
  pictures_.erase(std::remove(pictures_.begin(), pictures_.end(), buffer), pictures_.end());
  if (image_ == buffer) image_ = nullptr;
  DestroyShmBuffer(&buffer->shm);
  if (buffer->image.buffer) gst_buffer_unref(buffer->image.buffer);
  delete buffer;
}

void WaylandSurface::Retire_locked(Buffer* buffer) {
  if (!buffer->busy) {
    Destroy_locked(buffer);
    return;
  }
  buffer->retired = true;
  pictures_.erase(std::remove(pictures_.begin(), pictures_.end(), buffer), pictures_.end());
  if (image_ == buffer) image_ = nullptr;
}

void WaylandSurface::OnRelease(void* data, wl_buffer*) {
  auto* buffer = static_cast<Buffer*>(data);
  WaylandSurface* self = buffer->owner;
  std::lock_guard<std::mutex> lock(self->mutex_);
  buffer->busy = false;
  if (buffer->retired) self->Destroy_locked(buffer);
  self->released_.notify_all();
}

const DrawingSurface::Image* WaylandSurface::AcquireImage(int width, int height) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!usable() || width <= 0 || height <= 0 ||
      static_cast<size_t>(width) * height * 4 > kMaxImageBytes)
    return nullptr;
  if (width != imageWidth_ || height != imageHeight_) {
    for (Buffer* buffer : std::vector<Buffer*>(pictures_)) Retire_locked(buffer);
    imageWidth_ = width;
    imageHeight_ = height;
  }
  const auto deadline = std::chrono::steady_clock::now() + kImageWait;
  Buffer* chosen = nullptr;
  for (;;) {
    // A free buffer other than the last one first: that one may still be
    // put again by a repaint.
    for (Buffer* buffer : pictures_)
      if (!buffer->busy && buffer != image_) chosen = buffer;
    if (!chosen && image_ && !image_->busy) chosen = image_;
    if (!chosen && pictures_.size() < kPictureBuffers) {
      // Buffers of an earlier size still held count too: a compositor that
      // holds them all gets no more memory from a host resizing on and on.
      const auto mapped = std::count_if(buffers_.begin(), buffers_.end(),
                                        [](Buffer* b) { return b->shm.pixels != nullptr; });
      if (!CanSend_locked() || static_cast<size_t>(mapped) >= 2 * kPictureBuffers) return nullptr;
      chosen = NewBuffer_locked(width, height, true);
      if (!chosen) return nullptr;
      pictures_.push_back(chosen);
    }
    if (chosen) break;
    if (released_.wait_until(lock, deadline) == std::cv_status::timeout) {
      WP_LOG_DEBUG("wayland: the compositor holds every picture buffer; a frame is dropped");
      return nullptr;
    }
    if (!usable() || width != imageWidth_ || height != imageHeight_) return nullptr;
  }
  chosen->image.generation = ++generation_;
  image_ = chosen;
  return &chosen->image;
}

bool WaylandSurface::CanSend_locked() {
  if (!usable()) return false;
  // What was queued must have gone before more is queued: a full buffer
  // ends the display.
  if (stalled_) stalled_ = !connection_->Flush();
  return !stalled_;
}

void WaylandSurface::PutImage(const PixelRect& where) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!image_ || where.empty() || !CanSend_locked()) return;
  if (!viewport_ && (where.width != image_->shm.width || where.height != image_->shm.height))
    return;  // only a compositor that scales stretches
  wl_surface_attach(picture_.surface, image_->shm.buffer, 0, 0);
  wl_surface_damage(picture_.surface, 0, 0, where.width, where.height);
  if (!picture_.shown || where.width != picture_.at.width || where.height != picture_.at.height) {
    if (viewport_) wp_viewport_set_destination(viewport_, where.width, where.height);
    SetOpaque_locked(picture_.surface, where);
  }
  if (!picture_.shown || where.x != picture_.at.x || where.y != picture_.at.y)
    wl_subsurface_set_position(picture_.subsurface, where.x, where.y);
  wl_surface_commit(picture_.surface);
  image_->busy = true;
  picture_.at = where;
  picture_.shown = true;
  changed_ = true;
}

// What lies under an opaque surface is left out of the composition: the
// host's surface under the picture costs the compositor nothing.
void WaylandSurface::SetOpaque_locked(wl_surface* surface, const PixelRect& size) {
  wl_region* opaque = wl_compositor_create_region(connection_->compositor());
  if (!opaque) return;
  wl_region_add(opaque, 0, 0, size.width, size.height);
  wl_surface_set_opaque_region(surface, opaque);
  wl_region_destroy(opaque);
}

void WaylandSurface::HidePicture() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (picture_.shown && CanSend_locked()) Hide_locked(&picture_);
}

void WaylandSurface::Hide_locked(Layer* layer) {
  wl_surface_attach(layer->surface, nullptr, 0, 0);
  wl_surface_commit(layer->surface);
  layer->shown = false;
  changed_ = true;
}

void WaylandSurface::FillBlack(const PixelRect* rects, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CanSend_locked()) return;
  for (int i = 0; i < 4; ++i) {
    Layer& bar = bars_[i];
    if (i < count && !rects[i].empty()) {
      ShowBar_locked(&bar, rects[i]);
    } else if (bar.shown) {
      Hide_locked(&bar);
    }
  }
}

void WaylandSurface::ShowBar_locked(Layer* bar, const PixelRect& rect) {
  if (bar->shown && bar->at == rect) return;  // still there: ours are never cleared
  if (!bar->surface) {
    if (!MakeLayer(bar, root_.surface)) return;
    if (viewport_) bar->viewport = wp_viewporter_get_viewport(connection_->viewporter(), bar->surface);
  }
  const bool resized = !bar->shown || rect.width != bar->at.width || rect.height != bar->at.height;
  if (resized) SetOpaque_locked(bar->surface, rect);
  if (bar->viewport) {
    if (resized) {
      wl_surface_attach(bar->surface, black_.buffer, 0, 0);
      wp_viewport_set_destination(bar->viewport, rect.width, rect.height);
    }
  } else if (resized) {
    // Zeros: black at the bar's own size.
    Buffer* black = NewBuffer_locked(rect.width, rect.height, false);
    if (!black) return;
    if (bar->own) Retire_locked(bar->own);
    bar->own = black;
    black->busy = true;
    wl_surface_attach(bar->surface, black->shm.buffer, 0, 0);
  }
  wl_surface_damage(bar->surface, 0, 0, rect.width, rect.height);
  if (!bar->shown || rect.x != bar->at.x || rect.y != bar->at.y)
    wl_subsurface_set_position(bar->subsurface, rect.x, rect.y);
  wl_surface_commit(bar->surface);
  bar->at = rect;
  bar->shown = true;
  changed_ = true;
}

void WaylandSurface::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!usable()) return;
  if (changed_) {
    // The layers' new contents and places, all at once.
    wl_surface_commit(root_.surface);
    changed_ = false;
  }
  stalled_ = !connection_->Flush();
}

void WaylandSurface::ReleaseImage() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The buffer shown stays while the compositor reads it; the others go.
  for (Buffer* buffer : std::vector<Buffer*>(pictures_))
    if (buffer != image_ || !buffer->busy) Retire_locked(buffer);
}

bool WaylandSurface::Sync(int) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!usable()) return false;
  stalled_ = !connection_->Flush();
  return true;
}

}  // namespace wp
