// The showcase: a host loads the test control module with LoadLibraryA,
// takes its class object from DllGetClassObject and drives two controls only
// through the interfaces a real host uses: dispatch by name and by DISPID,
// events through a connection point, type information, automation
// exceptions, the Error event, persistence, and DllCanUnloadNow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <framework/control.h>
#include <framework/module_state.h>
#include <kernel/module.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <ole/object.h>
#include <ole/typelib.h>
#include <registry/registry.h>

#include <fwcontrol_testctl.h>

#include "test_ctl_names.h"

namespace {

using kelvor::ComPtr;
using kelvor::DispatchArgs;
using namespace KelvorTestCtlLib;
namespace ids = KelvorTestCtlLib::dispid::_DTestCtrl;

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllSimpleFn = HRESULT (*)();

// Mirrors the module's own Scode for codes that fit in 16 bits: 1011 is 0x3F3, so it gives
// 0x800203F3, and 1013 gives 0x800203F5.
constexpr SCODE Scode(LONG code) { return static_cast<SCODE>(0x80020000u | static_cast<ULONG>(code)); }

// --- the host's event sink, itself a table-driven dispatch object ------------------------

class Sink final : public kelvor::ComObject<IDispatch> {
 public:
  // One record per Changed event. The text is copied because the handler gets only a pointer;
  // counterSeen is the counter as it arrived, before the sink writes its reply.
  struct Changed {
    std::string text;
    LONG value;
    SHORT counterSeen;
  };
  // One record per Error event, taken before duringError can alter the description or the cancel
  // flag.
  struct Error {
    SHORT number;
    std::string description;
    SCODE scode;
    std::string source;
    std::string helpFile;
    LONG helpContext;
    VARIANT_BOOL cancelSeen;
  };
  std::vector<Changed> changed;
  std::vector<Error> errors;
  int clicks = 0;
  std::vector<DISPID> unknown;  // events the sink has no handler for
  // What the handlers do besides recording.
  SHORT counterReply = 0;
  // Runs after the event is recorded and the reply written, so it may call back into the control
  // while the outer Notify is still on the stack. Empty means do nothing.
  std::function<void()> duringChanged;
  // Gets the control's own pointers, so it can cancel the display or replace the text. A handler
  // that replaces the text must free the old BSTR first.
  std::function<void(BSTR* description, VARIANT_BOOL* cancel)> duringError;

  void OnChanged(LPCSTR text, LONG value, SHORT* counter) {
    // Recording comes before the write below; in the other order counterSeen would show the sink's
    // own reply. A null counter is recorded as -1.
    changed.push_back({text, value, counter ? *counter : SHORT(-1)});
    if (counter) *counter = counterReply;
    if (duringChanged) duringChanged();
  }
  void OnClick() { ++clicks; }
  void OnError(SHORT number, BSTR* description, SCODE scode, LPCSTR source, LPCSTR helpFile,
               LONG helpContext, VARIANT_BOOL* cancel) {
    // A null cancel pointer is recorded as 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE
    // (0), so a check for either value fails. A null description pointer becomes an empty text.
    errors.push_back({number, description ? kelvor::BstrToUtf8(*description) : "", scode, source,
                      helpFile, helpContext, cancel ? *cancel : VARIANT_BOOL(1)});
    if (duringError) duringError(description, cancel);
  }

  // Zero here and DISP_E_BADINDEX from GetTypeInfo belong together: the sink offers no type
  // information, so its events are resolved by DISPID through kSinkTable.
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* out) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override;

 protected:
  // An event dispinterface has the same vtable as IDispatch, so the one pointer serves both IIDs.
  // Without this the sink would not answer for the event interface it is connected to.
  void* OtherInterface(REFIID iid) override {
    return iid == DIID__DTestCtrlEvents ? static_cast<IDispatch*>(this) : nullptr;
  }
};

