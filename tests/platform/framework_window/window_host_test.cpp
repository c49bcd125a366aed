// A host gives the showcase control (KelvorTestCtl.ocx) a window: it makes a
// headless top-level window of its own, creates the control through the
// module's exports, in-place activates it there through IOleObject::DoVerb
// and drives it with injected input, as a real container would. What the
// control's window did comes back through its dispatch members and events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <framework/control.h>
#include <framework/module_state.h>
#include <kernel/module.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <ole/object.h>
#include <ole/oleobject.h>
#include <registry/registry.h>
#include <user/headless.h>
#include <user/winuser.h>

#include <fwcontrol_testctl.h>

#include "test_ctl_names.h"

namespace {

namespace headless = kelvor::user::headless;
using headless::MouseAction;
using kelvor::ComPtr;
using kelvor::DispatchArgs;
using namespace KelvorTestCtlLib;
namespace ids = KelvorTestCtlLib::dispid::_DTestCtrl;

using DllGetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using DllSimpleFn = HRESULT (*)();

// Puts an error number into the low half of a failure code of the dispatch facility: 1013 is 0x3F5
// and gives 0x800203F5. The number must fit in 16 bits, or it would change the facility bits above
// it.
constexpr SCODE Scode(LONG code) { return static_cast<SCODE>(0x80020000u | static_cast<ULONG>(code)); }

// --- the host's sink: every event as one line of text -------------------------------------

class EventSink final : public kelvor::ComObject<IDispatch> {
 public:
  // Kept in the order of arrival. TakeEvents moves the lines out and leaves the vector empty, so a
  // later comparison starts afresh.
  std::vector<std::string> events;
  // Written back through the by-reference parameters when set.
  std::optional<SHORT> keyCodeReply;
  // An optional, because 0 is a real reply that swallows the character, while an unset value
  // leaves the argument alone.
  std::optional<SHORT> keyAsciiReply;
  // When set, Describe answers an Error event with VARIANT_TRUE in its last parameter, which keeps
  // the message box away.
  bool cancelErrors = false;
  // Runs after an event is recorded (its DISPID).
  std::function<void(DISPID)> after;

  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // The line is recorded before the hook runs, so a hook that releases the control still leaves
  // its event in the list. A wrong argument list does not fail the call; it shows up as a text
  // ending in "?" that no expected list contains.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    events.push_back(Describe(id, *p));
    if (after) after(id);
    return S_OK;
  }

 protected:
  // The event interface is a dispinterface and adds no vtable entries of its own, so the IDispatch
  // pointer can answer for its IID too.
  void* OtherInterface(REFIID iid) override {
    return iid == DIID__DTestCtrlEvents ? static_cast<IDispatch*>(this) : nullptr;
  }

