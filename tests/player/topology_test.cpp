// The pipeline functions: a source from a path, and renderer branches from a
// presentation descriptor's selection, a video processor in a branch whose
// picture is stored turned.
#include <gtest/gtest.h>

#include <vector>

#include "topology_objects.h"
#include "video_processor.h"
#include "player/topology.h"
#include "player_support.h"

using wp::ComPtr;
using wp::RendererKind;

namespace {

// Each build in these tests gets this handle, and Branches expects the same value back in every
// video renderer's activation. Audio activations are not checked for it.
const HWND kWindow = wp::test::WindowHandle(0x2a00017);

// One resolved clip and a fresh presentation descriptor of it.
class Topology : public wp::test::PlatformTest {
 protected:
  // The source comes first because the descriptor is created from it. Until a test changes it, the
  // descriptor carries the source's default selection, which the selection cases build on.
  void Open(const std::string& clip) {
    ASSERT_EQ(ResolveMediaSource(wp::test::MediaPathW(clip).c_str(), source_.put()), S_OK) << clip;
    ASSERT_EQ(source_->CreatePresentationDescriptor(pd_.put()), S_OK);
  }
  void TearDown() override {
    // A media source has to be shut down explicitly; dropping the last reference is not enough.
    // The check covers a clip that did not resolve. Both references go before the base class tears
    // down, so nothing from the platform is still held here by then.
    if (source_) source_->Shutdown();
    pd_.reset();
    source_.reset();
    PlatformTest::TearDown();
  }

  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFPresentationDescriptor> pd_;
};

struct Branch {
  DWORD stream;
  RendererKind kind;
  int turn;  // of the video processor before the renderer; -1: none
};

// Reads the topology back as branches, checking how each is wired.
std::vector<Branch> Branches(IMFTopology* topology, IMFMediaSource* source,
                             IMFPresentationDescriptor* pd, HWND window) {
  // The walk starts from source nodes only and follows their outputs. Transform and output nodes
  // are skipped when the index reaches them, and the count at the end notices any that no branch
  // led to.
  std::vector<Branch> branches;
  std::vector<wp::RendererActivation*> activations;
  WORD cNodes = 0;
  EXPECT_EQ(topology->GetNodeCount(&cNodes), S_OK);
  for (WORD i = 0; i < cNodes; ++i) {
    ComPtr<IMFTopologyNode> node;
    EXPECT_EQ(topology->GetNode(i, node.put()), S_OK);
    MF_TOPOLOGY_TYPE type;
    EXPECT_EQ(node->GetNodeType(&type), S_OK);
    if (type != MF_TOPOLOGY_SOURCESTREAM_NODE) continue;

    ComPtr<IUnknown> nodeSource, nodePD;
    ComPtr<IMFStreamDescriptor> sd;
    EXPECT_EQ(node->GetUnknown(MF_TOPONODE_SOURCE, IID_IUnknown, nodeSource.put_void()), S_OK);
    EXPECT_EQ(node->GetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, IID_IUnknown,
                               nodePD.put_void()),
              S_OK);
    EXPECT_EQ(node->GetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, IID_IMFStreamDescriptor,
                               sd.put_void()),
              S_OK);
    // COM promises one stable pointer per object only for IUnknown, so both sides are queried for
    // it before they are compared.
    EXPECT_EQ(nodeSource.get(), wp::QueryAs<IUnknown>(source, IID_IUnknown).get());
    EXPECT_EQ(nodePD.get(), wp::QueryAs<IUnknown>(pd, IID_IUnknown).get());
    DWORD stream = 0;
    if (sd) {
      EXPECT_EQ(sd->GetStreamIdentifier(&stream), S_OK);
    }

