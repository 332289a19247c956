/*
 * One step of what the host checks, made straight through Media Foundation
 * with nothing of windowplay in between, to tell the platform's own limits
 * from the library's faults:
 *
 *   windowplay_probe STEP CLIP WIDTHxHEIGHT RRGGBB
 *
 * plays CLIP (a picture of WIDTHxHEIGHT in the colour RRGGBB) into a window
 * of its own and then tries STEP:
 *   repaint  IMFVideoDisplayControl::RepaintVideo succeeds
 *   resume   Start after Pause starts the session again, and its clock runs
 *   resize   after the window grows and SetVideoPosition gets the new size,
 *            the picture fills it with its aspect kept
 *   seek     Start with a VT_I8 position while started moves the clock there
 *   rotation CLIP is stored turned (make-clips' turned.mp4, upright
 *            WIDTHxHEIGHT): its source states the turn on the video
 *            stream's type, the video processor takes it, and played
 *            through the processor the picture shows upright
 * Exit code: 0 the platform does it, 1 it does not, 2 the clip never played.
 * The topology is built as any player's is: a renderer per selected stream,
 * NV12 chosen where a video stream offers it (without that, Wine shows no
 * picture at all).
 */
#include <initguid.h>

#include <windows.h>

#include <cguid.h>
#include <evr.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "screen.h"

// The video processor's class; mingw-w64's wmcodecdsp.h leaves it out.
DEFINE_GUID(CLSID_VideoProcessorMFT, 0x88753b26, 0x5b24, 0x49bd, 0xb2, 0xe7, 0x0c, 0x44, 0x5c,
            0x78, 0xc9, 0x82);

namespace {

const DWORD kEventTimeoutMs = 10000;

// The rotation step's processor, set to its turn: placed before the video
// renderer by AddBranch when set.
IMFTransform* g_turning = NULL;

template <class T>
void SafeRelease(T*& p) {
  if (p) {
    p->Release();
    p = NULL;
  }
}

// Leaves without running the platform's DLL detach code: Wine's media
// platform can crash or hang there while a session is still up.
[[noreturn]] void Leave(int code) {
  fflush(stdout);
  TerminateProcess(GetCurrentProcess(), code);
  ExitProcess(code);
}

void Fail(const char* step, HRESULT hr) {
  printf("  probe: %s failed: 0x%08lx\n", step, (unsigned long)hr);
  Leave(2);
}

// Waits, pumping messages, for the session event `want` (for
// MESessionTopologyStatus, the topology's READY); its status, or a failure
// of its own.
HRESULT WaitFor(IMFMediaSession* session, MediaEventType want, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    IMFMediaEvent* event = NULL;
    HRESULT hr = session->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event);
    if (hr == MF_E_NO_EVENTS_AVAILABLE) {
      if (GetTickCount() - start > timeoutMs) return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
      screen_pump(5);
      continue;
    }
    if (FAILED(hr)) return hr;
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    UINT32 topoStatus = 0;
    event->GetType(&type);
    event->GetStatus(&status);
    if (type == MESessionTopologyStatus) event->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &topoStatus);
    SafeRelease(event);
    if (FAILED(status) || type == MEError) return FAILED(status) ? status : E_FAIL;
    if (type == want && (want != MESessionTopologyStatus || topoStatus == MF_TOPOSTATUS_READY)) {
      return S_OK;
    }
  }
}

void PreferNV12(IMFMediaTypeHandler* handler) {
  DWORD count = 0;
  if (FAILED(handler->GetMediaTypeCount(&count))) return;
  for (DWORD i = 0; i < count; i++) {
    IMFMediaType* type = NULL;
    GUID subtype = GUID_NULL;
    if (FAILED(handler->GetMediaTypeByIndex(i, &type))) return;
    bool nv12 = SUCCEEDED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) && subtype == MFVideoFormat_NV12;
    if (nv12) handler->SetCurrentMediaType(type);
    SafeRelease(type);
    if (nv12) return;
  }
}