 private:
  // Arguments arrive reversed; each must have the type the event declares.
  static bool Types(const DISPPARAMS& p, std::initializer_list<VARTYPE> declared) {
    // Checked first, since the countdown below would otherwise step outside rgvarg when the
    // numbers differ.
    if (p.cArgs != declared.size()) return false;
    // The index starts one past the end and is lowered before each use, so the first declared type
    // meets the last slot. With four arguments the order of slots is 3, 2, 1, 0.
    UINT i = p.cArgs;
    for (VARTYPE vt : declared)
      if (p.rgvarg[--i].vt != vt) return false;
    return true;
  }
  // Turns one event into the text the tests compare, and writes the prepared replies through the
  // by-reference arguments. The types are checked before a union member is read or a pointer
  // followed.
  std::string Describe(DISPID id, const DISPPARAMS& p) {
    const VARIANT* a = p.rgvarg;
    switch (id) {
      case DISPID_CLICK:
        return p.cArgs == 0 ? "Click" : "Click?";
      case DISPID_DBLCLICK:
        return p.cArgs == 0 ? "DblClick" : "DblClick?";
      case DISPID_MOUSEDOWN:
      case DISPID_MOUSEUP:
        if (!Types(p, {VT_I2, VT_I2, VT_I4, VT_I4})) return "Mouse?";
        // Because of the reversed order, slot 3 is the button, slot 2 the modifier keys, and slots
        // 1 and 0 are x and y. A left press with shift at (10, 20) reads "MouseDown 1 1 10 20".
        return std::string(id == DISPID_MOUSEDOWN ? "MouseDown " : "MouseUp ") +
               std::to_string(a[3].iVal) + " " + std::to_string(a[2].iVal) + " " +
               std::to_string(a[1].lVal) + " " + std::to_string(a[0].lVal);
      case DISPID_KEYDOWN:
      case DISPID_KEYUP: {
        if (!Types(p, {VT_BYREF | VT_I2, VT_I2})) return "Key?";
        // The text is made before the reply overwrites the argument, so the log keeps the value
        // the control sent.
        const std::string text = std::string(id == DISPID_KEYDOWN ? "KeyDown " : "KeyUp ") +
                                 std::to_string(*a[1].piVal) + " " + std::to_string(a[0].iVal);
        if (keyCodeReply) *a[1].piVal = *keyCodeReply;
        return text;
      }
      case DISPID_KEYPRESS: {
        if (!Types(p, {VT_BYREF | VT_I2})) return "KeyPress?";
        // Same order as for the key codes: with a reply of 'z', typing b logs "KeyPress 98"
        // although the control goes on with 122.
        const std::string text = "KeyPress " + std::to_string(*a[0].piVal);
        if (keyAsciiReply) *a[0].piVal = *keyAsciiReply;
        return text;
      }
      case DISPID_ERROREVENT: {
        if (!Types(p, {VT_I2, VT_BYREF | VT_BSTR, VT_ERROR, VT_BSTR, VT_BSTR, VT_I4,
                       VT_BYREF | VT_BOOL}))
          return "Error?";
        // Slot 0 is the last declared parameter, the flag that cancels the display.
        if (cancelErrors) *a[0].pboolVal = VARIANT_TRUE;
        // Slots 6 and 5 are the first two declared parameters, the error number and its
        // description. The other arguments are checked for type but left out of the text.
        return "Error " + std::to_string(a[6].iVal) + " " + kelvor::BstrToUtf8(*a[5].pbstrVal);
      }
      // An event without a case of its own still leaves a line, so an unexpected one breaks the
      // comparison of the list.
      default:
        return "event " + std::to_string(id);
    }
  }
};

