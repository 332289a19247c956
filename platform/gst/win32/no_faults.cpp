// The fault points of the shipped library: never armed.
#include "fault_points.h"

namespace wp::faults {

HRESULT Check(Op) { return S_OK; }
bool IsStreamRejected(DWORD) { return false; }
bool CloseNeverAnswers() { return false; }
void Pass(Gate) {}
void AfterPause(GstElement*) {}
void NoteGlibMessage(const char*, const char*) {}

}  // namespace wp::faults
