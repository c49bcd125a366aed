// Input: routing mouse and keyboard events from a backend into queues
// (hit-testing, capture, double clicks, focus), key state, focus and
// capture, and TranslateMessage.

#include <algorithm>
#include <cstdlib>

#include "backend.h"
#include "core.h"
#include "keyboard.h"

namespace kelvor::user::detail {

namespace {

using headless::MouseAction;

// The high bit says the key is held now; the low bit flips on each fresh press, so it reads as on
// or off for lock keys.
constexpr BYTE kDown = 0x80;
constexpr BYTE kToggled = 0x01;

// The toggle bit flips only when the key goes from up to down, so auto-repeat leaves it alone, and
// a release keeps it. From 0x00: press gives 0x81, repeat 0x81, release 0x01, the next press 0x80,
// release 0x00.
void PressLocked(KeyState& keys, UINT vk, bool down) {
  if (down) {
    if (!(keys[vk] & kDown)) keys[vk] ^= kToggled;
    keys[vk] |= kDown;
  } else {
    keys[vk] &= static_cast<BYTE>(~kDown);
  }
}

// A key and, for the side-specific and generic modifier keys, its other
// names, so that GetKeyState answers for both VK_SHIFT and VK_LSHIFT.
void PressKeyLocked(KeyState& keys, UINT vk, bool down) {
  // A generic modifier counts as its left-hand key, so an event naming VK_SHIFT also marks
  // VK_LSHIFT.
  UINT specific = vk;
  if (vk == VK_SHIFT) specific = VK_LSHIFT;
  if (vk == VK_CONTROL) specific = VK_LCONTROL;
  if (vk == VK_MENU) specific = VK_LMENU;
  PressLocked(keys, specific, down);
  const UINT generic = GenericKey(specific);
  if (generic != specific) {
    UINT left = 0, right = 0;
    if (generic == VK_SHIFT) left = VK_LSHIFT, right = VK_RSHIFT;
    if (generic == VK_CONTROL) left = VK_LCONTROL, right = VK_RCONTROL;
    if (generic == VK_MENU) left = VK_LMENU, right = VK_RMENU;
    // The generic name stays down while either side is held: releasing left Shift with right Shift
    // still down leaves VK_SHIFT down.
    const bool any = ((keys[left] | keys[right]) & kDown) != 0;
    PressLocked(keys, generic, any);
  }
}

struct ButtonInfo {
  UINT vk;
  UINT down;
  UINT up;
  UINT dblclk;
};

// A move yields vk 0, which tells DeliverMouse that there is no button state to change.
ButtonInfo ButtonOf(MouseAction a) {
  switch (a) {
    case MouseAction::LeftDown:
    case MouseAction::LeftUp:
      return {VK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK};
    case MouseAction::RightDown:
    case MouseAction::RightUp:
      return {VK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK};
    case MouseAction::MiddleDown:
    case MouseAction::MiddleUp:
      return {VK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK};
    case MouseAction::Move:
      break;
  }
  return {0, WM_MOUSEMOVE, WM_MOUSEMOVE, WM_MOUSEMOVE};
}

bool IsPress(MouseAction a) {
  return a == MouseAction::LeftDown || a == MouseAction::RightDown || a == MouseAction::MiddleDown;
}

// The focus examined is that of the calling thread's queue; hwnd itself counts as part of its
// subtree.
HWND FocusInSubtreeLocked(HWND hwnd) {
  ThreadQueue& q = MyQueueLocked();
  return q.focus && IsSelfOrDescendantLocked(hwnd, q.focus) ? q.focus : 0;
}

}  // namespace

// Returns the window whose queue took the message, or 0. Cursor position and button state are
// recorded before a target is sought, so they change even when no window receives the event.
HWND DeliverMouse(POINT screen, MouseAction action, UINT modifiers) {
  UserState& s = State();
  std::lock_guard lock(s.mutex);
  s.cursor = screen;
  const ButtonInfo button = ButtonOf(action);
  if (button.vk) PressLocked(s.asyncKeys, button.vk, IsPress(action));

  // A capturing window gets the event wherever the cursor is and even when disabled; without
  // capture, the window under the cursor must have its whole chain enabled.
  const bool captured = s.capture != 0;
  const HWND target = captured ? s.capture : HitTestLocked(screen);
  Window* w = target ? static_cast<Window*>(HandleLookup(target, HandleKind::Window)) : nullptr;
  if (!w || (!captured && !EnabledChainLocked(*w))) return 0;

  const DWORD now = Now();
  UINT message = WM_MOUSEMOVE;
  if (action != MouseAction::Move) message = IsPress(action) ? button.down : button.up;
  if (IsPress(action)) {
    // A double click needs the same button and window, a close enough time and position, and a
    // class with CS_DBLCLKS. Four quick presses on one spot give down, double, down, double,
    // because the double clears the memory and the third press fills it again.
    ClickMemory& last = s.lastClick;
    const bool dbl = last.valid && last.button == button.down && last.hwnd == target &&
                     (now - last.time) <= s.doubleClickTime &&
                     std::abs(screen.x - last.pt.x) <= kDoubleClickDistance &&
                     std::abs(screen.y - last.pt.y) <= kDoubleClickDistance &&
                     (w->cls->style & CS_DBLCLKS);
    if (dbl) {
      message = button.dblclk;
      last.valid = false;  // a third press starts over
    } else {
      last = ClickMemory{true, button.down, target, now, screen};
    }
  }

  // The event's modifiers go into a copy, so they affect this message without marking the keys as
  // held in asyncKeys. They can add a modifier but not clear one. As the button was already
  // applied, a press carries its own MK_ flag and a release does not.
  KeyState keys = s.asyncKeys;
  if (modifiers & headless::kShift) PressKeyLocked(keys, VK_SHIFT, true);
  if (modifiers & headless::kControl) PressKeyLocked(keys, VK_CONTROL, true);
  if (modifiers & headless::kAlt) PressKeyLocked(keys, VK_MENU, true);
  WPARAM flags = 0;
  if (keys[VK_LBUTTON] & kDown) flags |= MK_LBUTTON;
  if (keys[VK_RBUTTON] & kDown) flags |= MK_RBUTTON;
  if (keys[VK_MBUTTON] & kDown) flags |= MK_MBUTTON;
  if (keys[VK_SHIFT] & kDown) flags |= MK_SHIFT;
  if (keys[VK_CONTROL] & kDown) flags |= MK_CONTROL;

  // Under capture the cursor may lie left of or above the origin, giving negative offsets. The
  // WORD casts keep the low 16 bits, so -5 travels as 0xFFFB and must be read back as signed.
  const POINT origin = ScreenOriginLocked(*w);
  const LONG cx = screen.x - origin.x;
  const LONG cy = screen.y - origin.y;
  ThreadQueue* q = QueueOfLocked(w->thread);
  if (!q) return 0;
  QueuedMessage m;
  m.msg = MSG{target, message, flags, MAKELPARAM(static_cast<WORD>(cx), static_cast<WORD>(cy)), now, screen};
  m.isInput = true;
  m.keys = keys;
  return EnqueueLocked(*q, std::move(m)) ? target : 0;
}

// Accepts virtual keys 1 to 0xFE and returns the focus window that was sent the key, or 0. The key
// state is updated even when no window has the focus.
HWND DeliverKey(UINT vk, bool down, char32_t ch) {
  if (vk == 0 || vk > 0xFE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UserState& s = State();
  std::lock_guard lock(s.mutex);
  // Must be read before PressKeyLocked overwrites the bit; it tells an auto-repeat from a fresh
  // press below.
  const bool wasDown = (s.asyncKeys[vk] & kDown) != 0;
  PressKeyLocked(s.asyncKeys, vk, down);

  const UINT named = GenericKey(vk);
  // Read after the update, so pressing Alt already counts as an Alt chord. On its release alt is
  // false, and the VK_MENU test is what keeps the message a system key.
  const bool alt = (s.asyncKeys[VK_MENU] & kDown) != 0;
  const bool ctrl = (s.asyncKeys[VK_CONTROL] & kDown) != 0;
  // Alt chords, F10 and Alt itself are system keys, unless Ctrl is held.
  const bool sys = !ctrl && (alt || named == VK_F10 || named == VK_MENU);
  const UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);

  const ScanCode scan = ScanCodeOf(vk);
  // The low word is a repeat count of 1 and the scan code starts at bit 16: a fresh press of 'A',
  // scan code 0x1E, gives 0x001E0001 without Alt.
  LPARAM lParam = 1 | (static_cast<LPARAM>(scan.code) << 16);
  if (scan.extended) lParam |= KF_EXTENDED_BIT;
  if (sys && alt) lParam |= KF_ALTDOWN_BIT;
  // This bit reports that the key was down before the event, which is taken as true for each
  // release.
  if (wasDown || !down) lParam |= KF_REPEAT_BIT;
  if (!down) lParam |= KF_UP_BIT;

  // Keys go to the thread that last passed a window to SetFocus, not to the window under the
  // cursor.
  ThreadQueue* q = QueueOfLocked(s.keyboardThread);
  if (!q || !q->focus) return 0;
  const HWND focus = q->focus;
  QueuedMessage m;
  // wParam holds the generic name, so VK_RSHIFT arrives as VK_SHIFT; the side survives in the scan
  // code and in the key snapshot.
  m.msg = MSG{focus, message, named, lParam, Now(), s.cursor};
  m.isInput = true;
  m.keys = s.asyncKeys;
  m.ch = ch;
  return EnqueueLocked(*q, std::move(m)) ? focus : 0;
}

// Moves the focus out of the subtree of hwnd, and does nothing if it is not there. A newFocus
// inside that same subtree is discarded.
void DropFocusFrom(HWND hwnd, HWND newFocus) {
  {
    std::lock_guard lock(State().mutex);
    if (!FocusInSubtreeLocked(hwnd)) return;
    if (newFocus && IsSelfOrDescendantLocked(hwnd, newFocus)) newFocus = 0;
  }
  // The old focus is non-zero here, so a zero result means that SetFocus refused the new window;
  // the focus is then cleared instead.
  if (newFocus && SetFocus(newFocus)) return;
  (void)SetFocus(0);
}

void DropCaptureFrom(HWND hwnd) {
  HWND old = 0;
  {
    UserState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.capture || !IsSelfOrDescendantLocked(hwnd, s.capture)) return;
    // The capture is cleared under the lock, but the message goes out after it is released, so the
    // handler already sees no capture and may call functions that take the mutex.
    old = s.capture;
    s.capture = 0;
  }
  (void)SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
}

