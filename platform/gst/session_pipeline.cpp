#include "session_pipeline.h"

#include <algorithm>
#include <cstring>

namespace wp {

// Decoder threads per video decoder: automatic threading costs about twice
// the memory per 1080p stream for no gain in CPU.
static constexpr int kDecoderThreads = 4;

// Every renderer's sink is in the pipeline before it prerolls, so the
// pipeline's ASYNC_DONE means every branch has its first frame.
struct Slot {
  BranchSpec spec;
  GstElement* sink = nullptr;  // owned by the pipeline
  std::string matchedId;       // the decoder's id for this stream, once known
  bool linked = false;
  GstPad* pad = nullptr;       // the decoder's pad it is linked to (identity only)
};

struct SessionPipeline::Shared {
  std::weak_ptr<SessionPipeline> owner;
  Post post;
  GstElement* decodebin = nullptr;  // owned by the pipeline
  std::mutex mutex;                 // guards what follows
  std::vector<Slot> slots;
  std::vector<std::string> presentation;  // the ids of the collection being played
  std::vector<std::string> sent;          // the last selection sent to the decoder
  bool chained = false;
  std::atomic<bool> ready{false};
  // The first renderer of each kind: where a later chain's streams go.
  std::shared_ptr<Renderer> audioRenderer, videoRenderer;
  std::vector<StreamInfo> arrived;  // streams of a new chain, announced at no-more-pads
};

namespace {

GstStreamType StreamTypeOf(RendererKind kind) {
  return kind == RendererKind::Audio ? GST_STREAM_TYPE_AUDIO : GST_STREAM_TYPE_VIDEO;
}

// Matches each slot to a stream of the collection: by id, or failing that by
// kind and position among the streams of that kind.
void MatchSlots_locked(std::vector<Slot>& slots, GstStreamCollection* collection) {
  guint n = gst_stream_collection_get_size(collection);
  for (Slot& slot : slots) {
    slot.matchedId.clear();
    for (guint i = 0; i < n; ++i) {
      GstStream* stream = gst_stream_collection_get_stream(collection, i);
      const gchar* id = stream ? gst_stream_get_stream_id(stream) : nullptr;
      if (id && slot.spec.streamId == id) slot.matchedId = id;
    }
    if (!slot.matchedId.empty()) continue;
    int ordinal = 0;
    for (guint i = 0; i < n; ++i) {
      GstStream* stream = gst_stream_collection_get_stream(collection, i);
      if (!stream || !(gst_stream_get_stream_type(stream) & StreamTypeOf(slot.spec.kind)))
        continue;
      if (ordinal++ == slot.spec.kindOrdinal) {
        const gchar* id = gst_stream_get_stream_id(stream);
        if (id) slot.matchedId = id;
        break;
      }
    }
  }
}

// The streams of a decoder's collection as a presentation's streams: all
// of them decodable, the first audio and the first video selected.
std::vector<StreamInfo> StreamsOf(GstStreamCollection* collection) {
  std::vector<StreamInfo> streams;
  bool haveAudio = false, haveVideo = false;
  guint n = gst_stream_collection_get_size(collection);
  for (guint i = 0; i < n; ++i) {
    GstStream* stream = gst_stream_collection_get_stream(collection, i);
    if (!stream) continue;  // decodebin3 can post a collection it is still filling
    StreamInfo info;
    info.index = i;
    if (const gchar* id = gst_stream_get_stream_id(stream)) info.streamId = id;
    if (GstCaps* caps = gst_stream_get_caps(stream)) {
      gchar* text = gst_caps_to_string(caps);
      info.caps = text;
      g_free(text);
      gst_caps_unref(caps);
    }
    GstStreamType type = gst_stream_get_stream_type(stream);
    if (type & GST_STREAM_TYPE_VIDEO) {
      info.majorType = MFMediaType_Video;
      info.selectedByDefault = !haveVideo;
      haveVideo = true;
    } else if (type & GST_STREAM_TYPE_AUDIO) {
      info.majorType = MFMediaType_Audio;
      info.selectedByDefault = !haveAudio;
      haveAudio = true;
    } else if (type & GST_STREAM_TYPE_TEXT) {
      info.majorType = MFMediaType_Subtitle;
    } else {
      info.majorType = MFMediaType_Binary;
    }
    info.decodable = true;
    streams.push_back(std::move(info));
  }
  return streams;
}

std::vector<std::string> DefaultSelection(const std::vector<StreamInfo>& streams) {
  std::vector<std::string> ids;
  bool audio = false, video = false;
  for (const StreamInfo& stream : streams) {
    bool& seen = stream.majorType == MFMediaType_Audio ? audio : video;
    if ((stream.majorType == MFMediaType_Audio || stream.majorType == MFMediaType_Video) && !seen) {
      seen = true;
      ids.push_back(stream.streamId);
    }
  }
  return ids;
}

bool SameSet(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// How long Teardown waits for a streaming thread to finish what it is doing.
constexpr gint64 kHaltBoundUs = 500000;

// Halts the pipeline's streaming threads before its state goes down:
// decodebin3 (1.22) frees what its pad probes use while a demuxer's thread
// may still be pushing through them (a damaged file, torn down right after
// its error), and that thread crashes. Every pad is made flushing, so no
// thread stays blocked; then each task is paused, and waited for while it
// finishes the pass in hand, for at most kHaltBoundUs.
void HaltStreaming(GstElement* pipeline) {
  std::vector<GstPad*> pads;
  GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(pipeline));
  GValue element = G_VALUE_INIT;
  while (gst_iterator_next(elements, &element) == GST_ITERATOR_OK) {
    GstElement* e = GST_ELEMENT(g_value_get_object(&element));
    GstIterator* it = gst_element_iterate_pads(e);
    GValue pad = G_VALUE_INIT;
    while (gst_iterator_next(it, &pad) == GST_ITERATOR_OK) {
      auto* p = GST_PAD(g_value_get_object(&pad));
      pads.push_back(GST_PAD(gst_object_ref(p)));
      // As a flushing seek would, from both sides of every element: what
      // waits for data or for preroll returns, a source's read that waits
      // (on a silent server) is cut short, and pushes are refused.
      if (!GST_IS_BIN(e)) gst_pad_send_event(p, gst_event_new_flush_start());
      g_value_reset(&pad);
    }
    g_value_unset(&pad);
    gst_iterator_free(it);
    g_value_reset(&element);
  }
  g_value_unset(&element);
  gst_iterator_free(elements);

  std::vector<GstPad*> busy;
  for (GstPad* p : pads) {
    {
      GST_OBJECT_LOCK(p);
      GstTask* task = GST_PAD_TASK(p);
      if (task && gst_task_get_state(task) == GST_TASK_STARTED) {
        gst_task_pause(task);
        busy.push_back(GST_PAD(gst_object_ref(p)));
      }
      GST_OBJECT_UNLOCK(p);
    }
    gst_object_unref(p);
  }
  // A task holds its pad's stream lock for as long as one pass lasts.
  gint64 until = g_get_monotonic_time() + kHaltBoundUs;
  for (GstPad* p : busy) {
    bool locked = false;
    while (!(locked = GST_PAD_STREAM_TRYLOCK(p)) && g_get_monotonic_time() < until) g_usleep(1000);
    if (locked) GST_PAD_STREAM_UNLOCK(p);
    gst_object_unref(p);
  }
}

bool IsDecodebin(GstObject* object) {
  if (!GST_IS_ELEMENT(object)) return false;
  GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(object));
  return factory && std::strcmp(GST_OBJECT_NAME(factory), "decodebin3") == 0;
}

}  // namespace

