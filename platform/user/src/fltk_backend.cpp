// The FLTK backend: real windows on an X11 display. Every window of the
// core gets a native FLTK window (children nest as subwindows, so they move
// with their parents), and each shows what the drawing layer's surface of
// that window holds: what WM_PAINT drew, exactly as the headless backend
// keeps it. Native events only feed the core (DeliverMouse, DeliverKey) or
// queue a change for the message loop; window procedures never run inside
// FLTK's own event handling, so a procedure may create, destroy or run a
// modal loop freely.
//
// FLTK is single-threaded: the backend serves the thread that makes its
// first native window (the UI thread). Windows of other threads exist in
// the core only and are not shown; their loops wait as headless ones do.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <user/dialog.h>

#include "backend.h"
#include "core.h"
#include "fltk_display.h"
#include "fltk_entries.h"
#include "fltk_keys.h"

// After our own headers: FLTK brings Xlib, whose macros (None, Status)
// would rewrite them.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

namespace kelvor::user::detail {

namespace {

// How long an idle loop sleeps in FLTK before it looks at its queue again;
// posts from other threads wake it earlier.
constexpr double kIdleWaitSeconds = 0.5;
// Message boxes: the text's font, margins and button size, in pixels.
constexpr int kBoxFontSize = 14;
constexpr int kBoxMargin = 16;
constexpr int kBoxButtonWidth = 88;
constexpr int kBoxButtonHeight = 28;
constexpr int kBoxButtonGap = 8;
// A message box line wraps at this width.
constexpr int kBoxMaxTextWidth = 480;
constexpr int kBoxTextSlack = 8;

// Dialogs and their controls: the font whose average character comes closest
// to the dialog base units (6 x 13 pixels), and the inner margin of edit boxes.
constexpr int kControlFontSize = 11;
constexpr int kEditMargin = 3;

class FltkBackend;

// How a native window shows its core window: the drawing layer's surface
// (what WM_PAINT drew), or natively for the predefined dialog controls,
// which keep their text in the window and draw no glyphs themselves.
enum class Look { Surface, Dialog, Text, Edit, Button, GroupBox, Etched };

// What a natively drawn control shows, taken from the core between events.
struct ControlView {
  Look look = Look::Surface;
  std::string text;
  DWORD style = 0;
  int id = 0;
  std::string className;
  bool enabled = true;
  bool focused = false;
  bool pressed = false;
  std::size_t selFrom = 0, selTo = 0;  // edit boxes: the selection, bytes
};

// The native mirror of one core window.
class NativeWindow final : public Fl_Double_Window {
 public:
  NativeWindow(FltkBackend& backend, HWND hwnd, int x, int y, int w, int h)
      : Fl_Double_Window(x, y, w, h), backend_(backend), hwnd_(hwnd) {
    end();
  }
  HWND Hwnd() const { return hwnd_; }
  const ControlView& View() const { return view_; }
  void SetView(ControlView view) { view_ = std::move(view); }

  void draw() override;
  int handle(int event) override;
  void resize(int x, int y, int w, int h) override;

 private:
  void Mouse(headless::MouseAction action);
  int Key(bool down);

  void DrawSurface();
  void DrawControl();

  FltkBackend& backend_;
  HWND hwnd_;
  ControlView view_;
  std::string described_;  // what the X server was last told this window shows
  std::vector<std::uint32_t> pixels_;  // last copy of the surface, reused
  std::vector<unsigned char> rgb_;
};

struct PendingChange {
  HWND hwnd;
  bool close;  // else a new place
  RECT rect;
};

class FltkBackend final : public Backend {
 public:
  explicit FltkBackend(SIZE screen) : screen_(screen) {}

  const char* Name() const override { return "fltk"; }

