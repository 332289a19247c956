// Topologies, their nodes, and the renderer activations output nodes hold.
#include "topology_objects.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "attributes.h"
#include "comobject.h"
#include "comptr.h"
#include "private_iids.h"

namespace wp {
namespace {

// Topologies and nodes draw from this one counter, so a topology never gets the ID of a node. It
// is atomic because objects may be created on several threads with no lock in common.
std::atomic<TOPOID> g_nextId{1};

// The type and ID are fixed at construction and read without a lock; mutex_ guards the object and
// the output links.
class TopologyNode final : public ComObject<IMFTopologyNode> {
 public:
  explicit TopologyNode(MF_TOPOLOGY_TYPE type) : type_(type), id_(g_nextId++) {}

  WP_FORWARD_ATTRIBUTES(store_)

  HRESULT STDMETHODCALLTYPE SetObject(IUnknown* pObject) override {
    // The swap leaves the old object in this local, which is declared before the lock and so is
    // released after the mutex is unlocked. Releasing it can run a foreign destructor, which must
    // not happen under mutex_.
    auto object = ComPtr<IUnknown>::Retain(pObject);
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(object_, object);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObject(IUnknown** ppObject) override {
    if (!ppObject) return E_POINTER;
    *ppObject = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!object_) return E_FAIL;  // as the platform answers a node without an object
    return object_.CopyTo(ppObject);
  }
  HRESULT STDMETHODCALLTYPE GetNodeType(MF_TOPOLOGY_TYPE* pType) override {
    if (!pType) return E_POINTER;
    *pType = type_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTopoNodeID(TOPOID* pID) override {
    if (!pID) return E_POINTER;
    *pID = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOutputCount(DWORD* pcOutputs) override {
    if (!pcOutputs) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *pcOutputs = static_cast<DWORD>(outputs_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConnectOutput(DWORD dwOutputIndex, IMFTopologyNode* pDownstreamNode,
                                          DWORD dwInputIndex) override {
    if (!pDownstreamNode) return E_POINTER;
    // A node linked to itself would hold a reference to itself and never be freed.
    if (pDownstreamNode == this) return E_INVALIDARG;
    // Output nodes have no outputs; source nodes take no inputs.
    MF_TOPOLOGY_TYPE downstreamType;
    // Asked before mutex_ is taken, so that no call into another node is made while this one is
    // locked.
    HRESULT hr = pDownstreamNode->GetNodeType(&downstreamType);
    if (FAILED(hr)) return hr;
    if (type_ == MF_TOPOLOGY_OUTPUT_NODE || downstreamType == MF_TOPOLOGY_SOURCESTREAM_NODE)
      return E_INVALIDARG;
    // Bounds the resize below, so that a wild index cannot allocate a huge array: 64 is accepted
    // and gives at most 65 entries, 65 is refused.
    if (dwOutputIndex > 64) return MF_E_INVALIDINDEX;
    auto downstream = ComPtr<IMFTopologyNode>::Retain(pDownstreamNode);
    std::lock_guard<std::mutex> lock(mutex_);
    // Outputs may be connected in any order. Connecting output 2 of a new node makes three
    // entries: GetOutputCount then says 3, while GetOutput answers MF_E_INVALIDINDEX for 0 and 1
    // until they are connected.
    if (outputs_.size() <= dwOutputIndex) outputs_.resize(dwOutputIndex + 1);
    // Connecting an output again replaces its link. The former downstream node goes out with the
    // local, after the unlock, since its release may free a whole run of nodes behind it.
    std::swap(outputs_[dwOutputIndex].node, downstream);
    outputs_[dwOutputIndex].input = dwInputIndex;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetOutput(DWORD dwOutputIndex, IMFTopologyNode** ppDownstreamNode,
                                      DWORD* pdwInputIndex) override {
    if (!ppDownstreamNode || !pdwInputIndex) return E_POINTER;
    *ppDownstreamNode = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (dwOutputIndex >= outputs_.size() || !outputs_[dwOutputIndex].node)
      return MF_E_INVALIDINDEX;
    *pdwInputIndex = outputs_[dwOutputIndex].input;
    return outputs_[dwOutputIndex].node.CopyTo(ppDownstreamNode);
  }

 private:
  // A null node marks an output that was skipped over. The input index is kept as the caller gave
  // it, without a check against the downstream node.
  struct Output {
    ComPtr<IMFTopologyNode> node;
    DWORD input = 0;
  };
  const MF_TOPOLOGY_TYPE type_;
  const TOPOID id_;
  std::mutex mutex_;
  ComPtr<IUnknown> object_;
  std::vector<Output> outputs_;  // only downstream links are held: no cycles
  AttributeStore store_;
};

// Keeps its nodes in the order they were added, which is the order GetNode indexes and
// ReadTopology follows. It holds a reference to each, but does not look at their types or links.
class Topology final : public ComObject<IMFTopology> {
 public:
  Topology() : id_(g_nextId++) {}

  WP_FORWARD_ATTRIBUTES(store_)

  HRESULT STDMETHODCALLTYPE GetTopologyID(TOPOID* pID) override {
    if (!pID) return E_POINTER;
    *pID = id_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddNode(IMFTopologyNode* pNode) override {
    if (!pNode) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& node : nodes_)
      if (node.get() == pNode) return E_INVALIDARG;  // already in this topology
    // The count is reported as a WORD: 0xFFFF nodes is the most it can express, and one more would
    // read as 0.
    if (nodes_.size() >= 0xFFFF) return E_INVALIDARG;
    nodes_.push_back(ComPtr<IMFTopologyNode>::Retain(pNode));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNodeCount(WORD* pwNodes) override {
    if (!pwNodes) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *pwNodes = static_cast<WORD>(nodes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetNode(WORD wIndex, IMFTopologyNode** ppNode) override {
    if (!ppNode) return E_POINTER;
    *ppNode = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    if (wIndex >= nodes_.size()) return MF_E_INVALIDINDEX;
    return nodes_[wIndex].CopyTo(ppNode);
  }

 private:
  const TOPOID id_;
  std::mutex mutex_;
  std::vector<ComPtr<IMFTopologyNode>> nodes_;
  AttributeStore store_;
};

// One object with two faces: IMFActivate for the application and RendererActivation for the
// session. ActivateObject goes through Activate as well, so both sides get the same renderer.
class RendererActivate final : public ComObject<IMFActivate>, public RendererActivation {
 public:
  RendererActivate(RendererKind k, HWND w) {
    // These are members of the base struct, so they cannot stand in this constructor's initializer
    // list.
    kind = k;
    window = w;
  }

  WP_FORWARD_ATTRIBUTES(store_)

  std::shared_ptr<Renderer> Activate() override {
    // Held over the creation too, so that two threads arriving together cannot make two renderers.
    // A failed creation leaves renderer_ null, and the next call tries again.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!renderer_) {
      if (kind == RendererKind::Audio) {
        renderer_ = CreateAudioRenderer();
      } else {
        renderer_ = CreateVideoRenderer(window);
      }
    }
    return renderer_;
  }

  HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The renderer is created and kept even when the interface asked for is then refused, as it is
    // for audio.
    std::shared_ptr<Renderer> renderer = Activate();
    if (!renderer) return E_OUTOFMEMORY;
    // The video renderer's public face is its display control; the audio
    // renderer has none that this platform exposes.
    if (kind == RendererKind::Video) {
      ComPtr<IMFVideoDisplayControl> control;
      // The cast relies on Activate having chosen CreateVideoRenderer by the same kind, so kind
      // must not change after construction.
      HRESULT hr =
          static_cast<VideoRenderer*>(renderer.get())->GetDisplayControl(control.put());
      if (FAILED(hr)) return hr;
      return control->QueryInterface(riid, ppv);
    }
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShutdownObject() override {
    // Taken out under the lock but shut down outside it, so Shutdown cannot block or re-enter a
    // caller of Activate. A second call finds null and does nothing; a later Activate makes a new
    // renderer.
    std::shared_ptr<Renderer> renderer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      renderer.swap(renderer_);
    }
    if (renderer) renderer->Shutdown();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DetachObject() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Gives up this reference without calling Shutdown: a branch that shares the renderer can go
    // on using it.
    renderer_.reset();
    return S_OK;
  }

 protected:
  void* QueryExtra(REFIID riid) override {
    // The cast has to come before the conversion to void*: RendererActivation is the second base,
    // and its address is not that of the whole object.
    return riid == IID_WpRendererActivate ? static_cast<RendererActivation*>(this) : nullptr;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<Renderer> renderer_;
  AttributeStore store_;
};

}  // namespace

// Asks for the private ID that QueryExtra answers, so an IMFActivate of another make is not taken
// for a RendererActivate.
RendererActivation* AsRendererActivation(IUnknown* object) {
  return AsOwn<RendererActivation>(object, IID_WpRendererActivate);
}

}  // namespace wp

HRESULT MFCreateTopology(IMFTopology** ppTopo) {
  if (!ppTopo) return E_POINTER;
  *ppTopo = new (std::nothrow) wp::Topology();
  return *ppTopo ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateTopologyNode(MF_TOPOLOGY_TYPE NodeType, IMFTopologyNode** ppNode) {
  if (!ppNode) return E_POINTER;
  *ppNode = nullptr;
  // The tee is the last of the four node types. Transform nodes can be made too, but ReadTopology
  // accepts only a renderer activation directly behind a source node.
  if (NodeType > MF_TOPOLOGY_TEE_NODE) return E_INVALIDARG;
  *ppNode = new (std::nothrow) wp::TopologyNode(NodeType);
  return *ppNode ? S_OK : E_OUTOFMEMORY;
}

HRESULT MFCreateAudioRendererActivate(IMFActivate** ppActivate) {
  if (!ppActivate) return E_POINTER;
  *ppActivate = new (std::nothrow) wp::RendererActivate(wp::RendererKind::Audio, nullptr);
  return *ppActivate ? S_OK : E_OUTOFMEMORY;
}

// The window is only stored here; it reaches CreateVideoRenderer at the first Activate, and a
// failure to create the renderer shows up there.
HRESULT MFCreateVideoRendererActivate(HWND hwndVideo, IMFActivate** ppActivate) {
  if (!ppActivate) return E_POINTER;
  *ppActivate = new (std::nothrow) wp::RendererActivate(wp::RendererKind::Video, hwndVideo);
  return *ppActivate ? S_OK : E_OUTOFMEMORY;
}