HRESULT HresultFromGstError(const GError* error, const char* debug) {
  if (!error) return E_FAIL;
  if (error->domain == GST_STREAM_ERROR) {
    switch (error->code) {
      case GST_STREAM_ERROR_TYPE_NOT_FOUND:
        // Type finding failed on the whole byte stream, not on one stream
        // of it: no topology without some stream would play it.
        return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
      case GST_STREAM_ERROR_CODEC_NOT_FOUND:
      case GST_STREAM_ERROR_WRONG_TYPE:
      case GST_STREAM_ERROR_FORMAT:
      case GST_STREAM_ERROR_NOT_IMPLEMENTED:
        return MF_E_INVALIDMEDIATYPE;
      case GST_STREAM_ERROR_DECODE:
      case GST_STREAM_ERROR_DEMUX:
        return MF_E_INVALID_STREAM_DATA;
      default:
        break;
    }
    // A flow that failed to negotiate arrives as a generic stream error.
    if (debug && std::strstr(debug, "not-negotiated")) return MF_E_INVALIDMEDIATYPE;
    return MF_E_INVALID_STREAM_DATA;
  }
  if (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_NEGOTIATION)
    return MF_E_INVALIDMEDIATYPE;
  if (error->domain == GST_RESOURCE_ERROR) {
    switch (error->code) {
      case GST_RESOURCE_ERROR_NOT_FOUND:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      case GST_RESOURCE_ERROR_OPEN_READ:
      case GST_RESOURCE_ERROR_READ:
      case GST_RESOURCE_ERROR_SEEK:
        return HRESULT_FROM_WIN32(30);  // ERROR_READ_FAULT
      case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
        return E_ACCESSDENIED;
      default:
        break;
    }
  }
  return E_FAIL;
}

