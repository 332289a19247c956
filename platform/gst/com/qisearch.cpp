// Table-driven QueryInterface, as shlwapi offers it.
#include "interfaces.h"

// Scans the table in order up to its null piid; the first match hands the caller its own
// reference.
HRESULT QISearch(void* that, LPCQITAB pqit, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!that || !pqit) return E_POINTER;
  for (const QITAB* entry = pqit; entry->piid; ++entry) {
    // IUnknown resolves to the first entry, so an object's identity pointer stays the same.
    if (riid == *entry->piid || (entry == pqit && riid == IID_IUnknown)) {
      auto* unknown = reinterpret_cast<IUnknown*>(static_cast<char*>(that) + entry->dwOffset);
      unknown->AddRef();
      *ppv = unknown;
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}