// A client site that counts what the control asks of it.
class Site final : public kelvor::ComObject<IOleClientSite> {
 public:
  // Raised by SaveObject, which stores nothing and reports success. The tests use the count to
  // tell a close that saves from one that does not.
  int saves = 0;
  int shows = 0;
  HRESULT SaveObject() override {
    ++saves;
    return S_OK;
  }
  // The out pointer is cleared before the failure is returned, as COM asks of a method that hands
  // out an interface.
  HRESULT GetContainer(IOleContainer** pp) override {
    *pp = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override {
    ++shows;
    return S_OK;
  }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
};

LRESULT HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

constexpr const char* kHostClass = "KvWindowTestHost";
// The host window on the virtual screen, and where the control goes in it.
constexpr RECT kHostRect{100, 100, 500, 400};
// Relative to the client area of the host window. With the host at (100, 100) the control covers
// 110,120 to 230,200 on the screen.
constexpr RECT kPlace{10, 20, 130, 100};  // 120 x 80

class WindowHost : public ::testing::Test {
 protected:
  // The private registry directory is in place before the module is loaded and its control
  // created. An ASSERT that fails ends only this function, and TearDown still runs, which is why
  // the members start out empty.
  void SetUp() override {
    ASSERT_TRUE(headless::IsActive());
    headless::Reset();
    const char* base = std::getenv("KELVOR_TEST_TMP");
    const std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    // mkdtemp replaces the six X characters in the buffer it is given, so the string must be
    // writable and holds the final directory name afterwards.
    std::string pattern = (root / "fwwindow-registry-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    registryDir_ = pattern;
    setenv("KELVOR_REGISTRY_DIR", registryDir_.c_str(), 1);
    kelvor::registry::ResetStore();

    const std::string path = std::filesystem::absolute(KELVOR_TESTCTL_PATH).string();
    module_ = LoadLibraryA(path.c_str());
    ASSERT_NE(module_, 0u) << path;
    auto getClassObject =
        reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module_, "DllGetClassObject"));
    // Kept as a member because TearDown asks it whether the module still has living objects.
    canUnloadNow_ = reinterpret_cast<DllSimpleFn>(GetProcAddress(module_, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassObject && canUnloadNow_);
    // A local, so the class factory is released when SetUp ends and does not count as a living
    // object in the check at the end of the test.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(getClassObject(CLSID_TestCtrl, IID_IClassFactory, factory.put_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, control_.put_void()), S_OK);
    ASSERT_EQ(control_->QueryInterface(IID_IOleObject, ole_.put_void()), S_OK);
    ASSERT_EQ(control_->QueryInterface(IID_IOleInPlaceObject, inPlace_.put_void()), S_OK);

    // Held by its concrete type so that the tests can reach the event list and the replies, which
    // the COM interface does not show.
    sink_ = ComPtr<EventSink>::Attach(new EventSink());
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(control_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
    // The connection point is kept along with the cookie, since Unadvise needs both to end this
    // connection.
    ASSERT_EQ(cpc->FindConnectionPoint(DIID__DTestCtrlEvents, point_.put()), S_OK);
    ASSERT_EQ(point_->Advise(sink_->Identity(), &cookie_), S_OK);

    WNDCLASSA wc{};
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = kHostClass;
    ASSERT_NE(RegisterClassA(&wc), 0);
    // A popup without caption or border has its client area at the window's own origin. The screen
    // rectangles the tests expect rest on this; a frame would shift them.
    host_ = CreateWindowExA(0, kHostClass, "host", WS_POPUP | WS_VISIBLE, kHostRect.left, kHostRect.top,
                            kHostRect.right - kHostRect.left, kHostRect.bottom - kHostRect.top, 0, 0,
                            0, nullptr);
    ASSERT_NE(host_, 0u);
    (void)headless::PumpMessages();
  }

  // References into the module go first: the connection, then the sink, then the control. Only
  // then can DllCanUnloadNow be expected to say S_OK, and FreeLibrary must come last because the
  // code behind those pointers lives in the module.
  void TearDown() override {
    // A test that ends the connection itself resets the pointer, and this step is then skipped.
    if (point_) (void)point_->Unadvise(cookie_);
    point_.reset();
    sink_.reset();
    ReleaseControl();
    headless::Reset();
    if (module_) {
      EXPECT_EQ(canUnloadNow_(), S_OK) << "an object of the module outlived the test";
      FreeLibrary(module_);
    }
    kelvor::registry::ResetStore();
    unsetenv("KELVOR_REGISTRY_DIR");
    std::error_code ignored;
    // The overload with an error code does not throw for a file system error, so a directory that
    // cannot be removed does not fail the test.
    std::filesystem::remove_all(registryDir_, ignored);
  }

  // Drops the three interfaces the host holds on the one control object. Calling it again is
  // harmless, as TearDown does after a test that has already released them.
  void ReleaseControl() {
    inPlace_.reset();
    ole_.reset();
    control_.reset();
  }

  // In-place activation at rect of the host window; the control's window.
  HWND Activate(const RECT& rect = kPlace) {
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void. On
    // failure the window stays 0, which callers that use it can check. The pump below takes the
    // first paint, so the draw log already has an entry when this returns.
    EXPECT_EQ(ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, host_, &rect), S_OK);
    HWND hwnd = 0;
    EXPECT_EQ(inPlace_->GetWindow(&hwnd), S_OK);
    (void)headless::PumpMessages();
    return hwnd;
  }

  // Injects a mouse action at a point of the control's client area and
  // lets the loop take it, as a person's input would be taken before the
  // next (a capture set by a press then routes the release).
  void Mouse(HWND hwnd, LONG x, LONG y, MouseAction action, UINT modifiers = headless::kNoModifiers) {
    // Injection takes screen coordinates. For a control at kPlace the client point (10, 20)
    // becomes (120, 140).
    POINT p{x, y};
    ASSERT_TRUE(ClientToScreen(hwnd, &p));
    (void)headless::InjectMouse(p.x, p.y, action, modifiers);
    (void)headless::PumpMessages();
  }

  // Pumps first, so input that was injected but not yet handled is included in the result.
  std::vector<std::string> TakeEvents() {
    (void)headless::PumpMessages();
    return std::exchange(sink_->events, {});
  }