// Adds a source node and a renderer node for stream `index` if it is selected.
HRESULT AddBranch(IMFTopology* topology, IMFMediaSource* source, IMFPresentationDescriptor* pd,
                  DWORD index, HWND hwnd) {
  IMFStreamDescriptor* sd = NULL;
  IMFMediaTypeHandler* handler = NULL;
  IMFActivate* activate = NULL;
  IMFTopologyNode* sourceNode = NULL;
  IMFTopologyNode* outputNode = NULL;
  IMFTopologyNode* turningNode = NULL;
  BOOL selected = FALSE;
  GUID major = GUID_NULL;

  HRESULT hr = pd->GetStreamDescriptorByIndex(index, &selected, &sd);
  if (SUCCEEDED(hr) && selected) {
    hr = sd->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr)) hr = handler->GetMajorType(&major);
    if (SUCCEEDED(hr) && major == MFMediaType_Video) {
      PreferNV12(handler);
      hr = MFCreateVideoRendererActivate(hwnd, &activate);
    } else if (SUCCEEDED(hr)) {
      hr = major == MFMediaType_Audio ? MFCreateAudioRendererActivate(&activate) : E_FAIL;
    }
    if (SUCCEEDED(hr)) hr = MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &sourceNode);
    if (SUCCEEDED(hr)) hr = sourceNode->SetUnknown(MF_TOPONODE_SOURCE, source);
    if (SUCCEEDED(hr)) hr = sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd);
    if (SUCCEEDED(hr)) hr = sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd);
    if (SUCCEEDED(hr)) hr = topology->AddNode(sourceNode);
    if (SUCCEEDED(hr)) hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &outputNode);
    if (SUCCEEDED(hr)) hr = outputNode->SetObject(activate);
    if (SUCCEEDED(hr)) hr = topology->AddNode(outputNode);
    if (SUCCEEDED(hr) && major == MFMediaType_Video && g_turning) {
      hr = MFCreateTopologyNode(MF_TOPOLOGY_TRANSFORM_NODE, &turningNode);
      if (SUCCEEDED(hr)) hr = turningNode->SetObject(g_turning);
      if (SUCCEEDED(hr)) hr = topology->AddNode(turningNode);
      if (SUCCEEDED(hr)) hr = sourceNode->ConnectOutput(0, turningNode, 0);
      if (SUCCEEDED(hr)) hr = turningNode->ConnectOutput(0, outputNode, 0);
    } else if (SUCCEEDED(hr)) {
      hr = sourceNode->ConnectOutput(0, outputNode, 0);
    }
  }
  SafeRelease(turningNode);
  SafeRelease(sd);
  SafeRelease(handler);
  SafeRelease(activate);
  SafeRelease(sourceNode);
  SafeRelease(outputNode);
  return hr;
}

// Opens `path` into `hwnd` and starts it; the session, playing.
IMFMediaSession* Play(const wchar_t* path, HWND hwnd) {
  IMFMediaSession* session = NULL;
  IMFSourceResolver* resolver = NULL;
  IUnknown* object = NULL;
  IMFMediaSource* source = NULL;
  IMFPresentationDescriptor* pd = NULL;
  IMFTopology* topology = NULL;
  MF_OBJECT_TYPE objectType = MF_OBJECT_INVALID;
  DWORD count = 0;
  PROPVARIANT start;

  HRESULT hr = MFCreateMediaSession(NULL, &session);
  if (FAILED(hr)) Fail("MFCreateMediaSession", hr);
  hr = MFCreateSourceResolver(&resolver);
  if (SUCCEEDED(hr)) {
    hr = resolver->CreateObjectFromURL(path, MF_RESOLUTION_MEDIASOURCE, NULL, &objectType,
                                       &object);
  }
  if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IMFMediaSource, (void**)&source);
  if (FAILED(hr)) Fail("resolving the clip", hr);
  hr = source->CreatePresentationDescriptor(&pd);
  if (SUCCEEDED(hr)) hr = MFCreateTopology(&topology);
  if (SUCCEEDED(hr)) hr = pd->GetStreamDescriptorCount(&count);
  for (DWORD i = 0; SUCCEEDED(hr) && i < count; i++) hr = AddBranch(topology, source, pd, i, hwnd);
  if (SUCCEEDED(hr)) hr = session->SetTopology(0, topology);
  if (SUCCEEDED(hr)) hr = WaitFor(session, MESessionTopologyStatus, kEventTimeoutMs);
  if (FAILED(hr)) Fail("the topology", hr);
  PropVariantInit(&start);
  hr = session->Start(&GUID_NULL, &start);
  if (SUCCEEDED(hr)) hr = WaitFor(session, MESessionStarted, kEventTimeoutMs);
  if (FAILED(hr)) Fail("starting", hr);
  // The session holds what it plays.
  SafeRelease(resolver);
  SafeRelease(object);
  SafeRelease(source);
  SafeRelease(pd);
  SafeRelease(topology);
  return session;
}

IMFVideoDisplayControl* DisplayControl(IMFMediaSession* session) {
  IMFVideoDisplayControl* display = NULL;
  HRESULT hr = MFGetService(session, MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                            (void**)&display);
  if (FAILED(hr)) Fail("MFGetService(MR_VIDEO_RENDER_SERVICE)", hr);
  return display;
}

