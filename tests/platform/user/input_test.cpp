// Input: mouse routing, double clicks, capture, focus, key messages and
// their lParam, TranslateMessage, key state.

#include "user_test_support.h"

using namespace usertest;
using headless::InjectKey;
using headless::InjectMouse;
using headless::MouseAction;

namespace {

class Mouse : public UserTest {};

TEST_F(Mouse, GoesToTheDeepestEnabledVisibleWindowInClientCoordinates) {
  // In screen coordinates the top window starts at 100, 100, the child at 150, 150 and the
  // disabled child at 200, 200. The hidden one covers the corner from 100, 100 to 140, 140.
  HWND top = Top(100, 100, 200, 200);
  HWND child = Child(top, 1, 50, 50, 40, 40);
  HWND hidden = Child(top, 2, 0, 0, 40, 40, 0);
  HWND disabled = Child(top, 3, 100, 100, 40, 40, WS_VISIBLE | WS_DISABLED);
  Settle();
  // Injecting returns the window chosen by the hit test, but the message is only queued; the
  // window procedure sees it when the messages are pumped.
  EXPECT_EQ(InjectMouse(160, 170, MouseAction::LeftDown, headless::kShift), child);
  EXPECT_EQ(InjectMouse(160, 170, MouseAction::LeftUp), child);
  EXPECT_EQ(InjectMouse(110, 110, MouseAction::RightDown), top) << "the hidden child takes nothing";
  EXPECT_EQ(InjectMouse(210, 210, MouseAction::MiddleDown), top) << "nor the disabled one";
  // This point lies outside the top window, so there is no target and no message, which is why
  // four and not five are pumped. The cursor position moves all the same, as the end of the test
  // checks.
  EXPECT_EQ(InjectMouse(5, 5, MouseAction::Move), 0u);
  EXPECT_EQ(headless::PumpMessages(), 4);
  auto down = CallsOf(child, WM_LBUTTONDOWN);
  ASSERT_EQ(down.size(), 1u);
  // Screen x 160 less the parent's 100 and the child's 50 leaves 10; y gives 170 - 100 - 50 = 20.
  EXPECT_EQ(GET_X_LPARAM(down[0].lParam), 10);
  EXPECT_EQ(GET_Y_LPARAM(down[0].lParam), 20);
  EXPECT_EQ(down[0].wParam, MK_LBUTTON | MK_SHIFT);
  auto up = CallsOf(child, WM_LBUTTONUP);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].wParam, 0u) << "the button is no longer held";
  ASSERT_EQ(CallsOf(top, WM_RBUTTONDOWN).size(), 1u);
  // The right button was pressed and never released, so the middle press reports both as held.
  EXPECT_EQ(CallsOf(top, WM_MBUTTONDOWN)[0].wParam, MK_RBUTTON | MK_MBUTTON);
  EXPECT_TRUE(MessagesOf(hidden).empty());
  EXPECT_TRUE(MessagesOf(disabled).empty());
  POINT p;
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 5);
}

// dx and dy shift the second press from the first, delayMs is the time between them, and expected
// is the message the second press must produce.
struct DoubleClickCase {
  const char* what;
  const char* cls;
  MouseAction press;
  DWORD delayMs;
  LONG dx;
  LONG dy;
  UINT expected;
};
// gtest prints a failing parameter through this function; without it the case would show up as raw
// bytes.
void PrintTo(const DoubleClickCase& c, std::ostream* os) { *os << c.what; }

class DoubleClick : public UserTest, public ::testing::WithParamInterface<DoubleClickCase> {};

TEST_P(DoubleClick, SecondPress) {
  const DoubleClickCase& c = GetParam();
  HWND top = Top(0, 0, 200, 200, WS_VISIBLE, c.cls);
  Settle();
  MouseAction release = c.press == MouseAction::LeftDown ? MouseAction::LeftUp : MouseAction::RightUp;
  // With the clock set by hand, the time limit can be tested to the millisecond. It does not
  // advance between the first press and its release, so the delay runs from the press.
  headless::SetClock(1000);
  ASSERT_EQ(InjectMouse(50, 50, c.press), top);
  ASSERT_EQ(InjectMouse(50, 50, release), top);
  headless::AdvanceClock(c.delayMs);
  ASSERT_EQ(InjectMouse(50 + c.dx, 50 + c.dy, c.press), top);
  ASSERT_EQ(headless::PumpMessages(), 3);
  // The three calls are press, release and second press, so index 2 below is the one under test.
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[2].message, c.expected) << c.what;
}

