// The source resolver: a URL (a local path or a URI) into a media source.
// Resolution is synchronous and probes the container once; the source keeps
// what was learned, so the session never probes again.
#include <gst/gst.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "comobject.h"
#include "faults.h"
#include "media_source.h"
#include "runtime.h"
#include "source_probe.h"

namespace wp {
namespace {


// Wide units are UTF-32 code points here.
HRESULT ToUtf8(LPCWSTR wide, std::string* out) {
  out->clear();
  for (const WCHAR* p = wide; *p; ++p) {
    auto c = static_cast<uint32_t>(*p);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (c >> 6)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (c >> 12)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (c >> 18)));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return S_OK;
}

// The errors the SDK gives for a local file, found before GStreamer sees the
// path: filesrc takes an empty location for the working directory, and a
// FIFO would block the pipeline's state change on open().
HRESULT CheckLocalFile(const std::string& path) {
  if (path.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == EACCES) return E_ACCESSDENIED;
    if (errno != ENOENT) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    // As on Windows: a missing file in a folder that exists, or a missing folder.
    std::string::size_type slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    struct stat folderStat;
    bool folderExists = stat(folder.c_str(), &folderStat) == 0 && S_ISDIR(folderStat.st_mode);
    return HRESULT_FROM_WIN32(folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
  }
  if (S_ISDIR(st.st_mode)) return E_ACCESSDENIED;
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
  return S_OK;
}

// A URI for GStreamer, checked as far as it can be without reading it.
HRESULT ToUri(const std::string& url, std::string* uri) {
  bool isUri = url.find("://") != std::string::npos && gst_uri_is_valid(url.c_str());
  std::string path = url;
  if (isUri) {
    gchar* scheme = gst_uri_get_protocol(url.c_str());
    bool isFile = scheme && g_ascii_strcasecmp(scheme, "file") == 0;
    bool readable = scheme && gst_uri_protocol_is_supported(GST_URI_SRC, scheme);
    g_free(scheme);
    if (!isFile) {
      if (!readable) return MF_E_UNSUPPORTED_SCHEME;
      *uri = url;
      return S_OK;
    }
    gchar* location = g_filename_from_uri(url.c_str(), nullptr, nullptr);
    if (!location) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);  // a remote host, bad escapes
    path = location;
    g_free(location);
  }
  HRESULT hr = CheckLocalFile(path);
  if (FAILED(hr)) return hr;
  gchar* made = gst_filename_to_uri(path.c_str(), nullptr);  // absolute, escaped
  if (!made) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  *uri = made;
  g_free(made);
  return S_OK;
}

class SourceResolver final : public ComObject<IMFSourceResolver> {
 public:
  HRESULT STDMETHODCALLTYPE CreateObjectFromURL(LPCWSTR pwszURL, DWORD dwFlags, IPropertyStore*,
                                                MF_OBJECT_TYPE* pObjectType,
                                                IUnknown** ppObject) override {
    if (pObjectType) *pObjectType = MF_OBJECT_INVALID;
    if (ppObject) *ppObject = nullptr;
    HRESULT hr = faults::Check(faults::Op::Resolve);
    if (FAILED(hr)) return hr;
    if (!pwszURL || !pObjectType || !ppObject) return E_POINTER;
    if (!(dwFlags & MF_RESOLUTION_MEDIASOURCE)) return E_INVALIDARG;  // no byte streams here
    if (!IsPlatformStarted()) return MF_E_PLATFORM_NOT_INITIALIZED;

    std::string url, uri;
    hr = ToUtf8(pwszURL, &url);
    if (SUCCEEDED(hr)) hr = ToUri(url, &uri);
    SourceInfo info;
    if (SUCCEEDED(hr)) hr = ProbeMedia(uri, kProbeTimeout, &info);
    IMFMediaSource* source = nullptr;
    if (SUCCEEDED(hr)) hr = CreateMediaSource(std::move(info), &source);
    if (FAILED(hr)) return hr;
    *ppObject = source;
    *pObjectType = MF_OBJECT_MEDIASOURCE;
    return S_OK;
  }
};

}  // namespace
}  // namespace wp

HRESULT MFCreateSourceResolver(IMFSourceResolver** ppISourceResolver) {
  if (!ppISourceResolver) return E_POINTER;
  *ppISourceResolver = new (std::nothrow) wp::SourceResolver();
  return *ppISourceResolver ? S_OK : E_OUTOFMEMORY;
}