  HRESULT Call(DISPID id, DispatchArgs& args, VARIANT* result = nullptr, EXCEPINFO* excep = nullptr) {
    return kelvor::InvokeDispatch(control_.get(), id, DISPATCH_METHOD, args, result, excep);
  }
  // Reads a string property through a by-reference argument. The BSTR belongs to the caller and is
  // freed after the conversion; SysFreeString accepts null, so a failed call needs no special
  // path.
  std::string Text(DISPID id) {
    BSTR text = nullptr;
    DispatchArgs args;
    args.Add<VT_BYREF | VT_BSTR>(&text);
    EXPECT_EQ(kelvor::InvokeDispatch(control_.get(), id, DISPATCH_PROPERTYGET, args), S_OK);
    std::string out = kelvor::BstrToUtf8(text);
    SysFreeString(text);
    return out;
  }
  LONG PreCreateCount() {
    // Starts at a value no count can have, so a call that writes nothing is noticed.
    LONG count = -1;
    DispatchArgs args;
    args.Add<VT_BYREF | VT_I4>(&count);
    EXPECT_EQ(kelvor::InvokeDispatch(control_.get(), ids::PreCreateCount, DISPATCH_PROPERTYGET, args),
              S_OK);
    return count;
  }
  // Marks the rectangle and returns without pumping. The paint comes when the test next pumps
  // messages, directly or through TakeEvents.
  void InvalidatePart(LONG l, LONG t, LONG r, LONG b) {
    DispatchArgs args;
    args.Add<VT_I4>(l).Add<VT_I4>(t).Add<VT_I4>(r).Add<VT_I4>(b);
    EXPECT_EQ(Call(ids::InvalidatePart, args), S_OK);
  }
  // With raise set the paint throws, otherwise it reports the failure. The setting holds for later
  // paints too, until a call with code 0 turns it off.
  void FailPaints(LONG code, bool raise) {
    DispatchArgs args;
    args.Add<VT_I4>(code).Add<VT_BOOL>(raise ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_EQ(Call(ids::FailPaints, args), S_OK);
  }

  std::filesystem::path registryDir_;
  HMODULE module_ = 0;
  DllSimpleFn canUnloadNow_ = nullptr;
  ComPtr<IDispatch> control_;
  ComPtr<IOleObject> ole_;
  ComPtr<IOleInPlaceObject> inPlace_;
  ComPtr<EventSink> sink_;
  // Also a reference into the module, so tests that expect the control to go away must drop it as
  // well.
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
  HWND host_ = 0;
};

// RECT is a plain C struct without an equality operator.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(WindowHost, InPlaceActivationMakesAChildAtTheRectangle) {
  // Starts as a nonzero value to show that the failing call really clears the handle.
  HWND none = 1;
  EXPECT_EQ(inPlace_->GetWindow(&none), E_FAIL);
  EXPECT_EQ(none, 0u);

  const HWND hwnd = Activate();
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(GetParent(hwnd), host_);
  // Compared as a whole, so an extra style bit fails the test just as a missing one does.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE)),
            WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
  char cls[64] = {};
  GetClassNameA(hwnd, cls, sizeof cls);
  EXPECT_STREQ(cls, "KelvorControlWindow");
  RECT onScreen{};
  ASSERT_TRUE(GetWindowRect(hwnd, &onScreen));
  // The host's origin of (100, 100) added to the corners of kPlace.
  EXPECT_TRUE(SameRect(onScreen, RECT{110, 120, 230, 200}));
  EXPECT_EQ(PreCreateCount(), 1);
  // The first paint covers the whole control, in the module's own context.
  EXPECT_EQ(Text(ids::DrawLog), "0,0,120,80/0,0,120,80;");

  // Activating the active control again makes no second window.
  EXPECT_EQ(ole_->DoVerb(OLEIVERB_SHOW, nullptr, nullptr, 0, host_, nullptr), S_OK);
  HWND again = 0;
  ASSERT_EQ(inPlace_->GetWindow(&again), S_OK);
  EXPECT_EQ(again, hwnd);
  EXPECT_EQ(PreCreateCount(), 1);

