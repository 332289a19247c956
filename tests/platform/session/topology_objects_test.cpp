// Topologies and their nodes.
#include <gtest/gtest.h>

#include "comptr.h"
#include "mfplatform.h"

using wp::ComPtr;

namespace {

TEST(Topology, NodesObjectsAndConnections) {
  ComPtr<IMFTopology> topology;
  ComPtr<IMFTopologyNode> source, output;
  ComPtr<IMFActivate> activate;
  ASSERT_EQ(MFCreateTopology(topology.put()), S_OK);
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, source.put()), S_OK);
  ASSERT_EQ(MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, output.put()), S_OK);
  ASSERT_EQ(MFCreateAudioRendererActivate(activate.put()), S_OK);
  EXPECT_EQ(output->SetObject(activate.get()), S_OK);
  EXPECT_EQ(output->SetUINT32(MF_TOPONODE_STREAMID, 0), S_OK);
  ASSERT_EQ(topology->AddNode(source.get()), S_OK);
  ASSERT_EQ(topology->AddNode(output.get()), S_OK);
  // A node can be in a topology only once; the count of 2 below confirms that neither refused call
  // added anything.
  EXPECT_EQ(topology->AddNode(output.get()), E_INVALIDARG);
  EXPECT_EQ(topology->AddNode(nullptr), E_POINTER);
  ASSERT_EQ(source->ConnectOutput(0, output.get(), 0), S_OK);
  EXPECT_EQ(output->ConnectOutput(0, source.get(), 0), E_INVALIDARG);  // an output node ends a branch
  WORD count = 0;
  EXPECT_EQ(topology->GetNodeCount(&count), S_OK);
  EXPECT_EQ(count, 2);
  ComPtr<IMFTopologyNode> node, downstream;
  // Indexes start at 0, so with two nodes 2 is the first one out of range.
  EXPECT_EQ(topology->GetNode(2, node.put()), MF_E_INVALIDINDEX);
  // Index 0 is the node added first, the source, as its connection to output shows.
  ASSERT_EQ(topology->GetNode(0, node.put()), S_OK);
  // Starts at a value other than the expected 0, so the check below passes only if GetOutput wrote
  // it.
  DWORD input = 9;
  ASSERT_EQ(node->GetOutput(0, downstream.put(), &input), S_OK);
  EXPECT_EQ(downstream.get(), output.get());
  EXPECT_EQ(input, 0u);
  EXPECT_EQ(node->GetOutput(1, downstream.put(), &input), MF_E_INVALIDINDEX);
  ComPtr<IUnknown> object;
  ASSERT_EQ(output->GetObject(object.put()), S_OK);
  ComPtr<IMFActivate> back = wp::QueryAs<IMFActivate>(object.get(), IID_IMFActivate);
  EXPECT_EQ(back.get(), activate.get());
  // No object was ever set on the source node, and asking for it is a failure rather than a null
  // result.
  EXPECT_EQ(source->GetObject(object.put()), E_FAIL);
  MF_TOPOLOGY_TYPE type;
  EXPECT_EQ(output->GetNodeType(&type), S_OK);
  EXPECT_EQ(type, MF_TOPOLOGY_OUTPUT_NODE);
  // The node types run from 0 to 3, so 7 is refused at creation.
  EXPECT_EQ(MFCreateTopologyNode(static_cast<MF_TOPOLOGY_TYPE>(7), node.put()), E_INVALIDARG);
}

}  // namespace
