// The headless window backend and the controls tests and scripts drive it
// with. Windows live on a virtual screen with nothing drawn; input is
// injected here and routed as real input would be (hit-testing, capture,
// double clicks, focus, key state), the clock is set by hand, paints and
// message boxes are recorded.
//
// Every function returns FALSE/0/empty and does nothing when the process
// uses another backend (kelvor::user::WindowBackendName()). Any thread; the
// messages that injection makes go to the queue of the thread owning the
// target window and are dispatched by its own message loop (PumpMessages).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <user/winuser.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor::user::headless {

// TRUE when the headless backend is the process's backend.
[[nodiscard]] BOOL IsActive();

enum class MouseAction { Move, LeftDown, LeftUp, RightDown, RightUp, MiddleDown, MiddleUp };

// Keys held for one injected mouse event in addition to the injected key
// state (InjectKey); they show in its MK_ flags and in GetKeyState while it
// is processed.
enum Modifier : UINT { kNoModifiers = 0, kShift = 1, kControl = 2, kAlt = 4 };

// Moves the cursor to the screen point and, for a button action, presses or
// releases it. The message (WM_MOUSEMOVE, WM_xBUTTONDOWN/UP, or
// WM_xBUTTONDBLCLK for a second press on the same window of a CS_DBLCLKS
// class within GetDoubleClickTime() and kDoubleClickDistance pixels of the
// first) goes to the capture window, else to the deepest visible enabled
// window under the point, with client coordinates and MK_ flags. Returns
// the window it was queued for; 0 when none took it (no window there, a
// disabled one, or a full queue).
HWND InjectMouse(LONG x, LONG y, MouseAction action, UINT modifiers = kNoModifiers);

// Presses (down) or releases a virtual key: updates the key state and
// queues WM_KEYDOWN/WM_KEYUP (WM_SYSKEYDOWN/UP while Alt is held without
// Ctrl, and for F10) for the keyboard focus window, with the repeat count,
// scan code, extended, Alt, previous-state and transition bits of lParam.
// ch is the character TranslateMessage makes of this key-down (0: what a US
// layout gives for the key and the Shift, Ctrl and Caps Lock state; a
// character beyond ASCII becomes one WM_CHAR per UTF-8 byte). Returns the
// focus window it was queued for, 0 when there is none.
HWND InjectKey(UINT vk, bool down, char32_t ch = 0);

// The clock behind message times and double clicks, in milliseconds; it
// only moves when told to. Starts at 0.
void SetClock(DWORD ms);
void AdvanceClock(DWORD ms);
[[nodiscard]] DWORD Clock();

// Runs the calling thread's message loop until its queue is empty and no
// window of the thread needs painting: PeekMessageA, TranslateMessage,
// DispatchMessageA. Stops early at WM_QUIT (which stays pending) and after
// kMaxPumpDispatches messages, in case a window never validates or keeps
// posting to itself. Returns the number of messages dispatched.
inline constexpr int kMaxPumpDispatches = 100000;
int PumpMessages();

// Called on a thread whose GetMessageA finds nothing to retrieve, before it
// waits. Return true after queueing something (it then looks again); false
// lets the thread wait for another thread's post. Null: none (the default).
// The handler stays installed until replaced.
void SetIdleHandler(std::function<bool()> handler);

// One BeginPaint, in order.
struct PaintRecord {
  HWND hwnd;
  RECT rcPaint;
  BOOL fErase;         // PAINTSTRUCT.fErase
  BOOL eraseRequested; // an invalidation had asked for erasing (WM_ERASEBKGND was sent)
};
// The most recent records (up to kMaxLogRecords), oldest first; a copy.
inline constexpr std::size_t kMaxLogRecords = 10000;
[[nodiscard]] std::vector<PaintRecord> PaintLog();
void ClearPaintLog();

// One MessageBoxA, in order.
struct MessageBoxRecord {
  HWND owner;
  std::string caption;
  std::string text;
  UINT type;
  int answer;  // what MessageBoxA returned
};
[[nodiscard]] std::vector<MessageBoxRecord> MessageBoxLog();
void ClearMessageBoxLog();
// The button every following message box answers with (IDOK at start).
// When the box has no such button, it answers with its default button
// (MB_DEFBUTTONn, else its first).
void SetMessageBoxAnswer(int answer);

// --- modal dialogs -------------------------------------------------------------------------
//
// A modal dialog or message box takes, when it opens, the next line of
// actions queued here (QueueDialogActions), oldest first. A dialog plays
// its actions one at a time whenever its loop has nothing else to do (so
// the paints and messages each causes run before the next); a message box
// or dialog opened meanwhile takes the next line in turn, and the first
// dialog then goes on with its remaining actions. A dialog still open once
// its actions are done, or opened with none queued, is closed with Cancel
// (IDCANCEL pressed, then EndDialog(IDCANCEL) if that did not close it), so
// nothing waits for a user. A message box answers with the button its
// actions name, else as SetMessageBoxAnswer says.

struct DialogAction {
  enum class Kind {
    Text,    // types value into control id: an enabled edit box that is not read-only takes it
    Click,   // presses button id (for a message box: answers id when it has that button)
    Ok,      // presses IDOK (Enter)
    Cancel,  // presses IDCANCEL (Esc)
    Save,    // hands control id and the path value to the save handler
  };
  Kind kind = Kind::Ok;
  int id = 0;
  std::string value;
};
// Appends one line of actions for the next modal dialog or message box
// that opens (an empty line: it closes with Cancel, or answers as above).
void QueueDialogActions(std::vector<DialogAction> actions);
// Lines not taken yet.
[[nodiscard]] std::size_t QueuedDialogLines();
void ClearDialogQueue();

// Writes what a control shows to path (for the `save` action); returns an
// empty string, or why it could not. Null: none (a save then fails).
using DialogSaveHandler = std::function<std::string(HWND control, const std::string& path)>;
void SetDialogSaveHandler(DialogSaveHandler handler);

// One modal dialog, as it was when it closed.
struct DialogRecord {
  HWND owner = 0;
  int templateId = 0;  // 0: made from a template in memory
  std::string caption;
  // Every control that shows a text (user::ControlShowsText) and has an id
  // other than IDC_STATIC, in tab order, with its text.
  std::vector<std::pair<int, std::string>> items;
  INT_PTR result = 0;  // what EndDialog was given
};
// One entry of the modal log: a dialog or a message box, in the order they
// opened.
struct ModalRecord {
  bool isDialog = false;
  DialogRecord dialog;    // when isDialog
  MessageBoxRecord box;   // otherwise
};
// Takes the modal log (up to kMaxLogRecords entries, oldest first) and
// empties it.
[[nodiscard]] std::vector<ModalRecord> TakeModalLog();
// Actions that could not be played since the last call ("text 999: dialog
// 200 has no control 999"), oldest first; the list is emptied.
[[nodiscard]] std::vector<std::string> TakeDialogFailures();

// Back to a fresh start for the calling thread and the process: destroys
// the thread's windows (with their messages), empties its queue, forgets
// focus, capture, key and button state, the cursor position and the last
// click, unregisters every window class without windows, sets the clock to
// 0, the double-click time to its default, the message-box answer to IDOK,
// removes the idle handler and the save handler, empties the dialog queue
// and clears every log.
void Reset();

}  // namespace kelvor::user::headless

#pragma GCC visibility pop
