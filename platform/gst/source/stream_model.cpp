/*
 * Turns what GStreamer reports of a stream into a StreamInfo and picks the default streams.
 * StreamInfoOf takes the major type from MajorTypeOf; SelectByDefault then runs one
 * DefaultSelector over the list, so the list's order decides which stream wins. RotationOfTags
 * stands apart and reads only tags.
 */
#include "stream_model.h"

#include <cstring>

namespace wp {

GUID MajorTypeOf(GstStreamType type, GstCaps* caps) {
  // The type is a set of flags: a stream flagged both video and audio counts as video.
  if (type & GST_STREAM_TYPE_VIDEO) return MFMediaType_Video;
  if (type & GST_STREAM_TYPE_AUDIO) return MFMediaType_Audio;
  if (type & GST_STREAM_TYPE_TEXT) return MFMediaType_Subtitle;
  // Empty and ANY caps have no first structure to take a name from.
  if (!caps || gst_caps_is_empty(caps) || gst_caps_is_any(caps)) return MFMediaType_Binary;
  const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
  auto starts = [name](const char* prefix) {
    return std::strncmp(name, prefix, std::strlen(prefix)) == 0;
  };
  if (starts("audio/")) return MFMediaType_Audio;
  if (starts("video/") || starts("image/")) return MFMediaType_Video;
  if (starts("text/") || starts("subpicture/") || starts("closedcaption/") ||
      starts("application/x-ssa") || starts("application/x-ass") ||
      starts("application/x-subtitle") || starts("application/x-usf"))
    return MFMediaType_Subtitle;
  return MFMediaType_Binary;
}

StreamInfo StreamInfoOf(GstStream* stream, DWORD index) {
  StreamInfo info;
  info.index = index;
  if (const gchar* id = gst_stream_get_stream_id(stream)) info.streamId = id;
  GstCaps* caps = gst_stream_get_caps(stream);
  if (caps) {
    gchar* text = gst_caps_to_string(caps);
    info.caps = text;
    g_free(text);
  }
  info.majorType = MajorTypeOf(gst_stream_get_stream_type(stream), caps);
  if (caps) gst_caps_unref(caps);
  info.decodable = true;
  return info;
}

bool DefaultSelector::Offer(const GUID& majorType) {
  bool* seen = majorType == MFMediaType_Video   ? &video_
               : majorType == MFMediaType_Audio ? &audio_
                                                : nullptr;
  // Video, audio, video offered in turn give true, true, false; a subtitle or binary stream is
  // refused without using up either flag.
  if (!seen || *seen) return false;
  *seen = true;
  return true;
}

void SelectByDefault(std::vector<StreamInfo>* streams) {
  DefaultSelector selector;
  for (StreamInfo& stream : *streams) stream.selectedByDefault = selector.Offer(stream.majorType);
}

bool RotationOfTags(const GstTagList* tags, UINT32* degrees) {
  gchar* orientation = nullptr;
  if (!tags || !gst_tag_list_get_string(tags, GST_TAG_IMAGE_ORIENTATION, &orientation))
    return false;
  bool turn = false;
  // The whole string must match: "rotate-90" sets 90, while "flip-rotate-90" matches nothing and
  // leaves *degrees untouched.
  for (UINT32 d : {0u, 90u, 180u, 270u}) {
    gchar* name = g_strdup_printf("rotate-%u", d);
    if (std::strcmp(orientation, name) == 0) {
      *degrees = d;
      turn = true;
    }
    g_free(name);
  }
  g_free(orientation);
  return turn;
}

}  // namespace wp