constexpr UINT kL = WM_LBUTTONDOWN, kLL = WM_LBUTTONDBLCLK, kRR = WM_RBUTTONDBLCLK;

// Both limits are inclusive. 500 ms and 4 pixels still make a double click, while 501 ms or 5
// pixels give a plain press. Without CS_DBLCLKS in the window class even a quick second press
// stays plain.
INSTANTIATE_TEST_SUITE_P(
    Table, DoubleClick,
    ::testing::Values(DoubleClickCase{"quick, same place", kDouble, MouseAction::LeftDown, 100, 0, 0, kLL},
                      DoubleClickCase{"at the time limit", kDouble, MouseAction::LeftDown, 500, 0, 0, kLL},
                      DoubleClickCase{"past the time limit", kDouble, MouseAction::LeftDown, 501, 0, 0, kL},
                      DoubleClickCase{"4 px right", kDouble, MouseAction::LeftDown, 10, 4, 0, kLL},
                      DoubleClickCase{"5 px right", kDouble, MouseAction::LeftDown, 10, 5, 0, kL},
                      DoubleClickCase{"4 px up", kDouble, MouseAction::LeftDown, 10, 0, -4, kLL},
                      DoubleClickCase{"5 px down", kDouble, MouseAction::LeftDown, 10, 0, 5, kL},
                      DoubleClickCase{"right button", kDouble, MouseAction::RightDown, 10, 0, 0, kRR},
                      DoubleClickCase{"class without CS_DBLCLKS", kPlain, MouseAction::LeftDown, 10, 0, 0, kL}));

TEST_F(Mouse, ThirdPressAnotherWindowAndAnotherButtonStartOver) {
  HWND a = Top(0, 0, 100, 100, WS_VISIBLE, kDouble);
  HWND b = Top(100, 0, 100, 100, WS_VISIBLE, kDouble);
  Settle();
  // No release is injected between these presses, since the detection compares presses alone. The
  // second completes a pair and uses it up, so the third counts as a first press again.
  ASSERT_EQ(InjectMouse(10, 10, MouseAction::LeftDown), a);
  ASSERT_EQ(InjectMouse(10, 10, MouseAction::LeftDown), a);  // double
  ASSERT_EQ(InjectMouse(10, 10, MouseAction::LeftDown), a);  // starts over
  ASSERT_EQ(InjectMouse(10, 10, MouseAction::RightDown), a);  // other button
  ASSERT_EQ(InjectMouse(99, 10, MouseAction::LeftDown), a);
  // At 2 pixels from the previous press this is within the distance limit, so only the change of
  // window keeps it from being a double click.
  ASSERT_EQ(InjectMouse(101, 10, MouseAction::LeftDown), b);  // 2 px away, but another window
  (void)headless::PumpMessages();
  EXPECT_EQ(Sequence({WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN}),
            (std::vector<std::pair<HWND, UINT>>{{a, WM_LBUTTONDOWN}, {a, WM_LBUTTONDBLCLK}, {a, WM_LBUTTONDOWN},
                                                {a, WM_RBUTTONDOWN}, {a, WM_LBUTTONDOWN}, {b, WM_LBUTTONDOWN}}));
  EXPECT_EQ(GetDoubleClickTime(), 500u);
  ASSERT_TRUE(SetDoubleClickTime(50));
  EXPECT_EQ(GetDoubleClickTime(), 50u);
  // Zero restores the default of 500 ms instead of setting a zero interval.
  ASSERT_TRUE(SetDoubleClickTime(0));
  EXPECT_EQ(GetDoubleClickTime(), 500u);
}

