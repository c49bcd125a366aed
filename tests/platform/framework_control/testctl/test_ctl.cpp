// The showcase control module: one control class built on COleControl, its
// class object and module object, and the four exports. Everything else is
// hidden (compiled with hidden visibility and linked with a version script).
#include <string>

#include <framework/app.h>
#include <framework/control.h>
#include <framework/module_state.h>
#include <framework/object_factory.h>
#include <ole/automation.h>

#include <fwcontrol_testctl.h>

#include "test_ctl_names.h"
#include "test_ctl_resource.h"

KELVOR_DEFINE_MODULE_STATE();

namespace {

using namespace KelvorTestCtlLib;

// Numbers the controls of this module so a host can tell two apart.
int g_controlsMade = 0;

}  // namespace

class CTestCtrl : public COleControl {
 public:
  CTestCtrl() : m_nInstance(++g_controlsMade) { InitializeIIDs(&DIID__DTestCtrl, &DIID__DTestCtrlEvents); }

  // --- members ---------------------------------------------------------------
  SCODE Add(LONG a, LONG b, LONG* pSum) {
    if (!pSum) return ReportError(1013);
    *pSum = a + b;
    return S_OK;
  }
  SCODE Greet(LPCSTR pName, BSTR* pGreeting) {
    if (!pGreeting) return ReportError(1013);
    *pGreeting = kelvor::BstrFromUtf8(std::string("Hello, ") + pName + ", from TestCtrl #" +
                                      std::to_string(m_nInstance));
    return S_OK;
  }
  // Fires Changed(text, value, &counter) and hands back what the sinks left
  // in the counter; a negative value then reports error -value.
  SCODE Notify(LPCSTR pText, LONG nValue, SHORT* pCounter) {
    SHORT counter = 0;
    (void)FireEvent(1, pText, nValue, &counter);
    if (pCounter) *pCounter = counter;
    return nValue < 0 ? ReportError(-nValue) : S_OK;
  }
  SCODE Fail(LONG nCode) { return ReportError(nCode); }
  SCODE GetName(BSTR* pName) {
    if (!pName) return ReportError(1013);
    *pName = kelvor::BstrFromUtf8("TestCtrl #" + std::to_string(m_nInstance));
    return S_OK;
  }
  // Fires the stock Click and DblClick; only Click is in the event table.
  SCODE Click() {
    (void)FireClick();
    (void)FireDblClick();
    return S_OK;
  }
  void AboutBox() {}

 protected:
  // Every member a host calls, except the about box, runs with the in-call
  // mark set; a failure reported while it is set fails the call, otherwise
  // it is fired as the Error event (a host calling back from an event
  // handler clears it for the rest of the outer call).
  void OnInvokeEnter(const kelvor::DispatchMember& member) override {
    if (member.dispid != DISPID_ABOUTBOX) m_bInDispatch = TRUE;
  }
  void OnInvokeLeave(const kelvor::DispatchMember& member) override {
    if (member.dispid != DISPID_ABOUTBOX) m_bInDispatch = FALSE;
  }

  KELVOR_DECLARE_CONTROL_TABLES();

  BOOL GetTypeLibID(GUID* libid, WORD* major, WORD* minor) const override {
    *libid = LIBID_KelvorTestCtlLib;
    *major = kVersionMajor;
    *minor = kVersionMinor;
    return TRUE;
  }
  CLSID GetControlClassID() const override { return CLSID_TestCtrl; }
  UINT GetUserTypeNameID() const override { return IDS_TESTCTL_TYPENAME; }
  DWORD GetControlFlags() override {
    return COleControl::GetControlFlags() | pointerInactive | windowlessActivate | canOptimizeDraw;
  }
  void DoPropExchange(CPropExchange* pPX) override {
    DWORD version = 0x00010000;
    pPX->ExchangeVersion(version, 0x00010000, TRUE);
    COleControl::DoPropExchange(pPX);
  }

 private:
  // The error code becomes SCODE 0x80020000 | code with the module's text
  // for failures followed by the number.
  SCODE ReportError(LONG code) {
    const SCODE scode = static_cast<SCODE>(0x80020000u | static_cast<ULONG>(code & 0xFFFF));
    CString text;
    text.LoadString(IDS_TESTCTL_FAILURE);
    text += std::to_string(code).c_str();
    if (m_bInDispatch) {
      m_bInDispatch = FALSE;
      ThrowError(scode, text, 0xFFFFFFFFu);
    }
    FireError(scode, text, 0xFFFFFFFFu);
    return scode;
  }

