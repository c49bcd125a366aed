// Update regions, WM_PAINT bookkeeping and device contexts. An update
// region is kept as its bounding rectangle: that is what BeginPaint
// reports, and a drawing layer clipped to it paints at least everything
// that was asked for.

#include <algorithm>

#include "backend.h"
#include "core.h"

namespace kelvor::user::detail {

namespace {

// The window layer's own DC while no surface provider is installed.
struct MinimalDc {
  // Marks the record as one of the window layer's; GetWindowDcInfo checks it before reading the
  // other fields.
  DeviceContextTag tag{kDcIssuerWindowLayer};
  HWND hwnd = 0;
  SIZE client{};
  RECT clip{};
  SurfacePurpose purpose = SurfacePurpose::Window;
};

// Right and bottom are exclusive, so equal edges already mean empty, and so do inverted ones.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Rectangles that do not meet would give inverted edges; they come back as all zeros instead.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return Empty(r) ? RECT{} : r;
}

// The bounding box of both, which can cover area in neither. Neither argument may be an empty
// placeholder: joining {0,0,0,0} with {50,50,60,60} gives {0,0,60,60}. InvalidateLocked checks
// hasUpdate for that reason.
RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

RECT Offset(const RECT& r, LONG dx, LONG dy) {
  return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// Windows have no frame here: the client area is the whole window rectangle.
SIZE ClientSize(const Window& w) {
  return SIZE{w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
}

RECT ClientRect(const Window& w) {
  const SIZE s = ClientSize(w);
  return RECT{0, 0, s.cx, s.cy};
}

// The update rectangle minus v, where what is left is still a rectangle
// (v takes a whole side band or everything); otherwise unchanged.
void SubtractLocked(Window& w, const RECT& v) {
  // With an update of {0,0,100,100}, validating {0,0,100,40} leaves {0,40,100,100}. Validating
  // {0,30,100,60} would leave two bands, so the update stays as it was.
  RECT& u = w.update;
  const RECT cut = Intersect(u, v);
  if (Empty(cut)) return;
  const bool fullWidth = cut.left <= u.left && cut.right >= u.right;
  const bool fullHeight = cut.top <= u.top && cut.bottom >= u.bottom;
  if (fullWidth && fullHeight) {
    w.hasUpdate = false;
    w.erasePending = false;
    u = RECT{};
  } else if (fullWidth && cut.top <= u.top) {
    u.top = cut.bottom;
  } else if (fullWidth && cut.bottom >= u.bottom) {
    u.bottom = cut.top;
  } else if (fullHeight && cut.left <= u.left) {
    u.left = cut.right;
  } else if (fullHeight && cut.right >= u.right) {
    u.right = cut.left;
  }
}

// Gets a DC from the installed provider, or makes a MinimalDc without one, and records it in the
// table that ReleaseDcFor and WindowFromDC search. The provider is called without the lock.
// Returns 0 when no DC could be made, and then nothing is recorded.
HDC AcquireDc(const SurfaceRequest& request) {
  SurfaceProvider* provider = nullptr;
  {
    std::lock_guard lock(State().mutex);
    provider = State().provider;
  }
  HDC hdc = 0;
  if (provider) {
    hdc = provider->AcquireDc(request);
  } else {
    auto* dc = new MinimalDc;
    dc->hwnd = request.hwnd;
    dc->client = request.client;
    dc->clip = request.clip;
    dc->purpose = request.purpose;
    hdc = HandleAllocate(HandleKind::DeviceContext, dc);
    if (!hdc) delete dc;
  }
  if (!hdc) return 0;
  std::lock_guard lock(State().mutex);
  // The issuer is stored with the DC, so its release goes to the provider that made it even if
  // SetSurfaceProvider has since installed another.
  State().dcs[hdc] = OutstandingDc{request.hwnd, provider, request.clip};
  return hdc;
}

// Releases hdc when it is out for hwnd; false otherwise.
bool ReleaseDcFor(HWND hwnd, HDC hdc) {
  SurfaceProvider* issuer = nullptr;
  {
    std::lock_guard lock(State().mutex);
    auto& dcs = State().dcs;
    auto it = dcs.find(hdc);
    // The window must be the one the DC was taken for. Screen DCs are recorded under hwnd 0 and
    // are released with 0.
    if (it == dcs.end() || it->second.hwnd != hwnd) return false;
    issuer = it->second.issuer;
    // Removing the entry under the lock makes a second release of the same DC return false instead
    // of reaching the issuer twice.
    dcs.erase(it);
  }
  ReleaseTakenDc(hdc, issuer);
  if (hwnd)
    if (Backend* b = ActiveBackend()) b->OnSurfaceReleased(hwnd);
  return true;
}

// Walks the children itself because InvalidateLocked stops at a window with WS_CLIPCHILDREN.
// Hidden windows are visited too, but InvalidateLocked ignores them.
void InvalidateEverythingLocked(Window& w) {
  InvalidateLocked(w, nullptr, true);
  for (HWND c : w.children)
    if (auto* cw = static_cast<Window*>(HandleLookup(c, HandleKind::Window))) InvalidateEverythingLocked(*cw);
}

// Searches a parent before its children, and the children in z-order. A window that is hidden or
// belongs to another thread ends the search of its whole branch.
HWND FindPaintInTreeLocked(HWND hwnd, std::thread::id thread, HWND filter) {
  auto* w = static_cast<Window*>(HandleLookup(hwnd, HandleKind::Window));
  if (!w || w->thread != thread || !(w->style & WS_VISIBLE)) return 0;
  if (w->hasUpdate && w->life != Life::Destroying && (filter == 0 || IsSelfOrDescendantLocked(filter, hwnd)))
    return hwnd;
  for (HWND c : w->children)
    if (HWND found = FindPaintInTreeLocked(c, thread, filter)) return found;
  return 0;
}

}  // namespace

// rect is in client coordinates, null for the whole client area. Nothing is recorded for a window
// that is not visible through its whole chain, or for an area outside the client. New areas are
// joined to the old update as a bounding box.
void InvalidateLocked(Window& w, const RECT* rect, bool erase) {
  if (!VisibleChainLocked(w)) return;
  const RECT client = ClientRect(w);
  const RECT area = rect ? Intersect(*rect, client) : client;
  if (Empty(area)) return;
  w.update = w.hasUpdate ? Union(w.update, area) : area;
  w.hasUpdate = true;
  // Once an erase is asked for it stays pending; a later call with erase false does not cancel it.
  w.erasePending = w.erasePending || erase;
  if (w.native)
    if (Backend* b = ActiveBackend()) b->InvalidateNative(w.hwnd, area);
  // The thread may be waiting in GetMessageA, and since WM_PAINT is not queued, nothing else here
  // would wake it.
  WakeThreadLocked(w.thread);
  if (w.style & WS_CLIPCHILDREN) return;
  for (HWND c : w.children) {
    auto* cw = static_cast<Window*>(HandleLookup(c, HandleKind::Window));
    if (!cw) continue;
    // Child rectangles are relative to the parent's client area. For a child at (20,20), the area
    // {10,10,50,50} becomes {-10,-10,30,30}, and the call below clips it to the child.
    const RECT sub = Offset(area, -cw->rect.left, -cw->rect.top);
    InvalidateLocked(*cw, &sub, erase);
  }
}

// The counterpart of InvalidateLocked: null drops the update and the pending erase, a rectangle is
// subtracted where the rest stays a rectangle. It passes to the children under the same
// WS_CLIPCHILDREN rule.
void ValidateLocked(Window& w, const RECT* rect) {
  if (!rect) {
    w.hasUpdate = false;
    w.erasePending = false;
    w.update = RECT{};
  } else if (w.hasUpdate) {
    SubtractLocked(w, *rect);
  }
  if (w.style & WS_CLIPCHILDREN) return;
  for (HWND c : w.children) {
    auto* cw = static_cast<Window*>(HandleLookup(c, HandleKind::Window));
    if (!cw) continue;
    if (!rect) {
      ValidateLocked(*cw, nullptr);
    } else {
      const RECT sub = Offset(*rect, -cw->rect.left, -cw->rect.top);
      ValidateLocked(*cw, &sub);
    }
  }
}

// Top-level windows are tried in z-order, so with several pending updates the frontmost tree
// paints first.
HWND FindPaintWindowLocked(std::thread::id thread, HWND filter) {
  for (HWND t : State().topLevel)
    if (HWND found = FindPaintInTreeLocked(t, thread, filter)) return found;
  return 0;
}

// Moves the window's DCs from the table into out while the lock is held. The caller passes them to
// ReleaseTakenDc after unlocking, so that an issuer is not called under the lock.
void TakeDcsOfLocked(HWND hwnd, std::vector<std::pair<HDC, SurfaceProvider*>>& out) {
  auto& dcs = State().dcs;
  for (auto it = dcs.begin(); it != dcs.end();) {
    if (it->second.hwnd == hwnd) {
      out.emplace_back(it->first, it->second.issuer);
      it = dcs.erase(it);
    } else {
      ++it;
    }
  }
}

void ReleaseTakenDc(HDC hdc, SurfaceProvider* issuer) {
  if (issuer) {
    issuer->ReleaseDc(hdc);
    return;
  }
  // Only DCs recorded without an issuer get here: they are ours.
  delete static_cast<MinimalDc*>(HandleRelease(hdc, HandleKind::DeviceContext));
}

bool CopyWindowPixels(HWND hwnd, SIZE* size, std::vector<std::uint32_t>* pixels) {
  SurfaceProvider* provider = nullptr;
  {
    std::lock_guard lock(State().mutex);
    provider = State().provider;
  }
  return provider && provider->CopyWindowPixels(hwnd, size, pixels);
}

// TRUE means the class has a brush, even if no issuer was there to fill with it. FALSE for a class
// without a brush makes WM_ERASEBKGND return 0, which BeginPaint reports as fErase.
BOOL FillClassBackground(HWND hwnd, HDC hdc) {
  HBRUSH brush = 0;
  SurfaceProvider* issuer = nullptr;
  RECT client{};
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    brush = w->cls->background;
    client = ClientRect(*w);
    auto it = State().dcs.find(hdc);
    if (it != State().dcs.end()) issuer = it->second.issuer;
  }
  if (!brush) return FALSE;
  if (issuer) (void)issuer->FillBackground(hdc, brush, client);
  return TRUE;
}

}  // namespace kelvor::user::detail

