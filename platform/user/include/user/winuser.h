// The window layer: window classes, windows, messages and their queues,
// focus and capture, keyboard state, painting requests and message boxes,
// in the Win32 shapes with 8-bit (UTF-8) text. A window is an HWND, a
// 32-bit handle of kind Window in the process-wide table; a handle that is
// not a live window is refused with ERROR_INVALID_WINDOW_HANDLE, never
// dereferenced.
//
// Threads. A window belongs to the thread that created it, and each thread
// that makes windows has its own message queue (GetMessageA and friends read
// the caller's). Calls that run a window procedure (SendMessageA,
// DestroyWindow, SetWindowPos and the calls built on it, SetWindowTextA,
// SetWindowLongPtrA, SetFocus, SetCapture, BeginPaint, UpdateWindow ...)
// work only on the owning thread; from another thread they fail with
// ERROR_WINDOW_OF_OTHER_THREAD instead of marshalling. Queries (IsWindow,
// GetParent, GetWindowRect, GetWindowLongPtrA, IsWindowVisible ...),
// PostMessageA and InvalidateRect work from any thread. A thread's windows
// are retired without messages when it ends. All calls are thread-safe.
//
// Geometry. Top-level windows sit at their x/y on a virtual screen whose
// size the backend gives (GetSystemMetrics); a child's position is relative
// to its parent's client area. Windows have no non-client frame here: the
// client area is the whole window (a real backend draws decorations
// outside). Positions are clamped to 16-bit signed values and sizes to
// 0..32767, what mouse-message coordinates can carry.
//
// Not modelled: activation (WM_ACTIVATE, active/foreground windows), menus,
// carets, timers, minimised and maximised states (every SW_ command other
// than SW_HIDE shows), topmost bands (HWND_TOPMOST acts as HWND_TOP), and
// regions (an update region is kept as its bounding rectangle).
#pragma once

#include <cstdint>

#include <kernel/types.h>
#include <kernel/window_styles.h>
#include <user/messages.h>
#include <user/user_errors.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// --- types ----------------------------------------------------------------------------------

using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
using WNDENUMPROC = BOOL (*)(HWND hwnd, LPARAM lParam);

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;  // opaque to this layer: non-zero means "the class erases"
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;  // a name, or an atom through MAKEINTATOM
};

struct WNDCLASSEXA {
  UINT cbSize;  // sizeof(WNDCLASSEXA)
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
};

// Creation parameters; WM_NCCREATE and WM_CREATE carry one in lParam.
struct CREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};
using CREATESTRUCT = CREATESTRUCTA;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // the backend's clock, milliseconds
  POINT pt;    // cursor position in screen coordinates when the message was queued
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;  // TRUE: the background still needs erasing (WM_ERASEBKGND did not)
  RECT rcPaint;  // bounding rectangle of the update region, client coordinates
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

// WM_WINDOWPOSCHANGING (modifiable) and WM_WINDOWPOSCHANGED carry one.
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x;
  int y;
  int cx;
  int cy;
  UINT flags;
};

// WM_STYLECHANGING (styleNew modifiable) and WM_STYLECHANGED carry one.
struct STYLESTRUCT {
  DWORD styleOld;
  DWORD styleNew;
};

inline LPCSTR MAKEINTATOM(ATOM atom) {
  return reinterpret_cast<LPCSTR>(static_cast<std::uintptr_t>(atom));
}

// --- constants ------------------------------------------------------------------------------

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_CLASSDC = 0x0040;
inline constexpr UINT CS_PARENTDC = 0x0080;
inline constexpr UINT CS_NOCLOSE = 0x0200;
inline constexpr UINT CS_SAVEBITS = 0x0800;
inline constexpr UINT CS_BYTEALIGNCLIENT = 0x1000;
inline constexpr UINT CS_BYTEALIGNWINDOW = 0x2000;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;

