// The length of a presentation, for the containers that do not simply state
// it: Ogg (its end must be read), MPEG program and transport streams (their
// timestamps must be read), bare streams (the parser alone: a header such as
// Xing or STREAMINFO, or the frames themselves), and Matroska written live
// (whose demuxer answers with the time it has read so far).
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <string>
#include <vector>

#include "mf_runtime.h"

namespace wp {

// The span of the timestamps of the frames that went by a pad: from the
// first frame's start to the last one's end (decoding time where a frame has
// no presentation time, as in elementary video).
struct TimeSpan {
  GstClockTime from = GST_CLOCK_TIME_NONE;
  GstClockTime to = GST_CLOCK_TIME_NONE;

  void Note(GstBuffer* buffer);
  void Add(const TimeSpan& other);
  bool known() const { return GST_CLOCK_TIME_IS_VALID(from) && to > from; }
  MFTIME length() const { return known() ? static_cast<MFTIME>((to - from) / 100) : 0; }
};

// What the first look at the container (source_probe.cpp) found, taken
// when it had prerolled.
struct LengthClues {
  std::string demuxer;          // "" for a bare stream
  // A duration query was answered. A bare stream's parser has then seen a
  // frame or two: its answer is a header's.
  bool stated = false;
  MFTIME statedLength = 0;      // its answer
  TimeSpan read;                // what the first presentation's streams carried
  bool readAll = false;         // every one of them had ended
  // The factories parsebin plugged, in order: a bare stream's tag demuxers
  // and parser ("id3demux", "mpegaudioparse"), or a container's demuxer and
  // the parsers of its streams.
  std::vector<std::string> plugged;
  // A network source whose length the file alone tells (Ogg, program and
  // transport streams) is read once: the first look read on past its
  // preroll, to the end or to kLengthReadBytes (source_probe.cpp), and `read`
  // is what it found. A second request would pay the server's latency again,
  // and needs range requests it may not take.
  bool readOn = false;
  gint64 totalBytes = -1;  // the source's size, where it says
  guint64 readBytes = 0;   // what the demuxer had been given
  bool timedOut = false;   // the deadline passed before it was read that far
};

// Files up to this size are read to their end when their length is not
// stated; a bare stream beyond it is read this far and its length scaled up
// from there. About 6 ms of parsing.
constexpr gint64 kLengthReadBytes = 1 << 20;

// What FindLength found.
struct PresentationLength {
  bool known = false;  // false when nothing tells it: the presentation has no duration
  MFTIME length = 0;   // 100-ns units
  // The stream time at which the presentation starts: 0 but for MPEG
  // program and transport streams, whose timestamps start where their
  // multiplexer began them.
  MFTIME origin = 0;
  // Not known because the deadline passed first: a time-out, not a file
  // that tells no length.
  bool timedOut = false;
};

// Whether the length of a file with this demuxer (clues.demuxer) is read
// from the file alone, whatever the first look finds: Ogg's end, the
// timestamps of program and transport streams. FindLength can then start as
// soon as the demuxer is known, beside the first look.
bool LengthReadsFileAlone(const std::string& demuxer);

// The length of `uri`, read where `clues` do not settle it. The same file
// gives the same answer every time: nothing here depends on how far a
// thread got.
PresentationLength FindLength(const std::string& uri, const LengthClues& clues,
                              std::chrono::steady_clock::time_point deadline);

}  // namespace wp
