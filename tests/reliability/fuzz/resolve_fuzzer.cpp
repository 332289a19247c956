// libFuzzer target: source resolution of arbitrary bytes, and everything a
// player then reads from the source and its descriptors. Built with
// -DWINDOWPLAY_BUILD_FUZZERS=ON under clang; tools/fuzz-resolve runs it.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "comptr.h"
#include "mfplatform.h"

namespace {

std::wstring g_url;
std::string g_path;

// The bytes become the one file this process resolves, rewritten each time.
bool WriteInput(const uint8_t* data, size_t size) {
  int fd = open(g_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return done == size;
}

void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "resolve_fuzzer: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/windowplay-resolve-fuzzer.XXXXXX";
  if (!mkdtemp(dir) || FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) abort();
  g_path = std::string(dir) + "/input";
  g_url.assign(g_path.begin(), g_path.end());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteInput(data, size)) return 0;
  wp::ComPtr<IMFSourceResolver> resolver;
  Check(SUCCEEDED(MFCreateSourceResolver(resolver.put())), "no resolver");
  MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
  wp::ComPtr<IUnknown> object;
  HRESULT hr = resolver->CreateObjectFromURL(g_url.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr,
                                             &type, object.put());
  if (FAILED(hr)) {
    Check(!object, "a failed resolution returned an object");
    return 0;
  }
  Check(object && type == MF_OBJECT_MEDIASOURCE, "resolution succeeded without a source");
  wp::ComPtr<IMFMediaSource> source;
  Check(SUCCEEDED(object->QueryInterface(IID_IMFMediaSource,
                                         reinterpret_cast<void**>(source.put()))),
        "not a media source");

  // What the player reads: the streams, their kinds and selection, the duration.
  wp::ComPtr<IMFPresentationDescriptor> pd;
  Check(SUCCEEDED(source->CreatePresentationDescriptor(pd.put())), "no presentation descriptor");
  DWORD count = 0;
  Check(SUCCEEDED(pd->GetStreamDescriptorCount(&count)) && count > 0, "a source without streams");
  for (DWORD i = 0; i < count; ++i) {
    BOOL selected = FALSE;
    wp::ComPtr<IMFStreamDescriptor> sd;
    Check(SUCCEEDED(pd->GetStreamDescriptorByIndex(i, &selected, sd.put())), "stream missing");
    wp::ComPtr<IMFMediaTypeHandler> handler;
    GUID major = GUID_NULL;
    Check(SUCCEEDED(sd->GetMediaTypeHandler(handler.put())) &&
              SUCCEEDED(handler->GetMajorType(&major)),
          "stream without a major type");
  }
  UINT64 duration = 0;
  (void)pd->GetUINT64(MF_PD_DURATION, &duration);  // raw streams have none
  source->Shutdown();
  return 0;
}
