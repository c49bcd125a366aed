// Windows: creation and destruction with their message sequences, the
// tree, positions and z-order, visibility and enabling, fields and text.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "backend.h"
#include "classes.h"
#include "core.h"

namespace kelvor::user::detail {

namespace {

// The argument is wider than LONG, so a large value is clamped before the narrowing cast rather
// than wrapped by it.
LONG ClampCoordinate(long long v) {
  return static_cast<LONG>(std::clamp<long long>(v, kMinCoordinate, kMaxCoordinate));
}
// A negative width or height becomes 0, which keeps right >= left and bottom >= top in window
// rectangles.
LONG ClampExtent(long long v) { return static_cast<LONG>(std::clamp<long long>(v, 0, kMaxExtent)); }

LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

// Touching edges count as inside, so a rectangle contains itself.
bool Contains(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// The number of parents above w: 0 for a top-level window, 1 for its child. Owners do not count.
int DepthLocked(const Window& w) {
  int depth = 0;
  HWND p = w.parent;
  while (p) {
    auto* pw = static_cast<Window*>(HandleLookup(p, HandleKind::Window));
    if (!pw) break;
    ++depth;
    p = pw->parent;
  }
  return depth;
}

// The levels below w, 0 without children. SetParent adds it to the new parent's depth to keep the
// deepest descendant under kMaxNestingDepth.
int SubtreeHeightLocked(const Window& w) {
  int h = 0;
  for (HWND c : w.children)
    if (auto* cw = static_cast<Window*>(HandleLookup(c, HandleKind::Window)))
      h = std::max(h, 1 + SubtreeHeightLocked(*cw));
  return h;
}

void UnlinkLocked(const Window& w) {
  auto& siblings = SiblingsLocked(w);
  siblings.erase(std::remove(siblings.begin(), siblings.end(), w.hwnd), siblings.end());
}

// Every window and every queued message that refers to hwnd forgets it,
// then the handle is retired. Children still attached go first.
void RetireLocked(Window* w, std::vector<std::pair<HDC, SurfaceProvider*>>& dcs) {
  UserState& s = State();
  const HWND hwnd = w->hwnd;
  // Works on a copy, because each child unlinks itself from w->children while it is retired.
  for (HWND c : std::vector<HWND>(w->children))
    if (auto* cw = static_cast<Window*>(HandleLookup(c, HandleKind::Window))) RetireLocked(cw, dcs);
  // The DCs are just collected here; the caller releases them once the lock is gone.
  TakeDcsOfLocked(hwnd, dcs);
  if (ThreadQueue* q = QueueOfLocked(w->thread)) {
    auto refers = [hwnd](const QueuedMessage& m) { return m.msg.hwnd == hwnd; };
    // PostMessageA puts a window's messages in its own thread's queue, so this queue is the one to
    // clean. Retrieval then does not hand out messages for a retired handle.
    q->posted.erase(std::remove_if(q->posted.begin(), q->posted.end(), refers), q->posted.end());
    q->input.erase(std::remove_if(q->input.begin(), q->input.end(), refers), q->input.end());
    if (q->focus == hwnd) q->focus = 0;
  }
  if (s.capture == hwnd) s.capture = 0;
  if (s.lastClick.hwnd == hwnd) s.lastClick.valid = false;
  // Owned windows are not retired along with their owner; they lose the link. DestroyWindowImpl
  // destroys them beforehand, so this matters for windows retired without it.
  for (HWND t : s.topLevel)
    if (auto* tw = static_cast<Window*>(HandleLookup(t, HandleKind::Window)); tw && tw->owner == hwnd)
      tw->owner = 0;
  UnlinkLocked(*w);
  // Balances the increment made in CreateWindowUnguarded when the window was linked.
  --w->cls->windows;
  (void)HandleRelease(hwnd, HandleKind::Window);
  // w is gone after this, so callers may not use the pointer again.
  delete w;
}

// The whole tree is marked before any destruction message is sent. A handler that calls
// DestroyWindow on one of these windows then gets TRUE at once, and one that tries to create a
// window under them is refused.
void MarkDestroyingLocked(Window& w) {
  w.life = Life::Destroying;
  for (HWND c : w.children)
    if (auto* cw = static_cast<Window*>(HandleLookup(c, HandleKind::Window))) MarkDestroyingLocked(*cw);
}

// Returns a copy so that the callers can send messages to the children without holding the lock,
// while handlers change the tree.
std::vector<HWND> ChildrenOf(HWND hwnd) {
  std::lock_guard lock(State().mutex);
  auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window));
  return w ? w->children : std::vector<HWND>{};
}

WNDPROC ProcOf(HWND hwnd) {
  std::lock_guard lock(State().mutex);
  auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window));
  return w ? w->proc : nullptr;
}

// Looks the procedure up for each message, so a handler that replaces it affects the next one.
// There is no owner-thread check as in SendMessageA; callers here have checked that or made the
// window themselves.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return CallProc(ProcOf(hwnd), hwnd, message, wParam, lParam);
}

// WM_PARENTNOTIFY up the chain of child windows that want it.
void SendParentNotify(HWND child, UINT event) {
  HWND cur = child;
  LONG_PTR id = 0;
  bool first = true;
  // The bound ends the walk even if handlers rearrange the parents while it runs.
  for (int guard = 0; guard < kMaxNestingDepth; ++guard) {
    HWND parent = 0;
    {
      std::lock_guard lock(State().mutex);
      auto* w = static_cast<Window*>(HandleLookup(cur, HandleKind::Window));
      if (!w || !(w->style & WS_CHILD) || (w->exStyle & WS_EX_NOPARENTNOTIFY) || !w->parent) return;
      // The id of the window that started the walk goes to each ancestor; it is not replaced by
      // that of the window in between.
      if (first) id = w->id;
      parent = w->parent;
    }
    first = false;
    // The low word holds the event and the high word the low 16 bits of the id; lParam carries the
    // original child's handle.
    Send(parent, WM_PARENTNOTIFY, MAKEWPARAM(static_cast<WORD>(event), LOWORD(static_cast<std::uintptr_t>(id))),
         static_cast<LPARAM>(child));
    cur = parent;
  }
}