// CreateWindowExA position and size: let the system choose.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// SetWindowPos flags and insert-after values.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
// Set by the system in WM_WINDOWPOSCHANGED when the client area did not
// move or change size; DefWindowProcA then sends no WM_MOVE or WM_SIZE.
inline constexpr UINT SWP_NOCLIENTSIZE = 0x0800;
inline constexpr UINT SWP_NOCLIENTMOVE = 0x1000;
inline constexpr HWND HWND_TOP = 0;
inline constexpr HWND HWND_BOTTOM = 1;
inline constexpr HWND HWND_TOPMOST = 0xFFFFFFFFu;
inline constexpr HWND HWND_NOTOPMOST = 0xFFFFFFFEu;

// GetWindow relations.
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;

// GetAncestor relations.
inline constexpr UINT GA_PARENT = 1;
inline constexpr UINT GA_ROOT = 2;
inline constexpr UINT GA_ROOTOWNER = 3;

// GetWindowLongPtrA / SetWindowLongPtrA fields; indices >= 0 address the
// class's cbWndExtra bytes.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;
inline constexpr int GWL_USERDATA = -21;

// PeekMessageA options.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// GetSystemMetrics indices this layer answers (others give 0).
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_SWAPBUTTON = 23;
inline constexpr int SM_CXDOUBLECLK = 36;
inline constexpr int SM_CYDOUBLECLK = 37;
inline constexpr int SM_CMOUSEBUTTONS = 43;

// MapVirtualKeyA translations.
inline constexpr UINT MAPVK_VK_TO_VSC = 0;
inline constexpr UINT MAPVK_VSC_TO_VK = 1;
inline constexpr UINT MAPVK_VK_TO_CHAR = 2;

// Message boxes: buttons (low four bits), icon, default button, modality.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_CANCELTRYCONTINUE = 0x00000006;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFBUTTON4 = 0x00000300;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_HELP = 0x00004000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;
inline constexpr UINT MB_RIGHT = 0x00080000;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONMASK = 0x000000F0;
inline constexpr UINT MB_DEFMASK = 0x00000F00;
inline constexpr UINT MB_MODEMASK = 0x00003000;
// Answers beyond the IDOK..IDHELP of kernel/window_styles.h.
inline constexpr INT IDTRYAGAIN = 10;
inline constexpr INT IDCONTINUE = 11;

// The double-click time in force until SetDoubleClickTime changes it.
inline constexpr UINT kDefaultDoubleClickTimeMs = 500;
// Most a second press may lie from the first, in pixels along each axis,
// and still make a double click.
inline constexpr int kDoubleClickDistance = 4;

// --- window classes -------------------------------------------------------------------------

// Registers a class for the process; returns its atom, 0 on failure
// (ERROR_CLASS_ALREADY_EXISTS for a name already registered for the same
// instance or as a global class; ERROR_INVALID_PARAMETER for a missing
// procedure or name, a name over 256 characters, or extra bytes outside
// 0..4096). Class names compare without regard to ASCII case.
ATOM RegisterClassA(const WNDCLASSA* wc);
ATOM RegisterClassExA(const WNDCLASSEXA* wc);  // also checks cbSize
// Removes a class that has no windows left (ERROR_CLASS_HAS_WINDOWS), by
// name or atom and instance (ERROR_CLASS_DOES_NOT_EXIST).
BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
// Copies a class's registration into *wc (the name pointer stays the
// caller's); FALSE with ERROR_CLASS_DOES_NOT_EXIST when there is none.
BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, WNDCLASSA* wc);
BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR className, WNDCLASSEXA* wc);
// The class name of a window into buffer (truncated to size-1); the length.
int GetClassNameA(HWND hwnd, LPSTR buffer, int size);

// --- windows --------------------------------------------------------------------------------

