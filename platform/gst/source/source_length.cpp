// Reading a presentation's length where its container does not state it. A
// second, short pipeline: source ! parsebin with a fakesink per stream, with
// no queue in front of parsebin, so that demuxers and parsers pull from the
// file and make their own scans (oggdemux reads the end of each chain,
// mpegpsdemux the timestamps at both ends). Nothing is decoded.
//
// Where the figure the pipeline gives is only an estimate (a parser's guess
// from its bit rate, the last timestamp of a program stream without the
// length of its last frames), a small file is read to its end and its
// length taken from the frames' own timestamps.
#include "source_length.h"

#include <gst/gst.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "mp4_fragments.h"
#include "source.h"
#include "stream_collections.h"
#include "glib_messages.h"
#include "pad_handoff.h"
#include "short_lived_pipeline.h"

namespace wp {

void TimeSpan::Note(GstBuffer* buffer) {
  GstClockTime at = GST_BUFFER_PTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(at)) at = GST_BUFFER_DTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(at)) return;
  const GstClockTime length = GST_BUFFER_DURATION(buffer);
  const GstClockTime end = at + (GST_CLOCK_TIME_IS_VALID(length) ? length : 0);
  if (!GST_CLOCK_TIME_IS_VALID(from) || at < from) from = at;
  if (!GST_CLOCK_TIME_IS_VALID(to) || end > to) to = end;
}

void TimeSpan::Add(const TimeSpan& other) {
  if (!GST_CLOCK_TIME_IS_VALID(other.from)) return;
  if (!GST_CLOCK_TIME_IS_VALID(from) || other.from < from) from = other.from;
  if (!GST_CLOCK_TIME_IS_VALID(to) || other.to > to) to = other.to;
}

namespace {

using Deadline = std::chrono::steady_clock::time_point;

// A stated length must reach this far past what the first look had read to
// be the container's own figure: a demuxer that counts (Matroska written
// live has no length in its header) answers with no more than it has read.
constexpr MFTIME kGuessMargin = 2500000;  // 0.25 s

// How far the second pipeline reads past its preroll.
enum class Reach {
  Preroll,  // not at all: the duration query is the answer
  End,      // to the end, for the span of the timestamps
  Bytes,    // a bare stream, to the frame that crosses kLengthReadBytes
  Start,    // until the timestamps span kStartSpan: where the presentation starts
  Tail,     // from where the duration query stands to the end: a fragmented MP4's last fragment
};

// By then every stream of a program stream has begun: its multiplexer
// interleaves them within a second.
constexpr GstClockTime kStartSpan = 2 * GST_SECOND;

// Filled in from streaming threads; everything below `mutex` is guarded by it.
struct Scan {
  GstElement* pipeline = nullptr;
  bool bare = false;
  std::mutex mutex;
  std::condition_variable cond;
  // The streams' pads, linked by Read's thread alone.
  PadHandoff* pads_to_link = nullptr;
  // Elements whose pad comes later, and the element it is linked to; set
  // before the pipeline starts.
  std::vector<std::pair<GstElement*, GstElement*>> after;
  int pads = 0;
  // A container's duration, asked of its first stream as it came: by the
  // preroll a chained Ogg may have moved on to its next link and taken the
  // first link's pads away.
  GstClockTime stated = GST_CLOCK_TIME_NONE;
  bool named = false;  // the first stream came, and its duration was asked
  bool prerolled = false;
  bool failed = false;
  bool finished = false;  // read as far as wanted
  Reach reach = Reach::Preroll;
  gint64 totalBytes = -1;
  TimeSpan span;
  GstClockTime scaled = GST_CLOCK_TIME_NONE;
};

void NoteBuffer_locked(Scan& scan, GstBuffer* buffer) {
  scan.span.Note(buffer);
  if (scan.reach == Reach::Start && scan.span.known() &&
      scan.span.to - scan.span.from >= kStartSpan) {
    scan.finished = true;
    return;
  }
  if (scan.reach != Reach::Bytes || !GST_BUFFER_OFFSET_IS_VALID(buffer)) return;
  // A parser's buffers carry their offset in the stream it parses.
  const guint64 read = GST_BUFFER_OFFSET(buffer) + gst_buffer_get_size(buffer);
  if (read < static_cast<guint64>(kLengthReadBytes) || !scan.span.known()) return;
  scan.scaled = gst_util_uint64_scale(scan.span.to - scan.span.from, scan.totalBytes, read);
  scan.finished = true;
}

GstPadProbeReturn OnPadBuffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* scan = static_cast<Scan*>(data);
  bool finished = false;
  {
    std::lock_guard<std::mutex> lock(scan->mutex);
    if (scan->finished) return GST_PAD_PROBE_OK;
    NoteBuffer_locked(*scan, GST_PAD_PROBE_INFO_BUFFER(info));
    finished = scan->finished;
  }
  if (finished) scan->cond.notify_all();
  return GST_PAD_PROBE_OK;
}