  bool CreateNativeWindow(HWND hwnd, HWND parent, const RECT& rect, DWORD style, std::string_view title) override {
    if (!ClaimUiThread()) return true;  // another thread's window: core only
    NativeWindow* parentWindow = nullptr;
    if (parent) {
      auto it = windows_.find(parent);
      if (it == windows_.end()) return true;  // parent not shown natively: neither is this one
      parentWindow = it->second;
    }
    Fl_Group::current(nullptr);
    auto* w = new NativeWindow(*this, hwnd, rect.left, rect.top, NativeExtent(rect.right - rect.left),
                               NativeExtent(rect.bottom - rect.top));
    if (parentWindow) {
      parentWindow->add(w);
    } else {
      w->copy_label(std::string(title).c_str());
      w->xclass("kelvor");
      // Frames only for windows that have a caption; popups and host
      // windows without one stand bare, where the core places them.
      if ((style & WS_CAPTION) != WS_CAPTION) w->border(0);
      if (style & WS_THICKFRAME)
        w->size_range(1, 1);
      else
        w->size_range(w->w(), w->h(), w->w(), w->h());
      w->callback(&FltkBackend::CloseRequested, this);
    }
    windows_[hwnd] = w;
    return true;
  }

  void DestroyNativeWindow(HWND hwnd) override {
    NativeWindow* w = Take(hwnd);
    if (!w) return;
    // The core retires children on their own; FLTK would delete them with
    // their parent.
    for (int i = w->children(); i-- > 0;) {
      Fl_Widget* child = w->child(i);
      if (auto* nw = dynamic_cast<NativeWindow*>(child)) {
        nw->hide();
        w->remove(nw);
      }
    }
    w->hide();
    if (Fl_Group* p = w->parent()) p->remove(w);
    delete w;
  }

  void MoveNativeWindow(HWND hwnd, const RECT& rect) override {
    NativeWindow* w = Find(hwnd);
    if (!w) return;
    Applying guard(applying_);
    const int width = NativeExtent(rect.right - rect.left), height = NativeExtent(rect.bottom - rect.top);
    const bool fixed = !w->parent() && !(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_THICKFRAME);
    if (fixed) w->size_range(width, height, width, height);
    w->resize(rect.left, rect.top, width, height);
    if (!w->parent() && !fixed) w->size_range(1, 1);
    w->redraw();
  }

  void ReparentNativeWindow(HWND hwnd, HWND parent, const RECT& rect) override {
    NativeWindow* w = Find(hwnd);
    if (!w) return;
    Applying guard(applying_);
    w->hide();
    if (Fl_Group* p = w->parent()) p->remove(w);
    if (parent)
      if (NativeWindow* np = Find(parent)) np->add(w);
    w->resize(rect.left, rect.top, NativeExtent(rect.right - rect.left), NativeExtent(rect.bottom - rect.top));
    if (GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_VISIBLE) w->show();
  }

  void ShowNativeWindow(HWND hwnd, bool visible) override {
    NativeWindow* w = Find(hwnd);
    if (!w) return;
    if (!visible) {
      w->hide();
      return;
    }
    w->show();
    if (!w->parent()) Fl::focus(w);
    MarkTreeChanged(w);
  }

  void SetNativeTitle(HWND hwnd, std::string_view title) override {
    NativeWindow* w = Find(hwnd);
    if (!w) return;
    if (!w->parent()) w->copy_label(std::string(title).c_str());
    MarkChanged(hwnd);
  }

  // The screen follows the surface once the paint that invalidation asks
  // for has run (OnSurfaceReleased).
  void InvalidateNative(HWND, const RECT&) override {}

  void WakeThread(std::thread::id thread) override {
    if (!uiKnown_.load() || thread != uiThread_ || std::this_thread::get_id() == uiThread_) return;
    // One wake-up in flight at most: the pipe behind Fl::awake stays tiny
    // however much another thread posts.
    if (!wakePending_.exchange(true)) Fl::awake();
  }

  DWORD NowMs() override {
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  }

  SIZE ScreenSize() override { return screen_; }

  void Poll() override {
    if (!OnUiThread()) return;
    wakePending_.store(false);
    RedrawChanged();
    Fl::check();
    ApplyPending();
  }

  IdleResult Idle() override {
    if (!OnUiThread()) return IdleResult::WaitForPost;
    wakePending_.store(false);
    RedrawChanged();
    Fl::wait(kIdleWaitSeconds);
    ApplyPending();
    return IdleResult::Retry;
  }

  int ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) override;