using SinkMembers = kelvor::DispatchEntries<Sink>;
// In each entry the first VT is the return type and the rest are the parameters in handler order;
// they must match both the handler's C++ types and the arguments the control fires. The ids come
// from the type library's constants, so the order of entries here does not matter to the events.
constexpr kelvor::DispatchMember kSinkMembers[] = {
    SinkMembers::Method<&Sink::OnChanged, VT_EMPTY, VT_BSTR, VT_I4, VT_BYREF | VT_I2>(
        "Changed", "Text, Value, Counter")
        .WithId(dispid::_DTestCtrlEvents::Changed),
    SinkMembers::Method<&Sink::OnClick, VT_EMPTY>("Click").WithId(dispid::_DTestCtrlEvents::Click),
    SinkMembers::Method<&Sink::OnError, VT_EMPTY, VT_I2, VT_BYREF | VT_BSTR, VT_ERROR, VT_BSTR,
                        VT_BSTR, VT_I4, VT_BYREF | VT_BOOL>(
        "Error", "Number, Description, Scode, Source, HelpFile, HelpContext, CancelDisplay")
        .WithId(dispid::_DTestCtrlEvents::Error),
};
constexpr kelvor::DispatchTable kSinkTable{kSinkMembers};
// Checked at compile time, so a table that Valid rejects stops the build instead of failing at the
// first event.
static_assert(kSinkTable.Valid());

HRESULT Sink::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* out) {
  return kSinkTable.GetIDsOfNames(names, count, out);
}
HRESULT Sink::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  const HRESULT hr = kSinkTable.Invoke(this, id, riid, flags, params, result, excep, argErr);
  // Notes an event without a table entry but still returns the error to the caller. This is how a
  // test can tell that a stock event was never sent, rather than sent and ignored.
  if (hr == DISP_E_MEMBERNOTFOUND) unknown.push_back(id);
  return hr;
}

// --- the host ---------------------------------------------------------------------------

std::string ModulePath() { return std::filesystem::absolute(KELVOR_TESTCTL_PATH).string(); }

