// Whether a stream can be decoded, asked of the registry once for each kind
// of caps.
#include "decodable.h"

#include <map>
#include <mutex>
#include <string>

#include "fork_guard.h"

namespace wp {
namespace {

// What decodebin3 stops at by default: such caps need no decoder.
constexpr const char* kRawCaps =
    "video/x-raw(ANY); audio/x-raw(ANY); text/x-raw(ANY); subpicture/x-dvd; subpicture/x-dvb; "
    "subpicture/x-xsub; subpicture/x-pgs; closedcaption/x-cea-608; closedcaption/x-cea-708";

// What a decoder's templates never restrict: the headers a stream carries
// in its caps, which make every file's caps different.
constexpr const char* kHeaderFields[] = {"streamheader", "codec_data"};

// The decoders whose templates take caps like these, of any rank, for as
// long as the registry holds the same features: matching caps against every
// decoder costs about a millisecond an open, and hosts open files of the
// same few kinds over and over. Ranks are read at each look, since a host
// may change them.
struct DecoderCache {
  std::mutex mutex;
  guint32 cookie = 0;
  std::map<std::string, GList*> byCaps;  // caps without their headers: factories

  void Clear_locked() {
    for (auto& entry : byCaps) gst_plugin_feature_list_free(entry.second);
    byCaps.clear();
  }
};
constexpr size_t kDecoderCacheSize = 64;  // past this it starts again

}  // namespace

bool IsDecodable(GstCaps* caps) {
  if (!caps || gst_caps_is_empty(caps)) return false;
  static GstCaps* raw = gst_caps_from_string(kRawCaps);
  if (gst_caps_can_intersect(caps, raw)) return true;
  GstCaps* bare = gst_caps_copy(caps);
  for (guint i = 0; i < gst_caps_get_size(bare); ++i)
    for (const char* field : kHeaderFields)
      gst_structure_remove_field(gst_caps_get_structure(bare, i), field);
  gchar* text = gst_caps_to_string(bare);
  const std::string key = text;
  g_free(text);
  static auto* cache = [] {  // never freed: probes may run until exit
    auto* made = new DecoderCache;
    GuardAcrossFork(&made->mutex);
    return made;
  }();
  std::lock_guard<std::mutex> lock(cache->mutex);
  const guint32 cookie = gst_registry_get_feature_list_cookie(gst_registry_get());
  if (cookie != cache->cookie || cache->byCaps.size() >= kDecoderCacheSize) {
    cache->Clear_locked();
    cache->cookie = cookie;
  }
  auto found = cache->byCaps.find(key);
  if (found == cache->byCaps.end()) {
    GList* decoders =
        gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_NONE);
    found = cache->byCaps
                .emplace(key, gst_element_factory_list_filter(decoders, bare, GST_PAD_SINK, FALSE))
                .first;
    gst_plugin_feature_list_free(decoders);
  }
  gst_caps_unref(bare);
  for (GList* l = found->second; l; l = l->next)
    if (gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(l->data)) >= GST_RANK_MARGINAL) return true;
  return false;
}

}  // namespace wp
