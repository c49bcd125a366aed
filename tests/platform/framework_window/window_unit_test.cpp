// COleControl's window in process, with a control of this test's own: the
// creation parameters and their hooks, the verbs and the object's other
// answers, the module context of the window's handlers, input the showcase
// does not list (MouseMove, a swallowed key), optimized drawing, and the
// default error display.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <framework/control.h>
#include <framework/module_state.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <ole/object.h>
#include <ole/oleobject.h>
#include <user/headless.h>
#include <user/paint_seam.h>
#include <user/winuser.h>

namespace {

namespace headless = kelvor::user::headless;
using headless::MouseAction;
using kelvor::ComPtr;

// The event IID has to agree in three places: InitializeIIDs, the sink's OtherInterface and the
// FindConnectionPoint call in Connect.
constexpr IID kDispatchIid = {0x51A0D001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kEventsIid = {0x51A0D002, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Stands for a control module's own record, current while the control is
// made, as a class factory makes it.
constinit AFX_MODULE_STATE g_unitModule{true};

// Most overrides note what they saw and then forward to COleControl, so the window behaves as
// usual unless a knob says otherwise. OnDraw, OnWindowException and GetControlFlags do not
// forward; they only record or answer from a field.
class CWindowCtrl : public COleControl {
 public:
  CWindowCtrl() { InitializeIIDs(&kDispatchIid, &kEventsIid); }

  // What the hooks saw, in order.
  std::vector<std::string> log;
  // A copy taken before the preCreate hook edits the parameters, so it shows what the framework
  // proposed and not what the window finally got.
  CREATESTRUCT seenCreate{};
  AFX_MODULE_STATE* seenInPreCreate = nullptr;
  AFX_MODULE_STATE* seenInDraw = nullptr;
  // Starts at -1, which is neither TRUE nor FALSE, so a test can tell "drawn without optimization"
  // from "not drawn at all".
  BOOL optimizedInDraw = -1;
  // Kept after the draw returns, so a test can ask whether that DC still exists.
  HDC lastDc = 0;
  std::vector<UINT> exceptions;  // messages an exception ended
  // Knobs.
  std::function<BOOL(CREATESTRUCT&)> preCreate;
  // Zero hands over to COleControl::OnCreate; a nonzero value is returned as it is and the base
  // handler is skipped.
  int createResult = 0;
  bool throwInCreate = false;
  bool throwInDraw = false;
  DWORD flags = clipPaintDC;

  // With no hook set, the base class decides. A hook replaces the base call altogether, so its
  // return value alone allows or refuses the window.
  BOOL PreCreateWindow(CREATESTRUCT& cs) override {
    seenCreate = cs;
    seenInPreCreate = AfxGetModuleState();
    return preCreate ? preCreate(cs) : COleControl::PreCreateWindow(cs);
  }
  // The log entry comes before the throw and the early return, so "create" is recorded even for a
  // creation that then fails.
  int OnCreate(CREATESTRUCTA* cs) override {
    log.push_back("create");
    if (throwInCreate) ThrowError(E_FAIL, "no window today");
    return createResult ? createResult : COleControl::OnCreate(cs);
  }
  void OnSize(UINT type, int cx, int cy) override {
    log.push_back("size " + std::to_string(cx) + " " + std::to_string(cy));
    COleControl::OnSize(type, cx, cy);
  }
  void OnShowWindow(BOOL show, UINT status) override {
    log.push_back("show " + std::to_string(show));
    COleControl::OnShowWindow(show, status);
  }
  void OnSetFocus(HWND old) override {
    log.push_back("focus");
    COleControl::OnSetFocus(old);
  }
  void OnKeyDown(UINT key, UINT repeat, UINT keyFlags) override {
    log.push_back("keydown " + std::to_string(key));
    COleControl::OnKeyDown(key, repeat, keyFlags);
  }
  // The DC, module and optimization flag are stored before the possible throw, so they are valid
  // after a failed draw too. "draw" is logged last and therefore stands only for draws that
  // finished.
  void OnDraw(HDC hdc, const RECT&, const RECT&) override {
    lastDc = hdc;
    seenInDraw = AfxGetModuleState();
    optimizedInDraw = IsOptimizedDraw();
    if (throwInDraw) throw std::runtime_error("drawing broke");
    log.push_back("draw");
  }
  // Collects the message number and swallows the report, so a test can compare exactly which
  // messages ended in an exception.
  void OnWindowException(UINT message) override { exceptions.push_back(message); }
  // Answered from a field, so a test can change the flags between two draws of the same control.
  DWORD GetControlFlags() override { return flags; }

 protected:
  KELVOR_DECLARE_CONTROL_TABLES();
};

constexpr kelvor::DispatchMember kMembers[] = {COleControl::StockBackColorMember()};
// Only these two stock events are in the table. The mouse test depends on that: button presses and
// clicks must leave no trace in the sink.
constexpr kelvor::ControlEvent kEvents[] = {
    kelvor::StockEvent::MouseMove(),
    kelvor::StockEvent::KeyDown(),
};
KELVOR_IMPLEMENT_CONTROL_TABLES(CWindowCtrl, kMembers, kEvents);

// Records each event as "dispid arg arg ...", and may answer KeyDown's code.
class Sink final : public kelvor::ComObject<IDispatch> {
 public:
  std::vector<std::string> calls;
  // Zero counts as a reply, because a key code of 0 is how a sink swallows the key; hence the
  // negative value for "no reply".
  SHORT keyReply = -1;  // -1: leave the code as it is

  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    std::string text = std::to_string(id);
    // Automation passes arguments last first, so walking down from cArgs - 1 writes them in
    // declared order. Testing before the decrement keeps the unsigned index from wrapping and
    // skips the loop when there are no arguments.
    for (UINT i = p->cArgs; i-- > 0;) {
      const VARIANT& v = p->rgvarg[i];
      if (v.vt == VT_I2) text += " " + std::to_string(v.iVal);
      if (v.vt == VT_I4) text += " " + std::to_string(v.lVal);
      // A key code arrives by reference. It is written to the text before any reply overwrites it,
      // so the record shows the code the control sent: 81 for Q appears as "&81" even when the
      // sink answers 'W'.
      if (v.vt == (VT_BYREF | VT_I2)) {
        text += " &" + std::to_string(*v.piVal);
        if (keyReply >= 0) *v.piVal = keyReply;
      }
    }
    calls.push_back(text);
    return S_OK;
  }

 protected:
  // The event set is a dispatch interface, so its IID is answered with the same IDispatch pointer
  // that receives Invoke.
  void* OtherInterface(REFIID iid) override {
    return iid == kEventsIid ? static_cast<IDispatch*>(this) : nullptr;
  }
};

LRESULT HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// 120 wide and 80 high (130 - 10 and 100 - 20), the source of "size 120 80" in the expected logs.
constexpr RECT kPlace{10, 20, 130, 100};

// The fixture owns one reference to the control through ctrl_, besides those held by the interface
// pointers. A test that releases ctrl_ itself must set it to null, or TearDown releases it a
// second time.
class ControlWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(headless::IsActive());
    // Every test registers the same class name, which Win32 refuses while the name is still
    // registered, so each one begins and ends with a reset.
    headless::Reset();
    WNDCLASSA wc{};
    wc.lpfnWndProc = HostProc;
    wc.lpszClassName = "KvUnitHost";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // A popup without a border at 0,0, so the host's client coordinates equal screen coordinates
    // and the tests can compare GetWindowRect with kPlace directly.
    host_ = CreateWindowExA(0, "KvUnitHost", "host", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, 0, 0, 0,
                            nullptr);
    ASSERT_NE(host_, 0u);
    (void)headless::PumpMessages();
    {
      // The module is current only inside this block. The control has to be constructed here,
      // since the tests expect its later handlers to run under g_unitModule although the caller's
      // own state is back.
      AFX_MANAGE_STATE(&g_unitModule);
      ctrl_ = new CWindowCtrl();
    }
    ASSERT_EQ(ctrl_->QueryInterface(IID_IOleObject, ole_.put_void()), S_OK);
    ASSERT_EQ(ctrl_->QueryInterface(IID_IOleInPlaceObject, inPlace_.put_void()), S_OK);
  }
  // The connection goes first, while the control is still alive to drop the sink. Then the
  // interface pointers and the fixture's own reference are released, and the headless state is
  // reset after the control has let go of its window.
  void TearDown() override {
    // point_ is set only by Connect, so tests without a sink skip this.
    if (point_) (void)point_->Unadvise(cookie_);
    point_.reset();
    inPlace_.reset();
    ole_.reset();
    if (ctrl_) ctrl_->Release();
    headless::Reset();
  }

