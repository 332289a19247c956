/*
 * Turns a topology into the branches a pipeline is built from. ReadTopology walks the nodes and
 * hands each source stream node to ReadBranch, which follows its first output through
 * ReadProcessors to the renderer and checks that the two fit. The first branch fixes the source
 * that later ones must share. Results gather in a local ResolvedTopology, so the caller's changes
 * only on success.
 */
#include "log.h"
#include "topology_reader.h"

#include "fault_points.h"
#include "source.h"
#include "topology_objects.h"
#include "video_processor.h"

namespace wp {
namespace {

// A major type other than audio or video matches no renderer, so ReadBranch refuses it.
bool KindMatches(const GUID& majorType, RendererKind kind) {
  return (majorType == MFMediaType_Audio && kind == RendererKind::Audio) ||
         (majorType == MFMediaType_Video && kind == RendererKind::Video);
}

// Position of a stream among the source's decodable streams of its kind:
// the decoder's stream collection lists only those.
int KindOrdinal(const SourceInfo& source, const StreamInfo& stream) {
  // With decodable audio 0, video 1, undecodable audio 2 and decodable audio 3, stream 3 gets
  // ordinal 1: only stream 0 counts before it.
  int ordinal = 0;
  for (const StreamInfo& other : source.streams) {
    if (other.index == stream.index) break;
    if (other.decodable && other.majorType == stream.majorType) ++ordinal;
  }
  return ordinal;
}

// Follows `*node` through the video processors it is, if any, to the node
// after them, counting them and adding up their turns. Processors wired in
// a ring are refused.
HRESULT ReadProcessors(ComPtr<IMFTopologyNode>* node, int* count, UINT32* rotation) {
  constexpr int kMostProcessors = 8;
  // Nine passes for eight processors: the last is there to see the node after the eighth. A ninth
  // processor, or a ring, runs out of passes and is refused.
  for (int i = 0; i <= kMostProcessors; ++i) {
    MF_TOPOLOGY_TYPE type;
    HRESULT hr = (*node)->GetNodeType(&type);
    if (FAILED(hr)) return hr;
    if (type != MF_TOPOLOGY_TRANSFORM_NODE) return S_OK;
    ComPtr<IUnknown> object;
    ComPtr<IMFTopologyNode> next;
    DWORD input = 0;
    // Turns add up modulo 360, so 270 followed by 180 leaves 90.
    UINT32 degrees = 0;
    if (FAILED((*node)->GetObject(object.put())) ||
        !VideoProcessorRotation(object.get(), &degrees) ||
        FAILED((*node)->GetOutput(0, next.put(), &input)))
      return MF_E_TOPO_UNSUPPORTED;
    *rotation = (*rotation + degrees) % 360;
    ++*count;
    *node = std::move(next);
  }
  return MF_E_TOPO_UNSUPPORTED;
}

HRESULT ReadBranch(IMFTopologyNode* node, IUnknown** source, ResolvedTopology* out,
                   bool activate) {
  ComPtr<IUnknown> nodeSource, descriptor, rendererObject;
  ComPtr<IMFTopologyNode> output;
  HRESULT hr = node->GetUnknown(MF_TOPONODE_SOURCE, IID_IUnknown, nodeSource.put_void());
  if (FAILED(hr)) return hr;
  hr = node->GetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, IID_IUnknown, descriptor.put_void());
  if (FAILED(hr)) return hr;

  const SourceInfo* sourceInfo = MediaSourceInfo(nodeSource.get());
  const StreamInfo* stream = StreamDescriptorInfo(descriptor.get());
  if (!sourceInfo || !stream) return MF_E_TOPO_UNSUPPORTED;
  // Both pointers were asked for as IID_IUnknown, which COM keeps the same for one object, so
  // comparing them compares identity.
  if (*source && *source != nodeSource.get()) return MF_E_TOPO_UNSUPPORTED;  // one source only
  if (!*source) {
    // The characteristics themselves go unused; a source that cannot report them fails the
    // topology before its renderer is activated.
    auto mediaSource = QueryAs<IMFMediaSource>(nodeSource.get(), IID_IMFMediaSource);
    DWORD characteristics = 0;
    hr = mediaSource ? mediaSource->GetCharacteristics(&characteristics) : MF_E_TOPO_UNSUPPORTED;
    if (FAILED(hr)) return hr;
    *source = nodeSource.get();
    out->uri = sourceInfo->uri;
    // Ogg files may hold several chained presentations one after another.
    out->chained = sourceInfo->demuxer == "oggdemux";
    out->duration = sourceInfo->hasDuration ? sourceInfo->duration : 0;
  }

