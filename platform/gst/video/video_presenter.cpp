#include "video_presenter.h"

#include <algorithm>
#include <numeric>
#include <system_error>
#include <utility>

#include "window_surface.h"
#include "yuv_to_rgb.h"

namespace wp {
namespace {

// How long a window may take to reach a destination given before it grew
// (a toolkit sends the resize at the end of its main-loop turn), and how
// often the size is read meanwhile.
constexpr auto kWatchTime = std::chrono::seconds(2);
constexpr auto kWatchTick = std::chrono::milliseconds(10);
// How long a new position waits for the server to have drawn what came
// before it.
constexpr int kOrderedBeforeHostMs = 200;

// Scaling pictures smaller than a quarter of 1080p on more than one thread
// buys no frame time, only threads for every player.
constexpr int64_t kPixelsPerConverterThread = 1920 * 1080 / 4;

// Where a surface that tells no size of its own is clipped: window
// coordinates end there.
constexpr int kUnsizedExtent = 32767;

// Whether gst_video_converter_new_with_pool takes over the reference to the
// pool it is given, as its documentation says. GStreamer 1.22's takes one
// of its own and leaves the given one: a pool, and its converter's share
// of it, would be left behind by every presenter. Asked once, of a small
// converter.
bool ConverterTakesPoolReference() {
  static const bool takes = [] {
    GstTaskPool* pool = gst_shared_task_pool_new();
    gst_shared_task_pool_set_max_threads(GST_SHARED_TASK_POOL(pool), 2);
    gst_task_pool_prepare(pool, nullptr);
    GstVideoInfo in, out;
    gst_video_info_set_format(&in, GST_VIDEO_FORMAT_I420, 16, 16);
    gst_video_info_set_format(&out, GST_VIDEO_FORMAT_BGRx, 8, 8);
    GstStructure* config = gst_structure_new("GstVideoConverter", GST_VIDEO_CONVERTER_OPT_THREADS,
                                             G_TYPE_UINT, 2u, nullptr);
    GstVideoConverter* converter =
        gst_video_converter_new_with_pool(&in, &out, config, GST_TASK_POOL(gst_object_ref(pool)));
    if (converter) gst_video_converter_free(converter);
    const bool taken = !converter || GST_OBJECT_REFCOUNT_VALUE(pool) == 1;
    if (!taken) gst_object_unref(pool);  // the one it left
    gst_task_pool_cleanup(pool);
    gst_object_unref(pool);
    return taken;
  }();
  return takes;
}

}  // namespace

VideoPresenter::VideoPresenter(HWND window, unsigned converterThreads)
    : window_(window), converterThreads_(converterThreads ? converterThreads : 1) {
  // One set of threads for every converter this presenter makes: a resize
  // makes a new converter, not new threads.
  threads_ = gst_shared_task_pool_new();
  gst_shared_task_pool_set_max_threads(GST_SHARED_TASK_POOL(threads_), converterThreads_);
  gst_task_pool_prepare(threads_, nullptr);
  gst_video_info_init(&info_);
  gst_video_info_init(&converterOut_);
  surface_ = OpenWindowSurface(window);
}

VideoPresenter::~VideoPresenter() {
  Shutdown();
  gst_task_pool_cleanup(threads_);
  gst_object_unref(threads_);
}

uint64_t VideoPresenter::BeginSink() {
  std::lock_guard<std::mutex> lock(mutex_);
  detached_ = false;
  return shutDown_ ? 0 : ++currentSink_;
}

void VideoPresenter::Present(uint64_t sinkId, GstSample* sample) {
  GstSample* released = sample;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    GstBuffer* frame = gst_sample_get_buffer(sample);
    if (!shutDown_ && sinkId == currentSink_ && frame) {
      released = std::exchange(sample_, sample);
      sampleSink_ = sinkId;
      frameOwned_ = false;
      if (frame != imageSource_) imageSource_ = nullptr;  // its buffer goes with the old sample
      SetCaps_locked(gst_sample_get_caps(sample));
      Draw_locked(false);
    }
  }
  // Outside the lock: the last reference may hand the buffer back to its pool.
  if (released) gst_sample_unref(released);
}

