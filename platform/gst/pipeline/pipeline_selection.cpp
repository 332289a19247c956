// The session pipeline's stream selection, answered on the thread that posts
// the decoder's stream collection, and a chained source's new presentation.
#include <algorithm>
#include <cstring>

#include "pipeline_shared.h"
#include "stream_model.h"

namespace wp {
namespace {

GstStreamType StreamTypeOf(RendererKind kind) {
  return kind == RendererKind::Audio ? GST_STREAM_TYPE_AUDIO : GST_STREAM_TYPE_VIDEO;
}

// Matches each slot to a stream of the collection: by id, or failing that by
// kind and position among the streams of that kind.
void MatchSlots_locked(std::vector<Branch>& slots, GstStreamCollection* collection) {
  guint n = gst_stream_collection_get_size(collection);
  for (Branch& slot : slots) {
    slot.matchedId.clear();
    for (guint i = 0; i < n; ++i) {
      GstStream* stream = gst_stream_collection_get_stream(collection, i);
      const gchar* id = stream ? gst_stream_get_stream_id(stream) : nullptr;
      if (id && slot.streamId == id) slot.matchedId = id;
    }
    if (!slot.matchedId.empty()) continue;
    int ordinal = 0;
    for (guint i = 0; i < n; ++i) {
      GstStream* stream = gst_stream_collection_get_stream(collection, i);
      if (!stream || !(gst_stream_get_stream_type(stream) & StreamTypeOf(slot.kind)))
        continue;
      if (ordinal++ == slot.kindOrdinal) {
        const gchar* id = gst_stream_get_stream_id(stream);
        if (id) slot.matchedId = id;
        break;
      }
    }
  }
}

// The streams of a decoder's collection as a presentation's streams: all
// of them decodable, the default ones selected.
std::vector<StreamInfo> StreamsOf(GstStreamCollection* collection) {
  std::vector<StreamInfo> streams;
  guint n = gst_stream_collection_get_size(collection);
  for (guint i = 0; i < n; ++i) {
    GstStream* stream = gst_stream_collection_get_stream(collection, i);
    if (!stream) continue;  // decodebin3 can post a collection it is still filling
    streams.push_back(StreamInfoOf(stream, i));
  }
  SelectByDefault(&streams);
  return streams;
}

std::vector<std::string> DefaultSelection(const std::vector<StreamInfo>& streams) {
  std::vector<std::string> ids;
  for (const StreamInfo& stream : streams)
    if (stream.selectedByDefault) ids.push_back(stream.streamId);
  return ids;
}

bool SameSet(std::vector<std::string> a, std::vector<std::string> b) {
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b;
}

// Whether every id of `part` is in `whole`.
bool Includes(const std::vector<std::string>& whole, const std::vector<std::string>& part) {
  for (const std::string& id : part)
    if (std::find(whole.begin(), whole.end(), id) == whole.end()) return false;
  return true;
}

bool IsDecodebin(GstObject* object) {
  if (!GST_IS_ELEMENT(object)) return false;
  GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(object));
  return factory && std::strcmp(GST_OBJECT_NAME(factory), "decodebin3") == 0;
}

}  // namespace

void SessionPipeline::OnStreamCollection(Shared& shared, GstMessage* message) {
  // Only the decoder's own collection: the parser inside it posts one too.
  if (GST_MESSAGE_SRC(message) != GST_OBJECT(shared.decodebin) &&
      !IsDecodebin(GST_MESSAGE_SRC(message)))
    return;
  GstStreamCollection* collection = nullptr;
  gst_message_parse_stream_collection(message, &collection);
  if (!collection) return;
  GList* ids = nullptr;
  bool fresh = false;
  std::vector<StreamInfo> streams = StreamsOf(collection);
  const std::vector<std::string> defaults = DefaultSelection(streams);
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    std::vector<std::string> presentation;
    for (const StreamInfo& stream : streams) presentation.push_back(stream.streamId);
    // The same collection comes several times; different ids mean the
    // source has moved on to new streams. One that keeps every stream
    // and adds some is the same presentation, found further in: a
    // program stream's demuxer adds each stream at its first packet.
    fresh = !shared.presentation.empty() && presentation != shared.presentation &&
            !Includes(presentation, shared.presentation);
    if (fresh) {  // the decoder lists the old streams too: announce only the new ones
      std::vector<StreamInfo> added;
      for (StreamInfo& stream : streams) {
        bool old = false;
        for (const std::string& id : shared.presentation) old = old || id == stream.streamId;
        if (!old) added.push_back(std::move(stream));
      }
      for (size_t i = 0; i < added.size(); ++i) added[i].index = static_cast<DWORD>(i);
      SelectByDefault(&added);
      streams = std::move(added);
      fresh = !streams.empty();
    }
    shared.presentation = std::move(presentation);
    MatchSlots_locked(shared.slots, collection);
    for (const Branch& slot : shared.slots)
      if (!slot.matchedId.empty()) ids = g_list_append(ids, g_strdup(slot.matchedId.c_str()));
  }
  gst_object_unref(collection);
  if (fresh) {
    std::weak_ptr<SessionPipeline> owner = shared.owner;
    shared.post([owner, streams = std::move(streams)]() mutable {
      if (auto self = owner.lock()) self->listener_->OnPipelineNewPresentation(std::move(streams));
    });
  }
  // Sent from here, before the decoder picks its defaults: a selection
  // sent later is a switch, and the first frames would be lost. The
  // same collection comes again: the same selection is not resent.
  {
    std::vector<std::string> wanted;
    for (GList* l = ids; l; l = l->next) wanted.emplace_back(static_cast<const char*>(l->data));
    std::lock_guard<std::mutex> lock(shared.mutex);
    // decodebin3 plays the first stream of each kind unless told
    // otherwise, and follows a collection that grows; telling it the
    // same races its setup in 1.22, and once it plays is a switch that
    // drops what the new stream has queued.
    if (!shared.selectionSent && SameSet(wanted, defaults)) shared.sent = wanted;
    if (wanted == shared.sent) {
      g_list_free_full(ids, g_free);
      ids = nullptr;
    } else {
      shared.sent = std::move(wanted);
      shared.selectionSent = true;
    }
  }
  if (ids) {
    gst_element_send_event(shared.decodebin, gst_event_new_select_streams(ids));
    g_list_free_full(ids, g_free);
  }
}

}  // namespace wp
