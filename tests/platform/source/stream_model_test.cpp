// The rules every part of the platform shares: a stream's major type, the
// default selection, a picture's turn from its tags, and what each
// GStreamer error is reported as.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gst_errors.h"
#include "stream_model.h"

namespace {

// Checks, without opening a file or building a pipeline, the functions that classify a stream,
// choose the default streams, read a turn from tags and translate a GError into an HRESULT.
// Classification, turns and errors are driven by tables whose rows hold the inputs and the
// expected result; default selection has a plain test. Caps and tag lists are made by the tests
// themselves, which call gst_init first and release them at the end.
struct TypeCase {
  // Becomes the last part of the test's name, so it must be unique within the table and hold only
  // letters, digits or underscores.
  const char* name;
  GstStreamType type;
  const char* caps;  // null: none
  GUID expected;
};

void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class MajorType : public testing::TestWithParam<TypeCase> {};

TEST_P(MajorType, ComesFromTheTypeThenTheCaps) {
  // Caps cannot be parsed before GStreamer is initialised. Every case calls this, since a case may
  // be run alone; repeated calls do nothing.
  gst_init(nullptr, nullptr);
  GstCaps* caps = GetParam().caps ? gst_caps_from_string(GetParam().caps) : nullptr;
  EXPECT_EQ(wp::MajorTypeOf(GetParam().type, caps), GetParam().expected);
  if (caps) gst_caps_unref(caps);
}

// VideoType pairs a video type with audio caps and expects video: a known type wins, and caps
// decide only when it is unknown. Still images count as video. ANY caps hold no structure to take
// a name from, and end as Binary just like unrecognised or null caps.
INSTANTIATE_TEST_SUITE_P(
    Cases, MajorType,
    testing::Values(
        TypeCase{"VideoType", GST_STREAM_TYPE_VIDEO, "audio/mpeg", MFMediaType_Video},
        TypeCase{"AudioType", GST_STREAM_TYPE_AUDIO, nullptr, MFMediaType_Audio},
        TypeCase{"TextType", GST_STREAM_TYPE_TEXT, nullptr, MFMediaType_Subtitle},
        TypeCase{"AudioCaps", GST_STREAM_TYPE_UNKNOWN, "audio/x-opus", MFMediaType_Audio},
        TypeCase{"ImageCaps", GST_STREAM_TYPE_UNKNOWN, "image/jpeg", MFMediaType_Video},
        TypeCase{"SubtitleCaps", GST_STREAM_TYPE_UNKNOWN, "application/x-ass", MFMediaType_Subtitle},
        TypeCase{"OtherCaps", GST_STREAM_TYPE_UNKNOWN, "application/x-id3", MFMediaType_Binary},
        TypeCase{"AnyCaps", GST_STREAM_TYPE_UNKNOWN, "ANY", MFMediaType_Binary},
        TypeCase{"Nothing", GST_STREAM_TYPE_UNKNOWN, nullptr, MFMediaType_Binary}),
    [](const testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(DefaultSelection, FirstVideoAndFirstAudioOnly) {
  std::vector<wp::StreamInfo> streams(6);
  const GUID types[] = {MFMediaType_Subtitle, MFMediaType_Audio, MFMediaType_Video,
                        MFMediaType_Audio,    MFMediaType_Video, MFMediaType_Binary};
  for (size_t i = 0; i < streams.size(); ++i) {
    streams[i].majorType = types[i];
    streams[i].selectedByDefault = true;  // every earlier mark is replaced
  }
  wp::SelectByDefault(&streams);
  std::vector<bool> selected;
  for (const wp::StreamInfo& stream : streams) selected.push_back(stream.selectedByDefault);
  // Index 1 is the first audio stream and index 2 the first video stream. Indexes 3 and 4 are the
  // second of each kind, and the subtitle and binary streams are not selected even though each is
  // the first of its kind.
  EXPECT_EQ(selected, (std::vector<bool>{false, true, true, false, false, false}));

  // Offered one at a time, as streams arrive while playing.
  wp::DefaultSelector selector;
  // The selector remembers what it has accepted, for each kind apart: the second audio stream is
  // refused, yet the first video stream after it is still taken.
  EXPECT_TRUE(selector.Offer(MFMediaType_Audio));
  EXPECT_FALSE(selector.Offer(MFMediaType_Audio));
  EXPECT_TRUE(selector.Offer(MFMediaType_Video));
  EXPECT_FALSE(selector.Offer(MFMediaType_Subtitle));
}

// The image orientation of a stream's tags as a turn. Mirrored ones are
// none: a media type states a turn alone, and a mirror turned is no turn.
struct OrientationCase {
  const char* name;
  const char* orientation;  // null: a tag list without one
  // The expected return value; when false, degrees plays no part in the test.
  bool turn;
  UINT32 degrees;
};

void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.name; }

class Orientation : public testing::TestWithParam<OrientationCase> {};

TEST_P(Orientation, IsATurnOnlyWhenItTurnsAlone) {
  // gst_init also registers the tags, which must be known before one can be added to a list.
  gst_init(nullptr, nullptr);
  const OrientationCase& c = GetParam();
  // The NoOrientation row passes this list while it is still empty; a null list is a separate
  // case, tested below.
  GstTagList* tags = gst_tag_list_new_empty();
  if (c.orientation)
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_IMAGE_ORIENTATION, c.orientation,
                     nullptr);
  UINT32 degrees = 12345;  // left as it is when there is no turn
  EXPECT_EQ(wp::RotationOfTags(tags, &degrees), c.turn);
  // Upright must write 0 and return true, while a mirrored row must leave 12345 in place, so a
  // turn of 0 and no turn stay distinct.
  EXPECT_EQ(degrees, c.turn ? c.degrees : 12345u);
  gst_tag_list_unref(tags);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Orientation,
    testing::Values(OrientationCase{"Upright", "rotate-0", true, 0},
                    OrientationCase{"Quarter", "rotate-90", true, 90},
                    OrientationCase{"Half", "rotate-180", true, 180},
                    OrientationCase{"ThreeQuarters", "rotate-270", true, 270},
                    OrientationCase{"Mirrored", "flip-rotate-0", false, 0},
                    OrientationCase{"MirroredQuarter", "flip-rotate-90", false, 0},
                    OrientationCase{"NoOrientation", nullptr, false, 0}),
    [](const testing::TestParamInfo<OrientationCase>& info) {
      return std::string(info.param.name);
    });

// A plain test can share the fixture's name because the table's cases run under Cases/Orientation,
// which is a suite of its own.
TEST(Orientation, WithoutTagsIsNoTurn) {
  UINT32 degrees = 7;
  EXPECT_FALSE(wp::RotationOfTags(nullptr, &degrees));
  EXPECT_EQ(degrees, 7u);
}

struct ErrorCase {
  const char* name;
  GQuark domain;
  int code;
  // Passed beside the error, not inside it; it can change the result where domain and code are the
  // same.
  const char* debug;
  HRESULT probe;     // while resolving
  HRESULT playback;  // while playing
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class ErrorMap : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorMap, GivesOneCodePerContext) {
  const ErrorCase& c = GetParam();
  // The message is the same in every row, so the expected codes cannot depend on it. One error
  // serves both calls and is freed here, so the function must not free it.
  GError* error = g_error_new_literal(c.domain, c.code, "test");
  EXPECT_EQ(wp::HresultFromGstError(error, c.debug, wp::ErrorContext::Probe), c.probe);
  EXPECT_EQ(wp::HresultFromGstError(error, c.debug, wp::ErrorContext::Playback), c.playback);
  g_error_free(error);
}

// The macro wraps a Win32 code as a failing HRESULT: ERROR_READ_FAULT is 30, or 0x1E, which gives
// 0x8007001E.
const HRESULT kReadFault = HRESULT_FROM_WIN32(ERROR_READ_FAULT);
const HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// The resource rows expect the same code in both contexts. The stream rows all expect an
// unsupported byte stream while probing and differ only in playback. NotNegotiated and OtherStream
// share domain and code: the not-negotiated reason in the debug text alone turns
// MF_E_INVALID_STREAM_DATA into MF_E_INVALIDMEDIATYPE.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorMap,
    testing::Values(
        ErrorCase{"NotFound", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, nullptr, kNotFound,
                  kNotFound},
        ErrorCase{"OpenRead", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_OPEN_READ, nullptr,
                  E_ACCESSDENIED, E_ACCESSDENIED},
        ErrorCase{"NotAuthorized", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED, nullptr,
                  E_ACCESSDENIED, E_ACCESSDENIED},
        ErrorCase{"Read", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, nullptr, kReadFault,
                  kReadFault},
        ErrorCase{"Seek", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_SEEK, nullptr, kReadFault,
                  kReadFault},
        ErrorCase{"OtherResource", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_BUSY, nullptr, E_FAIL,
                  E_FAIL},
        ErrorCase{"TypeNotFound", GST_STREAM_ERROR, GST_STREAM_ERROR_TYPE_NOT_FOUND, nullptr,
                  MF_E_UNSUPPORTED_BYTESTREAM_TYPE, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        ErrorCase{"CodecNotFound", GST_STREAM_ERROR, GST_STREAM_ERROR_CODEC_NOT_FOUND, nullptr,
                  MF_E_UNSUPPORTED_BYTESTREAM_TYPE, MF_E_INVALIDMEDIATYPE},
        ErrorCase{"Decode", GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, nullptr,
                  MF_E_UNSUPPORTED_BYTESTREAM_TYPE, MF_E_INVALID_STREAM_DATA},
        ErrorCase{"NotNegotiated", GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED,
                  "streaming stopped, reason not-negotiated (-4)", MF_E_UNSUPPORTED_BYTESTREAM_TYPE,
                  MF_E_INVALIDMEDIATYPE},
        ErrorCase{"OtherStream", GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "reason error (-5)",
                  MF_E_UNSUPPORTED_BYTESTREAM_TYPE, MF_E_INVALID_STREAM_DATA},
        ErrorCase{"CoreNegotiation", GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION, nullptr, E_FAIL,
                  MF_E_INVALIDMEDIATYPE},
        ErrorCase{"Library", GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT, nullptr, E_FAIL, E_FAIL}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// With a null error there is no domain or code to read, so null has to be handled first. The
// result must be a failure code, or a caller that lacks details would take the failure for
// success.
TEST(ErrorMap, NoErrorIsAFailureStill) {
  EXPECT_EQ(wp::HresultFromGstError(nullptr, nullptr, wp::ErrorContext::Probe), E_FAIL);
  EXPECT_EQ(wp::HresultFromGstError(nullptr, nullptr, wp::ErrorContext::Playback), E_FAIL);
}

}  // namespace
