// Decoders the session plugs itself, where the decoder bin's choice by rank
// costs far more than the decoding. Every MP3 decoder is ranked marginal and
// the tie goes by name to libav's, whose first use in a process links some
// 170 libraries (about 90 ms); mpg123's decodes the same streams and loads in
// a few. The decoder bin stops at the caps these decoders take, and the
// stream's pad is linked to its sink through one of them.
//
// The decoder bin stops as soon as the caps could meet, which is already at
// the demuxer's pad: a stream in a container (AVI, Matroska, MP4, MPEG) comes
// unframed, its caps without the rate, channels or "parsed" the decoder
// takes. Such a stream goes through the parser first.
#include <gst/gst.h>

#include "pipeline_shared.h"

namespace wp {
namespace {

struct OwnDecoder {
  const char* decoder;
  const char* parser;  // puts the stream into the frames the decoder takes
};

// In order of preference; each is used only where it is installed.
constexpr OwnDecoder kOwnDecoders[] = {{"mpg123audiodec", "mpegaudioparse"}};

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

// Whether a stream of `caps` is already what the decoder takes: every
// field the decoder's caps name is there, with a value it takes.
bool TakenAsItIs(GstCaps* caps, GstCaps* taken) {
  return gst_caps_is_fixed(caps) && gst_caps_is_subset(caps, taken);
}

// The parser and the decoder in one bin, its pads theirs.
GstElement* ParsedDecoder(GstElementFactory* decoderFactory, const char* parserName) {
  GstElement* parser = gst_element_factory_make(parserName, nullptr);
  GstElement* decoder = gst_element_factory_create(decoderFactory, nullptr);
  GstElement* bin = gst_bin_new(nullptr);
  if (!parser || !decoder || !bin) {
    for (GstElement* e : {parser, decoder, bin})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return nullptr;
  }
  gst_bin_add_many(GST_BIN(bin), parser, decoder, nullptr);
  GstPad* sink = gst_element_get_static_pad(parser, "sink");
  GstPad* src = gst_element_get_static_pad(decoder, "src");
  const bool made = gst_element_link(parser, decoder) && sink && src &&
                    gst_element_add_pad(bin, gst_ghost_pad_new("sink", sink)) &&
                    gst_element_add_pad(bin, gst_ghost_pad_new("src", src));
  if (sink) gst_object_unref(sink);
  if (src) gst_object_unref(src);
  if (!made) {
    gst_object_unref(gst_object_ref_sink(bin));
    return nullptr;
  }
  return bin;
}

}  // namespace

void StopBeforeOwnDecoders(GstElement* decodebin) {
  if (!g_object_class_find_property(G_OBJECT_GET_CLASS(decodebin), "caps")) return;
  GstCaps* caps = nullptr;
  g_object_get(decodebin, "caps", &caps, nullptr);
  if (!caps) return;
  caps = gst_caps_make_writable(caps);
  bool added = false;
  for (const OwnDecoder& own : kOwnDecoders) {
    if (GstCaps* taken = SinkCapsOf(own.decoder, nullptr)) {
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
  for (const OwnDecoder& own : kOwnDecoders) {
    if (!undecoded || decoder) break;
    GstElementFactory* factory = nullptr;
    GstCaps* taken = SinkCapsOf(own.decoder, &factory);
    if (!taken) continue;
    if (gst_caps_can_intersect(caps, taken)) {
      decoder = TakenAsItIs(caps, taken) ? gst_element_factory_create(factory, nullptr)
                                         : ParsedDecoder(factory, own.parser);
    }
    gst_caps_unref(taken);
    gst_object_unref(factory);
  }
  gst_caps_unref(caps);
  return decoder;
}

}  // namespace wp
