// Sending, posting, retrieving and dispatching messages, and the default
// window procedure.

#include <cstring>

#include "backend.h"
#include "core.h"

namespace kelvor::user::detail {

// Copies as much of text as fits and returns the byte count without the terminator. size must be
// at least 1, because size - 1 is unsigned; both callers in WM_GETTEXT and GetWindowTextA turn a
// zero size away first. For the bytes 61 C3 A9 and size 3, n starts at 2, text[2] is a
// continuation byte, so the cut moves back to 1 and just the first letter is copied.
std::size_t CopyTextOut(const std::string& text, char* buffer, std::size_t size) {
  std::size_t n = std::min(text.size(), size - 1);
  // Never end inside a multi-byte UTF-8 sequence: step back over
  // continuation bytes to the start of the cut sequence when it is cut.
  if (n < text.size()) {
    // text[n] is the first byte left out. If it starts a character, the cut already falls between
    // two characters and the loop does not move.
    std::size_t start = n;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    n = start;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

namespace {

// A filter value rather than a window: it selects messages whose hwnd is 0. It has to be compared
// before any handle lookup, as CheckFilterLocked does.
constexpr HWND kThreadMessagesOnly = 0xFFFFFFFFu;

// 0 and 0 mean no range at all; otherwise both ends count. With first above last nothing matches.
bool InRange(UINT message, UINT first, UINT last) {
  if (first == 0 && last == 0) return true;
  return message >= first && message <= last;
}

// A window filter also takes messages for its descendants. Thread messages, with hwnd 0, get
// through with no filter or with kThreadMessagesOnly.
bool MatchesWindow(HWND filter, HWND hwnd) {
  if (filter == 0) return true;
  if (filter == kThreadMessagesOnly) return hwnd == 0;
  return hwnd != 0 && IsSelfOrDescendantLocked(filter, hwnd);
}

// Feeds GetMessageTime and GetMessagePos. It runs for a peek that leaves the message queued as
// well. Each coordinate keeps its low 16 bits, so x = -1 is stored as 0xFFFF in the low word.
void NoteRetrievedLocked(ThreadQueue& q, const MSG& msg) {
  q.lastTime = static_cast<LONG>(msg.time);
  q.lastPos = static_cast<DWORD>(MAKELONG(static_cast<WORD>(msg.pt.x), static_cast<WORD>(msg.pt.y)));
}

// One retrieval in priority order; true with *out filled when something
// matched. Caller holds the lock.
bool RetrieveLocked(ThreadQueue& q, HWND filter, UINT first, UINT last, bool remove, MSG* out) {
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (!MatchesWindow(filter, it->msg.hwnd) || !InRange(it->msg.message, first, last)) continue;
    *out = it->msg;
    // The erase invalidates the iterator, so the message is copied out first and the function
    // returns without another loop step.
    if (remove) q.posted.erase(it);
    NoteRetrievedLocked(q, *out);
    return true;
  }
  // Quit is a flag, not a queue entry, so posted messages are delivered before it however early it
  // was set. The window filter is not consulted, just the message range.
  if (q.quitPending && InRange(WM_QUIT, first, last)) {
    *out = MSG{0, WM_QUIT, static_cast<WPARAM>(static_cast<std::intptr_t>(q.quitCode)), 0, Now(),
               State().cursor};
    if (remove) q.quitPending = false;
    NoteRetrievedLocked(q, *out);
    return true;
  }
  for (auto it = q.input.begin(); it != q.input.end(); ++it) {
    if (!MatchesWindow(filter, it->msg.hwnd) || !InRange(it->msg.message, first, last)) continue;
    *out = it->msg;
    if (remove) {
      // The thread's key state advances when the input message is taken, which keeps it in step
      // with the messages already seen rather than with the newest input. A peek without removal
      // leaves it alone.
      q.keys = it->keys;
      if (it->msg.message == WM_KEYDOWN || it->msg.message == WM_SYSKEYDOWN) {
        q.hasLastKey = true;
        q.lastKey = it->msg;
        q.lastKeyChar = it->ch;
      }
      q.input.erase(it);
    }
    NoteRetrievedLocked(q, *out);
    return true;
  }
  // WM_PAINT is made up from the windows' update state when nothing else matched. Removal has no
  // effect on it: the same window is found again until BeginPaint or a validation clears its
  // update.
  if (filter != kThreadMessagesOnly && InRange(WM_PAINT, first, last)) {
    if (HWND h = FindPaintWindowLocked(q.id, filter)) {
      *out = MSG{h, WM_PAINT, 0, 0, Now(), State().cursor};
      NoteRetrievedLocked(q, *out);
      return true;
    }
  }
  return false;
}

// A filter window must be a live window of the calling thread.
bool CheckFilterLocked(HWND filter) {
  if (filter == 0 || filter == kThreadMessagesOnly) return true;
  return FindOwnWindowLocked(filter) != nullptr;
}

}  // namespace

}  // namespace kelvor::user::detail

using namespace kelvor::user::detail;
using kelvor::HandleKind;
using kelvor::HandleLookup;

// The procedure is read under the lock and called after the lock is gone, since it may call back
// into functions that take the same lock.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindOwnWindowLocked(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return CallProc(proc, hwnd, message, wParam, lParam);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return CallProc(proc, hwnd, message, wParam, lParam);
}

