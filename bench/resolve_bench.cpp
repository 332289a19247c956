// How long the source resolver takes to turn a 10 s 1080p MP4 into a media
// source: the first resolution in the process (plugins loading) and the warm
// median, which is what opening a file costs a running host.
//   resolve_bench [RUNS] [FILE]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comptr.h"
#include "mfplatform.h"

namespace {

double ResolveMs(const std::wstring& url, bool* ok) {
  wp::ComPtr<IMFSourceResolver> resolver;
  MFCreateSourceResolver(resolver.put());
  MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
  wp::ComPtr<IUnknown> object;
  auto start = std::chrono::steady_clock::now();
  HRESULT hr = resolver->CreateObjectFromURL(url.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr,
                                             &type, object.put());
  auto elapsed = std::chrono::steady_clock::now() - start;
  *ok = SUCCEEDED(hr);
  if (*ok) {
    auto source = wp::QueryAs<IMFMediaSource>(object.get(), IID_IMFMediaSource);
    if (source) source->Shutdown();
  } else {
    std::fprintf(stderr, "resolution failed: 0x%08X\n", static_cast<unsigned>(hr));
  }
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  std::string path = argc > 2 ? argv[2] : WP_BENCH_MEDIA;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "%s is missing: build the windowplay_bench_media target\n", path.c_str());
    return 2;
  }
  std::wstring url(path.begin(), path.end());
  if (FAILED(MFStartup(MF_VERSION))) return 1;

  bool ok = true;
  double first = ResolveMs(url, &ok);
  for (int i = 0; i < 3 && ok; ++i) ResolveMs(url, &ok);  // page cache, allocator
  std::vector<double> times;
  for (int i = 0; i < runs && ok; ++i) times.push_back(ResolveMs(url, &ok));
  MFShutdown();
  if (!ok) return 1;

  std::sort(times.begin(), times.end());
  auto at = [&](double q) { return times[static_cast<size_t>(q * (times.size() - 1))]; };
  std::printf("resolve %s (%.1f MB)\n", path.c_str(), st.st_size / 1e6);
  std::printf("  first in process %.1f ms\n", first);
  std::printf("  warm median %.2f ms (min %.2f, p90 %.2f, max %.2f) over %zu runs\n", at(0.5),
              times.front(), at(0.9), times.back(), times.size());
  return 0;
}
