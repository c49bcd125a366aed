// Dialogs from templates, their modal loop and their keyboard. The dialog
// and its controls are ordinary windows of the core; only the loop's idle
// moments go to the backend (backend.h), so every backend gets the same
// dialogs.

#include <user/dialog.h>

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include <kernel/resource.h>

#include "backend.h"
#include "controls.h"
#include "core.h"

namespace kelvor::user::detail {

namespace {

// State of one dialog, shared by the map, the window procedure and the modal loop. Shared
// ownership lets the loop still read ended and result after WM_NCDESTROY has removed the map
// entry.
struct DialogData {
  DLGPROC proc = nullptr;
  int templateId = 0;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
};

// Dialog windows live on their own thread, but the map is shared.
std::mutex g_dialogsMutex;
std::map<HWND, std::shared_ptr<DialogData>> g_dialogs;
// Hands the data to DialogWindowProc while CreateWindowExA is still running, when the creator does
// not know the new handle yet.
thread_local std::shared_ptr<DialogData> t_creating;

std::shared_ptr<DialogData> DataOf(HWND hwnd) {
  std::lock_guard lock(g_dialogsMutex);
  const auto it = g_dialogs.find(hwnd);
  return it == g_dialogs.end() ? nullptr : it->second;
}

// The class brush value only tells the core that dialogs erase their
// background (COLOR_BTNFACE + 1, as Windows registers it).
constexpr std::uintptr_t kDialogBackground = 16;

LRESULT DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<DialogData> data;
  if (message == WM_NCCREATE && t_creating) {
    // Taking the data empties the slot, so another window of this class created during the same
    // call cannot claim it too.
    data = std::exchange(t_creating, nullptr);
    std::lock_guard lock(g_dialogsMutex);
    g_dialogs[hwnd] = data;
  } else {
    data = DataOf(hwnd);
  }
  if (message == WM_NCDESTROY) {
    std::lock_guard lock(g_dialogsMutex);
    // The local pointer keeps the data alive until this call returns.
    g_dialogs.erase(hwnd);
  }
  if (!data || !data->proc || message == WM_NCCREATE || message == WM_NCDESTROY)
    return DefDlgProcA(hwnd, message, wParam, lParam);
  const INT_PTR handled = data->proc(hwnd, message, wParam, lParam);
  // CreateFromTemplate reads this answer to decide about the focus, so zero is passed back as it
  // is and not sent on to the default handling.
  if (message == WM_INITDIALOG) return handled;
  if (handled) return handled;
  return DefDlgProcA(hwnd, message, wParam, lParam);
}

bool EnsureDialogClass() {
  WNDCLASSA existing{};
  if (GetClassInfoA(0, kDialogClassName, &existing)) return true;
  WNDCLASSA wc{};
  wc.style = CS_GLOBALCLASS | CS_SAVEBITS | CS_DBLCLKS;
  wc.lpfnWndProc = DialogWindowProc;
  wc.hbrBackground = static_cast<HBRUSH>(kDialogBackground);
  wc.lpszClassName = kDialogClassName;
  // Another thread may register the class between the check above and this call; that counts as
  // success.
  return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// Adding half the divisor rounds to the nearest pixel. With a base unit of 6, 5 units give (30 +
// 2) / 4 = 8. The product is formed in 64 bits so that large units do not overflow it.
int UnitsX(int units) { return static_cast<int>((static_cast<long long>(units) * kDialogBaseUnitX + 2) / 4); }
int UnitsY(int units) { return static_cast<int>((static_cast<long long>(units) * kDialogBaseUnitY + 4) / 8); }

// Acts as a click on the control with this id. A disabled control swallows the press, but a
// missing one does not: Escape still sends IDCANCEL to a dialog that has no Cancel button.
void Press(HWND dialog, int id) {
  const HWND button = GetDlgItem(dialog, id);
  if (button && !IsWindowEnabled(button)) return;
  (void)SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                     static_cast<LPARAM>(button));
}

int DefaultId(HWND dialog) {
  const LRESULT r = SendMessageA(dialog, DM_GETDEFID, 0, 0);
  // The low word is an id only when the high word says so; a dialog procedure may have answered
  // DM_GETDEFID in its own way, and then IDOK is used.
  return HIWORD(static_cast<std::uintptr_t>(r)) == DC_HASDEFID ? LOWORD(static_cast<std::uintptr_t>(r)) : IDOK;
}

void FocusControl(HWND control) {
  if (!control) return;
  (void)SetFocus(control);
  // Controls that report a settable selection get their whole text selected (0 to -1), so that
  // typing replaces it.
  if (SendMessageA(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
    (void)SendMessageA(control, EM_SETSEL, 0, static_cast<LPARAM>(-1));
}

// The dialog window with its controls, WM_INITDIALOG sent; 0 on failure.
HWND CreateFromTemplate(HINSTANCE module, const DialogTemplate& t, HWND owner, DLGPROC proc, LPARAM param,
                        std::shared_ptr<DialogData> data) {
  if (!EnsureControlClasses() || !EnsureDialogClass()) return 0;
  int x = UnitsX(t.x), y = UnitsY(t.y);
  const int width = UnitsX(t.cx), height = UnitsY(t.cy);
  // Centering replaces the template's position and ignores the owner: on a screen 1024 wide, a
  // dialog of 300 starts at 362.
  if (t.style & DS_CENTER) {
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  } else if (owner && !(t.style & DS_ABSALIGN)) {
    POINT origin{0, 0};
    (void)ClientToScreen(owner, &origin);
    x += origin.x;
    y += origin.y;
  }
  // Set before the window exists, because messages sent during creation can already reach the
  // dialog procedure.
  data->proc = proc;
  t_creating = data;
  // WS_VISIBLE is held back so that the controls exist and WM_INITDIALOG has run before the dialog
  // is shown.
  const HWND dialog = CreateWindowExA(t.exStyle, kDialogClassName, t.caption.c_str(), t.style & ~WS_VISIBLE,
                                      x, y, width, height, owner, 0, module, nullptr);
  // If creation failed before WM_NCCREATE the slot is still full, and the next window of this
  // class would take the wrong data.
  t_creating = nullptr;
  if (!dialog) return 0;
  for (const DialogItem& item : t.items) {
    const std::string cls = item.classAtom == DialogControlClass::Custom
                                ? item.className
                                : std::string(DialogClassName(item.classAtom));
    const HWND control = CreateWindowExA(
        item.exStyle, cls.c_str(), item.text.c_str(), item.style | WS_CHILD, UnitsX(item.x), UnitsY(item.y),
        UnitsX(item.cx), UnitsY(item.cy), dialog, static_cast<HMENU>(static_cast<DWORD>(item.id)), module,
        nullptr);
    if (!control && !(t.style & DS_NOFAILCREATE)) {
      // Read before DestroyWindow, since the procedures that run during destruction can overwrite
      // the last error.
      const DWORD error = GetLastError();
      (void)DestroyWindow(dialog);
      SetLastError(error ? error : ERROR_CANNOT_FIND_WND_CLASS);
      return 0;
    }
  }
  const HWND first = GetNextDlgTabItem(dialog, 0, FALSE);
  const LRESULT focus = SendMessageA(dialog, WM_INITDIALOG, static_cast<WPARAM>(first), param);
  // A zero answer means the procedure placed the focus itself. It may also have destroyed the
  // dialog or the control, so both handles are checked again.
  if (focus && IsWindow(dialog) && first && IsWindow(first)) FocusControl(first);
  return IsWindow(dialog) ? dialog : 0;
}

// IsDialogMessageA dispatches what it accepts, so a message is sent on here only when it was
// refused; otherwise it would run twice.
void Dispatch(HWND dialog, MSG& msg) {
  if (!IsDialogMessageA(dialog, &msg)) {
    (void)TranslateMessage(&msg);
    (void)DispatchMessageA(&msg);
  }
}

// The modal loop: messages first; when none is left, the backend's turn.
// A window that never validates cannot starve the backend: after
// kMaxPumpDispatches messages in a row the backend runs anyway.
void RunModalLoop(Backend& backend, HWND dialog, DialogData& data) {
  int inARow = 0;
  while (!data.ended && IsWindow(dialog)) {
    MSG msg;
    // At the limit the peek is skipped altogether, so the waiting message stays in the queue for
    // the next round.
    if (inARow < headless::kMaxPumpDispatches && PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) {
      ++inARow;
      if (msg.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(msg.wParam));  // for the caller's own loop
        if (!data.ended) data.result = IDCANCEL;
        return;
      }
      Dispatch(dialog, msg);
      continue;
    }
    inARow = 0;
    // Retry means the queue is worth another look. With other answers the loop blocks in
    // GetMessageA until a message comes.
    if (backend.ModalIdle(dialog) == IdleResult::Retry) continue;
    const BOOL got = GetMessageA(&msg, 0, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      if (!data.ended) data.result = IDCANCEL;
      return;
    }
    // A negative result is an error and leaves no message to dispatch.
    if (got > 0) Dispatch(dialog, msg);
  }
}

}  // namespace

}  // namespace kelvor::user::detail

