// Events posted on a session as if the session had posted them.
#include "faults.h"
#include "private_iids.h"
#include "session.h"

namespace wp::faults {
HRESULT PostSessionEvent(IMFMediaSession* session, MediaEventType type, HRESULT status,
                         const PROPVARIANT* value) {
  auto* own = AsOwn<MediaSession>(session, IID_WpMediaSession);
  if (!own) return E_INVALIDARG;
  // Ordered before the event: the subscriber's answer comes after it.
  if (type == MENewPresentation && SUCCEEDED(status)) own->ExpectPresentationTopology();
  return own->QueueEvent(type, GUID_NULL, status, value);
}
}  // namespace wp::faults
