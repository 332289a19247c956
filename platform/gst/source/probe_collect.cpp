// The source probe's findings, read from its prerolled pipeline: the
// streams in container order, the default selection, and the clues to the
// presentation's length.
#include "decodable.h"
#include "probe_state.h"
#include "stream_model.h"

namespace wp {

// What tells the length: the figure the sinks' duration query brings back
// (the parsers pass it up to the demuxer first), and the timestamps that the
// first presentation's streams carried out of parsebin.
LengthClues CluesOf_locked(Probe& probe, const std::string& demuxer) {
  LengthClues clues;
  clues.demuxer = demuxer;
  gint64 duration = -1;
  if (gst_element_query_duration(probe.pipeline->get(), GST_FORMAT_TIME, &duration) &&
      duration > 0 &&
      static_cast<GstClockTime>(duration) != GST_CLOCK_TIME_NONE) {
    clues.stated = true;
    clues.statedLength = duration / 100;
  }
  clues.read = FirstPresentationRead_locked(probe, &clues.readAll);
  return clues;
}

TimeSpan FirstPresentationRead_locked(const Probe& probe, bool* ended) {
  TimeSpan read;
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
    read.Add(output.span);
  }
  *ended = any && all;
  return read;
}

namespace {

// Asked of the source, in bytes, not of the pipeline in time: a time
// query goes up through the demuxer, which reads on after the preroll, and
// GStreamer 1.22's oggdemux crashes answering one while it moves on to a
// chained file's next chain. The demuxers seek in time wherever their input
// seeks in bytes.
bool SourceSeeks(GstElement* pipeline) {
  GstIterator* it = gst_bin_iterate_sources(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  bool seekable = false;
  if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* source = GST_ELEMENT(g_value_get_object(&item));
    GstQuery* seeking = gst_query_new_seeking(GST_FORMAT_BYTES);
    if (gst_element_query(source, seeking)) {
      gboolean answer = FALSE;
      gst_query_parse_seeking(seeking, nullptr, &answer, nullptr, nullptr);
      seekable = answer;
    }
    gst_query_unref(seeking);
    g_value_unset(&item);
  }
  gst_iterator_free(it);
  return seekable;
}

}  // namespace

void Collect_locked(Probe& probe, const std::string& uri, SourceInfo* out, LengthClues* clues) {
  out->uri = uri;
  if (probe.demuxer)
    if (GstElementFactory* factory = gst_element_get_factory(probe.demuxer))
      out->demuxer = GST_OBJECT_NAME(factory);
  *clues = CluesOf_locked(probe, out->demuxer);
  clues->plugged = probe.plugged;
  out->seekable = SourceSeeks(probe.pipeline->get());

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
    // The container's own tags state the turn; a parser passes them on.
    stream.rotation = record.rotation;
    for (const PadRecord& output : probe.pads) {
      if (!record.rotationStated && !output.fromDemuxer && output.rotationStated &&
          !stream.streamId.empty() && output.streamId == stream.streamId)
        stream.rotation = output.rotation;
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
