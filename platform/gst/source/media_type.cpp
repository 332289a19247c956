// Media types, and the subtype of a stream read from its caps.
#include "media_type.h"

#include <gst/gst.h>

#include <cstring>

#include "attributes.h"
#include "comobject.h"
#include "comptr.h"
#include "mf_source.h"

namespace wp {
namespace {

// Turns a stream's caps into a media type that is held as an attribute store.
// CreateStreamMediaType gets an empty type from MFCreateMediaType, sets the major type from the
// StreamInfo, then has SubtypeOfCaps look the caps up in kCapsSubtypes, row by row, through
// Matches. Caps that fit no row are no error: the type then goes out without a subtype. The table
// is constant and each type has its own store, so setting one type leaves the others alone.
class MediaType final : public ComObject<IMFMediaType> {
 public:
  WP_FORWARD_ATTRIBUTES(store_)

  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override {
    if (!pguidMajorType) return E_POINTER;
    return store_.GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
  }
  // MF_MT_COMPRESSED decides; without it, a type whose samples are all
  // independent is uncompressed.
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* pfCompressed) override {
    if (!pfCompressed) return E_POINTER;
    UINT32 value = 0;
    // CreateStreamMediaType does not set MF_MT_COMPRESSED. Its NV12 type has
    // MF_MT_ALL_SAMPLES_INDEPENDENT at 1 and so gives FALSE; its H.264 type has neither attribute
    // and gives TRUE by the last branch.
    if (SUCCEEDED(store_.GetUINT32(MF_MT_COMPRESSED, &value))) {
      *pfCompressed = value ? TRUE : FALSE;
    } else if (SUCCEEDED(store_.GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &value))) {
      *pfCompressed = value ? FALSE : TRUE;
    } else {
      *pfCompressed = TRUE;
    }
    return S_OK;
  }

 private:
  AttributeStore store_;
};

// One caps structure name (and, where it takes one, the value of a field
// that tells formats apart) and its subtype.
struct CapsSubtype {
  const char* name;
  const char* field;  // an int field, or "format" for a string; null: any
  // Compared only when `field` is set and `format` is null; elsewhere the 0 is just a filler.
  int number;
  const char* format;
  const GUID* subtype;
  // Has CreateStreamMediaType mark the samples as independent, which makes IsCompressedFormat say
  // FALSE.
  bool raw;
};

// The first row that matches wins, so narrow rows must stand before wide ones. MPEG audio with
// mpegversion 1 and layer 3 stops at the layer row as MP3; with layer 2 it goes on to the
// mpegversion 1 row. Likewise F32LE must come before the audio/x-raw row without a field, which
// would take it as PCM.
const CapsSubtype kCapsSubtypes[] = {
    {"video/x-h264", nullptr, 0, nullptr, &MFVideoFormat_H264, false},
    {"video/x-h265", nullptr, 0, nullptr, &MFVideoFormat_HEVC, false},
    {"video/mpeg", "mpegversion", 4, nullptr, &MFVideoFormat_MP4V, false},
    {"video/mpeg", "mpegversion", 2, nullptr, &MFVideoFormat_MPEG2, false},
    {"image/jpeg", nullptr, 0, nullptr, &MFVideoFormat_MJPG, false},
    {"video/x-vp8", nullptr, 0, nullptr, &MFVideoFormat_VP80, false},
    {"video/x-vp9", nullptr, 0, nullptr, &MFVideoFormat_VP90, false},
    {"video/x-av1", nullptr, 0, nullptr, &MFVideoFormat_AV1, false},
    {"video/x-theora", nullptr, 0, nullptr, &MFVideoFormat_Theora, false},
    {"video/x-raw", "format", 0, "NV12", &MFVideoFormat_NV12, true},
    {"video/x-raw", "format", 0, "I420", &MFVideoFormat_I420, true},
    {"video/x-raw", "format", 0, "YUY2", &MFVideoFormat_YUY2, true},
    {"video/x-raw", "format", 0, "BGRx", &MFVideoFormat_RGB32, true},
    {"audio/mpeg", "mpegversion", 4, nullptr, &MFAudioFormat_AAC, false},
    {"audio/mpeg", "mpegversion", 2, nullptr, &MFAudioFormat_AAC, false},
    {"audio/mpeg", "layer", 3, nullptr, &MFAudioFormat_MP3, false},
    {"audio/mpeg", "mpegversion", 1, nullptr, &MFAudioFormat_MPEG, false},
    {"audio/x-opus", nullptr, 0, nullptr, &MFAudioFormat_Opus, false},
    {"audio/x-vorbis", nullptr, 0, nullptr, &MFAudioFormat_Vorbis, false},
    {"audio/x-flac", nullptr, 0, nullptr, &MFAudioFormat_FLAC, false},
    {"audio/x-ac3", nullptr, 0, nullptr, &MFAudioFormat_Dolby_AC3, false},
    {"audio/x-alac", nullptr, 0, nullptr, &MFAudioFormat_ALAC, false},
    {"audio/x-raw", "format", 0, "F32LE", &MFAudioFormat_Float, true},
    {"audio/x-raw", nullptr, 0, nullptr, &MFAudioFormat_PCM, true},  // integer samples
};