TEST_F(Mouse, CaptureTakesEverythingUntilReleased) {
  HWND a = Top(0, 0, 100, 100);
  HWND b = Top(200, 0, 100, 100);
  Settle();
  EXPECT_EQ(SetCapture(a), 0u);
  EXPECT_EQ(GetCapture(), a);
  // The point lies over b, yet the capture overrides the hit test and the message goes to a.
  EXPECT_EQ(InjectMouse(250, 50, MouseAction::Move), a);
  EXPECT_EQ(InjectMouse(1000, 1000, MouseAction::LeftUp), a) << "even outside every window";
  (void)headless::PumpMessages();
  auto moves = CallsOf(a, WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 1u);
  // Captured coordinates stay relative to the capturing window, whose origin is 0, 0, so x can
  // exceed its width of 100.
  EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), 250);

  // The loser learns at once, without any pumping, that the capture has gone, and lParam names the
  // window that took it.
  EXPECT_EQ(SetCapture(b), a);
  auto changed = CallsOf(a, WM_CAPTURECHANGED);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].lParam, static_cast<LPARAM>(b));
  EXPECT_TRUE(ReleaseCapture());
  EXPECT_EQ(CallsOf(b, WM_CAPTURECHANGED).size(), 1u);
  EXPECT_EQ(GetCapture(), 0u);
  // With the capture released the ordinary hit test is back, and this point is inside a.
  EXPECT_EQ(InjectMouse(50, 50, MouseAction::Move), a);

  EXPECT_EQ(SetCapture(b), 0u);
  ASSERT_TRUE(DestroyWindow(b));
  EXPECT_EQ(GetCapture(), 0u) << "a destroyed window gives the capture up";
  EXPECT_EQ(InjectMouse(50, 50, MouseAction::Move), a);
}

// The fixture gives two sibling children under one top window and leaves the focus unset, so a
// test's first SetFocus returns 0.
class Keyboard : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    top = Top(0, 0, 100, 100);
    a = Child(top, 1, 0, 0, 10, 10);
    b = Child(top, 2, 20, 0, 10, 10);
    Settle();
  }
  HWND top = 0, a = 0, b = 0;
};

TEST_F(Keyboard, FocusMovesWithKillAndSetFocus) {
  EXPECT_EQ(GetFocus(), 0u);
  EXPECT_EQ(SetFocus(a), 0u);
  EXPECT_EQ(SetFocus(b), a);
  EXPECT_EQ(GetFocus(), b);
  std::vector<Call> focusCalls;
  for (const Call& c : g_calls)
    if (c.message == WM_SETFOCUS || c.message == WM_KILLFOCUS) focusCalls.push_back(c);
  // The first SetFocus had no window to take the focus from, so it sends one message; the second
  // sends a kill to a and then a set to b.
  ASSERT_EQ(focusCalls.size(), 3u);
  EXPECT_EQ(focusCalls[0].hwnd, a);
  EXPECT_EQ(focusCalls[0].message, static_cast<UINT>(WM_SETFOCUS));
  EXPECT_EQ(focusCalls[0].wParam, 0u);
  EXPECT_EQ(focusCalls[1].hwnd, a);
  EXPECT_EQ(focusCalls[1].message, static_cast<UINT>(WM_KILLFOCUS));
  // wParam names the other party: the window gaining the focus in WM_KILLFOCUS, and the one losing
  // it in WM_SETFOCUS.
  EXPECT_EQ(focusCalls[1].wParam, static_cast<WPARAM>(b));
  EXPECT_EQ(focusCalls[2].hwnd, b);
  EXPECT_EQ(focusCalls[2].wParam, static_cast<WPARAM>(a));
  g_calls.clear();
  EXPECT_EQ(SetFocus(b), b);
  EXPECT_TRUE(g_calls.empty()) << "same window, no messages";
}

