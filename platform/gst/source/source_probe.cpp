// Probing a container: source ! queue ! parsebin, with a queue and a fakesink
// on each of parsebin's pads, taken to PAUSED and torn down again. Nothing is
// decoded, which keeps resolution at a few milliseconds where a discoverer
// (which decodes a frame of every stream) takes tens.
//
// Streams are counted from the demuxer's own source pads, in the order the
// demuxer adds them: parsebin's stream collection leaves out streams that no
// decoder handles and so shifts the indices after them.
#include "log.h"
#include "source_probe.h"

#include <gst/gst.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "glib_messages.h"
#include "gst_errors.h"
#include "pad_handoff.h"
#include "probe_state.h"
#include "range_requests.h"
#include "secure_connection.h"
#include "short_lived_pipeline.h"
#include "stream_collections.h"
#include "source_length.h"
#include "stream_model.h"

namespace wp {
namespace {

void Note_locked(PadRecord& record, GstEvent* event) {
  if (record.superseded) return;
  if (GST_EVENT_TYPE(event) == GST_EVENT_STREAM_START) {
    const gchar* id = nullptr;
    gst_event_parse_stream_start(event, &id);
    if (!record.streamId.empty()) {
      record.superseded = id && record.streamId != id;
      return;
    }
    record.streamId = id ? id : "";
    GstStream* stream = nullptr;
    gst_event_parse_stream(event, &stream);
    if (stream) {
      record.type = gst_stream_get_stream_type(stream);
      gst_object_unref(stream);
    }
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    gst_caps_replace(&record.caps, caps);
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
    record.ended = true;
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
    GstTagList* tags = nullptr;
    gst_event_parse_tag(event, &tags);
    UINT32 degrees = 0;
    if (RotationOfTags(tags, &degrees)) {
      record.rotationStated = true;
      record.rotation = degrees;
    }
  }
}

// A multiplexer interleaves its streams within a second: by then each has
// had its first packet, and so its pad.
constexpr GstClockTime kStreamsFoundSpan = GST_SECOND;

// Demuxers whose container lists no streams up front: each stream's pad comes
// with its first packet (a program stream's) or tag (an FLV's), after the
// preroll of those before it.
bool AddsStreamsAsTheyCome(const char* demuxer) {
  return std::strcmp(demuxer, "mpegpsdemux") == 0 || std::strcmp(demuxer, "flvdemux") == 0;
}

// Whether the demuxer's streams have all come: what they carried spans
// kStreamsFoundSpan, or every one of them has ended.
bool StreamsFound_locked(const Probe& probe) {
  TimeSpan read;
  bool any = false, ended = true;
  for (const PadRecord& record : probe.pads) {
    if (!record.fromDemuxer || record.superseded) continue;
    any = true;
    ended = ended && record.ended;
    read.Add(record.span);
  }
  return any && (ended || (read.known() && read.to - read.from >= kStreamsFoundSpan));
}

GstPadProbeReturn OnPadData(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(probe->mutex);
    for (PadRecord& record : probe->pads) {
      if (record.pad != pad) continue;
      if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        if (!record.superseded) record.span.Note(GST_PAD_PROBE_INFO_BUFFER(info));
      } else {
        Note_locked(record, GST_PAD_PROBE_INFO_EVENT(info));
      }
    }
    if (probe->streamsComeWithData && !probe->streamsFound && StreamsFound_locked(*probe)) {
      probe->streamsFound = true;
      found = true;
    }
    bool ended = false;
    if (probe->readingOn && !probe->readEnough &&
        (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) &&
        (FirstPresentationRead_locked(*probe, &ended), ended)) {
      probe->readEnough = true;  // every stream has ended
      found = true;
    }
  }
  if (found) probe->changed.notify_all();
  return GST_PAD_PROBE_OK;
}

// What the demuxer has been given, counted as it is handed to it: the
// frames that came out of the bytes before this buffer are all noted.
GstPadProbeReturn OnFeedData(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  bool enough = false;
  {
    std::lock_guard<std::mutex> lock(probe->mutex);
    if (probe->readingOn && !probe->readEnough &&
        probe->bytesRead >= static_cast<guint64>(kLengthReadBytes)) {
      probe->readEnough = enough = true;
    }
    if (!probe->readEnough) probe->bytesRead += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info));
  }
  if (enough) probe->changed.notify_all();
  return GST_PAD_PROBE_OK;
}

