// Device contexts, pens, brushes and regions, and the state a DC keeps.

#include <algorithm>
#include <array>
#include <new>

#include "gdi_internal.h"

namespace kelvor::gdi::detail {

// Built on the first call, so static initialisers in other source files can already take it.
kelvor::AdaptiveMutex& Lock() {
  static kelvor::AdaptiveMutex m;
  return m;
}

// Right and bottom are exclusive: {5, 0, 5, 10} covers no pixel, and inverted edges count as empty
// too.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// Takes the inner edge on each side. Rectangles that don't meet give inverted edges, turned into
// all zeros: columns 0 to 10 and 20 to 30 would give left 20, right 10.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  return IsEmpty(r) ? RECT{} : r;
}

// The result lies within the surface, which the drawing code relies on when it indexes pixels with
// no other bounds check. The DC must have a surface.
RECT EffectiveClip(const Dc& dc) {
  RECT r = Intersect(dc.systemClip, RECT{0, 0, dc.surface->width, dc.surface->height});
  if (dc.state.hasClip) r = Intersect(r, dc.state.clip);
  return r;
}

std::shared_ptr<Surface> MakeSurface(int width, int height, std::uint32_t fill) {
  // The sides are tested before the product, so no negative value reaches the casts, and the
  // product is taken in size_t rather than int. No error is set here; the callers pick one.
  if (width < 1 || height < 1 || width > kMaxSurfaceSide || height > kMaxSurfaceSide ||
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height) > kMaxSurfacePixels)
    return nullptr;
  auto s = std::make_shared<Surface>();
  s->width = width;
  s->height = height;
  s->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
  return s;
}

namespace {

// Stock objects live for the process: handed out, never freed.
HGDIOBJ StockLocked(int object) {
  // One handle per stock number, made on first request and then shared by every DC.
  static std::array<HGDIOBJ, 9> table{};
  if (object < 0 || object >= static_cast<int>(table.size())) return 0;
  HGDIOBJ& h = table[static_cast<std::size_t>(object)];
  // A remembered handle is reused while the handle table still knows it; otherwise a new object
  // takes its place.
  if (h && HandleKindOf(h) != HandleKind::None) return h;
  auto* o = new GdiObject;
  o->stock = true;
  static constexpr COLORREF kColors[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                         RGB(64, 64, 64),    RGB(0, 0, 0),       0,
                                         RGB(255, 255, 255), RGB(0, 0, 0),       0};
  // The colours run parallel to the table, nine entries each, so the range check above covers this
  // index too.
  o->color = kColors[object];
  // This depends on the brush numbers coming before the pen numbers, with NULL_BRUSH the last
  // brush.
  o->kind = object <= NULL_BRUSH ? HandleKind::Brush : HandleKind::Pen;
  o->hollow = object == NULL_BRUSH || object == NULL_PEN;
  if (object == NULL_PEN) o->style = PS_NULL;
  h = HandleAllocate(o->kind, o);
  // The table slot is then 0 as well, so the next request tries again.
  if (!h) delete o;
  return h;
}

// Takes the lock itself, so the public creators call it without holding it. The handle refers to
// the heap copy, which is freed when the handle is released.
HGDIOBJ NewObject(GdiObject o) {
  auto* p = new (std::nothrow) GdiObject(o);
  if (!p) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  std::lock_guard lock(Lock());
  HGDIOBJ h = HandleAllocate(p->kind, p);
  if (!h) delete p;
  return h;
}

// Counts a DC's current state in or out of an object. The lookup accepts doomed objects, since
// those must still be counted down; a handle that no longer resolves is ignored.
void Adjust(HGDIOBJ h, HandleKind kind, int delta) {
  GdiObject* o = FindObjectLocked(h, kind);
  if (!o) return;
  o->selected += delta;
  // The last holder frees a doomed object: one held by two DCs goes 2, 1, 0 and is released at 0.
  // Without the flag it stays alive at 0, ready to be selected again.
  if (o->doomed && o->selected <= 0) delete static_cast<GdiObject*>(kelvor::HandleRelease(h, kind));
}

// Replaces a DC's state and moves the selection counts along. The old objects are let go first, so
// a doomed pen held just here is freed before the new state is checked. A pen that is in both
// states and not doomed goes 1, 0, 1 and survives.
void Swap(DcState& current, const DcState& next) {
  Adjust(current.pen, HandleKind::Pen, -1);
  Adjust(current.brush, HandleKind::Brush, -1);
  current = next;
  // A saved object deleted since the save is gone: the DC falls back to
  // the default, as it never holds a dead handle (nor brings back a doomed one).
  if (!FindCallerObjectLocked(current.pen, HandleKind::Pen)) current.pen = StockLocked(BLACK_PEN);
  if (!FindCallerObjectLocked(current.brush, HandleKind::Brush)) current.brush = StockLocked(WHITE_BRUSH);
  Adjust(current.pen, HandleKind::Pen, 1);
  Adjust(current.brush, HandleKind::Brush, 1);
}

// Clips here are single rectangles, so no complex region type is needed.
int RegionType(const RECT& r) { return IsEmpty(r) ? NULLREGION : SIMPLEREGION; }

}  // namespace

