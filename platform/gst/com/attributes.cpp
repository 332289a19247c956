/*
 * Stores values keyed by GUID for objects that expose IMFAttributes, together with the PROPVARIANT
 * clear and copy routines the store rests on. Setters build a private variant first, then take the
 * lock and hand it to SetOwned_locked, which replaces or appends the item. Getters look the key up
 * under the same lock and give out copies or a queried interface, so no caller holds a pointer
 * into the item list. Strings and GUIDs inside variants live on the malloc heap, because
 * PropVariantClear ends them with free. MFCreateAttributes wraps one store in a reference-counted
 * object.
 */
#include "attributes.h"

#include <cstdlib>
#include <cwchar>

#include "comobject.h"
#include "mf_com.h"

// Releases or frees what the type tag says is owned, then zeroes the variant to VT_EMPTY, so a
// second clear does nothing. The tag alone picks between Release and free, so it must match the
// union member that was filled.
HRESULT PropVariantClear(PROPVARIANT* pvar) {
  if (!pvar) return E_POINTER;
  switch (pvar->vt) {
    case VT_UNKNOWN:
      if (pvar->punkVal) pvar->punkVal->Release();
      break;
    case VT_LPWSTR:
      std::free(pvar->pwszVal);
      break;
    case VT_CLSID:
      std::free(pvar->puuid);
      break;
    default:
      break;
  }
  PropVariantInit(pvar);
  return S_OK;
}

// Makes a deep copy: an object gains a reference, and a string or GUID gets its own allocation.
// dest is written only on success and isn't cleared first, so it must own nothing on entry.
HRESULT PropVariantCopy(PROPVARIANT* dest, const PROPVARIANT* src) {
  if (!dest || !src) return E_POINTER;
  PROPVARIANT copy = *src;
  switch (src->vt) {
    case VT_EMPTY:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_BOOL:
      break;
    case VT_UNKNOWN:
      if (copy.punkVal) copy.punkVal->AddRef();
      break;
    case VT_LPWSTR: {
      if (src->pwszVal) {
        // The terminator is counted: a three-letter string gives n = 4, so four characters are
        // allocated and copied.
        size_t n = std::wcslen(src->pwszVal) + 1;
        copy.pwszVal = static_cast<LPWSTR>(std::malloc(n * sizeof(WCHAR)));
        if (!copy.pwszVal) return E_OUTOFMEMORY;
        std::wmemcpy(copy.pwszVal, src->pwszVal, n);
      }
      break;
    }
    case VT_CLSID: {
      if (src->puuid) {
        copy.puuid = static_cast<CLSID*>(std::malloc(sizeof(CLSID)));
        if (!copy.puuid) return E_OUTOFMEMORY;
        *copy.puuid = *src->puuid;
      }
      break;
    }
    default:
      return E_INVALIDARG;  // a type this platform never makes
  }
  *dest = copy;
  return S_OK;
}

namespace wp {

AttributeStore::~AttributeStore() { DeleteAllItems(); }

const AttributeStore::Item* AttributeStore::Find_locked(REFGUID key) const {
  for (const Item& item : items_)
    if (item.key == key) return &item;
  return nullptr;
}

// Moves value into the store and empties the caller's variant, so exactly one of them owns the
// contents. Replacing in place keeps keys unique. The caller must hold mutex_.
HRESULT AttributeStore::SetOwned_locked(REFGUID key, PROPVARIANT& value) {
  for (Item& item : items_) {
    if (item.key == key) {
      PropVariantClear(&item.value);
      item.value = value;
      PropVariantInit(&value);
      return S_OK;
    }
  }
  items_.push_back(Item{key, value});
  PropVariantInit(&value);
  return S_OK;
}

HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Item* item = Find_locked(key);
  if (!item) return MF_E_ATTRIBUTENOTFOUND;
  if (!value) return S_OK;  // asks only whether the key exists
  return PropVariantCopy(value, &item->value);
}

HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  const Item* item = Find_locked(key);
  if (!item) return MF_E_ATTRIBUTENOTFOUND;
  // Types must match exactly. Nothing is converted, so a key set by SetUINT64 fails here even if
  // its number would fit.
  if (item->value.vt != VT_UI4) return MF_E_INVALIDTYPE;
  *value = item->value.ulVal;
  return S_OK;
}

HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  const Item* item = Find_locked(key);
  if (!item) return MF_E_ATTRIBUTENOTFOUND;
  if (item->value.vt != VT_UI8) return MF_E_INVALIDTYPE;
  *value = item->value.uhVal.QuadPart;
  return S_OK;
}

HRESULT AttributeStore::GetDouble(REFGUID key, double* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  const Item* item = Find_locked(key);
  if (!item) return MF_E_ATTRIBUTENOTFOUND;
  if (item->value.vt != VT_R8) return MF_E_INVALIDTYPE;
  *value = item->value.dblVal;
  return S_OK;
}

