// The control in a window of a headless host: the language library, chosen
// when the first control window of the module is about to be made, for the
// whole module, once (until then, and without one, the control's texts come
// from the module itself and are empty); and calls a host makes from the
// handlers of the events the window's input fires.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <kernel/locale.h>
#include <lang/resource_ids.h>
#include <mediaft.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <ole/oleobject.h>
#include <user/headless.h>
#include <user/winuser.h>

#include "control_host.h"

namespace {

using namespace control_test;
using kelvor::ComPtr;
using kelvor::DispatchArgs;
using namespace MEDIAFTLib;
namespace ids = MEDIAFTLib::dispid::_DMediaFileType;
namespace headless = kelvor::user::headless;

constexpr RECT kPlace{10, 10, 110, 60};

// A host with a window of its own in which it activates controls.
class WindowedHost : public ControlHost {
 protected:
  void SetUp() override {
    ASSERT_TRUE(headless::IsActive());
    headless::Reset();
    ControlHost::SetUp();
    if (HasFatalFailure()) return;
    OpenHostWindow(400, 300, &host_);
  }
  void TearDown() override {
    ControlHost::TearDown();
    headless::Reset();
  }

  // In-place activation in the host window; the control's window.
  HWND Activate(IDispatch* control) {
    HWND hwnd = 0;
    ActivateInPlace(control, host_, kPlace, &hwnd);
    return hwnd;
  }

  // A left click at a point of the control's window, as the user makes it.
  void Click(HWND hwnd, LONG x, LONG y) {
    POINT p{x, y};
    ASSERT_TRUE(ClientToScreen(hwnd, &p));
    ASSERT_NE(headless::InjectMouse(p.x, p.y, headless::MouseAction::LeftDown), 0u);
    ASSERT_NE(headless::InjectMouse(p.x, p.y, headless::MouseAction::LeftUp), 0u);
    (void)headless::PumpMessages();
  }