  // Goes through IOleObject as a container would, with the host as parent. Passing a null rect
  // lets a test check the refusal.
  HRESULT Verb(LONG verb, const RECT* rect = &kPlace) {
    return ole_->DoVerb(verb, nullptr, nullptr, 0, host_, rect);
  }
  // The cookie and connection point stay in the fixture for TearDown to disconnect. Call it before
  // the input whose events the test wants to see.
  ComPtr<Sink> Connect() {
    auto sink = ComPtr<Sink>::Attach(new Sink());
    ComPtr<IConnectionPointContainer> cpc;
    EXPECT_EQ(ctrl_->QueryInterface(IID_IConnectionPointContainer, cpc.put_void()), S_OK);
    EXPECT_EQ(cpc->FindConnectionPoint(kEventsIid, point_.put()), S_OK);
    EXPECT_EQ(point_->Advise(sink->Identity(), &cookie_), S_OK);
    return sink;
  }
  // Takes client coordinates of the control and injects screen coordinates. With the control at
  // (10, 20), a call with (3, 4) lands on screen point (13, 24). It needs an active control, or
  // the conversion fails.
  void Mouse(LONG x, LONG y, MouseAction action) {
    POINT p{x, y};
    ASSERT_TRUE(ClientToScreen(ctrl_->GetSafeHwnd(), &p));
    (void)headless::InjectMouse(p.x, p.y, action);
    (void)headless::PumpMessages();
  }