    ComPtr<IMFTopologyNode> output;
    // 99 is no valid answer here, so a call that leaves the value unset fails the check below.
    DWORD input = 99;
    EXPECT_EQ(node->GetOutput(0, output.put(), &input), S_OK);
    EXPECT_EQ(input, 0u);
    if (!output) continue;
    EXPECT_EQ(output->GetNodeType(&type), S_OK);
    int turn = -1;
    if (type == MF_TOPOLOGY_TRANSFORM_NODE) {
      ComPtr<IUnknown> processor;
      EXPECT_EQ(output->GetObject(processor.put()), S_OK);
      UINT32 degrees = 0;
      EXPECT_TRUE(wp::VideoProcessorRotation(processor.get(), &degrees))
          << "stream " << stream << ": a transform that is not the video processor";
      // A processor that turns by 0 degrees still counts as one: only -1 means that the branch has
      // none.
      turn = static_cast<int>(degrees);
      ComPtr<IMFTopologyNode> next;
      input = 99;
      EXPECT_EQ(output->GetOutput(0, next.put(), &input), S_OK);
      EXPECT_EQ(input, 0u);
      if (!next) continue;
      // From here on `output` is the node after the processor, so the renderer checks below serve
      // both shapes of branch.
      output = std::move(next);
      EXPECT_EQ(output->GetNodeType(&type), S_OK);
    }
    EXPECT_EQ(type, MF_TOPOLOGY_OUTPUT_NODE);
    // Both attributes must be present: GetUINT32 fails on a missing one, so relying on a default
    // does not pass.
    UINT32 streamId = 99, noShutdown = 99;
    EXPECT_EQ(output->GetUINT32(MF_TOPONODE_STREAMID, &streamId), S_OK);
    EXPECT_EQ(output->GetUINT32(MF_TOPONODE_NOSHUTDOWN_ON_REMOVE, &noShutdown), S_OK);
    EXPECT_EQ(streamId, 0u);
    EXPECT_EQ(noShutdown, static_cast<UINT32>(FALSE));
    ComPtr<IUnknown> object;
    EXPECT_EQ(output->GetObject(object.put()), S_OK);
    wp::RendererActivation* activation = wp::AsRendererActivation(object.get());
    if (!activation) {
      ADD_FAILURE() << "output node of stream " << stream << " holds no renderer activation";
      continue;
    }
    if (activation->kind == RendererKind::Video) {
      EXPECT_EQ(activation->window, window);
    }
    // Two branches must not share one activation. The stored pointers serve only for this
    // comparison of addresses and are not followed later.
    for (auto* other : activations) EXPECT_NE(other, activation) << "shared renderer";
    activations.push_back(activation);
    branches.push_back({stream, activation->kind, turn});
  }
  size_t processors = 0;
  for (const Branch& b : branches) processors += b.turn >= 0;
  // Each branch has a source node and an output node, plus a processor where the picture is
  // turned: "0V90 1A " is 2 * 2 + 1 = 5 nodes. A branch given up halfway by a `continue` also
  // shows here, as its nodes are counted but it is not.
  EXPECT_EQ(cNodes, 2 * branches.size() + processors)
      << "nodes outside source-to-renderer branches";
  return branches;
}

// "0V 1A ": stream 0 to a video renderer, 1 to an audio one; "0V90" when
// a video processor turning it 90 degrees comes before the renderer.
std::string Describe(const std::vector<Branch>& branches) {
  // Each branch ends in a space, the last one too, so expected strings need it as well. An empty
  // list reads "none", which keeps a failure message legible.
  std::string s;
  for (const Branch& b : branches) {
    s += std::to_string(b.stream) + (b.kind == RendererKind::Audio ? "A" : "V");
    if (b.turn >= 0) s += std::to_string(b.turn);
    s += " ";
  }
  return s.empty() ? "none" : s;
}

struct SelectionCase {
  const char* clip;
  std::vector<DWORD> select;    // selected on top of the source's defaults
  std::vector<DWORD> deselect;  // then deselected
  const char* branches;         // expected, in node order
};

void PrintTo(const SelectionCase& c, std::ostream* os) { *os << c.clip << " -> " << c.branches; }

