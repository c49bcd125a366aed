// What a window backend provides to the window layer's core. The core keeps
// every window, queue and state itself; a backend only mirrors windows
// natively, feeds input in (through the Deliver* calls of core.h), tells the
// time and shows message boxes: the headless backend for tests and scripts,
// the FLTK one for people.
#pragma once

#include <string_view>
#include <thread>

#include <user/headless.h>
#include <user/winuser.h>

namespace kelvor::user::detail {

// What a message loop with nothing to retrieve does next.
enum class IdleResult {
  Retry,         // something may have arrived (or the backend already waited): look again
  WaitForPost,   // block until another thread posts or invalidates
};

class Backend {
 public:
  virtual ~Backend() = default;
  [[nodiscard]] virtual const char* Name() const = 0;

  // Native mirrors of windows, called on the owning thread without the
  // core's lock. rect is the window's place in its parent's client area
  // (parent 0: on the screen); a child's native mirror nests in its
  // parent's, so it moves along with it.
  [[nodiscard]] virtual bool CreateNativeWindow(HWND hwnd, HWND parent, const RECT& rect,
                                                DWORD style, std::string_view title) = 0;
  virtual void DestroyNativeWindow(HWND hwnd) = 0;
  virtual void MoveNativeWindow(HWND hwnd, const RECT& rect) = 0;
  virtual void ReparentNativeWindow(HWND hwnd, HWND parent, const RECT& rect) = 0;
  virtual void ShowNativeWindow(HWND hwnd, bool visible) = 0;
  // The window's text changed: a top-level window's title, or what a
  // control shows.
  virtual void SetNativeTitle(HWND hwnd, std::string_view title) = 0;

  // Called with the core's lock held, from any thread: must not call back
  // into the window layer.
  virtual void InvalidateNative(HWND hwnd, const RECT& clientRect) = 0;
  // A message was queued for thread; a backend whose loop waits natively
  // wakes it here.
  virtual void WakeThread(std::thread::id thread) = 0;
  [[nodiscard]] virtual DWORD NowMs() = 0;
  [[nodiscard]] virtual SIZE ScreenSize() = 0;

  // Message-loop hooks, on the looping thread without the core's lock.
  // Poll delivers pending native events without waiting (every Peek/Get);
  // Idle runs when a GetMessageA found nothing.
  virtual void Poll() = 0;
  [[nodiscard]] virtual IdleResult Idle() = 0;

  // A message box; returns the button chosen. type is already checked.
  [[nodiscard]] virtual int ShowMessageBox(HWND owner, std::string_view text,
                                           std::string_view caption, UINT type) = 0;
  // Modal dialogs, on the dialog's thread without the core's lock; the
  // dialog logic itself (templates, controls, keyboard, EndDialog) is the
  // core's. BeginModal: the dialog exists with its controls and has had
  // WM_INITDIALOG, and is about to be shown. ModalIdle: its loop found
  // nothing to retrieve and the dialog is still open: a real backend waits
  // for native input (Retry), the headless one plays the next queued
  // action or closes the dialog. WaitForPost blocks in GetMessageA.
  // EndModal: EndDialog was called with result; the dialog and its
  // controls still exist (to be read) and are destroyed afterwards. Calls
  // nest for a dialog opened from a dialog.
  virtual void BeginModal(HWND dialog, int templateId) = 0;
  [[nodiscard]] virtual IdleResult ModalIdle(HWND dialog) = 0;
  virtual void EndModal(HWND dialog, INT_PTR result) = 0;

  // A BeginPaint happened (observability hook).
  virtual void OnPaint(const headless::PaintRecord& record) = 0;
  // A DC of hwnd was released (EndPaint, ReleaseDC): what its surface
  // holds may have changed. On the owning thread without the core's lock.
  virtual void OnSurfaceReleased(HWND /*hwnd*/) {}
};

// The process's backend, chosen once from KELVOR_WINDOW_BACKEND; nullptr
// when it names one this build does not have. Lives for the process.
[[nodiscard]] Backend* ActiveBackend();

// The headless backend's instance (whether or not it is the active one).
[[nodiscard]] Backend* HeadlessInstance();

// The FLTK backend's instance, made on first call (which loads the
// layer's FLTK module); nullptr when no X display can be opened or the
// module cannot be loaded.
[[nodiscard]] Backend* FltkInstance();

}  // namespace kelvor::user::detail