TEST_F(Keyboard, FocusLeavesHiddenDisabledAndDestroyedWindows) {
  ASSERT_EQ(SetFocus(a), 0u);
  ASSERT_TRUE(ShowWindow(a, SW_HIDE));
  EXPECT_EQ(GetFocus(), top) << "hiding a child hands the focus to its parent";
  ASSERT_EQ(SetFocus(b), top);
  // EnableWindow returns whether the window was disabled before, so FALSE is the expected result
  // here. Unlike hiding, disabling passes the focus to nobody.
  ASSERT_FALSE(EnableWindow(b, FALSE));
  EXPECT_EQ(GetFocus(), 0u);
  // A return of 0 also means that no window had the focus before, so the error code tells a
  // refusal apart. It is cleared first so that an old value cannot be mistaken for this call's.
  SetLastError(0);
  EXPECT_EQ(SetFocus(b), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetFocus(), 0u);
  ASSERT_EQ(SetFocus(top), 0u);
  g_calls.clear();
  ASSERT_TRUE(DestroyWindow(top));
  EXPECT_EQ(GetFocus(), 0u);
  // The window must lose the focus while it still exists, so WM_KILLFOCUS has to come before
  // WM_DESTROY.
  EXPECT_EQ(Sequence({WM_KILLFOCUS, WM_DESTROY}).front(), (std::pair<HWND, UINT>{top, WM_KILLFOCUS}));
}

TEST_F(Keyboard, KeysGoToTheFocusAndTranslateIntoCharacters) {
  EXPECT_EQ(InjectKey('A', true), 0u) << "no focus, nowhere to go";
  EXPECT_EQ(InjectKey('A', false), 0u);
  ASSERT_EQ(SetFocus(b), 0u);
  g_calls.clear();
  EXPECT_EQ(InjectKey('A', true), b);
  EXPECT_EQ(InjectKey('A', true), b);  // auto-repeat
  EXPECT_EQ(InjectKey('A', false), b);
  // Three key messages were injected, and translating the two key-downs adds a WM_CHAR for each,
  // which makes five.
  EXPECT_EQ(headless::PumpMessages(), 5);
  // Each character comes right after its own key-down and ahead of the key messages that were
  // already waiting in the queue.
  EXPECT_EQ(MessagesOf(b), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_KEYDOWN, WM_CHAR, WM_KEYUP}));
  const Call first = g_calls[0], repeat = g_calls[2], up = g_calls[4];
  EXPECT_EQ(first.wParam, static_cast<WPARAM>('A'));
  // The low word is the repeat count and bits 16 to 23 hold the scan code. Bit 30 is added when
  // the key was already down, giving 0x401E0001, and a release also sets bit 31, giving
  // 0xC01E0001.
  EXPECT_EQ(first.lParam, 0x001E0001) << "repeat 1, scan code 0x1E, fresh press";
  EXPECT_EQ(repeat.lParam, 0x401E0001) << "previously down";
  EXPECT_EQ(up.lParam, static_cast<LPARAM>(0xC01E0001u));
  EXPECT_EQ(g_calls[1].wParam, static_cast<WPARAM>('a'));
  EXPECT_EQ(g_calls[1].lParam, first.lParam) << "WM_CHAR carries its key's lParam";
}

// A given of 0 leaves the character to the keyboard layout. An empty expectedChars states that no
// message of the expected kind may arrive.
struct CharCase {
  const char* what;
  std::vector<UINT> held;  // pressed before, released after
  UINT vk;
  char32_t given;
  UINT expectedKeyMessage;
  std::vector<WPARAM> expectedChars;
  UINT expectedCharMessage;
};
void PrintTo(const CharCase& c, std::ostream* os) { *os << c.what; }

class Chars : public Keyboard, public ::testing::WithParamInterface<CharCase> {};

TEST_P(Chars, Translate) {
  const CharCase& c = GetParam();
  ASSERT_EQ(SetFocus(a), 0u);
  for (UINT k : c.held) ASSERT_EQ(InjectKey(k, true), a);
  (void)headless::PumpMessages();
  // The messages of the held keys are pumped and dropped first, so the first recorded call belongs
  // to the key under test.
  g_calls.clear();
  ASSERT_EQ(InjectKey(c.vk, true, c.given), a);
  (void)headless::PumpMessages();
  ASSERT_FALSE(g_calls.empty());
  EXPECT_EQ(g_calls[0].message, c.expectedKeyMessage) << c.what;
  std::vector<WPARAM> chars;
  for (const Call& call : g_calls)
    if (call.message == c.expectedCharMessage) chars.push_back(call.wParam);
  EXPECT_EQ(chars, c.expectedChars) << c.what;
  for (UINT k : c.held) (void)InjectKey(k, false);
}