SessionPipeline::SessionPipeline(std::string uri, std::vector<BranchSpec> branches, bool chained,
                                 Post post, PipelineListener* listener)
    : uri_(std::move(uri)),
      branches_(std::move(branches)),
      chained_(chained),
      origin_(branches_.empty() ? 0 : branches_.front().origin),
      post_(std::move(post)),
      listener_(listener),
      shared_(std::make_shared<Shared>()) {}

SessionPipeline::~SessionPipeline() { Teardown(); }

HRESULT SessionPipeline::Build() {
  shared_->owner = weak_from_this();
  shared_->post = post_;

  GstElement* pipeline = gst_pipeline_new(nullptr);
  shared_->chained = chained_;
  // A local file goes straight from its source into decodebin3: through
  // uridecodebin3, GStreamer 1.22 crashes on some cut or damaged files
  // (truncated Matroska and MP4) in a streaming thread or while stopping.
  const bool local = !chained_ && g_str_has_prefix(uri_.c_str(), "file:");
  GstElement* decodebin = gst_element_factory_make(
      chained_ ? "uridecodebin" : local ? "decodebin3" : "uridecodebin3", nullptr);
  GstElement* source =
      local ? gst_element_make_from_uri(GST_URI_SRC, uri_.c_str(), nullptr, nullptr) : nullptr;
  if (!pipeline || !decodebin || (local && !source)) {
    for (GstElement* e : {pipeline, decodebin, source})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return E_FAIL;
  }
  if (local) {
    gst_bin_add_many(GST_BIN(pipeline), source, decodebin, nullptr);
    gst_element_link(source, decodebin);
  } else {
    g_object_set(decodebin, "uri", uri_.c_str(), nullptr);
    gst_bin_add(GST_BIN(pipeline), decodebin);
  }
  shared_->decodebin = decodebin;

  for (const BranchSpec& spec : branches_) {
    GstElement* sink = spec.renderer ? spec.renderer->CreateSink() : nullptr;
    if (!sink) {
      gst_object_unref(pipeline);
      return MF_E_INVALIDMEDIATYPE;  // the renderer cannot take this stream at all
    }
    gst_bin_add(GST_BIN(pipeline), sink);
    Slot slot;
    slot.spec = spec;
    slot.sink = sink;
    shared_->slots.push_back(std::move(slot));
    auto& byKind = spec.kind == RendererKind::Audio ? shared_->audioRenderer : shared_->videoRenderer;
    if (!byKind) byKind = spec.renderer;
  }

  // The bus is read through its synchronous handler alone: stream selection
  // must be answered on the thread that posts the collection, and everything
  // else is handed to the session's thread in order.
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  auto* handlerRef = new std::shared_ptr<Shared>(shared_);
  gst_bus_set_sync_handler(bus, &SessionPipeline::OnBusMessage, handlerRef, [](gpointer p) {
    delete static_cast<std::shared_ptr<Shared>*>(p);
  });
  gst_object_unref(bus);

  auto* padRef = new std::shared_ptr<Shared>(shared_);
  g_signal_connect_data(decodebin, "pad-added", G_CALLBACK(&SessionPipeline::OnPadAdded), padRef,
                        [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(p); },
                        GConnectFlags(0));
  if (chained_) {
    auto ref = [this] { return new std::shared_ptr<Shared>(shared_); };
    auto drop = [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(p); };
    g_signal_connect_data(decodebin, "pad-removed", G_CALLBACK(&SessionPipeline::OnPadRemoved),
                          ref(), drop, GConnectFlags(0));
    g_signal_connect_data(decodebin, "no-more-pads", G_CALLBACK(&SessionPipeline::OnNoMorePads),
                          ref(), drop, GConnectFlags(0));
    g_signal_connect_data(decodebin, "autoplug-continue",
                          G_CALLBACK(&SessionPipeline::OnAutoplugContinue), ref(), drop,
                          GConnectFlags(0));
  }
  g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(&SessionPipeline::OnElementAdded),
                   nullptr);

  // The watch calls back on the clock's thread; the verdict is acted on in
  // order with everything else.
  std::weak_ptr<SessionPipeline> watched = weak_from_this();
  watch_ = std::make_unique<OpeningWatch>(
      kOpeningStallBound, [watched, post = post_](OpeningWatch::Verdict verdict) {
        post([watched, verdict] {
          if (auto self = watched.lock()) self->HandleOpeningExpired(verdict);
        });
      });
  watch_->Start(pipeline);

  {
    std::lock_guard<std::mutex> lock(pipelineMutex_);
    pipeline_ = pipeline;
  }
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    // The reason is normally an error message already queued; this only
    // makes sure the failure is reported at all.
    std::weak_ptr<SessionPipeline> owner = weak_from_this();
    post_([owner] {
      auto self = owner.lock();
      if (!self || self->rejected_ || self->ready_) return;
      self->rejected_ = true;
      self->listener_->OnPipelineRejected(E_FAIL);
    });
  }
  return S_OK;
}