// A stream's pad, as it comes (on a streaming thread, or on Read's for a
// parser's always pad): its duration asked, its frames noted.
void NotePad(Scan* scan, GstPad* pad) {
  DropStreamCollections(pad);
  gint64 duration = -1;
  if (!scan->bare && !gst_pad_query_duration(pad, GST_FORMAT_TIME, &duration)) duration = -1;
  {
    std::lock_guard<std::mutex> lock(scan->mutex);
    if (scan->pads++ == 0 && duration > 0) scan->stated = static_cast<GstClockTime>(duration);
    scan->named = true;
  }
  scan->cond.notify_all();
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnPadBuffer, scan, nullptr);
}

// Read's thread: the stream's sink, and its queue.
void AddBranch(Scan* scan, GstPad* pad) {
  bool prerolled = false;
  {
    std::lock_guard<std::mutex> lock(scan->mutex);
    prerolled = scan->prerolled;
  }
  // A bare stream's one sink takes the parser's frames itself; the streams
  // of a container each need a queue, or one full sink would stop the
  // demuxer from feeding the others.
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  GstElement* queue = scan->bare ? nullptr : gst_element_factory_make("queue", nullptr);
  if (!sink || (!scan->bare && !queue)) {
    for (GstElement* e : {sink, queue})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return;
  }
  // A stream that comes after the preroll must not make the pipeline preroll again.
  g_object_set(sink, "sync", FALSE, "async", prerolled ? FALSE : TRUE, nullptr);
  gst_bin_add(GST_BIN(scan->pipeline), sink);
  GstElement* first = sink;
  if (queue) {
    // Twice what the first look holds: a demuxer's running count stops
    // somewhere else than it did there, a header's figure does not move;
    // and a stream that starts late is reached here too.
    g_object_set(queue, "max-size-buffers", 0u, "max-size-time",
                 2 * static_cast<guint64>(kStreamStartSpread) * 100, "max-size-bytes", 64u << 20,
                 nullptr);
    gst_bin_add(GST_BIN(scan->pipeline), queue);
    gst_element_link(queue, sink);
    first = queue;
  }
  GstPad* sinkPad = gst_element_get_static_pad(first, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
  gst_element_sync_state_with_parent(sink);
  if (queue) gst_element_sync_state_with_parent(queue);
}

void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* scan = static_cast<Scan*>(data);
  NotePad(scan, pad);
  scan->pads_to_link->Offer(pad, nullptr);
}

// A tag demuxer's pad comes once it has read the tags: linked to the
// element after it.
void LinkWhenPadComes(GstElement* element, GstPad* pad, gpointer data) {
  auto* scan = static_cast<Scan*>(data);
  for (const auto& [from, to] : scan->after)
    if (from == element) scan->pads_to_link->Offer(pad, to);
}

// Read's thread: an offered pad to where it goes, a branch of its own or
// the element after a tag demuxer.
void LinkOffered(Scan* scan, GstPad* pad, gpointer next) {
  if (!next) {
    AddBranch(scan, pad);
    return;
  }
  GstPad* sinkPad = gst_element_get_static_pad(GST_ELEMENT(next), "sink");
  if (sinkPad && !gst_pad_is_linked(sinkPad)) gst_pad_link(pad, sinkPad);
  if (sinkPad) gst_object_unref(sinkPad);
}

void OnBusMessage(GstMessage* message, gpointer data) {
  auto* scan = static_cast<Scan*>(data);
  {
    std::lock_guard<std::mutex> lock(scan->mutex);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR:
        scan->failed = true;
        break;
      case GST_MESSAGE_ASYNC_DONE:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(scan->pipeline)) scan->prerolled = true;
        break;
      case GST_MESSAGE_EOS:  // every stream read, a later presentation's too
        scan->finished = true;
        break;
      default:
        break;
    }
  }
  scan->cond.notify_all();
}