  // A modal dialog's loop waits for native input as any loop does; the
  // dialog's logic is the core's.
  void BeginModal(HWND, int) override {}
  IdleResult ModalIdle(HWND) override { return Idle(); }
  void EndModal(HWND, INT_PTR) override {}

  void OnPaint(const headless::PaintRecord&) override {}

  void OnSurfaceReleased(HWND hwnd) override { MarkChanged(hwnd); }

  void MarkChanged(HWND hwnd) {
    std::lock_guard lock(mutex_);
    changed_.insert(hwnd);
  }
  void MarkTreeChanged(NativeWindow* w) {
    MarkChanged(w->Hwnd());
    for (int i = 0; i < w->children(); ++i)
      if (auto* child = dynamic_cast<NativeWindow*>(w->child(i))) MarkTreeChanged(child);
  }

  // From native event handlers (UI thread).
  void QueueMove(HWND hwnd, const RECT& rect) {
    if (!applying_) pending_.push_back(PendingChange{hwnd, false, rect});
  }
  bool CopyPixels(HWND hwnd, SIZE* size, std::vector<std::uint32_t>* pixels) {
    return CopyWindowPixels(hwnd, size, pixels);
  }

 private:
  // Set while the backend itself moves a native window, so that the
  // resize it causes is not reported back to the core as the user's.
  struct Applying {
    explicit Applying(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
    ~Applying() { flag_ = previous_; }
    bool& flag_;
    bool previous_;
  };

  static int NativeExtent(LONG v) { return static_cast<int>(std::max<LONG>(1, v)); }

  static void CloseRequested(Fl_Widget* widget, void* self) {
    auto* b = static_cast<FltkBackend*>(self);
    if (auto* w = dynamic_cast<NativeWindow*>(widget)) b->pending_.push_back(PendingChange{w->Hwnd(), true, {}});
  }

  bool ClaimUiThread() {
    if (!uiKnown_.load()) {
      uiThread_ = std::this_thread::get_id();
      // Makes Fl::awake usable from other threads; the lock itself stays
      // with this thread (FLTK drops it while it waits).
      Fl::lock();
      uiKnown_.store(true);
    }
    return OnUiThread();
  }
  bool OnUiThread() const { return uiKnown_.load() && std::this_thread::get_id() == uiThread_; }

  NativeWindow* Find(HWND hwnd) {
    if (!OnUiThread()) return nullptr;
    auto it = windows_.find(hwnd);
    return it == windows_.end() ? nullptr : it->second;
  }

  NativeWindow* Take(HWND hwnd) {
    NativeWindow* w = Find(hwnd);
    if (!w) return nullptr;
    windows_.erase(hwnd);
    std::lock_guard lock(mutex_);
    changed_.erase(hwnd);
    return w;
  }

  void RedrawChanged() {
    // Focus and the pressed look follow the core's state.
    const HWND focus = GetFocus(), capture = GetCapture();
    if (focus != lastFocus_ || capture != lastCapture_) {
      for (HWND h : {focus, lastFocus_, capture, lastCapture_})
        if (h) MarkChanged(h);
      lastFocus_ = focus;
      lastCapture_ = capture;
    }
    std::set<HWND> changed;
    {
      std::lock_guard lock(mutex_);
      changed.swap(changed_);
    }
    for (HWND h : changed)
      if (NativeWindow* w = Find(h)) {
        w->SetView(ViewOf(h));
        w->redraw();
      }
  }