MFTIME ClockTime(IMFMediaSession* session) {
  IMFClock* clock = NULL;
  IMFPresentationClock* presentation = NULL;
  MFTIME time = -1;
  if (SUCCEEDED(session->GetClock(&clock)) &&
      SUCCEEDED(clock->QueryInterface(IID_IMFPresentationClock, (void**)&presentation))) {
    presentation->GetTime(&time);
  }
  SafeRelease(presentation);
  SafeRelease(clock);
  return time;
}

int Repaint(IMFMediaSession* session) {
  IMFVideoDisplayControl* display = DisplayControl(session);
  HRESULT hr = display->RepaintVideo();
  printf("  probe: RepaintVideo -> 0x%08lx\n", (unsigned long)hr);
  return SUCCEEDED(hr) ? 0 : 1;
}

int Resume(IMFMediaSession* session) {
  PROPVARIANT start;
  HRESULT hr = session->Pause();
  if (SUCCEEDED(hr)) hr = WaitFor(session, MESessionPaused, kEventTimeoutMs);
  if (FAILED(hr)) {
    // The clip played: a platform that cannot pause it cannot resume it.
    printf("  probe: pausing failed: 0x%08lx\n", (unsigned long)hr);
    return 1;
  }
  screen_pump(300);
  PropVariantInit(&start);
  hr = session->Start(NULL, &start);
  if (SUCCEEDED(hr)) hr = WaitFor(session, MESessionStarted, 3000);
  MFTIME before = ClockTime(session);
  screen_pump(500);
  MFTIME after = ClockTime(session);
  printf("  probe: Start after Pause -> 0x%08lx; clock %.0f -> %.0f ms over 500 ms\n",
         (unsigned long)hr, before / 10000.0, after / 10000.0);
  return SUCCEEDED(hr) && after - before >= 2000000 ? 0 : 1;
}

int Seek(IMFMediaSession* session) {
  PROPVARIANT start;
  PropVariantInit(&start);
  start.vt = VT_I8;
  start.hVal.QuadPart = 20000000;  // 2 s into a 5 s clip
  HRESULT hr = session->Start(&GUID_NULL, &start);
  if (SUCCEEDED(hr)) hr = WaitFor(session, MESessionStarted, 3000);
  screen_pump(200);
  MFTIME after = ClockTime(session);
  printf("  probe: Start at 2000 ms while started -> 0x%08lx; clock %.0f ms 200 ms later\n",
         (unsigned long)hr, after / 10000.0);
  return SUCCEEDED(hr) && after >= 19600000 ? 0 : 1;
}

int Resize(IMFMediaSession* session, HWND hwnd, int width, int height, screen_rgb colour) {
  IMFVideoDisplayControl* display = DisplayControl(session);
  RECT rc = {0, 0, 400, 400};
  screen_shot shot;
  char what[256];
  SetWindowPos(hwnd, NULL, 0, 0, rc.right, rc.bottom, SWP_NOMOVE | SWP_NOZORDER);
  HRESULT hr = display->SetVideoPosition(NULL, &rc);
  screen_pump(500);
  if (FAILED(hr)) {
    printf("  probe: SetVideoPosition -> 0x%08lx\n", (unsigned long)hr);
    return 1;
  }
  if (screen_take(hwnd, "probe_resize", &shot) != 0) Leave(2);
  int shown = screen_shows(&shot, width, height, colour, what, sizeof what);
  printf("  probe: after SetVideoPosition(400x400): %s\n", what);
  screen_free(&shot);
  return shown ? 0 : 1;
}

