// Resolving test media and reading descriptors, for the source tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "comptr.h"
#include "mfplatform.h"
#include "source.h"
#include "support/media.h"

namespace wp::test {

// Takes the source tests from a URL to a media source, on to its presentation descriptor, and from
// there to one stream's descriptor, selection and major type. The fixture brackets each test with
// MFStartup and MFShutdown, since resolving fails while the platform is not started. kSecond is
// one second in the 100-nanosecond units of MFTIME.
constexpr MFTIME kSecond = 10000000;

enum Kind { V, A, S };

inline GUID MajorOf(Kind k) {
  switch (k) {
    case V: return MFMediaType_Video;
    case A: return MFMediaType_Audio;
    default: return MFMediaType_Subtitle;
  }
}

// Resolves `url` as the player does, checking the out-parameters' contract:
// a source and MF_OBJECT_MEDIASOURCE, or null and MF_OBJECT_INVALID.
inline HRESULT Resolve(const std::wstring& url, ComPtr<IMFMediaSource>* source) {
  ComPtr<IMFSourceResolver> resolver;
  HRESULT hr = MFCreateSourceResolver(resolver.put());
  if (FAILED(hr)) return hr;
  MF_OBJECT_TYPE type = MF_OBJECT_BYTESTREAM;  // overwritten either way
  ComPtr<IUnknown> object;
  hr = resolver->CreateObjectFromURL(url.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &type,
                                     object.put());
  EXPECT_EQ(type, SUCCEEDED(hr) ? MF_OBJECT_MEDIASOURCE : MF_OBJECT_INVALID);
  EXPECT_EQ(object.get() != nullptr, SUCCEEDED(hr));
  // Written only on success: after a failure the caller's pointer is as it was before the call.
  if (SUCCEEDED(hr)) *source = QueryAs<IMFMediaSource>(object.get(), IID_IMFMediaSource);
  return hr;
}

inline ComPtr<IMFPresentationDescriptor> CreatePD(IMFMediaSource* source) {
  ComPtr<IMFPresentationDescriptor> pd;
  EXPECT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
  return pd;
}

struct Stream {
  ComPtr<IMFStreamDescriptor> sd;
  BOOL selected = FALSE;
  GUID major = GUID_NULL;
};

inline Stream StreamAt(IMFPresentationDescriptor* pd, DWORD i) {
  Stream s;
  EXPECT_EQ(pd->GetStreamDescriptorByIndex(i, &s.selected, s.sd.put()), S_OK);
  // The major type then stays GUID_NULL, which matches no value of MajorOf.
  if (!s.sd) return s;
  ComPtr<IMFMediaTypeHandler> handler;
  EXPECT_EQ(s.sd->GetMediaTypeHandler(handler.put()), S_OK);
  if (handler) {
    EXPECT_EQ(handler->GetMajorType(&s.major), S_OK);
  }
  return s;
}

class SourceTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
  // Objects held in a test body's locals are already released here, since the body's scope ends
  // before TearDown runs.
  void TearDown() override { MFShutdown(); }
};

}  // namespace wp::test