// Creates a window of a registered class, on the calling thread. A WS_CHILD
// window needs a parent (ERROR_TLW_WITH_WSCHILD) of the same thread
// (ERROR_WINDOW_OF_OTHER_THREAD); for other windows hwndParent names the
// owner. menu is a child's control id. Sends WM_NCCREATE (FALSE refuses:
// WM_NCDESTROY follows), WM_CREATE (-1 refuses: the window is destroyed
// with WM_DESTROY and WM_NCDESTROY, last error ERROR_CANCELLED), WM_SIZE
// and WM_MOVE, WM_PARENTNOTIFY to the ancestors of a child, and shows a
// WS_VISIBLE window with ShowWindow. Returns the window, or 0 (last error
// set; ERROR_NOT_SUPPORTED when no window backend is available). The
// window is the caller's until DestroyWindow.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND hwndParent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
inline HWND CreateWindowA(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                          int height, HWND hwndParent, HMENU menu, HINSTANCE instance, LPVOID param) {
  return CreateWindowExA(0, className, windowName, style, x, y, width, height, hwndParent, menu,
                         instance, param);
}
// Destroys a window with its owned windows (first) and its children: hides
// it, takes focus and capture from it, sends WM_PARENTNOTIFY, WM_DESTROY to
// the window and then its children, WM_NCDESTROY to the children and then
// the window, and retires every handle. Owning thread only.
BOOL DestroyWindow(HWND hwnd);
// TRUE while hwnd is a live window (any thread).
BOOL IsWindow(HWND hwnd);
// A child's parent, a popup's owner, else 0.
HWND GetParent(HWND hwnd);
// Makes hwnd a child of newParent (0: top-level); returns the old parent, 0
// on failure (ERROR_INVALID_PARAMETER when newParent is hwnd or below it).
// The position stays the same relative to the new parent.
HWND SetParent(HWND hwnd, HWND newParent);
// GA_PARENT: the parent (0 for a top-level window); GA_ROOT: the top-level
// window above hwnd; GA_ROOTOWNER: that, then up its owners.
HWND GetAncestor(HWND hwnd, UINT flags);
// TRUE when hwnd lies below parent in the tree (not parent itself).
BOOL IsChild(HWND parent, HWND hwnd);
// A window related to hwnd by z-order (siblings listed top first), owner or
// first child; 0 when there is none.
HWND GetWindow(HWND hwnd, UINT relation);
// Calls proc for every descendant of parent (parent 0: every top-level
// window), parents before their children, siblings top first, until it
// returns FALSE. Windows destroyed meanwhile are skipped. Any thread; proc
// runs on the caller's.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// The direct child of dialog with this control id, else 0.
HWND GetDlgItem(HWND dialog, int id);  // 0 with ERROR_CONTROL_ID_NOT_FOUND when none
// The control id (GWLP_ID) of a window; 0 for a bogus handle.
int GetDlgCtrlID(HWND hwnd);
// The deepest visible, enabled window under a screen point, else 0.
HWND WindowFromPoint(POINT point);

// --- position and state ------------------------------------------------------------------------

// SetWindowPos with a new place and size, z-order kept; repaint FALSE adds
// SWP_NOREDRAW. Owning thread only.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
// Sends WM_WINDOWPOSCHANGING (its WINDOWPOS may be changed), applies size,
// position, z-order and SWP_SHOWWINDOW/SWP_HIDEWINDOW, invalidates what was
// uncovered or grew (unless SWP_NOREDRAW), then sends WM_WINDOWPOSCHANGED,
// whose default handling sends WM_MOVE and WM_SIZE.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// {0, 0, width, height}. Any thread, like the other geometry queries.
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL GetWindowRect(HWND hwnd, RECT* rect);  // screen coordinates
// Convert *point in place between the window's client area and the screen.
BOOL ClientToScreen(HWND hwnd, POINT* point);
BOOL ScreenToClient(HWND hwnd, POINT* point);
// Converts count points from hwndFrom's client coordinates to hwndTo's (0:
// the screen). Returns the offset added, x in the low word and y in the high
// word; 0 with the last error set on failure (clear it first to tell).
int MapWindowPoints(HWND hwndFrom, HWND hwndTo, POINT* points, UINT count);
// Shows or hides (WM_SHOWWINDOW, then SetWindowPos); hiding moves the focus
// out of the window. Returns whether it was visible before.
BOOL ShowWindow(HWND hwnd, int command);
// WS_VISIBLE on the window and every ancestor.
BOOL IsWindowVisible(HWND hwnd);
// Sends WM_ENABLE when the state changes; disabling takes the focus (to no
// window) and, through WM_CANCELMODE, the capture. Returns whether the
// window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
// The window's own WS_DISABLED bit is clear (ancestors are not looked at).
BOOL IsWindowEnabled(HWND hwnd);