using namespace kelvor::user::detail;

INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) try {
  const HRSRC info = FindResourceA(module, name, RT_DIALOG);
  if (!info) return -1;
  const HGLOBAL res = LoadResource(module, info);
  const void* bytes = res ? LockResource(res) : nullptr;
  if (!bytes) return -1;
  auto parsed = kelvor::ParseDialogTemplate(bytes, SizeofResource(module, info));
  if (!parsed) {
    SetLastError(ERROR_INVALID_DATA);
    return -1;
  }
  // An integer resource name carries its number in the pointer value, so MAKEINTRESOURCE(101)
  // gives 101; a string name gives 0.
  const int id = IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<std::uintptr_t>(name)) : 0;
  return DialogBoxIndirectParamA(module, *parsed, owner, proc, param, id);
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return -1;
}

// Runs a dialog from creation to destruction and returns its result, or -1 when it could not be
// started. The data is held here for the whole call, so the result survives even if the window is
// destroyed early.
INT_PTR DialogBoxIndirectParamA(HINSTANCE module, const kelvor::DialogTemplate& dialogTemplate, HWND owner,
                                DLGPROC proc, LPARAM param, int templateId) try {
  Backend* backend = ActiveBackend();
  if (!backend) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  if (owner && !IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  auto data = std::make_shared<DialogData>();
  data->templateId = templateId;
  data->modal = true;
  const HWND dialog = CreateFromTemplate(module, dialogTemplate, owner, proc, param, data);
  if (!dialog) return -1;
  // An owner that was already disabled, perhaps by an outer dialog, must stay so afterwards; only
  // one disabled here is enabled again.
  const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
  if (ownerWasEnabled) (void)EnableWindow(owner, FALSE);
  backend->BeginModal(dialog, templateId);
  // A procedure may call EndDialog during WM_INITDIALOG. Such a dialog is never shown, and the
  // loop below returns at once.
  if (!data->ended && IsWindow(dialog)) (void)ShowWindow(dialog, SW_SHOWNORMAL);
  RunModalLoop(*backend, dialog, *data);
  // EndDialog's value comes first. A dialog still standing without it was stopped by WM_QUIT and
  // counts as cancelled; one destroyed without EndDialog gives data->result, which starts at 0.
  const INT_PTR result = data->ended ? data->result : (IsWindow(dialog) ? IDCANCEL : data->result);
  backend->EndModal(dialog, result);
  if (ownerWasEnabled && IsWindow(owner)) (void)EnableWindow(owner, TRUE);
  if (IsWindow(dialog)) (void)DestroyWindow(dialog);
  return result;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return -1;
}

// Only marks the dialog as ended. The window stays valid while the calling procedure finishes, and
// DialogBoxIndirectParamA destroys it once the loop has seen the flag. A second call replaces the
// result.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  const std::shared_ptr<DialogData> data = DataOf(dialog);
  if (!data || !IsWindow(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  data->ended = true;
  data->result = result;
  return TRUE;
}

// Returns TRUE when the message has been dealt with, either as dialog keyboard input or by
// dispatching it here, so the caller must not dispatch it again. Messages for windows outside the
// dialog are refused.
BOOL IsDialogMessageA(HWND dialog, MSG* msg) {
  if (!msg || !dialog || (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))) return FALSE;
  if (msg->message == WM_KEYDOWN || msg->message == WM_CHAR) {
    // The control is asked for each key, with the message itself, so its answer can depend on the
    // key.
    const LRESULT code = SendMessageA(msg->hwnd, WM_GETDLGCODE, msg->wParam, reinterpret_cast<LPARAM>(msg));
    const bool wantsAll = (code & DLGC_WANTALLKEYS) != 0;
    if (msg->message == WM_KEYDOWN && !wantsAll) {
      switch (msg->wParam) {
        case VK_TAB:
          // Leaves the switch only, so the Tab goes on to the control through the dispatch at the
          // end.
          if (code & DLGC_WANTTAB) break;
          FocusControl(GetNextDlgTabItem(dialog, GetFocus(), (GetKeyState(VK_SHIFT) & 0x8000) != 0));
          return TRUE;
        case VK_RETURN: {
          const HWND focus = GetFocus();
          // A focused push button wins over the default one: Enter on Cancel cancels, even when OK
          // is the default.
          Press(dialog, focus && IsChild(dialog, focus) && IsPushButtonWindow(focus) ? GetDlgCtrlID(focus)
                                                                                     : DefaultId(dialog));
          return TRUE;
        }
        case VK_ESCAPE:
          Press(dialog, IDCANCEL);
          return TRUE;
        default:
          break;
      }
    }
    if (msg->message == WM_CHAR && !wantsAll &&
        (msg->wParam == '\t' || msg->wParam == '\r' || msg->wParam == 0x1B))
      return TRUE;  // the key-down already did what the key means here
  }
  (void)TranslateMessage(msg);
  (void)DispatchMessageA(msg);
  return TRUE;
}

// Tab order is the z-order of the dialog's direct children, wrapping at both ends. A control that
// is 0 or not a stop gives the first stop, or the last when going backwards.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) {
  std::vector<HWND> stops;
  for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    const auto style = static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE));
    // Tests the child's own style bits, not its ancestors', so the search already works while the
    // dialog is still hidden.
    if ((style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED)) stops.push_back(c);
  }
  if (stops.empty()) return 0;
  // The direct child of the dialog that holds control.
  while (control && GetParent(control) && GetParent(control) != dialog) control = GetParent(control);
  std::size_t at = stops.size();
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (stops[i] == control) at = i;
  if (at == stops.size()) return previous ? stops.back() : stops.front();
  // The size is added before subtracting because the index is unsigned: at 0 of 3 stops, (0 + 3 -
  // 1) % 3 gives 2, the last.
  if (previous) return stops[(at + stops.size() - 1) % stops.size()];
  return stops[(at + 1) % stops.size()];
}