// source ! typefind ! plugged[0] ! ... : what parsebin plugged for this
// file, without parsebin's search for it, which takes twice as long again.
// The last element's streams go to OnPadAdded.
bool AddPlugged(ShortLivedPipeline& pipeline, Scan& scan, GstElement* source,
                const std::vector<std::string>& plugged) {
  GstElement* previous = gst_element_factory_make("typefind", nullptr);
  if (!previous) return false;
  gst_bin_add(GST_BIN(scan.pipeline), previous);
  if (!gst_element_link(source, previous)) return false;
  for (const std::string& name : plugged) {
    GstElement* next = gst_element_factory_make(name.c_str(), nullptr);
    if (!next) return false;
    gst_bin_add(GST_BIN(scan.pipeline), next);
    // A tag demuxer's pad comes once it has read the tags.
    if (!gst_element_link(previous, next)) {
      scan.after.emplace_back(previous, next);
      pipeline.Connect(previous, "pad-added", G_CALLBACK(LinkWhenPadComes), &scan);
    }
    previous = next;
  }
  pipeline.Connect(previous, "pad-added", G_CALLBACK(OnPadAdded), &scan);
  std::vector<GstPad*> pads;  // a parser's pad is always there
  GST_OBJECT_LOCK(previous);
  for (GList* l = previous->srcpads; l; l = l->next) pads.push_back(GST_PAD(gst_object_ref(l->data)));
  GST_OBJECT_UNLOCK(previous);
  // Nothing streams yet: linked here and now.
  for (GstPad* pad : pads) {
    NotePad(&scan, pad);
    AddBranch(&scan, pad);
    gst_object_unref(pad);
  }
  return true;
}

// What the second pipeline told.
struct Reading {
  bool stated = false;  // a container's duration query was answered
  MFTIME statedLength = 0;
  bool timed = false;  // read to the end: the span of the timestamps
  TimeSpan span;       // of what was read
  bool scaled = false;  // a bare stream read in part, scaled up by bytes
  MFTIME scaledLength = 0;
  bool timedOut = false;  // the deadline passed while it read
};

// Linking the streams' pads as they come.
bool WaitFor(Scan& scan, bool Scan::*flag, Deadline deadline) {
  const bool settled = scan.pads_to_link->WaitServing(
      deadline, [&] { return scan.*flag || scan.failed; },
      [&](GstPad* pad, gpointer next) { LinkOffered(&scan, pad, next); });
  std::lock_guard<std::mutex> lock(scan.mutex);
  return settled && !scan.failed;
}

// A container's duration is asked as its first stream comes: with nothing
// more to read, that is the end.
bool Prerolled(Scan& scan, bool bare, Reach reach,
               Deadline deadline) {
  if (!bare && reach == Reach::Preroll) return WaitFor(scan, &Scan::named, deadline);
  return WaitFor(scan, &Scan::prerolled, deadline);
}

