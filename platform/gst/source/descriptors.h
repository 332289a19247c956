// Presentation and stream descriptors of the platform's media sources.
#pragma once

#include <memory>
#include <vector>

#include "comptr.h"
#include "source.h"

namespace wp {

// One stream descriptor per stream of `info`, in stream order. They are made
// once per source and shared by every presentation descriptor it hands out.
HRESULT CreateStreamDescriptors(const std::shared_ptr<const SourceInfo>& info,
                                std::vector<ComPtr<IMFStreamDescriptor>>* out);

// A new presentation descriptor over `streams`, each selected as its
// StreamInfo::selectedByDefault says, with MF_PD_DURATION when `info` has one.
HRESULT CreatePresentationDescriptor(const SourceInfo& info,
                                     const std::vector<ComPtr<IMFStreamDescriptor>>& streams,
                                     IMFPresentationDescriptor** out);

}  // namespace wp