// WM_DESTROY reaches a parent before its children, so its handler can still use them.
void SendDestroyTree(HWND hwnd, bool sendOwn) {
  if (sendOwn) Send(hwnd, WM_DESTROY, 0, 0);
  for (HWND c : ChildrenOf(hwnd)) SendDestroyTree(c, true);
}

// WM_NCDESTROY goes the other way, children first, so each window gets it after its descendants
// are gone. The record is retired after the handler returns, which lets the handler still read the
// window's fields.
void NcDestroyTree(HWND hwnd) {
  for (HWND c : ChildrenOf(hwnd)) NcDestroyTree(c);
  bool native = false;
  {
    std::lock_guard lock(State().mutex);
    auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window));
    if (!w) return;
    native = w->native;
  }
  Send(hwnd, WM_NCDESTROY, 0, 0);
  if (native)
    if (Backend* b = ActiveBackend()) b->DestroyNativeWindow(hwnd);
  std::vector<std::pair<HDC, SurfaceProvider*>> dcs;
  {
    std::lock_guard lock(State().mutex);
    // Looked up again because the handler ran without the lock.
    if (auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window))) RetireLocked(w, dcs);
  }
  for (auto& [hdc, issuer] : dcs) ReleaseTakenDc(hdc, issuer);
}

// The whole destruction; sendOwnDestroy is false when WM_NCCREATE refused
// the window, which then never saw WM_CREATE.
BOOL DestroyWindowImpl(HWND hwnd, bool sendOwnDestroy) {
  std::vector<HWND> owned;
  {
    UserState& s = State();
    std::lock_guard lock(s.mutex);
    Window* w = FindOwnWindowLocked(hwnd);
    if (!w) return FALSE;
    // A nested call from one of the destruction messages ends here and leaves the work to the
    // outer call.
    if (w->life == Life::Destroying) return TRUE;
    for (HWND t : s.topLevel)
      if (auto* tw = static_cast<Window*>(HandleLookup(t, HandleKind::Window)); tw && tw->owner == hwnd)
        owned.push_back(t);
  }
  // Owned windows go first, through the full sequence. Their handlers run arbitrary code, so hwnd
  // is looked up afresh below.
  for (HWND o : owned) (void)DestroyWindow(o);

  bool visible = false;
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return TRUE;  // an owned window's handler destroyed it
    if (w->life == Life::Destroying) return TRUE;
    MarkDestroyingLocked(*w);
    visible = (w->style & WS_VISIBLE) != 0;
  }
  // The parents are told while the window is still linked to them. Focus, capture and visibility
  // go next, so the window has given them up by the time WM_DESTROY arrives.
  if (sendOwnDestroy) SendParentNotify(hwnd, WM_DESTROY);
  DropFocusFrom(hwnd, 0);
  DropCaptureFrom(hwnd);
  // Hiding through the normal path invalidates the area the window covered in its parent and sends
  // the position messages.
  if (visible)
    (void)SetWindowPosInternal(hwnd, 0, 0, 0, 0, 0,
                               SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // With sendOwnDestroy false the window itself is skipped, but children it may already have still
  // get WM_DESTROY.
  SendDestroyTree(hwnd, sendOwnDestroy);
  NcDestroyTree(hwnd);
  return TRUE;
}

// Marks a window and its visible descendants for a full repaint with erase. The explicit recursion
// is needed for windows with WS_CLIPCHILDREN, where InvalidateLocked does not go down to the
// children.
void InvalidateTreeLocked(Window& w) {
  InvalidateLocked(w, nullptr, true);
  for (HWND c : w.children)
    if (auto* cw = static_cast<Window*>(HandleLookup(c, HandleKind::Window)); cw && (cw->style & WS_VISIBLE))
      InvalidateTreeLocked(*cw);
}

// What became visible when a window changed size, for classes that do not
// redraw everything.
void InvalidateGrowthLocked(Window& w, LONG oldW, LONG oldH, LONG newW, LONG newH) {
  const UINT cs = w.cls->style;
  // A class with these styles repaints in full when that dimension changes, in either direction.
  // Otherwise shrinking invalidates nothing.
  if (((cs & CS_HREDRAW) && oldW != newW) || ((cs & CS_VREDRAW) && oldH != newH)) {
    InvalidateLocked(w, nullptr, true);
    return;
  }
  // Growing from 100x50 to 120x50 invalidates {100,0,120,50}. Growing to 120x80 adds
  // {0,50,120,80}, and as updates are joined to one bounding box the result is the whole
  // {0,0,120,80}.
  if (newW > oldW) {
    RECT strip{oldW, 0, newW, newH};
    InvalidateLocked(w, &strip, true);
  }
  if (newH > oldH) {
    RECT strip{0, oldH, newW, newH};
    InvalidateLocked(w, &strip, true);
  }
}

// The front of the sibling list is the top of the z-order. False if the window is not in its list.
bool ReorderLocked(Window& w, HWND insertAfter) {
  auto& siblings = SiblingsLocked(w);
  auto self = std::find(siblings.begin(), siblings.end(), w.hwnd);
  if (self == siblings.end()) return false;
  siblings.erase(self);
  // The topmost values act like HWND_TOP: there is no separate layer of topmost windows.
  if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
    siblings.insert(siblings.begin(), w.hwnd);
  } else if (insertAfter == HWND_BOTTOM) {
    siblings.push_back(w.hwnd);
  } else {
    // Searched after the window's own entry was erased, since the erase shifts positions and
    // invalidates iterators. A sibling that has vanished puts the window at the bottom.
    auto it = std::find(siblings.begin(), siblings.end(), insertAfter);
    siblings.insert(it == siblings.end() ? siblings.end() : it + 1, w.hwnd);
  }
  return true;
}