// Gives each test its own empty registry directory, a loaded module with its entry points
// resolved, and the class object. The helpers below report failures with EXPECT because ASSERT can
// only be used in functions returning void.
class Showcase : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("KELVOR_TEST_TMP");
    const std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer; the finished
    // name is then read back from the same string.
    std::string pattern = (root / "fwcontrol-registry-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    registryDir_ = pattern;
    // Set before the store is reset and the module loaded, so that registrations made by the test
    // go to the temporary directory. The last argument overwrites a value already in the
    // environment.
    setenv("KELVOR_REGISTRY_DIR", registryDir_.c_str(), 1);
    kelvor::registry::ResetStore();

    module_ = LoadLibraryA(ModulePath().c_str());
    ASSERT_NE(module_, 0u) << ModulePath();
    getClassObject_ = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<DllSimpleFn>(GetProcAddress(module_, "DllCanUnloadNow"));
    registerServer_ = reinterpret_cast<DllSimpleFn>(GetProcAddress(module_, "DllRegisterServer"));
    unregisterServer_ =
        reinterpret_cast<DllSimpleFn>(GetProcAddress(module_, "DllUnregisterServer"));
    // A fatal failure in SetUp skips the test body, so no test runs with a missing entry point.
    ASSERT_TRUE(getClassObject_ && canUnloadNow_ && registerServer_ && unregisterServer_);
    ASSERT_EQ(getClassObject_(CLSID_TestCtrl, IID_IClassFactory, factory_.put_void()), S_OK);
  }
  void TearDown() override {
    // The class object's code lives in the module, so it must be released before FreeLibrary.
    // Leaving it to the member's destructor, which runs after TearDown, would call into code that
    // may be unmapped. The unload check would not catch this, since a held class object does not
    // count.
    factory_.reset();
    // TearDown also runs when SetUp stopped early; module_ is still 0 if that happened before the
    // load.
    if (module_) {
      EXPECT_EQ(canUnloadNow_(), S_OK) << "an object or lock of the module outlived the test";
      FreeLibrary(module_);
    }
    kelvor::registry::ResetStore();
    unsetenv("KELVOR_REGISTRY_DIR");
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::filesystem::remove_all(registryDir_, ignored);
  }

  // On failure the returned pointer is null and the failure is only recorded, so a test that needs
  // the control should check it before use.
  ComPtr<IDispatch> Create() {
    ComPtr<IDispatch> control;
    EXPECT_EQ(factory_->CreateInstance(nullptr, IID_IDispatch, control.put_void()), S_OK);
    return control;
  }

  // Connects sink to control's event interface; returns the point and cookie.
  ComPtr<IConnectionPoint> Connect(IDispatch* control, Sink* sink, DWORD* cookie) {
    ComPtr<IConnectionPointContainer> cpc;
    EXPECT_EQ(control->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(cpc->FindConnectionPoint(DIID__DTestCtrlEvents, point.put()), S_OK);
    // Without a connection point the cookie keeps the caller's value and the result is null;
    // callers start the cookie at 0.
    if (point) {
      EXPECT_EQ(point->Advise(sink->Identity(), cookie), S_OK);
    }
    return point;
  }

  // Flags default to a method call, so a property read or write must pass DISPATCH_PROPERTYGET or
  // DISPATCH_PROPERTYPUT itself.
  HRESULT Call(IDispatch* control, DISPID id, DispatchArgs& args, VARIANT* result = nullptr,
               EXCEPINFO* excep = nullptr, WORD flags = DISPATCH_METHOD) {
    return kelvor::InvokeDispatch(control, id, flags, args, result, excep);
  }

  LONG Add(IDispatch* control, LONG a, LONG b) {
    // Starts at -1, a value none of the tests expects, so a call that succeeds without writing the
    // sum is noticed.
    LONG sum = -1;
    DispatchArgs args;
    args.Add<VT_I4>(a).Add<VT_I4>(b).Add<VT_BYREF | VT_I4>(&sum);
    EXPECT_EQ(Call(control, ids::Add, args), S_OK);
    return sum;
  }

  std::string Name(IDispatch* control) {
    BSTR name = nullptr;
    DispatchArgs args;
    // The getter is declared with a BSTR out parameter, so the text comes back through this
    // reference and not through the result VARIANT. The caller owns the string and frees it once
    // it is converted.
    args.Add<VT_BYREF | VT_BSTR>(&name);
    EXPECT_EQ(Call(control, ids::Name, args, nullptr, nullptr, DISPATCH_PROPERTYGET), S_OK);
    std::string text = kelvor::BstrToUtf8(name);
    SysFreeString(name);
    return text;
  }

  std::filesystem::path registryDir_;
  HMODULE module_ = 0;
  DllGetClassObjectFn getClassObject_ = nullptr;
  DllSimpleFn canUnloadNow_ = nullptr;
  DllSimpleFn registerServer_ = nullptr;
  DllSimpleFn unregisterServer_ = nullptr;
  ComPtr<IClassFactory> factory_;
};