  // A part of the control invalidated: one paint of it, with the bounds.
  headless::ClearPaintLog();
  InvalidatePart(5, 6, 25, 36);
  EXPECT_EQ(headless::PumpMessages(), 1);
  // The log grows and is not cleared by reading. Each entry is the control's bounds, a slash, the
  // invalid part and a semicolon, so the second one has the same bounds and the smaller part.
  EXPECT_EQ(Text(ids::DrawLog), "0,0,120,80/0,0,120,80;0,0,120,80/5,6,25,36;");
  const auto paints = headless::PaintLog();
  ASSERT_EQ(paints.size(), 1u);
  EXPECT_EQ(paints[0].hwnd, hwnd);
  EXPECT_FALSE(paints[0].eraseRequested);
}

TEST_F(WindowHost, ObjectDescribesItsClass) {
  CLSID clsid{};
  ASSERT_EQ(ole_->GetUserClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestCtrl);
  LPOLESTR name = nullptr;
  ASSERT_EQ(ole_->GetUserType(USERCLASSTYPE_FULL, &name), S_OK);
  EXPECT_EQ(kelvor::Utf16ToUtf8(name), "Kelvor Test Control");  // string 1 of the module
  // The string was handed over to the caller, who frees it with the COM task allocator.
  CoTaskMemFree(name);
  DWORD status = 0;
  ASSERT_EQ(ole_->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
  EXPECT_EQ(status, OLEMISC_SETCLIENTSITEFIRST | OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_INSIDEOUT |
                        OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE);
  SIZEL extent{};
  ASSERT_EQ(ole_->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
  // Extents are in units of 0.01 mm. At 96 pixels to the inch, 100 pixels are 100 * 2540 / 96 =
  // 2645.8, rounded to 2646, and 50 pixels give 1323. The control has not been activated here, so
  // kPlace plays no part.
  EXPECT_EQ(extent.cx, 2646);
  EXPECT_EQ(extent.cy, 1323);
}

struct MouseCase {
  const char* what;
  MouseAction press;
  MouseAction release;
  UINT modifiers;
  POINT releaseAt;  // client coordinates; the press is at (10, 20)
  std::vector<std::string> expected;
};
// Found by GoogleTest through argument lookup; it makes a failing case print its label instead of
// the raw bytes of the struct.
void PrintTo(const MouseCase& c, std::ostream* os) { *os << c.what; }

class MouseEvents : public WindowHost, public ::testing::WithParamInterface<MouseCase> {};

TEST_P(MouseEvents, PressAndRelease) {
  const MouseCase& c = GetParam();
  const HWND hwnd = Activate();
  Mouse(hwnd, 10, 20, c.press, c.modifiers);
  Mouse(hwnd, c.releaseAt.x, c.releaseAt.y, c.release, c.modifiers);
  EXPECT_EQ(TakeEvents(), c.expected) << c.what;
  EXPECT_EQ(GetFocus(), hwnd) << "a press gives the control the focus";
  // A capture left behind after the release would keep drawing later mouse input to the control.
  EXPECT_EQ(GetCapture(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MouseEvents,
    ::testing::Values(
        MouseCase{"left click", MouseAction::LeftDown, MouseAction::LeftUp, headless::kNoModifiers,
                  {11, 22}, {"MouseDown 1 0 10 20", "MouseUp 1 0 11 22", "Click"}},
        MouseCase{"left click with shift", MouseAction::LeftDown, MouseAction::LeftUp, headless::kShift,
                  {10, 20}, {"MouseDown 1 1 10 20", "MouseUp 1 1 10 20", "Click"}},
        MouseCase{"right with ctrl: no click", MouseAction::RightDown, MouseAction::RightUp,
                  headless::kControl, {10, 20}, {"MouseDown 2 2 10 20", "MouseUp 2 2 10 20"}},
        MouseCase{"middle with alt", MouseAction::MiddleDown, MouseAction::MiddleUp, headless::kAlt,
                  {10, 20}, {"MouseDown 4 4 10 20", "MouseUp 4 4 10 20"}},
        MouseCase{"all three keys", MouseAction::LeftDown, MouseAction::LeftUp,
                  headless::kShift | headless::kControl | headless::kAlt, {10, 20},
                  {"MouseDown 1 7 10 20", "MouseUp 1 7 10 20", "Click"}},
        // The capture brings the release back, but outside is no click.
        MouseCase{"released outside", MouseAction::LeftDown, MouseAction::LeftUp,
                  headless::kNoModifiers, {150, -5}, {"MouseDown 1 0 10 20", "MouseUp 1 0 150 -5"}}));

TEST_F(WindowHost, DoublePressFiresDblClick) {
  const HWND hwnd = Activate();
  // The test sets the clock itself, so the time between the presses does not depend on how fast
  // the machine runs.
  headless::SetClock(1000);
  Mouse(hwnd, 30, 30, MouseAction::LeftDown);
  Mouse(hwnd, 30, 30, MouseAction::LeftUp);
  // The second press comes 100 ms later and one pixel away, near enough in time and place to be a
  // double click. It is reported as DblClick in place of MouseDown, and its release brings no
  // second Click.
  headless::AdvanceClock(100);
  Mouse(hwnd, 31, 30, MouseAction::LeftDown);
  Mouse(hwnd, 31, 30, MouseAction::LeftUp);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"MouseDown 1 0 30 30", "MouseUp 1 0 30 30", "Click",
                                                    "DblClick", "MouseUp 1 0 31 30"}));
  // A moving mouse fires nothing: MouseMove is not in the event table.
  Mouse(hwnd, 40, 40, MouseAction::Move);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{});
}

TEST_F(WindowHost, KeysAfterAClickReachTheSinksByReference) {
  const HWND hwnd = Activate();
  (void)headless::InjectKey('A', true);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{}) << "no focus yet";
  (void)headless::InjectKey('A', false);
  (void)headless::PumpMessages();

