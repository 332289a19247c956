// Decoders the session plugs itself, where the decoder bin's choice by rank
// costs far more than the decoding. Every MP3 decoder is ranked marginal and
// the tie goes by name to libav's, whose first use in a process links some
// 170 libraries (about 90 ms); mpg123's decodes the same streams and loads in
// a few. The decoder bin stops at the caps these decoders take, and the
// stream's pad is linked to its sink through one of them.
#include <gst/gst.h>

#include "pipeline_shared.h"

namespace wp {
namespace {

// In order of preference; each is used only where it is installed.
constexpr const char* kOwnDecoders[] = {"mpg123audiodec"};

// The caps a decoder factory takes on its sink pad; null when it is not
// installed. The caller unrefs them.
GstCaps* SinkCapsOf(const char* name, GstElementFactory** factoryOut) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (!factory) return nullptr;
  GstCaps* caps = nullptr;
  for (const GList* l = gst_element_factory_get_static_pad_templates(factory); l; l = l->next) {
    auto* tmpl = static_cast<GstStaticPadTemplate*>(l->data);
    if (tmpl->direction != GST_PAD_SINK) continue;
    GstCaps* some = gst_static_caps_get(&tmpl->static_caps);
    caps = caps ? gst_caps_merge(caps, some) : some;
  }
  if (factoryOut && caps) {
    *factoryOut = factory;
  } else {
    gst_object_unref(factory);
  }
  return caps;
}

GstCaps* PadCaps(GstPad* pad) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  return caps ? caps : gst_pad_query_caps(pad, nullptr);
}

}  // namespace

void StopBeforeOwnDecoders(GstElement* decodebin) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(decodebin), "caps")) return;
  GstCaps* caps = nullptr;
  g_object_get(decodebin, "caps", &caps, nullptr);
  if (!caps) return;
  caps = gst_caps_make_writable(caps);
  bool added = false;
  for (const char* name : kOwnDecoders) {
    if (GstCaps* taken = SinkCapsOf(name, nullptr)) {
      caps = gst_caps_merge(caps, taken);
      added = true;
    }
  }
  if (added) g_object_set(decodebin, "caps", caps, nullptr);
  gst_caps_unref(caps);
}

void ReleaseDecoderCaps(GstElement* decodebin) {
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(decodebin), "caps"))
    g_object_set(decodebin, "caps", nullptr, nullptr);
}

GstElement* MakeOwnDecoder(GstPad* pad) {
  GstCaps* caps = PadCaps(pad);
  if (!caps) return nullptr;
  GstElement* decoder = nullptr;
  const bool undecoded = !gst_caps_is_any(caps) && !gst_caps_is_empty(caps) &&
                         !g_str_has_suffix(gst_structure_get_name(gst_caps_get_structure(caps, 0)),
                                           "/x-raw");
  for (const char* name : kOwnDecoders) {
    if (!undecoded || decoder) break;
    GstElementFactory* factory = nullptr;
    GstCaps* taken = SinkCapsOf(name, &factory);
    if (!taken) continue;
    if (gst_caps_can_intersect(caps, taken)) decoder = gst_element_factory_create(factory, nullptr);
    gst_caps_unref(taken);
    gst_object_unref(factory);
  }
  gst_caps_unref(caps);
  return decoder;
}

}  // namespace wp
