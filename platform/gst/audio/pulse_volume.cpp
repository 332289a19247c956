/*
 * Sets one playback stream's volume by making a short-lived connection to the sound server,
 * separate from the one that plays the sound. SetStreamVolume connects, lists the server's sink
 * inputs to find the stream's index, then sends the volume for that index, as each step needs the
 * result of the one before. The calling thread turns the private main loop itself through
 * RunUntil, and the callbacks run inside that loop, so the Request they fill in needs no lock.
 */
#include "pulse_volume.h"

#include <glib.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/proplist.h>
#include <pulse/volume.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace wp {
namespace {

// Bounds every wait on the server: the caller may be a host's thread.
constexpr gint64 kBoundUs = G_USEC_PER_SEC;

struct Request {
  // Borrowed from the caller of SetStreamVolume, which blocks for as long as the request is in
  // use.
  const char* stream;
  std::string pid;
  uint32_t index = PA_INVALID_INDEX;
  uint8_t channels = 0;
  bool listed = false;
  bool done = false;
  bool succeeded = false;
};

void OnSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
  auto* request = static_cast<Request*>(data);
  // A nonzero eol ends the list, and a negative one reports an error; after an error with no
  // match, index stays invalid and no volume is sent.
  if (eol) {
    request->listed = true;
    return;
  }
  if (!info || !info->name || std::strcmp(info->name, request->stream) != 0) return;
  const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
  // Stream names are unique only within a process, so another process may also have a "playback
  // 1"; the process id tells them apart.
  if (!pid || request->pid != pid) return;
  request->index = info->index;
  request->channels = info->volume.channels;
}

void OnVolumeSet(pa_context*, int success, void* data) {
  auto* request = static_cast<Request*>(data);
  request->succeeded = success != 0;
  request->done = true;
}

// Runs the loop until `until` holds, the context fails or the bound passes.
template <class Until>
bool RunUntil(pa_mainloop* loop, pa_context* context, gint64 deadline, Until until) {
  // The condition is tested before the deadline, so an answer that arrived with the last dispatch
  // still counts.
  while (!until()) {
    const pa_context_state_t state = pa_context_get_state(context);
    if (!PA_CONTEXT_IS_GOOD(state) || g_get_monotonic_time() > deadline) return false;
    // Each poll waits 10 ms at most (the timeout is in microseconds).
    if (pa_mainloop_prepare(loop, 10000) < 0 || pa_mainloop_poll(loop) < 0 ||
        pa_mainloop_dispatch(loop) < 0)
      return false;
  }
  return true;
}

}  // namespace

bool SetStreamVolume(const char* server, const char* stream, double level) {
  // One deadline covers all three waits: if connecting takes 700 ms, listing and setting share the
  // remaining 300 ms.
  const gint64 deadline = g_get_monotonic_time() + kBoundUs;
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return false;
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "windowplay volume");
  Request request;
  request.stream = stream;
  request.pid = std::to_string(getpid());
  bool set = false;
  if (context && pa_context_connect(context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
      RunUntil(loop, context, deadline,
               [&] { return pa_context_get_state(context) == PA_CONTEXT_READY; })) {
    pa_operation* list = pa_context_get_sink_input_info_list(context, OnSinkInput, &request);
    const bool listed = list && RunUntil(loop, context, deadline, [&] { return request.listed; });
    if (list) pa_operation_unref(list);
    if (listed && request.index != PA_INVALID_INDEX && request.channels > 0) {
      pa_cvolume volume;
      // PulseAudio's volume scale is cubic: a level of 0.125 becomes 0.5 of PA_VOLUME_NORM, which
      // is 32768.
      pa_cvolume_set(&volume, request.channels, pa_sw_volume_from_linear(level));
      pa_operation* change =
          pa_context_set_sink_input_volume(context, request.index, &volume, OnVolumeSet, &request);
      set = change && RunUntil(loop, context, deadline, [&] { return request.done; }) &&
            request.succeeded;
      if (change) pa_operation_unref(change);
    }
  }
  if (context) {
    // Disconnecting drops pending operations, so no callback reaches the Request on this stack
    // afterwards; the loop is freed last because the context uses its API.
    pa_context_disconnect(context);
    pa_context_unref(context);
  }
  pa_mainloop_free(loop);
  return set;
}

}  // namespace wp