void SessionPipeline::Teardown() {
  // Before the session that it posts to can go.
  if (watch_) watch_->Stop();
  GstElement* pipeline;
  {
    std::lock_guard<std::mutex> lock(pipelineMutex_);
    pipeline = pipeline_;
    pipeline_ = nullptr;
  }
  if (!pipeline) return;
  HaltStreaming(pipeline);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  ready_ = false;
  for (const BranchSpec& spec : branches_)
    if (spec.renderer) spec.renderer->Detach();
}

HRESULT SessionPipeline::Play() {
  if (!pipeline_) return MF_E_INVALIDREQUEST;
  return gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ? E_FAIL
                                                                                          : S_OK;
}

HRESULT SessionPipeline::Pause() {
  if (!pipeline_) return MF_E_INVALIDREQUEST;
  return gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ? E_FAIL
                                                                                         : S_OK;
}

void SessionPipeline::AwaitPreroll(std::chrono::milliseconds bound) {
  if (!pipeline_) return;
  gst_element_get_state(pipeline_, nullptr, nullptr,
                        std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count());
}

HRESULT SessionPipeline::SeekTo(MFTIME position) {
  if (!pipeline_) return MF_E_INVALIDREQUEST;
  if (position < 0) position = 0;
  gboolean done = gst_element_seek_simple(
      pipeline_, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
      (origin_ + position) * 100);
  // A flushing seek starts the running time again from 0.
  if (done) seekBase_ = position;
  return done ? S_OK : E_FAIL;
}

