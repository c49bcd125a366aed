// SetDIBitsToDevice: the header is read by the kernel's DIB reader, the
// source rectangle is clipped against the DIB, the scan lines
// handed in, the surface and the clip before any pixel is touched, and each
// visible row is converted by one loop chosen once per call.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include <span>
#include <vector>

#include <kernel/cpu.h>
#include <kernel/dib.h>
#include <kernel/expected.h>

#include "gdi_internal.h"

using namespace kelvor::gdi::detail;

namespace {

using kelvor::Error;
using kelvor::Expected;

// One colour channel of a bit-field pixel, widened to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  std::array<std::uint8_t, 256> narrow{};  // for fields below 8 bits

  std::uint32_t Expand(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return v >> (bits - 8);
    return narrow[v];
  }
};

struct DibFormat {
  std::int64_t width = 0;
  std::int64_t height = 0;  // rows, always positive
  bool topDown = false;
  int bitCount = 0;
  bool rgb32 = false;  // 32-bit BI_RGB or the same masks: a masked copy
  DWORD compression = BI_RGB;
  std::size_t rleBytes = 0;  // the coded rows' size the header gives; 0 when it gives none
  std::array<std::uint32_t, 256> palette{};  // unused entries stay black
  std::array<Channel, 3> channels{};          // red, green, blue
  std::size_t stride = 0;
};

// Short fields are widened by repeating their bits (5 bits abcde become
// abcdeabc), as display drivers do: 0 stays 0 and the maximum becomes 255.
Channel MakeChannel(std::uint32_t mask) {
  Channel c;
  c.mask = mask;
  if (mask == 0) return c;
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  if (c.bits < 8) {
    for (std::uint32_t v = 0; v < (1u << c.bits); ++v) {
      std::uint32_t wide = 0;
      int have = 0;
      while (have < 8) {
        wide = (wide << c.bits) | v;
        have += c.bits;
      }
      c.narrow[v] = static_cast<std::uint8_t>(wide >> (have - 8));
    }
  }
  return c;
}

// The most a header, its masks and its colour table take: the caller of
// SetDIBitsToDevice promises that much is there as far as the header says.
constexpr std::size_t kMaxInfoBytes = kelvor::kDibV5HeaderBytes + kelvor::kDibMaskBytes + 256 * 4;

Expected<DibFormat> ReadFormat(const BITMAPINFO* info) {
  if (!info) return Error{ERROR_INVALID_PARAMETER, "read DIB header", "no header", 0};
  const auto* header = reinterpret_cast<const std::uint8_t*>(info);
  auto layout = kelvor::MeasureDib(std::span(header, kMaxInfoBytes), kelvor::kHostDibHeaderPolicy);
  if (!layout) {
    Error e = layout.error();
    if (e.code != ERROR_NOT_SUPPORTED) e.code = ERROR_INVALID_PARAMETER;
    return e;
  }
  const kelvor::DibLayout& l = *layout;
  DibFormat f;
  f.width = l.width;
  f.height = l.rows;
  f.topDown = l.topDown;
  f.bitCount = l.bitCount;
  f.compression = l.compression;
  f.rleBytes = l.RunLength() ? l.imageBytes : 0;
  f.stride = l.stride;
  for (std::uint32_t i = 0; i < l.paletteEntries; ++i) f.palette[i] = kelvor::DibTableColour(header, l, i);
  if (l.bitCount == 16 || l.bitCount == 32) {
    for (std::size_t i = 0; i < 3; ++i) f.channels[i] = MakeChannel(l.masks[i]);
    f.rgb32 = l.bitCount == 32 && l.masks[0] == 0xFF0000 && l.masks[1] == 0xFF00 && l.masks[2] == 0xFF;
  }
  return f;
}

#if defined(__x86_64__)
// 24-bit rows are the common case (decoded video, resized pictures): one
// shuffle turns four pixels into four words. Each 16-byte load reaches 4
// bytes past the 4 pixels it converts, so the loop stops 6 pixels before
// the end and leaves the rest to the plain loop. Returns the pixels done.
__attribute__((target("ssse3"))) std::int64_t Expand24Ssse3(const std::uint8_t* p, std::int64_t count,
                                                            std::uint32_t* dst) {
  const __m128i shuffle = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  std::int64_t i = 0;
  for (; i + 6 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_shuffle_epi8(v, shuffle));
  }
  return i;
}
#endif

