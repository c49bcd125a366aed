// A minimal in-process server: one class whose objects implement IPersist,
// DllCanUnloadNow answering S_OK once no object, factory or lock is alive.
#include <ole/automation.h>
#include <ole/object.h>

#include "test_server.h"

namespace {

kelvor::ModuleCount g_live;

class TrivialObject final : public kelvor::ComObject<IPersist> {
 public:
  TrivialObject() : ComObject(&g_live) {}
  HRESULT GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = kTestServerClass;
    return S_OK;
  }
};

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != kTestServerClass) return CLASS_E_CLASSNOTAVAILABLE;
  return kelvor::QueryNewObject(new (std::nothrow) kelvor::ClassFactory<TrivialObject>(&g_live), iid, ppv);
}

extern "C" HRESULT DllCanUnloadNow() { return g_live.Value() == 0 ? S_OK : S_FALSE; }