void SessionPipeline::AdoptBranches(const std::vector<BranchSpec>& branches) {
  GList* ids = nullptr;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    std::vector<bool> taken(shared_->slots.size(), false);
    for (const BranchSpec& branch : branches) {
      for (size_t i = 0; i < shared_->slots.size(); ++i) {
        Slot& slot = shared_->slots[i];
        if (taken[i] || slot.spec.kind != branch.kind) continue;
        taken[i] = true;
        slot.spec.streamId = branch.streamId;
        changed = changed || slot.matchedId != branch.streamId;
        slot.matchedId = branch.streamId;
        break;
      }
    }
    for (const Slot& slot : shared_->slots)
      if (!slot.matchedId.empty()) ids = g_list_append(ids, g_strdup(slot.matchedId.c_str()));
  }
  // The decoder picked the same streams on its own unless told otherwise.
  if (changed && ids && !chained_)
    gst_element_send_event(shared_->decodebin, gst_event_new_select_streams(ids));
  g_list_free_full(ids, g_free);
}

bool SessionPipeline::QueryPosition(MFTIME* position) {
  GstElement* pipeline;
  {
    std::lock_guard<std::mutex> lock(pipelineMutex_);
    if (!pipeline_) return false;
    pipeline = GST_ELEMENT(gst_object_ref(pipeline_));
  }
  gint64 ns = 0;
  bool ok = gst_element_query_position(pipeline, GST_FORMAT_TIME, &ns) && ns >= 0;
  gst_object_unref(pipeline);
  if (ok) *position = std::max<MFTIME>(0, ns / 100 - origin_);
  return ok;
}

GstBusSyncReply SessionPipeline::OnBusMessage(GstBus*, GstMessage* message, gpointer data) {
  auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STREAM_COLLECTION: {
      // Only the decoder's own collection: the parser inside it posts one too.
      if (GST_MESSAGE_SRC(message) != GST_OBJECT(shared->decodebin) &&
          !IsDecodebin(GST_MESSAGE_SRC(message)))
        break;
      GstStreamCollection* collection = nullptr;
      gst_message_parse_stream_collection(message, &collection);
      if (!collection) break;
      GList* ids = nullptr;
      bool fresh = false;
      std::vector<StreamInfo> streams = StreamsOf(collection);
      const std::vector<std::string> defaults = DefaultSelection(streams);
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        std::vector<std::string> presentation;
        for (const StreamInfo& stream : streams) presentation.push_back(stream.streamId);
        // The same collection comes several times; different ids mean the
        // source has moved on to new streams.
        fresh = !shared->presentation.empty() && presentation != shared->presentation;
        if (fresh) {  // the decoder lists the old streams too: announce only the new ones
          std::vector<StreamInfo> added;
          for (StreamInfo& stream : streams) {
            bool old = false;
            for (const std::string& id : shared->presentation) old = old || id == stream.streamId;
            if (!old) added.push_back(std::move(stream));
          }
          bool audio = false, video = false;
          for (size_t i = 0; i < added.size(); ++i) {
            StreamInfo& stream = added[i];
            stream.index = static_cast<DWORD>(i);
            bool& seen = stream.majorType == MFMediaType_Audio ? audio : video;
            stream.selectedByDefault = (stream.majorType == MFMediaType_Audio ||
                                        stream.majorType == MFMediaType_Video) &&
                                       !seen;
            if (stream.selectedByDefault) seen = true;
          }
          streams = std::move(added);
          fresh = !streams.empty();
        }
        shared->presentation = std::move(presentation);
        MatchSlots_locked(shared->slots, collection);
        for (const Slot& slot : shared->slots)
          if (!slot.matchedId.empty()) ids = g_list_append(ids, g_strdup(slot.matchedId.c_str()));
      }
      gst_object_unref(collection);
      if (fresh) {
        std::weak_ptr<SessionPipeline> owner = shared->owner;
        shared->post([owner, streams = std::move(streams)]() mutable {
          if (auto self = owner.lock()) self->listener_->OnPipelineNewPresentation(std::move(streams));
        });
      }
      // Sent from here, before the decoder picks its defaults: a selection
      // sent later is a switch, and the first frames would be lost. The
      // same collection comes again: the same selection is not resent.
      {
        std::vector<std::string> wanted;
        for (GList* l = ids; l; l = l->next) wanted.emplace_back(static_cast<const char*>(l->data));
        std::lock_guard<std::mutex> lock(shared->mutex);
        // decodebin3 plays the first stream of each kind unless told
        // otherwise; telling it the same races its setup in 1.22.
        if (shared->sent.empty() && SameSet(wanted, defaults)) shared->sent = wanted;
        if (wanted == shared->sent) {
          g_list_free_full(ids, g_free);
          ids = nullptr;
        } else {
          shared->sent = std::move(wanted);
        }
      }
      if (ids) {
        gst_element_send_event(shared->decodebin, gst_event_new_select_streams(ids));
        g_list_free_full(ids, g_free);
      }
      break;
    }
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ASYNC_DONE:
    case GST_MESSAGE_STREAMS_SELECTED: {
      std::weak_ptr<SessionPipeline> owner = shared->owner;
      // Owned by the task: released whether or not the task ever runs.
      std::shared_ptr<GstMessage> ref(gst_message_ref(message), gst_message_unref);
      shared->post([owner, ref] {
        if (auto self = owner.lock()) self->HandleMessage(ref.get());
      });
      break;
    }
    default:
      break;
  }
  // A handler that drops a message owns it: without this every message
  // keeps its source, and so the whole pipeline, alive.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