using namespace kelvor::user::detail;
using kelvor::HandleKind;
using kelvor::HandleLookup;
using kelvor::user::SurfacePurpose;
using kelvor::user::SurfaceRequest;

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  UserState& s = State();
  std::lock_guard lock(s.mutex);
  // Without a window every window is invalidated, and with an erase whatever the erase argument
  // says.
  if (hwnd == 0) {
    for (HWND t : s.topLevel)
      if (auto* w = static_cast<Window*>(HandleLookup(t, HandleKind::Window))) InvalidateEverythingLocked(*w);
    return TRUE;
  }
  Window* w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  InvalidateLocked(*w, rect, erase != 0);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
  std::lock_guard lock(State().mutex);
  Window* w = FindWindowLocked(hwnd);
  if (!w) return FALSE;
  ValidateLocked(*w, rect);
  return TRUE;
}

// Reports the update without clearing it. The background is erased just on request, when an erase
// is pending and the caller is the window's own thread.
BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase) {
  bool has = false, doErase = false;
  RECT update{};
  SIZE client{};
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindWindowLocked(hwnd);
    if (!w) return FALSE;
    has = w->hasUpdate;
    update = has ? w->update : RECT{};
    client = ClientSize(*w);
    doErase = erase && has && w->erasePending && w->thread == std::this_thread::get_id();
  }
  if (rect) *rect = update;
  if (doErase) {
    const HDC hdc = AcquireDc(SurfaceRequest{hwnd, client, update, SurfacePurpose::Window});
    if (hdc) {
      const LRESULT erased = SendMessageA(hwnd, WM_ERASEBKGND, static_cast<WPARAM>(hdc), 0);
      (void)ReleaseDcFor(hwnd, hdc);
      if (erased) {
        std::lock_guard lock(State().mutex);
        // The handler may have destroyed the window, so it is looked up again. The erase stays
        // pending if the handler returned 0.
        if (Window* w = FindWindowLocked(hwnd)) w->erasePending = false;
      }
    }
  }
  return has ? TRUE : FALSE;
}

