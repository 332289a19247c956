// Which output the audio renderer chooses, that playback through it keeps
// real time, and that choosing prints nothing on the host's stderr.
//
// The default environment has no sound server. The suites that need one run
// again as CTest tests of their own, with the environment set there:
//   AudioRendererWithServer  PULSE_SERVER names tools/test's private daemon
//   AudioRendererDeadServer  XDG_RUNTIME_DIR holds a socket nobody answers
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mfplatform.h"
#include "audio_renderer.h"
#include "support/stderr_capture.h"
#include "support/wait.h"

namespace {

using wp::test::StderrCapture;

// What the element that ends the sink bin is: its factory, or its type.
std::string OutputOf(GstElement* bin) {
  std::string name;
  GstIterator* it = gst_bin_iterate_sinks(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElement* sink = GST_ELEMENT(g_value_get_object(&item));
    // The library's own outputs have a type but no factory.
    GstElementFactory* factory = gst_element_get_factory(sink);
    name = factory ? GST_OBJECT_NAME(factory) : G_OBJECT_TYPE_NAME(sink);
    g_value_unset(&item);
  }
  gst_iterator_free(it);
  return name;
}

// Plays one second of sound through `sink` (taken); the wall time it took,
// or a negative number when it failed.
double PlayOneSecond(GstElement* sink) {
  GstElement* pipeline = gst_parse_launch(
      "audiotestsrc num-buffers=10 samplesperbuffer=4800 ! "
      "capsfilter name=tail caps=audio/x-raw,rate=48000,channels=2",
      nullptr);
  if (!pipeline) return -1;
  gst_object_ref_sink(pipeline);
  gst_bin_add(GST_BIN(pipeline), sink);
  GstElement* tail = gst_bin_get_by_name(GST_BIN(pipeline), "tail");
  const bool linked = gst_element_link(tail, sink);
  gst_object_unref(tail);
  double seconds = -1;
  const auto start = std::chrono::steady_clock::now();
  if (linked && gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND * wp::test::kSlowdown,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS)
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return seconds;
}

bool AlsaPlaybackDeviceExists() {
  for (int card = 0; card < 8; ++card)
    for (int dev = 0; dev < 8; ++dev)
      if (access(("/dev/snd/pcmC" + std::to_string(card) + "D" + std::to_string(dev) + "p").c_str(),
                 F_OK) == 0)
        return true;
  return false;
}

class AudioRendererTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
  void TearDown() override { MFShutdown(); }

  // Chooses an output with stderr watched, checks it, plays through it.
  void ExpectOutput(const std::string& factory) {
    auto renderer = wp::CreateAudioRenderer();
    StderrCapture capture;
    GstElement* sink = renderer->CreateSink();
    GstElement* unused = renderer->CreateSink();
    if (unused) gst_object_unref(gst_object_ref_sink(unused));  // as a failed build drops it
    const std::string printed = capture.Finish();
    EXPECT_EQ(printed, "");
    ASSERT_TRUE(sink);
    EXPECT_EQ(OutputOf(sink), factory);
    // Paced by the output (or the clock), not as fast as it goes.
    EXPECT_GE(PlayOneSecond(sink), 0.8);
  }
};

TEST_F(AudioRendererTest, WithoutSoundServerNullOutputKeepsTimeSilently) {
  if (std::getenv("PULSE_SERVER") || AlsaPlaybackDeviceExists() ||
      access("/var/run/pulse/native", F_OK) == 0)
    GTEST_SKIP() << "this machine has a sound output";
  ExpectOutput("fakeaudiosink");
  // Nothing was spawned to answer for a server.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime) {
    EXPECT_NE(access((std::string(runtime) + "/pulse/native").c_str(), F_OK), 0);
  }
}

TEST_F(AudioRendererTest, ShutDownRendererMakesNoSink) {
  auto renderer = wp::CreateAudioRenderer();
  renderer->Shutdown();
  EXPECT_EQ(renderer->CreateSink(), nullptr);
}

class AudioRendererWithServer : public AudioRendererTest {};

TEST_F(AudioRendererWithServer, PulseOutputKeepsTime) {
  const char* server = std::getenv("PULSE_SERVER");
  if (!server || !*server) {
    if (std::getenv("WP_TEST_REQUIRE_SERVER")) FAIL() << "no test sound server: run tools/test";
    GTEST_SKIP() << "no sound server";
  }
  ExpectOutput("PulseOutput");
}

class AudioRendererDeadServer : public AudioRendererTest {};

// A server that crashed leaves its socket behind.
TEST_F(AudioRendererDeadServer, FallsBackToNullOutputAndSpawnsNoDaemon) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!std::getenv("WP_TEST_DEAD_SERVER") || !runtime) GTEST_SKIP() << "needs its own runtime dir";
  if (std::getenv("PULSE_SERVER") || AlsaPlaybackDeviceExists()) GTEST_SKIP() << "has an output";
  const std::string dir = std::string(runtime) + "/pulse";
  const std::string path = dir + "/native";
  mkdir(runtime, 0700);
  mkdir(dir.c_str(), 0700);
  unlink(path.c_str());
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);  // bound, never listening: connections are refused

  ExpectOutput("fakeaudiosink");

  // No daemon took the socket over.
  fd = socket(AF_UNIX, SOCK_STREAM, 0);
  EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  unlink(path.c_str());
}

}  // namespace