namespace {

bool PadIs(GstPad* pad, const char* prefix) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  bool is = caps && !gst_caps_is_empty(caps) && !gst_caps_is_any(caps) &&
            g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), prefix);
  if (caps) gst_caps_unref(caps);
  return is;
}

void SetNotAsync(GstElement* element) {
  if (!GST_IS_BIN(element)) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "async"))
      g_object_set(element, "async", FALSE, nullptr);
    return;
  }
  GstIterator* it = gst_bin_iterate_sinks(GST_BIN(element));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    SetNotAsync(GST_ELEMENT(g_value_get_object(&item)));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

}  // namespace

void SessionPipeline::OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
  gchar* rawId = gst_pad_get_stream_id(pad);
  std::string id = rawId ? rawId : "";
  g_free(rawId);
  GstElement* target = nullptr;
  std::shared_ptr<Renderer> extra;  // a new chain's stream, on this renderer
  RendererKind extraKind = RendererKind::Audio;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    Slot* slot = nullptr;
    for (Slot& s : shared->slots)
      if (!slot && !s.linked && !id.empty() && s.matchedId == id) slot = &s;
    if (!slot && shared->chained) {
      // decodebin has no stream collection: take the streams by kind.
      bool audio = PadIs(pad, "audio/x-raw"), video = PadIs(pad, "video/x-raw");
      for (Slot& s : shared->slots) {
        bool kind = s.spec.kind == RendererKind::Audio ? audio : video;
        if (!slot && !s.linked && kind) slot = &s;
      }
      // Every renderer of that kind is taken: the stream is a later chain's.
      if (!slot && (audio || video)) {
        extraKind = audio ? RendererKind::Audio : RendererKind::Video;
        extra = audio ? shared->audioRenderer : shared->videoRenderer;
      }
    }
    if (slot) {
      slot->linked = true;
      slot->matchedId = id;
      slot->pad = pad;
      target = GST_ELEMENT(gst_object_ref(slot->sink));
    }
  }
  GstElement* bin = GST_ELEMENT(gst_element_get_parent(shared->decodebin));
  if (!bin) return;
  if (!target && extra) {
    // The stream of a new chain: played on the renderer of its kind.
    if (GstElement* sink = extra->CreateSink()) {
      // Joins a playing pipeline without making it preroll again.
      SetNotAsync(sink);
      gst_bin_add(GST_BIN(bin), sink);
      gst_element_sync_state_with_parent(sink);
      target = GST_ELEMENT(gst_object_ref(sink));
      std::lock_guard<std::mutex> lock(shared->mutex);
      Slot slot;
      slot.spec.streamId = id;
      slot.spec.kind = extraKind;
      slot.spec.renderer = extra;
      slot.sink = sink;
      slot.matchedId = id;
      slot.linked = true;
      slot.pad = pad;
      shared->slots.push_back(std::move(slot));
      StreamInfo info;
      info.index = static_cast<DWORD>(shared->arrived.size());
      info.streamId = id;
      info.majorType = extraKind == RendererKind::Audio ? MFMediaType_Audio : MFMediaType_Video;
      info.decodable = true;
      info.selectedByDefault = true;
      for (const StreamInfo& other : shared->arrived)
        if (other.majorType == info.majorType) info.selectedByDefault = false;
      shared->arrived.push_back(std::move(info));
    }
  }
  if (!target) {
    // Not one of ours: drain it so that it cannot stall or fail the others.
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink) {
      g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
      gst_bin_add(GST_BIN(bin), sink);
      gst_element_sync_state_with_parent(sink);
      target = GST_ELEMENT(gst_object_ref(sink));
    }
  }
  gst_object_unref(bin);
  if (!target) return;
  GstPad* sinkPad = gst_element_get_static_pad(target, "sink");
  if (sinkPad) {
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
  }
  gst_object_unref(target);
}

