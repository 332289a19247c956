// Attribute store shared by every platform object that is also IMFAttributes.
#pragma once

#include <mutex>
#include <vector>

#include "interfaces.h"

namespace wp {

// Holds GUID-keyed variants behind one mutex, owning each stored value until it is replaced,
// deleted or the store is destroyed. A key occurs at most once: setting it again replaces the old
// value, type included. Typed getters return MF_E_ATTRIBUTENOTFOUND for an absent key and
// MF_E_INVALIDTYPE for a value of another type.
class AttributeStore {
 public:
  AttributeStore() = default;
  ~AttributeStore();
  // Items hold raw owning pointers, so a memberwise copy would free and release them twice.
  // CopyAllItems is the way to duplicate the contents.
  AttributeStore(const AttributeStore&) = delete;
  AttributeStore& operator=(const AttributeStore&) = delete;

  // A null value asks only whether the key is present. Otherwise pass an empty variant: it is
  // overwritten without being cleared, and the caller must clear the result.
  HRESULT GetItem(REFGUID key, PROPVARIANT* value);
  HRESULT GetUINT32(REFGUID key, UINT32* value);
  HRESULT GetUINT64(REFGUID key, UINT64* value);
  HRESULT GetDouble(REFGUID key, double* value);
  HRESULT GetGUID(REFGUID key, GUID* value);
  // Queries the stored object for riid, so the pointer returned may differ from the one given to
  // SetUnknown. A key stored with a null object gives MF_E_INVALIDTYPE.
  HRESULT GetUnknown(REFGUID key, REFIID riid, LPVOID* ppv);
  // Stores a deep copy, so the caller still owns and clears its own variant. Types that
  // PropVariantCopy doesn't handle give E_INVALIDARG.
  HRESULT SetItem(REFGUID key, const PROPVARIANT& value);
  // Succeeds whether or not the key was present.
  HRESULT DeleteItem(REFGUID key);
  HRESULT DeleteAllItems();
  HRESULT SetUINT32(REFGUID key, UINT32 value);
  HRESULT SetUINT64(REFGUID key, UINT64 value);
  HRESULT SetDouble(REFGUID key, double value);
  HRESULT SetGUID(REFGUID key, REFGUID value);
  // Adds a reference for the store. Null is accepted, and leaves the key present with no object
  // behind it.
  HRESULT SetUnknown(REFGUID key, IUnknown* value);
  HRESULT GetCount(UINT32* count);

  // Copies every item into another store.
  HRESULT CopyAllItems(AttributeStore& dest);

 private:
  // Plain data with no destructor: copying or erasing an Item neither references nor frees its
  // value, so the code around it must move ownership by hand.
  struct Item {
    GUID key;
    PROPVARIANT value;
  };
  // Takes ownership of value.
  HRESULT SetOwned_locked(REFGUID key, PROPVARIANT& value);
  // Call with mutex_ held. The pointer can go stale as soon as items_ changes, so finish with it
  // before unlocking.
  const Item* Find_locked(REFGUID key) const;

  // Guards items_. It isn't recursive, so a method that holds it must use the _locked helpers and
  // not the public methods.
  std::mutex mutex_;
  std::vector<Item> items_;  // few items per object: a vector beats a map
};

}  // namespace wp

// Defines the IMFAttributes methods of a class by forwarding to a store.
#define WP_FORWARD_ATTRIBUTES(store)                                                            \
  HRESULT STDMETHODCALLTYPE GetItem(REFGUID k, PROPVARIANT* v) override {                       \
    return (store).GetItem(k, v);                                                               \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID k, UINT32* v) override {                          \
    return (store).GetUINT32(k, v);                                                             \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID k, UINT64* v) override {                          \
    return (store).GetUINT64(k, v);                                                             \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID k, double* v) override {                          \
    return (store).GetDouble(k, v);                                                             \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID k, GUID* v) override { return (store).GetGUID(k, v); } \
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID k, REFIID i, LPVOID* v) override {               \
    return (store).GetUnknown(k, i, v);                                                         \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID k, const PROPVARIANT& v) override {                 \
    return (store).SetItem(k, v);                                                               \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID k) override { return (store).DeleteItem(k); }    \
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return (store).DeleteAllItems(); }      \
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID k, UINT32 v) override {                           \
    return (store).SetUINT32(k, v);                                                             \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID k, UINT64 v) override {                           \
    return (store).SetUINT64(k, v);                                                             \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID k, double v) override {                           \
    return (store).SetDouble(k, v);                                                             \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID k, REFGUID v) override { return (store).SetGUID(k, v); } \
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID k, IUnknown* v) override {                       \
    return (store).SetUnknown(k, v);                                                            \
  }                                                                                             \
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* c) override { return (store).GetCount(c); }
