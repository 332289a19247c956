// The video processor that the platform's class factory makes
// (CoCreateInstance with CLSID_VideoProcessorMFT): a transform a topology
// places between a video stream and its renderer to turn the picture. The
// session reads its turn when it reads the topology, and turns the frames in
// that stream's branch of its pipeline (pipeline_processor.cpp).
#pragma once

#include "mf_session.h"

namespace wp {

// The clockwise turn set on one of this platform's video processors, in
// degrees (0 until one is set); false for any other object.
bool VideoProcessorRotation(IUnknown* object, UINT32* degrees);

}  // namespace wp