void VideoPresenter::EndSink(uint64_t sinkId) {
  GstSample* released = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sinkId == sampleSink_) released = OwnFrame_locked();
  }
  if (released) gst_sample_unref(released);
}

void VideoPresenter::Detach() {
  GstSample* released = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    released = OwnFrame_locked();
    // Until a pipeline comes back only repaints draw: the window-sized
    // image and the converter (with its line buffers) are made for each
    // and freed after it.
    detached_ = true;
    if (surface_) surface_->ReleaseImage();
    DropConverter_locked();
  }
  if (released) gst_sample_unref(released);
}

GstSample* VideoPresenter::OwnFrame_locked() {
  if (!sample_ || frameOwned_) return nullptr;
  GstBuffer* frame = gst_sample_get_buffer(sample_);
  GstBuffer* copy = gst_buffer_copy_deep(frame);
  if (!copy) return nullptr;
  GstSample* own = gst_sample_new(copy, gst_sample_get_caps(sample_),
                                  gst_sample_get_segment(sample_), nullptr);
  gst_buffer_unref(copy);  // the sample holds it
  if (imageSource_ == frame) imageSource_ = copy;  // same pixels
  frameOwned_ = true;
  return std::exchange(sample_, own);
}

void VideoPresenter::Shutdown() {
  std::unique_ptr<DrawingSurface> surface;
  GstSample* sample = nullptr;
  GstCaps* caps = nullptr;
  GstVideoConverter* converter = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    shutDown_ = true;
    // The watch ends at once, and touches nothing of ours after it has.
    watchWake_.notify_all();
    watchWake_.wait(lock, [this] { return !watching_; });
    surface = std::move(surface_);
    sample = std::exchange(sample_, nullptr);
    caps = std::exchange(caps_, nullptr);
    converter = std::exchange(converter_, nullptr);
    haveInfo_ = false;
    imageSource_ = nullptr;
  }
  if (sample) gst_sample_unref(sample);
  if (caps) gst_caps_unref(caps);
  if (converter) gst_video_converter_free(converter);
}

HRESULT VideoPresenter::GetNativeVideoSize(SIZE* video, SIZE* aspectRatio) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  SIZE size = {0, 0};
  SIZE ratio = {0, 0};
  if (haveInfo_) {
    size = {info_.width, info_.height};
    const int64_t n = static_cast<int64_t>(info_.width) * info_.par_n;
    const int64_t d = static_cast<int64_t>(info_.height) * info_.par_d;
    const int64_t g = std::gcd(n, d);
    if (g > 0) ratio = {static_cast<LONG>(n / g), static_cast<LONG>(d / g)};
  }
  if (video) *video = size;
  if (aspectRatio) *aspectRatio = ratio;
  return S_OK;
}

HRESULT VideoPresenter::SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* dest) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  if (source) source_ = *source;
  if (dest) {
    dest_ = *dest;
    destSet_ = true;
  }
  Draw_locked(false);
  // The server orders requests only within one connection: a frame drawn
  // at the old position, still queued, would land after the host's next
  // paint of its window and stay there. Done before the call returns.
  if (surface_ && surface_->usable()) surface_->Sync(kOrderedBeforeHostMs);
  if (dest && DestinationPastWindow_locked()) WatchWindowSize_locked();
  return S_OK;
}

HRESULT VideoPresenter::GetVideoPosition(MFVideoNormalizedRect* source, RECT* dest) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  ReadEvents_locked();
  *source = source_;
  *dest = Destination_locked();
  return S_OK;
}

HRESULT VideoPresenter::GetVideoWindow(HWND* window) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  *window = window_;
  return S_OK;
}

HRESULT VideoPresenter::Repaint() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shutDown_) return MF_E_SHUTDOWN;
  Draw_locked(true);
  return S_OK;
}

void VideoPresenter::SetCaps_locked(GstCaps* caps) {
  if (caps == caps_) return;
  const bool same = caps && caps_ && gst_caps_is_equal(caps, caps_);
  gst_caps_replace(&caps_, caps);
  if (same) return;
  haveInfo_ = caps && gst_video_info_from_caps(&info_, caps);
  DropConverter_locked();
  imageSource_ = nullptr;
}