  HWND host_ = 0;
  CWindowCtrl* ctrl_ = nullptr;
  ComPtr<IOleObject> ole_;
  ComPtr<IOleInPlaceObject> inPlace_;
  ComPtr<IConnectionPoint> point_;
  DWORD cookie_ = 0;
};

TEST_F(ControlWindow, PreCreateWindowSeesTheParametersAndItsChangesHold) {
  // Moves the window and renames it, two changes that can be read back from the finished window.
  ctrl_->preCreate = [](CREATESTRUCT& cs) {
    cs.x += 5;
    cs.lpszName = "renamed";
    return TRUE;
  };
  ASSERT_EQ(Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
  const CREATESTRUCT& cs = ctrl_->seenCreate;
  EXPECT_EQ(cs.hwndParent, host_);
  EXPECT_EQ(cs.x, 10);
  EXPECT_EQ(cs.y, 20);
  EXPECT_EQ(cs.cx, 120);
  EXPECT_EQ(cs.cy, 80);
  // style is a signed LONG in CREATESTRUCT while the WS_ constants are unsigned, hence the cast.
  EXPECT_EQ(static_cast<DWORD>(cs.style), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS);
  EXPECT_EQ(cs.dwExStyle, 0u);
  EXPECT_EQ(cs.hMenu, 0u);
  EXPECT_STREQ(cs.lpszClass, COleControl::kWindowClassName);
  {
    // AfxGetInstanceHandle reads the current module state, so the control's module must be current
    // for the comparison to mean anything.
    AFX_MANAGE_STATE(&g_unitModule);
    EXPECT_EQ(cs.hInstance, AfxGetInstanceHandle());
  }
  EXPECT_EQ(ctrl_->seenInPreCreate, &g_unitModule);

  const HWND hwnd = ctrl_->GetSafeHwnd();
  ASSERT_NE(hwnd, 0u);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  // 10 from kPlace plus the 5 added by the hook; seenCreate.x still says 10.
  EXPECT_EQ(r.left, 15);
  char text[32] = {};
  GetWindowTextA(hwnd, text, sizeof text);
  EXPECT_STREQ(text, "renamed");
  // Creation runs the handlers in the window layer's order.
  EXPECT_EQ(ctrl_->log, (std::vector<std::string>{"create", "size 120 80", "show 1"}));
}

// A refusal before creation answers E_ABORT, while a window whose WM_CREATE fails answers
// ERROR_CANCELLED. Only the throwing case reaches OnWindowException. One control goes through all
// the cases, which also shows that a failure does not spoil the next attempt.
TEST_F(ControlWindow, FailedCreationLeavesNoWindow) {
  struct Case {
    const char* what;
    std::function<void(CWindowCtrl&)> arrange;
    HRESULT expected;
    std::vector<UINT> exceptions;
  };
  const Case cases[] = {
      {"PreCreateWindow refuses",
       [](CWindowCtrl& c) { c.preCreate = [](CREATESTRUCT&) { return FALSE; }; }, E_ABORT, {}},
      {"OnCreate answers -1", [](CWindowCtrl& c) { c.createResult = -1; },
       HRESULT_FROM_WIN32(ERROR_CANCELLED), {}},
      {"OnCreate throws", [](CWindowCtrl& c) { c.throwInCreate = true; },
       HRESULT_FROM_WIN32(ERROR_CANCELLED), {WM_CREATE}},
  };
  for (const Case& c : cases) {
    // Every knob is put back first, so a case is affected only by its own arrange function.
    ctrl_->preCreate = nullptr;
    ctrl_->createResult = 0;
    ctrl_->throwInCreate = false;
    ctrl_->exceptions.clear();
    c.arrange(*ctrl_);
    EXPECT_EQ(Verb(OLEIVERB_INPLACEACTIVATE), c.expected) << c.what;
    HWND hwnd = 1;
    EXPECT_EQ(inPlace_->GetWindow(&hwnd), E_FAIL) << c.what;
    // Asks the host itself, so a half-made child that the control no longer knows about would be
    // noticed too.
    EXPECT_EQ(GetWindow(host_, GW_CHILD), 0u) << c.what;
    EXPECT_EQ(ctrl_->exceptions, c.exceptions) << c.what;
  }
  // Once the hooks agree, the same control activates.
  ctrl_->throwInCreate = false;
  // The last case set only throwInCreate, and the loop had already put the other knobs back, so
  // clearing that one is enough.
  EXPECT_EQ(Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
}

TEST_F(ControlWindow, AWindowOfTheClassMadeWithoutAControlIsRefused) {
  ASSERT_EQ(Verb(OLEIVERB_INPLACEACTIVATE), S_OK);  // the class now exists
  HINSTANCE instance = 0;
  {
    // Win32 looks a window class up by name and instance. With the wrong instance the call could
    // return 0 just because the class was not found, and the test would prove nothing.
    AFX_MANAGE_STATE(&g_unitModule);
    instance = AfxGetInstanceHandle();
  }
  // Even the real control pointer as the creation parameter does not help: the class accepts
  // windows only from the control's own activation.
  EXPECT_EQ(CreateWindowExA(0, COleControl::kWindowClassName, "stray", WS_CHILD | WS_VISIBLE, 0, 0, 10,
                            10, host_, 0, instance, ctrl_),
            0u);
}

TEST_F(ControlWindow, HandlersRunWithTheControlsModuleCurrent) {
  // Checks the starting point: were g_unitModule already current here, the later comparisons would
  // hold whatever the handlers did.
  ASSERT_NE(AfxGetModuleState(), &g_unitModule);
  ASSERT_EQ(Verb(OLEIVERB_UIACTIVATE), S_OK);
  EXPECT_EQ(GetFocus(), ctrl_->GetSafeHwnd());
  (void)headless::PumpMessages();
  // Focus arrives during the verb itself, but "draw" needs the message pump, so it comes last.
  EXPECT_EQ(ctrl_->log, (std::vector<std::string>{"create", "size 120 80", "show 1", "focus", "draw"}));
  EXPECT_EQ(ctrl_->seenInDraw, &g_unitModule);
  EXPECT_NE(AfxGetModuleState(), &g_unitModule) << "the host's record is back";
}

TEST_F(ControlWindow, VerbsAndTheObjectsOtherAnswers) {
  EXPECT_EQ(ole_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, nullptr, 0, 0, &kPlace), E_INVALIDARG);
  EXPECT_EQ(Verb(OLEIVERB_INPLACEACTIVATE, nullptr), E_INVALIDARG);
  EXPECT_EQ(Verb(OLEIVERB_OPEN), E_NOTIMPL);
  EXPECT_EQ(Verb(OLEIVERB_PROPERTIES), E_NOTIMPL);  // no property page
  EXPECT_EQ(Verb(-6), E_NOTIMPL);
  // None of the refused verbs above may create a window on its way to failing.
  EXPECT_EQ(ctrl_->GetSafeHwnd(), 0u);

  // An unknown positive verb does the primary one: active, with the focus.
  EXPECT_EQ(Verb(7), OLEOBJ_S_INVALIDVERB);
  const HWND hwnd = ctrl_->GetSafeHwnd();
  ASSERT_NE(hwnd, 0u);
  EXPECT_EQ(GetFocus(), hwnd);
  // Hiding keeps the window and gives up the focus; the later SHOW must bring back the same
  // handle, moved to the new rectangle.
  EXPECT_EQ(Verb(OLEIVERB_HIDE), S_OK);
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_NE(GetFocus(), hwnd);
  const RECT elsewhere{50, 60, 70, 80};
  EXPECT_EQ(Verb(OLEIVERB_SHOW, &elsewhere), S_OK);
  EXPECT_EQ(ctrl_->GetSafeHwnd(), hwnd);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  RECT r{};
  ASSERT_TRUE(GetWindowRect(hwnd, &r));
  EXPECT_EQ(r.left, 50);
  EXPECT_EQ(r.right, 70);

  // The keyboard goes back to the container on UI deactivation.
  EXPECT_EQ(Verb(OLEIVERB_UIACTIVATE), S_OK);
  EXPECT_EQ(GetFocus(), hwnd);
  EXPECT_EQ(inPlace_->UIDeactivate(), S_OK);
  EXPECT_EQ(GetFocus(), host_);

  // One identity across the interfaces.
  ComPtr<IOleWindow> window;
  ComPtr<IUnknown> a, b, c;
  // COM requires every interface of an object to return the same IUnknown pointer, which is what
  // clients compare to tell objects apart.
  ASSERT_EQ(ole_->QueryInterface(IID_IOleWindow, window.put_void()), S_OK);
  ASSERT_EQ(window->QueryInterface(IID_IUnknown, a.put_void()), S_OK);
  ASSERT_EQ(inPlace_->QueryInterface(IID_IUnknown, b.put_void()), S_OK);
  ASSERT_EQ(ole_->QueryInterface(IID_IUnknown, c.put_void()), S_OK);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(a.get(), c.get());

  // Extents are HIMETRIC, content aspect only, and persisted.
  SIZEL extent{3000, 1500};
  EXPECT_EQ(ole_->SetExtent(4, &extent), DV_E_DVASPECT);
  SIZEL negative{-1, 10};
  EXPECT_EQ(ole_->SetExtent(DVASPECT_CONTENT, &negative), E_INVALIDARG);
  // The two refused calls must not mark the control as modified; only the accepted extent does.
  EXPECT_FALSE(ctrl_->IsModified());
  ASSERT_EQ(ole_->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
  EXPECT_TRUE(ctrl_->IsModified());
  SIZEL got{};
  ASSERT_EQ(ole_->GetExtent(DVASPECT_CONTENT, &got), S_OK);
  EXPECT_EQ(got.cx, 3000);
  EXPECT_EQ(got.cy, 1500);

  // What has nothing behind it says so.
  DWORD connection = 7;
  // connection held 7 before the call, so reading 0 shows that the out parameter is cleared on
  // failure too.
  EXPECT_EQ(ole_->Advise(nullptr, &connection), OLE_E_ADVISENOTSUPPORTED);
  EXPECT_EQ(connection, 0u);
  EXPECT_EQ(inPlace_->ReactivateAndUndo(), INPLACE_E_NOTUNDOABLE);
  // Any non-null pointer will do here, so that the null afterwards is known to come from
  // GetUserType.
  LPOLESTR name = reinterpret_cast<LPOLESTR>(&connection);
  EXPECT_EQ(ole_->GetUserType(USERCLASSTYPE_FULL, &name), OLE_S_USEREG);  // no name id
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(ole_->Close(7), E_INVALIDARG);
  // The rejected Close must leave the window standing.
  EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(ControlWindow, MouseMoveAndKeyCodesFollowTheSinks) {
  auto sink = Connect();
  ASSERT_EQ(Verb(OLEIVERB_UIACTIVATE), S_OK);
  (void)headless::PumpMessages();
  // The button goes down away from the point of the first move, so the first recorded event is a
  // move with the button held: Button 1, Shift 0, then x 8 and y 9.
  Mouse(3, 4, MouseAction::LeftDown);
  Mouse(8, 9, MouseAction::Move);
  Mouse(8, 9, MouseAction::LeftUp);
  Mouse(1, 2, MouseAction::Move);
  (void)headless::PumpMessages();
  // MouseDown, MouseUp and Click are not in this table; MouseMove is, with
  // the buttons held as Button.
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"-606 1 0 8 9", "-606 0 0 1 2"}));

  sink->calls.clear();
  // Activation already logged "create", "focus" and more; clearing leaves only key entries to
  // compare.
  ctrl_->log.clear();
  sink->keyReply = 0;  // swallowed: the control's own handler never sees it
  (void)headless::InjectKey('Q', true);
  (void)headless::PumpMessages();
  sink->keyReply = 'W';  // replaced: the handler sees the sink's code
  (void)headless::InjectKey('Q', false);
  (void)headless::InjectKey('Q', true);
  (void)headless::PumpMessages();
  EXPECT_EQ(sink->calls, (std::vector<std::string>{"-602 &81 0", "-602 &81 0"}));
  // 87 is 'W'. The single entry covers both presses: the swallowed one never reached the handler,
  // and the second arrived with the sink's code.
  EXPECT_EQ(ctrl_->log, std::vector<std::string>{"keydown 87"});
}