void Record_locked(Probe& probe, GstPad* pad, bool fromDemuxer) {
  for (const PadRecord& known : probe.pads)
    if (known.pad == pad) return;
  PadRecord record;
  record.pad = GST_PAD(gst_object_ref(pad));
  record.fromDemuxer = fromDemuxer;
  record.probeId = gst_pad_add_probe(
      pad,
      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER),
      OnPadData, &probe, nullptr);
  // What was sent before the pad was added; the probe sees the rest. Our
  // lock is held, so no later event can be noted before these.
  for (GstEventType type : {GST_EVENT_STREAM_START, GST_EVENT_CAPS, GST_EVENT_TAG}) {
    if (GstEvent* event = gst_pad_get_sticky_event(pad, type, 0)) {
      Note_locked(record, event);
      gst_event_unref(event);
    }
  }
  probe.pads.push_back(record);
}

// A demuxer of the container itself: not a tag stripper (id3demux, apedemux)
// and not an adaptive-streaming demuxer, whose pads carry whole fragments.
bool IsContainerDemuxer(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!factory) return false;
  const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  return klass && std::strstr(klass, "Demux") && !std::strstr(klass, "Metadata") &&
         !std::strstr(klass, "Adaptive");
}

void AddDemuxerPad_locked(Probe& probe, GstPad* pad) {
  // Pads after the first no-more-pads belong to a later presentation.
  if (probe.demuxerComplete || GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  Record_locked(probe, pad, true);
}

void OnDemuxerPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  std::lock_guard<std::mutex> lock(probe->mutex);
  AddDemuxerPad_locked(*probe, pad);
}

void OnDemuxerNoMorePads(GstElement*, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  std::lock_guard<std::mutex> lock(probe->mutex);
  probe->demuxerComplete = true;
}

// An element of parsebin's own that takes the stream apart or frames it.
bool IsPluggedParser(GstBin* bin, GstElement* element) {
  GstElementFactory* binFactory = gst_element_get_factory(GST_ELEMENT(bin));
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!binFactory || !factory || std::strcmp(GST_OBJECT_NAME(binFactory), "parsebin") != 0)
    return false;
  const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
  return klass && (std::strstr(klass, "Parser") || std::strstr(klass, "Demux"));
}

void OnDeepElementAdded(GstBin*, GstBin* bin, GstElement* element, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  if (IsPluggedParser(bin, element)) {
    std::lock_guard<std::mutex> lock(probe->mutex);
    probe->plugged.push_back(GST_OBJECT_NAME(gst_element_get_factory(element)));
  }
  if (!IsContainerDemuxer(element)) return;
  {
    std::lock_guard<std::mutex> lock(probe->mutex);
    if (probe->demuxer) return;  // a nested demuxer: its container's pads are the streams
    probe->demuxer = GST_ELEMENT(gst_object_ref(element));
    LengthClues clues;
    clues.demuxer = GST_OBJECT_NAME(gst_element_get_factory(element));
    probe->streamsComeWithData = AddsStreamsAsTheyCome(clues.demuxer.c_str());
    if (probe->local && LengthReadsFileAlone(clues.demuxer))
      probe->length = std::async(std::launch::async, FindLength, probe->uri, clues, probe->deadline);
  }
  // Added to its bin but not started yet: no sometimes pad can be missed.
  probe->pipeline->Connect(element, "pad-added", G_CALLBACK(OnDemuxerPadAdded), probe);
  probe->pipeline->Connect(element, "no-more-pads", G_CALLBACK(OnDemuxerNoMorePads), probe);
  // Some demuxers (wavparse) have an always pad, made before they were added.
  std::vector<GstPad*> existing;
  GST_OBJECT_LOCK(element);
  for (GList* l = element->srcpads; l; l = l->next)
    existing.push_back(GST_PAD(gst_object_ref(l->data)));
  GST_OBJECT_UNLOCK(element);
  std::lock_guard<std::mutex> lock(probe->mutex);
  for (GstPad* pad : existing) {
    AddDemuxerPad_locked(*probe, pad);
    gst_object_unref(pad);
  }
}