  HWND host_ = 0;
};

// A locale the thread is not left in by a language selection.
LCID NotTheUserDefault() { return GetUserDefaultLCID() == 0x040C ? 0x0407 : 0x040C; }

TEST_F(WindowedHost, TheFirstWindowBringsTheInstalledLanguagesTexts) {
  SetLanguage("DEU");
  ComPtr<IDispatch> early = Create();
  // Constructed before any window: no text 237, no icon, empty reports.
  EXPECT_EQ(Text(early.get(), ids::LastErrorMessage), "");
  EXPECT_EQ((Get<VT_DISPATCH, IDispatch*>(early.get(), ids::Icon)), nullptr);
  EXPECT_EQ(NullLocationDescription(early.get(), ids::FileName, VT_BSTR), "");

  Activate(early.get());
  const std::string nullParameter = LibraryText("DEU", IDS_ERR_NULL_PARAMETER);
  EXPECT_EQ(NullLocationDescription(early.get(), ids::FileName, VT_BSTR), nullParameter);
  EXPECT_EQ(Text(early.get(), ids::LastErrorMessage), nullParameter);
  // The icon was looked for once, at construction; Clear loads text 237.
  EXPECT_EQ((Get<VT_DISPATCH, IDispatch*>(early.get(), ids::Icon)), nullptr);
  EXPECT_EQ(Method(early.get(), ids::Clear), S_OK);
  EXPECT_EQ(Text(early.get(), ids::LastErrorMessage), LibraryText("DEU", IDS_NO_ERROR));

  // A control made now starts with the library's text and icon.
  ComPtr<IDispatch> late = Create();
  EXPECT_EQ(Text(late.get(), ids::LastErrorMessage), LibraryText("DEU", IDS_NO_ERROR));
  IDispatch* icon = Get<VT_DISPATCH, IDispatch*>(late.get(), ids::Icon);
  ASSERT_NE(icon, nullptr);
  ComPtr<IPictureDisp> picture;
  EXPECT_EQ(icon->QueryInterface(IID_IPictureDisp, picture.put_void()), S_OK);
  icon->Release();

  // Each report carries its message; SetAsynchronousMode only records its.
  DispatchArgs async;
  async.Add<VT_BOOL>(VARIANT_TRUE);
  EXPECT_EQ(Method(late.get(), ids::SetAsynchronousMode, async), MFT_NOT_SUPPORTED);
  EXPECT_EQ(Text(late.get(), ids::LastErrorMessage), LibraryText("DEU", IDS_ERR_NOT_SUPPORTED));
  DispatchArgs none;
  EXCEPINFO excep = FailingCall(late.get(), ids::Edit, none, DISPATCH_METHOD);
  EXPECT_EQ(static_cast<ULONG>(excep.scode), 0x800203F4u);
  EXPECT_EQ(kelvor::BstrToUtf8(excep.bstrDescription), LibraryText("DEU", IDS_ERR_NOT_SUPPORTED));
  kelvor::ClearExcepInfo(&excep);
  LONG size = 0;
  DispatchArgs sizeArgs;
  sizeArgs.Add<VT_BYREF | VT_I4>(&size);
  excep = FailingCall(late.get(), ids::FileSize, sizeArgs);
  EXPECT_EQ(excep.scode, Scode(MFT_NO_IMAGE_LOADED));
  EXPECT_EQ(kelvor::BstrToUtf8(excep.bstrDescription), LibraryText("DEU", IDS_ERR_NO_IMAGE_LOADED));
  kelvor::ClearExcepInfo(&excep);
}

TEST_F(WindowedHost, TheLanguageIsChosenOnceForTheWholeModule) {
  SetLanguage("ENU");
  ComPtr<IDispatch> first = Create();
  ComPtr<IDispatch> second = Create();
  Activate(first.get());

  // Later windows look for no library: the thread's locale stays as it is,
  // and another language setting changes nothing.
  const LCID other = NotTheUserDefault();
  ASSERT_TRUE(SetThreadLocale(other));
  SetLanguage("DEU");
  Activate(second.get());
  EXPECT_EQ(GetThreadLocale(), other);
  EXPECT_EQ(NullLocationDescription(second.get(), ids::Pathname, VT_BSTR),
            LibraryText("ENU", IDS_ERR_NULL_PARAMETER));
  ComPtr<IDispatch> third = Create();
  EXPECT_EQ(Text(third.get(), ids::LastErrorMessage), LibraryText("ENU", IDS_NO_ERROR));
  ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
}

TEST_F(WindowedHost, AFailingCallFromAnEventHandlerFailsThatCallOnly) {
  ComPtr<IDispatch> control = Create();
  auto sink = ComPtr<Sink>::Attach(new Sink());
  DWORD cookie = 0;
  ComPtr<IConnectionPoint> point = Connect(control.get(), sink.get(), &cookie);
  const HWND hwnd = Activate(control.get());
  ASSERT_NE(hwnd, 0u);

  // The user clicks; the host's Click handler reads a property wrongly and
  // then rightly.
  HRESULT nested = S_OK;
  SCODE nestedScode = 0;
  std::string pathname = "unset";
  sink->after = [&](DISPID id) {
    if (id != DISPID_CLICK) return;
    VARIANT location;
    VariantInit(&location);
    location.vt = VT_BYREF | VT_BSTR;
    DispatchArgs bad;
    bad.AddVariant(location);
    EXCEPINFO excep{};
    nested = kelvor::InvokeDispatch(control.get(), ids::FileName, DISPATCH_PROPERTYGET, bad,
                                    nullptr, &excep);
    nestedScode = excep.scode;
    kelvor::ClearExcepInfo(&excep);
    pathname = Text(control.get(), ids::Pathname);
  };
  Click(hwnd, 20, 20);
  sink->after = nullptr;

  EXPECT_EQ(nested, DISP_E_EXCEPTION);
  EXPECT_EQ(nestedScode, Scode(MFT_NULL_PARAMETER_ERROR));
  EXPECT_EQ(pathname, "");
  // The failure was the nested call's exception, not an Error event.
  EXPECT_EQ(std::count(sink->fired.begin(), sink->fired.end(), DISPID_CLICK), 1);
  EXPECT_EQ(std::count(sink->fired.begin(), sink->fired.end(), DISPID_ERROREVENT), 0);
  EXPECT_TRUE(g_displayed.empty());
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
}

// The module alone in a folder of its own: no language library to find.
class HostWithoutLanguages : public WindowedHost {
 protected:
  std::string ModuleToLoad() override {
    folder_ = MakeTempFolder("control-alone");
    const std::filesystem::path copy = folder_ / "Kelvor.ocx";
    std::filesystem::copy_file(BuiltModulePath(), copy);
    return copy.string();
  }
  void TearDown() override {
    WindowedHost::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::filesystem::path folder_;
};

TEST_F(HostWithoutLanguages, EveryWindowLooksAgainAndTextsStayEmpty) {
  ASSERT_NE(ModuleFolder(), std::filesystem::path(BuiltModulePath()).parent_path().string());
  ComPtr<IDispatch> first = Create();
  ComPtr<IDispatch> second = Create();
  const LCID other = NotTheUserDefault();
  for (IDispatch* control : {first.get(), second.get()}) {
    ASSERT_TRUE(SetThreadLocale(other));
    Activate(control);
    // The search set the user's default locale first.
    EXPECT_EQ(GetThreadLocale(), GetUserDefaultLCID());
  }
  EXPECT_EQ(NullLocationDescription(second.get(), ids::FileName, VT_BSTR), "");
  EXPECT_EQ(Text(second.get(), ids::LastErrorMessage), "");
  ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
}

}  // namespace