TEST_F(ControlWindow, OptimizedDrawingOnlyWhenTheControlAsksAndTheDrawGrants) {
  const RECT bounds{0, 0, 10, 10};
  // Draws directly, with no window and a null DC, which works because OnDraw never paints with it.
  // The last argument is the draw's offer to accept optimized drawing.
  ctrl_->DrawContent(0, bounds, bounds, TRUE);
  EXPECT_EQ(ctrl_->optimizedInDraw, FALSE) << "the control did not ask for it";
  ctrl_->flags = COleControl::clipPaintDC | COleControl::canOptimizeDraw;
  ctrl_->DrawContent(0, bounds, bounds, TRUE);
  EXPECT_EQ(ctrl_->optimizedInDraw, TRUE);
  EXPECT_FALSE(ctrl_->IsOptimizedDraw()) << "only during the draw";
  ctrl_->DrawContent(0, bounds, bounds, FALSE);
  EXPECT_EQ(ctrl_->optimizedInDraw, FALSE);
  // Window paints never grant it.
  ASSERT_EQ(Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
  // Back to -1, so the FALSE below proves that a paint really ran.
  ctrl_->optimizedInDraw = -1;
  (void)headless::PumpMessages();
  EXPECT_EQ(ctrl_->optimizedInDraw, FALSE);
}

TEST_F(ControlWindow, AnExceptionEndsOnlyItsMessage) {
  ASSERT_EQ(Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
  ctrl_->throwInDraw = true;
  // One message handled: the paint that threw does not come back, as it would if its update region
  // were still pending.
  EXPECT_EQ(headless::PumpMessages(), 1);
  EXPECT_EQ(ctrl_->exceptions, std::vector<UINT>{WM_PAINT});
  kelvor::user::WindowDcInfo info{};
  ASSERT_NE(ctrl_->lastDc, 0u);
  // OnDraw stored the DC before throwing, so the handle can be tested although the draw never
  // finished.
  EXPECT_FALSE(kelvor::user::GetWindowDcInfo(ctrl_->lastDc, &info)) << "the paint's DC was released";
  ctrl_->throwInDraw = false;
  ctrl_->InvalidateControl();
  EXPECT_EQ(headless::PumpMessages(), 1);
  EXPECT_EQ(ctrl_->log.back(), "draw");
  // Still one, so the second paint ended normally.
  EXPECT_EQ(ctrl_->exceptions.size(), 1u);
}

TEST_F(ControlWindow, InvalidationReachesTheWindowAndIsStillRecorded) {
  RECT part{1, 2, 3, 4};
  ctrl_->InvalidateControl(&part, FALSE);  // no window: recorded only
  EXPECT_EQ(ctrl_->GetInvalidateCount(), 1);
  ASSERT_EQ(Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
  (void)headless::PumpMessages();
  // Forgets the first paint after activation, leaving only the one caused by the call below.
  headless::ClearPaintLog();
  ctrl_->InvalidateControl(&part, TRUE);
  RECT pending{};
  // FALSE asks for no erasing, and the call leaves the update region in place for the paint that
  // follows.
  ASSERT_TRUE(GetUpdateRect(ctrl_->GetSafeHwnd(), &pending, FALSE));
  EXPECT_EQ(pending.left, 1);
  EXPECT_EQ(pending.bottom, 4);
  EXPECT_EQ(ctrl_->GetInvalidateCount(), 2);
  (void)headless::PumpMessages();
  const auto paints = headless::PaintLog();
  ASSERT_EQ(paints.size(), 1u);
  // The TRUE given to InvalidateControl must survive until the window paints.
  EXPECT_TRUE(paints[0].eraseRequested);
}

TEST_F(ControlWindow, TheDestructorDestroysTheWindow) {
  ASSERT_EQ(Verb(OLEIVERB_INPLACEACTIVATE), S_OK);
  // Saved now, because the control cannot be asked once it is gone.
  const HWND hwnd = ctrl_->GetSafeHwnd();
  inPlace_.reset();
  ole_.reset();
  ctrl_->Release();
  // Tells TearDown that the fixture's reference has been given up.
  ctrl_ = nullptr;
  EXPECT_FALSE(IsWindow(hwnd));
  (void)headless::PumpMessages();  // the host repaints where the control was
}

// The display hook is a plain function that receives only the error information, so what it saw
// has to go into a global.
std::vector<std::string> g_shown;
void Capture(const kelvor::ControlErrorInfo& info) { g_shown.push_back(info.description); }

TEST_F(ControlWindow, TheDefaultErrorDisplayIsAMessageBoxAndReplaceable) {
  // Null selects the standard display, and the previous one is returned so that it can be restored
  // at the end.
  const kelvor::ControlErrorDisplay before = kelvor::SetControlErrorDisplay(nullptr);
  ctrl_->FireError(static_cast<SCODE>(0x800203F3u), "no picture", 0);
  const auto boxes = headless::MessageBoxLog();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, 0u);
  EXPECT_EQ(boxes[0].text, "no picture");
  EXPECT_EQ(boxes[0].caption, "framework_window_tests");  // the module: this program
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONERROR);

  g_shown.clear();
  const kelvor::ControlErrorDisplay standard = kelvor::SetControlErrorDisplay(&Capture);
  ctrl_->FireError(static_cast<SCODE>(0x800203F3u), "captured", 0);
  EXPECT_EQ(g_shown, std::vector<std::string>{"captured"});
  // The count stays at one: a replacement display takes the place of the message box and does not
  // add to it.
  EXPECT_EQ(headless::MessageBoxLog().size(), 1u);
  EXPECT_EQ(standard, before) << "null put the standard display back";
  // Restores the setting for later tests, and checks that Capture was the display in force until
  // now.
  EXPECT_EQ(kelvor::SetControlErrorDisplay(before), &Capture);
}

}  // namespace
