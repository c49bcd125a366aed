// A control-shaped module for the framework's load, class-object and
// resource tests. Built several times: FWB_TAG names the copy, FWB_CLASS
// picks its class, FWB_INIT_RESULT is what its InitInstance answers.
#include <string>

#include <framework/afxstr.h>
#include <framework/app.h>
#include <framework/object_factory.h>
#include <ole/hresult.h>

#include "fwb_probe.h"

KELVOR_DEFINE_MODULE_STATE();

#define FWB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const std::string kTag = FWB_TAG;

// A framework object the way controls are built: counted in its module for
// its whole life, and destroyed with its module's record current, whoever
// releases the last reference.
class ProbeObject final : public IFwbProbe {
 public:
  ProbeObject() : m_pModuleState(AfxGetModuleState()), m_hConstructedIn(AfxGetInstanceHandle()) {
    AfxOleLockApp();
  }
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IFwbProbe) {
      *ppv = static_cast<IFwbProbe*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) {
      AFX_MANAGE_STATE(m_pModuleState);
      delete this;
    }
    return left;
  }
  HINSTANCE ConstructedIn() override { return m_hConstructedIn; }

 private:
  ~ProbeObject() { AfxOleUnlockApp(); }
  ULONG m_refs = 1;
  AFX_MODULE_STATE* m_pModuleState;
  HINSTANCE m_hConstructedIn;
};

class ProbeFactory final : public COleObjectFactory {
 public:
  using COleObjectFactory::COleObjectFactory;
  BOOL UpdateRegistry(BOOL bRegister) override {
    if (!bRegister) return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID, 1, 1,
                                      afxRegInsertable | afxRegApartmentThreading, 0x000A0191,
                                      kFwbLibid, 1, 0);
  }
};

ProbeFactory g_factory(kFwbClass[FWB_CLASS], &COleObjectFactory::Creator<ProbeObject>, FALSE,
                       "Fwb.Probe" FWB_TAG ".1");

class ProbeModule final : public COleControlModule {
 public:
  ~ProbeModule() override { FwbRecord(kTag + ":destroyed"); }
  BOOL InitInstance() override {
    // What a module's start-up may rely on.
    const bool context = AfxGetApp() == this && AfxGetInstanceHandle() == m_hInstance &&
                         AfxGetResourceHandle() == m_hInstance && m_lpCmdLine != nullptr &&
                         *m_lpCmdLine == '\0' && m_hInstance != 0;
    FwbRecord(kTag + (context ? ":init" : ":init in wrong context"));
    return COleControlModule::InitInstance() && FWB_INIT_RESULT;
  }
  int ExitInstance() override {
    FwbRecord(kTag + (AfxGetApp() == this ? ":exit" : ":exit in wrong context"));
    return COleControlModule::ExitInstance();
  }
};

ProbeModule g_module;

}  // namespace

FWB_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllGetClassObject(clsid, iid, ppv);
}

FWB_EXPORT HRESULT DllCanUnloadNow() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllCanUnloadNow();
}

FWB_EXPORT HRESULT DllRegisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return COleObjectFactory::UpdateRegistryAll(TRUE) ? S_OK : SELFREG_E_CLASS;
}

FWB_EXPORT HRESULT DllUnregisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return COleObjectFactory::UpdateRegistryAll(FALSE) ? S_OK : SELFREG_E_CLASS;
}

// The module's own record, so a test can select it like the module's
// entries do.
FWB_EXPORT AFX_MODULE_STATE* FwbModuleState() { return AfxGetStaticModuleState(); }
