// One model of a stream, whoever found it (the probe, or the session's
// decoder): its major type from what GStreamer says of it, and which streams
// a fresh presentation selects.
#pragma once

#include <gst/gst.h>

#include "source.h"

namespace wp {

// MFMediaType_Video, _Audio, _Subtitle or _Binary: from the stream's type,
// or its caps where the type says nothing (a parser's pad).
GUID MajorTypeOf(GstStreamType type, GstCaps* caps);

// A stream of a GstStreamCollection as the `index`th of a presentation:
// its id, caps and major type; decodable, since a decoder listed it.
StreamInfo StreamInfoOf(GstStream* stream, DWORD index);

// The default selection: the first video and the first audio stream, in the
// order they are offered, and nothing else.
class DefaultSelector {
 public:
  // Whether a stream of this major type, offered next, is selected.
  bool Offer(const GUID& majorType);

 private:
  bool video_ = false;
  bool audio_ = false;
};

// Sets selectedByDefault on each of `streams` by that rule.
void SelectByDefault(std::vector<StreamInfo>* streams);

// The clockwise turn that the image orientation among `tags` asks for
// (rotate-90 is 90), if the tags have one that is a turn alone. A mirrored
// orientation (flip-rotate-N) is none: a media type states turns only.
bool RotationOfTags(const GstTagList* tags, UINT32* degrees);

}  // namespace wp