void VideoPresenter::ReadEvents_locked() {
  if (surface_ && surface_->ProcessEvents()) resized_ = true;
}

RECT VideoPresenter::Destination_locked() const {
  if (destSet_) return dest_;
  if (!surface_) return RECT{0, 0, 0, 0};
  if (surface_->width() > 0) return RECT{0, 0, surface_->width(), surface_->height()};
  // No size to fill: the picture as large as it is, its pixel aspect
  // applied to the width.
  if (!haveInfo_ || info_.par_d <= 0) return RECT{0, 0, 0, 0};
  const int64_t width =
      (static_cast<int64_t>(info_.width) * info_.par_n + info_.par_d / 2) / info_.par_d;
  return RECT{0, 0, static_cast<LONG>(std::clamp<int64_t>(width, 1, kUnsizedExtent)),
              info_.height};
}

bool VideoPresenter::DestinationPastWindow_locked() const {
  return destSet_ && surface_ && surface_->usable() && surface_->width() > 0 &&
         (dest_.right > surface_->width() || dest_.bottom > surface_->height());
}

void VideoPresenter::WatchWindowSize_locked() {
  watchUntil_ = std::chrono::steady_clock::now() + kWatchTime;
  if (watching_ || shutDown_) return;
  try {
    // Detached: a player the host never releases must not leave a finished
    // thread behind for the process's exit.
    std::thread([this] { WatchWindowSize(); }).detach();
    watching_ = true;
  } catch (const std::system_error&) {
    // No thread: the picture grows with the next frame or repaint.
  }
}

void VideoPresenter::WatchWindowSize() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!shutDown_ && std::chrono::steady_clock::now() < watchUntil_) {
    watchWake_.wait_for(lock, kWatchTick);
    if (shutDown_) break;
    ReadEvents_locked();
    if (resized_) Draw_locked(false);
    if (!DestinationPastWindow_locked()) break;
  }
  watching_ = false;
  watchWake_.notify_all();  // Shutdown may be waiting for the watch to end
}

void VideoPresenter::Draw_locked(bool repaint) {
  if (!surface_) return;
  ReadEvents_locked();
  if (!surface_->usable() || !sample_ || !haveInfo_) return;
  // A resize cleared the window to its background.
  repaint = repaint || std::exchange(resized_, false);

  const FrameShape shape{info_.width, info_.height, info_.par_n, info_.par_d};
  const bool sized = surface_->width() > 0;
  const VideoLayout layout =
      ComputeLayout(shape, source_, Destination_locked(), sized ? surface_->width() : kUnsizedExtent,
                    sized ? surface_->height() : kUnsizedExtent);
  const bool moved = !placedValid_ || layout != placed_;
  GstBuffer* frame = gst_sample_get_buffer(sample_);
  // A surface that scales holds the crop whatever rectangle it is put at.
  const bool sameImage =
      surface_->scales() ? imageLayout_.crop == layout.crop : imageLayout_ == layout;
  const bool converted = imageSource_ == frame && sameImage && imageGeneration_ != 0 &&
                         imageGeneration_ == surface_->imageGeneration();
  // The same frame in the same place: a preroll followed by its render.
  if (converted && !moved && !repaint) return;

  if (moved || repaint) surface_->FillBlack(layout.bars, layout.barCount);
  placed_ = layout;
  placedValid_ = true;
  if (layout.picture.empty()) {
    if (moved) surface_->HidePicture();
  } else {
    if (!converted) {
      // A surface that scales takes the frame's pixels at their own size.
      const PixelRect& size = surface_->scales() ? layout.crop : layout.picture;
      const DrawingSurface::Image* image = surface_->AcquireImage(size.width, size.height);
      if (!image || !Convert_locked(frame, layout, *image)) {
        imageSource_ = nullptr;  // dropped: the server is behind, or the frame is unreadable
        EndDraw_locked();
        return;
      }
      imageSource_ = frame;
      imageLayout_ = layout;
      imageGeneration_ = image->generation;
    }
    surface_->PutImage(layout.picture);
  }
  EndDraw_locked();
}

