// Reading a partial topology (source-stream nodes wired to renderer nodes,
// perhaps through video processors) into what the session's pipeline needs.
#pragma once

#include <string>
#include <vector>

#include "comptr.h"
#include "session_pipeline.h"

namespace wp {

struct ResolvedTopology {
  std::string uri;
  std::vector<Branch> branches;
  std::vector<ComPtr<IMFActivate>> activations;  // shut down with the topology
  bool chained = false;  // the container can replace its streams mid-play
  MFTIME duration = 0;   // the source's duration; 0 when it has none
  bool empty() const { return branches.empty(); }
};

// S_OK with every branch resolved, or: MF_E_INVALIDMEDIATYPE for a stream
// that no installed decoder handles or that goes to a renderer (or a video
// processor) of the wrong kind, MF_E_TOPO_UNSUPPORTED for nodes this
// platform did not make or branches from more than one source,
// MF_E_SHUTDOWN for a shut-down source, or the failure of reading a node.
// A branch may pass through video processors (transform nodes) on its way
// to its renderer: their turns add up in Branch::rotation.
// With `activate` false the renderers are not created (branch.renderer null).
HRESULT ReadTopology(IMFTopology* topology, ResolvedTopology* out, bool activate = true);

}  // namespace wp
