// The source probe's findings, read from its prerolled pipeline: the
// streams in container order, the default selection, and the clues to the
// presentation's length.
#include "decodable.h"
#include "probe_state.h"
#include "stream_model.h"

namespace wp {
namespace {

// What tells the length: the figure the sinks' duration query brings back
// (the parsers pass it up to the demuxer first), and the timestamps that the
// first presentation's streams carried out of parsebin.
LengthClues CluesOf_locked(Probe& probe, const std::string& demuxer) {
  LengthClues clues;
  clues.demuxer = demuxer;
  gint64 duration = -1;
  if (gst_element_query_duration(probe.pipeline, GST_FORMAT_TIME, &duration) && duration > 0 &&
      static_cast<GstClockTime>(duration) != GST_CLOCK_TIME_NONE) {
    clues.stated = true;
    clues.statedLength = duration / 100;
  }
  bool all = true, any = false;
  for (const PadRecord& output : probe.pads) {
    if (output.fromDemuxer || output.superseded) continue;
    bool first = !probe.demuxer;  // a bare stream has no later presentation
    for (const PadRecord& record : probe.pads)
      first = first || (record.fromDemuxer && !output.streamId.empty() &&
                        record.streamId == output.streamId);
    if (!first) continue;
    any = true;
    all = all && output.ended;
    clues.read.Add(output.span);
  }
  clues.readAll = any && all;
  return clues;
}

}  // namespace

void Collect_locked(Probe& probe, const std::string& uri, SourceInfo* out, LengthClues* clues) {
  out->uri = uri;
  if (probe.demuxer)
    if (GstElementFactory* factory = gst_element_get_factory(probe.demuxer))
      out->demuxer = GST_OBJECT_NAME(factory);
  *clues = CluesOf_locked(probe, out->demuxer);
  clues->plugged = probe.plugged;
  GstQuery* seeking = gst_query_new_seeking(GST_FORMAT_TIME);
  if (gst_element_query(probe.pipeline, seeking)) {
    gboolean seekable = FALSE;
    gst_query_parse_seeking(seeking, nullptr, &seekable, nullptr, nullptr);
    out->seekable = seekable;
  }
  gst_query_unref(seeking);

  // No demuxer (raw MP3, ADTS, H.264): the parser's pad is the one stream.
  DefaultSelector selector;
  for (const PadRecord& record : probe.pads) {
    if (record.fromDemuxer != (probe.demuxer != nullptr)) continue;
    StreamInfo stream;
    stream.index = static_cast<DWORD>(out->streams.size());
    stream.streamId = record.streamId;
    // Parsers keep the stream id: prefer the caps they complete (profile, size, ...).
    GstCaps* caps = record.caps;
    for (const PadRecord& output : probe.pads) {
      if (!output.fromDemuxer && output.caps && !stream.streamId.empty() &&
          output.streamId == stream.streamId) {
        caps = output.caps;
        break;
      }
    }
    if (caps) {
      gchar* text = gst_caps_to_string(caps);
      stream.caps = text;
      g_free(text);
    }
    stream.majorType = MajorTypeOf(record.type, caps);
    stream.decodable = IsDecodable(caps);
    stream.selectedByDefault = selector.Offer(stream.majorType);
    out->streams.push_back(std::move(stream));
  }
}

}  // namespace wp