Dc* FindDcLocked(HDC hdc) {
  // Until the issuer is confirmed, nothing past the leading tag may be read through this pointer:
  // a window DC's object need not have a dc field.
  auto* o = static_cast<DcObject*>(HandleLookup(hdc, HandleKind::DeviceContext));
  if (!o) return nullptr;
  // Every DC object starts with its issuer's tag; another layer's is not ours.
  if (static_cast<const user::DeviceContextTag*>(static_cast<const void*>(o))->issuer != kDcIssuerGdi) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return o->dc;
}

GdiObject* FindObjectLocked(HGDIOBJ h, HandleKind kind) {
  return static_cast<GdiObject*>(HandleLookup(h, kind));
}

GdiObject* FindCallerObjectLocked(HGDIOBJ h, HandleKind kind) {
  GdiObject* o = FindObjectLocked(h, kind);
  // A doomed object's handle still resolves because DCs go on drawing with it; this flag is what
  // hides it from callers.
  if (o && o->doomed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return o;
}

// Owns dc from the start: on failure it is deleted here, so the caller must not touch it after a
// 0. The stock pen and brush are counted like any selection, and the counts are taken back before
// the delete.
HDC IssueDcLocked(Dc* dc) {
  dc->state.pen = StockLocked(BLACK_PEN);
  dc->state.brush = StockLocked(WHITE_BRUSH);
  Adjust(dc->state.pen, HandleKind::Pen, 1);
  Adjust(dc->state.brush, HandleKind::Brush, 1);
  auto* o = new DcObject;
  o->dc = dc;
  HDC h = HandleAllocate(HandleKind::DeviceContext, o);
  if (!h) {
    Adjust(dc->state.pen, HandleKind::Pen, -1);
    Adjust(dc->state.brush, HandleKind::Brush, -1);
    delete o;
    delete dc;
  }
  return h;
}

// Releases the handle first, so no later lookup finds the DC. Only the handle's kind is checked
// here; the issuer has to be confirmed by FindDcLocked beforehand, as DeleteDC does.
std::unique_ptr<Dc> RetireDcLocked(HDC hdc) {
  auto* o = static_cast<DcObject*>(HandleRelease(hdc, HandleKind::DeviceContext));
  if (!o) return nullptr;
  std::unique_ptr<Dc> dc(o->dc);
  delete o;
  // Saved states hold no counts, so letting go of the current pen and brush is enough. This may
  // free them if they are doomed.
  Adjust(dc->state.pen, HandleKind::Pen, -1);
  Adjust(dc->state.brush, HandleKind::Brush, -1);
  return dc;
}

}  // namespace kelvor::gdi::detail

using namespace kelvor::gdi::detail;
using kelvor::HandleKind;

namespace kelvor::gdi {

// The surface is allocated and filled before the lock is taken, so a large one doesn't hold up
// other threads. The system clip is the whole surface, leaving the application's clip as the one
// that can narrow it.
HDC CreateMemoryDC(int width, int height, COLORREF fill) {
  auto surface = MakeSurface(width, height, ToPixel(fill));
  if (!surface) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* dc = new Dc;
  dc->surface = std::move(surface);
  dc->systemClip = RECT{0, 0, width, height};
  std::lock_guard lock(Lock());
  return IssueDcLocked(dc);
}

BOOL GetSurfacePixels(HDC hdc, SurfaceImage* out) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Size and pixels are read under one hold of the lock, so they belong together. A bad handle
  // leaves out untouched.
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return FALSE;
  out->width = dc->surface->width;
  out->height = dc->surface->height;
  out->pixels = dc->surface->pixels;
  return TRUE;
}

}  // namespace kelvor::gdi

// The given DC is checked but lends nothing to the result: the new one is 1 by 1 and white
// whatever its size. Zero is accepted.
HDC CreateCompatibleDC(HDC hdc) {
  if (hdc) {
    // This guard's scope ends before CreateMemoryDC, which takes the lock itself.
    std::lock_guard lock(Lock());
    if (!FindDcLocked(hdc)) return 0;
  }
  return kelvor::gdi::CreateMemoryDC(1, 1, RGB(255, 255, 255));
}

