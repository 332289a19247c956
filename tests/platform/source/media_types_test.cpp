// The media type handlers of the platform's streams: each offers the one
// type its stream delivers, the container's own, and takes no other.
#include <gtest/gtest.h>

#include <string>

#include "platform/source/source_support.h"

namespace wp::test {
namespace {

// Resolves clips to media sources and checks, through the handler of one stream, which media type
// the stream reports and which types it accepts. Two table-driven suites and one plain test share
// HandlerOf, which opens the clip, hands the source back through its out parameter and returns the
// handler. The tests assert that handler before using it and shut the source down as their last
// step.
struct TypeCase {
  const char* clip;
  DWORD stream;
  GUID major;
  GUID subtype;
  bool compressed;
};

// GoogleTest finds this overload through the namespace of TypeCase and uses it to print a row in
// its messages; without it the raw bytes of the struct are shown.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.clip << " stream " << c.stream; }

class StreamTypes : public SourceTest, public testing::WithParamInterface<TypeCase> {};

// Returns null when the clip does not resolve or the stream has no descriptor. The expectations in
// here do not stop the test, so the caller has to assert the result.
ComPtr<IMFMediaTypeHandler> HandlerOf(const std::string& clip, DWORD stream,
                                      ComPtr<IMFMediaSource>* source) {
  ComPtr<IMFMediaTypeHandler> handler;
  EXPECT_EQ(Resolve(MediaPathW(clip), source), S_OK) << clip;
  if (!*source) return handler;
  // The presentation descriptor is a temporary that lives only to the end of this statement; what
  // is needed later is held by s.
  Stream s = StreamAt(CreatePD(source->get()).get(), stream);
  if (s.sd) {
    EXPECT_EQ(s.sd->GetMediaTypeHandler(handler.put()), S_OK);
  }
  return handler;
}

TEST_P(StreamTypes, OneTypeTheStreamsOwn) {
  const TypeCase& c = GetParam();
  ComPtr<IMFMediaSource> source;
  ComPtr<IMFMediaTypeHandler> handler = HandlerOf(c.clip, c.stream, &source);
  ASSERT_TRUE(handler);

  DWORD count = 0;
  EXPECT_EQ(handler->GetMediaTypeCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<IMFMediaType> type, current;
  ASSERT_EQ(handler->GetMediaTypeByIndex(0, type.put()), S_OK);
  // No row expects GUID_NULL, so a call that succeeds without writing fails the comparisons.
  GUID major = GUID_NULL, subtype = GUID_NULL;
  EXPECT_EQ(type->GetMajorType(&major), S_OK);
  EXPECT_EQ(major, c.major);
  EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
  EXPECT_EQ(subtype, c.subtype) << "subtype " << std::hex << subtype.Data1;
  // Starts as the opposite of the expected value: for tone.wav, where false is expected, it starts
  // as TRUE and must be overwritten.
  BOOL compressed = !c.compressed;
  EXPECT_EQ(type->IsCompressedFormat(&compressed), S_OK);
  EXPECT_EQ(compressed != FALSE, c.compressed);
  // Current from the start, as a source's streams are.
  ASSERT_EQ(handler->GetCurrentMediaType(current.put()), S_OK);
  // Compares pointers: the current type has to be the same object as the one at index 0, not an
  // equal copy.
  EXPECT_EQ(current.get(), type.get());

  // A non-null marker that is never dereferenced, to prove that the failing call clears its
  // output. It is a raw pointer because a smart pointer would try to release it.
  IMFMediaType* beyond = reinterpret_cast<IMFMediaType*>(0x1);
  EXPECT_EQ(handler->GetMediaTypeByIndex(1, &beyond), MF_E_NO_MORE_TYPES);
  EXPECT_EQ(beyond, nullptr);
  source->Shutdown();
}

// Index 2 of two_audio.mkv lies behind another audio stream, so this row fails if the first audio
// stream's handler is returned. PCM is the one uncompressed format here.
INSTANTIATE_TEST_SUITE_P(
    Clips, StreamTypes,
    testing::Values(TypeCase{"av.mp4", 0, MFMediaType_Video, MFVideoFormat_H264, true},
                    TypeCase{"av.mp4", 1, MFMediaType_Audio, MFAudioFormat_AAC, true},
                    TypeCase{"two_audio.mkv", 2, MFMediaType_Audio, MFAudioFormat_Vorbis, true},
                    TypeCase{"tone.wav", 0, MFMediaType_Audio, MFAudioFormat_PCM, false},
                    TypeCase{"chained.ogg", 0, MFMediaType_Audio, MFAudioFormat_Vorbis, true}));

// A type with the major type and subtype given, made as a host would.
ComPtr<IMFMediaType> MakeType(REFGUID major, REFGUID subtype) {
  ComPtr<IMFMediaType> type;
  EXPECT_EQ(MFCreateMediaType(type.put()), S_OK);
  EXPECT_EQ(type->SetGUID(MF_MT_MAJOR_TYPE, major), S_OK);
  EXPECT_EQ(type->SetGUID(MF_MT_SUBTYPE, subtype), S_OK);
  return type;
}

// A video stream's type states the turn its container gives the picture,
// 0 for none, as Media Foundation's sources do; sound states none.
struct TurnCase {
  const char* clip;
  DWORD stream;
  // When false, the attribute must be absent and degrees is not compared.
  bool stated;
  UINT32 degrees;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.clip << " stream " << c.stream; }

class StreamTurns : public SourceTest, public testing::WithParamInterface<TurnCase> {};

TEST_P(StreamTurns, AreStatedOnVideoTypes) {
  const TurnCase& c = GetParam();
  ComPtr<IMFMediaSource> source;
  ComPtr<IMFMediaTypeHandler> handler = HandlerOf(c.clip, c.stream, &source);
  ASSERT_TRUE(handler);
  ComPtr<IMFMediaType> type;
  ASSERT_EQ(handler->GetCurrentMediaType(type.put()), S_OK);
  // No row expects this value, so a stated turn of 0 differs from an output left unwritten.
  UINT32 degrees = 12345;
  EXPECT_EQ(type->GetUINT32(MF_MT_VIDEO_ROTATION, &degrees),
            c.stated ? S_OK : MF_E_ATTRIBUTENOTFOUND);
  if (c.stated) {
    EXPECT_EQ(degrees, c.degrees);
  }
  source->Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Clips, StreamTurns,
                         testing::Values(TurnCase{"formats/turned_90.mp4", 0, true, 90},
                                         TurnCase{"formats/turned_180.mp4", 0, true, 180},
                                         TurnCase{"formats/turned_270.mp4", 0, true, 270},
                                         TurnCase{"formats/turned_90.mp4", 1, false, 0},
                                         TurnCase{"av.mp4", 0, true, 0},
                                         TurnCase{"formats/vp8.webm", 0, true, 0},
                                         TurnCase{"formats/h264.264", 0, true, 0}));

// The steps build on each other: the refused type must leave the first one current before an
// accepted type replaces it.
TEST_F(SourceTest, HandlerTakesOnlyTheTypeItOffers) {
  ComPtr<IMFMediaSource> source;
  ComPtr<IMFMediaTypeHandler> handler = HandlerOf("av.mp4", 0, &source);
  ASSERT_TRUE(handler);
  ComPtr<IMFMediaType> own, current;
  ASSERT_EQ(handler->GetMediaTypeByIndex(0, own.put()), S_OK);

  // The source decodes nothing: a decoded format is refused, and the
  // current type stays.
  ComPtr<IMFMediaType> nv12 = MakeType(MFMediaType_Video, MFVideoFormat_NV12);
  EXPECT_EQ(handler->IsMediaTypeSupported(nv12.get(), nullptr), MF_E_INVALIDMEDIATYPE);
  EXPECT_EQ(handler->SetCurrentMediaType(nv12.get()), MF_E_INVALIDMEDIATYPE);
  ASSERT_EQ(handler->GetCurrentMediaType(current.put()), S_OK);
  EXPECT_EQ(current.get(), own.get());

  // A type of the same format, made elsewhere, is taken.
  ComPtr<IMFMediaType> h264 = MakeType(MFMediaType_Video, MFVideoFormat_H264);
  // The marker must come back as null: a supported type has no closest match to suggest.
  IMFMediaType* closest = reinterpret_cast<IMFMediaType*>(0x1);
  EXPECT_EQ(handler->IsMediaTypeSupported(h264.get(), &closest), S_OK);
  EXPECT_EQ(closest, nullptr);
  EXPECT_EQ(handler->SetCurrentMediaType(h264.get()), S_OK);
  ASSERT_EQ(handler->GetCurrentMediaType(current.put()), S_OK);
  // The handler now returns the very object it was given, no longer the one it offered at first.
  EXPECT_EQ(current.get(), h264.get());

  EXPECT_EQ(handler->SetCurrentMediaType(nullptr), E_POINTER);
  EXPECT_EQ(handler->GetMediaTypeCount(nullptr), E_POINTER);
  EXPECT_EQ(handler->GetMediaTypeByIndex(0, nullptr), E_POINTER);
  EXPECT_EQ(handler->GetCurrentMediaType(nullptr), E_POINTER);
  source->Shutdown();
}

}  // namespace
}  // namespace wp::test
