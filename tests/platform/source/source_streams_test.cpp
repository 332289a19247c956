// Stream identity: the ids a source reports are the ones decodebin3 offers
// the session for a local file, and streams without a decoder keep their
// place.
#include <arpa/inet.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/source/source_support.h"
#include "source_probe.h"
#include "support/wait.h"

namespace wp::test {
namespace {

void LinkToFakeSink(GstElement*, GstPad* pad, gpointer pipeline) {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline), sink);
  gst_element_sync_state_with_parent(sink);
  GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
  gst_pad_link(pad, sinkPad);
  gst_object_unref(sinkPad);
}

// The stream ids of the last collection decodebin3 posts before prerolling,
// reading a local file as the session does: from filesrc, not through
// uridecodebin3, which now and then never prerolled here under load.
std::vector<std::string> DecodebinStreamIds(const std::string& uri) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* file = gst_element_factory_make("filesrc", nullptr);
  GstElement* decodebin = gst_element_factory_make("decodebin3", nullptr);
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  g_object_set(file, "location", path, nullptr);
  g_free(path);
  gst_bin_add_many(GST_BIN(pipeline), file, decodebin, nullptr);
  gst_element_link(file, decodebin);
  g_signal_connect(decodebin, "pad-added", G_CALLBACK(LinkToFakeSink), pipeline);
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  GstBus* bus = gst_element_get_bus(pipeline);
  std::vector<std::string> ids;
  bool done = false;
  while (!done) {
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, std::chrono::nanoseconds(kPlatformBound).count(),
        static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ASYNC_DONE |
                                    GST_MESSAGE_STREAM_COLLECTION));
    if (!message) {
      ADD_FAILURE() << "decodebin3 did not preroll " << uri;
      break;
    }
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_COLLECTION) {
      GstStreamCollection* collection = nullptr;
      gst_message_parse_stream_collection(message, &collection);
      ids.clear();
      for (guint i = 0; i < gst_stream_collection_get_size(collection); ++i)
        ids.push_back(gst_stream_get_stream_id(gst_stream_collection_get_stream(collection, i)));
      gst_object_unref(collection);
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      ADD_FAILURE() << "decodebin3 failed on " << uri;
      done = true;
    } else {
      done = GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline);
    }
    gst_message_unref(message);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return ids;
}

std::vector<std::string> DecodableIds(const SourceInfo& info) {
  std::vector<std::string> ids;
  for (const StreamInfo& s : info.streams)
    if (s.decodable) ids.push_back(s.streamId);
  return ids;
}

// Takes every decoder of some caps out of the registry's reach for its life.
class DecodersHidden {
 public:
  explicit DecodersHidden(const char* caps) {
    GstCaps* filter = gst_caps_from_string(caps);
    GList* all =
        gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    GList* matching = gst_element_factory_list_filter(all, filter, GST_PAD_SINK, FALSE);
    for (GList* l = matching; l; l = l->next) {
      auto* feature = GST_PLUGIN_FEATURE(gst_object_ref(l->data));
      hidden_.push_back({feature, gst_plugin_feature_get_rank(feature)});
      gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    }
    gst_plugin_feature_list_free(matching);
    gst_plugin_feature_list_free(all);
    gst_caps_unref(filter);
  }
  ~DecodersHidden() {
    for (auto& [feature, rank] : hidden_) {
      gst_plugin_feature_set_rank(feature, rank);
      gst_object_unref(feature);
    }
  }
  size_t count() const { return hidden_.size(); }

 private:
  std::vector<std::pair<GstPluginFeature*, guint>> hidden_;
};

class StreamIds : public SourceTest, public testing::WithParamInterface<const char*> {};

TEST_P(StreamIds, AreTheOnesUridecodebin3Offers) {
  ComPtr<IMFMediaSource> source;
  ASSERT_EQ(Resolve(MediaPathW(GetParam()), &source), S_OK);
  const SourceInfo* info = MediaSourceInfo(source.get());
  ASSERT_NE(info, nullptr);
  std::vector<std::string> ours = DecodableIds(*info);
  EXPECT_EQ(ours.size(), info->streams.size());  // every stream of these files decodes
  EXPECT_EQ(DecodebinStreamIds(info->uri), ours);
  source->Shutdown();
}

INSTANTIATE_TEST_SUITE_P(Media, StreamIds,
                         testing::Values("av.mp4", "two_audio.mkv", "av_subs.mkv", "video.h264",
                                         "tone.wav"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(SourceTest, StreamWithoutDecoderKeepsItsPlace) {
  ComPtr<IMFMediaSource> full;
  ASSERT_EQ(Resolve(MediaPathW("two_audio.mkv"), &full), S_OK);
  const SourceInfo before = *MediaSourceInfo(full.get());
  full->Shutdown();
  ASSERT_EQ(before.streams.size(), 3u);

  // The first audio stream (AAC) is the middle one: the Vorbis after it must not move.
  DecodersHidden noAac("audio/mpeg, mpegversion=(int)4, stream-format=(string)raw");
  ASSERT_GT(noAac.count(), 0u);
  ComPtr<IMFMediaSource> source;
  ASSERT_EQ(Resolve(MediaPathW("two_audio.mkv"), &source), S_OK);
  const SourceInfo* info = MediaSourceInfo(source.get());
  ASSERT_NE(info, nullptr);
  ASSERT_EQ(info->streams.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(info->streams[i].index, i);
    EXPECT_EQ(info->streams[i].streamId, before.streams[i].streamId);
    EXPECT_EQ(info->streams[i].majorType, before.streams[i].majorType);
    EXPECT_EQ(info->streams[i].decodable, i != 1);
  }
  // Still the default audio stream: rejecting it is the session's business.
  ComPtr<IMFPresentationDescriptor> pd = CreatePD(source.get());
  Stream aac = StreamAt(pd.get(), 1);
  EXPECT_TRUE(aac.selected);
  EXPECT_EQ(aac.major, MFMediaType_Audio);
  EXPECT_FALSE(StreamDescriptorInfo(aac.sd.get())->decodable);
  // decodebin3 leaves the stream out; the ids of the others still match.
  EXPECT_EQ(DecodebinStreamIds(info->uri), DecodableIds(*info));
  source->Shutdown();
}

// Accepts one connection and never answers it.
class SilentServer {
 public:
  SilentServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 4) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { close(listener_); }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
};

TEST_F(SourceTest, ProbeGivesUpOnASilentServer) {
  if (!gst_uri_protocol_is_supported(GST_URI_SRC, "http")) GTEST_SKIP() << "no http source";
  SilentServer server;  // the kernel completes the handshake; nothing is ever sent
  ASSERT_NE(server.port(), 0);
  std::string uri = "http://127.0.0.1:" + std::to_string(server.port()) + "/av.mp4";
  SourceInfo info;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ProbeMedia(uri, std::chrono::milliseconds(300), &info), kProbeTimedOut);
  // Bounded by the probe's own limit, not the source's default time-out (15 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(info.streams.empty());
}

}  // namespace
}  // namespace wp::test
