// The showcase control module: one control class built on COleControl, its
// class object and module object, and the four exports. Everything else is
// hidden (compiled with hidden visibility and linked with a version script).
// Its window hooks keep logs a host reads back through dispatch: how often
// the window was about to be made, what each paint was given, which
// characters got past the KeyPress sinks.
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

// OLEMISC bits of a typical activate-when-visible control.
constexpr DWORD kTestMiscStatus = 0x00020191;

std::string RectText(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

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
    // A null name (a null BSTR) greets no one.
    *pGreeting = kelvor::BstrFromUtf8(std::string("Hello, ") + (pName ? pName : "") +
                                      ", from TestCtrl #" +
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
  // Fires the stock Click and MouseMove; only Click is in the event table.
  SCODE Click() {
    (void)FireClick();
    (void)FireMouseMove(0, 0, 1, 2);
    return S_OK;
  }
  SCODE GetPreCreateCount(LONG* pCount) {
    if (!pCount) return ReportError(1013);
    *pCount = m_nPreCreateCalls;
    return S_OK;
  }
  // "left,top,right,bottom/left,top,right,bottom;" (bounds/invalid) for
  // each completed paint, with "!" before the ";" when the paint ran without
  // the module's context.
  SCODE GetDrawLog(BSTR* pLog) {
    if (!pLog) return ReportError(1013);
    *pLog = kelvor::BstrFromUtf8(m_strDrawLog);
    return S_OK;
  }
  // "code;" for each character that reached the control's own handler.
  SCODE GetCharLog(BSTR* pLog) {
    if (!pLog) return ReportError(1013);
    *pLog = kelvor::BstrFromUtf8(m_strCharLog);
    return S_OK;
  }
  // A repaint of part of the control without erasing.
  SCODE InvalidatePart(LONG nLeft, LONG nTop, LONG nRight, LONG nBottom) {
    const RECT part{nLeft, nTop, nRight, nBottom};
    InvalidateControl(&part, FALSE);
    return S_OK;
  }
  // Makes the following paints fail with error nCode (0: paint again):
  // raised straight from the paint handler with bRaise, else reported.
  SCODE FailPaints(LONG nCode, VARIANT_BOOL bRaise) {
    m_nPaintFailure = nCode;
    m_bRaisePaintFailure = bRaise != VARIANT_FALSE;
    return S_OK;
  }
  // Paints what is pending now, inside this call, then reports nCode (if
  // not 0): an exception of the call, unless a paint's exception ended the
  // call's mark.
  SCODE Repaint(LONG nCode) {
    if (const HWND hwnd = GetSafeHwnd()) (void)UpdateWindow(hwnd);
    return nCode ? ReportError(nCode) : S_OK;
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
  DWORD GetMiscStatus() const override { return kTestMiscStatus; }
  DWORD GetControlFlags() override {
    return COleControl::GetControlFlags() | pointerInactive | windowlessActivate | canOptimizeDraw;
  }
  void DoPropExchange(CPropExchange* pPX) override {
    DWORD version = 0x00010000;
    pPX->ExchangeVersion(version, 0x00010000, TRUE);
    COleControl::DoPropExchange(pPX);
  }

  // --- window hooks ------------------------------------------------------------
  BOOL PreCreateWindow(CREATESTRUCT& cs) override {
    ++m_nPreCreateCalls;
    return COleControl::PreCreateWindow(cs);
  }
  void OnDraw(HDC, const RECT& rcBounds, const RECT& rcInvalid) override {
    if (m_nPaintFailure) {
      if (m_bRaisePaintFailure) ThrowError(Scode(m_nPaintFailure), "paint failed");
      (void)ReportError(m_nPaintFailure);
      return;
    }
    const bool ownContext = AfxGetModuleState() == AfxGetStaticModuleState();
    m_strDrawLog += RectText(rcBounds) + "/" + RectText(rcInvalid) + (ownContext ? ";" : "!;");
  }
  void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) override {
    m_strCharLog += std::to_string(nChar) + ";";
    COleControl::OnChar(nChar, nRepCnt, nFlags);
  }
  // An exception raised past ReportError leaves the mark of the call it was
  // meant to fail; that call goes on, so the mark ends here.
  void OnWindowException(UINT) override { m_bInDispatch = FALSE; }

 private:
  static SCODE Scode(LONG code) {
    return static_cast<SCODE>(0x80020000u | static_cast<ULONG>(code & 0xFFFF));
  }

  // The error code becomes SCODE 0x80020000 | code with the module's text
  // for failures followed by the number.
  SCODE ReportError(LONG code) {
    const SCODE scode = Scode(code);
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
  LONG m_nPreCreateCalls = 0;
  std::string m_strDrawLog;
  std::string m_strCharLog;
  LONG m_nPaintFailure = 0;
  bool m_bRaisePaintFailure = false;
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
    Members::PropertyGet<&CTestCtrl::GetPreCreateCount, VT_ERROR, VT_BYREF | VT_I4>("PreCreateCount",
                                                                                  "pCount"),
    Members::PropertyGet<&CTestCtrl::GetDrawLog, VT_ERROR, VT_BYREF | VT_BSTR>("DrawLog", "pLog"),
    Members::PropertyGet<&CTestCtrl::GetCharLog, VT_ERROR, VT_BYREF | VT_BSTR>("CharLog", "pLog"),
    Members::Method<&CTestCtrl::InvalidatePart, VT_ERROR, VT_I4, VT_I4, VT_I4, VT_I4>(
        "InvalidatePart", "nLeft, nTop, nRight, nBottom"),
    Members::Method<&CTestCtrl::FailPaints, VT_ERROR, VT_I4, VT_BOOL>("FailPaints", "nCode, bRaise"),
    Members::Method<&CTestCtrl::Repaint, VT_ERROR, VT_I4>("Repaint", "nCode"),
    COleControl::StockBackColorMember(),
    Members::Method<&CTestCtrl::AboutBox, VT_EMPTY>("AboutBox").WithId(DISPID_ABOUTBOX),
};

constexpr kelvor::ControlEvent kTestEvents[] = {
    kelvor::Event<VT_BSTR, VT_I4, VT_BYREF | VT_I2>("Changed", "Text, Value, Counter"),
    kelvor::StockEvent::Click(),
    kelvor::StockEvent::Error(),
    kelvor::StockEvent::DblClick(),
    kelvor::StockEvent::KeyDown(),
    kelvor::StockEvent::KeyPress(),
    kelvor::StockEvent::KeyUp(),
    kelvor::StockEvent::MouseDown(),
    kelvor::StockEvent::MouseUp(),
};

// DISPIDs from table order must be those of the type library.
static_assert(kelvor::DispatchTable(kTestMembers).DispidAt(0) == dispid::_DTestCtrl::Add);
static_assert(kelvor::DispatchTable(kTestMembers).DispidAt(5) == dispid::_DTestCtrl::Click);
static_assert(kelvor::DispatchTable(kTestMembers).DispidAt(11) == dispid::_DTestCtrl::Repaint);
static_assert(kelvor::EventTable(kTestEvents).DispidAt(0) == dispid::_DTestCtrlEvents::Changed);

}  // namespace

KELVOR_IMPLEMENT_CONTROL_TABLES(CTestCtrl, kTestMembers, kTestEvents);

namespace {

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
