// The video type chosen before a stream's branch is built: NV12 where the
// stream's handler offers it, the stream's own type everywhere else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attributes.h"
#include "comobject.h"
#include "player/topology.h"
#include "player_support.h"

using wp::ComPtr;

namespace {

// A handler over a fixed list of types that records what is made current.
class ListHandler final : public wp::ComObject<IMFMediaTypeHandler> {
 public:
  ListHandler(REFGUID major, const std::vector<GUID>& subtypes, HRESULT countResult,
              HRESULT setResult)
      : major_(major), countResult_(countResult), setResult_(setResult) {
    for (const GUID& subtype : subtypes) {
      ComPtr<IMFMediaType> type;
      EXPECT_EQ(MFCreateMediaType(type.put()), S_OK);
      type->SetGUID(MF_MT_MAJOR_TYPE, major);
      type->SetGUID(MF_MT_SUBTYPE, subtype);
      // The position in this list is the index GetMediaTypeByIndex answers to, and the one
      // OfferCase::made refers to.
      types.push_back(std::move(type));
    }
  }

  HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType*, IMFMediaType**) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* pdwTypeCount) override {
    // On failure the caller's count is left unwritten, so code that ignores the result would read
    // whatever it held before.
    if (FAILED(countResult_)) return countResult_;
    *pdwTypeCount = static_cast<DWORD>(types.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) override {
    if (dwIndex >= types.size()) return MF_E_NO_MORE_TYPES;
    // The test finds types by pointer, so the caller has to receive the listed object itself.
    return types[dwIndex].CopyTo(ppType);
  }
  HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* pMediaType) override {
    // Recorded before the result is returned, so a refused type counts as an attempt: the
    // "refused" case expects {0} although the call fails.
    made.push_back(pMediaType);
    return setResult_;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) override {
    *pguidMajorType = major_;
    return S_OK;
  }

  std::vector<ComPtr<IMFMediaType>> types;
  std::vector<IMFMediaType*> made;  // every SetCurrentMediaType, in order

 private:
  const GUID major_;
  const HRESULT countResult_;
  const HRESULT setResult_;
};

// The least a stream descriptor needs to lead PreferNV12 to a handler: GetMediaTypeHandler hands
// out the one given at construction, and attribute calls go to a store of its own.
class HandlerStream final : public wp::ComObject<IMFStreamDescriptor> {
 public:
  // Takes a reference of its own, so the test can keep its pointer to the same handler and read
  // the record afterwards.
  explicit HandlerStream(IMFMediaTypeHandler* handler)
      : handler_(ComPtr<IMFMediaTypeHandler>::Retain(handler)) {}
  WP_FORWARD_ATTRIBUTES(store_)
  HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* pdwStreamIdentifier) override {
    *pdwStreamIdentifier = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler) override {
    return handler_.CopyTo(ppHandler);
  }

 private:
  const ComPtr<IMFMediaTypeHandler> handler_;
  wp::AttributeStore store_;
};