// The caller must hold the state mutex. Among the queues, only the calling thread's own is reset.
void ResetInputLocked() {
  UserState& s = State();
  s.asyncKeys = KeyState{};
  s.cursor = POINT{};
  s.lastClick = ClickMemory{};
  s.capture = 0;
  s.keyboardThread = std::thread::id{};
  s.doubleClickTime = kDefaultDoubleClickTimeMs;
  ThreadQueue& q = MyQueueLocked();
  q.focus = 0;
  q.keys = KeyState{};
  q.hasLastKey = false;
}

}  // namespace kelvor::user::detail

using namespace kelvor::user::detail;
using kelvor::HandleKind;
using kelvor::HandleLookup;

// --- focus and capture ------------------------------------------------------------------------

HWND SetFocus(HWND hwnd) {
  // Returns the previous focus window. Zero can mean either a refusal or that nothing had the
  // focus before.
  HWND old = 0;
  {
    UserState& s = State();
    std::lock_guard lock(s.mutex);
    if (hwnd) {
      Window* w = FindOwnWindowLocked(hwnd);
      if (!w) return 0;
      if (!EnabledChainLocked(*w)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
      }
    }
    ThreadQueue& q = MyQueueLocked();
    old = q.focus;
    // Done before the early return, so setting the focus to the window that already has it still
    // brings the keyboard to this thread. Clearing the focus leaves the keyboard thread unchanged.
    if (hwnd) s.keyboardThread = q.id;
    if (old == hwnd) return old;
  }
  // Sent without the lock, since the handler may call back into functions that take it. Until it
  // returns, q.focus still names the old window.
  if (old) (void)SendMessageA(old, WM_KILLFOCUS, static_cast<WPARAM>(hwnd), 0);
  bool arrived = false;
  {
    std::lock_guard lock(State().mutex);
    ThreadQueue& q = MyQueueLocked();
    // The WM_KILLFOCUS handler may have destroyed the new window.
    arrived = hwnd && HandleLookup(hwnd, HandleKind::Window) != nullptr;
    q.focus = arrived ? hwnd : 0;
  }
  if (arrived) (void)SendMessageA(hwnd, WM_SETFOCUS, static_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  std::lock_guard lock(State().mutex);
  return MyQueueLocked().focus;
}

// The old window is returned and notified only if it belongs to the calling thread; otherwise the
// result is 0, though the capture has moved. Capturing the same window again sends no message.
HWND SetCapture(HWND hwnd) {
  HWND old = 0;
  {
    UserState& s = State();
    std::lock_guard lock(s.mutex);
    if (!FindOwnWindowLocked(hwnd)) return 0;
    old = s.capture;
    s.capture = hwnd;
    if (old) {
      auto* ow = static_cast<Window*>(HandleLookup(old, HandleKind::Window));
      // The window losing the capture hears of it only on its own thread.
      if (!ow || ow->thread != std::this_thread::get_id()) old = 0;
    }
  }
  if (old && old != hwnd)
    (void)SendMessageA(old, WM_CAPTURECHANGED, 0, static_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  HWND old = 0;
  {
    UserState& s = State();
    std::lock_guard lock(s.mutex);
    if (!s.capture) return TRUE;
    // A capture whose handle no longer resolves to a window is cleared too; only one held by a
    // live window of another thread is left in place.
    auto* w = static_cast<Window*>(HandleLookup(s.capture, HandleKind::Window));
    if (w && w->thread != std::this_thread::get_id()) return TRUE;  // another thread's capture
    old = s.capture;
    s.capture = 0;
  }
  (void)SendMessageA(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

// A capture held by another thread is reported as 0.
HWND GetCapture() {
  UserState& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.capture) return 0;
  auto* w = static_cast<Window*>(HandleLookup(s.capture, HandleKind::Window));
  return w && w->thread == std::this_thread::get_id() ? s.capture : 0;
}

// --- keyboard ------------------------------------------------------------------------------------

namespace {

// Moves the held bit to the sign bit and keeps the toggle in bit 0: 0x81 becomes 0x8001, which is
// negative as a SHORT. Codes outside 0 to 0xFF read as up.
SHORT KeyValue(const KeyState& keys, int vk) {
  if (vk < 0 || vk > 0xFF) return 0;
  const BYTE b = keys[static_cast<std::size_t>(vk)];
  return static_cast<SHORT>(((b & 0x80) ? 0x8000 : 0) | (b & 0x01));
}

bool SameMessage(const MSG& a, const MSG& b) {
  return a.hwnd == b.hwnd && a.message == b.message && a.wParam == b.wParam && a.lParam == b.lParam &&
         a.time == b.time;
}

}  // namespace

// Reads the calling thread's queue table, whereas GetAsyncKeyState reads the shared one that the
// Deliver functions update at once.
SHORT GetKeyState(int vk) {
  std::lock_guard lock(State().mutex);
  return KeyValue(MyQueueLocked().keys, vk);
}

SHORT GetAsyncKeyState(int vk) {
  std::lock_guard lock(State().mutex);
  // The mask removes the toggle bit, so the result is either 0 or 0x8000.
  return static_cast<SHORT>(KeyValue(State().asyncKeys, vk) & static_cast<SHORT>(0x8000));
}

// TRUE means that this was a key message, not that a character was posted: key-ups and keys
// without a character return it too.
BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  const UINT m = msg->message;
  if (m == WM_KEYUP || m == WM_SYSKEYUP) return TRUE;
  if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN) return FALSE;
  std::lock_guard lock(State().mutex);
  ThreadQueue& q = MyQueueLocked();
  char32_t ch = 0;
  // The character remembered with the last key wins if this is that very message; otherwise, or if
  // it is 0, the layout tables decide from the queue's key state.
  if (q.hasLastKey && SameMessage(q.lastKey, *msg)) ch = q.lastKeyChar;
  if (!ch) ch = LayoutChar(static_cast<UINT>(msg->wParam), q.keys);
  if (!ch) return TRUE;
  const std::string bytes = EncodeUtf8(ch);
  const UINT charMessage = m == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  // Ahead of everything queued, in byte order.
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    // Each byte goes to the front, so they are inserted last to first: for U+00E9, 0xA9 goes in
    // and then 0xC3 ahead of it. The cast through unsigned char keeps such bytes from being
    // sign-extended in wParam.
    QueuedMessage cm;
    cm.msg = MSG{msg->hwnd, charMessage, static_cast<WPARAM>(static_cast<unsigned char>(*it)), msg->lParam,
                 msg->time, msg->pt};
    if (!EnqueueLocked(q, std::move(cm), true)) break;
  }
  return TRUE;
}