// local is relative to w. Hidden and disabled children are passed over, so the point falls to a
// sibling further down or to the parent. Right and bottom edges are outside: a child {0,0,10,10}
// is not hit at x = 10.
HWND HitTestChildrenLocked(const Window& w, POINT local) {
  for (HWND c : w.children) {
    auto* cw = static_cast<Window*>(HandleLookup(c, HandleKind::Window));
    if (!cw || !(cw->style & WS_VISIBLE) || (cw->style & WS_DISABLED)) continue;
    if (local.x >= cw->rect.left && local.x < cw->rect.right && local.y >= cw->rect.top &&
        local.y < cw->rect.bottom) {
      HWND deeper = HitTestChildrenLocked(*cw, POINT{local.x - cw->rect.left, local.y - cw->rect.top});
      return deeper ? deeper : c;
    }
  }
  return 0;
}

}  // namespace

HWND HitTestLocked(POINT screen) {
  for (HWND t : State().topLevel) {
    auto* w = static_cast<Window*>(HandleLookup(t, HandleKind::Window));
    if (!w || !(w->style & WS_VISIBLE)) continue;
    if (screen.x < w->rect.left || screen.x >= w->rect.right || screen.y < w->rect.top ||
        screen.y >= w->rect.bottom)
      continue;
    // A disabled top-level window is the answer itself and its children are not tried. Unlike a
    // disabled child, it does not let the point through to what lies beneath.
    if (w->style & WS_DISABLED) return t;
    HWND c = HitTestChildrenLocked(*w, POINT{screen.x - w->rect.left, screen.y - w->rect.top});
    return c ? c : t;
  }
  return 0;
}

// The path for moves, sizes, z-order and show or hide. It works in steps: check and fill in wp,
// let WM_WINDOWPOSCHANGING edit it, apply the result under the lock, then tell the backend and
// send WM_WINDOWPOSCHANGED. The lock is released around messages and backend calls.
BOOL SetWindowPosInternal(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindOwnWindowLocked(hwnd);
    if (!w) return FALSE;
    if (!(flags & SWP_NOZORDER) && insertAfter != HWND_TOP && insertAfter != HWND_BOTTOM &&
        insertAfter != HWND_TOPMOST && insertAfter != HWND_NOTOPMOST) {
      Window* a = FindWindowLocked(insertAfter);
      if (!a) return FALSE;
      const auto& siblings = SiblingsLocked(*w);
      // The window to go behind has to be another child of the same parent, or another top-level
      // window for a top-level one.
      if (insertAfter == hwnd || std::find(siblings.begin(), siblings.end(), insertAfter) == siblings.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
    }
    // Fills in the present position, and the size below, so the handler sees real values instead
    // of ignored arguments.
    if (flags & SWP_NOMOVE) {
      wp.x = w->rect.left;
      wp.y = w->rect.top;
    }
    if (flags & SWP_NOSIZE) {
      wp.cx = Width(w->rect);
      wp.cy = Height(w->rect);
    }
  }
  if (!(flags & SWP_NOSENDCHANGING)) Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));

  bool moved = false, sized = false, shown = false, hidden = false, native = false;
  RECT newRect{};
  HWND parent = 0;
  {
    std::lock_guard lock(State().mutex);
    // The handler may have destroyed the window, so the pointer from the first block cannot be
    // used.
    Window* w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    const RECT old = w->rect;
    // From here the flags are those the handler left in wp, not the argument.
    const UINT f = wp.flags;
    const LONG nx = (f & SWP_NOMOVE) ? old.left : ClampCoordinate(wp.x);
    const LONG ny = (f & SWP_NOMOVE) ? old.top : ClampCoordinate(wp.y);
    const LONG nw = (f & SWP_NOSIZE) ? Width(old) : ClampExtent(wp.cx);
    const LONG nh = (f & SWP_NOSIZE) ? Height(old) : ClampExtent(wp.cy);
    newRect = RECT{nx, ny, nx + nw, ny + nh};
    moved = nx != old.left || ny != old.top;
    sized = nw != Width(old) || nh != Height(old);
    if (!(f & SWP_NOZORDER)) (void)ReorderLocked(*w, wp.hwndInsertAfter);
    const bool wasVisible = (w->style & WS_VISIBLE) != 0;
    // If both flags are set on a hidden window, showing wins.
    if ((f & SWP_SHOWWINDOW) && !wasVisible) {
      w->style |= WS_VISIBLE;
      shown = true;
    } else if ((f & SWP_HIDEWINDOW) && wasVisible) {
      w->style &= ~WS_VISIBLE;
      hidden = true;
    }
    // Stored, like the visible bit above, before the invalidations below: InvalidateLocked reads
    // the current rectangle and ignores windows that are not visible.
    w->rect = newRect;
    parent = w->parent;
    native = w->native;
    // The parent is invalidated over the old rectangle when part of it is no longer covered.
    // Moving {0,0,50,50} to {10,0,60,50} does that; growing it to {0,0,60,50} does not, as the new
    // one contains the old.
    if (!(f & SWP_NOREDRAW)) {
      // What the window uncovered in its parent.
      if (parent && wasVisible && (hidden || ((moved || sized) && !Contains(newRect, old))))
        if (auto* pw = static_cast<Window*>(HandleLookup(parent, HandleKind::Window)))
          InvalidateLocked(*pw, &old, true);
      if (shown)
        InvalidateTreeLocked(*w);
      else if (sized && !hidden)
        InvalidateGrowthLocked(*w, Width(old), Height(old), nw, nh);
    }
    // WM_WINDOWPOSCHANGED reports the clamped values in use, and the two client flags tell
    // DefWindowProcA whether WM_MOVE and WM_SIZE are due.
    wp.x = nx;
    wp.y = ny;
    wp.cx = nw;
    wp.cy = nh;
    wp.flags = f | (moved ? 0 : SWP_NOCLIENTMOVE) | (sized ? 0 : SWP_NOCLIENTSIZE);
  }
  if (native) {
    if (Backend* b = ActiveBackend()) {
      if (moved || sized) b->MoveNativeWindow(hwnd, newRect);
      if (shown || hidden) b->ShowNativeWindow(hwnd, shown);
    }
  }
  if (hidden) DropFocusFrom(hwnd, parent);
  Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  return TRUE;
}