  DWORD input = 0;
  hr = node->GetOutput(0, output.put(), &input);
  if (FAILED(hr)) return MF_E_TOPO_UNSUPPORTED;
  int processors = 0;
  UINT32 rotation = 0;
  hr = ReadProcessors(&output, &processors, &rotation);
  if (FAILED(hr)) return hr;
  // Tests the count, not the rotation: a processor that turns by 0 is refused on sound too.
  if (processors > 0 && stream->majorType != MFMediaType_Video) {
    WP_LOG_INFO("stream %u (%s) left out: a video processor on it",
                 static_cast<unsigned>(stream->index), stream->caps.c_str());
    return MF_E_INVALIDMEDIATYPE;
  }
  hr = output->GetObject(rendererObject.put());
  if (FAILED(hr)) return MF_E_TOPO_UNSUPPORTED;
  RendererActivation* activation = AsRendererActivation(rendererObject.get());
  auto activateObject = QueryAs<IMFActivate>(rendererObject.get(), IID_IMFActivate);
  if (!activation || !activateObject) return MF_E_TOPO_UNSUPPORTED;

  // Bad wiring gives MF_E_TOPO_UNSUPPORTED, a stream that cannot play on its renderer this code.
  // Either ends the whole read, as ReadTopology stops at the first failure.
  if (!KindMatches(stream->majorType, activation->kind) || !stream->decodable ||
      faults::IsStreamRejected(stream->index)) {
    WP_LOG_INFO("stream %u (%s) left out: %s",
                 static_cast<unsigned>(stream->index), stream->caps.c_str(),
                 !KindMatches(stream->majorType, activation->kind) ? "not the renderer's kind"
                 : !stream->decodable                            ? "no decoder for it"
                                                                 : "rejected by a test");
    return MF_E_INVALIDMEDIATYPE;
  }

  Branch branch;
  branch.streamIndex = stream->index;
  branch.streamId = stream->streamId;
  branch.caps = stream->caps;
  branch.kind = activation->kind;
  branch.kindOrdinal = KindOrdinal(*sourceInfo, *stream);
  branch.origin = sourceInfo->origin;
  branch.rotation = rotation;
  // Comes after every check, so a refused branch creates no renderer. AdoptPresentationTopology
  // passes false, since the running pipeline keeps the renderers it has.
  if (activate) {
    branch.renderer = activation->Activate();
    if (!branch.renderer) return E_OUTOFMEMORY;
  }
  out->branches.push_back(std::move(branch));
  out->activations.push_back(std::move(activateObject));
  return S_OK;
}

}  // namespace

// A topology without source stream nodes succeeds with no branches. When a later node fails,
// renderers already activated for earlier ones stay with their activations.
HRESULT ReadTopology(IMFTopology* topology, ResolvedTopology* out, bool activate) {
  ResolvedTopology result;
  WORD count = 0;
  HRESULT hr = topology->GetNodeCount(&count);
  if (FAILED(hr)) return hr;
  IUnknown* source = nullptr;  // held by the topology's nodes
  for (WORD i = 0; i < count; ++i) {
    ComPtr<IMFTopologyNode> node;
    hr = topology->GetNode(i, node.put());
    if (FAILED(hr)) return hr;
    MF_TOPOLOGY_TYPE type;
    hr = node->GetNodeType(&type);
    if (FAILED(hr)) return hr;
    if (type != MF_TOPOLOGY_SOURCESTREAM_NODE) continue;  // reached through their sources
    hr = ReadBranch(node.get(), &source, &result, activate);
    if (FAILED(hr)) return hr;
  }
  *out = std::move(result);
  return S_OK;
}

}  // namespace wp