bool Matches(const CapsSubtype& entry, const GstStructure* s) {
  if (!gst_structure_has_name(s, entry.name)) return false;
  if (!entry.field) return true;
  if (entry.format) {
    const char* format = gst_structure_get_string(s, entry.field);
    return format && std::strcmp(format, entry.format) == 0;
  }
  int number = 0;
  // A field that is absent, or is a range or list instead of one int, makes the getter fail, and
  // the row does not match.
  return gst_structure_get_int(s, entry.field, &number) && number == entry.number;
}

// The result points into kCapsSubtypes, so it outlives the parsed caps and is not the caller's to
// free.
const CapsSubtype* SubtypeOfCaps(const std::string& caps) {
  if (caps.empty()) return nullptr;
  GstCaps* parsed = gst_caps_from_string(caps.c_str());
  if (!parsed) return nullptr;
  const CapsSubtype* found = nullptr;
  // ANY and EMPTY caps parse well but hold no structure to read at index 0.
  if (gst_caps_get_size(parsed) > 0) {
    const GstStructure* s = gst_caps_get_structure(parsed, 0);
    for (const CapsSubtype& entry : kCapsSubtypes) {
      if (Matches(entry, s)) {
        found = &entry;
        break;
      }
    }
  }
  gst_caps_unref(parsed);
  return found;
}

}  // namespace

HRESULT CreateStreamMediaType(const StreamInfo& stream, IMFMediaType** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IMFMediaType> type;
  HRESULT hr = MFCreateMediaType(type.put());
  if (SUCCEEDED(hr)) hr = type->SetGUID(MF_MT_MAJOR_TYPE, stream.majorType);
  const CapsSubtype* subtype = SubtypeOfCaps(stream.caps);
  if (SUCCEEDED(hr) && subtype) hr = type->SetGUID(MF_MT_SUBTYPE, *subtype->subtype);
  if (SUCCEEDED(hr) && subtype && subtype->raw)
    hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
  // Every video type states its picture's turn, 0 for none, as Media
  // Foundation's sources do: the renderer shows frames as they are stored,
  // and the topology's builder has them turned.
  if (SUCCEEDED(hr) && stream.majorType == MFMediaType_Video)
    hr = type->SetUINT32(MF_MT_VIDEO_ROTATION, stream.rotation);
  // The caller gets the reference only on full success; after a failed step `*out` stays null and
  // the ComPtr releases the half-filled type.
  if (SUCCEEDED(hr)) *out = type.detach();
  return hr;
}

}  // namespace wp

HRESULT MFCreateMediaType(IMFMediaType** ppMFType) {
  if (!ppMFType) return E_POINTER;
  *ppMFType = new (std::nothrow) wp::MediaType();
  return *ppMFType ? S_OK : E_OUTOFMEMORY;
}