// Unlike SendMessageA this reaches windows of other threads, through the owning thread's queue.
// With hwnd 0 the message goes to the caller's own queue.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  UserState& s = State();
  std::lock_guard lock(s.mutex);
  ThreadQueue* q = nullptr;
  if (hwnd == 0) {
    q = &MyQueueLocked();
  } else {
    Window* w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    q = QueueOfLocked(w->thread);
    // RetireThreadWindows erases a thread's queue, so a missing queue is reported like a missing
    // window.
    if (!q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  QueuedMessage m;
  m.msg = MSG{hwnd, message, wParam, lParam, Now(), s.cursor};
  return EnqueueLocked(*q, std::move(m)) ? TRUE : FALSE;
}

// A second call before the quit is retrieved just replaces the exit code.
void PostQuitMessage(int exitCode) {
  std::lock_guard lock(State().mutex);
  ThreadQueue& q = MyQueueLocked();
  q.quitPending = true;
  q.quitCode = exitCode;
}

// Returns 0 for WM_QUIT, 1 for another message and -1 for a null msg or a bad filter. A loop that
// tests for nonzero alone also continues on -1.
BOOL GetMessageA(MSG* msg, HWND hwndFilter, UINT first, UINT last) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Backend* backend = ActiveBackend();
  for (;;) {
    if (backend) backend->Poll();
    {
      std::unique_lock lock(State().mutex);
      if (!CheckFilterLocked(hwndFilter)) return -1;
      ThreadQueue& q = MyQueueLocked();
      if (RetrieveLocked(q, hwndFilter, first, last, true, msg)) return msg->message == WM_QUIT ? 0 : 1;
    }
    // Idle runs without the lock, so other threads can post meanwhile. The queue is therefore
    // searched a second time before any wait.
    const IdleResult next = backend ? backend->Idle() : IdleResult::WaitForPost;
    std::unique_lock lock(State().mutex);
    if (!CheckFilterLocked(hwndFilter)) return -1;
    ThreadQueue& q = MyQueueLocked();
    if (RetrieveLocked(q, hwndFilter, first, last, true, msg)) return msg->message == WM_QUIT ? 0 : 1;
    // The lock is held from the second search into the wait, so a post cannot slip in between
    // unnoticed. A wake-up without a matching message simply goes round the loop again.
    if (next == IdleResult::WaitForPost) q.wake.wait(lock);
  }
}

