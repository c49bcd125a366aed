// Fills, pattern operations, outlines, lines, single pixels and icons.

#include <algorithm>
#include <cstdlib>

#include <kernel/resource.h>

#include "gdi_internal.h"

namespace kelvor::gdi::detail {

// Paints areas, outlines, lines, pixels and icons straight into the 32-bit pixel array of a device
// context's surface. The drawing calls take Lock(), look up the context and its tools, cut the
// area down to EffectiveClip and only then write, holding the lock until they return. FillLocked,
// Apply and PlotLocked do not lock, so their caller must hold it. FillLocked and Apply check no
// bounds either and need a rectangle that is already clipped. Rows lie s.width pixels apart, and
// rectangles exclude their right and bottom edges.
void FillLocked(Dc& dc, const RECT& r, std::uint32_t pixel) {
  Surface& s = *dc.surface;
  for (LONG y = r.top; y < r.bottom; ++y) {
    std::uint32_t* row = s.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width);
    std::fill(row + r.left, row + r.right, pixel);
  }
}

}  // namespace kelvor::gdi::detail

using namespace kelvor::gdi::detail;
using kelvor::HandleKind;

namespace {

// The rectangle of a width x height area at (x, y); negative sizes extend
// to the left or up, as PatBlt allows.
RECT Area(int x, int y, int width, int height) {
  // The sums are made in 64 bits because x + width can leave the 32-bit range; clamping then
  // shortens the area instead of letting it wrap. With x = 10 and width = -4, x1 is 6 and the
  // result spans 6 to 10.
  const std::int64_t x1 = static_cast<std::int64_t>(x) + width;
  const std::int64_t y1 = static_cast<std::int64_t>(y) + height;
  auto clamp = [](std::int64_t v) {
    return static_cast<LONG>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return RECT{clamp(std::min<std::int64_t>(x, x1)), clamp(std::min<std::int64_t>(y, y1)),
              clamp(std::max<std::int64_t>(x, x1)), clamp(std::max<std::int64_t>(y, y1))};
}

// Runs op on each pixel of r, for results that depend on what is already there. An empty r does
// nothing.
void Apply(Dc& dc, const RECT& r, std::uint32_t (*op)(std::uint32_t dst, std::uint32_t pat), std::uint32_t pat) {
  Surface& s = *dc.surface;
  for (LONG y = r.top; y < r.bottom; ++y) {
    std::uint32_t* row = s.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width);
    for (LONG x = r.left; x < r.right; ++x) row[x] = op(row[x], pat);
  }
}

// Stamps one side x side square of the pen around (x, y), clipped here so that callers may pass
// points outside the clip. Odd sides are centred: side 3 at x = 10 covers 9 to 11. Even sides lean
// left and up: side 2 covers 9 and 10.
void PlotLocked(Dc& dc, const RECT& clip, LONG x, LONG y, int side, std::uint32_t pixel) {
  const LONG half = side / 2;
  const RECT r = Intersect(RECT{x - half, y - half, x - half + side, y - half + side}, clip);
  if (!IsEmpty(r)) FillLocked(dc, r, pixel);
}

}  // namespace

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  if (!rect) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return 0;
  GdiObject* b = FindCallerObjectLocked(brush, HandleKind::Brush);
  if (!b) return 0;
  // A hollow brush counts as success with nothing painted.
  if (b->hollow) return 1;
  const RECT r = Intersect(*rect, EffectiveClip(*dc));
  if (!IsEmpty(r)) FillLocked(*dc, r, ToPixel(b->color));
  return 1;
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return FALSE;
  GdiObject* b = FindObjectLocked(dc->state.brush, HandleKind::Brush);
  if (!b) return FALSE;
  const RECT r = Intersect(Area(x, y, width, height), EffectiveClip(*dc));
  const std::uint32_t pat = ToPixel(b->color);
  // A hollow brush has no pattern: operations that use one leave the area.
  const bool usesPattern = rop == PATCOPY || rop == PATINVERT;
  // The code is checked before the empty-area test, so an unsupported one fails even when nothing
  // is visible. It also leaves WHITENESS as the only value that can reach the default of the
  // second switch.
  switch (rop) {
    case PATCOPY:
    case PATINVERT:
    case DSTINVERT:
    case BLACKNESS:
    case WHITENESS:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (IsEmpty(r) || (usesPattern && b->hollow)) return TRUE;
  switch (rop) {
    case PATCOPY:
      FillLocked(*dc, r, pat);
      break;
    case PATINVERT:
      // XOR with the same brush a second time restores the low 24 bits; the mask keeps the top
      // byte zero.
      Apply(*dc, r, [](std::uint32_t d, std::uint32_t p) { return (d ^ p) & 0x00FFFFFFu; }, pat);
      break;
    case DSTINVERT:
      Apply(*dc, r, [](std::uint32_t d, std::uint32_t) { return ~d & 0x00FFFFFFu; }, 0);
      break;
    case BLACKNESS:
      FillLocked(*dc, r, 0);
      break;
    default:  // WHITENESS
      FillLocked(*dc, r, 0x00FFFFFFu);
      break;
  }
  return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return FALSE;
  GdiObject* pen = FindObjectLocked(dc->state.pen, HandleKind::Pen);
  GdiObject* brush = FindObjectLocked(dc->state.brush, HandleKind::Brush);
  if (!pen || !brush) return FALSE;
  const RECT figure{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  const RECT clip = EffectiveClip(*dc);
  // The interior goes first so that the outline bands cover its edge.
  if (!brush->hollow) {
    const RECT r = Intersect(figure, clip);
    if (!IsEmpty(r)) FillLocked(*dc, r, ToPixel(brush->color));
  }
  if (!pen->hollow) {
    const LONG w = std::max(1, pen->width);
    const std::uint32_t p = ToPixel(pen->color);
    // The outline grows inward from the figure's edges. The min and max keep a thick pen inside:
    // with a height of 3 and w = 5, the top and bottom bands both become the full 3 rows. Bands
    // overlap at the corners, which is harmless because they share one solid colour.
    const RECT bands[] = {
        {figure.left, figure.top, figure.right, std::min(figure.bottom, figure.top + w)},
        {figure.left, std::max(figure.top, figure.bottom - w), figure.right, figure.bottom},
        {figure.left, figure.top, std::min(figure.right, figure.left + w), figure.bottom},
        {std::max(figure.left, figure.right - w), figure.top, figure.right, figure.bottom},
    };
    for (const RECT& band : bands) {
      const RECT r = Intersect(band, clip);
      if (!IsEmpty(r)) FillLocked(*dc, r, p);
    }
  }
  return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return FALSE;
  if (previous) *previous = dc->state.pos;
  dc->state.pos = POINT{x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return FALSE;
  GdiObject* pen = FindObjectLocked(dc->state.pen, HandleKind::Pen);
  if (!pen) return FALSE;
  const POINT from = dc->state.pos;
  // Keeps the walk below a few million steps whatever the end points.
  constexpr LONG kMaxLineCoordinate = 1 << 20;
  auto far = [](LONG v) { return v < -kMaxLineCoordinate || v > kMaxLineCoordinate; };
  // MoveToEx accepts any position, so the start needs the check as well as the end. A refused line
  // leaves the current position unchanged.
  if (far(from.x) || far(from.y) || far(x) || far(y)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The position moves even when a hollow pen or an empty clip means nothing is drawn, so the next
  // line still starts here.
  dc->state.pos = POINT{x, y};
  if (pen->hollow) return TRUE;
  const RECT clip = EffectiveClip(*dc);
  if (IsEmpty(clip)) return TRUE;
  const int side = std::max(1, pen->width);
  const std::uint32_t p = ToPixel(pen->color);
  std::int64_t x0 = from.x, y0 = from.y;
  const std::int64_t x1 = x, y1 = y;
  // Bresenham's walk with dy held negative, so one error term serves all directions. From (0,0) to
  // (4,2), err starts at 2 and the points plotted are (0,0), (1,1), (2,1) and (3,2).
  const std::int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
  const std::int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  std::int64_t err = dx + dy;
  const std::int64_t margin = side;
  // The walk stops on reaching the end point without plotting it; a line to the current position
  // draws nothing.
  while (x0 != x1 || y0 != y1) {
    // The stamp reaches at most half of side from its centre, so a margin of a full side skips
    // only points that cannot touch the clip.
    const bool inside = x0 >= clip.left - margin && x0 < clip.right + margin && y0 >= clip.top - margin &&
                        y0 < clip.bottom + margin;
    if (inside) PlotLocked(*dc, clip, static_cast<LONG>(x0), static_cast<LONG>(y0), side, p);
    const std::int64_t e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
  return TRUE;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return CLR_INVALID;
  const RECT clip = EffectiveClip(*dc);
  // This test also guards the index below, which has no bounds check of its own.
  if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return CLR_INVALID;
  const Surface& s = *dc->surface;
  return ToColor(s.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) +
                          static_cast<std::size_t>(x)]);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return CLR_INVALID;
  const RECT clip = EffectiveClip(*dc);
  if (x < clip.left || x >= clip.right || y < clip.top || y >= clip.bottom) return CLR_INVALID;
  Surface& s = *dc->surface;
  s.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) + static_cast<std::size_t>(x)] =
      ToPixel(color);
  // Returns the requested colour without its top byte, not a value read back from the surface.
  return color & 0x00FFFFFFu;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return FALSE;
  IconPixels pixels{};
  if (!GetIconPixels(icon, &pixels)) return FALSE;
  const RECT r = Intersect(Area(x, y, pixels.width, pixels.height), EffectiveClip(*dc));
  Surface& s = *dc->surface;
  for (LONG py = r.top; py < r.bottom; ++py) {
    // Clipping can only raise r.top and r.left above y and x, so these offsets skip the hidden
    // rows and columns of the icon.
    const std::uint32_t* src = pixels.bgra + static_cast<std::size_t>(py - y) * static_cast<std::size_t>(pixels.width);
    std::uint32_t* dst = s.pixels.data() + static_cast<std::size_t>(py) * static_cast<std::size_t>(s.width);
    for (LONG px = r.left; px < r.right; ++px) {
      const std::uint32_t sp = src[px - x];
      const std::uint32_t a = sp >> 24;
      if (a == 0) continue;
      if (a == 255) {
        dst[px] = sp & 0x00FFFFFFu;
        continue;
      }
      const std::uint32_t d = dst[px];
      std::uint32_t out = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t sc = (sp >> shift) & 0xFFu, dc8 = (d >> shift) & 0xFFu;
        // Source colours are not premultiplied, and adding 127 rounds to nearest. With sc = 200, a
        // = 128 and dc8 = 100 the sum is 38427, giving 150. The result never exceeds 255, so no
        // channel spills into the next.
        out |= ((sc * a + dc8 * (255u - a) + 127u) / 255u) << shift;
      }
      dst[px] = out;
    }
  }
  return TRUE;
}
