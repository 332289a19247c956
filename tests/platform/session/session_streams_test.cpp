// The media session and the streams it plays: those it cannot decode, a
// chained file's new presentation, and a topology set again and again.
#include "platform/session/session_fixture.h"

namespace {

using namespace session_test;

// Makes every installed decoder for some caps unusable, for real, in this
// process only, and puts them back afterwards.
class DecoderAbsent : public SessionTest {
 protected:
  void Remove(const char* caps) {
    GstCaps* wanted = gst_caps_from_string(caps);
    GList* all = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER,
                                                       GST_RANK_NONE);
    GList* matching = gst_element_factory_list_filter(all, wanted, GST_PAD_SINK, FALSE);
    for (GList* l = matching; l; l = l->next) {
      auto* feature = GST_PLUGIN_FEATURE(l->data);
      saved.emplace_back(GST_ELEMENT_FACTORY(gst_object_ref(feature)),
                         gst_plugin_feature_get_rank(feature));
      gst_plugin_feature_set_rank(feature, GST_RANK_NONE);
    }
    gst_plugin_feature_list_free(matching);
    gst_plugin_feature_list_free(all);
    gst_caps_unref(wanted);
    ASSERT_FALSE(saved.empty()) << "no decoder for " << caps;
  }
  void TearDown() override {
    for (auto& [factory, rank] : saved) {
      gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(factory), rank);
      gst_object_unref(factory);
    }
    SessionTest::TearDown();
  }
  std::vector<std::pair<GstElementFactory*, guint>> saved;
};

TEST_F(DecoderAbsent, BeforeResolvingTheTopologyIsRefused) {
  Remove("video/x-h264");
  source = wp::test::ResolveClip("av.mp4");
  ASSERT_TRUE(source);
  topology = wp::test::BuildTopology(source.get(), nullptr);
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  EXPECT_EQ(Expect(MESessionTopologySet), MF_E_INVALIDMEDIATYPE);
}

TEST_F(DecoderAbsent, AfterResolvingThePipelineReportsIt) {
  source = wp::test::ResolveClip("av.mp4");
  ASSERT_TRUE(source);
  topology = wp::test::BuildTopology(source.get(), nullptr);
  Remove("video/x-h264");
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  EXPECT_EQ(Expect(MESessionTopologySet), S_OK);
  EXPECT_EQ(Expect(MEError), MF_E_INVALIDMEDIATYPE);
  EXPECT_LT(recorder->WaitFor(MESessionTopologyStatus, 500ms), 0);
}

// A chained file replaces its streams mid-play: the session announces the
// new presentation with a descriptor of the new streams, and takes the
// topology the subscriber sets for it. The same when the first chain is
// still being readied as the second arrives (a short first chain, or a slow
// sound output): the sound output's first buffer is held until both
// chains' outputs have one.
class ChainedFile : public SessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ChainedFile, NewPresentationIsAnnouncedOnceStarted) {
  const bool secondArrivesBeforeReady = GetParam();
  if (secondArrivesBeforeReady) wp::faults::Hold(wp::faults::Gate::SoundOutputFirstBuffer);
  source = wp::test::ResolveClip("chained.ogg");
  ASSERT_TRUE(source);
  auto hookSource = std::make_shared<ComPtr<IMFMediaSource>>(source.Clone());
  recorder->SetHook([hookSource](IMFMediaSession* s, const wp::test::RecordedEvent& e) {
    if (e.type != MENewPresentation) return;
    PROPVARIANT value = Empty();
    if (FAILED(e.event->GetValue(&value)) || value.vt != VT_UNKNOWN) return;
    auto pd = wp::QueryAs<IMFPresentationDescriptor>(value.punkVal, IID_IMFPresentationDescriptor);
    PropVariantClear(&value);
    if (!pd) return;
    auto next = wp::test::BuildTopology(hookSource->get(), pd.get());
    if (next) s->SetTopology(0, next.get());
  });
  topology = wp::test::BuildTopology(source.get(), nullptr);
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  if (secondArrivesBeforeReady) {
    const bool both = wp::faults::WaitUntilHeld(wp::faults::Gate::SoundOutputFirstBuffer, 2,
                                                wp::test::kPlatformBound);
    wp::faults::Release(wp::faults::Gate::SoundOutputFirstBuffer);
    // When GStreamer hands out the second chain is its own choice: on a
    // loaded machine it has kept it back past the bound (1 run in 100).
    if (!both) GTEST_SKIP() << "the second chain never reached an output while the first was held";
  }
  ASSERT_EQ(Expect(MESessionTopologyStatus), S_OK);
  Start();
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Expect(MESessionStarted), S_OK);
  EXPECT_EQ(Expect(MENewPresentation, 5s * wp::test::kSlowdown), S_OK);
  size_t announced = marker;
  EXPECT_GT(Clock(), 0);
  EXPECT_EQ(Expect(MESessionTopologySet), S_OK);
  EXPECT_EQ(Expect(MESessionTopologyStatus), S_OK);
  // Both parts are played: the end comes after the whole 3 s.
  EXPECT_EQ(Expect(MEEndOfPresentation, 5s * wp::test::kSlowdown), S_OK);
  EXPECT_EQ(Expect(MESessionEnded), S_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);
  // The new presentation's value was a descriptor with the second part's stream.
  auto events = recorder->Events();
  ASSERT_GE(announced, 1u);
  PROPVARIANT value = Empty();
  ASSERT_EQ(events[announced - 1].event->GetValue(&value), S_OK);
  auto pd = wp::QueryAs<IMFPresentationDescriptor>(value.punkVal, IID_IMFPresentationDescriptor);
  PropVariantClear(&value);
  ASSERT_TRUE(pd);
  DWORD count = 0;
  pd->GetStreamDescriptorCount(&count);
  ASSERT_EQ(count, 1u);
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> sd;
  ASSERT_EQ(pd->GetStreamDescriptorByIndex(0, &selected, sd.put()), S_OK);
  EXPECT_TRUE(selected);
  ComPtr<IMFMediaTypeHandler> handler;
  GUID major = GUID_NULL;
  sd->GetMediaTypeHandler(handler.put());
  handler->GetMajorType(&major);
  EXPECT_EQ(major, MFMediaType_Audio);
  recorder->SetHook(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainedFile, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "SecondArrivesBeforeTheFirstIsReady"
                                             : "InTurn";
                         });



// A topology that leaves a stream out, set again and again as the player's
// recovery does: each one becomes ready (decodebin3 does not always report
// its selection, which once left one in ten waiting forever under load).
TEST_F(SessionTest, EveryTopologyOfARepeatedSetBecomesReady) {
  source = wp::test::ResolveClip("av.mp4");
  ASSERT_TRUE(source);
  for (int i = 0; i < 20; ++i) {
    ComPtr<IMFPresentationDescriptor> pd;
    source->CreatePresentationDescriptor(pd.put());
    pd->DeselectStream(1);
    auto t = wp::test::BuildTopology(source.get(), pd.get());
    size_t before = recorder->Count();
    ASSERT_EQ(session->SetTopology(0, t.get()), S_OK);
    ASSERT_GE(recorder->WaitFor(MESessionTopologyStatus, wp::test::kPlatformBound, before), 0)
        << "iteration " << i;
    before = recorder->Count();
    session->ClearTopologies();
    ASSERT_GE(recorder->WaitFor(MESessionTopologiesCleared, wp::test::kPlatformBound, before), 0);
  }
}

}  // namespace
