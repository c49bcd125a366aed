// Kelvor's own additions to the drawing layer: memory DCs of a given size,
// reading what a DC or a window holds, PNG in and out, the checked DIB
// transfer for callers that know their buffer's size, and the switch that
// makes window DCs real drawing surfaces.
// Pixels are 32-bit values B | G<<8 | R<<16 (the top byte is unused and 0),
// rows top-down. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <gdi/wingdi.h>
#include <kernel/dib.h>
#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor::gdi {

// The issuer tag of this layer's DCs ("GDI ").
inline constexpr std::uint32_t kDcIssuerGdi = 0x47444920u;

// The last error of DeleteObject on an object still selected into a DC
// (the value of Windows' ERROR_BUSY).
inline constexpr DWORD kErrorBusy = 170;

// Largest side of a surface: what window client areas can have.
inline constexpr int kMaxSurfaceSide = 32767;
// Largest surface in pixels (128 MiB of memory): well above any window or
// thumbnail, small enough that a hostile size cannot exhaust memory.
inline constexpr std::size_t kMaxSurfacePixels = std::size_t{1} << 25;
// Largest DIB side accepted: the kernel's DIB reader's bound.
inline constexpr std::int64_t kMaxDibSide = kelvor::kMaxDibSide;

// A new memory DC over a width x height surface filled with fill; owned by
// the caller until DeleteDC. 0 for sizes outside 1..kMaxSurfaceSide or
// above kMaxSurfacePixels (ERROR_INVALID_PARAMETER).
[[nodiscard]] HDC CreateMemoryDC(int width, int height, COLORREF fill);

// A copy of a surface's pixels, top-down rows of width values.
struct SurfaceImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
};

// Copies the whole surface behind a DC of this layer into *out (owned by
// the caller); FALSE for any other handle.
[[nodiscard]] BOOL GetSurfacePixels(HDC hdc, SurfaceImage* out);

// Writes the surface behind hdc as an 8-bit RGB PNG; FALSE with the last
// error set (ERROR_INVALID_HANDLE, ERROR_WRITE_FAULT) otherwise.
[[nodiscard]] BOOL WriteSurfacePng(HDC hdc, const char* path);
// The same PNG in memory: *png is replaced by the file's bytes. FALSE with
// the last error set (ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY,
// ERROR_WRITE_FAULT), *png then empty or unchanged.
[[nodiscard]] BOOL EncodeSurfacePng(HDC hdc, std::vector<std::uint8_t>* png);
// A new memory DC holding the PNG file's picture (alpha dropped); owned by
// the caller until DeleteDC. 0 when the file cannot be read or decoded
// (ERROR_FILE_NOT_FOUND, ERROR_INVALID_DATA) or is larger than a surface
// may be (ERROR_NOT_ENOUGH_MEMORY).
[[nodiscard]] HDC ReadSurfacePng(const char* path);

// SetDIBitsToDevice for a caller that knows how many bytes bits holds: it
// refuses (0, ERROR_INVALID_DATA) when the scan lines it would take do not
// fit in bitsBytes, before reading any.
int SetDIBitsToDeviceChecked(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc,
                             int ySrc, UINT startScan, UINT scanLines, const void* bits,
                             std::size_t bitsBytes, const BITMAPINFO* info, UINT usage);

// DeleteObject for an owner that cannot know whether a DC still holds its
// object (a container may keep a control's pen selected between draws):
// an object selected nowhere is freed now; one still selected is freed as
// soon as the last DC lets go of it (reselection, RestoreDC, DeleteDC,
// ReleaseDC), and from this call on counts as deleted for every call that
// takes it (SelectObject, FillRect, DeleteObject, GetObjectType refuse it).
// The DCs holding it draw with it until then. FALSE for bogus handles.
[[nodiscard]] BOOL DeleteObjectWhenDeselected(HGDIOBJ object);

// Makes BeginPaint, GetDC and the default erase give DCs of this layer over
// one surface per window, kept while the window lives, so what was painted
// can be read back with GetWindowSurface. Idempotent; DCs already out stay
// with their issuer. Any thread.
void EnableWindowSurfaces();
// Back to whatever was installed before EnableWindowSurfaces. Window DCs of
// this layer still out keep working until released.
void DisableWindowSurfaces();
// Copies what has been painted into a live window's surface (client size,
// white where nothing was painted); FALSE when the window has none yet.
[[nodiscard]] BOOL GetWindowSurface(HWND hwnd, SurfaceImage* out);

}  // namespace kelvor::gdi

#pragma GCC visibility pop