// One handler setup and the record it should leave. countResult and setResult are what the handler
// answers to GetMediaTypeCount and SetCurrentMediaType.
struct OfferCase {
  const char* name;
  GUID major;
  std::vector<GUID> subtypes;
  HRESULT countResult;
  HRESULT setResult;
  std::vector<int> made;  // indexes of the types made current, in order
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class Offers : public wp::test::PlatformTest, public testing::WithParamInterface<OfferCase> {};

TEST_P(Offers, NV12MadeCurrentOnlyWhereOffered) {
  const OfferCase& c = GetParam();
  ComPtr<ListHandler> handler(new ListHandler(c.major, c.subtypes, c.countResult, c.setResult));
  ComPtr<IMFStreamDescriptor> sd(new HandlerStream(handler.get()));
  // The outcome is judged only by the calls the handler recorded.
  PreferNV12(sd.get());
  std::vector<int> made;
  // Turns each recorded pointer back into its index in the offered list. For I420, NV12, YUY2 with
  // NV12 made current the result is {1}.
  for (IMFMediaType* type : handler->made) {
    // Stays -1 for a type that is not one of the handler's own objects, which matches no expected
    // index.
    int index = -1;
    for (size_t i = 0; i < handler->types.size(); ++i)
      if (handler->types[i].get() == type) index = static_cast<int>(i);
    made.push_back(index);
  }
  EXPECT_EQ(made, c.made);
}

INSTANTIATE_TEST_SUITE_P(
    Handlers, Offers,
    testing::Values(
        // Wine's sources: decoded formats, NV12 among them.
        OfferCase{"decoded", MFMediaType_Video,
                  {MFVideoFormat_I420, MFVideoFormat_NV12, MFVideoFormat_YUY2}, S_OK, S_OK, {1}},
        OfferCase{"nv12_only", MFMediaType_Video, {MFVideoFormat_NV12}, S_OK, S_OK, {0}},
        // Windows' own sources: the compressed type alone.
        OfferCase{"compressed", MFMediaType_Video, {MFVideoFormat_H264}, S_OK, S_OK, {}},
        OfferCase{"no_types", MFMediaType_Video, {}, S_OK, S_OK, {}},
        OfferCase{"uncountable", MFMediaType_Video, {MFVideoFormat_NV12}, E_NOTIMPL, S_OK, {}},
        // Refused: tried once, nothing else made current instead.
        OfferCase{"refused", MFMediaType_Video, {MFVideoFormat_NV12, MFVideoFormat_I420}, S_OK,
                  MF_E_INVALIDMEDIATYPE, {0}},
        OfferCase{"audio", MFMediaType_Audio, {MFAudioFormat_Float, MFAudioFormat_PCM}, S_OK,
                  S_OK, {}}),
    [](const testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

// The platform's own streams offer the container's type alone: building a
// topology leaves every stream at it.
TEST_F(Offers, BuildingLeavesThePlatformsStreamsAtTheirOwnType) {
  // A TEST_F on a parameterized fixture runs once and has no parameter, so GetParam must not be
  // called here.
  ComPtr<IMFMediaSource> source;
  ComPtr<IMFPresentationDescriptor> pd;
  ComPtr<IMFTopology> topology;
  ASSERT_EQ(ResolveMediaSource(wp::test::MediaPathW("av.mp4").c_str(), source.put()), S_OK);
  ASSERT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
  // Has to come before the loop: the types are read from the same descriptor the build was given,
  // so a change made by the build would show.
  ASSERT_EQ(BuildPlaybackTopology(source.get(), pd.get(), wp::test::WindowHandle(0x2a00017),
                                  topology.put()),
            S_OK);
  // In stream order: the video stream is 0 and the audio stream 1.
  const GUID expected[] = {MFVideoFormat_H264, MFAudioFormat_AAC};
  for (DWORD i = 0; i < 2; ++i) {
    BOOL fSelected = FALSE;
    ComPtr<IMFStreamDescriptor> sd;
    ComPtr<IMFMediaTypeHandler> handler;
    ComPtr<IMFMediaType> current;
    // Starts as a GUID that equals neither expected subtype, so a failed read cannot pass the
    // comparison.
    GUID subtype = GUID_NULL;
    ASSERT_EQ(pd->GetStreamDescriptorByIndex(i, &fSelected, sd.put()), S_OK);
    EXPECT_TRUE(fSelected);
    ASSERT_EQ(sd->GetMediaTypeHandler(handler.put()), S_OK);
    ASSERT_EQ(handler->GetCurrentMediaType(current.put()), S_OK);
    EXPECT_EQ(current->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_EQ(subtype, expected[i]) << "stream " << i;
  }
  // The source is shut down explicitly; letting the pointer go would only release it.
  source->Shutdown();
}

}  // namespace