BOOL DeleteDC(HDC hdc) {
  // Declared before the guard because locals are destroyed in reverse order: the lock is released
  // first, then the DC. Swapping the two lines would free the pixels under the lock.
  std::unique_ptr<Dc> gone;  // its surface is freed after the lock
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return FALSE;
  // A DC not marked as memory is refused here and stays live.
  if (!dc->memory) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  gone = RetireDcLocked(hdc);
  return TRUE;
}

int SaveDC(HDC hdc) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return 0;
  // Saved states hold no selection count: the objects may be deleted once
  // deselected, and RestoreDC then falls back to the stock defaults.
  dc->saved.push_back(dc->state);
  // The new depth doubles as the level RestoreDC accepts: the first save returns 1.
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return FALSE;
  const int depth = static_cast<int>(dc->saved.size());
  // Negative values count back from the newest save. At depth 3, -1 gives level 3 and -3 gives
  // level 1, while -4 gives 0 and is refused.
  const int level = saved < 0 ? depth + saved + 1 : saved;
  if (saved == 0 || level < 1 || level > depth) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Copied out before the resize, which destroys this entry and those above it. Restoring level 2
  // of 3 leaves one saved state.
  const DcState target = dc->saved[static_cast<std::size_t>(level - 1)];
  dc->saved.resize(static_cast<std::size_t>(level - 1));
  Swap(dc->state, target);
  return TRUE;
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return RGN_ERROR;
  const RECT r{left, top, right, bottom};
  // With no clip set yet the rectangle itself becomes the clip. An empty result still sets
  // hasClip, which means nothing is drawn, unlike no clip at all.
  dc->state.clip = dc->state.hasClip ? Intersect(dc->state.clip, r) : (IsEmpty(r) ? RECT{} : r);
  dc->state.hasClip = true;
  // The type describes the clip in effect, so a non-empty rectangle outside the surface still
  // reports NULLREGION.
  return RegionType(EffectiveClip(*dc));
}

int SelectClipRgn(HDC hdc, HRGN rgn) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return RGN_ERROR;
  // Zero removes the application's clip; the surface and system clips still apply.
  if (rgn == 0) {
    dc->state.hasClip = false;
    dc->state.clip = RECT{};
  } else {
    GdiObject* r = FindObjectLocked(rgn, HandleKind::Region);
    if (!r) return RGN_ERROR;
    dc->state.hasClip = true;
    // The rectangle is copied, so the region isn't held and may be deleted straight away.
    dc->state.clip = r->rect;
  }
  return RegionType(EffectiveClip(*dc));
}

int GetClipBox(HDC hdc, RECT* rect) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return RGN_ERROR;
  }
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return RGN_ERROR;
  *rect = EffectiveClip(*dc);
  return RegionType(*rect);
}

// Corners may come in either order: (10, 10, 0, 0) is stored as {0, 0, 10, 10}. Equal edges give
// an empty region, not an error.
HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  GdiObject o;
  o.kind = HandleKind::Region;
  // Windows orders the corners of a region.
  o.rect = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  if (IsEmpty(o.rect)) o.rect = RECT{};
  return NewObject(o);
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if ((style != PS_SOLID && style != PS_NULL) || width < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  GdiObject o;
  o.kind = HandleKind::Pen;
  o.style = style;
  o.width = width;
  // Keeps the three colour bytes and drops the top one, so 0x02102030 is stored as 0x00102030.
  o.color = color & 0x00FFFFFFu;
  o.hollow = style == PS_NULL;
  return NewObject(o);
}

HBRUSH CreateSolidBrush(COLORREF color) {
  GdiObject o;
  o.kind = HandleKind::Brush;
  o.color = color & 0x00FFFFFFu;
  return NewObject(o);
}

HGDIOBJ GetStockObject(int object) {
  std::lock_guard lock(Lock());
  HGDIOBJ h = StockLocked(object);
  if (!h) SetLastError(ERROR_INVALID_PARAMETER);
  return h;
}