  Mouse(hwnd, 5, 5, MouseAction::LeftDown);
  Mouse(hwnd, 5, 5, MouseAction::LeftUp);
  (void)TakeEvents();
  // The key tests below need the focus, which the press has given.
  ASSERT_EQ(GetFocus(), hwnd);

  (void)headless::InjectKey(VK_SHIFT, true);
  (void)headless::InjectKey('A', true);
  (void)headless::InjectKey('A', false);
  (void)headless::InjectKey(VK_SHIFT, false);
  // The second number is the state of the modifier keys: 1 while shift is down, and 0 on shift's
  // own release, when it is no longer held. The character is 65, the capital, because of shift.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"KeyDown 16 1", "KeyDown 65 1", "KeyPress 65",
                                                    "KeyUp 65 1", "KeyUp 16 0"}));
  EXPECT_EQ(Text(ids::CharLog), "65;");

  // What a sink writes into KeyAscii is the character the control gets; 0
  // swallows it.
  sink_->keyAsciiReply = SHORT{'z'};
  (void)headless::InjectKey('B', true);
  (void)headless::InjectKey('B', false);
  // The event shows 98, the small b the control offered, while the log read next shows 122, the
  // reply that took its place.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"KeyDown 66 0", "KeyPress 98", "KeyUp 66 0"}));
  EXPECT_EQ(Text(ids::CharLog), "65;122;");
  // A set reply of 0, not an unset one: the event still fires but no character is added to the
  // log.
  sink_->keyAsciiReply = SHORT{0};
  (void)headless::InjectKey('C', true);
  (void)headless::InjectKey('C', false);
  (void)TakeEvents();
  EXPECT_EQ(Text(ids::CharLog), "65;122;");
}

TEST_F(WindowHost, ExceptionInAPaintLeavesTheWindowRunning) {
  const HWND hwnd = Activate();
  // The log so far, so that the checks below depend only on what the later paints add.
  const std::string before = Text(ids::DrawLog);
  FailPaints(1011, true);
  headless::ClearPaintLog();
  InvalidatePart(0, 0, 10, 10);
  // A window left invalid would be sent its paint message again on each turn of the loop, so a
  // count of one shows that the update region was cleared although the paint threw.
  EXPECT_EQ(headless::PumpMessages(), 1) << "the paint ran once and validated the window";
  EXPECT_EQ(headless::PaintLog().size(), 1u);
  EXPECT_EQ(Text(ids::DrawLog), before) << "the paint did not finish";
  ASSERT_TRUE(IsWindow(hwnd));

  // The window goes on: input, then paints again.
  Mouse(hwnd, 10, 20, MouseAction::LeftDown);
  Mouse(hwnd, 10, 20, MouseAction::LeftUp);
  EXPECT_EQ(TakeEvents(),
            (std::vector<std::string>{"MouseDown 1 0 10 20", "MouseUp 1 0 10 20", "Click"}));
  // Code 0 ends the failing, and the next paint writes its entry again.
  FailPaints(0, false);
  InvalidatePart(0, 0, 10, 10);
  (void)headless::PumpMessages();
  EXPECT_EQ(Text(ids::DrawLog), before + "0,0,120,80/0,0,10,10;");
  EXPECT_EQ(headless::MessageBoxLog().size(), 0u) << "an exception is not shown";
}

