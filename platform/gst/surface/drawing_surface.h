// What a video presenter draws a host's window through: one contract that
// each window system's driver implements (X11Surface, WaylandSurface).
//
// The presenter converts a frame into an image the surface lends it, puts
// that image at a rectangle of the window, and blacks out the bars around
// it. Not thread-safe: the owner serialises every call.
#pragma once

#include <gst/video/video.h>

#include <cstdint>

#include "pixel_rect.h"

namespace wp {

class DrawingSurface {
 public:
  // The pixels pictures are converted into before they are put.
  struct Image {
    GstVideoInfo info;            // the surface's format at the image's size and stride
    GstBuffer* buffer = nullptr;  // wraps the pixels; owned by the surface
    uint64_t generation = 0;      // changes whenever earlier contents are lost
  };

  virtual ~DrawingSurface() = default;

  virtual GstVideoFormat format() const = 0;
  // The window's size; 0 x 0 when the window system tells none (a Wayland
  // surface): then nothing is clipped to it.
  virtual int width() const = 0;
  virtual int height() const = 0;
  // Whether PutImage stretches an image to the rectangle it is put at:
  // then images are made at the frame's own size.
  virtual bool scales() const = 0;
  // False once the window or the connection is gone; then nothing is drawn.
  virtual bool usable() const = 0;
  // The generation of the image whose pixels are still there, or 0.
  virtual uint64_t imageGeneration() const = 0;

  // Reads what the window system sent. True when the window's size changed
  // (and its contents were cleared).
  virtual bool ProcessEvents() = 0;

  // An image of the given size. Null when none is free after a short wait
  // (the caller drops this frame), or on failure.
  virtual const Image* AcquireImage(int width, int height) = 0;
  // The image last acquired, at `where`: at its own size, or stretched to
  // the rectangle's where the surface scales.
  virtual void PutImage(const PixelRect& where) = 0;
  // The picture put last is not to be seen any more (nothing of it lies in
  // the destination). A window the host repaints needs nothing done.
  virtual void HidePicture() = 0;
  // Black over `rects`: the bars around the picture. Where the surface
  // keeps layers of its own, these are the only bars from now on.
  virtual void FillBlack(const PixelRect* rects, int count) = 0;
  // Sends what was drawn since the last flush, as one change.
  virtual void Flush() = 0;
  // Frees what only drawing needs until the next AcquireImage; what was put
  // stays on the screen.
  virtual void ReleaseImage() = 0;
  // Waits until the window system has done every request made so far, at
  // most `timeoutMs`; false when it did not answer in time.
  virtual bool Sync(int timeoutMs) = 0;
};

}  // namespace wp
