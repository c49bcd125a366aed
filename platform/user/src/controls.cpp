// The predefined controls of dialogs: STATIC (texts, and owner-drawn items
// that ask their parent to paint them), EDIT (one line of text with a
// selection, read-only on request) and BUTTON (push buttons that report
// presses to their parent). They keep their text in the window (WM_SETTEXT
// through DefWindowProcA) and draw no glyphs: a backend that shows them
// mirrors them natively.

#include <algorithm>
#include <memory>
#include <string>

#include <user/dialog.h>

#include "controls.h"
#include "core.h"

namespace kelvor::user::detail {

namespace {

// Implements the window procedures of STATIC, EDIT and BUTTON, and answers questions about such
// controls for the rest of the layer. Text and style live in the window itself and are read back
// through the ordinary window calls; only EDIT adds state, an EditState on the heap whose pointer
// sits in the window's extra bytes from WM_NCCREATE to WM_NCDESTROY. Typing, deleting and
// EM_REPLACESEL all end in ReplaceSelection, which rewrites the text, moves the caret and reports
// EN_CHANGE. Reports reach the parent as WM_COMMAND through NotifyParent, and owner-drawn controls
// send it WM_DRAWITEM while painting. EnsureControlClasses must have succeeded before these
// controls can be created.
DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE)); }

// Sends WM_COMMAND with the control's id in the low word and code in the high word. The send is
// synchronous, so the parent's handler may change or even destroy the control before this returns;
// callers notify last and touch no control state afterwards.
void NotifyParent(HWND hwnd, WORD code) {
  const HWND parent = GetParent(hwnd);
  if (!parent) return;
  const int id = GetDlgCtrlID(hwnd);
  (void)SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), code),
                     static_cast<LPARAM>(hwnd));
}

std::string TextOf(HWND hwnd) {
  const int length = GetWindowTextLengthA(hwnd);
  // One extra byte holds the terminator that GetWindowTextA writes; the resize below trims the
  // string to what was really copied.
  std::string text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
  const int copied = GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(copied, 0)));
  return text;
}