TEST_F(WindowHost, ExceptionOfAPaintInsideACallEndsTheCallsMark) {
  (void)Activate();
  sink_->cancelErrors = true;
  // Without a failing paint, a failure reported in the call fails the call.
  InvalidatePart(0, 0, 10, 10);
  DispatchArgs args;
  args.Add<VT_I4>(LONG{1013});
  EXCEPINFO excep{};
  // The dispatch result says only that an exception happened; the actual code travels in the
  // EXCEPINFO.
  EXPECT_EQ(Call(ids::Repaint, args, nullptr, &excep), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, Scode(1013));
  // Frees the strings the failed call left in the structure.
  kelvor::ClearExcepInfo(&excep);

  // The paint inside the call raises; the window layer absorbs it and the
  // control's hook ends the mark, so the report becomes the Error event.
  FailPaints(1011, true);
  InvalidatePart(0, 0, 10, 10);
  VARIANT result;
  VariantInit(&result);
  DispatchArgs again;
  again.Add<VT_I4>(LONG{1013});
  // This time the call succeeds and hands the same failure back as a VT_ERROR value.
  ASSERT_EQ(Call(ids::Repaint, again, &result), S_OK);
  EXPECT_EQ(result.vt, VT_ERROR);
  EXPECT_EQ(result.scode, Scode(1013));
  // The list covers the whole test, as nothing was taken before. Neither the first Repaint nor the
  // thrown 1011 left an Error event; the one line comes from the second Repaint.
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"Error 1013 Test control failure 1013"});
}

TEST_F(WindowHost, ErrorOutsideACallIsShownInAMessageBoxUnlessCancelled) {
  (void)Activate();
  FailPaints(1011, false);  // reported, outside any call: the Error event
  InvalidatePart(0, 0, 10, 10);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"Error 1011 Test control failure 1011"});
  auto boxes = headless::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  // The box has no owner window, so neither the host nor the control is named as its parent.
  EXPECT_EQ(boxes[0].owner, 0u);
  EXPECT_EQ(boxes[0].caption, kTestCtlModuleName);
  EXPECT_EQ(boxes[0].text, "Test control failure 1011");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONERROR);

  sink_->cancelErrors = true;
  InvalidatePart(0, 0, 10, 10);
  // Cancelling does not hold back the event itself. FailPaints is still in force, so the second
  // paint reports again, and only the number of boxes stays at one.
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"Error 1011 Test control failure 1011"});
  EXPECT_EQ(headless::MessageBoxLog().size(), 1u);
}

TEST_F(WindowHost, SetObjectRectsMovesAndCloseDestroys) {
  const HWND hwnd = Activate();
  const RECT moved{30, 40, 90, 70};
  // The same rectangle serves as position and clip, so nothing of the control is cut off. It is 60
  // x 30, placed at 130,140 to 190,170 on the screen.
  ASSERT_EQ(inPlace_->SetObjectRects(&moved, &moved), S_OK);
  RECT onScreen{};
  ASSERT_TRUE(GetWindowRect(hwnd, &onScreen));
  EXPECT_TRUE(SameRect(onScreen, RECT{130, 140, 190, 170}));
  (void)headless::PumpMessages();
  const std::string before = Text(ids::DrawLog);
  InvalidatePart(0, 0, 5, 5);
  (void)headless::PumpMessages();
  EXPECT_EQ(Text(ids::DrawLog), before + "0,0,60,30/0,0,5,5;") << "bounds follow the new size";

  ASSERT_EQ(ole_->Close(OLECLOSE_NOSAVE), S_OK);
  // The window is gone when Close returns; no pump is needed in between.
  EXPECT_FALSE(IsWindow(hwnd));
  HWND none = 1;
  EXPECT_EQ(inPlace_->GetWindow(&none), E_FAIL);
  EXPECT_EQ(inPlace_->SetObjectRects(&moved, &moved), OLE_E_NOT_INPLACEACTIVE);

  // Activated again: a new window; deactivated: gone.
  const HWND second = Activate(moved);
  ASSERT_NE(second, 0u);
  // The count belongs to the control object, which outlived Close, so the second window raises it
  // from 1 to 2.
  EXPECT_EQ(PreCreateCount(), 2);
  ASSERT_EQ(inPlace_->InPlaceDeactivate(), S_OK);
  EXPECT_FALSE(IsWindow(second));
}