HRESULT AttributeStore::GetGUID(REFGUID key, GUID* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  const Item* item = Find_locked(key);
  if (!item) return MF_E_ATTRIBUTENOTFOUND;
  // SetItem can store a VT_CLSID whose pointer is null, so the pointer is checked before it is
  // read.
  if (item->value.vt != VT_CLSID || !item->value.puuid) return MF_E_INVALIDTYPE;
  *value = *item->value.puuid;
  return S_OK;
}

HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const Item* item = Find_locked(key);
    if (!item) return MF_E_ATTRIBUTENOTFOUND;
    if (item->value.vt != VT_UNKNOWN || !item->value.punkVal) return MF_E_INVALIDTYPE;
    object = item->value.punkVal;
    // This reference keeps the object alive once the lock is dropped, when another thread may
    // delete the item that held it.
    object->AddRef();
  }
  // Queried outside the lock: the object may be anyone's.
  HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT AttributeStore::SetItem(REFGUID key, const PROPVARIANT& value) {
  PROPVARIANT copy;
  PropVariantInit(&copy);
  // Copying before the lock is taken means that a failed copy leaves the old item untouched.
  HRESULT hr = PropVariantCopy(&copy, &value);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> lock(mutex_);
  return SetOwned_locked(key, copy);
}

HRESULT AttributeStore::DeleteItem(REFGUID key) {
  PROPVARIANT removed;
  PropVariantInit(&removed);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].key == key) {
        // Plain assignment carries ownership out; the erase below then drops the slot without
        // freeing anything.
        removed = items_[i].value;
        items_.erase(items_.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
    }
  }
  PropVariantClear(&removed);  // may release an object: outside the lock
  return S_OK;
}

HRESULT AttributeStore::DeleteAllItems() {
  std::vector<Item> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping empties the store in one step under the lock, and the values are released after it
    // is dropped.
    removed.swap(items_);
  }
  for (Item& item : removed) PropVariantClear(&item.value);
  return S_OK;
}

HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value) {
  PROPVARIANT var;
  PropVariantInit(&var);
  var.vt = VT_UI4;
  var.ulVal = value;
  std::lock_guard<std::mutex> lock(mutex_);
  return SetOwned_locked(key, var);
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value) {
  PROPVARIANT var;
  PropVariantInit(&var);
  var.vt = VT_UI8;
  var.uhVal.QuadPart = value;
  std::lock_guard<std::mutex> lock(mutex_);
  return SetOwned_locked(key, var);
}

HRESULT AttributeStore::SetDouble(REFGUID key, double value) {
  PROPVARIANT var;
  PropVariantInit(&var);
  var.vt = VT_R8;
  var.dblVal = value;
  std::lock_guard<std::mutex> lock(mutex_);
  return SetOwned_locked(key, var);
}

HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value) {
  PROPVARIANT var;
  PropVariantInit(&var);
  var.vt = VT_CLSID;
  // Must come from malloc, since PropVariantClear frees it with free.
  var.puuid = static_cast<CLSID*>(std::malloc(sizeof(CLSID)));
  if (!var.puuid) return E_OUTOFMEMORY;
  *var.puuid = value;
  std::lock_guard<std::mutex> lock(mutex_);
  return SetOwned_locked(key, var);
}

HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value) {
  PROPVARIANT var;
  PropVariantInit(&var);
  var.vt = VT_UNKNOWN;
  var.punkVal = value;
  if (value) value->AddRef();
  std::lock_guard<std::mutex> lock(mutex_);
  return SetOwned_locked(key, var);
}

HRESULT AttributeStore::GetCount(UINT32* count) {
  if (!count) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  *count = static_cast<UINT32>(items_.size());
  return S_OK;
}

// Works in two phases, so the two mutexes are never held together and opposite copies between two
// stores can't deadlock. If one value can't be copied, the copies made so far are cleared and dest
// stays as it was.
HRESULT AttributeStore::CopyAllItems(AttributeStore& dest) {
  std::vector<Item> copies;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Item& item : items_) {
      Item copy{item.key, {}};
      PropVariantInit(&copy.value);
      HRESULT hr = PropVariantCopy(&copy.value, &item.value);
      if (FAILED(hr)) {
        for (Item& c : copies) PropVariantClear(&c.value);
        return hr;
      }
      copies.push_back(copy);
    }
  }
  std::lock_guard<std::mutex> lock(dest.mutex_);
  // Merges into dest: equal keys are replaced, and other items already there remain.
  for (Item& copy : copies) dest.SetOwned_locked(copy.key, copy.value);
  return S_OK;
}

namespace {
// A bare attribute object: ComObject supplies reference counting and QueryInterface, and the macro
// sends each attribute call to store_.
class Attributes final : public ComObject<IMFAttributes> {
 public:
  WP_FORWARD_ATTRIBUTES(store_)

 private:
  AttributeStore store_;
};
}  // namespace

}  // namespace wp

// The new object starts with one reference, which passes to the caller. The size hint is ignored,
// as the vector grows on demand.
HRESULT MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 /*cInitialSize*/) {
  if (!ppMFAttributes) return E_POINTER;
  *ppMFAttributes = new (std::nothrow) wp::Attributes();
  return *ppMFAttributes ? S_OK : E_OUTOFMEMORY;
}