// parsebin's pads are noted as they come, and linked on the probe's thread.
void OnOutputPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  DropStreamCollections(pad);
  bool bare = false;
  {
    std::lock_guard<std::mutex> lock(probe->mutex);
    Record_locked(*probe, pad, false);
    bare = !probe->demuxer;
  }
  probe->padsToLink->Offer(pad, GINT_TO_POINTER(bare));
}

// The probe's thread: each stream ends in a queue and a fakesink, so that
// one sink waiting in preroll never stops the demuxer from feeding the others.
void AddOutputBranch(Probe* probe, GstPad* pad, bool bare) {
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (!queue || !sink) {
    if (queue) gst_object_unref(gst_object_ref_sink(queue));
    if (sink) gst_object_unref(gst_object_ref_sink(sink));
    return;
  }
  if (bare) {
    // A bare stream's parser stops a frame or two in: a duration it gives
    // at preroll comes from a header (Xing, STREAMINFO), never from its
    // guess over the frames it has seen, which it makes every fifty frames.
    g_object_set(queue, "max-size-buffers", 1u, "max-size-time", static_cast<guint64>(0),
                 "max-size-bytes", 0u, nullptr);
  } else {
    // As far ahead as a stream may start after the others (a recorder's
    // sound seconds after its picture): until the late one has its first
    // frame, the others' queues take what the demuxer reads meanwhile.
    // Demuxers send gap events to a sparse stream (subtitles) well within
    // that.
    g_object_set(queue, "max-size-buffers", 0u, "max-size-time",
                 static_cast<guint64>(kStreamStartSpread) * 100, "max-size-bytes", 64u << 20,
                 nullptr);
  }
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add_many(probe->pipeline->bin(), queue, sink, nullptr);
  gst_element_link(queue, sink);
  GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
  gst_pad_link(pad, queueSink);
  gst_object_unref(queueSink);
  gst_element_sync_state_with_parent(sink);
  gst_element_sync_state_with_parent(queue);
}

HRESULT ErrorOf(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  HRESULT hr = HresultFromGstError(error, nullptr, ErrorContext::Probe);
  if (error) g_error_free(error);
  return hr;
}

// What the probe waits for, taken from the bus as it is posted. Waiting on a
// condition of our own never spins: a bus made short of descriptors has none
// to poll, and gst_bus_timed_pop_filtered() then returns at once, every time.
struct BusWatch {
  GstElement* pipeline = nullptr;
  std::mutex mutex;
  std::condition_variable cond;
  bool settled = false;  // by whichever came first: an error or the preroll
  HRESULT result = S_OK;
};

void OnBusMessage(GstMessage* message, gpointer data) {
  auto* watch = static_cast<BusWatch*>(data);
  bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
  bool prerolled = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE &&
                   GST_MESSAGE_SRC(message) == GST_OBJECT(watch->pipeline);
  if (error || prerolled) {
    HRESULT hr = error ? ErrorOf(message) : S_OK;
    {
      std::lock_guard<std::mutex> lock(watch->mutex);
      if (!watch->settled) {
        watch->settled = true;
        watch->result = hr;
      }
    }
    watch->cond.notify_all();
  }
}

// The probe's thread waits until `done()` holds (under probe.mutex) or the
// deadline passes, linking the pads that come meanwhile: a stream that
// comes with its first packet, while the first look reads on, must flow.
bool WaitLinkingPads(Probe& probe, const std::function<bool()>& done) {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(probe.mutex);
      if (done()) return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= probe.deadline) return false;
    probe.padsToLink->WaitServing(
        std::min(probe.deadline, now + std::chrono::milliseconds(10)), [] { return false; },
        [&](GstPad* pad, gpointer bare) { AddOutputBranch(&probe, pad, GPOINTER_TO_INT(bare)); });
  }
}