// The turn the source states on its first video stream's current type (NV12
// chosen first, as a player chooses it); 0 when it states none.
UINT32 StatedTurn(const wchar_t* path) {
  IMFSourceResolver* resolver = NULL;
  IUnknown* object = NULL;
  IMFMediaSource* source = NULL;
  IMFPresentationDescriptor* pd = NULL;
  MF_OBJECT_TYPE objectType = MF_OBJECT_INVALID;
  DWORD count = 0;
  UINT32 turn = 0;
  HRESULT hr = MFCreateSourceResolver(&resolver);
  if (SUCCEEDED(hr)) {
    hr = resolver->CreateObjectFromURL(path, MF_RESOLUTION_MEDIASOURCE, NULL, &objectType,
                                       &object);
  }
  if (SUCCEEDED(hr)) hr = object->QueryInterface(IID_IMFMediaSource, (void**)&source);
  if (SUCCEEDED(hr)) hr = source->CreatePresentationDescriptor(&pd);
  if (SUCCEEDED(hr)) hr = pd->GetStreamDescriptorCount(&count);
  if (FAILED(hr)) Fail("resolving the clip", hr);
  for (DWORD i = 0; i < count; i++) {
    IMFStreamDescriptor* sd = NULL;
    IMFMediaTypeHandler* handler = NULL;
    IMFMediaType* type = NULL;
    BOOL selected = FALSE;
    GUID major = GUID_NULL;
    if (SUCCEEDED(pd->GetStreamDescriptorByIndex(i, &selected, &sd)) &&
        SUCCEEDED(sd->GetMediaTypeHandler(&handler)) && SUCCEEDED(handler->GetMajorType(&major)) &&
        major == MFMediaType_Video) {
      PreferNV12(handler);
      UINT32 stated = 0;
      hr = handler->GetCurrentMediaType(&type);
      if (SUCCEEDED(hr)) hr = type->GetUINT32(MF_MT_VIDEO_ROTATION, &stated);
      printf("  probe: the video stream's MF_MT_VIDEO_ROTATION: 0x%08lx, %u\n", (unsigned long)hr,
             SUCCEEDED(hr) ? stated : 0);
      if (SUCCEEDED(hr)) turn = stated;
      count = 0;
    }
    SafeRelease(type);
    SafeRelease(handler);
    SafeRelease(sd);
  }
  source->Shutdown();
  SafeRelease(pd);
  SafeRelease(source);
  SafeRelease(object);
  SafeRelease(resolver);
  return turn;
}

int Rotation(const wchar_t* path, HWND hwnd, int width, int height) {
  const screen_rgb upright[4] = {{0, 255, 0}, {0, 0, 255}, {255, 0, 0}, {255, 0, 0}};
  UINT32 turn = StatedTurn(path);
  if (turn == 0) {
    printf("  probe: the platform states no turn for a clip stored turned\n");
    return 1;
  }
  IMFVideoProcessorControl2* control = NULL;
  HRESULT hr = CoCreateInstance(CLSID_VideoProcessorMFT, NULL, CLSCTX_INPROC_SERVER,
                                IID_IMFTransform, (void**)&g_turning);
  printf("  probe: CoCreateInstance(CLSID_VideoProcessorMFT) -> 0x%08lx\n", (unsigned long)hr);
  if (SUCCEEDED(hr)) {
    hr = g_turning->QueryInterface(IID_IMFVideoProcessorControl2, (void**)&control);
    printf("  probe: IMFVideoProcessorControl2 -> 0x%08lx\n", (unsigned long)hr);
  }
  if (SUCCEEDED(hr)) {
    hr = control->SetRotationOverride(turn);
    printf("  probe: SetRotationOverride(%u) -> 0x%08lx\n", turn, (unsigned long)hr);
  }
  SafeRelease(control);
  if (FAILED(hr)) return 1;
  Play(path, hwnd);
  screen_pump(700);
  screen_shot shot;
  char what[256];
  if (screen_take(hwnd, "probe_rotation", &shot) != 0) Leave(2);
  int shown = screen_shows_quarters(&shot, width, height, upright, what, sizeof what);
  printf("  probe: through the video processor: %s\n", what);
  screen_free(&shot);
  return shown ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 0, height = 0;
  unsigned colour = 0;
  wchar_t path[MAX_PATH];
  if (argc != 5 || sscanf(argv[3], "%dx%d", &width, &height) != 2 ||
      sscanf(argv[4], "%x", &colour) != 1 ||
      MultiByteToWideChar(CP_ACP, 0, argv[2], -1, path, MAX_PATH) == 0) {
    fprintf(stderr,
            "usage: windowplay_probe repaint|resume|resize|seek|rotation CLIP WIDTHxHEIGHT "
            "RRGGBB\n");
    return 2;
  }
  screen_rgb rgb = {(unsigned char)(colour >> 16), (unsigned char)(colour >> 8),
                    (unsigned char)colour};
  HRESULT hr = MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) Fail("MFStartup", hr);
  HWND hwnd = screen_window("windowplay probe", 960, 40, 320, 240);
  if (strcmp(argv[1], "rotation") == 0) Leave(Rotation(path, hwnd, width, height));
  IMFMediaSession* session = Play(path, hwnd);
  screen_pump(500);

  int code = 2;
  if (strcmp(argv[1], "repaint") == 0) {
    code = Repaint(session);
  } else if (strcmp(argv[1], "resume") == 0) {
    code = Resume(session);
  } else if (strcmp(argv[1], "seek") == 0) {
    code = Seek(session);
  } else if (strcmp(argv[1], "resize") == 0) {
    code = Resize(session, hwnd, width, height, rgb);
  } else {
    fprintf(stderr, "windowplay_probe: no step %s\n", argv[1]);
  }
  Leave(code);
}