// Drops a thread's windows without sending them messages, so it does not depend on their
// procedures. DestroyThreadWindows is the variant that runs the full message sequence on the
// calling thread.
void RetireThreadWindows(std::thread::id thread) {
  std::vector<HWND> natives;
  std::vector<std::pair<HDC, SurfaceProvider*>> dcs;
  {
    UserState& s = State();
    std::lock_guard lock(s.mutex);
    // A copy, since RetireLocked takes each window out of topLevel.
    for (HWND t : std::vector<HWND>(s.topLevel)) {
      auto* w = static_cast<Window*>(HandleLookup(t, HandleKind::Window));
      if (!w || w->thread != thread) continue;
      // The native handles are gathered before retiring, because afterwards the records that tell
      // which windows are native are gone.
      std::vector<HWND> all{t};
      CollectDescendantsLocked(t, all);
      for (HWND h : all)
        if (auto* hw = static_cast<Window*>(HandleLookup(h, HandleKind::Window)); hw && hw->native)
          natives.push_back(h);
      RetireLocked(w, dcs);
    }
    // The queue goes after the windows, since RetireLocked still looks it up to clean it.
    s.threads.erase(thread);
  }
  if (Backend* b = ActiveBackend())
    for (HWND h : natives) b->DestroyNativeWindow(h);
  for (auto& [hdc, issuer] : dcs) ReleaseTakenDc(hdc, issuer);
}

void DestroyThreadWindows() {
  std::vector<HWND> mine;
  {
    std::lock_guard lock(State().mutex);
    // Handles are collected first because DestroyWindow takes the lock and changes this list. A
    // window that an earlier one took with it is no longer found, which does no harm.
    for (HWND t : State().topLevel)
      if (auto* w = static_cast<Window*>(HandleLookup(t, HandleKind::Window));
          w && w->thread == std::this_thread::get_id())
        mine.push_back(t);
  }
  for (HWND h : mine) (void)DestroyWindow(h);
}

}  // namespace kelvor::user::detail

using namespace kelvor::user::detail;
using kelvor::HandleAllocate;
using kelvor::HandleKind;
using kelvor::HandleLookup;
using kelvor::user::SurfaceProvider;

// --- creation and destruction ------------------------------------------------------------------