// The fixture already brings the test base class, so only the parameter interface is added;
// TestWithParam would bring a second one.
class SelectionTable : public Topology, public testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTable, OneBranchPerSelectedStreamInStreamOrder) {
  const SelectionCase& c = GetParam();
  Open(c.clip);
  // Selection goes by index in the descriptor, while Describe prints stream identifiers; the
  // expected strings rely on the two agreeing for these clips.
  for (DWORD i : c.select) ASSERT_EQ(pd_->SelectStream(i), S_OK);
  for (DWORD i : c.deselect) ASSERT_EQ(pd_->DeselectStream(i), S_OK);
  ComPtr<IMFTopology> topology;
  ASSERT_EQ(BuildPlaybackTopology(source_.get(), pd_.get(), kWindow, topology.put()), S_OK);
  EXPECT_EQ(Describe(Branches(topology.get(), source_.get(), pd_.get(), kWindow)), c.branches);
}

// In the row that selects 2 and deselects 0, the defaults 0 and 1 become 0, 1, 2 and then 1, 2,
// hence "1A 2A ".
INSTANTIATE_TEST_SUITE_P(
    Clips, SelectionTable,
    testing::Values(SelectionCase{"av.mp4", {}, {}, "0V 1A "},
                    SelectionCase{"tone.wav", {}, {}, "0A "},
                    // The second audio track is not a default track: no branch.
                    SelectionCase{"two_audio.mkv", {}, {}, "0V 1A "},
                    // Selected, it gets an audio renderer of its own.
                    SelectionCase{"two_audio.mkv", {2}, {}, "0V 1A 2A "},
                    SelectionCase{"two_audio.mkv", {2}, {0}, "1A 2A "},
                    // Nothing selected: an empty topology, and success.
                    SelectionCase{"av.mp4", {}, {0, 1}, "none"},
                    // Stored turned: the processor turns the picture upright.
                    SelectionCase{"formats/turned_90.mp4", {}, {}, "0V90 1A "},
                    SelectionCase{"formats/turned_180.mp4", {}, {}, "0V180 1A "},
                    SelectionCase{"formats/turned_270.mp4", {}, {}, "0V270 1A "},
                    SelectionCase{"formats/turned_90.mp4", {}, {1}, "0V90 "}));

// Where the platform makes no video processor that turns, the picture is
// shown as stored: the branch goes straight to its renderer, and plays.
TEST_F(Topology, ATurnedPictureWithoutAProcessorIsShownAsStored) {
  Open("formats/turned_90.mp4");
  // Armed before the build, which must still succeed: only the turn is lost, so "0V90" becomes
  // "0V".
  wp::faults::Fail(wp::faults::Op::CreateInstance, REGDB_E_CLASSNOTREG);
  ComPtr<IMFTopology> topology;
  ASSERT_EQ(BuildPlaybackTopology(source_.get(), pd_.get(), kWindow, topology.put()), S_OK);
  EXPECT_EQ(Describe(Branches(topology.get(), source_.get(), pd_.get(), kWindow)), "0V 1A ");

  // The player too: it plays, and its picture has the size it is stored at.
  wp::faults::Fail(wp::faults::Op::CreateInstance, REGDB_E_CLASSNOTREG);
  wp::test::Player player;
  player.OpenPlaying("formats/turned_90.mp4");
  windowplay_size width = 0, height = 0;
  EXPECT_TRUE(wp::test::WaitUntil(
      [&] { return getVideoSize(player, &width, &height) == S_OK && width != 0; }));
  // Turned upright by 90 degrees, the picture would have its sides swapped, 120 by 160.
  EXPECT_EQ(width, 160u);
  EXPECT_EQ(height, 120u);
}

// One selected stream without a renderer fails the whole build; it is not quietly left out.
TEST_F(Topology, SelectedStreamThatIsNeitherAudioNorVideoFailsTheBuild) {
  Open("av_subs.mkv");
  ASSERT_EQ(pd_->SelectStream(2), S_OK);  // the subtitles
  // A marker that must never be dereferenced or released, hence a raw pointer and not a ComPtr,
  // which would release it.
  IMFTopology* topology = reinterpret_cast<IMFTopology*>(0x1);
  EXPECT_EQ(BuildPlaybackTopology(source_.get(), pd_.get(), kWindow, &topology), E_FAIL);
  EXPECT_EQ(topology, reinterpret_cast<IMFTopology*>(0x1));  // untouched
}