// Does not wait, and returns TRUE for WM_QUIT too, unlike GetMessageA.
BOOL PeekMessageA(MSG* msg, HWND hwndFilter, UINT first, UINT last, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Backend* backend = ActiveBackend()) backend->Poll();
  std::lock_guard lock(State().mutex);
  if (!CheckFilterLocked(hwndFilter)) return FALSE;
  ThreadQueue& q = MyQueueLocked();
  return RetrieveLocked(q, hwndFilter, first, last, (removeFlags & PM_REMOVE) != 0, msg) ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (msg->hwnd == 0) return 0;
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindOwnWindowLocked(msg->hwnd);
    // The window may have been destroyed between retrieval and dispatch; the message is then
    // dropped.
    if (!w) return 0;
    proc = w->proc;
  }
  return CallProc(proc, msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

LONG GetMessageTime() {
  std::lock_guard lock(State().mutex);
  return MyQueueLocked().lastTime;
}

DWORD GetMessagePos() {
  std::lock_guard lock(State().mutex);
  return MyQueueLocked().lastPos;
}

// --- the default window procedure ------------------------------------------------------------

namespace {

BOOL StoreText(HWND hwnd, LPCSTR text) {
  std::string value;
  if (text) {
    // Looking one byte past the limit tells a text of exactly the maximum length, which is
    // accepted, from a longer one, which is refused rather than cut. A null text stores an empty
    // string.
    const std::size_t n = strnlen(text, kMaxWindowTextLength + 1);
    if (n > kMaxWindowTextLength) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    value.assign(text, n);
  }
  bool native = false;
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    w->text = value;
    native = w->native;
  }
  if (native)
    if (Backend* b = ActiveBackend()) b->SetNativeTitle(hwnd, value);
  return TRUE;
}

}  // namespace

LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      // A FALSE from here makes the creation fail, as CreateWindowUnguarded treats a zero answer
      // to WM_NCCREATE as a refusal.
      if (cs && cs->lpszName) return StoreText(hwnd, cs->lpszName);
      return TRUE;
    }
    case WM_SETTEXT:
      return StoreText(hwnd, reinterpret_cast<LPCSTR>(lParam));
    case WM_GETTEXT: {
      auto* buffer = reinterpret_cast<char*>(lParam);
      if (!buffer || wParam == 0) return 0;
      std::string text;
      {
        std::lock_guard lock(State().mutex);
        Window* w = FindWindowLocked(hwnd);
        if (!w) {
          buffer[0] = '\0';
          return 0;
        }
        text = w->text;
      }
      return static_cast<LRESULT>(CopyTextOut(text, buffer, static_cast<std::size_t>(wParam)));
    }
    case WM_GETTEXTLENGTH: {
      std::lock_guard lock(State().mutex);
      Window* w = FindWindowLocked(hwnd);
      return w ? static_cast<LRESULT>(w->text.size()) : 0;
    }
    case WM_CLOSE:
      (void)DestroyWindow(hwnd);
      return 0;
    // The empty BeginPaint and EndPaint pair clears the update. Without it RetrieveLocked would
    // keep producing WM_PAINT for this window.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      (void)BeginPaint(hwnd, &ps);
      (void)EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return FillClassBackground(hwnd, static_cast<HDC>(wParam)) ? 1 : 0;
    // WM_MOVE and WM_SIZE originate here on a position change, so a procedure that keeps
    // WM_WINDOWPOSCHANGED to itself does not get them. SetWindowPosInternal sets the two flags
    // when nothing moved or changed size.
    case WM_WINDOWPOSCHANGED: {
      const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!wp) return 0;
      if (!(wp->flags & SWP_NOCLIENTMOVE))
        (void)SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(wp->x), static_cast<WORD>(wp->y)));
      if (!(wp->flags & SWP_NOCLIENTSIZE))
        (void)SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED,
                           MAKELPARAM(static_cast<WORD>(wp->cx), static_cast<WORD>(wp->cy)));
      return 0;
    }
    case WM_CANCELMODE:
      if (GetCapture() == hwnd) (void)ReleaseCapture();
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    default:
      // Everything else, WM_SETCURSOR and the palette messages included,
      // needs nothing from the default procedure here.
      return 0;
  }
}