// Prerolls `uri` in pull mode, through parsebin or, when given, the
// elements it plugged, and reads its duration query. Unless `reach` is
// Preroll, a file of up to kLengthReadBytes is then read to its end; a
// larger one as far as `reach` says.
Reading Read(const std::string& uri, bool bare, const std::vector<std::string>& plugged,
             Reach reach, Deadline deadline) {
  Reading reading;
  GstElement* source = gst_element_make_from_uri(GST_URI_SRC, uri.c_str(), nullptr, nullptr);
  GstElement* parsebin =
      plugged.empty() ? gst_element_factory_make("parsebin", nullptr) : nullptr;
  if (!source || (plugged.empty() && !parsebin)) {
    for (GstElement* e : {source, parsebin})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return reading;
  }
  Scan scan;
  scan.bare = bare;
  // Taken down as Read returns: pads that come from then on are not linked,
  // and every branch goes down with the pipeline.
  ShortLivedPipeline pipeline("wp-length", OnBusMessage, &scan);
  scan.pipeline = pipeline.get();
  scan.pads_to_link = &pipeline.HandOffPads(scan.mutex, scan.cond);
  gst_bin_add(pipeline.bin(), source);
  bool built = false;
  if (parsebin) {
    gst_bin_add(pipeline.bin(), parsebin);
    pipeline.Connect(parsebin, "pad-added", G_CALLBACK(OnPadAdded), &scan);
    built = gst_element_link(source, parsebin);
  } else {
    built = AddPlugged(pipeline, scan, source, plugged);
  }

  // The sinks come with the streams, after the state change may have
  // returned; their preroll is the pipeline's ASYNC_DONE. A live source
  // (NO_PREROLL) has no length to read.
  GstStateChangeReturn change = GST_STATE_CHANGE_FAILURE;
  if (built) change = gst_element_set_state(scan.pipeline, GST_STATE_PAUSED);
  if ((change == GST_STATE_CHANGE_SUCCESS || change == GST_STATE_CHANGE_ASYNC) &&
      Prerolled(scan, bare, reach, deadline)) {
    {
      std::lock_guard<std::mutex> lock(scan.mutex);
      reading.stated = GST_CLOCK_TIME_IS_VALID(scan.stated);
      if (reading.stated) reading.statedLength = static_cast<MFTIME>(scan.stated / 100);
    }
    gint64 bytes = -1;
    // A parser answers for the bytes it parses (a tag demuxer in front
    // leaves out its tags); demuxers do not answer, the source does.
    if (!gst_element_query_duration(scan.pipeline, GST_FORMAT_BYTES, &bytes) &&
        !gst_element_query_duration(source, GST_FORMAT_BYTES, &bytes))
      bytes = -1;
    // A small file is read to its end whatever `reach` says; a large one
    // never is, and without its size a bare stream cannot be scaled.
    if (reach != Reach::Preroll && bytes > 0 && bytes <= kLengthReadBytes) {
      reach = Reach::End;
    } else if (reach == Reach::End || (reach == Reach::Bytes && bytes <= 0)) {
      reach = Reach::Preroll;
    } else if (reach == Reach::Tail &&
               !(reading.stated && gst_element_seek_simple(
                                       scan.pipeline, GST_FORMAT_TIME,
                                       GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                                       static_cast<gint64>(reading.statedLength) * 100))) {
      reach = Reach::Preroll;
    }
    if (reach != Reach::Preroll) {
      {
        std::lock_guard<std::mutex> lock(scan.mutex);
        scan.reach = reach;
        scan.totalBytes = bytes;
      }
      if (gst_element_set_state(scan.pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE &&
          WaitFor(scan, &Scan::finished, deadline)) {
        std::lock_guard<std::mutex> lock(scan.mutex);
        reading.span = scan.span;
        // The tail's frames and those of the preroll, at the start.
        reading.timed = (reach == Reach::End || reach == Reach::Tail) && scan.span.known();
        if (reach == Reach::Bytes && GST_CLOCK_TIME_IS_VALID(scan.scaled) && scan.scaled > 0) {
          reading.scaled = true;
          reading.scaledLength = static_cast<MFTIME>(scan.scaled / 100);
        }
      }
    }
  }
  reading.timedOut = std::chrono::steady_clock::now() >= deadline;
  return reading;
}

// How a presentation's length is found, by what the first look saw.
enum class LengthKind {
  // Ogg states no length: oggdemux, reading from the file, finds the last
  // granule of every link itself.
  OggEnd,
  // MPEG program and transport streams: fed in push mode, as the first look
  // feeds them, their demuxers guess from the bit rate or give nothing.
  Timestamps,
  // No container: a header's figure (Xing, VBRI, STREAMINFO), else the frames.
  Bare,
  // Any other container: its header's figure, unless its demuxer may have
  // counted what it had read (Matroska written live has no length in its
  // header).
  Container,
};

LengthKind KindOf(const LengthClues& clues) {
  if (clues.demuxer.empty()) return LengthKind::Bare;
  if (clues.demuxer == "oggdemux") return LengthKind::OggEnd;
  if (clues.demuxer == "mpegpsdemux" || clues.demuxer == "tsdemux") return LengthKind::Timestamps;
  return LengthKind::Container;
}

}  // namespace

bool LengthReadsFileAlone(const std::string& demuxer) {
  LengthClues clues;
  clues.demuxer = demuxer;
  const LengthKind kind = KindOf(clues);
  return kind == LengthKind::OggEnd || kind == LengthKind::Timestamps;
}

