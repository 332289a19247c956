// Shows one video stream in the host's window: keeps the last frame, fits it
// into the destination rectangle and draws it through the window's
// DrawingSurface (X11 or Wayland).
//
// Frames arrive on streaming threads, display-control calls on the host's
// thread; one lock serialises them (members ending in _locked run under it).
// Nothing under the lock calls into a pipeline, so it cannot deadlock with one.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "mf_runtime.h"
#include "drawing_surface.h"
#include "video_layout.h"

namespace wp {

class VideoPresenter {
 public:
  static constexpr unsigned kDefaultConverterThreads = 4;

  // Connects to the window's display. Window 0, or one that cannot be
  // reached, keeps frames (and the sink still times them) but draws nothing.
  // A window with no size of its own (a Wayland surface) shows the picture
  // at its natural size until a destination is set.
  explicit VideoPresenter(HWND window, unsigned converterThreads = kDefaultConverterThreads);
  ~VideoPresenter();
  VideoPresenter(const VideoPresenter&) = delete;
  VideoPresenter& operator=(const VideoPresenter&) = delete;

  // A sink for a new pipeline: frames of the sinks before it are ignored
  // from now on. 0 once shut down.
  uint64_t BeginSink();
  // A frame to show now (preroll or render), from sink `sinkId`. Takes the sample.
  void Present(uint64_t sinkId, GstSample* sample);
  // The pipeline is gone (Detach), or the sink that sent the last frame
  // (EndSink): the frame is copied out of the pipeline's buffers.
  void Detach();
  void EndSink(uint64_t sinkId);
  // Releases the window's connection and the frame; later calls give MF_E_SHUTDOWN.
  void Shutdown();

  // The display control's work, its arguments already checked.
  HRESULT GetNativeVideoSize(SIZE* video, SIZE* aspectRatio);
  HRESULT SetVideoPosition(const MFVideoNormalizedRect* source, const RECT* dest);
  HRESULT GetVideoPosition(MFVideoNormalizedRect* source, RECT* dest);
  HRESULT GetVideoWindow(HWND* window);
  HRESULT Repaint();

 private:
  // Returns the sample it replaced, for release outside the lock.
  GstSample* OwnFrame_locked();
  void SetCaps_locked(GstCaps* caps);
  void ReadEvents_locked();
  RECT Destination_locked() const;
  bool DestinationPastWindow_locked() const;
  void WatchWindowSize_locked();
  void WatchWindowSize();
  void Draw_locked(bool repaint);
  // Sends what was drawn; without a pipeline, frees what only drawing needs.
  void EndDraw_locked();
  bool Convert_locked(GstBuffer* frame, const VideoLayout& layout,
                      const DrawingSurface::Image& image);
  void DropConverter_locked();

  const HWND window_;
  const unsigned converterThreads_;
  std::mutex mutex_;
  std::unique_ptr<DrawingSurface> surface_;
  bool shutDown_ = false;
  bool detached_ = false;  // no pipeline: nothing draws but repaints
  uint64_t currentSink_ = 0;

  GstSample* sample_ = nullptr;  // the last frame
  uint64_t sampleSink_ = 0;      // the sink it came from
  bool frameOwned_ = false;      // copied out of the pipeline's buffers
  GstCaps* caps_ = nullptr;      // what info_ was read from
  GstVideoInfo info_;
  bool haveInfo_ = false;

  MFVideoNormalizedRect source_ = {0.0f, 0.0f, 1.0f, 1.0f};
  bool destSet_ = false;  // until set, the destination is the whole window
  RECT dest_ = {};
  bool resized_ = false;  // the server cleared the window: draw everything again

  // Toolkits tell their host a window's new size before they send it to the
  // server: a destination past the window is drawn again, on a thread of
  // its own, once the window has grown.
  bool watching_ = false;  // a detached thread watches the window's size
  std::chrono::steady_clock::time_point watchUntil_;
  std::condition_variable watchWake_;  // Shutdown ends the watch

  GstTaskPool* threads_ = nullptr;  // the converters' worker threads
  GstVideoConverter* converter_ = nullptr;
  PixelRect converterCrop_;
  GstVideoInfo converterOut_;

  // The bars last drawn, and what the surface's image holds: a frame of
  // sample_ (never a buffer we no longer hold) converted for a layout.
  VideoLayout placed_;
  bool placedValid_ = false;
  GstBuffer* imageSource_ = nullptr;
  VideoLayout imageLayout_;
  uint64_t imageGeneration_ = 0;
};

}  // namespace wp