// --- STATIC ------------------------------------------------------------------------------------

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC hdc = BeginPaint(hwnd, &ps);
      if ((StyleOf(hwnd) & SS_TYPEMASK) == SS_OWNERDRAW) {
        const HWND parent = GetParent(hwnd);
        if (parent && hdc) {
          DRAWITEMSTRUCT item{};
          item.CtlType = ODT_STATIC;
          item.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
          item.itemAction = ODA_DRAWENTIRE;
          item.itemState = IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED;
          item.hwndItem = hwnd;
          item.hDC = hdc;
          (void)GetClientRect(hwnd, &item.rcItem);
          (void)SendMessageA(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
        }
      }
      (void)EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_GETDLGCODE:
      return DLGC_STATIC;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

// --- EDIT --------------------------------------------------------------------------------------

// Selection in bytes of the text; anchor == caret when nothing is selected.
struct EditState {
  std::size_t anchor = 0;
  std::size_t caret = 0;
};

// Null before WM_NCCREATE has stored the state and after WM_NCDESTROY has cleared it.
EditState* StateOf(HWND hwnd) { return reinterpret_cast<EditState*>(GetWindowLongPtrA(hwnd, 0)); }

// Keeps a position on a UTF-8 sequence boundary within text.
std::size_t Boundary(const std::string& text, std::size_t pos) {
  // Positions past the end are clamped to the end, which is itself a valid boundary. Otherwise the
  // loop steps back over continuation bytes (10xxxxxx) to the start of the character.
  pos = std::min(pos, text.size());
  while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

// Replaces the selected bytes, or inserts at the caret when nothing is selected. The text is
// stored by calling DefWindowProcA directly: sending WM_SETTEXT would pass through EditProc, which
// puts the caret back to 0.
void ReplaceSelection(HWND hwnd, EditState& st, const std::string& with) {
  std::string text = TextOf(hwnd);
  const std::size_t from = Boundary(text, std::min(st.anchor, st.caret));
  const std::size_t to = Boundary(text, std::max(st.anchor, st.caret));
  text.replace(from, to - from, with);
  (void)DefWindowProcA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  // The selection must be updated before NotifyParent, so that the parent's EN_CHANGE handler sees
  // the new caret and st is not used after a handler that destroys the window.
  st.anchor = st.caret = from + with.size();
  (void)InvalidateRect(hwnd, nullptr, TRUE);
  NotifyParent(hwnd, EN_CHANGE);
}

// Guards typing and deleting by keyboard. EM_REPLACESEL does not ask, so a program can still
// change a read-only box.
bool Editable(HWND hwnd) { return !(StyleOf(hwnd) & ES_READONLY) && IsWindowEnabled(hwnd); }

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: {
      // The unique_ptr owns the state until reading the slot back proves it was stored; if not,
      // creation fails and the state is freed here. After release the window owns it, and
      // WM_NCDESTROY deletes it.
      auto state = std::make_unique<EditState>();
      (void)SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(state.get()));
      if (StateOf(hwnd) != state.get()) return FALSE;
      (void)state.release();
      return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    case WM_NCDESTROY:
      delete StateOf(hwnd);
      (void)SetWindowLongPtrA(hwnd, 0, 0);
      return 0;
    default:
      break;
  }
  EditState* st = StateOf(hwnd);
  // Messages that arrive while no state is attached get default handling, so the cases below can
  // use st unchecked.
  if (!st) return DefWindowProcA(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_SETTEXT: {
      const LRESULT r = DefWindowProcA(hwnd, message, wParam, lParam);
      // The old offsets may lie beyond the new text, so the selection collapses to the start.
      st->anchor = st->caret = 0;
      (void)InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    case EM_GETSEL: {
      const auto from = static_cast<DWORD>(std::min(st->anchor, st->caret));
      const auto to = static_cast<DWORD>(std::max(st->anchor, st->caret));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = from;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = to;
      // The packed result caps each end at 0xFFFF; the DWORDs written through the pointers carry
      // the uncapped offsets.
      return MAKELRESULT(static_cast<WORD>(std::min<DWORD>(from, 0xFFFF)),
                         static_cast<WORD>(std::min<DWORD>(to, 0xFFFF)));
    }
    case EM_SETSEL: {
      // A start of -1 removes the selection and leaves the caret; an end of
      // -1 means the end of the text.
      const std::string text = TextOf(hwnd);
      // Narrowing to int first turns a -1 passed in a wider parameter back into a negative number.
      const auto start = static_cast<long long>(static_cast<int>(wParam));
      const auto end = static_cast<long long>(static_cast<int>(lParam));
      if (start < 0) {
        st->anchor = st->caret;
        return 0;
      }
      // Offsets count bytes and are moved back to a character start. In "héllo", 6 bytes with é at
      // 1 and 2, a request for 2 to 4 selects 1 to 4, while 0 to -1 selects 0 to 6.
      st->anchor = Boundary(text, static_cast<std::size_t>(start));
      st->caret = end < 0 ? text.size() : Boundary(text, static_cast<std::size_t>(end));
      return 0;
    }
    case EM_REPLACESEL:
      if (lParam) ReplaceSelection(hwnd, *st, reinterpret_cast<LPCSTR>(lParam));
      return 0;
    case EM_SCROLLCARET:
      // One line that the backend shows whole: the caret is always in view.
      return TRUE;
    case EM_SETREADONLY: {
      const DWORD style = StyleOf(hwnd);
      const DWORD wanted = wParam ? (style | ES_READONLY) : (style & ~ES_READONLY);
      if (wanted != style) (void)SetWindowLongPtrA(hwnd, GWL_STYLE, static_cast<LONG_PTR>(wanted));
      return TRUE;
    }
    case WM_CHAR: {
      const auto ch = static_cast<unsigned char>(wParam);
      if (!Editable(hwnd)) return 0;
      if (ch == '\b') {
        if (st->anchor == st->caret) {
          const std::string text = TextOf(hwnd);
          std::size_t from = st->caret;
          if (from == 0) return 0;
          --from;
          while (from > 0 && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) --from;
          // With nothing selected, backspace selects the character before the caret and lets
          // ReplaceSelection erase it. For "aé" with the caret at 3, byte 2 is a continuation
          // byte, so the anchor lands on 1 and both bytes of é go.
          st->anchor = from;
        }
        ReplaceSelection(hwnd, *st, {});
      } else if (ch >= 0x20 && ch != 0x7F) {
        // Takes one byte per message. A multi-byte character builds up over several WM_CHARs,
        // since the caret ends up right after each inserted byte and the next one joins it there.
        // Other control characters, such as Enter and Tab, are dropped.
        ReplaceSelection(hwnd, *st, std::string(1, static_cast<char>(ch)));
      }
      return 0;
    }
    case WM_LBUTTONDOWN:
      // A click gives the box the keyboard, the caret at the end of its
      // text (this layer knows no glyph widths to place it nearer).
      if (GetFocus() != hwnd) (void)SetFocus(hwnd);
      // Focus is taken first because WM_SETFOCUS notifies the parent, whose handler may change the
      // text; the length is measured after that.
      st->anchor = st->caret = TextOf(hwnd).size();
      (void)InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_KEYDOWN: {
      const std::string text = TextOf(hwnd);
      const bool extend = GetKeyState(VK_SHIFT) < 0;
      const std::size_t from = std::min(st->anchor, st->caret), to = std::max(st->anchor, st->caret);
      std::size_t caret = st->caret;
      switch (wParam) {
        case VK_LEFT:
          // Without Shift, an arrow key first collapses an existing selection to its edge on that
          // side: with 2 to 5 selected, Left goes to 2 and Right to 5. Otherwise the caret moves
          // one whole character.
          if (!extend && from != to) {
            caret = from;
          } else if (caret > 0) {
            --caret;
            while (caret > 0 && (static_cast<unsigned char>(text[caret]) & 0xC0) == 0x80) --caret;
          }
          break;
        case VK_RIGHT:
          if (!extend && from != to) {
            caret = to;
          } else if (caret < text.size()) {
            ++caret;
            while (caret < text.size() && (static_cast<unsigned char>(text[caret]) & 0xC0) == 0x80) ++caret;
          }
          break;
        case VK_HOME: caret = 0; break;
        case VK_END: caret = text.size(); break;
        case VK_DELETE:
          if (!Editable(hwnd)) return 0;
          // Mirrors backspace: with nothing selected, the character after the caret is selected
          // first, including its continuation bytes.
          if (from == to && to < text.size()) {
            std::size_t next = to + 1;
            while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
            st->anchor = from;
            st->caret = next;
          }
          ReplaceSelection(hwnd, *st, {});
          return 0;
        default:
          return DefWindowProcA(hwnd, message, wParam, lParam);
      }
      st->caret = caret;
      // With Shift held the anchor stays put, so the selection grows or shrinks between it and the
      // moved caret.
      if (!extend) st->anchor = caret;
      (void)InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case WM_SETFOCUS:
      NotifyParent(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      NotifyParent(hwnd, EN_KILLFOCUS);
      return 0;
    case WM_GETDLGCODE:
      // Tells the dialog's keyboard handling to leave characters and arrow keys to the box, and
      // that it understands EM_SETSEL.
      return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

// --- BUTTON ------------------------------------------------------------------------------------

bool IsPushButton(DWORD style) {
  const DWORD type = style & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case BM_CLICK:
      // A programmatic click counts only while the button is enabled and visible.
      if (IsWindowEnabled(hwnd) && IsWindowVisible(hwnd)) NotifyParent(hwnd, BN_CLICKED);
      return 0;
    case WM_LBUTTONDOWN:
      (void)SetFocus(hwnd);
      (void)SetCapture(hwnd);
      return 0;
    case WM_LBUTTONUP: {
      // Capture is read before it is released, since it is the proof that the press began on this
      // button. Releasing before the notification leaves the parent's handler, which may open
      // another dialog, with the mouse free.
      const bool captured = GetCapture() == hwnd;
      if (captured) (void)ReleaseCapture();
      RECT client{};
      (void)GetClientRect(hwnd, &client);
      const POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      // Letting go outside the button cancels the press. Right and bottom are exclusive: in a
      // client area 50 wide, x = 49 counts and x = 50 does not. Coordinates are signed because a
      // captured mouse can be left of or above the button.
      if (captured && pt.x >= client.left && pt.x < client.right && pt.y >= client.top &&
          pt.y < client.bottom)
        NotifyParent(hwnd, BN_CLICKED);
      return 0;
    }
    case WM_CHAR:
      if (wParam == ' ') NotifyParent(hwnd, BN_CLICKED);
      return 0;
    case WM_GETDLGCODE: {
      const DWORD style = StyleOf(hwnd);
      LRESULT code = DLGC_BUTTON;
      // Default and plain push buttons report different codes, so a dialog can tell which one is
      // the default; other button types report only DLGC_BUTTON.
      if ((style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) code |= DLGC_DEFPUSHBUTTON;
      else if (IsPushButton(style)) code |= DLGC_UNDEFPUSHBUTTON;
      return code;
    }
    case WM_PAINT:
      // Only owner-drawn buttons are painted here, by the parent between BeginPaint and EndPaint;
      // item lives on this stack, so the parent must not keep its address.
      if ((StyleOf(hwnd) & BS_TYPEMASK) == BS_OWNERDRAW) {
        PAINTSTRUCT ps;
        const HDC hdc = BeginPaint(hwnd, &ps);
        const HWND parent = GetParent(hwnd);
        if (parent && hdc) {
          DRAWITEMSTRUCT item{};
          item.CtlType = ODT_BUTTON;
          item.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
          item.itemAction = ODA_DRAWENTIRE;
          item.itemState = (IsWindowEnabled(hwnd) ? 0 : ODS_DISABLED) | (GetFocus() == hwnd ? ODS_FOCUS : 0);
          item.hwndItem = hwnd;
          item.hDC = hdc;
          (void)GetClientRect(hwnd, &item.rcItem);
          (void)SendMessageA(parent, WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));
        }
        (void)EndPaint(hwnd, &ps);
        return 0;
      }
      return DefWindowProcA(hwnd, message, wParam, lParam);
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

// Registers the class for instance 0 and as global, so that a look-up from any instance finds it.
// An existing class of that name is accepted as it is.
bool EnsureClass(const char* name, WNDPROC proc, int extra) {
  WNDCLASSA existing{};
  if (GetClassInfoA(0, name, &existing)) return true;
  WNDCLASSA wc{};
  wc.style = CS_GLOBALCLASS | CS_PARENTDC;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = extra;
  wc.lpszClassName = name;
  // Another thread may register the class between the look-up and this call; that clash counts as
  // success, because the class is then there.
  return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

bool EnsureControlClasses() {
  // A headless Reset drops classes without windows, so each dialog checks.
  return EnsureClass("STATIC", StaticProc, 0) &&
         EnsureClass("EDIT", EditProc, static_cast<int>(sizeof(void*))) &&
         EnsureClass("BUTTON", ButtonProc, 0);
}

bool IsPushButtonWindow(HWND hwnd) {
  char name[16] = {};
  (void)GetClassNameA(hwnd, name, sizeof name);
  // A name longer than the buffer is cut to 15 characters, which still cannot equal "button".
  return FoldName(name) == "button" && IsPushButton(StyleOf(hwnd));
}

}  // namespace kelvor::user::detail

namespace kelvor::user {

// Decides by class first, then by style for buttons and statics. An EDIT counts even when empty,
// and statics only for the listed text styles. False as well when the class name cannot be read.
bool ControlShowsText(HWND control) {
  char name[64] = {};
  if (!GetClassNameA(control, name, sizeof name)) return false;
  const std::string cls = detail::FoldName(name);
  const DWORD style = detail::StyleOf(control);
  if (cls == "edit") return true;
  if (cls == "button") return (style & BS_TYPEMASK) != BS_OWNERDRAW && (style & BS_TYPEMASK) != BS_USERBUTTON;
  if (cls == "static") {
    switch (style & SS_TYPEMASK) {
      case SS_LEFT:
      case SS_CENTER:
      case SS_RIGHT:
      case SS_SIMPLE:
      case SS_LEFTNOWORDWRAP:
        return true;
      default:
        return false;
    }
  }
  // A control of another class counts as showing text exactly when it has some.
  return GetWindowTextLengthA(control) > 0;
}

}  // namespace kelvor::user
