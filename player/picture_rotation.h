// Turning a stream's picture upright. Phones store their pictures as the
// sensor saw them and state the turn that stands them upright in the
// stream's type (MF_MT_VIDEO_ROTATION); the video renderer shows frames as
// they are stored, so the turn is the platform's video processor's, placed
// before the renderer.
#pragma once

#include "mfplatform.h"

// The clockwise turn, in degrees, that the current type of a video stream
// states: 0 for a stream that states none, or is not video.
UINT32 GetStreamRotation(IMFStreamDescriptor* sd);

// For a stream whose picture is turned, a transform node added to the
// topology holding a video processor set to turn it upright; *node is left
// NULL, with S_OK, when the picture needs no turn or the platform has no
// video processor that turns (the picture is then shown as stored).
HRESULT AddRotationNode(IMFTopology* topology, IMFStreamDescriptor* sd, IMFTopologyNode** node);