// Control with C gives 3, the letter's place in the alphabet. The accented letter arrives as two
// WM_CHAR messages, 0xC3 and 0xA9, its UTF-8 bytes. Alt turns both the key and the character
// message into their system forms.
INSTANTIATE_TEST_SUITE_P(
    Table, Chars,
    ::testing::Values(
        CharCase{"shifted letter", {VK_SHIFT}, 'Q', 0, WM_KEYDOWN, {'Q'}, WM_CHAR},
        CharCase{"shifted digit", {VK_LSHIFT}, '2', 0, WM_KEYDOWN, {'@'}, WM_CHAR},
        CharCase{"plain letter", {}, 'Q', 0, WM_KEYDOWN, {'q'}, WM_CHAR},
        CharCase{"control letter", {VK_CONTROL}, 'C', 0, WM_KEYDOWN, {3}, WM_CHAR},
        CharCase{"alt letter", {VK_MENU}, 'F', 0, WM_SYSKEYDOWN, {'f'}, WM_SYSCHAR},
        CharCase{"no character key", {}, VK_F1, 0, WM_KEYDOWN, {}, WM_CHAR},
        CharCase{"F10 is a system key", {}, VK_F10, 0, WM_SYSKEYDOWN, {}, WM_SYSCHAR},
        CharCase{"given character beyond ASCII", {}, 'E', U'\u00E9', WM_KEYDOWN, {0xC3, 0xA9}, WM_CHAR},
        CharCase{"enter", {}, VK_RETURN, 0, WM_KEYDOWN, {'\r'}, WM_CHAR},
        CharCase{"oem key", {VK_SHIFT}, VK_OEM_1, 0, WM_KEYDOWN, {':'}, WM_CHAR}));

TEST_F(Keyboard, CapsLockTogglesOnEachPress) {
  ASSERT_EQ(SetFocus(a), 0u);
  (void)InjectKey(VK_CAPITAL, true);
  (void)InjectKey(VK_CAPITAL, false);
  (void)InjectKey('Q', true);
  (void)headless::PumpMessages();
  auto chars = CallsOf(a, WM_CHAR);
  ASSERT_EQ(chars.size(), 1u);
  // Caps Lock has been released by now, so the capital comes from its toggle state and not from a
  // held key.
  EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>('Q'));
  // The lowest bit of the key state is the toggle, apart from the high bit that says whether the
  // key is down.
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
}

TEST_F(Keyboard, ExtendedAndAltBits) {
  ASSERT_EQ(SetFocus(a), 0u);
  (void)InjectKey(VK_LEFT, true);
  (void)InjectKey(VK_MENU, true);
  (void)InjectKey('X', true);
  (void)headless::PumpMessages();
  auto left = CallsOf(a, WM_KEYDOWN);
  ASSERT_EQ(left.size(), 1u);
  // The left arrow shares scan code 0x4B with a key on the numeric pad; the extended bit tells the
  // two apart.
  EXPECT_EQ(left[0].lParam & KF_EXTENDED_BIT, KF_EXTENDED_BIT);
  EXPECT_EQ((left[0].lParam >> 16) & 0xFF, 0x4B);
  auto sys = CallsOf(a, WM_SYSKEYDOWN);
  // The Alt key itself arrives as a system key-down, and so does X while Alt is held, so the arrow
  // is the only plain WM_KEYDOWN.
  ASSERT_EQ(sys.size(), 2u);
  EXPECT_EQ(sys[0].wParam, static_cast<WPARAM>(VK_MENU));
  EXPECT_EQ(sys[1].wParam, static_cast<WPARAM>('X'));
  EXPECT_EQ(sys[1].lParam & KF_ALTDOWN_BIT, KF_ALTDOWN_BIT);
  EXPECT_EQ(MapVirtualKeyA('X', MAPVK_VK_TO_VSC), 0x2Du);
  EXPECT_EQ(MapVirtualKeyA(0x2D, MAPVK_VSC_TO_VK), static_cast<UINT>('X'));
  EXPECT_EQ(MapVirtualKeyA(VK_OEM_2, MAPVK_VK_TO_CHAR), static_cast<UINT>('/'));
}

