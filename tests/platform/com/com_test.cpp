// COM: table-driven QueryInterface and attribute stores.
#include <gtest/gtest.h>

#include "comobject.h"
#include "comptr.h"
#include "mfplatform.h"

using wp::ComPtr;

namespace {

// Checks two building blocks of the COM layer: interface lookup through a QITAB table, and the
// typed attribute store made by MFCreateAttributes. The lookup test uses a stack object with two
// interface bases, so a wrong offset shows up as a wrong pointer. The attribute tests store
// values, read them back through matching and mismatched getters, and compare the exact HRESULT.
// None of them calls MFStartup first.
TEST(QISearch, AnswersTableEntriesAndIUnknownFromTheFirst) {
  struct Both : IMFAsyncCallback, IMFClock {
    // Starts at 1 as a COM object would, but Release only counts down and deletes nothing, because
    // the object lives on the stack.
    LONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD, LONGLONG*, MFTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, MFCLOCK_STATE*) override { return E_NOTIMPL; }
  } object;
  // Each offset leads from the object to one base subobject; the null entry ends the table.
  static const QITAB table[] = {
      {&IID_IMFAsyncCallback, static_cast<int>(OFFSETOFCLASS(IMFAsyncCallback, Both))},
      {&IID_IMFClock, static_cast<int>(OFFSETOFCLASS(IMFClock, Both))},
      {nullptr, 0}};
  void* p = nullptr;
  ASSERT_EQ(QISearch(&object, table, IID_IMFClock, &p), S_OK);
  EXPECT_EQ(p, static_cast<IMFClock*>(&object));
  // IUnknown is not listed and could mean either base, so the first entry decides the answer.
  ASSERT_EQ(QISearch(&object, table, IID_IUnknown, &p), S_OK);
  EXPECT_EQ(p, static_cast<IMFAsyncCallback*>(&object));
  // One initial reference plus one for each of the two successful lookups; the results are never
  // released.
  EXPECT_EQ(object.refs, 3);
  EXPECT_EQ(QISearch(&object, table, IID_IMFMediaEvent, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(QISearch(&object, table, IID_IMFClock, nullptr), E_POINTER);
}

TEST(Attributes, TypedGettersAndErrors) {
  ComPtr<IMFAttributes> a;
  ASSERT_EQ(MFCreateAttributes(a.put(), 4), S_OK);
  UINT32 u32 = 0;
  UINT64 u64 = 0;
  EXPECT_EQ(a->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &u32), MF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(a->SetUINT32(MF_EVENT_TOPOLOGY_STATUS, 100), S_OK);
  EXPECT_EQ(a->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &u32), S_OK);
  EXPECT_EQ(u32, 100u);
  EXPECT_EQ(a->GetUINT64(MF_EVENT_TOPOLOGY_STATUS, &u64), MF_E_INVALIDTYPE);
  EXPECT_EQ(a->SetUINT64(MF_PD_DURATION, 123456789012345ull), S_OK);
  EXPECT_EQ(a->GetUINT64(MF_PD_DURATION, &u64), S_OK);
  EXPECT_EQ(u64, 123456789012345ull);
  EXPECT_EQ(a->GetUINT32(MF_PD_DURATION, &u32), MF_E_INVALIDTYPE);
  EXPECT_EQ(a->SetGUID(MF_TOPONODE_SOURCE, MFMediaType_Audio), S_OK);
  GUID g{};
  EXPECT_EQ(a->GetGUID(MF_TOPONODE_SOURCE, &g), S_OK);
  EXPECT_EQ(g, MFMediaType_Audio);
  // The key held a UINT64 until here, so the setter changes the stored type as well as the value.
  EXPECT_EQ(a->SetUINT32(MF_PD_DURATION, 5), S_OK);  // replaces, any type
  EXPECT_EQ(a->GetUINT32(MF_PD_DURATION, &u32), S_OK);
  UINT32 count = 0;
  EXPECT_EQ(a->GetCount(&count), S_OK);
  // Status, duration and source: replacing the duration added no fourth item.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(a->DeleteItem(MF_PD_DURATION), S_OK);
  EXPECT_EQ(a->GetItem(MF_PD_DURATION, nullptr), MF_E_ATTRIBUTENOTFOUND);
  // A null PROPVARIANT turns GetItem into a test for presence.
  EXPECT_EQ(a->GetItem(MF_EVENT_TOPOLOGY_STATUS, nullptr), S_OK);
  // The key was deleted above, yet the null pointer is what gets reported.
  EXPECT_EQ(a->GetUINT32(MF_PD_DURATION, nullptr), E_POINTER);
}

TEST(Attributes, UnknownValuesAreReferencedAndQueried) {
  ComPtr<IMFAttributes> a, inner;
  ASSERT_EQ(MFCreateAttributes(a.put(), 0), S_OK);
  ASSERT_EQ(MFCreateAttributes(inner.put(), 0), S_OK);
  ASSERT_EQ(a->SetUnknown(MF_TOPONODE_SOURCE, inner.get()), S_OK);
  ComPtr<IMFAttributes> back;
  EXPECT_EQ(a->GetUnknown(MF_TOPONODE_SOURCE, IID_IMFAttributes, back.put_void()), S_OK);
  EXPECT_EQ(back.get(), inner.get());
  ComPtr<IMFMediaEvent> wrong;
  // The key exists and holds an object, but that object does not offer the requested interface.
  EXPECT_EQ(a->GetUnknown(MF_TOPONODE_SOURCE, IID_IMFMediaEvent, wrong.put_void()), E_NOINTERFACE);
  a->SetUINT32(MF_PD_DURATION, 1);
  EXPECT_EQ(a->GetUnknown(MF_PD_DURATION, IID_IUnknown, wrong.put_void()), MF_E_INVALIDTYPE);
  PROPVARIANT var;
  PropVariantInit(&var);
  ASSERT_EQ(a->GetItem(MF_TOPONODE_SOURCE, &var), S_OK);
  EXPECT_EQ(var.vt, VT_UNKNOWN);
  // Clearing gives back the reference GetItem put in the variant and resets its type.
  EXPECT_EQ(PropVariantClear(&var), S_OK);
  EXPECT_EQ(var.vt, VT_EMPTY);
}

}  // namespace
