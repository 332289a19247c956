// The session pipeline's decoder pads: each linked to its branch's sink, or
// drained; a chained source's new streams sent to the first renderer of
// their kind.
#include <algorithm>

#include "audio_renderer.h"
#include "pipeline_shared.h"
#include "stream_collections.h"
#include "stream_model.h"

namespace wp {

// Decoder threads per video decoder, by the picture's size: each frame
// thread costs a decoder context and frames of delay, and their
// synchronisation costs CPU (a third more for 1080p H.264 on four threads
// than on one). One thread per 1920x1088/2 pixels, at most four: one up to
// 720p, two for 1080p, four from 1440p on.
static constexpr int kDecoderThreads = 4;
static constexpr gint64 kPixelsPerDecoderThread = 1920 * 1088 / 2;

namespace {

// What each decoder calls its thread count: libav's, libde265's
// "max-threads", libvpx's "threads". Null for a decoder with neither (the
// AV1 decoder, sound decoders).
const char* ThreadsProperty(GstElement* decoder) {
  for (const char* name : {"max-threads", "threads"})
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), name)) return name;
  return nullptr;
}

void SetThreads(GstElement* decoder, int threads) {
  const char* name = ThreadsProperty(decoder);
  if (!name) return;
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), name);
  if (spec->value_type == G_TYPE_UINT) {
    g_object_set(decoder, name, static_cast<guint>(threads), nullptr);
  } else if (spec->value_type == G_TYPE_INT) {
    g_object_set(decoder, name, static_cast<gint>(threads), nullptr);
  }
}

GstPadProbeReturn SizeDecoderThreads(GstPad* pad, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  gint width = 0, height = 0;
  const GstStructure* s = caps && !gst_caps_is_empty(caps) ? gst_caps_get_structure(caps, 0) : nullptr;
  if (s && gst_structure_get_int(s, "width", &width) && gst_structure_get_int(s, "height", &height) &&
      width > 0 && height > 0) {
    const gint64 pixels = static_cast<gint64>(width) * height;
    const int threads = static_cast<int>(std::clamp<gint64>(
        (pixels + kPixelsPerDecoderThread - 1) / kPixelsPerDecoderThread, 1, kDecoderThreads));
    if (GstElement* decoder = gst_pad_get_parent_element(pad)) {
      SetThreads(decoder, threads);
      gst_object_unref(decoder);
    }
  }
  return GST_PAD_PROBE_OK;
}

bool PadIs(GstPad* pad, const char* prefix) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  bool is = caps && !gst_caps_is_empty(caps) && !gst_caps_is_any(caps) &&
            g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), prefix);
  if (caps) gst_caps_unref(caps);
  return is;
}

}  // namespace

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

GstElement* CreateBranchSink(Renderer* renderer, RendererKind kind, bool picture) {
  if (!renderer) return nullptr;
  auto* sound = kind == RendererKind::Audio ? dynamic_cast<AudioRenderer*>(renderer) : nullptr;
  return sound ? sound->CreateSoundSink(picture) : renderer->CreateSink();
}