  // Read from the core outside FLTK's event handling: the edit box answers
  // its selection through its procedure.
  static ControlView ViewOf(HWND hwnd) {
    ControlView v;
    char name[64] = {};
    (void)GetClassNameA(hwnd, name, sizeof name);
    v.className = name;
    const std::string cls = FoldName(name);
    v.style = static_cast<DWORD>(GetWindowLongPtrA(hwnd, GWL_STYLE));
    v.id = GetDlgCtrlID(hwnd);
    v.enabled = IsWindowEnabled(hwnd) != FALSE;
    v.focused = GetFocus() == hwnd;
    v.pressed = GetCapture() == hwnd;
    {
      std::lock_guard lock(State().mutex);
      if (Window* w = FindWindowLocked(hwnd)) v.text = w->text;
    }
    if (cls == kDialogClassName) {
      v.look = Look::Dialog;
    } else if (cls == "edit") {
      v.look = Look::Edit;
      DWORD from = 0, to = 0;
      (void)SendMessageA(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
      v.selFrom = std::min<std::size_t>(from, v.text.size());
      v.selTo = std::min<std::size_t>(std::max(from, to), v.text.size());
    } else if (cls == "button" && (v.style & BS_TYPEMASK) == BS_GROUPBOX) {
      v.look = Look::GroupBox;
    } else if (cls == "button" && ControlShowsText(hwnd)) {
      v.look = Look::Button;
    } else if (cls == "static" && ControlShowsText(hwnd)) {
      v.look = Look::Text;
    } else if (cls == "static" && (v.style & SS_TYPEMASK) >= SS_ETCHEDHORZ &&
               (v.style & SS_TYPEMASK) <= SS_ETCHEDFRAME) {
      v.look = Look::Etched;
    }
    return v;
  }

  // Native changes (the window manager's moves and resizes, close buttons)
  // reach the core from the message loop, where procedures may run.
  void ApplyPending() {
    std::vector<PendingChange> pending;
    pending.swap(pending_);
    for (const PendingChange& c : pending) {
      if (!IsWindow(c.hwnd)) continue;
      if (c.close) {
        (void)PostMessageA(c.hwnd, WM_CLOSE, 0, 0);
        continue;
      }
      Applying guard(applying_);
      (void)SetWindowPos(c.hwnd, 0, c.rect.left, c.rect.top, c.rect.right - c.rect.left,
                         c.rect.bottom - c.rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }

  SIZE screen_{};
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<bool> uiKnown_{false};
  std::thread::id uiThread_;
  std::atomic<bool> wakePending_{false};
  bool applying_ = false;
  // UI thread only.
  std::unordered_map<HWND, NativeWindow*> windows_;
  std::vector<PendingChange> pending_;
  HWND lastFocus_ = 0, lastCapture_ = 0;
  std::mutex mutex_;  // guards changed_
  std::set<HWND> changed_;
};

// --- native windows ----------------------------------------------------------------------------

void NativeWindow::DrawSurface() {
  SIZE size{};
  const bool have = backend_.CopyPixels(hwnd_, &size, &pixels_) &&
                    pixels_.size() >= static_cast<std::size_t>(size.cx) * static_cast<std::size_t>(size.cy);
  const int sw = have ? std::min<int>(size.cx, w()) : 0;
  const int sh = have ? std::min<int>(size.cy, h()) : 0;
  if (sw > 0 && sh > 0) {
    rgb_.resize(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * 3);
    unsigned char* out = rgb_.data();
    for (int y = 0; y < sh; ++y) {
      const std::uint32_t* row = pixels_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(size.cx);
      for (int x = 0; x < sw; ++x) {
        const std::uint32_t p = row[x];
        *out++ = static_cast<unsigned char>(p >> 16);
        *out++ = static_cast<unsigned char>(p >> 8);
        *out++ = static_cast<unsigned char>(p);
      }
    }
    fl_draw_image(rgb_.data(), 0, 0, sw, sh, 3, 0);
  }
  // Where the surface does not reach (nothing painted yet, or a size the
  // next paint catches up with): white, as a fresh surface is.
  fl_color(FL_WHITE);
  if (sw < w()) fl_rectf(sw, 0, w() - sw, h());
  if (sh < h()) fl_rectf(0, sh, sw, h() - sh);
}

namespace {

// A control text as shown: "&x" underlines x in Windows, here the marker
// is dropped ("&&" stays one "&"), unless the style asks for none.
std::string ShownText(const std::string& text, bool prefixes) {
  if (!prefixes) return text;
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace

void NativeWindow::DrawControl() {
  const ControlView& v = view_;
  fl_font(FL_HELVETICA, kControlFontSize);
  const Fl_Color ink = v.enabled ? FL_FOREGROUND_COLOR : FL_INACTIVE_COLOR;
  switch (v.look) {
    case Look::Dialog:
      fl_rectf(0, 0, w(), h(), FL_BACKGROUND_COLOR);
      break;
    case Look::Text: {
      fl_rectf(0, 0, w(), h(), FL_BACKGROUND_COLOR);
      Fl_Align align = FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_CLIP;
      const DWORD type = v.style & SS_TYPEMASK;
      align |= type == SS_CENTER ? FL_ALIGN_CENTER : type == SS_RIGHT ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT;
      if (type != SS_SIMPLE && type != SS_LEFTNOWORDWRAP) align |= FL_ALIGN_WRAP;
      fl_color(ink);
      fl_draw(ShownText(v.text, !(v.style & SS_NOPREFIX)).c_str(), 0, 0, w(), h(), align, nullptr, 0);
      break;
    }
    case Look::Edit: {
      const bool readOnly = (v.style & ES_READONLY) || !v.enabled;
      fl_draw_box(FL_DOWN_BOX, 0, 0, w(), h(), readOnly ? FL_BACKGROUND_COLOR : FL_BACKGROUND2_COLOR);
      const int base = (h() + fl_height()) / 2 - fl_descent();
      fl_push_clip(2, 2, w() - 4, h() - 4);
      const int x0 = kEditMargin;
      const double from = fl_width(v.text.c_str(), static_cast<int>(v.selFrom));
      const double to = fl_width(v.text.c_str(), static_cast<int>(v.selTo));
      if (v.focused && v.selTo > v.selFrom) {
        fl_rectf(x0 + static_cast<int>(from), 3, static_cast<int>(to - from) + 1, h() - 6, FL_SELECTION_COLOR);
      }
      fl_color(ink);
      fl_draw(v.text.c_str(), x0, base);
      if (v.focused && v.selTo > v.selFrom) {
        // The selected part again, readable on its highlight.
        fl_color(fl_contrast(FL_FOREGROUND_COLOR, FL_SELECTION_COLOR));
        fl_draw(v.text.c_str() + v.selFrom, static_cast<int>(v.selTo - v.selFrom), x0 + static_cast<int>(from), base);
      } else if (v.focused && !readOnly) {
        fl_color(FL_FOREGROUND_COLOR);
        const int cx = x0 + static_cast<int>(from);
        fl_line(cx, 4, cx, h() - 5);
      }
      fl_pop_clip();
      break;
    }
    case Look::Button: {
      const bool isDefault = (v.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
      int x = 0, y = 0, bw = w(), bh = h();
      if (isDefault) {
        fl_rect(0, 0, w(), h(), FL_FOREGROUND_COLOR);
        x = y = 1;
        bw -= 2;
        bh -= 2;
      }
      fl_draw_box(v.pressed ? FL_DOWN_BOX : FL_UP_BOX, x, y, bw, bh, FL_BACKGROUND_COLOR);
      fl_color(ink);
      fl_draw(ShownText(v.text, true).c_str(), x, y, bw, bh, FL_ALIGN_CENTER | FL_ALIGN_CLIP, nullptr, 0);
      if (v.focused) {
        fl_color(FL_FOREGROUND_COLOR);
        fl_line_style(FL_DOT);
        fl_rect(x + 4, y + 4, bw - 8, bh - 8);
        fl_line_style(0);
      }
      break;
    }
    case Look::GroupBox: {
      fl_rectf(0, 0, w(), h(), FL_BACKGROUND_COLOR);
      const int top = fl_height() / 2;
      fl_draw_box(FL_ENGRAVED_FRAME, 0, top, w(), h() - top, FL_BACKGROUND_COLOR);
      const std::string label = ShownText(v.text, true);
      if (!label.empty()) {
        const int tw = static_cast<int>(fl_width(label.c_str())) + 4;
        fl_rectf(6, 0, tw, fl_height(), FL_BACKGROUND_COLOR);
        fl_color(ink);
        fl_draw(label.c_str(), 8, fl_height() - fl_descent());
      }
      break;
    }
    case Look::Etched:
      fl_rectf(0, 0, w(), h(), FL_BACKGROUND_COLOR);
      fl_draw_box(FL_ENGRAVED_FRAME, 0, 0, std::max(w(), 2), std::max(h(), 2), FL_BACKGROUND_COLOR);
      break;
    case Look::Surface:
      break;
  }
}

void NativeWindow::draw() {
  if (view_.look == Look::Surface)
    DrawSurface();
  else
    DrawControl();
  if (parent()) {
    // The server learns what the item shows, for whoever reads it there.
    const std::string described = view_.text + '\n' + std::to_string(view_.id);
    if (described != described_) {
      described_ = described;
      DescribeNativeWindow(this, view_.text.c_str(), view_.id, view_.className.c_str());
    }
  }
  draw_children();
}

void NativeWindow::resize(int x, int y, int w, int h) {
  const bool changed = x != this->x() || y != this->y() || w != this->w() || h != this->h();
  Fl_Double_Window::resize(x, y, w, h);
  if (changed) backend_.QueueMove(hwnd_, RECT{x, y, x + w, y + h});
}

void NativeWindow::Mouse(headless::MouseAction action) {
  POINT p{Fl::event_x(), Fl::event_y()};
  if (!ClientToScreen(hwnd_, &p)) return;
  UINT modifiers = headless::kNoModifiers;
  const int state = Fl::event_state();
  if (state & FL_SHIFT) modifiers |= headless::kShift;
  if (state & FL_CTRL) modifiers |= headless::kControl;
  if (state & FL_ALT) modifiers |= headless::kAlt;
  (void)DeliverMouse(p, action, modifiers);
}

int NativeWindow::Key(bool down) {
  const UINT vk = VirtualKeyOfFltkKey(Fl::event_key());
  if (!vk) return 0;
  // Key-ups go to the focus widget: keep it the one that took the press.
  if (Fl::focus() != this) Fl::focus(this);
  char32_t ch = 0;
  if (down) ch = FirstCharOfUtf8(Fl::event_text(), Fl::event_length());
  (void)DeliverKey(vk, down, ch);
  return 1;
}

int NativeWindow::handle(int event) {
  using headless::MouseAction;
  switch (event) {
    case FL_PUSH:
    case FL_RELEASE: {
      const bool press = event == FL_PUSH;
      switch (Fl::event_button()) {
        case FL_LEFT_MOUSE: Mouse(press ? MouseAction::LeftDown : MouseAction::LeftUp); break;
        case FL_MIDDLE_MOUSE: Mouse(press ? MouseAction::MiddleDown : MouseAction::MiddleUp); break;
        case FL_RIGHT_MOUSE: Mouse(press ? MouseAction::RightDown : MouseAction::RightUp); break;
        default: return 0;
      }
      if (press && Fl::focus() != this) Fl::focus(this);
      return 1;
    }
    case FL_MOVE:
    case FL_DRAG:
      Mouse(MouseAction::Move);
      return 1;
    case FL_ENTER:
    case FL_LEAVE:
    case FL_FOCUS:
    case FL_UNFOCUS:
      return 1;
    case FL_KEYDOWN:
    case FL_SHORTCUT:
      return Key(true);
    case FL_KEYUP:
      return Key(false);
    default:
      return Fl_Double_Window::handle(event);
  }
}

// --- message boxes ------------------------------------------------------------------------------

struct BoxButton {
  int answer;
  const char* label;
};

std::vector<BoxButton> BoxButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "&Abort"}, {IDRETRY, "&Retry"}, {IDIGNORE, "&Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "&Yes"}, {IDNO, "&No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "&Yes"}, {IDNO, "&No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "&Retry"}, {IDCANCEL, "Cancel"}};
    case MB_CANCELTRYCONTINUE: return {{IDCANCEL, "Cancel"}, {IDTRYAGAIN, "&Try Again"}, {IDCONTINUE, "&Continue"}};
    default: return {{IDOK, "OK"}};
  }
}

struct BoxState {
  Fl_Double_Window* window = nullptr;
  int answer = 0;
};

// What a button of a box answers (FLTK's argument() would take the place
// of the callback's data).
struct BoxChoice {
  BoxState* state;
  int answer;
};

void BoxButtonPressed(Fl_Widget*, void* data) {
  auto* choice = static_cast<BoxChoice*>(data);
  choice->state->answer = choice->answer;
  choice->state->window->hide();
}

int FltkBackend::ShowMessageBox(HWND owner, std::string_view text, std::string_view caption, UINT type) {
  (void)ClaimUiThread();
  if (!OnUiThread()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  const std::vector<BoxButton> buttons = BoxButtonsOf(type);
  std::size_t defaultIndex = (type & MB_DEFMASK) >> 8;
  if (defaultIndex >= buttons.size()) defaultIndex = 0;
  int escapeAnswer = 0;
  for (const BoxButton& b : buttons)
    if (b.answer == IDCANCEL) escapeAnswer = IDCANCEL;
  if (buttons.size() == 1) escapeAnswer = buttons.front().answer;

  const std::string message(text);
  fl_font(FL_HELVETICA, kBoxFontSize);
  int tw = kBoxMaxTextWidth, th = 0;
  fl_measure(message.c_str(), tw, th, 0);
  // A little slack: the label wraps by its own measure, which can round
  // a pixel wider than fl_measure's.
  tw = std::min(std::max(tw, 1), kBoxMaxTextWidth) + kBoxTextSlack;
  const int buttonsWidth = static_cast<int>(buttons.size()) * (kBoxButtonWidth + kBoxButtonGap) - kBoxButtonGap;
  const int width = std::max(tw, buttonsWidth) + 2 * kBoxMargin;
  const int height = th + 3 * kBoxMargin + kBoxButtonHeight;

  int x = (screen_.cx - width) / 2, y = (screen_.cy - height) / 2;
  RECT ownerRect{};
  if (owner && GetWindowRect(owner, &ownerRect)) {
    x = ownerRect.left + ((ownerRect.right - ownerRect.left) - width) / 2;
    y = ownerRect.top + ((ownerRect.bottom - ownerRect.top) - height) / 2;
  }

  Fl_Group::current(nullptr);
  BoxState state;
  const std::string title(caption);
  auto window = std::make_unique<Fl_Double_Window>(std::max(0, x), std::max(0, y), width, height);
  window->copy_label(title.c_str());
  window->xclass("kelvor");
  state.window = window.get();
  state.answer = 0;
  auto* label = new Fl_Box(kBoxMargin, kBoxMargin, width - 2 * kBoxMargin, th);
  label->copy_label(message.c_str());
  label->labelfont(FL_HELVETICA);
  label->labelsize(kBoxFontSize);
  label->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
  int bx = width - kBoxMargin - buttonsWidth;
  const int by = height - kBoxMargin - kBoxButtonHeight;
  Fl_Widget* focus = nullptr;
  std::vector<BoxChoice> choices;
  choices.reserve(buttons.size());
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    Fl_Button* b = i == defaultIndex ? new Fl_Return_Button(bx, by, kBoxButtonWidth, kBoxButtonHeight)
                                     : new Fl_Button(bx, by, kBoxButtonWidth, kBoxButtonHeight);
    b->copy_label(buttons[i].label);
    choices.push_back(BoxChoice{&state, buttons[i].answer});
    b->callback(&BoxButtonPressed, &choices.back());
    if (i == defaultIndex) focus = b;
    bx += kBoxButtonWidth + kBoxButtonGap;
  }
  window->end();
  // Escape and the close button: Cancel where there is one, else the only
  // answer a one-button box has; other boxes stay open.
  struct EscapeState {
    BoxState* box;
    int answer;
  } escape{&state, escapeAnswer};
  window->callback(
      [](Fl_Widget*, void* data) {
        auto* e = static_cast<EscapeState*>(data);
        if (e->answer == 0) return;
        e->box->answer = e->answer;
        e->box->window->hide();
      },
      &escape);
  window->set_modal();
  window->show();
  if (focus) focus->take_focus();
  while (window->shown()) Fl::wait();
  return state.answer ? state.answer : buttons[defaultIndex].answer;
}

}  // namespace

Backend* FltkBackendInstance() {
  static Backend* const instance = []() -> Backend* {
    SIZE screen{};
    if (!OpenFltkDisplay(&screen)) return nullptr;
    return new FltkBackend(screen);
  }();
  return instance;
}

}  // namespace kelvor::user::detail