TEST_F(Showcase, OnlyTheFourEntryPointsAreExported) {
  // Samples three kinds of name that must stay hidden: a framework function, a member function of
  // the control class and a kernel function the module merely uses.
  EXPECT_EQ(GetProcAddress(module_, "AfxGetStaticModuleState"), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "_ZN9CTestCtrl3AddEiiPi"), nullptr);
  EXPECT_EQ(GetProcAddress(module_, "_ZN6kelvor25RegisterModuleResourcesEPKvPKNS_13ResourceTableE"),
            nullptr);  // resolved from the kernel, not re-exported
  ComPtr<IClassFactory> other;
  const CLSID unknown = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(getClassObject_(unknown, IID_IClassFactory, other.put_void()),
            CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(Showcase, TwoControlsAnswerByNameAndByDispid) {
  ComPtr<IDispatch> first = Create();
  ComPtr<IDispatch> second = Create();
  ASSERT_TRUE(first && second);
  // Each control built takes the next number from a module-wide counter and puts it in its name.
  // Tests compare against Name() instead of a fixed number, which would depend on how many
  // controls came before.
  EXPECT_NE(Name(first.get()), Name(second.get()));

  // Names, case-insensitively, with parameter names after the member's.
  std::u16string add = u"aDD", b = u"B", sum = u"psum", greet = u"Greet", about = u"AboutBox";
  // The first name is the member and the others are its parameters. Parameter ids are zero-based
  // positions, so with a at 0, b gives 1 and pSum gives 2.
  LPOLESTR names[] = {add.data(), b.data(), sum.data()};
  DISPID got[3] = {};
  ASSERT_EQ(first->GetIDsOfNames(GUID_NULL, names, 3, 0x0409, got), S_OK);
  EXPECT_EQ(got[0], ids::Add);
  EXPECT_EQ(got[1], 1);
  EXPECT_EQ(got[2], 2);
  DISPID id = 0;
  ASSERT_EQ(kelvor::GetDispatchId(first.get(), "aboutbox", &id), S_OK);
  EXPECT_EQ(id, DISPID_ABOUTBOX);
  EXPECT_EQ(kelvor::GetDispatchId(first.get(), "Subtract", &id), DISP_E_UNKNOWNNAME);
  // The failed lookup overwrites the id left by the successful one above, so a caller cannot go on
  // with a stale DISPID.
  EXPECT_EQ(id, DISPID_UNKNOWN);

  // By DISPID on both objects; the host's module record is back afterwards.
  AFX_MODULE_STATE* hostState = AfxGetModuleState();
  EXPECT_EQ(Add(first.get(), 40, 2), 42);
  EXPECT_EQ(Add(second.get(), -5, 3), -2);
  EXPECT_EQ(AfxGetModuleState(), hostState);

  // By name: a text in, a new text out.
  ASSERT_EQ(kelvor::GetDispatchId(second.get(), "GREET", &id), S_OK);
  BSTR greeting = nullptr;
  DispatchArgs args;
  args.Add<VT_BSTR>("Ann").Add<VT_BYREF | VT_BSTR>(&greeting);
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(second.get(), id, args, &result), S_OK);
  // The SCODE that Greet returns arrives as a VT_ERROR value in the result, apart from the
  // HRESULT, which tells whether the call itself was carried out.
  EXPECT_EQ(result.vt, VT_ERROR);
  EXPECT_EQ(result.scode, S_OK);
  EXPECT_EQ(kelvor::BstrToUtf8(greeting), "Hello, Ann, from " + Name(second.get()));
  SysFreeString(greeting);

  // The primary interface's own IID gives the same object.
  ComPtr<IDispatch> viaIid;
  ASSERT_EQ(first->QueryInterface(DIID__DTestCtrl, viaIid.put_void()), S_OK);
  // COM promises a stable pointer only for IUnknown, so identity is compared through it and not
  // through the two IDispatch pointers.
  ComPtr<IUnknown> a, c;
  ASSERT_EQ(viaIid->QueryInterface(IID_IUnknown, a.put_void()), S_OK);
  ASSERT_EQ(first->QueryInterface(IID_IUnknown, c.put_void()), S_OK);
  EXPECT_EQ(a.get(), c.get());

  // A get-only property refuses a put with error 383 before its code runs.
  DispatchArgs put;
  put.Add<VT_BSTR>("renamed");
  EXCEPINFO excep{};
  EXPECT_EQ(Call(first.get(), ids::Name, put, nullptr, &excep, DISPATCH_PROPERTYPUT),
            DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, CTL_E_SETNOTSUPPORTED);
  EXPECT_EQ(kelvor::BstrToUtf8(excep.bstrSource), kTestCtlModuleName);
  kelvor::ClearExcepInfo(&excep);

  DispatchArgs none;
  EXPECT_EQ(Call(first.get(), DISPID_ABOUTBOX, none), S_OK);
}

