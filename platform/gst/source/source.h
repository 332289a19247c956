// What the session reads from the media sources and stream descriptors made
// by this platform's source resolver.
//
// A source is resolved by probing the container once (no decoding). The
// session plays `SourceInfo::uri` itself and never needs to probe again: the
// streams below are the container's own, in its own order, including those no
// installed decoder can handle.
#pragma once

#include <string>
#include <vector>

#include "mf_runtime.h"

namespace wp {

struct StreamInfo {
  // Position in the container (0-based), which is also the stream's index in
  // the presentation descriptor and its stream identifier.
  DWORD index = 0;
  // gst_pad_get_stream_id() of the stream: the id that uridecodebin3 puts in
  // its GstStreamCollection for the same URI, and so the one to send in
  // GST_EVENT_SELECT_STREAMS. Streams with no decoder are absent from that
  // collection (see `decodable`).
  std::string streamId;
  // The stream's caps, serialized (gst_caps_to_string), after the parser when
  // the container has one for it.
  std::string caps;
  // MFMediaType_Audio, _Video, _Subtitle (text and subpictures) or _Binary.
  GUID majorType = GUID_NULL;
  // Selected in a fresh presentation descriptor: the first video and the
  // first audio stream.
  bool selectedByDefault = false;
  // A decoder of rank >= MARGINAL exists for the caps, or they are already raw.
  bool decodable = false;
  // How far the stored picture is turned clockwise to stand upright, as the
  // container states it (an MP4 track's display matrix): 0, 90, 180 or 270.
  UINT32 rotation = 0;
};

struct SourceInfo {
  std::string uri;  // what to play: always a URI, file:// for local paths
  std::vector<StreamInfo> streams;  // in container order; never empty
  bool hasDuration = false;  // its length could be told (source_length.h)
  MFTIME duration = 0;       // 100-ns units; 0 when !hasDuration
  // The stream time at which the presentation starts, where its positions
  // count from: the first timestamp of an MPEG program or transport stream.
  MFTIME origin = 0;
  bool seekable = false;
  // The container's demuxer element ("qtdemux", "oggdemux", ...); empty for
  // a bare stream. Chained containers (Ogg) can replace their streams mid-play.
  std::string demuxer;
};

// How far apart the streams of a source may start (a recorder's sound that
// begins seconds after its picture): how far the others are read ahead of a
// stream that has no data yet, when the source is probed and while its
// pipeline is readied. 100-ns units.
constexpr MFTIME kStreamStartSpread = 110000000;  // 11 s

// What was probed for a media source of this platform, or null for any other
// object. Valid for as long as the caller holds a reference to the source,
// shut down or not.
const SourceInfo* MediaSourceInfo(IUnknown* source);

// The stream behind a stream descriptor of this platform, or null for any
// other object. Valid for as long as the caller holds a reference to the
// descriptor.
const StreamInfo* StreamDescriptorInfo(IUnknown* streamDescriptor);

}  // namespace wp