// Sends WM_PAINT straight to the procedure, ahead of anything queued. A window with no update, or
// not visible, gets no message and the call still succeeds.
BOOL UpdateWindow(HWND hwnd) {
  bool needsPaint = false;
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindOwnWindowLocked(hwnd);
    if (!w) return FALSE;
    needsPaint = w->hasUpdate && VisibleChainLocked(*w);
  }
  if (needsPaint) (void)SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  if (!ps) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  *ps = PAINTSTRUCT{};
  RECT paint{};
  SIZE client{};
  bool erase = false;
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindOwnWindowLocked(hwnd);
    if (!w) return 0;
    paint = w->hasUpdate ? w->update : RECT{};
    erase = w->hasUpdate && w->erasePending;
    // The update is cleared before the erase message and the painting, so an invalidation made
    // during either is kept and leads to another WM_PAINT.
    w->hasUpdate = false;
    w->erasePending = false;
    w->update = RECT{};
    client = ClientSize(*w);
  }
  const HDC hdc = AcquireDc(SurfaceRequest{hwnd, client, paint, SurfacePurpose::Paint});
  BOOL fErase = FALSE;
  // fErase tells the painter that the background is still to be erased: the handler returned 0, or
  // there was no DC to send it with.
  if (erase) fErase = hdc ? (SendMessageA(hwnd, WM_ERASEBKGND, static_cast<WPARAM>(hdc), 0) == 0) : TRUE;
  ps->hdc = hdc;
  ps->fErase = fErase;
  ps->rcPaint = paint;
  if (Backend* b = ActiveBackend())
    b->OnPaint(kelvor::user::headless::PaintRecord{hwnd, paint, fErase, erase ? TRUE : FALSE});
  return hdc;
}

