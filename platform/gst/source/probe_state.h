// What the source probe notes while its pipeline prerolls, and reads from
// it afterwards. Private to source_probe.cpp and probe_collect.cpp.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "pad_handoff.h"
#include "short_lived_pipeline.h"
#include "source.h"
#include "source_length.h"

namespace wp {

// What a pad carried, noted as it went by: a demuxer that moves on to a later
// presentation (the next link of a chained Ogg) while the queues fill removes
// its pads, and their sticky events with them, before the probe has read them.
struct PadRecord {
  GstPad* pad = nullptr;  // referenced
  gulong probeId = 0;
  bool fromDemuxer = false;
  std::string streamId;
  GstStreamType type = static_cast<GstStreamType>(0);
  GstCaps* caps = nullptr;  // referenced
  bool superseded = false;  // a second stream-start: the pad was reused for another stream
  TimeSpan span;  // of the frames that went by
  bool ended = false;
  bool rotationStated = false;  // by a tag: the picture's turn (StreamInfo::rotation)
  UINT32 rotation = 0;
};

// Filled in from streaming threads while the pipeline prerolls.
struct Probe {
  ShortLivedPipeline* pipeline = nullptr;  // until it is stopped
  // Where parsebin's pads go to be linked by the probe's thread.
  PadHandoff* padsToLink = nullptr;
  std::mutex mutex;
  GstElement* demuxer = nullptr;  // referenced
  bool demuxerComplete = false;   // its first no-more-pads was seen
  std::vector<PadRecord> pads;    // in the order they were added
  // What parsebin plugged, in order: tag demuxers, demuxers and parsers.
  std::vector<std::string> plugged;
  // The length, read beside the probe where the file alone tells it
  // (LengthReadsFileAlone): started once the demuxer is known.
  std::string uri;
  std::chrono::steady_clock::time_point deadline;
  std::future<PresentationLength> length;
  bool local = false;  // a file: its length may be read by a second pipeline
  // A demuxer that adds each stream at its first packet (AddsStreamsAsTheyCome):
  // read on past the preroll until its streams are all there.
  bool streamsComeWithData = false;
  bool streamsFound = false;
  // A network source read on for its length (ReadOn in source_probe.cpp):
  // what its demuxer has been given, and whether that is far enough.
  bool readingOn = false;
  guint64 bytesRead = 0;
  bool readEnough = false;
  std::condition_variable changed;  // streamsFound or readEnough became true

  ~Probe() {
    for (PadRecord& r : pads) {
      gst_pad_remove_probe(r.pad, r.probeId);
      if (r.caps) gst_caps_unref(r.caps);
      gst_object_unref(r.pad);
    }
    if (demuxer) gst_object_unref(demuxer);
  }
};

// Reads what the prerolled pipeline knows; the length is found afterwards
// from `clues`.
void Collect_locked(Probe& probe, const std::string& uri, SourceInfo* out, LengthClues* clues);
// The clues to the length in what the pipeline has read so far.
LengthClues CluesOf_locked(Probe& probe, const std::string& demuxer);
// What the first presentation's streams carried out of parsebin so far;
// `ended`: every one of them has ended.
TimeSpan FirstPresentationRead_locked(const Probe& probe, bool* ended);

}  // namespace wp