TEST_F(WindowHost, ClientSiteIsShownTheControlAndAskedToSave) {
  auto site = ComPtr<Site>::Attach(new Site());
  ASSERT_EQ(ole_->SetClientSite(site.get()), S_OK);
  ComPtr<IOleClientSite> back;
  ASSERT_EQ(ole_->GetClientSite(back.put()), S_OK);
  EXPECT_EQ(back.get(), static_cast<IOleClientSite*>(site.get()));
  // GetClientSite gave out a reference of its own, which is dropped once the pointer has been
  // compared.
  back.reset();

  (void)Activate();
  EXPECT_EQ(site->shows, 1);
  // Not modified: nothing to save.
  ASSERT_EQ(ole_->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
  EXPECT_EQ(site->saves, 0);

  DispatchArgs put;
  put.Add<VT_UI4>(OLE_COLOR{0x00102030});
  // Setting the colour is what marks the control as modified for the closes that follow.
  ASSERT_EQ(kelvor::InvokeDispatch(control_.get(), DISPID_BACKCOLOR, DISPATCH_PROPERTYPUT, put), S_OK);
  (void)Activate();
  ASSERT_EQ(ole_->Close(OLECLOSE_NOSAVE), S_OK);
  // OLECLOSE_NOSAVE leaves the change unsaved without asking the site. The control stays modified,
  // which the later close with OLECLOSE_SAVEIFDIRTY relies on.
  EXPECT_EQ(site->saves, 0);
  const HWND hwnd = Activate();
  // One call of ShowObject for each of the three activations so far.
  EXPECT_EQ(site->shows, 3);
  ASSERT_EQ(ole_->Close(OLECLOSE_SAVEIFDIRTY), S_OK);
  EXPECT_EQ(site->saves, 1);
  EXPECT_FALSE(IsWindow(hwnd));
  ASSERT_EQ(ole_->SetClientSite(nullptr), S_OK);  // the host breaks the cycle
}

TEST_F(WindowHost, ReleasingTheLastReferenceDestroysTheWindow) {
  const HWND hwnd = Activate();
  ASSERT_TRUE(IsWindow(hwnd));
  (void)point_->Unadvise(cookie_);
  // Releases the point before the control, and tells TearDown that the connection is already
  // ended.
  point_.reset();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);
  ReleaseControl();
  // No Close or InPlaceDeactivate came before; the release of the control alone takes its window
  // down.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(WindowHost, SinkMayDropTheLastReferenceInsideAnEvent) {
  const HWND hwnd = Activate();
  (void)point_->Unadvise(cookie_);
  point_.reset();
  // The sink stays connected through its own point reference, and drops
  // the host's references to the control from inside KeyDown, after which
  // the control still has the key to handle.
  ComPtr<IConnectionPointContainer> cpc;
  // SetUp's connection was just ended, so the test makes another whose point and cookie the hook
  // below can reach.
  ASSERT_EQ(control_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(cpc->FindConnectionPoint(DIID__DTestCtrlEvents, point.put()), S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink_->Identity(), &cookie), S_OK);
  // This pointer refers to the control as well and would keep it alive after the hook has released
  // the host's references.
  cpc.reset();
  // The hook captures the local point and cookie by reference, so it must not run once the test
  // body has ended.
  sink_->after = [&](DISPID id) {
    // The mouse events before the key pass through the hook untouched, so the control is still
    // there to take the focus and the key.
    if (id != DISPID_KEYDOWN) return;
    (void)point->Unadvise(cookie);
    point.reset();
    ReleaseControl();
  };
  Mouse(hwnd, 10, 20, MouseAction::LeftDown);
  Mouse(hwnd, 10, 20, MouseAction::LeftUp);
  (void)headless::InjectKey('K', true);
  // KeyDown is the last line because the hook ends the connection while that event is being
  // delivered, so nothing fired later can reach the sink.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"MouseDown 1 0 10 20", "MouseUp 1 0 10 20", "Click",
                                                    "KeyDown 75 0"}));
  EXPECT_FALSE(IsWindow(hwnd)) << "the control went once the key's message ended";
  EXPECT_EQ(canUnloadNow_(), S_OK);
  // Clears the hook while the locals it refers to still exist, since the sink lives on until
  // TearDown.
  sink_->after = nullptr;
}

}  // namespace