// --- text and fields ---------------------------------------------------------------------------

// Through WM_SETTEXT; text over 1 MiB is refused (ERROR_INVALID_PARAMETER).
BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
// Through WM_GETTEXT on the owning thread; from another thread the stored
// text is copied directly. Copies at most size-1 bytes, never splitting a
// UTF-8 sequence, always terminated; returns the bytes copied.
int GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
// Bytes of the text without the terminator (WM_GETTEXTLENGTH on the owning
// thread, the stored text elsewhere).
int GetWindowTextLengthA(HWND hwnd);
// Fields by GWLP_/GWL_ index or extra-byte offset (8 bytes there); 0 with
// ERROR_INVALID_INDEX for an index outside them. Any thread.
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
// Sets a field and returns its previous value. GWLP_WNDPROC subclasses the
// window (a null procedure is refused); GWL_STYLE and GWL_EXSTYLE send
// WM_STYLECHANGING and WM_STYLECHANGED and change no state beyond the bits;
// GWLP_HWNDPARENT changes a top-level window's owner. Owning thread only.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
// 32-bit forms: extra bytes are read and written 4 at a time; GWLP_WNDPROC,
// which a LONG cannot hold, is refused with ERROR_INVALID_INDEX.
LONG GetWindowLongA(HWND hwnd, int index);
LONG SetWindowLongA(HWND hwnd, int index, LONG value);

// --- messages -----------------------------------------------------------------------------------

