// SetDIBitsToDevice: the header is read field by field through a bounded
// reader, the source rectangle is clipped against the DIB, the scan lines
// handed in, the surface and the clip before any pixel is touched, and each
// visible row is converted by one loop chosen once per call.

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include <kernel/byte_reader.h>
#include <kernel/expected.h>

#include "gdi_internal.h"

using namespace kelvor::gdi::detail;

namespace {

using kelvor::ByteReader;
using kelvor::Error;
using kelvor::Expected;

constexpr DWORD kCoreHeaderBytes = 12;
constexpr DWORD kInfoHeaderBytes = 40;
constexpr DWORD kMaskBytes = 12;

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
  std::array<std::uint32_t, 256> palette{};  // unused entries stay black
  std::array<Channel, 3> channels{};          // red, green, blue
  std::size_t stride = 0;
};

Error Bad(const char* message, std::size_t offset = 0) {
  return Error{ERROR_INVALID_PARAMETER, "read DIB header", message, offset};
}

Expected<Channel> MakeChannel(std::uint32_t mask) {
  Channel c;
  c.mask = mask;
  if (mask == 0) return c;
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  if ((mask >> c.shift) != (std::uint32_t{0xFFFFFFFFu} >> (32 - c.bits)))
    return Bad("a colour mask is not one run of bits");
  // Short fields are widened by repeating their bits (5 bits abcde become
  // abcdeabc), as display drivers do: 0 stays 0 and the maximum becomes 255.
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

Expected<DibFormat> ReadFormat(const BITMAPINFO* info) {
  if (!info) return Bad("no header");
  DWORD size = 0;
  {
    ByteReader first(info, 4);
    if (!first.ReadU32(size)) return Bad("no header");
  }
  // The header forms Windows has used: core, info, and the V2 to V5 ones
  // (OS/2's 64-byte form reuses the fields with other meanings: refused).
  const bool known = size == kCoreHeaderBytes || size == kInfoHeaderBytes || size == 52 || size == 56 ||
                     size == 108 || size == 124;
  if (!known) return Bad("unknown header size");
  DibFormat f;
  WORD planes = 0, bitCount = 0;
  DWORD compression = 0, clrUsed = 0;
  std::uint32_t masks[3] = {};
  std::size_t tableOffset = size;
  std::size_t entryBytes = 4;
  if (size == kCoreHeaderBytes) {
    ByteReader r(info, size);
    WORD w = 0, h = 0;
    if (!r.Skip(4) || !r.ReadU16(w) || !r.ReadU16(h) || !r.ReadU16(planes) || !r.ReadU16(bitCount))
      return Bad("core header cut short");
    f.width = w;
    f.height = h;
    entryBytes = 3;
  } else {
    ByteReader r(info, size);
    std::int32_t w = 0, h = 0;
    DWORD sizeImage = 0;
    if (!r.Skip(4) || !r.ReadI32(w) || !r.ReadI32(h) || !r.ReadU16(planes) || !r.ReadU16(bitCount) ||
        !r.ReadU32(compression) || !r.ReadU32(sizeImage) || !r.Skip(8) || !r.ReadU32(clrUsed) || !r.Skip(4))
      return Bad("header cut short");
    f.width = w;
    f.topDown = h < 0;
    f.height = h < 0 ? -static_cast<std::int64_t>(h) : h;
    if (compression == BI_BITFIELDS) {
      if (size == kInfoHeaderBytes) {
        ByteReader m(info, size + kMaskBytes);
        if (!m.Skip(size) || !m.ReadU32(masks[0]) || !m.ReadU32(masks[1]) || !m.ReadU32(masks[2]))
          return Bad("masks cut short", size);
        tableOffset = size + kMaskBytes;
      } else if (!r.ReadU32(masks[0]) || !r.ReadU32(masks[1]) || !r.ReadU32(masks[2])) {
        return Bad("masks cut short", kInfoHeaderBytes);
      }
    }
  }
  if (f.width <= 0 || f.height <= 0) return Bad("width or height is 0 or negative", 4);
  if (f.width > kelvor::gdi::kMaxDibSide || f.height > kelvor::gdi::kMaxDibSide)
    return Bad("width or height beyond the limit", 4);
  if (planes != 1) return Bad("planes is not 1", size == kCoreHeaderBytes ? 8 : 12);
  if (compression == BI_RLE8 || compression == BI_RLE4 || compression == BI_JPEG || compression == BI_PNG)
    return Error{ERROR_NOT_SUPPORTED, "read DIB header", "compressed DIBs are not supported", 16};
  if (compression != BI_RGB && compression != BI_BITFIELDS) return Bad("unknown compression", 16);
  if (compression == BI_BITFIELDS && bitCount != 16 && bitCount != 32)
    return Bad("bit fields need 16 or 32 bits per pixel", 14);
  f.bitCount = bitCount;
  switch (bitCount) {
    case 1:
    case 4:
    case 8: {
      const std::uint32_t full = 1u << bitCount;
      const std::uint32_t count = (clrUsed == 0 || clrUsed > full) ? full : clrUsed;
      ByteReader t(info, tableOffset + count * entryBytes);
      if (!t.Skip(tableOffset)) return Bad("colour table cut short", tableOffset);
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t b = 0, g = 0, rr = 0, x = 0;
        if (!t.ReadU8(b) || !t.ReadU8(g) || !t.ReadU8(rr) || (entryBytes == 4 && !t.ReadU8(x)))
          return Bad("colour table cut short", t.offset());
        f.palette[i] = static_cast<std::uint32_t>(b) | (static_cast<std::uint32_t>(g) << 8) |
                       (static_cast<std::uint32_t>(rr) << 16);
      }
      break;
    }
    case 16:
      if (compression == BI_RGB) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
      }
      break;
    case 24:
      break;
    case 32:
      if (compression == BI_RGB) {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
      }
      f.rgb32 = masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF;
      break;
    default:
      return Bad("bits per pixel is not 1, 4, 8, 16, 24 or 32", 14);
  }
  if (bitCount == 16 || bitCount == 32) {
    for (int i = 0; i < 3; ++i) {
      auto c = MakeChannel(masks[i]);
      if (!c) return c.error();
      f.channels[static_cast<std::size_t>(i)] = *c;
    }
  }
  f.stride = static_cast<std::size_t>((f.width * bitCount + 31) / 32 * 4);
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
      static const bool ssse3 = __builtin_cpu_supports("ssse3");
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
  if (startScan >= f.height) return 0;
  const std::int64_t lines = std::min<std::int64_t>(scanLines, f.height - startScan);
  if (lines == 0) return 0;
  const std::uint64_t need = static_cast<std::uint64_t>(lines) * f.stride;
  if (!bits || (bitsBytes != kUnchecked && need > bitsBytes)) {
    SetLastError(bits ? ERROR_INVALID_DATA : ERROR_INVALID_PARAMETER);
    return 0;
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