// A network source is read once: where the file alone tells the length
// (Ogg, program and transport streams), the first look reads on past its
// preroll, its sinks taking what comes, to the end of a source of up to
// kLengthReadBytes or that far into a larger one, within the deadline.
void ReadOn(Probe& probe, GstElement* source, LengthClues* clues) {
  gint64 total = -1;
  if (!gst_element_query_duration(source, GST_FORMAT_BYTES, &total)) total = -1;
  {
    std::lock_guard<std::mutex> lock(probe.mutex);
    probe.readingOn = true;
  }
  std::unique_lock<std::mutex> lock(probe.mutex);
  bool enough = probe.readEnough;
  if (!enough) {
    lock.unlock();
    const bool playing =
        gst_element_set_state(probe.pipeline->get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    enough = playing && WaitLinkingPads(probe, [&] { return probe.readEnough; });
    lock.lock();
  }
  clues->read = FirstPresentationRead_locked(probe, &clues->readAll);
  clues->readBytes = probe.bytesRead;
  clues->totalBytes = total;
  clues->timedOut = !enough;
}

}  // namespace

GstElement* MakeSourceElement(const std::string& uri, std::chrono::milliseconds timeout) {
  GError* error = nullptr;
  GstElement* source = gst_element_make_from_uri(GST_URI_SRC, uri.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  if (!source) return nullptr;
  // Network sources have their own time-outs; kept within the caller's. An
  // HTTP source so set also keeps its session to itself: one left to share
  // goes into the pipeline's context, and GStreamer loses part of it there.
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(source), "timeout");
  if (spec && spec->value_type == G_TYPE_UINT) {
    guint seconds = static_cast<guint>((timeout.count() + 999) / 1000);
    g_object_set(source, "timeout", seconds, nullptr);
  }
  return source;
}