void SessionPipeline::OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
  auto& shared = *static_cast<std::shared_ptr<Shared>*>(data);
  // The renderers' bins need no collection, and one released on their
  // queues' threads can be freed under the decoder's thread.
  DropStreamCollections(pad);
  gchar* rawId = gst_pad_get_stream_id(pad);
  std::string id = rawId ? rawId : "";
  g_free(rawId);
  GstElement* target = nullptr;
  UINT32 rotation = 0;              // the branch's video processor's turn
  std::shared_ptr<Renderer> extra;  // a new chain's stream, on this renderer
  RendererKind extraKind = RendererKind::Audio;
  bool picture = false;  // the pipeline shows one: a new chain's sound plays beside it
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    picture = shared->videoRenderer != nullptr;
    Branch* slot = nullptr;
    for (Branch& s : shared->slots)
      if (!slot && !s.linked && !id.empty() && s.matchedId == id) slot = &s;
    if (!slot && shared->chained) {
      // decodebin has no stream collection: take the streams by kind.
      bool audio = PadIs(pad, "audio/x-raw"), video = PadIs(pad, "video/x-raw");
      for (Branch& s : shared->slots) {
        bool kind = s.kind == RendererKind::Audio ? audio : video;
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
      rotation = slot->rotation;
      target = GST_ELEMENT(gst_object_ref(slot->sink));
    }
  }
  GstElement* bin = GST_ELEMENT(gst_element_get_parent(shared->decodebin));
  if (!bin) return;
  if (!target && extra) {
    // The stream of a new chain: played on the renderer of its kind.
    if (GstElement* sink = CreateBranchSink(extra.get(), extraKind, picture)) {
      // Joins a playing pipeline without making it preroll again.
      SetNotAsync(sink);
      gst_bin_add(GST_BIN(bin), sink);
      gst_element_sync_state_with_parent(sink);
      target = GST_ELEMENT(gst_object_ref(sink));
      std::lock_guard<std::mutex> lock(shared->mutex);
      Branch slot;
      slot.streamId = id;
      slot.kind = extraKind;
      slot.renderer = extra;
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
      DefaultSelector selector;  // as if offered after those that came before it
      for (const StreamInfo& other : shared->arrived) selector.Offer(other.majorType);
      info.selectedByDefault = selector.Offer(info.majorType);
      shared->arrived.push_back(std::move(info));
    }
  }
  bool drained = false;
  if (!target) {
    // Not one of ours: drain it so that it cannot stall or fail the others.
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    drained = sink != nullptr;
    if (sink) {
      g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
      gst_bin_add(GST_BIN(bin), sink);
      gst_element_sync_state_with_parent(sink);
      target = GST_ELEMENT(gst_object_ref(sink));
    }
  }
  if (target && !drained) {
    // A stream the decoder bin left undecoded goes through the session's own decoder.
    if (GstElement* decoder = MakeOwnDecoder(pad)) {
      gst_bin_add(GST_BIN(bin), decoder);
      gst_element_link(decoder, target);
      gst_element_sync_state_with_parent(decoder);
      gst_object_unref(target);
      target = GST_ELEMENT(gst_object_ref(decoder));
    }
  }
  if (target && !drained && rotation != 0) {
    // The frames are turned on their way to the renderer.
    if (GstElement* processor = MakeVideoProcessor(rotation)) {
      gst_bin_add(GST_BIN(bin), processor);
      gst_element_link(processor, target);
      gst_element_sync_state_with_parent(processor);
      gst_object_unref(target);
      target = GST_ELEMENT(gst_object_ref(processor));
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
  for (const Branch& slot : shared->slots) wanted = wanted || slot.streamId == id;
  // Ids that are not streams of the container (the file itself) go on.
  return wanted || !known ? TRUE : FALSE;
}

void SessionPipeline::HandleNoMorePads() {
  if (!pipeline_ || rejected_) return;
  if (!ready_) {
    bool missing = false;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      for (const Branch& slot : shared_->slots) missing = missing || !slot.linked;
    }
    if (missing) {
      Reject(MF_E_INVALIDMEDIATYPE, "a stream of the topology found no decoder");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      arrivedBeforeReady_ = arrivedBeforeReady_ || !shared_->arrived.empty();
    }
    CheckReady();
    return;
  }
  AnnounceArrived();
}

void SessionPipeline::AnnounceArrived() {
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
  if (!ThreadsProperty(element)) return;
  SetThreads(element, kDecoderThreads);
  // The decoder opens its codec with the stream's caps: the count is
  // chosen just before, from the size they give.
  GstPad* pad = gst_element_get_static_pad(element, "sink");
  if (!pad) return;
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &SizeDecoderThreads, nullptr,
                    nullptr);
  gst_object_unref(pad);
}

}  // namespace wp