  int m_nInstance;
  BOOL m_bInDispatch = FALSE;
};

namespace {

using Members = kelvor::ControlMembers;
constexpr kelvor::DispatchMember kTestMembers[] = {
    Members::Method<&CTestCtrl::Add, VT_ERROR, VT_I4, VT_I4, VT_BYREF | VT_I4>("Add", "a, b, pSum"),
    Members::Method<&CTestCtrl::Greet, VT_ERROR, VT_BSTR, VT_BYREF | VT_BSTR>("Greet",
                                                                           "pName, pGreeting"),
    Members::Method<&CTestCtrl::Notify, VT_ERROR, VT_BSTR, VT_I4, VT_BYREF | VT_I2>(
        "Notify", "pText, nValue, pCounter"),
    Members::Method<&CTestCtrl::Fail, VT_ERROR, VT_I4>("Fail", "nCode"),
    Members::PropertyGet<&CTestCtrl::GetName, VT_ERROR, VT_BYREF | VT_BSTR>("Name", "pName"),
    Members::Method<&CTestCtrl::Click, VT_ERROR>("Click"),
    COleControl::StockBackColorMember(),
    Members::Method<&CTestCtrl::AboutBox, VT_EMPTY>("AboutBox").WithId(DISPID_ABOUTBOX),
};

constexpr kelvor::ControlEvent kTestEvents[] = {
    kelvor::Event<VT_BSTR, VT_I4, VT_BYREF | VT_I2>("Changed", "Text, Value, Counter"),
    kelvor::StockEvent::Click(),
    kelvor::StockEvent::Error(),
};

// DISPIDs from table order must be those of the type library.
static_assert(kelvor::DispatchTable(kTestMembers).DispidAt(0) == dispid::_DTestCtrl::Add);
static_assert(kelvor::DispatchTable(kTestMembers).DispidAt(5) == dispid::_DTestCtrl::Click);
static_assert(kelvor::EventTable(kTestEvents).DispidAt(0) == dispid::_DTestCtrlEvents::Changed);

}  // namespace

KELVOR_IMPLEMENT_CONTROL_TABLES(CTestCtrl, kTestMembers, kTestEvents);

namespace {

// OLEMISC bits of a typical activate-when-visible control.
constexpr DWORD kTestMiscStatus = 0x00020191;

class CTestCtrlFactory : public COleObjectFactory {
 public:
  CTestCtrlFactory()
      : COleObjectFactory(CLSID_TestCtrl, &COleObjectFactory::Creator<CTestCtrl>, TRUE,
                          kTestCtlProgId) {}
  BOOL UpdateRegistry(BOOL bRegister) override {
    if (!bRegister) return AfxOleUnregisterClass(m_clsid, m_lpszProgID);
    return AfxOleRegisterControlClass(AfxGetInstanceHandle(), m_clsid, m_lpszProgID,
                                      IDS_TESTCTL_TYPENAME, 0, afxRegApartmentThreading,
                                      kTestMiscStatus, LIBID_KelvorTestCtlLib, kVersionMajor,
                                      kVersionMinor);
  }
};

class CTestModule : public COleControlModule {};

CTestCtrlFactory g_factory;
CTestModule g_module;

}  // namespace

#define TESTCTL_EXPORT extern "C" __attribute__((visibility("default")))

TESTCTL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv) {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllGetClassObject(clsid, iid, ppv);
}

TESTCTL_EXPORT HRESULT DllCanUnloadNow() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  return AfxDllCanUnloadNow();
}

TESTCTL_EXPORT HRESULT DllRegisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  if (!AfxOleRegisterTypeLib(AfxGetInstanceHandle(), LIBID_KelvorTestCtlLib))
    return SELFREG_E_TYPELIB;
  if (!COleObjectFactory::UpdateRegistryAll(TRUE)) return SELFREG_E_CLASS;
  return S_OK;
}

TESTCTL_EXPORT HRESULT DllUnregisterServer() {
  AFX_MANAGE_STATE(AfxGetStaticModuleState());
  if (!AfxOleUnregisterTypeLib(LIBID_KelvorTestCtlLib, kVersionMajor, kVersionMinor))
    return SELFREG_E_TYPELIB;
  if (!COleObjectFactory::UpdateRegistryAll(FALSE)) return SELFREG_E_CLASS;
  return S_OK;
}