// Just gives back the DC; the update was already cleared in BeginPaint.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (ps->hdc) (void)ReleaseDcFor(hwnd, ps->hdc);
  return TRUE;
}

// The clip is the whole client area, not the update as in BeginPaint. With hwnd 0 it is the whole
// screen, whose size is zero when no backend is active.
HDC GetDC(HWND hwnd) {
  if (hwnd == 0) {
    Backend* b = ActiveBackend();
    const SIZE screen = b ? b->ScreenSize() : SIZE{};
    return AcquireDc(SurfaceRequest{0, screen, RECT{0, 0, screen.cx, screen.cy}, SurfacePurpose::Screen});
  }
  SIZE client{};
  {
    std::lock_guard lock(State().mutex);
    Window* w = FindOwnWindowLocked(hwnd);
    if (!w) return 0;
    client = ClientSize(*w);
  }
  return AcquireDc(SurfaceRequest{hwnd, client, RECT{0, 0, client.cx, client.cy}, SurfacePurpose::Window});
}

int ReleaseDC(HWND hwnd, HDC hdc) { return ReleaseDcFor(hwnd, hdc) ? 1 : 0; }

// 0 stands for an unknown DC and for a screen DC alike.
HWND WindowFromDC(HDC hdc) {
  std::lock_guard lock(State().mutex);
  auto it = State().dcs.find(hdc);
  return it == State().dcs.end() ? 0 : it->second.hwnd;
}

namespace kelvor::user {

// DCs already handed out keep the old provider as their issuer, so it has to outlive their
// release. The caller gets it back for that purpose.
SurfaceProvider* SetSurfaceProvider(SurfaceProvider* provider) {
  std::lock_guard lock(State().mutex);
  SurfaceProvider* old = State().provider;
  State().provider = provider;
  return old;
}

BOOL GetWindowDcInfo(HDC hdc, WindowDcInfo* info) {
  std::lock_guard lock(State().mutex);
  auto it = State().dcs.find(hdc);
  // A DC made by a provider is refused, as its handle does not refer to a MinimalDc.
  if (!info || it == State().dcs.end() || it->second.issuer != nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* dc = static_cast<MinimalDc*>(HandleLookup(hdc, HandleKind::DeviceContext));
  if (!dc || dc->tag.issuer != kDcIssuerWindowLayer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *info = WindowDcInfo{dc->hwnd, dc->client, dc->clip, dc->purpose};
  return TRUE;
}

}  // namespace kelvor::user
