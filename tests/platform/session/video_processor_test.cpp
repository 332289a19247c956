// The video processor a topology places before a video renderer: what the
// class factory makes, the turns it takes, and a session that turns its
// branch's frames by that much and refuses it anywhere else.
#include "platform/session/session_fixture.h"

namespace {

using namespace session_test;

// Puts a transform node between source and output in hand-built topologies and checks how the
// session answers. MakeProcessor supplies the transform with its turn already set; the placement
// tests wire it into one branch of a two-stream clip, while the unplayable cases build a single
// video branch around a faulty node. Each topology goes to the fixture's session, and the status
// of MESessionTopologySet gives the verdict; only accepted ones go on to readiness and the frame
// size. The class factory test runs without the fixture, so it starts and shuts down the platform
// itself.
ComPtr<IMFTransform> MakeProcessor(UINT32 degrees) {
  ComPtr<IMFTransform> processor;
  EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMFTransform, processor.put_void()),
            S_OK);
  if (!processor) return processor;
  auto control = wp::QueryAs<IMFVideoProcessorControl2>(processor.get(),
                                                        IID_IMFVideoProcessorControl2);
  EXPECT_TRUE(control);
  if (control) {
    EXPECT_EQ(control->SetRotationOverride(degrees), S_OK);
  }
  return processor;
}

TEST(VideoProcessorClass, IsTheOneClassTheFactoryMakes) {
  ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
  // A junk non-null value, never dereferenced: the null check after the call then proves that the
  // factory cleared the output on failure. Starting from nullptr would pass even if nothing were
  // written.
  void* made = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(MFMediaType_Video, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             &made),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(made, nullptr);
  ComPtr<IMFTransform> outer = MakeProcessor(0);
  // Set again before each failing call, since the one before left it null.
  made = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, outer.get(), CLSCTX_INPROC_SERVER,
                             IID_IUnknown, &made),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(made, nullptr);
  made = reinterpret_cast<void*>(0x1);
  // The class exists here and only the interface is wrong, so the answer is E_NOINTERFACE and not
  // the unregistered-class error above.
  EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMFMediaSource, &made),
            E_NOINTERFACE);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_VideoProcessorMFT, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMFTransform, nullptr),
            E_POINTER);

  // The four turns, and no other.
  auto control =
      wp::QueryAs<IMFVideoProcessorControl2>(outer.get(), IID_IMFVideoProcessorControl2);
  ASSERT_TRUE(control);
  EXPECT_TRUE(wp::QueryAs<IMFVideoProcessorControl>(outer.get(), IID_IMFVideoProcessorControl));
  for (UINT degrees : {0u, 90u, 180u, 270u}) EXPECT_EQ(control->SetRotationOverride(degrees), S_OK);
  // Full turns are not reduced: 450 is refused although it equals 90 modulo 360, and 360 although
  // it equals 0.
  for (UINT degrees : {45u, 360u, 450u, 0xFFFFFFFFu})
    EXPECT_EQ(control->SetRotationOverride(degrees), E_INVALIDARG) << degrees;
  // Both pointers refer to the same processor, so both must let go before the platform shuts down.
  outer.reset();
  control.reset();
  MFShutdown();
}

// Clips whose stream 0 is a picture and stream 1 its sound.
struct Placement {
  // Also the test's name suffix, so it must be unique and hold only characters GoogleTest accepts
  // there.
  const char* name;
  const char* clip;
  DWORD stream;      // whose branch the processor goes into
  UINT32 degrees;    // its turn
  HRESULT set;       // MESessionTopologySet's status
  LONG width, height;  // the native size once ready (when set is S_OK)
};

// GoogleTest finds this by argument-dependent lookup and prints the name for the parameter instead
// of its raw bytes.
void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