namespace {

PresentationLength Known(MFTIME length, MFTIME origin = 0) { return {true, length, origin}; }

// Not found: a time-out if the reading that should have told it ran out of time.
PresentationLength Unknown(bool timedOut) {
  PresentationLength none;
  none.timedOut = timedOut;
  return none;
}

// The whole file's length, every link of a chained Ogg, which the session
// plays to one end.
PresentationLength OggLength(const std::string& uri, Deadline deadline) {
  const Reading r = Read(uri, false, {"oggdemux"}, Reach::Preroll, deadline);
  return r.stated ? Known(r.statedLength) : Unknown(r.timedOut);
}

// The last timestamp of a program stream is where its last packet starts:
// the parsers' frames tell where it ends. Its timestamps start where its
// multiplexer began them, and the presentation with them.
PresentationLength TimestampLength(const std::string& uri, Deadline deadline) {
  const Reading r = Read(uri, false, {}, Reach::Start, deadline);
  const MFTIME origin = r.span.known() ? static_cast<MFTIME>(r.span.from / 100) : 0;
  if (r.timed) return Known(r.span.length(), origin);
  if (r.stated) return Known(r.statedLength, origin);  // a large file: the demuxer's scan
  return Unknown(r.timedOut);
}

// A header's figure first: the last frame of a FLAC stream is timed as a
// whole block.
PresentationLength BareLength(const std::string& uri, const LengthClues& clues,
                              Deadline deadline) {
  if (clues.stated) return Known(clues.statedLength);
  const Reading r = Read(uri, true, clues.plugged, Reach::Bytes, deadline);
  if (r.timed) return Known(r.span.length());
  if (r.scaled) return Known(r.scaledLength);
  return Unknown(r.timedOut);
}

// Its demuxer's figure is the end of the fragments it has read: the length is
// where the frames of the last fragment end.
PresentationLength FragmentedLength(const std::string& uri, Deadline deadline) {
  const Reading r = Read(uri, false, {}, Reach::Tail, deadline);
  if (r.timed) return Known(r.span.length());
  return r.stated ? Known(r.statedLength) : Unknown(r.timedOut);
}

// Whether the demuxer may answer a duration query with what it has read so
// far: matroskademux does for a file written live, whose header has no
// length. Every other container's figure is its header's; checked against a
// second read like Matroska's, it was not always taken (avidemux answers in
// pull mode with the streams' end, not the header's figure).
bool MayCountWhatItRead(const std::string& demuxer) { return demuxer == "matroskademux"; }

PresentationLength ContainerLength(const std::string& uri, const LengthClues& clues,
                                   Deadline deadline) {
  if (clues.demuxer == "qtdemux" && IsFragmentedMp4(uri)) return FragmentedLength(uri, deadline);
  const MFTIME readTo = GST_CLOCK_TIME_IS_VALID(clues.read.to) ? clues.read.to / 100 : 0;
  if (clues.stated && (!MayCountWhatItRead(clues.demuxer) || clues.readAll ||
                       clues.statedLength > readTo + kGuessMargin))
    return Known(clues.statedLength);
  // A figure that did not move between two reads that stopped at different
  // places is the container's own.
  const Reading r = Read(uri, false, {}, Reach::End, deadline);
  if (clues.stated && r.stated && r.statedLength == clues.statedLength)
    return Known(clues.statedLength);
  return r.timed ? Known(r.span.length()) : Unknown(r.timedOut);
}

// What the first look read of a network source: the span of its frames to
// the end, or as far as it read, scaled up by bytes to the source's size.
PresentationLength ReadOnLength(const LengthClues& clues, bool timestamps) {
  const MFTIME origin = timestamps && clues.read.known() ? clues.read.from / 100 : 0;
  if (clues.readAll && clues.read.known()) return Known(clues.read.length(), origin);
  if (clues.read.known() && clues.totalBytes > 0 && clues.readBytes > 0) {
    return Known(static_cast<MFTIME>(gst_util_uint64_scale(
                     clues.read.length(), static_cast<guint64>(clues.totalBytes), clues.readBytes)),
                 origin);
  }
  return Unknown(clues.timedOut);
}

}  // namespace

PresentationLength FindLength(const std::string& uri, const LengthClues& clues,
                              std::chrono::steady_clock::time_point deadline) {
  LibraryThreadScope library;
  if (clues.readOn) return ReadOnLength(clues, KindOf(clues) == LengthKind::Timestamps);
  switch (KindOf(clues)) {
    case LengthKind::OggEnd:
      return OggLength(uri, deadline);
    case LengthKind::Timestamps:
      return TimestampLength(uri, deadline);
    case LengthKind::Bare:
      return BareLength(uri, clues, deadline);
    case LengthKind::Container:
      break;
  }
  return ContainerLength(uri, clues, deadline);
}

}  // namespace wp