// decodebin drops the pads of a chain that has ended: their sinks would
// otherwise wait for data forever and hold back the end of the pipeline.
void SessionPipeline::OnPadRemoved(GstElement*, GstPad* pad, gpointer data) {
  auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
  GstElement* sink = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    for (auto it = shared->slots.begin(); it != shared->slots.end(); ++it) {
      if (it->pad != pad) continue;
      sink = GST_ELEMENT(gst_object_ref(it->sink));
      shared->slots.erase(it);
      break;
    }
  }
  if (!sink) return;
  std::weak_ptr<SessionPipeline> owner = shared->owner;
  std::shared_ptr<GstElement> ref(sink, [](GstElement* e) { gst_object_unref(e); });
  shared->post([owner, ref] {
    if (auto self = owner.lock()) self->RemoveSink(ref.get());
  });
}

void SessionPipeline::OnNoMorePads(GstElement*, gpointer data) {
  auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
  std::weak_ptr<SessionPipeline> owner = shared->owner;
  shared->post([owner] {
    if (auto self = owner.lock()) self->HandleNoMorePads();
  });
}

// Streams the topology does not play are exposed undecoded and drained.
gboolean SessionPipeline::OnAutoplugContinue(GstElement*, GstPad* pad, GstCaps*, gpointer data) {
  auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
  gchar* rawId = gst_pad_get_stream_id(pad);
  if (!rawId) return TRUE;
  std::string id = rawId;
  g_free(rawId);
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (shared->ready) return TRUE;  // a new chain: decoded, the subscriber decides later
  bool known = false;
  for (const std::string& seen : shared->presentation) known = known || seen == id;
  if (!known) shared->presentation.push_back(id);
  bool wanted = false;
  for (const Slot& slot : shared->slots) wanted = wanted || slot.spec.streamId == id;
  // Ids that are not streams of the container (the file itself) go on.
  return wanted || !known ? TRUE : FALSE;
}

void SessionPipeline::HandleNoMorePads() {
  if (!pipeline_ || rejected_) return;
  if (!ready_) {
    bool missing = false;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      for (const Slot& slot : shared_->slots) missing = missing || !slot.linked;
    }
    if (missing) {  // a stream of ours found no decoder
      rejected_ = true;
      listener_->OnPipelineRejected(MF_E_INVALIDMEDIATYPE);
      return;
    }
    CheckReady();
    return;
  }
  std::vector<StreamInfo> arrived;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    arrived.swap(shared_->arrived);
  }
  if (!arrived.empty()) listener_->OnPipelineNewPresentation(std::move(arrived));
}