TEST_F(Showcase, EventsReachTheConnectedSinkWithValuesAndReferences) {
  ComPtr<IDispatch> first = Create();
  ComPtr<IDispatch> second = Create();
  auto sink = ComPtr<Sink>::Attach(new Sink());
  // The second control has its own sink, so an event that leaked from one control to the other
  // would show up here.
  auto otherSink = ComPtr<Sink>::Attach(new Sink());
  DWORD cookie = 0, otherCookie = 0;
  ComPtr<IConnectionPoint> point = Connect(first.get(), sink.get(), &cookie);
  ComPtr<IConnectionPoint> otherPoint = Connect(second.get(), otherSink.get(), &otherCookie);
  ASSERT_TRUE(point && otherPoint);

  // Notify fires with a local counter that starts at 0, the sink records that 0 and writes 42, and
  // Notify then copies the 42 to the caller's counter.
  sink->counterReply = 42;
  SHORT counter = 0;
  DispatchArgs args;
  args.Add<VT_BSTR>("hello").Add<VT_I4>(LONG{5}).Add<VT_BYREF | VT_I2>(&counter);
  ASSERT_EQ(Call(first.get(), ids::Notify, args), S_OK);
  ASSERT_EQ(sink->changed.size(), 1u);
  EXPECT_EQ(sink->changed[0].text, "hello");
  EXPECT_EQ(sink->changed[0].value, 5);
  EXPECT_EQ(sink->changed[0].counterSeen, 0);
  EXPECT_EQ(counter, 42);  // the sink's write came back through the control
  EXPECT_TRUE(otherSink->changed.empty());

  // Stock events go out only when the event table lists them: Click is
  // listed, MouseMove is not.
  DispatchArgs none;
  ASSERT_EQ(Call(first.get(), ids::Click, none), S_OK);
  EXPECT_EQ(sink->clicks, 1);
  // The control's Click fires both stock events. Had MouseMove gone out, the sink's Invoke would
  // have put its DISPID in this list.
  EXPECT_EQ(sink->unknown, std::vector<DISPID>{});

  ComPtr<IEnumConnections> e;
  ASSERT_EQ(point->EnumConnections(e.put()), S_OK);
  CONNECTDATA cd{};
  ASSERT_EQ(e->Next(1, &cd, nullptr), S_OK);
  EXPECT_EQ(cd.dwCookie, cookie);
  // Next hands out a counted reference to the sink, which the caller must release or the sink
  // would never be destroyed.
  cd.pUnk->Release();

  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  // A cookie is good for one Unadvise; the second finds no connection under it.
  EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  DispatchArgs again;
  again.Add<VT_BSTR>("quiet").Add<VT_I4>(LONG{1}).Add<VT_BYREF | VT_I2>(&counter);
  ASSERT_EQ(Call(first.get(), ids::Notify, again), S_OK);
  // Still the one record from the first Notify: the call succeeds with no sink connected, but
  // nothing is delivered.
  EXPECT_EQ(sink->changed.size(), 1u);
  ASSERT_EQ(otherPoint->Unadvise(otherCookie), S_OK);
}

