// The source resolver: a URL (a local path or a URI) into a media source.
// Resolution is synchronous and probes the container once; the source keeps
// what was learned, so the session never probes again.
#include <fcntl.h>
#include <gst/gst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "log.h"
#include "comobject.h"
#include "fault_points.h"
#include "media_source.h"
#include "mf_source.h"
#include "open_file_limit.h"
#include "runtime.h"
#include "source_probe.h"

namespace wp {
namespace {

// Descriptors one open takes at its peak, with some to spare: the probe's
// and then the session's pipeline (a bus each, the file or socket), sound
// server and X connections. Measured at 8 with a window and PulseAudio.
constexpr int kDescriptorsPerOpen = 16;

// Wide units are UTF-32 code points here; an escaped byte of a name that is
// not UTF-8 (MultiByteToWideChar's kEscapedByte) is that byte again.
HRESULT ToUtf8(LPCWSTR wide, std::string* out) {
  out->clear();
  for (const WCHAR* p = wide; *p; ++p) {
    auto c = static_cast<uint32_t>(*p);
    if (c >= kEscapedByte + 0x80u && c <= kEscapedByte + 0xFFu) {
      out->push_back(static_cast<char>(c - kEscapedByte));
      continue;
    }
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

// What the SDK reports for a file that exists but is no media file to read.
HRESULT CheckFileType(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return E_ACCESSDENIED;
  if (!S_ISREG(st.st_mode) || st.st_size == 0) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
  return S_OK;
}

HRESULT FromOpenError(int error, const std::string& path) {
  switch (error) {
    case EACCES:
    case EPERM:
      return E_ACCESSDENIED;
    case EMFILE:
    case ENFILE:
      return HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
    case ENOMEM:
      return E_OUTOFMEMORY;
    case ENOENT: {
      // As on Windows: a missing file in a folder that exists, or a missing folder.
      std::string::size_type slash = path.find_last_of('/');
      std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
      struct stat folderStat;
      bool folderExists = stat(folder.c_str(), &folderStat) == 0 && S_ISDIR(folderStat.st_mode);
      return HRESULT_FROM_WIN32(folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    }
    default:  // ELOOP, ENAMETOOLONG, ENOTDIR, ...
      return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  }
}

// The file:// URI of a local path, the path resolved the way the kernel
// resolves it ("a/link/../b" goes up from where the link leads, not back to
// "a"). The URI names the resolved file, so GStreamer opens the file that
// was checked here, whatever its own path handling folds away.
// The checks give the SDK's errors before GStreamer sees the path: filesrc
// takes an empty location for the working directory, and a FIFO would block
// the pipeline's state change on open().
HRESULT LocalFileUri(const std::string& path, std::string* uri) {
  if (path.empty()) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return FromOpenError(errno, path);
  std::string file = resolved;
  free(resolved);
  struct stat st;
  if (stat(file.c_str(), &st) != 0) return FromOpenError(errno, file);
  HRESULT hr = CheckFileType(st);
  if (FAILED(hr)) return hr;
  // Readable, and still a file to read once open (O_NONBLOCK: should it
  // have become a FIFO since, open() must not wait for a writer).
  int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return FromOpenError(errno, file);
  struct stat opened;
  hr = fstat(fd, &opened) == 0 ? CheckFileType(opened) : E_FAIL;
  close(fd);
  if (FAILED(hr)) return hr;
  gchar* made = g_filename_to_uri(file.c_str(), nullptr, nullptr);  // escaped, nothing folded
  if (!made) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
  *uri = made;
  g_free(made);
  return S_OK;
}

// The schemes the platform reads: files and web servers, which Windows'
// source resolver reads too. Any other is refused before an element is made
// for it: GStreamer's would read the host's descriptors (fd://), listen on
// sockets (udp://) or wait on the application (appsrc://).
bool IsPlayableScheme(const char* scheme) {
  for (const char* known : {"file", "http", "https"})
    if (g_ascii_strcasecmp(scheme, known) == 0) return true;
  return false;
}

// A URI for GStreamer, checked as far as it can be without reading it, and
// before any element is made for it.
HRESULT ToUri(const std::string& url, std::string* uri) {
  bool isUri = url.find("://") != std::string::npos && gst_uri_is_valid(url.c_str());
  if (!isUri) return LocalFileUri(url, uri);
  gchar* scheme = gst_uri_get_protocol(url.c_str());
  bool playable = scheme && IsPlayableScheme(scheme);
  bool isFile = playable && g_ascii_strcasecmp(scheme, "file") == 0;
  bool readable = playable && gst_uri_protocol_is_supported(GST_URI_SRC, scheme);
  g_free(scheme);
  if (!readable) return MF_E_UNSUPPORTED_SCHEME;
  if (!isFile) {
    *uri = url;
    return S_OK;
  }
  gchar* host = nullptr;
  gchar* location = g_filename_from_uri(url.c_str(), &host, nullptr);  // nothing folded
  bool local = location && (!host || g_ascii_strcasecmp(host, "localhost") == 0);
  std::string path = location ? location : "";
  g_free(host);
  g_free(location);
  if (!local) return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);  // a remote host, bad escapes
  return LocalFileUri(path, uri);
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
    // Short of descriptors GStreamer cannot fail cleanly: say so first.
    if (SUCCEEDED(hr) && !CanOpenDescriptors(kDescriptorsPerOpen)) {
      WP_LOG_WARNING("fewer than %d descriptors left for an open",
                      kDescriptorsPerOpen);
      hr = HRESULT_FROM_WIN32(ERROR_TOO_MANY_OPEN_FILES);
    }
    SourceInfo info;
    if (SUCCEEDED(hr)) hr = ProbeMedia(uri, kProbeTimeout, &info);
    IMFMediaSource* source = nullptr;
    if (SUCCEEDED(hr)) hr = CreateMediaSource(std::move(info), &source);
    if (FAILED(hr)) {
      WP_LOG_INFO("\"%s\" not opened: 0x%08x", url.c_str(),
                   static_cast<unsigned>(hr));
      return hr;
    }
    WP_LOG_DEBUG("\"%s\" opened as %s", url.c_str(), uri.c_str());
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
