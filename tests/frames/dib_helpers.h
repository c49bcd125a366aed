// Packed DIBs made and read by the frames tests: blocks in global memory
// with a known colour per row, and a pixel read back from any of them.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>

#include <kernel/dib_types.h>
#include <kernel/memory.h>

namespace frames_test {

// 0x00RRGGBB.
using Rgb = std::uint32_t;

inline std::uint32_t Stride(LONG width, WORD bits) {
  return (static_cast<std::uint32_t>(width) * bits + 31) / 32 * 4;
}

// A 24-bit packed DIB block of width x |height| (negative: top-down rows),
// every pixel of display row y (0 = top) coloured rowColour(y). The caller
// owns the block.
inline HGLOBAL MakeDib24(LONG width, LONG height, const std::function<Rgb(LONG)>& rowColour) {
  const LONG rows = height < 0 ? -height : height;
  const std::uint32_t stride = Stride(width, 24);
  const HGLOBAL block = GlobalAlloc(GHND, sizeof(BITMAPINFOHEADER) + SIZE_T{stride} * rows);
  auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
  if (!p) return 0;
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  h.biSizeImage = stride * static_cast<std::uint32_t>(rows);
  std::memcpy(p, &h, sizeof h);
  for (LONG y = 0; y < rows; ++y) {
    const LONG stored = height < 0 ? y : rows - 1 - y;
    std::uint8_t* row = p + sizeof h + SIZE_T{stride} * static_cast<SIZE_T>(stored);
    const Rgb c = rowColour(y);
    for (LONG x = 0; x < width; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(c);
      row[3 * x + 1] = static_cast<std::uint8_t>(c >> 8);
      row[3 * x + 2] = static_cast<std::uint8_t>(c >> 16);
    }
  }
  (void)GlobalUnlock(block);
  return block;
}

// What a test reads of a 24-bit block: its header and the colour at a
// display position (y = 0 the top row, whatever the row order).
struct DibView {
  bool ok = false;
  BITMAPINFOHEADER header{};
  SIZE_T bytes = 0;
  std::function<Rgb(LONG, LONG)> at;
};

inline DibView Read24(HGLOBAL block) {
  DibView v;
  v.bytes = GlobalSize(block);
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block));
  if (!p || v.bytes < sizeof(BITMAPINFOHEADER)) return v;
  std::memcpy(&v.header, p, sizeof v.header);
  (void)GlobalUnlock(block);
  const BITMAPINFOHEADER h = v.header;
  const LONG rows = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  const std::uint32_t stride = Stride(h.biWidth, h.biBitCount);
  if (h.biBitCount != 24 || h.biSize + SIZE_T{stride} * static_cast<SIZE_T>(rows) > v.bytes) return v;
  v.ok = true;
  v.at = [block, h, rows, stride](LONG x, LONG y) -> Rgb {
    const auto* base = static_cast<const std::uint8_t*>(GlobalLock(block));
    if (!base || x < 0 || y < 0 || x >= h.biWidth || y >= rows) return 0xFFFFFFFFu;
    const LONG stored = h.biHeight < 0 ? y : rows - 1 - y;
    const std::uint8_t* px = base + h.biSize + SIZE_T{stride} * static_cast<SIZE_T>(stored) + 3 * static_cast<SIZE_T>(x);
    const Rgb c = (Rgb{px[2]} << 16) | (Rgb{px[1]} << 8) | px[0];
    (void)GlobalUnlock(block);
    return c;
  };
  return v;
}

}  // namespace frames_test