TEST_F(Showcase, TypeInformationComesFromTheRegisteredLibrary) {
  ComPtr<IDispatch> control = Create();
  UINT count = 0;
  ASSERT_EQ(control->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  // The count is 1 even now, but the information itself is looked up through the registry, which
  // starts empty in each test.
  EXPECT_EQ(control->GetTypeInfo(0, 0x0409, info.put()), TYPE_E_LIBNOTREGISTERED);

  // Register the library the module carries as resource TYPELIB 1.
  const std::u16string path = kelvor::Utf8ToUtf16(ModulePath());
  ComPtr<ITypeLib> lib;
  ASSERT_EQ(LoadTypeLib(path.c_str(), lib.put()), S_OK);
  ASSERT_EQ(RegisterTypeLib(lib.get(), path.c_str(), nullptr), S_OK);

  ASSERT_EQ(control->GetTypeInfo(0, 0x0409, info.put()), S_OK);
  EXPECT_EQ(control->GetTypeInfo(1, 0x0409, info.put()), DISP_E_BADINDEX);
  // Fetched again because the failed call above was given the same pointer to fill.
  ASSERT_EQ(control->GetTypeInfo(0, 0x0409, info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, DIID__DTestCtrl);
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  info->ReleaseTypeAttr(attr);

  // The library and the control's table agree on names and numbers.
  BSTR names[4] = {};
  UINT got = 0;
  ASSERT_EQ(info->GetNames(ids::Notify, names, 4, &got), S_OK);
  // One member name plus three parameter names. Stopping here on another count keeps the loop
  // inside expected.
  ASSERT_EQ(got, 4u);
  const char* expected[] = {"Notify", "pText", "nValue", "pCounter"};
  for (UINT i = 0; i < got; ++i) {
    EXPECT_EQ(kelvor::BstrToUtf8(names[i]), expected[i]);
    DISPID fromControl = 0;
    // Only the first name is a member that can be looked up alone; the others are parameter names.
    if (i == 0) {
      ASSERT_EQ(kelvor::GetDispatchId(control.get(), kelvor::BstrToUtf8(names[0]), &fromControl), S_OK);
      EXPECT_EQ(fromControl, ids::Notify);
    }
    SysFreeString(names[i]);
  }
  std::u16string member = u"Fail";
  LPOLESTR one[] = {member.data()};
  MEMBERID memid = 0;
  ASSERT_EQ(info->GetIDsOfNames(one, 1, &memid), S_OK);
  DISPID fromControl = 0;
  ASSERT_EQ(control->GetIDsOfNames(GUID_NULL, one, 1, 0x0409, &fromControl), S_OK);
  EXPECT_EQ(memid, fromControl);
}

TEST_F(Showcase, ThrowErrorInsideACallComesBackAsExceptionInformation) {
  ComPtr<IDispatch> control = Create();
  DispatchArgs args;
  // Fail passes 1011 to ReportError, which finds the in-call mark set, clears it and throws. The
  // dispatch layer turns that into DISP_E_EXCEPTION with the SCODE 0x800203F3.
  args.Add<VT_I4>(LONG{1011});
  EXCEPINFO excep{};
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(control.get(), ids::Fail, args, &result, &excep), DISP_E_EXCEPTION);
  // EXCEPINFO carries its error in either wCode or scode, so wCode must be 0 when scode is filled.
  EXPECT_EQ(excep.wCode, 0);
  EXPECT_EQ(excep.scode, Scode(1011));
  // The text is the module's own string resource: the call ran with the
  // module's context current, not the host's.
  EXPECT_EQ(kelvor::BstrToUtf8(excep.bstrDescription), "Test control failure 1011");
  EXPECT_EQ(excep.dwHelpContext, 0xFFFFFFFFu);
  EXPECT_EQ(kelvor::BstrToUtf8(excep.bstrSource), kTestCtlModuleName);
  const std::string helpFile = kelvor::BstrToUtf8(excep.bstrHelpFile);
  // Only the file name is compared, since the directory depends on where the module was built.
  EXPECT_EQ(std::filesystem::path(helpFile).filename(), std::string(kTestCtlModuleName) + ".hlp");
  kelvor::ClearExcepInfo(&excep);
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_EQ(Add(control.get(), 1, 1), 2);  // the control is fine afterwards
}

// The display the control falls back to when no sink cancels an Error event.
std::vector<std::string> g_displayed;
// Replaces the standard display during the test. The texts go to a global, which the test clears
// before it begins.
void CaptureDisplay(const kelvor::ControlErrorInfo& info) { g_displayed.push_back(info.description); }

TEST_F(Showcase, FireErrorOutsideACallReachesTheErrorHandler) {
  g_displayed.clear();
  // The display is set outside any one control, so the previous one is kept and put back at the
  // end.
  const kelvor::ControlErrorDisplay previous = kelvor::SetControlErrorDisplay(&CaptureDisplay);
  ComPtr<IDispatch> control = Create();
  auto sink = ComPtr<Sink>::Attach(new Sink());
  DWORD cookie = 0;
  ComPtr<IConnectionPoint> point = Connect(control.get(), sink.get(), &cookie);

  // The handler of Changed calls the control again; that inner call ends the
  // outer call's in-call mark, so the failure Notify reports afterwards is
  // not an exception of the call but the Error event.
  sink->duringChanged = [&] { EXPECT_EQ(Add(control.get(), 2, 3), 5); };
  sink->duringError = [](BSTR*, VARIANT_BOOL* cancel) { *cancel = VARIANT_TRUE; };
  SHORT counter = 0;
  DispatchArgs args;
  // A negative value makes Notify report its opposite after the event: -1013 becomes
  // ReportError(1013). By then the handler's inner Add has set and cleared the mark, so Error is
  // fired and 0x800203F5 becomes the method's return value.
  args.Add<VT_BSTR>("x").Add<VT_I4>(LONG{-1013}).Add<VT_BYREF | VT_I2>(&counter);
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(Call(control.get(), ids::Notify, args, &result), S_OK);
  EXPECT_EQ(result.vt, VT_ERROR);
  EXPECT_EQ(result.scode, Scode(1013));
  ASSERT_EQ(sink->errors.size(), 1u);
  const Sink::Error& e = sink->errors[0];
  EXPECT_EQ(e.number, 1013);
  EXPECT_EQ(e.description, "Test control failure 1013");
  EXPECT_EQ(e.scode, Scode(1013));
  EXPECT_EQ(e.source, kTestCtlModuleName);
  EXPECT_EQ(std::filesystem::path(e.helpFile).filename(), std::string(kTestCtlModuleName) + ".hlp");
  // The help context 0xFFFFFFFF read as a signed LONG.
  EXPECT_EQ(e.helpContext, -1);
  EXPECT_EQ(e.cancelSeen, VARIANT_FALSE);
  EXPECT_TRUE(g_displayed.empty());  // cancelled by the handler

  // Not cancelled: the standard display shows the text the handler left.
  sink->duringError = [](BSTR* description, VARIANT_BOOL*) {
    // A by-reference BSTR belongs to the caller, so the handler frees the old text before storing
    // a new one; otherwise the old text would leak.
    SysFreeString(*description);
    *description = kelvor::BstrFromUtf8("rewritten by the host");
  };
  DispatchArgs again;
  again.Add<VT_BSTR>("y").Add<VT_I4>(LONG{-1011}).Add<VT_BYREF | VT_I2>(&counter);
  ASSERT_EQ(Call(control.get(), ids::Notify, again, &result), S_OK);
  EXPECT_EQ(result.scode, Scode(1011));
  // One entry only: the first error was cancelled, and this one shows the replaced text and not
  // the module's.
  EXPECT_EQ(g_displayed, std::vector<std::string>{"rewritten by the host"});

  // Without the inner call the same failure fails the call itself.
  sink->duringChanged = nullptr;
  DispatchArgs inCall;
  inCall.Add<VT_BSTR>("z").Add<VT_I4>(LONG{-1013}).Add<VT_BYREF | VT_I2>(&counter);
  EXCEPINFO excep{};
  EXPECT_EQ(Call(control.get(), ids::Notify, inCall, nullptr, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, Scode(1013));
  kelvor::ClearExcepInfo(&excep);
  // Still two: the third failure went back as an exception of the call and was not fired as an
  // event as well.
  EXPECT_EQ(sink->errors.size(), 2u);

  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  kelvor::SetControlErrorDisplay(previous);
}

TEST_F(Showcase, BackColorSurvivesSaveAndLoad) {
  ComPtr<IDispatch> first = Create();
  ComPtr<IDispatch> second = Create();
  DispatchArgs put;
  put.Add<VT_UI4>(OLE_COLOR{0x00336699});
  ASSERT_EQ(Call(first.get(), DISPID_BACKCOLOR, put, nullptr, nullptr, DISPATCH_PROPERTYPUT), S_OK);

  ComPtr<IPersistMemory> source, target;
  ASSERT_EQ(first->QueryInterface(IID_IPersistMemory, source.put_void()), S_OK);
  ASSERT_EQ(second->QueryInterface(IID_IPersistMemory, target.put_void()), S_OK);
  EXPECT_EQ(source->IsDirty(), S_OK);
  ULONG size = 0;
  ASSERT_EQ(source->GetSizeMax(&size), S_OK);
  // The filler is not zero, so bytes past the saved data look like garbage. Load is later given
  // the whole block and must not be misled by the extra 16.
  std::vector<BYTE> block(size + 16, 0xEE);  // a host may offer more room
  // One byte too few must fail, and though clearing the dirty flag was asked for, a failed save
  // leaves the control dirty.
  EXPECT_EQ(source->Save(block.data(), TRUE, size - 1), STG_E_MEDIUMFULL);
  EXPECT_EQ(source->IsDirty(), S_OK);
  ASSERT_EQ(source->Save(block.data(), TRUE, static_cast<ULONG>(block.size())), S_OK);
  EXPECT_EQ(source->IsDirty(), S_FALSE);

  ASSERT_EQ(target->Load(block.data(), static_cast<ULONG>(block.size())), S_OK);
  VARIANT color;
  VariantInit(&color);
  DispatchArgs get;
  ASSERT_EQ(Call(second.get(), DISPID_BACKCOLOR, get, &color, nullptr, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(color.vt, VT_UI4);
  EXPECT_EQ(color.ulVal, 0x00336699u);
  CLSID clsid{};
  ASSERT_EQ(target->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCtrl);

  // A damaged block is refused and leaves the defaults, not half a state.
  std::vector<BYTE> damaged(block.begin(), block.begin() + 14);
  // The target still holds 0x00336699 from the good load, so the different colour read below shows
  // that the failed load reset it instead of leaving the old value.
  EXPECT_NE(target->Load(damaged.data(), static_cast<ULONG>(damaged.size())), S_OK);
  ASSERT_EQ(Call(second.get(), DISPID_BACKCOLOR, get, &color, nullptr, DISPATCH_PROPERTYGET), S_OK);
  EXPECT_EQ(color.ulVal, 0x80000005u);
}

TEST_F(Showcase, DllCanUnloadNowWaitsForObjectsAndLocks) {
  EXPECT_EQ(canUnloadNow_(), S_OK);  // a held class object alone does not count
  {
    ComPtr<IDispatch> first = Create();
    ComPtr<IDispatch> second = Create();
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    // A part handed out keeps its object, and so the module, alive.
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(first->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
    // Both controls' IDispatch references are gone now, yet cpc still holds the first one until
    // the block ends.
    first.reset();
    second.reset();
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
  }
  EXPECT_EQ(canUnloadNow_(), S_OK);
  // Locks are counted apart from objects: with no control alive, the lock alone keeps the module
  // loaded until the matching LockServer(FALSE).
  ASSERT_EQ(factory_->LockServer(TRUE), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  ASSERT_EQ(factory_->LockServer(FALSE), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(Showcase, SelfRegistrationMakesTheClassCreatableByClsid) {
  ASSERT_EQ(registerServer_(), S_OK);
  char value[1024] = {};
  // In and out: the buffer size goes in and the length of the value comes back, so it is set again
  // before each query.
  LONG size = sizeof value;
  const std::string clsidKey = "CLSID\\" + kelvor::GuidToString(CLSID_TestCtrl);
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, (clsidKey + "\\InprocServer32").c_str(), value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::filesystem::path(value).filename(), std::filesystem::path(ModulePath()).filename());
  size = sizeof value;
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, clsidKey.c_str(), value, &size), ERROR_SUCCESS);
  EXPECT_STREQ(value, "Kelvor Test Control");  // string 1 of the module
  size = sizeof value;
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, (std::string(kTestCtlProgId) + "\\CLSID").c_str(),
                           value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::string(value), kelvor::GuidToString(CLSID_TestCtrl));

  // Created the way any host creates it, with its library found by LIBID.
  {
    // The block releases the control and its type information before CoFreeUnusedLibraries, which
    // can only unload a module whose DllCanUnloadNow answers S_OK.
    ComPtr<IDispatch> control;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCtrl, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               control.put_void()),
              S_OK);
    EXPECT_EQ(Add(control.get(), 20, 22), 42);
    ComPtr<ITypeInfo> info;
    // Succeeds without the test registering the library itself, because DllRegisterServer
    // registers the type library before the class.
    EXPECT_EQ(control->GetTypeInfo(0, 0x0409, info.put()), S_OK);
  }

  CoFreeUnusedLibraries();  // drops the activation's own load of the module

  ASSERT_EQ(unregisterServer_(), S_OK);
  size = sizeof value;
  EXPECT_NE(RegQueryValueA(HKEY_CLASSES_ROOT, clsidKey.c_str(), value, &size), ERROR_SUCCESS);
  ComPtr<ITypeLib> lib;
  // Unregistering must take away the type library, version 1.0, as well as the class key checked
  // above.
  EXPECT_EQ(LoadRegTypeLib(LIBID_KelvorTestCtlLib, 1, 0, 0x0409, lib.put()), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