void SessionPipeline::RemoveSink(GstElement* sink) {
  if (!pipeline_) return;
  gst_element_set_locked_state(sink, TRUE);
  gst_element_set_state(sink, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(pipeline_), sink);
}

void SessionPipeline::OnElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!factory || !gst_element_factory_list_is_type(factory, GST_ELEMENT_FACTORY_TYPE_DECODER))
    return;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
    g_object_set(element, "max-threads", kDecoderThreads, nullptr);
}

void SessionPipeline::HandleMessage(GstMessage* message) {
  if (rejected_) return;
  {
    std::lock_guard<std::mutex> lock(pipelineMutex_);
    if (!pipeline_) return;  // torn down: what is still in the queue is stale
  }
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STREAMS_SELECTED: {
      if (ready_) break;  // a later selection follows a new presentation
      // A stream with no usable decoder is silently left out of the
      // selection: that is the rejection.
      std::vector<std::string> selected;
      guint n = gst_message_streams_selected_get_size(message);
      for (guint i = 0; i < n; ++i) {
        GstStream* stream = gst_message_streams_selected_get_stream(message, i);
        if (!stream) continue;
        if (const gchar* id = gst_stream_get_stream_id(stream)) selected.emplace_back(id);
        gst_object_unref(stream);
      }
      bool missing = false;
      {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        for (const Slot& slot : shared_->slots) {
          bool found = false;
          for (const std::string& id : selected) found = found || id == slot.matchedId;
          missing = missing || slot.matchedId.empty() || !found;
        }
      }
      if (missing) {
        rejected_ = true;
        listener_->OnPipelineRejected(MF_E_INVALIDMEDIATYPE);
        return;
      }
      CheckReady();
      break;
    }
    case GST_MESSAGE_ASYNC_DONE:
      asyncDone_ = true;
      CheckReady();
      break;
    case GST_MESSAGE_EOS:
      // Also before readiness: then there is nothing to show, and the clip is over.
      listener_->OnPipelineEnded();
      break;
    case GST_MESSAGE_ERROR: {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      HRESULT hr = HresultFromGstError(error, debug);
      if (error) g_error_free(error);
      g_free(debug);
      if (ready_) {
        listener_->OnPipelineError(hr);
      } else {
        rejected_ = true;
        listener_->OnPipelineRejected(hr);
      }
      break;
    }
    default:
      break;
  }
}

// Every sink is in the pipeline before it prerolls, so ASYNC_DONE with
// every branch linked means every branch has its first frame. The
// decoder's selection message only tells of a rejection: decodebin3 does
// not always post it.
//
// Prerolled, the sound's sinks leave later prerolls to the picture's. A
// pause that finds a sound sink waiting for data never completes while the
// picture is there: the demuxer waits behind the picture's held frame, so
// the sound's next buffer never comes, and nor does the play after it. The
// pause still holds a frame on the picture's sink; the sound joins when its
// data comes.
void SessionPipeline::CheckReady() {
  if (ready_ || !asyncDone_) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    for (const Slot& slot : shared_->slots)
      if (!slot.linked) return;
    const bool picture = std::any_of(shared_->slots.begin(), shared_->slots.end(),
                                     [](const Slot& s) { return s.spec.kind == RendererKind::Video; });
    for (const Slot& slot : shared_->slots)
      if (picture && slot.spec.kind == RendererKind::Audio) SetNotAsync(slot.sink);
  }
  ready_ = true;
  shared_->ready = true;
  watch_->Stop();
  listener_->OnPipelineReady();
}

void SessionPipeline::HandleOpeningExpired(OpeningWatch::Verdict verdict) {
  if (!pipeline_ || ready_ || rejected_) return;
  watch_->Stop();
  if (verdict == OpeningWatch::Verdict::Ended) {
    // Everything the file has was read and none of it could be shown
    // (decodebin3 drops an end that comes before it has linked a stream).
    listener_->OnPipelineEnded();
    return;
  }
  rejected_ = true;
  listener_->OnPipelineRejected(HRESULT_FROM_WIN32(1460));  // ERROR_TIMEOUT
}

}  // namespace wp