// Calls the window's procedure now and returns its result. Owning thread
// only; re-entrant up to 512 sends deep (then 0, ERROR_STACK_OVERFLOW).
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Calls proc (a procedure taken from GWLP_WNDPROC); 0 for a null proc.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The default handling of a message (see the implementation's table): text
// messages, WM_CLOSE destroys, WM_PAINT validates, WM_ERASEBKGND returns 1
// when the class has a background brush (filled through the paint seam),
// WM_WINDOWPOSCHANGED sends WM_MOVE/WM_SIZE; everything else gives 0.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message for the window's thread (hwnd 0: the calling thread).
// Any thread. FALSE with ERROR_NOT_ENOUGH_QUOTA when that queue already
// holds 10000 messages.
BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Makes the calling thread's next retrieval, once no posted message is
// left, a WM_QUIT carrying exitCode.
void PostQuitMessage(int exitCode);
// Retrieves from the calling thread's queue: posted messages, then WM_QUIT,
// then input, then a WM_PAINT for a visible window of the thread with an
// update region (that last one is not removed: validating removes it).
// hwndFilter: 0 any, (HWND)-1 thread messages only, else that window and
// its descendants; first..last a message range (0, 0: all). Waits when
// nothing matches. Returns 0 for WM_QUIT, -1 on a bad filter window or a
// null msg, else 1.
BOOL GetMessageA(MSG* msg, HWND hwndFilter, UINT first, UINT last);
// As GetMessageA without waiting; FALSE when nothing matches. PM_REMOVE
// takes the message off the queue.
BOOL PeekMessageA(MSG* msg, HWND hwndFilter, UINT first, UINT last, UINT removeFlags);
// For a key-down message, queues its character (WM_CHAR, or WM_SYSCHAR
// with Alt) ahead of everything else: one message per UTF-8 byte. Returns
// TRUE for any key message, FALSE for others.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of msg->hwnd (owning thread only); 0 for thread
// messages.
LRESULT DispatchMessageA(const MSG* msg);
// Time and cursor position of the calling thread's last retrieved message.
LONG GetMessageTime();
DWORD GetMessagePos();  // x low word, y high word

// --- focus, capture, keyboard -----------------------------------------------------------------

// Keyboard focus of the calling thread: sends WM_KILLFOCUS (wParam: the
// new focus) to the old window and WM_SETFOCUS (wParam: the old one) to the
// new. A disabled window (or one below a disabled window) is refused (0,
// ERROR_ACCESS_DENIED). Keyboard input goes to the focus window of the
// thread that set a focus last. Returns the previous focus window.
HWND SetFocus(HWND hwnd);
// The calling thread's focus window, 0 when none.
HWND GetFocus();
// Sends all mouse input to hwnd until ReleaseCapture; the window losing the
// capture gets WM_CAPTURECHANGED (lParam: the new capture window). One
// capture exists in the process; GetCapture returns it to its own thread.
HWND SetCapture(HWND hwnd);
BOOL ReleaseCapture();
HWND GetCapture();
// State of a key as of the last input message the calling thread took off
// its queue: bit 15 down, bit 0 toggled.
SHORT GetKeyState(int vk);
// State of a key now (bit 15 down), as the backend last saw it.
SHORT GetAsyncKeyState(int vk);
// Most milliseconds between the presses of a double click, process-wide.
UINT GetDoubleClickTime();
// 0 restores the default of 500 ms.
BOOL SetDoubleClickTime(UINT ms);
// Where the backend last saw the mouse, in screen coordinates.
BOOL GetCursorPos(POINT* point);
// Virtual key to scan code, scan code to virtual key, or virtual key to its
// unshifted character (US layout); 0 when there is none.
UINT MapVirtualKeyA(UINT code, UINT mapType);
// Screen size, double-click distance and mouse buttons; 0 for other indices.
int GetSystemMetrics(int index);

// --- painting ------------------------------------------------------------------------------------

// Adds rect (client coordinates; null: the whole client area) to the
// update region, and to those of the children unless the window has
// WS_CLIPCHILDREN; erase asks for WM_ERASEBKGND at the next BeginPaint.
// Ignored for a window that is not visible. hwnd 0 invalidates every
// window. Any thread.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
// Removes rect (null: everything) from the update region where the rest
// stays a rectangle; children too unless WS_CLIPCHILDREN.
BOOL ValidateRect(HWND hwnd, const RECT* rect);
// The update region's bounding rectangle (empty when none) into *rect (may
// be null); TRUE when not empty. With erase, a pending WM_ERASEBKGND is
// sent now.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase);
// Sends WM_PAINT now when the window is visible and has an update region.
BOOL UpdateWindow(HWND hwnd);
// Starts painting: takes the update region (the window is then valid),
// gives a device context clipped to its bounding rectangle, sends
// WM_ERASEBKGND when an erase was asked for, and fills *ps. The DC belongs
// to the paint until EndPaint. 0 when no DC could be made (the window is
// validated all the same). Owning thread only.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
// Ends the paint BeginPaint started: releases ps->hdc.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// A device context for the whole client area (hwnd 0: the screen), held by
// the caller until ReleaseDC. Owning thread only.
HDC GetDC(HWND hwnd);
// 1 when hdc was issued by GetDC for hwnd and is now released, else 0.
int ReleaseDC(HWND hwnd, HDC hdc);
// The window of a DC this layer issued (0 for the screen or another DC).
HWND WindowFromDC(HDC hdc);

// --- message boxes -------------------------------------------------------------------------------

// Shows a message box owned by hwnd (0 or a live window) and returns the
// button chosen (IDOK ...), 0 on failure: a bogus owner
// (ERROR_INVALID_WINDOW_HANDLE), a button set beyond MB_CANCELTRYCONTINUE
// (ERROR_INVALID_PARAMETER), no backend (ERROR_NOT_SUPPORTED). A null
// caption reads "Error". The headless backend records the box and answers
// as user/headless.h describes.
int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type);

// --- the backend ---------------------------------------------------------------------------------

namespace kelvor::user {
// Name of the window backend the process uses ("headless"), chosen once
// from KELVOR_WINDOW_BACKEND (unset or "headless": the headless backend);
// nullptr when the variable names a backend this build does not have, in
// which case windows and message boxes cannot be made. Static storage.
[[nodiscard]] const char* WindowBackendName();
// Why the FLTK backend could not be had although it was asked for: its
// module (beside the layer) could not be loaded, with the loader's reason;
// nullptr when it loaded or was never asked for (no display is then told
// by a null WindowBackendName alone). Static storage.
[[nodiscard]] const char* WindowBackendLoadFailure();
}  // namespace kelvor::user

#pragma GCC visibility pop
