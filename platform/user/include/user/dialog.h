// Dialogs of the window layer: modal dialogs built from the dialog templates
// of a module's resources (kernel/dialog_template.h), the predefined
// controls they hold (STATIC with owner-drawn items, EDIT, BUTTON), the
// dialog keyboard (tab order, default and cancel buttons) and the control
// messages the system's dialogs send.
//
// Everything here is backend-independent: the dialog and its controls are
// ordinary windows of the layer's core, and the modal loop only asks the
// window backend what to do when it has nothing to retrieve (a real backend
// waits for native input, the headless one plays the actions a script
// queued, user/headless.h). Owning thread only, like the calls that run
// window procedures.
#pragma once

#include <kernel/dialog_template.h>
#include <kernel/types.h>
#include <user/winuser.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// --- types ----------------------------------------------------------------------------------

// A dialog procedure: TRUE when it handled the message. For WM_INITDIALOG,
// TRUE asks the layer to give the focus to the control in wParam.
using DLGPROC = INT_PTR (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// WM_DRAWITEM's lParam: what an owner-drawn control asks its parent to paint.
struct DRAWITEMSTRUCT {
  UINT CtlType;     // ODT_STATIC, ODT_BUTTON
  UINT CtlID;       // the control's id
  UINT itemID;
  UINT itemAction;  // ODA_ bits
  UINT itemState;   // ODS_ bits
  HWND hwndItem;    // the control
  HDC hDC;          // a DC of the control's client area, valid during the message
  RECT rcItem;      // the control's client rectangle
  ULONG_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

// --- constants ------------------------------------------------------------------------------

// Owner-drawn control types and actions.
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;
inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODA_FOCUS = 0x0004;
inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_FOCUS = 0x0010;

// Edit-control messages and notifications (WM_COMMAND's high word).
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_SCROLLCARET = 0x00B7;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;

// Button messages and notifications.
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WORD BN_CLICKED = 0;

// Dialog messages.
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr WORD DC_HASDEFID = 0x534B;

// WM_GETDLGCODE answers.
inline constexpr LRESULT DLGC_WANTARROWS = 0x0001;
inline constexpr LRESULT DLGC_WANTTAB = 0x0002;
inline constexpr LRESULT DLGC_WANTALLKEYS = 0x0004;
inline constexpr LRESULT DLGC_HASSETSEL = 0x0008;
inline constexpr LRESULT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr LRESULT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr LRESULT DLGC_WANTCHARS = 0x0080;
inline constexpr LRESULT DLGC_STATIC = 0x0100;
inline constexpr LRESULT DLGC_BUTTON = 0x2000;

// The class of dialog windows.
inline constexpr const char* kDialogClassName = "#32770";

// Dialog units to pixels: the average character of the dialogs' font is
// kDialogBaseUnitX wide and kDialogBaseUnitY high; a horizontal unit is a
// quarter of the first, a vertical one an eighth of the second.
inline constexpr int kDialogBaseUnitX = 6;
inline constexpr int kDialogBaseUnitY = 13;

// --- dialogs --------------------------------------------------------------------------------

// Runs a modal dialog made from the RT_DIALOG resource `name` of module:
// as DialogBoxIndirectParamA, with the resource's number reported to the
// backend. -1 when the module has no such template (the FindResourceA
// errors) or it cannot be read (ERROR_INVALID_DATA).
INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param);
// Makes the dialog window (class kDialogClassName, a top-level window owned
// by owner; DS_CENTER centres it on the screen) and its controls in
// template order, which is the tab order; sends WM_INITDIALOG (wParam the
// first WS_TABSTOP control, lParam param) and focuses that control when
// the procedure answers TRUE; disables the owner, shows the dialog and runs
// its modal loop until EndDialog; then enables the owner again, destroys
// the dialog and returns what EndDialog was given. -1 when the dialog
// cannot be made (a control of an unknown class without DS_NOFAILCREATE,
// no window backend). templateId is told to the backend (0: none).
INT_PTR DialogBoxIndirectParamA(HINSTANCE module, const kelvor::DialogTemplate& dialogTemplate,
                                HWND owner, DLGPROC proc, LPARAM param, int templateId = 0);
// Ends the modal loop of dialog with result; the dialog is destroyed once
// its loop returns. FALSE (ERROR_INVALID_WINDOW_HANDLE) for a window that
// is not a dialog.
BOOL EndDialog(HWND dialog, INT_PTR result);
// The dialog keyboard for a message retrieved for dialog or one of its
// controls: Tab and Shift+Tab move the focus along the tab order, Enter
// presses the focused push button or else the default one (DM_GETDEFID:
// the first BS_DEFPUSHBUTTON, else IDOK), Esc presses IDCANCEL; every other
// message is translated and dispatched. TRUE when the message was the
// dialog's (handled here), FALSE when it belongs to another window.
BOOL IsDialogMessageA(HWND dialog, MSG* msg);
// The next (previous) WS_TABSTOP control after control in the tab order,
// visible and enabled, wrapping around; control 0 starts at the first
// (last). 0 when the dialog has none.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// Dialog units of dialog's font to pixels, in place.
BOOL MapDialogRect(HWND dialog, RECT* rect);
// The default handling of a dialog's messages: WM_CLOSE presses IDCANCEL,
// DM_GETDEFID names the default button, the rest DefWindowProcA's.
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Text of control id of dialog (SetWindowTextA / GetWindowTextA of
// GetDlgItem); FALSE / 0 when there is no such control.
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size);
// Sends message to control id of dialog; 0 when there is none.
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

namespace kelvor::user {
// The template number a live modal dialog was made from (0: from memory, or
// not a dialog).
[[nodiscard]] int DialogTemplateId(HWND dialog);
// Whether a control shows a text a user reads or types (edit boxes, text
// statics, buttons that are not owner-drawn; custom controls holding a
// text), as opposed to pictures, frames and owner-drawn items.
[[nodiscard]] bool ControlShowsText(HWND control);
}  // namespace kelvor::user

#pragma GCC visibility pop