TEST_F(Keyboard, KeyStateFollowsTheMessagesTakenAsyncStateTheInput) {
  ASSERT_EQ(SetFocus(a), 0u);
  SHORT shiftDuringKey = 0;
  // The state is sampled inside the window procedure, the only moment when it should match the key
  // being handled. Returning nullopt supplies no result of the hook's own.
  g_hook = [&](HWND, UINT m, WPARAM wp, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_KEYDOWN && wp == 'Z') shiftDuringKey = GetKeyState(VK_SHIFT);
    return std::nullopt;
  };
  ASSERT_EQ(InjectKey(VK_SHIFT, true), a);
  ASSERT_EQ(InjectKey('Z', true), a);
  ASSERT_EQ(InjectKey(VK_SHIFT, false), a);
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0) << "nothing taken off the queue yet";
  // The asynchronous state already reflects all three injected events, with Shift up again and Z
  // down, although no message has been taken yet.
  EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
  // The high bit means down, which makes the SHORT negative.
  EXPECT_LT(GetAsyncKeyState('Z'), 0);
  (void)headless::PumpMessages();
  // Shift had already been released in the input by this time, so the state must be replayed in
  // message order rather than read live.
  EXPECT_LT(shiftDuringKey, 0) << "Shift was down when Z was pressed";
  EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0);
  EXPECT_LT(GetKeyState('Z'), 0);
  EXPECT_EQ(GetKeyState(VK_LSHIFT) & 0x8000, 0);
  // Key codes outside the table, below or above it, read as 0.
  EXPECT_EQ(GetKeyState(-1), 0);
  EXPECT_EQ(GetKeyState(1000), 0);

  // Modifiers given with a mouse event show while it is handled, and only then.
  SHORT ctrlDuringClick = 0;
  g_hook = [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m == WM_LBUTTONDOWN) ctrlDuringClick = GetKeyState(VK_CONTROL);
    return std::nullopt;
  };
  // Control is only a flag on this mouse event and no key is injected, so the asynchronous state
  // below stays 0 even though the handler sees Control as down.
  ASSERT_EQ(InjectMouse(5, 5, MouseAction::LeftDown, headless::kControl), a);
  (void)headless::PumpMessages();
  EXPECT_LT(ctrlDuringClick, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_CONTROL), 0);
  EXPECT_EQ(CallsOf(a, WM_LBUTTONDOWN)[0].wParam, MK_LBUTTON | MK_CONTROL);
}

TEST_F(Keyboard, TranslateOnlyTouchesKeyDowns) {
  MSG m{a, WM_USER, 0, 0, 0, {}};
  EXPECT_FALSE(TranslateMessage(&m));
  m.message = WM_KEYUP;
  // A key-up counts as a key message and returns TRUE but posts nothing, so the first message read
  // from the queue below is the character of the later key-down.
  EXPECT_TRUE(TranslateMessage(&m));
  m.message = WM_KEYDOWN;
  m.wParam = 'K';
  EXPECT_TRUE(TranslateMessage(&m)) << "a hand-made key-down still translates by the layout";
  MSG got;
  // The character is posted to the queue, not delivered directly, so it has to be fetched here.
  ASSERT_TRUE(PeekMessageA(&got, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(got.message, static_cast<UINT>(WM_CHAR));
  EXPECT_EQ(got.wParam, static_cast<WPARAM>('k'));
  EXPECT_FALSE(TranslateMessage(nullptr));
  EXPECT_EQ(InjectKey(0, true), 0u);
  EXPECT_EQ(InjectKey(0x1FF, true), 0u);
}

}  // namespace