HRESULT ProbeMedia(const std::string& uri, std::chrono::milliseconds timeout, SourceInfo* out) {
  if (!out) return E_POINTER;
  LibraryThreadScope library;  // the host's thread drives the probe's pipeline
  const auto started = std::chrono::steady_clock::now();
  *out = SourceInfo{};
  GstElement* source = MakeSourceElement(uri, timeout);
  if (!source) return MF_E_UNSUPPORTED_SCHEME;
  // The queue keeps the demuxer in push mode. In pull mode it starts reading
  // while parsebin is still plugging it, and parsebin drops any error posted
  // in that window (a cut MP4 then never fails, it just hangs).
  GstElement* feed = gst_element_factory_make("queue", nullptr);
  GstElement* parsebin = gst_element_factory_make("parsebin", nullptr);
  if (!feed || !parsebin) {
    for (GstElement* e : {source, feed, parsebin})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return E_FAIL;
  }

  Probe probe;
  LengthClues clues;  // read at preroll; the length is found once the probe is gone
  probe.uri = uri;
  probe.local = g_str_has_prefix(uri.c_str(), "file:");
  probe.deadline = started + timeout;
  // Beside the probe, so that a server's latency counts once: whether it
  // answers a range request, which its seeking rests on.
  std::future<bool> ranges;
  if (ServedOverHttp(uri))
    ranges = std::async(std::launch::async, AnswersRangeRequests, uri, probe.deadline);
  BusWatch watch;
  ShortLivedPipeline pipeline("wp-probe", OnBusMessage, &watch);
  watch.pipeline = pipeline.get();
  probe.pipeline = &pipeline;
  PadHandoff& padsToLink = pipeline.HandOffPads(watch.mutex, watch.cond);
  probe.padsToLink = &padsToLink;
  gst_bin_add_many(pipeline.bin(), source, feed, parsebin, nullptr);
  pipeline.Connect(pipeline.get(), "deep-element-added", G_CALLBACK(OnDeepElementAdded), &probe);
  pipeline.Connect(parsebin, "pad-added", G_CALLBACK(OnOutputPadAdded), &probe);

  HRESULT hr = S_OK;
  if (!gst_element_link_many(source, feed, parsebin, nullptr)) hr = E_FAIL;
  if (GstPad* fed = gst_element_get_static_pad(feed, "src")) {
    gst_pad_add_probe(fed, GST_PAD_PROBE_TYPE_BUFFER, OnFeedData, &probe, nullptr);
    gst_object_unref(fed);
  }
  GstStateChangeReturn change = GST_STATE_CHANGE_FAILURE;
  if (SUCCEEDED(hr)) change = gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
  if (SUCCEEDED(hr) && change == GST_STATE_CHANGE_NO_PREROLL) {
    // A live source produces nothing while paused.
    change = gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
  }
  if (SUCCEEDED(hr)) {
    const bool settled =
        change != GST_STATE_CHANGE_FAILURE &&
        padsToLink.WaitServing(
            probe.deadline, [&] { return watch.settled; },
            [&](GstPad* pad, gpointer bare) { AddOutputBranch(&probe, pad, GPOINTER_TO_INT(bare)); });
    std::unique_lock<std::mutex> lock(watch.mutex);
    if (change == GST_STATE_CHANGE_FAILURE) {
      // Its error was posted while the state changed.
      hr = watch.settled && FAILED(watch.result) ? watch.result : E_FAIL;
    } else if (settled) {
      hr = watch.result;
      lock.unlock();
      if (SUCCEEDED(hr) && probe.streamsComeWithData &&
          !WaitLinkingPads(probe, [&] { return probe.streamsFound; })) {
        WP_LOG_INFO("%s: streams still coming when the time ran out",
                     uri.c_str());
        hr = kProbeTimedOut;
      }
    } else {
      WP_LOG_INFO("%s: not prerolled within %lld ms", uri.c_str(),
                   static_cast<long long>(timeout.count()));
      hr = kProbeTimedOut;
    }
  }
  if (SUCCEEDED(hr)) {
    std::lock_guard<std::mutex> lock(probe.mutex);
    Collect_locked(probe, uri, out, &clues);
    clues.readOn = !probe.local && LengthReadsFileAlone(out->demuxer);
    if (out->streams.empty()) {
      WP_LOG_INFO("%s: no stream found", uri.c_str());
      hr = MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    } else if (!probe.demuxer && probe.plugged.empty() &&
               std::none_of(out->streams.begin(), out->streams.end(),
                            [](const StreamInfo& stream) { return stream.decodable; })) {
      // Nothing took the file apart, nor decodes it whole: a container
      // whose demuxer is not installed (ASF without plugins-ugly).
      WP_LOG_INFO("%s: nothing reads %s", uri.c_str(),
                   out->streams.front().caps.c_str());
      hr = MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    }
    for (const StreamInfo& stream : out->streams)
      WP_LOG_DEBUG("%s: stream %u%s: %s", uri.c_str(),
                    static_cast<unsigned>(stream.index), stream.decodable ? "" : " (no decoder)",
                    stream.caps.c_str());
  }

  if (SUCCEEDED(hr) && clues.readOn) ReadOn(probe, source, &clues);
  // Taken down here: the length is read once it is gone.
  pipeline.Stop();
  probe.pipeline = nullptr;
  if (SUCCEEDED(hr)) {
    const PresentationLength found =
        probe.length.valid() ? probe.length.get() : FindLength(uri, clues, probe.deadline);
    out->hasDuration = found.known;
    out->duration = found.known ? found.length : 0;
    out->origin = found.origin;
    if (!found.known && found.timedOut) {
      WP_LOG_INFO("%s: its length not read within %lld ms", uri.c_str(),
                   static_cast<long long>(timeout.count()));
      hr = kProbeTimedOut;
    } else if (!found.known) {
      WP_LOG_INFO("%s: nothing tells its length", uri.c_str());
    }
    if (ranges.valid()) out->seekable = out->seekable && ranges.get();
  }
  if (FAILED(hr) && hr != kProbeTimedOut &&
      SecureConnectionFails(uri, std::chrono::duration_cast<std::chrono::milliseconds>(
                                     probe.deadline - std::chrono::steady_clock::now()))) {
    WP_LOG_INFO("%s: no secure connection to its server", uri.c_str());
    hr = kSecureFailure;
  }
  if (FAILED(hr)) *out = SourceInfo{};
  return hr;
}

}  // namespace wp