void ConvertRow(const DibFormat& f, const std::uint8_t* row, std::int64_t x0, std::int64_t count,
                std::uint32_t* dst) {
  switch (f.bitCount) {
    case 1:
      for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t x = x0 + i;
        dst[i] = f.palette[(row[x >> 3] >> (7 - (x & 7))) & 1u];
      }
      break;
    case 4:
      for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t x = x0 + i;
        const std::uint8_t b = row[x >> 1];
        dst[i] = f.palette[(x & 1) ? (b & 0x0Fu) : (b >> 4)];
      }
      break;
    case 8:
      for (std::int64_t i = 0; i < count; ++i) dst[i] = f.palette[row[x0 + i]];
      break;
    case 24: {
      const std::uint8_t* p = row + x0 * 3;
      std::int64_t i = 0;
#if defined(__x86_64__)
      const bool ssse3 = kelvor::CpuHasSsse3();
      if (ssse3) i = Expand24Ssse3(p, count, dst);
#endif
      for (; i < count; ++i)
        dst[i] = static_cast<std::uint32_t>(p[3 * i]) | (static_cast<std::uint32_t>(p[3 * i + 1]) << 8) |
                 (static_cast<std::uint32_t>(p[3 * i + 2]) << 16);
      break;
    }
    case 16: {
      const std::uint8_t* p = row + x0 * 2;
      for (std::int64_t i = 0; i < count; ++i, p += 2) {
        const std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
        dst[i] = f.channels[2].Expand(v) | (f.channels[1].Expand(v) << 8) | (f.channels[0].Expand(v) << 16);
      }
      break;
    }
    default: {  // 32
      const std::uint8_t* p = row + x0 * 4;
      if (f.rgb32) {
        std::memcpy(dst, p, static_cast<std::size_t>(count) * 4);
        for (std::int64_t i = 0; i < count; ++i) dst[i] &= 0x00FFFFFFu;
        break;
      }
      for (std::int64_t i = 0; i < count; ++i, p += 4) {
        std::uint32_t v = 0;
        std::memcpy(&v, p, 4);
        dst[i] = f.channels[2].Expand(v) | (f.channels[1].Expand(v) << 8) | (f.channels[0].Expand(v) << 16);
      }
      break;
    }
  }
}

constexpr std::size_t kUnchecked = static_cast<std::size_t>(-1);