TEST_F(Topology, ExcludingOneStreamSelectsAllTheOthers) {
  Open("two_audio.mkv");
  const char* expected[] = {"1A 2A ", "0V 2A ", "0V 1A "};
  // All rounds share one descriptor, so each call must also select again what the round before
  // left out: after excluding 0, excluding 1 has to give "0V 2A ".
  for (DWORD excluded = 0; excluded < 3; ++excluded) {
    SCOPED_TRACE("excluded " + std::to_string(excluded));
    ComPtr<IMFTopology> topology;
    ASSERT_EQ(BuildTopologyExcludingStream(source_.get(), pd_.get(), kWindow, topology.put(),
                                           excluded),
              S_OK);
    EXPECT_EQ(Describe(Branches(topology.get(), source_.get(), pd_.get(), kWindow)),
              expected[excluded]);
    // The exclusion is made in the caller's descriptor itself, which keeps the new selection after
    // the call.
    for (DWORD i = 0; i < 3; ++i) {
      BOOL fSelected = FALSE;
      ComPtr<IMFStreamDescriptor> sd;
      ASSERT_EQ(pd_->GetStreamDescriptorByIndex(i, &fSelected, sd.put()), S_OK);
      EXPECT_EQ(fSelected != FALSE, i != excluded) << "stream " << i;
    }
  }
}

TEST_F(Topology, ExcludingAStreamOutsideTheRangeBuildsNothing) {
  Open("two_audio.mkv");
  // 3 is the first index past the three streams; the other is the largest DWORD, which would be -1
  // if read as signed.
  for (DWORD excluded : {3u, 0xFFFFFFFFu}) {
    IMFTopology* topology = reinterpret_cast<IMFTopology*>(0x1);
    HRESULT hr = BuildTopologyExcludingStream(source_.get(), pd_.get(), kWindow, &topology,
                                              excluded);
    EXPECT_TRUE(FAILED(hr)) << excluded;
    // Asking the descriptor for the same bad index again gives the expected code without naming it
    // here.
    EXPECT_EQ(hr, pd_->DeselectStream(excluded)) << "the deselection's own failure";
    EXPECT_EQ(topology, reinterpret_cast<IMFTopology*>(0x1));
  }
}

TEST_F(Topology, ExclusionSelectsStreamsOfEveryKind) {
  Open("av_subs.mkv");
  ComPtr<IMFTopology> topology;
  // Leaving out the subtitles is the one exclusion that builds.
  EXPECT_EQ(BuildTopologyExcludingStream(source_.get(), pd_.get(), kWindow, topology.put(), 2),
            S_OK);
  // Leaving out stream 1 selects the subtitles, for which there is no renderer, so the build
  // fails.
  EXPECT_EQ(BuildTopologyExcludingStream(source_.get(), pd_.get(), kWindow, topology.put(), 1),
            E_FAIL);
}

struct ResolveCase {
  const char* clip;
  HRESULT injected;  // S_OK: none
  HRESULT expected;
};

// The note tells the two av.mp4 cases apart in the output.
void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << c.clip << (FAILED(c.injected) ? " (failure injected)" : "");
}

class ResolveTable : public wp::test::PlatformTest,
                     public testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveTable, PassesThePlatformsResultThrough) {
  const ResolveCase& c = GetParam();
  if (FAILED(c.injected)) wp::faults::Fail(wp::faults::Op::Resolve, c.injected);
  ComPtr<IMFMediaSource> source;
  EXPECT_EQ(ResolveMediaSource(wp::test::MediaPathW(c.clip).c_str(), source.put()), c.expected);
  // A source comes back exactly when the call succeeds.
  EXPECT_EQ(source.get() != nullptr, SUCCEEDED(c.expected));
  if (source) source->Shutdown();
}

// The last row uses the clip that resolves in the first, so its failure can only be the injected
// one.
INSTANTIATE_TEST_SUITE_P(
    Paths, ResolveTable,
    testing::Values(ResolveCase{"av.mp4", S_OK, S_OK},
                    ResolveCase{"missing.mp4", S_OK, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
                    ResolveCase{"text.txt", S_OK, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
                    ResolveCase{"av.mp4", E_ACCESSDENIED, E_ACCESSDENIED}));

}  // namespace