// The kind of the handle decides what happens and what is returned: the previous handle for pens,
// brushes and fonts, the resulting region type for regions.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return 0;
  const HandleKind kind = kelvor::HandleKindOf(object);
  if (kind == HandleKind::Font) return SelectFontLocked(*dc, object);
  HGDIOBJ* slot = nullptr;
  if (kind == HandleKind::Pen) slot = &dc->state.pen;
  if (kind == HandleKind::Brush) slot = &dc->state.brush;
  if (kind == HandleKind::Region) {
    GdiObject* r = FindObjectLocked(object, kind);
    if (!r) return 0;
    dc->state.hasClip = true;
    dc->state.clip = r->rect;
    return static_cast<HGDIOBJ>(RegionType(EffectiveClip(*dc)));
  }
  // A kind with no slot and a dead or doomed object both end in the same error.
  GdiObject* o = slot ? FindCallerObjectLocked(object, kind) : nullptr;
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  const HGDIOBJ previous = *slot;
  // Reselecting the current object takes its count from 1 to 0 and back to 1. It can't be freed in
  // between, as doomed objects were refused above. A doomed previous object may be freed here,
  // leaving the returned handle dead.
  Adjust(previous, kind, -1);
  *slot = object;
  ++o->selected;
  return previous;
}

// The pen, brush or region a caller may delete, with its kind; null (last
// error set) for any other handle. The layer's lock must be held.
static GdiObject* FindDeletableLocked(HGDIOBJ object, HandleKind* kind) {
  *kind = kelvor::HandleKindOf(object);
  if (*kind != HandleKind::Pen && *kind != HandleKind::Brush && *kind != HandleKind::Region) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return FindCallerObjectLocked(object, *kind);
}

// Stock objects report success and stay. A pen or brush in a DC's current state is refused as
// busy, whereas one that sits just in saved states is deleted.
BOOL DeleteObject(HGDIOBJ object) {
  std::lock_guard lock(Lock());
  if (kelvor::HandleKindOf(object) == HandleKind::Font) return DeleteFontLocked(object);
  HandleKind kind{};
  GdiObject* o = FindDeletableLocked(object, &kind);
  if (!o) return FALSE;
  if (o->stock) return TRUE;
  if (o->selected > 0) {
    SetLastError(kelvor::gdi::kErrorBusy);
    return FALSE;
  }
  delete static_cast<GdiObject*>(kelvor::HandleRelease(object, kind));
  return TRUE;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return 0;
  if (type == OBJ_PEN) return dc->state.pen;
  if (type == OBJ_BRUSH) return dc->state.brush;
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

namespace kelvor::gdi {

// Differs from DeleteObject in that a selected object is marked, not refused; Adjust frees it when
// the last DC lets go. Font handles aren't routed away here, so they fail as invalid.
BOOL DeleteObjectWhenDeselected(HGDIOBJ object) {
  std::lock_guard lock(Lock());
  HandleKind kind{};
  GdiObject* o = FindDeletableLocked(object, &kind);
  if (!o) return FALSE;
  if (o->stock) return TRUE;
  if (o->selected > 0) {
    o->doomed = true;
    return TRUE;
  }
  delete static_cast<GdiObject*>(kelvor::HandleRelease(object, kind));
  return TRUE;
}

}  // namespace kelvor::gdi

// Pens and brushes are looked up because they may be doomed. Regions are copied into DCs without
// being counted and fonts are freed at once, so for them the kind is enough.
DWORD GetObjectType(HGDIOBJ object) {
  std::lock_guard lock(Lock());
  switch (kelvor::HandleKindOf(object)) {
    case HandleKind::Pen:
      return FindCallerObjectLocked(object, HandleKind::Pen) ? OBJ_PEN : 0;
    case HandleKind::Brush:
      return FindCallerObjectLocked(object, HandleKind::Brush) ? OBJ_BRUSH : 0;
    case HandleKind::Region:
      return OBJ_REGION;
    case HandleKind::Font:
      return OBJ_FONT;
    case HandleKind::DeviceContext:
      if (Dc* dc = FindDcLocked(object)) return dc->memory ? OBJ_MEMDC : OBJ_DC;
      return 0;
    default:
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
  }
}

namespace {

// The member pointer picks which colour of the state is read or replaced, so one body serves both
// setters and both getters. CLR_INVALID reports a bad handle.
COLORREF ExchangeColor(HDC hdc, COLORREF color, bool set, COLORREF DcState::*field) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return CLR_INVALID;
  const COLORREF previous = dc->state.*field;
  if (set) dc->state.*field = color & 0x00FFFFFFu;
  return previous;
}

}  // namespace

COLORREF SetBkColor(HDC hdc, COLORREF color) { return ExchangeColor(hdc, color, true, &DcState::bk); }
COLORREF GetBkColor(HDC hdc) { return ExchangeColor(hdc, 0, false, &DcState::bk); }
COLORREF SetTextColor(HDC hdc, COLORREF color) { return ExchangeColor(hdc, color, true, &DcState::text); }
COLORREF GetTextColor(HDC hdc) { return ExchangeColor(hdc, 0, false, &DcState::text); }