namespace {

// CreateWindowExA's work; *made is the window's handle as soon as it has
// one, so that a failure midway can take the window back.
HWND CreateWindowUnguarded(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                           int width, int height, HWND hwndParent, HMENU menu, HINSTANCE instance,
                           LPVOID param, HWND* made) {
  Backend* backend = ActiveBackend();
  if (!backend) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  const bool child = (style & WS_CHILD) != 0;
  std::string title;
  if (windowName) {
    // Exactly kMaxWindowTextLength bytes pass; one more is refused, and the extra byte read is
    // enough to tell.
    const std::size_t n = strnlen(windowName, kMaxWindowTextLength + 1);
    if (n > kMaxWindowTextLength) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    title.assign(windowName, n);
  }

  // CW_USEDEFAULT counts in x and in width. It then decides for y or height as well, whose own
  // value is ignored. Defaults are 0 for children and the kDefault constants for top-level
  // windows.
  LONG px = 0, py = 0, pw = 0, ph = 0;
  if (child) {
    px = x == CW_USEDEFAULT ? 0 : ClampCoordinate(x);
    py = x == CW_USEDEFAULT ? 0 : ClampCoordinate(y);
    pw = width == CW_USEDEFAULT ? 0 : ClampExtent(width);
    ph = width == CW_USEDEFAULT ? 0 : ClampExtent(height);
  } else {
    px = x == CW_USEDEFAULT ? kDefaultTopLevelX : ClampCoordinate(x);
    py = x == CW_USEDEFAULT ? kDefaultTopLevelY : ClampCoordinate(y);
    pw = width == CW_USEDEFAULT ? kDefaultTopLevelWidth : ClampExtent(width);
    ph = width == CW_USEDEFAULT ? kDefaultTopLevelHeight : ClampExtent(height);
  }

  HWND hwnd = 0;
  HWND linkedParent = 0;
  {
    UserState& s = State();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<WindowClass> cls = FindClassLocked(className, instance);
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return 0;
    }
    Window* parent = nullptr;
    if (hwndParent) {
      // The parent, or the owner for a window without WS_CHILD, has to belong to the calling
      // thread.
      parent = FindOwnWindowLocked(hwndParent);
      if (!parent) return 0;
      // The new child would sit one level below its parent, and that level must stay under the
      // limit. Ownership adds no depth, so it is not limited here.
      if (parent->life == Life::Destroying || (child && DepthLocked(*parent) + 1 >= kMaxNestingDepth)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
    } else if (child) {
      SetLastError(ERROR_TLW_WITH_WSCHILD);
      return 0;
    }
    (void)MyQueueLocked();

    // Owned here until the handle table holds it: the fields below
    // allocate, and running out of memory must not strand the record.
    auto owned = std::make_unique<Window>();
    Window* w = owned.get();
    w->thread = std::this_thread::get_id();
    // The window shares the class record, which keeps it in existence as long as the window refers
    // to it.
    w->cls = cls;
    w->proc = cls->proc;
    w->style = style & ~WS_VISIBLE;  // ShowWindow below makes it visible
    w->exStyle = exStyle;
    w->rect = RECT{px, py, px + pw, py + ph};
    w->id = static_cast<LONG_PTR>(menu);
    w->instance = instance;
    // The extra bytes start as zeros; GetField and SetField reach them by nonnegative index.
    w->extra.assign(static_cast<std::size_t>(cls->wndExtra), 0);
    hwnd = HandleAllocate(HandleKind::Window, w);
    if (!hwnd) return 0;
    *made = hwnd;
    w->hwnd = hwnd;
    if (child) {
      // If the list cannot grow, the handle is released here and the record is freed by owned, so
      // nothing refers to the half-made window.
      try {
        parent->children.push_back(hwnd);  // new children go to the bottom, as dialog items do
      } catch (const std::bad_alloc&) {
        (void)HandleRelease(hwnd, HandleKind::Window);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      w->parent = hwndParent;
      linkedParent = hwndParent;
    } else {
      if (parent) {
        // The owner is always a top-level window.
        Window* top = parent;
        while (top->parent)
          if (auto* up = static_cast<Window*>(HandleLookup(top->parent, HandleKind::Window)))
            top = up;
          else
            break;
        w->owner = top->hwnd;
      }
      try {
        // New top-level windows go to the front, on top of the others, while children are added at
        // the bottom.
        s.topLevel.insert(s.topLevel.begin(), hwnd);
      } catch (const std::bad_alloc&) {
        (void)HandleRelease(hwnd, HandleKind::Window);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
    }
    ++cls->windows;
    // From here the record belongs to the handle table, and RetireLocked is what deletes it.
    owned.release();
  }

  // Called without the lock. On failure the window is retired directly, without destruction
  // messages, as it has not received any message yet.
  if (!backend->CreateNativeWindow(hwnd, linkedParent, RECT{px, py, px + pw, py + ph}, style, title)) {
    std::vector<std::pair<HDC, SurfaceProvider*>> dcs;
    {
      std::lock_guard lock(State().mutex);
      if (auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window))) RetireLocked(w, dcs);
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  {
    std::lock_guard lock(State().mutex);
    // Set after the backend has succeeded, so that later DestroyNativeWindow calls are made for
    // windows it really has.
    if (auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window))) w->native = true;
  }

  // Holds the geometry after defaults and clamping, but the style as requested: WS_VISIBLE is
  // present here although the record does not have it yet.
  CREATESTRUCTA cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = hwndParent;
  cs.cy = ph;
  cs.cx = pw;
  cs.y = py;
  cs.x = px;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = windowName;
  cs.lpszClass = className;
  cs.dwExStyle = exStyle;

  // Asked after messages to the window, since a handler may have destroyed it. A window that is
  // being destroyed counts as gone.
  auto alive = [hwnd] {
    std::lock_guard lock(State().mutex);
    auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window));
    return w != nullptr && w->life != Life::Destroying;
  };

  if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    // false because the window has not seen WM_CREATE: it gets WM_NCDESTROY but no WM_DESTROY, and
    // its parents are not notified. The error is set afterwards, as the destruction may change it.
    if (alive()) (void)DestroyWindowImpl(hwnd, false);
    SetLastError(ERROR_CANCELLED);
    return 0;
  }
  if (!alive()) {
    SetLastError(ERROR_CANCELLED);
    return 0;
  }
  {
    std::lock_guard lock(State().mutex);
    // The window counts as fully alive once WM_NCCREATE is accepted, before WM_CREATE is sent.
    if (auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window))) w->life = Life::Alive;
  }
  // Just -1 refuses at this point; 0 and other values go on. The window then goes through the
  // complete destruction.
  if (Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    if (alive()) (void)DestroyWindowImpl(hwnd, true);
    SetLastError(ERROR_CANCELLED);
    return 0;
  }
  if (!alive()) {
    SetLastError(ERROR_CANCELLED);
    return 0;
  }
  // The WM_CREATE handler may have moved or resized the window, so the current rectangle is
  // reported, not the requested one.
  RECT now{px, py, px + pw, py + ph};
  {
    std::lock_guard lock(State().mutex);
    if (auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window))) now = w->rect;
  }
  Send(hwnd, WM_SIZE, SIZE_RESTORED,
       MAKELPARAM(static_cast<WORD>(Width(now)), static_cast<WORD>(Height(now))));
  Send(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(now.left), static_cast<WORD>(now.top)));
  // Parents hear of the child once its creation messages have succeeded, and it is shown last,
  // when it is ready to paint.
  if (child) SendParentNotify(hwnd, WM_CREATE);
  if (style & WS_VISIBLE) (void)ShowWindow(hwnd, SW_SHOW);
  // Showing and notifying run handlers too, so a dead handle must still be ruled out before
  // returning.
  if (!alive()) {
    SetLastError(ERROR_CANCELLED);
    return 0;
  }
  return hwnd;
}
}  // namespace

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND hwndParent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  HWND made = 0;
  // Covers memory running out anywhere in the work. made is 0 if it happened before a handle
  // existed, and then there is no window to take back.
  try {
    return CreateWindowUnguarded(exStyle, className, windowName, style, x, y, width, height, hwndParent, menu,
                                 instance, param, &made);
  } catch (const std::bad_alloc&) {
    // Out of memory midway: the half-made window goes again, and the
    // caller hears of a failure rather than an exception.
    if (made != 0) {
      try {
        (void)DestroyWindowImpl(made, false);
      } catch (const std::bad_alloc&) {
      }
    }
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

BOOL DestroyWindow(HWND hwnd) { return DestroyWindowImpl(hwnd, true); }

BOOL IsWindow(HWND hwnd) {
  std::lock_guard lock(State().mutex);
  return HandleLookup(hwnd, HandleKind::Window) != nullptr ? TRUE : FALSE;
}

// --- the tree ---------------------------------------------------------------------------------

HWND GetParent(HWND hwnd) {
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  if (w->parent) return w->parent;
  // The owner is reported for WS_POPUP windows alone. For others GetWindow with GW_OWNER gives it.
  return (w->style & WS_POPUP) ? w->owner : 0;
}

// Returns the previous parent, so 0 means either a failure or a window that was top-level before.
// The rectangle keeps its numbers, which are now relative to the new parent.
HWND SetParent(HWND hwnd, HWND newParent) {
  HWND oldParent = 0;
  RECT rect{};
  bool native = false;
  {
    UserState& s = State();
    std::lock_guard lock(s.mutex);
    Window* w = FindOwnWindowLocked(hwnd);
    if (!w) return 0;
    Window* np = nullptr;
    if (newParent) {
      np = FindOwnWindowLocked(newParent);
      if (!np) return 0;
      // Refuses a loop, a dying parent and a tree that would get too deep. For a window with one
      // level of children, under a parent at depth 2, the deepest level is 2 + 1 + 1 = 4, and that
      // must be below the limit.
      if (IsSelfOrDescendantLocked(hwnd, newParent) || np->life == Life::Destroying ||
          DepthLocked(*np) + 1 + SubtreeHeightLocked(*w) >= kMaxNestingDepth) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
    }
    oldParent = w->parent;
    if (oldParent == newParent) return oldParent;
    // Judged while the window is still in its old place; the area it leaves in the old parent
    // needs repainting.
    const bool visible = VisibleChainLocked(*w);
    if (visible && oldParent)
      if (auto* op = static_cast<Window*>(HandleLookup(oldParent, HandleKind::Window)))
        InvalidateLocked(*op, &w->rect, true);
    // Has to come before w->parent changes, since the sibling list to remove it from is that of
    // the old parent.
    UnlinkLocked(*w);
    w->parent = newParent;
    if (np) {
      // A child window has no owner, so the link is dropped. Becoming top-level does not set a new
      // one.
      w->owner = 0;
      np->children.insert(np->children.begin(), hwnd);
    } else {
      s.topLevel.insert(s.topLevel.begin(), hwnd);
    }
    if (VisibleChainLocked(*w)) InvalidateTreeLocked(*w);
    rect = w->rect;
    native = w->native;
  }
  if (native)
    if (Backend* b = ActiveBackend()) b->ReparentNativeWindow(hwnd, newParent, rect);
  return oldParent;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  switch (flags) {
    case GA_PARENT:
      return w->parent;
    case GA_ROOT:
    case GA_ROOTOWNER: {
      Window* cur = w;
      // GA_ROOT climbs parents; GA_ROOTOWNER goes on from a top-level window to its owner. The
      // bound guarantees an end whatever the owner links look like.
      for (int guard = 0; guard <= kMaxNestingDepth * 2; ++guard) {
        HWND up = cur->parent;
        if (!up && flags == GA_ROOTOWNER) up = cur->owner;
        if (!up) break;
        auto* next = static_cast<Window*>(HandleLookup(up, HandleKind::Window));
        if (!next) break;
        cur = next;
      }
      return cur->hwnd;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard lock(State().mutex);
  if (!HandleLookup(parent, HandleKind::Window)) return FALSE;
  // A window is not its own child, though the descendant test counts it.
  return hwnd != parent && IsSelfOrDescendantLocked(parent, hwnd) ? TRUE : FALSE;
}

// The sibling list runs from top to bottom: GW_HWNDNEXT is the window just below and GW_HWNDPREV
// the one just above. Both give 0 at the ends.
HWND GetWindow(HWND hwnd, UINT relation) {
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  switch (relation) {
    case GW_CHILD:
      return w->children.empty() ? 0 : w->children.front();
    case GW_OWNER:
      return w->owner;
    case GW_HWNDFIRST:
    case GW_HWNDLAST:
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      const auto& siblings = SiblingsLocked(*w);
      if (siblings.empty()) return 0;
      if (relation == GW_HWNDFIRST) return siblings.front();
      if (relation == GW_HWNDLAST) return siblings.back();
      auto it = std::find(siblings.begin(), siblings.end(), hwnd);
      if (it == siblings.end()) return 0;
      if (relation == GW_HWNDNEXT) return it + 1 == siblings.end() ? 0 : *(it + 1);
      return it == siblings.begin() ? 0 : *(it - 1);
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

namespace {

// Works on a snapshot without the lock, so callbacks may create and destroy windows. Those
// destroyed meanwhile are skipped, new ones are not visited. The result is TRUE even when the
// callback stops the walk.
BOOL Enumerate(std::vector<HWND> list, WNDENUMPROC proc, LPARAM lParam) {
  for (HWND h : list) {
    if (!IsWindow(h)) continue;
    if (!proc(h, lParam)) break;
  }
  return TRUE;
}

}  // namespace

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> list;
  {
    std::lock_guard lock(State().mutex);
    // With a parent the list holds its descendants at all levels. Without one it holds the
    // top-level windows, each followed by its own descendants, whereas EnumWindows stays at the
    // top level.
    if (parent) {
      if (!FindWindowLocked(parent)) return FALSE;
      CollectDescendantsLocked(parent, list);
    } else {
      for (HWND t : State().topLevel) {
        list.push_back(t);
        CollectDescendantsLocked(t, list);
      }
    }
  }
  return Enumerate(std::move(list), proc, lParam);
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
  if (!proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> list;
  {
    std::lock_guard lock(State().mutex);
    list = State().topLevel;
  }
  return Enumerate(std::move(list), proc, lParam);
}

// Looks at direct children alone. If several share an id, the topmost one is returned.
HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(dialog);
  if (!w) return 0;
  for (HWND c : w->children)
    if (auto* cw = static_cast<Window*>(HandleLookup(c, HandleKind::Window)); cw && cw->id == id) return c;
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return 0;
}

int GetDlgCtrlID(HWND hwnd) {
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w ? static_cast<int>(w->id) : 0;
}

HWND WindowFromPoint(POINT point) {
  std::lock_guard lock(State().mutex);
  return HitTestLocked(point);
}

// --- position and state -----------------------------------------------------------------------

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPosInternal(hwnd, 0, x, y, width, height,
                              SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  return SetWindowPosInternal(hwnd, insertAfter, x, y, cx, cy, flags);
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  *rect = RECT{0, 0, Width(w->rect), Height(w->rect)};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  // A child's rectangle is relative to its parent, so the corner is taken from the screen origin
  // and just the size from the rectangle.
  const POINT o = ScreenOriginLocked(*w);
  *rect = RECT{o.x, o.y, o.x + Width(w->rect), o.y + Height(w->rect)};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  const POINT o = ScreenOriginLocked(*w);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  if (!point) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  const POINT o = ScreenOriginLocked(*w);
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

// A null window stands for the screen, with origin (0,0). Null points are accepted with a count of
// 0, which makes the call a way to ask for the offset.
int MapWindowPoints(HWND hwndFrom, HWND hwndTo, POINT* points, UINT count) {
  if (!points && count > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  POINT from{}, to{};
  {
    std::lock_guard lock(State().mutex);
    if (hwndFrom) {
      Window* w = FindWindowLocked(hwndFrom);
      if (!w) return 0;
      from = ScreenOriginLocked(*w);
    }
    if (hwndTo) {
      Window* w = FindWindowLocked(hwndTo);
      if (!w) return 0;
      to = ScreenOriginLocked(*w);
    }
  }
  // From a window at (100,50) to one at (30,20) the offset is (70,30), so the point (5,5) becomes
  // (75,35). The return value packs the same offset, and is 0 as well when both origins agree.
  const LONG dx = from.x - to.x;
  const LONG dy = from.y - to.y;
  for (UINT i = 0; i < count; ++i) {
    points[i].x += dx;
    points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

// Returns whether the window was visible before, not whether the call worked. Commands other than
// SW_HIDE all show the window.
BOOL ShowWindow(HWND hwnd, int command) {
  bool wasVisible = false;
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindOwnWindowLocked(hwnd);
    if (!w) return FALSE;
    wasVisible = (w->style & WS_VISIBLE) != 0;
  }
  const bool show = command != SW_HIDE;
  if (show == wasVisible) return wasVisible ? TRUE : FALSE;
  // Sent while the window still has its old visibility; the position call after it does the
  // change. If nothing changes, neither happens.
  Send(hwnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  (void)SetWindowPosInternal(hwnd, 0, 0, 0, 0, 0,
                             (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOMOVE | SWP_NOSIZE |
                                 SWP_NOZORDER | SWP_NOACTIVATE);
  return wasVisible ? TRUE : FALSE;
}

// Needs all the ancestors to be visible too, whereas ShowWindow looks at the window's own bit.
BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w && VisibleChainLocked(*w) ? TRUE : FALSE;
}

// Returns whether the window was disabled before. As in ShowWindow, a call that changes nothing
// sends nothing.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  bool wasDisabled = false;
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindOwnWindowLocked(hwnd);
    if (!w) return FALSE;
    wasDisabled = (w->style & WS_DISABLED) != 0;
  }
  if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
  // Comes before the disabling so that the window can end what it is doing; DefWindowProcA
  // releases the mouse capture on it.
  if (!enable) Send(hwnd, WM_CANCELMODE, 0, 0);
  {
    std::lock_guard lock(State().mutex);
    // The WM_CANCELMODE handler may have destroyed the window.
    Window* w = FindWindowLocked(hwnd);
    if (!w) return wasDisabled ? TRUE : FALSE;
    if (enable)
      w->style &= ~WS_DISABLED;
    else
      w->style |= WS_DISABLED;
  }
  if (!enable) DropFocusFrom(hwnd, 0);
  Send(hwnd, WM_ENABLE, enable ? TRUE : FALSE, 0);
  return wasDisabled ? TRUE : FALSE;
}

// Tests the window's own bit; a disabled ancestor does not count.
BOOL IsWindowEnabled(HWND hwnd) {
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

// --- text --------------------------------------------------------------------------------------

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  {
    std::lock_guard lock(State().mutex);
    // Just an ownership check. The text itself travels through WM_SETTEXT, so the procedure can
    // handle it, and DefWindowProcA stores it.
    if (!FindOwnWindowLocked(hwnd)) return FALSE;
  }
  return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::string copy;
  bool own = false;
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) {
      buffer[0] = '\0';
      return 0;
    }
    // For the caller's own windows the procedure is asked and may supply its own text. Another
    // thread's procedure is not called from here, so the stored text is copied instead.
    own = w->thread == std::this_thread::get_id();
    if (!own) copy = w->text;
  }
  if (own) {
    // Leaves a valid empty string if the procedure does not write to the buffer.
    buffer[0] = '\0';
    return static_cast<int>(
        Send(hwnd, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
  }
  return static_cast<int>(CopyTextOut(copy, buffer, static_cast<std::size_t>(size)));
}

// The length is in bytes of UTF-8, not characters. Own windows are asked through the message, as
// in GetWindowTextA, so both functions agree with what the procedure says.
int GetWindowTextLengthA(HWND hwnd) {
  bool own = false;
  std::size_t length = 0;
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    own = w->thread == std::this_thread::get_id();
    length = w->text.size();
  }
  if (own) return static_cast<int>(Send(hwnd, WM_GETTEXTLENGTH, 0, 0));
  return static_cast<int>(length);
}

// --- fields ------------------------------------------------------------------------------------

namespace {

// The sign is tested before the cast, which would turn a negative index into a huge one. With 8
// extra bytes, index 4 is good for a 4-byte field but not for an 8-byte one.
bool ExtraInRange(const Window& w, int index, std::size_t bytes) {
  return index >= 0 && static_cast<std::size_t>(index) + bytes <= w.extra.size();
}

// bytes is the width the public function works in, LONG or LONG_PTR. A result of 0 may be a real
// value or a failure.
LONG_PTR GetField(HWND hwnd, int index, std::size_t bytes) {
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return 0;
  switch (index) {
    case GWLP_WNDPROC:
      // A procedure address does not fit a field narrower than LONG_PTR, so such a request ends as
      // an invalid index instead of a cut pointer.
      if (bytes < sizeof(LONG_PTR)) break;
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return static_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return static_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      // Going through LONG sign-extends, so a style with the top bit set, such as WS_POPUP, reads
      // the same negative number through either width.
      return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(static_cast<LONG>(w->exStyle));
    case GWLP_USERDATA:
      return w->userData;
    default:
      if (ExtraInRange(*w, index, bytes)) {
        if (bytes == sizeof(LONG)) {
          LONG v;
          // Copied bytewise because the index need not be aligned for the type.
          std::memcpy(&v, w->extra.data() + index, sizeof v);
          return v;
        }
        LONG_PTR v;
        std::memcpy(&v, w->extra.data() + index, sizeof v);
        return v;
      }
      break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

// Sends WM_STYLECHANGING with both values, stores what the handler left in styleNew, then sends
// WM_STYLECHANGED. Just the bits are stored: there is no repaint and no call to the backend here.
// Returns the old style.
LONG_PTR SetStyle(HWND hwnd, int index, DWORD value) {
  DWORD old = 0;
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindOwnWindowLocked(hwnd);
    if (!w) return 0;
    old = index == GWL_STYLE ? w->style : w->exStyle;
  }
  STYLESTRUCT ss{old, value};
  Send(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(static_cast<std::intptr_t>(index)), reinterpret_cast<LPARAM>(&ss));
  {
    std::lock_guard lock(State().mutex);
    // Looked up again, as the handler ran without the lock and may have destroyed the window.
    Window* w = FindWindowLocked(hwnd);
    if (!w) return 0;
    (index == GWL_STYLE ? w->style : w->exStyle) = ss.styleNew;
  }
  Send(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(static_cast<std::intptr_t>(index)), reinterpret_cast<LPARAM>(&ss));
  return static_cast<LONG_PTR>(static_cast<LONG>(old));
}

LONG_PTR SetField(HWND hwnd, int index, LONG_PTR value, std::size_t bytes) {
  // Styles branch off before the lock is taken, because SetStyle sends messages and does its own
  // locking.
  if (index == GWL_STYLE || index == GWL_EXSTYLE)
    return SetStyle(hwnd, index, static_cast<DWORD>(value));
  std::lock_guard lock(State().mutex);
  Window* w = FindOwnWindowLocked(hwnd);
  if (!w) return 0;
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      if (bytes < sizeof(LONG_PTR)) break;
      // A null procedure is refused, so the old one stays in place.
      if (value == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
      }
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      return old;
    case GWLP_HINSTANCE:
      old = static_cast<LONG_PTR>(w->instance);
      w->instance = static_cast<HINSTANCE>(value);
      return old;
    // For a top-level window this sets the owner, or clears it with 0. The owner has to be another
    // top-level window of the calling thread.
    case GWLP_HWNDPARENT: {
      if (w->parent) {
        SetLastError(ERROR_INVALID_PARAMETER);  // a child changes parents with SetParent
        return 0;
      }
      const HWND owner = static_cast<HWND>(value);
      if (owner) {
        Window* o = FindOwnWindowLocked(owner);
        if (!o) return 0;
        if (owner == hwnd || o->parent) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return 0;
        }
      }
      old = static_cast<LONG_PTR>(w->owner);
      w->owner = owner;
      return old;
    }
    case GWLP_ID:
      old = w->id;
      // A 32-bit write is narrowed and sign-extended to the full field, so -1 reads back as -1
      // through the wider function. The user data below follows the same rule.
      w->id = bytes == sizeof(LONG) ? static_cast<LONG>(value) : value;
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = bytes == sizeof(LONG) ? static_cast<LONG>(value) : value;
      return old;
    default:
      if (ExtraInRange(*w, index, bytes)) {
        if (bytes == sizeof(LONG)) {
          // A 4-byte write leaves the neighbouring extra bytes alone, so several LONG values can
          // sit side by side.
          LONG o, v = static_cast<LONG>(value);
          std::memcpy(&o, w->extra.data() + index, sizeof o);
          std::memcpy(w->extra.data() + index, &v, sizeof v);
          return o;
        }
        std::memcpy(&old, w->extra.data() + index, sizeof old);
        std::memcpy(w->extra.data() + index, &value, sizeof value);
        return old;
      }
      break;
  }
  SetLastError(ERROR_INVALID_INDEX);
  return 0;
}

}  // namespace

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) { return GetField(hwnd, index, sizeof(LONG_PTR)); }

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  return SetField(hwnd, index, value, sizeof(LONG_PTR));
}

LONG GetWindowLongA(HWND hwnd, int index) {
  return static_cast<LONG>(GetField(hwnd, index, sizeof(LONG)));
}

LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetField(hwnd, index, value, sizeof(LONG)));
}
