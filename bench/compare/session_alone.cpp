// The platform's media session alone, with no player: resolve the file, set
// its topology (every stream to its renderer, window 0), wait for the
// topology to be ready, then start and play to the end. Marks on stdout for
// the driver (see bench_util.h).
//
//   wp_bench_session FILE
#include <unistd.h>

#include <string>

#include "bench_util.h"
#include "comptr.h"
#include "mfplatform.h"

using wp::ComPtr;

namespace {

// Ends the process at once through _exit, which skips destructors and the stdio flush. That is why
// the error line is flushed by hand first: on a pipe it would otherwise be lost.
[[noreturn]] void Fail(const char* what, HRESULT hr) {
  printf("wp error %s 0x%08x\n", what, static_cast<unsigned>(hr));
  fflush(stdout);
  _exit(1);
}

// Each byte becomes one wide character from 1 to 255, with no decoding: the two bytes 0xC3 0xA9
// give two characters. Without the cast, a signed char of 0xC3 would be widened to a negative
// value instead of 195.
std::wstring Widen(const char* text) {
  std::wstring out;
  for (const char* p = text; *p; ++p) out.push_back(static_cast<unsigned char>(*p));
  return out;
}

// A branch for each stream the descriptor selects.
HRESULT BuildTopology(IMFMediaSource* source, IMFPresentationDescriptor* pd, IMFTopology** out) {
  ComPtr<IMFTopology> topology;
  HRESULT hr = MFCreateTopology(topology.put());
  DWORD count = 0;
  if (SUCCEEDED(hr)) hr = pd->GetStreamDescriptorCount(&count);
  // The first failure stays in hr: later steps are skipped and the loop condition ends the loop.
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> sd;
    ComPtr<IMFMediaTypeHandler> handler;
    GUID major = GUID_NULL;
    hr = pd->GetStreamDescriptorByIndex(i, &selected, sd.put());
    // Two cases leave here: a deselected stream moves on to the next with hr still good, a failure
    // ends the loop.
    if (FAILED(hr) || !selected) continue;
    hr = sd->GetMediaTypeHandler(handler.put());
    if (SUCCEEDED(hr)) hr = handler->GetMajorType(&major);
    ComPtr<IMFActivate> activate;
    if (SUCCEEDED(hr) && major == MFMediaType_Audio) {
      hr = MFCreateAudioRendererActivate(activate.put());
    } else if (SUCCEEDED(hr) && major == MFMediaType_Video) {
      hr = MFCreateVideoRendererActivate(nullptr, activate.put());
    } else {
      // Streams of other major types get no branch and are no error. A failed handler or type
      // query also lands here, but its hr then ends the loop.
      continue;
    }
    ComPtr<IMFTopologyNode> sourceNode, outputNode;
    if (SUCCEEDED(hr)) hr = MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, sourceNode.put());
    // A source node is tied to its stream by three attributes together: the source, the
    // presentation descriptor and the stream descriptor.
    if (SUCCEEDED(hr)) hr = sourceNode->SetUnknown(MF_TOPONODE_SOURCE, source);
    if (SUCCEEDED(hr)) hr = sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd);
    if (SUCCEEDED(hr)) hr = sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd.get());
    if (SUCCEEDED(hr)) hr = topology->AddNode(sourceNode.get());
    if (SUCCEEDED(hr)) hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, outputNode.put());
    if (SUCCEEDED(hr)) hr = outputNode->SetObject(activate.get());
    if (SUCCEEDED(hr)) hr = topology->AddNode(outputNode.get());
    if (SUCCEEDED(hr)) hr = sourceNode->ConnectOutput(0, outputNode.get(), 0);
  }
  // The caller receives the reference only on success. After a failure *out is untouched and the
  // partial topology is released with the local pointer.
  if (SUCCEEDED(hr)) *out = topology.detach();
  return hr;
}

// Blocks until an event of `type` (and, for a topology status, READY) comes.
void WaitFor(IMFMediaSession* session, MediaEventType type, const char* what) {
  // Events of other types are taken off the queue and dropped, so the waits must be called in the
  // order the session raises their events. There is no timeout: GetEvent with flags 0 blocks.
  for (;;) {
    ComPtr<IMFMediaEvent> event;
    HRESULT hr = session->GetEvent(0, event.put());
    if (FAILED(hr)) Fail(what, hr);
    MediaEventType got = 0;
    HRESULT status = S_OK;
    event->GetType(&got);
    event->GetStatus(&status);
    // Checked before the type, so a failed event of any kind ends the run instead of leaving it
    // waiting for one that may not come.
    if (FAILED(status)) Fail(what, status);
    if (got != type) continue;
    // Topology status is raised for several stages, so its type alone is not enough: the loop goes
    // on until the value is READY.
    if (type != MESessionTopologyStatus) return;
    UINT32 topoStatus = 0;
    if (SUCCEEDED(event->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &topoStatus)) &&
        topoStatus == MF_TOPOSTATUS_READY)
      return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  BenchMark("main");
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) Fail("startup", hr);
  BenchMark("open");

  ComPtr<IMFSourceResolver> resolver;
  ComPtr<IUnknown> object;
  ComPtr<IMFMediaSource> source;
  ComPtr<IMFPresentationDescriptor> pd;
  ComPtr<IMFTopology> topology;
  ComPtr<IMFMediaSession> session;
  MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
  hr = MFCreateSourceResolver(resolver.put());
  if (SUCCEEDED(hr))
    hr = resolver->CreateObjectFromURL(Widen(argv[1]).c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr,
                                       &type, object.put());
  if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IMFMediaSource, source.put_void());
  if (SUCCEEDED(hr)) hr = source->CreatePresentationDescriptor(pd.put());
  if (FAILED(hr)) Fail("resolve", hr);
  BenchMark("resolved");
  hr = BuildTopology(source.get(), pd.get(), topology.put());
  if (SUCCEEDED(hr)) hr = MFCreateMediaSession(nullptr, session.put());
  // Success here only means the request was accepted; the topology is resolved asynchronously,
  // hence the wait for READY before Start.
  if (SUCCEEDED(hr)) hr = session->SetTopology(0, topology.get());
  if (FAILED(hr)) Fail("topology", hr);
  WaitFor(session.get(), MESessionTopologyStatus, "ready");
  BenchMark("ready");

  PROPVARIANT start;
  // An empty variant asks to start from the current position, which for a new session is the
  // beginning.
  PropVariantInit(&start);
  hr = session->Start(&GUID_NULL, &start);
  if (FAILED(hr)) Fail("start", hr);
  WaitFor(session.get(), MESessionStarted, "started");
  BenchMark("playing");
  WaitFor(session.get(), MESessionEnded, "ended");
  BenchMark("ended");
  fflush(stdout);
  _exit(0);
}
