// What the source probe notes while its pipeline prerolls, and reads from
// it afterwards. Private to source_probe.cpp and probe_collect.cpp.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "pad_handoff.h"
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
};

// Filled in from streaming threads while the pipeline prerolls.
struct Probe {
  GstElement* pipeline = nullptr;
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

}  // namespace wp
