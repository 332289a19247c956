#include "gst_errors.h"

#include <cstring>

namespace wp {
namespace {

HRESULT FromResourceError(int code) {
  switch (code) {
    case GST_RESOURCE_ERROR_NOT_FOUND:
      return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case GST_RESOURCE_ERROR_OPEN_READ:
    case GST_RESOURCE_ERROR_OPEN_READ_WRITE:
    case GST_RESOURCE_ERROR_NOT_AUTHORIZED:
      return E_ACCESSDENIED;
    case GST_RESOURCE_ERROR_READ:
    case GST_RESOURCE_ERROR_SEEK:
      return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    default:
      return E_FAIL;
  }
}

HRESULT FromStreamError(int code, const char* debug) {
  switch (code) {
    case GST_STREAM_ERROR_TYPE_NOT_FOUND:
      // Type finding failed on the whole byte stream, not on one stream
      // of it: no topology without some stream would play it.
      return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    case GST_STREAM_ERROR_CODEC_NOT_FOUND:
    case GST_STREAM_ERROR_WRONG_TYPE:
    case GST_STREAM_ERROR_FORMAT:
    case GST_STREAM_ERROR_NOT_IMPLEMENTED:
      return MF_E_INVALIDMEDIATYPE;
    case GST_STREAM_ERROR_DECODE:
    case GST_STREAM_ERROR_DEMUX:
      return MF_E_INVALID_STREAM_DATA;
    default:
      // A flow that failed to negotiate arrives as a generic stream error.
      if (debug && std::strstr(debug, "not-negotiated")) return MF_E_INVALIDMEDIATYPE;
      return MF_E_INVALID_STREAM_DATA;
  }
}

}  // namespace

HRESULT HresultFromGstError(const GError* error, const char* debug, ErrorContext context) {
  if (!error) return E_FAIL;
  if (error->domain == GST_RESOURCE_ERROR) return FromResourceError(error->code);
  if (error->domain == GST_STREAM_ERROR) {
    // Not media, no streams, no moov, a cut header: all "not a format we read".
    if (context == ErrorContext::Probe) return MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    return FromStreamError(error->code, debug);
  }
  if (context == ErrorContext::Playback && error->domain == GST_CORE_ERROR &&
      error->code == GST_CORE_ERROR_NEGOTIATION)
    return MF_E_INVALIDMEDIATYPE;
  return E_FAIL;
}

}  // namespace wp
