// Finding the streams of a URI without decoding it.
#pragma once

#include <chrono>
#include <string>

#include "source.h"

typedef struct _GstElement GstElement;

namespace wp {

// How long one probe may take before it is abandoned.
constexpr std::chrono::milliseconds kProbeTimeout{10000};

// HRESULT_FROM_WIN32(ERROR_TIMEOUT): a probe that ran out of time.
constexpr HRESULT kProbeTimedOut = (HRESULT)0x800705B4;

// The element that reads `uri` (a floating reference), its own time-out, if
// it has one, bounded by `timeout`; null when no element reads it.
GstElement* MakeSourceElement(const std::string& uri, std::chrono::milliseconds timeout);

// HRESULT_FROM_WIN32(ERROR_WINHTTP_SECURE_FAILURE): an HTTPS server whose
// secure connection cannot be made (a certificate that is not trusted, for
// one), as Windows' network source reports it.
constexpr HRESULT kSecureFailure = (HRESULT)0x80072F8F;

// Parses the container of `uri` up to PAUSED (source ! parsebin, a queue and
// a fakesink per stream), reads its streams and duration, and tears the
// pipeline down. S_OK with at least one stream in `out`, or: the Win32-style
// error of a missing or unreadable resource, MF_E_UNSUPPORTED_BYTESTREAM_TYPE
// for data that is not media, has no streams or no demuxer,
// MF_E_UNSUPPORTED_SCHEME when no element reads the URI, kSecureFailure,
// kProbeTimedOut.
HRESULT ProbeMedia(const std::string& uri, std::chrono::milliseconds timeout, SourceInfo* out);

}  // namespace wp