int Transfer(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
             UINT scanLines, const void* bits, std::size_t bitsBytes, const BITMAPINFO* info, UINT usage) {
  if (usage != DIB_RGB_COLORS) {
    SetLastError(usage == DIB_PAL_COLORS ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto format = ReadFormat(info);
  if (!format) {
    SetLastError(format.error().code);
    return 0;
  }
  const DibFormat& f = *format;
  const bool rle = f.compression == BI_RLE8 || f.compression == BI_RLE4;
  // Run-length codes make one picture: they are drawn from the first
  // scan line on, all of it.
  if (rle && startScan != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (startScan >= f.height) return 0;
  const std::int64_t lines = std::min<std::int64_t>(scanLines, f.height - startScan);
  if (lines == 0) return 0;
  std::size_t codedBytes = 0;
  if (rle) {
    // The codes' size: the header's, within the caller's buffer when that
    // is known; a caller that knows neither has nothing safe to read.
    codedBytes = bitsBytes == kUnchecked ? f.rleBytes
                 : f.rleBytes == 0      ? bitsBytes
                                        : std::min(f.rleBytes, bitsBytes);
    if (!bits || codedBytes == 0) {
      SetLastError(bits ? ERROR_INVALID_DATA : ERROR_INVALID_PARAMETER);
      return 0;
    }
  } else {
    const std::uint64_t need = static_cast<std::uint64_t>(lines) * f.stride;
    if (!bits || (bitsBytes != kUnchecked && need > bitsBytes)) {
      SetLastError(bits ? ERROR_INVALID_DATA : ERROR_INVALID_PARAMETER);
      return 0;
    }
  }

  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return 0;
  const RECT clip = EffectiveClip(*dc);
  const std::int64_t w = width, h = height;
  // Columns: inside the destination, the clip and the DIB's width.
  std::int64_t x0 = std::max<std::int64_t>({xDest, clip.left, static_cast<std::int64_t>(xDest) - xSrc});
  std::int64_t x1 = std::min<std::int64_t>({xDest + w, clip.right, static_cast<std::int64_t>(xDest) - xSrc + f.width});
  // Rows: inside the destination, the clip, and the scan lines given.
  const std::int64_t lo = startScan, hi = startScan + lines;
  std::int64_t y0 = std::max<std::int64_t>(yDest, clip.top);
  std::int64_t y1 = std::min<std::int64_t>(yDest + h, clip.bottom);
  if (f.topDown) {
    y0 = std::max<std::int64_t>(y0, static_cast<std::int64_t>(yDest) - ySrc + lo);
    y1 = std::min<std::int64_t>(y1, static_cast<std::int64_t>(yDest) - ySrc + hi);
  } else {
    y0 = std::max<std::int64_t>(y0, static_cast<std::int64_t>(yDest) + ySrc + h - hi);
    y1 = std::min<std::int64_t>(y1, static_cast<std::int64_t>(yDest) + ySrc + h - lo);
  }
  if (x0 >= x1 || y0 >= y1) return static_cast<int>(lines);
  const auto* base = static_cast<const std::uint8_t*>(bits);
  Surface& s = *dc->surface;
  if (rle) {
    // Decoded only as far as it is seen: the visible columns and stored
    // rows, as 8-bit indices (pixels no code reaches take index 0).
    const std::int64_t c0 = xSrc + (x0 - xDest), c1 = xSrc + (x1 - xDest);
    const std::int64_t r0 = ySrc + h - 1 - (y1 - 1 - yDest), r1 = ySrc + h - (y0 - yDest);
    const auto cols = static_cast<std::size_t>(c1 - c0);
    std::vector<std::uint8_t> indices(cols * static_cast<std::size_t>(r1 - r0), 0);
    kelvor::DecodeDibRunLengthWindow(f.compression == BI_RLE4, std::span(base, codedBytes),
                                     {static_cast<std::uint32_t>(c0), static_cast<std::uint32_t>(r0),
                                      static_cast<std::uint32_t>(cols), static_cast<std::uint32_t>(r1 - r0)},
                                     indices.data(), cols);
    DibFormat eight = f;
    eight.bitCount = 8;
    for (std::int64_t y = y0; y < y1; ++y) {
      const std::int64_t r = ySrc + h - 1 - (y - yDest);
      std::uint32_t* dst = s.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) +
                           static_cast<std::size_t>(x0);
      ConvertRow(eight, indices.data() + static_cast<std::size_t>(r - r0) * cols, 0, x1 - x0, dst);
    }
    return static_cast<int>(lines);
  }
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::int64_t d = y - yDest;
    const std::int64_t r = f.topDown ? ySrc + d : ySrc + h - 1 - d;
    const std::uint8_t* row = base + static_cast<std::size_t>(r - lo) * f.stride;
    std::uint32_t* dst = s.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(s.width) +
                         static_cast<std::size_t>(x0);
    ConvertRow(f, row, xSrc + (x0 - xDest), x1 - x0, dst);
  }
  return static_cast<int>(lines);
}

}  // namespace

int SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                      UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage) {
  return Transfer(hdc, xDest, yDest, width, height, xSrc, ySrc, startScan, scanLines, bits, kUnchecked, info,
                  usage);
}

namespace kelvor::gdi {

int SetDIBitsToDeviceChecked(HDC hdc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                             UINT startScan, UINT scanLines, const void* bits, std::size_t bitsBytes,
                             const BITMAPINFO* info, UINT usage) {
  return Transfer(hdc, xDest, yDest, width, height, xSrc, ySrc, startScan, scanLines, bits, bitsBytes, info,
                  usage);
}

}  // namespace kelvor::gdi
