// The layer's objects and the lock that guards them all.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <gdi/gdi.h>
#include <kernel/adaptive_mutex.h>
#include <kernel/errors.h>
#include <kernel/handles.h>
#include <user/paint_seam.h>

namespace kelvor::gdi::detail {

struct Surface {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // B | G<<8 | R<<16, top-down
};

// Pens, brushes and regions.
struct GdiObject {
  HandleKind kind = HandleKind::None;
  COLORREF color = 0;
  int style = PS_SOLID;  // pens
  int width = 0;         // pens
  bool hollow = false;   // NULL_PEN, NULL_BRUSH
  bool stock = false;
  int selected = 0;  // DCs whose current state holds it
  // Deleted by its owner while selected: gone for callers, freed when the
  // last DC state holding it lets go.
  bool doomed = false;
  RECT rect{};       // regions
};

struct DcState {
  HPEN pen = 0;
  HBRUSH brush = 0;
  COLORREF bk = RGB(255, 255, 255);
  COLORREF text = 0;
  int bkMode = 2;   // OPAQUE
  HFONT font = 0;   // 0 or a font gone: the default font
  POINT pos{};
  bool hasClip = false;
  RECT clip{};  // set by the application, device coordinates
};

struct Dc {
  bool memory = true;
  HWND hwnd = 0;
  std::shared_ptr<Surface> surface;
  RECT systemClip{};  // what the window asked to paint, within the surface
  DcState state;
  std::vector<DcState> saved;
};

// What a DeviceContext handle of this layer points at. The tag comes first
// so the handle can be told from the window layer's DCs.
struct DcObject {
  user::DeviceContextTag tag{kDcIssuerGdi};
  Dc* dc = nullptr;
};

// The layer's lock: held for lookups and bookkeeping and for drawing into a
// surface, never while a DC's storage is freed.
kelvor::AdaptiveMutex& Lock();

// Under Lock(): the DC of a live handle of this layer, else nullptr with
// ERROR_INVALID_HANDLE.
Dc* FindDcLocked(HDC hdc);
// Under Lock(): a live object of that kind (stock objects included),
// doomed ones too: what the DCs' states hold and draw with.
GdiObject* FindObjectLocked(HGDIOBJ h, HandleKind kind);
// Under Lock(): the same for a handle a caller passes in: a doomed object
// counts as deleted (nullptr, ERROR_INVALID_HANDLE).
GdiObject* FindCallerObjectLocked(HGDIOBJ h, HandleKind kind);
// Under Lock(): a new DC handle for dc (which it takes); 0 on failure.
HDC IssueDcLocked(Dc* dc);
// Under Lock(): retires a DC handle and lets go of its selections; the DC
// itself is returned, to be freed once the lock is let go.
[[nodiscard]] std::unique_ptr<Dc> RetireDcLocked(HDC hdc);
// A surface of the size, or nullptr when the size is out of range.
// Fonts (text.cpp): selecting one into a DC and deleting one. The layer's
// lock must be held.
HGDIOBJ SelectFontLocked(Dc& dc, HGDIOBJ font);
BOOL DeleteFontLocked(HGDIOBJ font);

std::shared_ptr<Surface> MakeSurface(int width, int height, std::uint32_t fill);

// The clip in effect: surface, system clip and the application's, as one
// rectangle (may be empty).
RECT EffectiveClip(const Dc& dc);
bool IsEmpty(const RECT& r);
RECT Intersect(const RECT& a, const RECT& b);

constexpr std::uint32_t ToPixel(COLORREF c) {
  return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
constexpr COLORREF ToColor(std::uint32_t p) {
  return ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16);
}

// Under Lock(): fills r (clipped by the caller) with a brush.
void FillLocked(Dc& dc, const RECT& r, std::uint32_t pixel);

}  // namespace kelvor::gdi::detail