BOOL MapDialogRect(HWND dialog, RECT* rect) {
  if (!rect || !DataOf(dialog)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Each edge is rounded on its own, so a width can differ by a pixel from the converted width:
  // with a base unit of 6, edges 5 and 10 become 8 and 15, while 5 units alone make 8.
  rect->left = UnitsX(rect->left);
  rect->right = UnitsX(rect->right);
  rect->top = UnitsY(rect->top);
  rect->bottom = UnitsY(rect->bottom);
  return TRUE;
}

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      // Closing becomes a Cancel command and destroys nothing here; the dialog procedure decides
      // whether to call EndDialog. With a disabled Cancel button nothing happens.
      Press(dialog, IDCANCEL);
      return 0;
    case DM_GETDEFID:
      // The first default push button in z-order wins.
      for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const auto style = static_cast<DWORD>(GetWindowLongPtrA(c, GWL_STYLE));
        if (IsPushButtonWindow(c) && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
          return MAKELRESULT(static_cast<WORD>(GetDlgCtrlID(c)), DC_HASDEFID);
      }
      return MAKELRESULT(static_cast<WORD>(IDOK), DC_HASDEFID);
    case WM_COMMAND:
    case WM_INITDIALOG:
      return 0;
    default:
      return DefWindowProcA(dialog, message, wParam, lParam);
  }
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
  const HWND control = GetDlgItem(dialog, id);
  return control ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size) {
  const HWND control = GetDlgItem(dialog, id);
  if (!control) {
    // Leaves an empty string, so a caller that ignores the return value does not read stale text.
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
  return static_cast<UINT>(GetWindowTextA(control, buffer, size));
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  const HWND control = GetDlgItem(dialog, id);
  // The 0 for a missing control looks the same as a control's own answer of 0.
  return control ? SendMessageA(control, message, wParam, lParam) : 0;
}

namespace kelvor::user {

int DialogTemplateId(HWND dialog) {
  const auto data = DataOf(dialog);
  // 0 stands both for a window that is no dialog and for a dialog opened without a numeric id.
  return data ? data->templateId : 0;
}

}  // namespace kelvor::user