void VideoPresenter::EndDraw_locked() {
  surface_->Flush();
  if (detached_) {
    surface_->ReleaseImage();
    DropConverter_locked();
  }
}

bool VideoPresenter::Convert_locked(GstBuffer* frame, const VideoLayout& layout,
                                    const DrawingSurface::Image& image) {
  // The converter neither changes rates nor deinterlaces: those follow the frame.
  GstVideoInfo target = image.info;
  target.fps_n = info_.fps_n;
  target.fps_d = info_.fps_d;
  target.interlace_mode = info_.interlace_mode;
  GstVideoInfo* out = &target;
  // A picture at its own size is converted here, a scaled one by the converter.
  const bool unscaled = YuvToRgb::Handles(info_, layout.crop, *out);
  if (unscaled) {
    DropConverter_locked();
  } else if (!converter_ || converterCrop_ != layout.crop ||
             !gst_video_info_is_equal(&converterOut_, out)) {
    DropConverter_locked();
    const int64_t pixels = static_cast<int64_t>(GST_VIDEO_INFO_WIDTH(out)) * GST_VIDEO_INFO_HEIGHT(out);
    const auto threads = static_cast<guint>(
        std::clamp<int64_t>(pixels / kPixelsPerConverterThread, 1, converterThreads_));
    // Bilinear and undithered: about a third cheaper than the defaults when
    // scaling (bench/render/video_draw_bench).
    GstStructure* config = gst_structure_new(
        "GstVideoConverter",
        GST_VIDEO_CONVERTER_OPT_SRC_X, G_TYPE_INT, layout.crop.x,
        GST_VIDEO_CONVERTER_OPT_SRC_Y, G_TYPE_INT, layout.crop.y,
        GST_VIDEO_CONVERTER_OPT_SRC_WIDTH, G_TYPE_INT, layout.crop.width,
        GST_VIDEO_CONVERTER_OPT_SRC_HEIGHT, G_TYPE_INT, layout.crop.height,
        GST_VIDEO_CONVERTER_OPT_DEST_X, G_TYPE_INT, 0,
        GST_VIDEO_CONVERTER_OPT_DEST_Y, G_TYPE_INT, 0,
        GST_VIDEO_CONVERTER_OPT_DEST_WIDTH, G_TYPE_INT, GST_VIDEO_INFO_WIDTH(out),
        GST_VIDEO_CONVERTER_OPT_DEST_HEIGHT, G_TYPE_INT, GST_VIDEO_INFO_HEIGHT(out),
        GST_VIDEO_CONVERTER_OPT_THREADS, G_TYPE_UINT, threads,
        GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD, GST_TYPE_VIDEO_RESAMPLER_METHOD,
        GST_VIDEO_RESAMPLER_METHOD_LINEAR,
        GST_VIDEO_CONVERTER_OPT_DITHER_METHOD, GST_TYPE_VIDEO_DITHER_METHOD,
        GST_VIDEO_DITHER_NONE,
        nullptr);
    converter_ = gst_video_converter_new_with_pool(
        &info_, out, config,
        ConverterTakesPoolReference() ? GST_TASK_POOL(gst_object_ref(threads_)) : threads_);
    if (!converter_) return false;
    converterCrop_ = layout.crop;
    converterOut_ = *out;
  }
  GstVideoFrame in;
  GstVideoFrame pixels;
  if (!gst_video_frame_map(&in, &info_, frame, GST_MAP_READ)) return false;
  if (!gst_video_frame_map(&pixels, out, image.buffer, GST_MAP_WRITE)) {
    gst_video_frame_unmap(&in);
    return false;
  }
  if (unscaled)
    YuvToRgb::Convert(in, layout.crop, pixels);
  else
    gst_video_converter_frame(converter_, &in, &pixels);
  gst_video_frame_unmap(&pixels);
  gst_video_frame_unmap(&in);
  return true;
}

void VideoPresenter::DropConverter_locked() {
  if (converter_) gst_video_converter_free(converter_);
  converter_ = nullptr;
}

}  // namespace wp