UINT GetDoubleClickTime() {
  std::lock_guard lock(State().mutex);
  return State().doubleClickTime;
}

BOOL SetDoubleClickTime(UINT ms) {
  std::lock_guard lock(State().mutex);
  // Zero restores the default rather than turning double clicks off.
  State().doubleClickTime = ms ? ms : kDefaultDoubleClickTimeMs;
  return TRUE;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // This is the point last given to DeliverMouse, whether or not a window took that event.
  std::lock_guard lock(State().mutex);
  *point = State().cursor;
  return TRUE;
}

UINT MapVirtualKeyA(UINT code, UINT mapType) {
  switch (mapType) {
    case MAPVK_VK_TO_VSC:
      // The extended flag is dropped, so VK_LCONTROL and VK_RCONTROL both give 0x1D.
      return ScanCodeOf(code).code;
    case MAPVK_VSC_TO_VK:
      return VirtualKeyOfScanCode(code);
    case MAPVK_VK_TO_CHAR:
      return static_cast<UINT>(PlainChar(code));
    default:
      return 0;
  }
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      Backend* b = ActiveBackend();
      // Without an active backend there is no screen to measure, and the size is 0.
      if (!b) return 0;
      const SIZE s = b->ScreenSize();
      return index == SM_CXSCREEN ? s.cx : s.cy;
    }
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return kDoubleClickDistance;
    case SM_CMOUSEBUTTONS:
      return 3;
    default:
      return 0;
  }
}