// Build fills the fixture's source and topology, so the base TearDown shuts down and releases
// them.
class ProcessorPlacement : public SessionTest, public testing::WithParamInterface<Placement> {
 protected:
  // Both streams of `clip` to their renderers, stream `onStream`'s through
  // `middle`, a transform node.
  void Build(const char* clip, DWORD onStream, IMFTopologyNode* middle) {
    source = wp::test::ResolveClip(clip);
    ASSERT_TRUE(source);
    ComPtr<IMFPresentationDescriptor> pd;
    // Both branches share this one descriptor, which marks them as parts of the same presentation.
    ASSERT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
    ASSERT_EQ(MFCreateTopology(topology.put()), S_OK);
    for (DWORD i = 0; i < 2; ++i) {
      BOOL selected = FALSE;
      ComPtr<IMFStreamDescriptor> sd;
      ASSERT_EQ(pd->GetStreamDescriptorByIndex(i, &selected, sd.put()), S_OK);
      ComPtr<IMFActivate> activate;
      // The renderer is chosen by index alone, so a clip with its sound first would get the wrong
      // renderers.
      ASSERT_EQ(i == 0 ? MFCreateVideoRendererActivate(nullptr, activate.put())
                       : MFCreateAudioRendererActivate(activate.put()),
                S_OK);
      ComPtr<IMFTopologyNode> sourceNode, outputNode;
      ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, sourceNode.put()), S_OK);
      // A source-stream node needs all three attributes: the source, the presentation and the
      // stream within it.
      sourceNode->SetUnknown(MF_TOPONODE_SOURCE, source.get());
      sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd.get());
      sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd.get());
      ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, outputNode.put()), S_OK);
      outputNode->SetObject(activate.get());
      topology->AddNode(sourceNode.get());
      topology->AddNode(outputNode.get());
      // Only this branch runs source, middle, output; the other is joined directly. With onStream
      // 1 the picture branch stays plain, so a refusal comes from the processor in the sound
      // branch.
      if (i == onStream) {
        topology->AddNode(middle);
        ASSERT_EQ(sourceNode->ConnectOutput(0, middle, 0), S_OK);
        ASSERT_EQ(middle->ConnectOutput(0, outputNode.get(), 0), S_OK);
      } else {
        ASSERT_EQ(sourceNode->ConnectOutput(0, outputNode.get(), 0), S_OK);
      }
    }
  }
};

TEST_P(ProcessorPlacement, TurnsItsBranchOrIsRefused) {
  const Placement& p = GetParam();
  ComPtr<IMFTopologyNode> node;
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_TRANSFORM_NODE, node.put()), S_OK);
  ComPtr<IMFTransform> processor = MakeProcessor(p.degrees);
  ASSERT_EQ(node->SetObject(processor.get()), S_OK);
  Build(p.clip, p.stream, node.get());
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  ASSERT_EQ(Expect(MESessionTopologySet), p.set);
  // Refused placements end here: there is no ready event to wait for and their 0 by 0 size is not
  // compared.
  if (FAILED(p.set)) return;
  ASSERT_GE(recorder->WaitFor(MESessionTopologyStatus), 0) << "never ready";

  // The renderer's frames are the turned ones: their size says so.
  ComPtr<IMFVideoDisplayControl> display;
  ASSERT_EQ(MFGetService(session.get(), MR_VIDEO_RENDER_SERVICE, IID_IMFVideoDisplayControl,
                         display.put_void()),
            S_OK);
  SIZE size = {0, 0};
  // The size may not be known at once, so it is polled until the width is non-zero. The lambda
  // writes through the captured reference, so the checks below read what the last poll stored.
  EXPECT_TRUE(wp::test::WaitUntil([&] {
    return display->GetNativeVideoSize(&size, nullptr) == S_OK && size.cx != 0;
  }));
  EXPECT_EQ(size.cx, p.width);
  EXPECT_EQ(size.cy, p.height);
}

// A quarter or three-quarter turn swaps the sides, so 320 by 240 is expected as 240 by 320, while
// 0 and 180 keep them. The SoundNoTurn row shows that a processor in a sound branch is refused
// even when it turns nothing.
INSTANTIATE_TEST_SUITE_P(
    Placements, ProcessorPlacement,
    testing::Values(Placement{"VideoQuarter", "av.mp4", 0, 90, S_OK, 240, 320},
                    Placement{"VideoHalf", "av.mp4", 0, 180, S_OK, 320, 240},
                    Placement{"VideoThreeQuarters", "av.mp4", 0, 270, S_OK, 240, 320},
                    Placement{"VideoNoTurn", "av.mp4", 0, 0, S_OK, 320, 240},
                    // Deinterlaced before it is turned.
                    Placement{"InterlacedQuarter", "formats/interlaced_mpeg2.ts", 0, 90, S_OK,
                              120, 160},
                    // A processor takes pictures only.
                    Placement{"Sound", "av.mp4", 1, 90, MF_E_INVALIDMEDIATYPE, 0, 0},
                    Placement{"SoundNoTurn", "av.mp4", 1, 0, MF_E_INVALIDMEDIATYPE, 0, 0}),
    [](const testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });

// A transform node holding `object`, or none.
ComPtr<IMFTopologyNode> TransformNode(IUnknown* object) {
  ComPtr<IMFTopologyNode> node;
  EXPECT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_TRANSFORM_NODE, node.put()), S_OK);
  // With a null object SetObject is not called at all, so the node stays as it was created.
  if (object) node->SetObject(object);
  return node;
}

// Transform nodes the session cannot play are refused when set: a
// transform of another maker (here an object of the platform's own that is
// no transform), none at all, a processor that leads nowhere, processors
// wired in a ring.
enum class Unplayable { OtherObject, NoObject, LeadsNowhere, Ring };

class UnplayableTransform : public SessionTest, public testing::WithParamInterface<Unplayable> {};

// The switch prepares what follows the source, with `first` as the entry node in every case; the
// shared code below then attaches the video stream to it.
TEST_P(UnplayableTransform, IsRefusedWhenSet) {
  ComPtr<IMFActivate> renderer;
  ASSERT_EQ(MFCreateVideoRendererActivate(nullptr, renderer.put()), S_OK);
  ComPtr<IMFTopologyNode> output;
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, output.put()), S_OK);
  output->SetObject(renderer.get());
  ComPtr<IMFTransform> processor = MakeProcessor(90);
  // `second` stays null except in the ring, and the later null checks rely on that.
  ComPtr<IMFTopologyNode> first, second;
  switch (GetParam()) {
    case Unplayable::OtherObject: {
      ComPtr<IMFActivate> other;
      ASSERT_EQ(MFCreateAudioRendererActivate(other.put()), S_OK);
      first = TransformNode(other.get());
      first->ConnectOutput(0, output.get(), 0);
      break;
    }
    case Unplayable::NoObject:
      first = TransformNode(nullptr);
      first->ConnectOutput(0, output.get(), 0);
      break;
    // The output node still joins the topology below, but nothing connects to it.
    case Unplayable::LeadsNowhere:
      first = TransformNode(processor.get());
      break;
    case Unplayable::Ring:
      first = TransformNode(processor.get());
      // Both nodes hold the same processor object; connections are made between nodes, so two
      // nodes are enough.
      second = TransformNode(processor.get());
      first->ConnectOutput(0, second.get(), 0);
      second->ConnectOutput(0, first.get(), 0);
      break;
  }

  source = wp::test::ResolveClip("av.mp4");
  ASSERT_TRUE(source);
  ComPtr<IMFPresentationDescriptor> pd;
  ASSERT_EQ(source->CreatePresentationDescriptor(pd.put()), S_OK);
  BOOL selected = FALSE;
  ComPtr<IMFStreamDescriptor> sd;
  // Only stream 0 gets a branch, so the transform node sits on the topology's single path.
  ASSERT_EQ(pd->GetStreamDescriptorByIndex(0, &selected, sd.put()), S_OK);
  ComPtr<IMFTopologyNode> sourceNode;
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, sourceNode.put()), S_OK);
  sourceNode->SetUnknown(MF_TOPONODE_SOURCE, source.get());
  sourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pd.get());
  sourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd.get());
  ASSERT_EQ(MFCreateTopology(topology.put()), S_OK);
  for (IMFTopologyNode* node : {sourceNode.get(), first.get(), second.get(), output.get()})
    if (node) topology->AddNode(node);
  ASSERT_EQ(sourceNode->ConnectOutput(0, first.get(), 0), S_OK);

  // The call itself succeeds even for these topologies; the refusal arrives later as the event's
  // status.
  ASSERT_EQ(session->SetTopology(0, topology.get()), S_OK);
  EXPECT_EQ(Expect(MESessionTopologySet), MF_E_TOPO_UNSUPPORTED);
  // The ring's nodes hold each other: broken, or they would outlive the test.
  if (second) second->ConnectOutput(0, output.get(), 0);
}

std::string UnplayableName(const testing::TestParamInfo<Unplayable>& info) {
  switch (info.param) {
    case Unplayable::OtherObject: return "OtherObject";
    case Unplayable::NoObject: return "NoObject";
    case Unplayable::LeadsNowhere: return "LeadsNowhere";
    case Unplayable::Ring: return "Ring";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new enumerator lacks a name.
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Nodes, UnplayableTransform,
                         testing::Values(Unplayable::OtherObject, Unplayable::NoObject,
                                         Unplayable::LeadsNowhere, Unplayable::Ring),
                         UnplayableName);

}  // namespace
