// The fault points of the shipped library: never armed.
#include "fault_points.h"

namespace wp::faults {

std::int32_t Check(Op) { return 0; }
bool IsStreamRejected(std::uint32_t) { return false; }
bool CloseNeverAnswers() { return false; }
void Pass(Gate) {}
void AfterPause(GstElement*) {}
void NoteGlibMessage(const char*, const char*) {}

}  // namespace wp::faults
