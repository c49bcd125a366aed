// Checks a packed DIB against the global block it lives in (the kernel's
// DIB reader) before a single pixel is read, then widens its rows to BGR24
// with one loop per depth.

#include "dib_reader.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include <imagekit/imagekit.h>
#include <algorithm>
#include <span>

#include <kernel/dib.h>
#include <kernel/errors.h>
#include <kernel/memory.h>

namespace kelvor::imagekit::detail {

namespace {

// The channels of 32-bit B, G, R, x pixels: a byte copy.
constexpr std::uint32_t kRgb32Masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};

Error Fail(DWORD code, std::string message, std::size_t offset = 0) {
  return Error{code, "load DIB", std::move(message), offset};
}

Expected<Channel> MakeChannel(std::uint32_t mask, std::size_t offset) {
  Channel c;
  c.mask = mask;
  if (mask == 0) return c;  // a channel left out reads as 0
  c.shift = std::countr_zero(mask);
  c.bits = std::popcount(mask);
  if ((mask >> c.shift) != (0xFFFFFFFFu >> (32 - c.bits)))
    return Fail(ERROR_INVALID_DATA, "colour mask " + std::to_string(mask) + " is not one run of bits", offset);
  // Fields below 8 bits are widened by repeating their bits (abcde becomes
  // abcdeabc), the way display hardware does and the drawing layer too: 0
  // stays 0, the largest value becomes 255. Wider fields keep their top 8.
  if (c.bits < 8) {
    for (std::uint32_t v = 0; v < (1u << c.bits); ++v) {
      std::uint32_t wide = 0;
      int have = 0;
      while (have < 8) {
        wide = (wide << c.bits) | v;
        have += c.bits;
      }
      c.widen[v] = static_cast<std::uint8_t>(wide >> (have - 8));
    }
  }
  return c;
}

}  // namespace

Expected<DibLayout> ReadDib(const BITMAPINFOHEADER* header, const void* bits) {
  if (header == nullptr) return Fail(ERROR_INVALID_PARAMETER, "no header");
  if (bits == nullptr) return Fail(ERROR_INVALID_PARAMETER, "no pixel rows");
  const HGLOBAL block = GlobalHandle(header);
  if (block == 0) return Fail(ERROR_INVALID_PARAMETER, "the header is not the start of a global memory block");
  const std::size_t size = GlobalSize(block);
  const auto* start = reinterpret_cast<const std::uint8_t*>(header);
  // The rows are checked below, from where the caller says they start.
  DibPolicy policy = kHostDibPolicy;
  policy.rowsInBlock = false;
  auto measured = MeasureDib(std::span(start, size), policy);
  if (!measured) {
    Error e = measured.error();
    e.operation = "load DIB";
    if (e.code != ERROR_NOT_ENOUGH_MEMORY) e.code = ERROR_INVALID_DATA;
    return e;
  }
  const kelvor::DibLayout& l = *measured;
  if (std::int64_t{l.width} * l.rows > kMaxPixels)
    return Fail(ERROR_INVALID_DATA,
                std::to_string(l.width) + " x " + std::to_string(l.rows) + " is above the kit's limits", 4);

  DibLayout dib;
  dib.width = l.width;
  dib.height = l.rows;
  dib.topDown = l.topDown;
  dib.bitCount = l.bitCount;
  dib.block = block;
  dib.blockStart = start;
  dib.blockSize = size;
  for (std::uint32_t i = 0; i < l.paletteEntries; ++i) {
    const std::uint32_t c = kelvor::DibTableColour(start, l, i);
    dib.palette[3 * i] = static_cast<std::uint8_t>(c);
    dib.palette[3 * i + 1] = static_cast<std::uint8_t>(c >> 8);
    dib.palette[3 * i + 2] = static_cast<std::uint8_t>(c >> 16);
  }
  if (l.bitCount == 16 || l.bitCount == 32) {
    for (std::size_t i = 0; i < 3; ++i) dib.channels[i] = MakeChannel(l.masks[i], 0).value();
    dib.plainRgb32 = l.bitCount == 32 && l.masks[0] == kRgb32Masks[0] && l.masks[1] == kRgb32Masks[1] &&
                     l.masks[2] == kRgb32Masks[2];
  }

  // Addresses compared as numbers: bits may point anywhere.
  const auto at = reinterpret_cast<std::uintptr_t>(bits);
  const auto base = reinterpret_cast<std::uintptr_t>(header);
  if (at < base || at - base >= size)
    return Fail(ERROR_INVALID_PARAMETER, "the pixel rows do not lie inside the DIB's block");
  std::size_t bitsOffset = at - base;
  // Callers that place the rows after the colour table alone (none above 8
  // bits) point at the masks of a 40-byte BI_BITFIELDS header; no rows can
  // start there, so they are taken to follow the masks, as they do.
  if (l.maskBytes != 0 && bitsOffset == l.headerBytes) bitsOffset = l.pixelOffset;
  if (bitsOffset < l.pixelOffset)
    return Fail(ERROR_INVALID_DATA,
                "the pixel rows overlap the header and colour tables, which end at " + std::to_string(l.pixelOffset),
                bitsOffset);

  if (l.RunLength()) {
    dib.stride = static_cast<std::size_t>(kelvor::DibStride(static_cast<std::uint64_t>(l.width), 8));
    dib.decoded = std::make_shared<std::vector<std::uint8_t>>(dib.stride * static_cast<std::size_t>(l.rows), 0);
    const std::size_t rest = size - bitsOffset;
    const std::size_t coded = l.imageBytes == 0 ? rest : std::min(l.imageBytes, rest);
    kelvor::DecodeDibRunLength(l.compression == BI_RLE4, std::span(start + bitsOffset, coded),
                               dib.decoded->data(), dib.stride, static_cast<std::uint32_t>(l.width),
                               static_cast<std::uint32_t>(l.rows));
    dib.bits = dib.decoded->data();
    return dib;
  }
  dib.stride = l.stride;
  // Some writers leave off the padding of the last row; nothing reads it.
  const std::uint64_t rowBits = std::uint64_t(l.width) * l.bitCount;
  const std::uint64_t needed = dib.stride * std::uint64_t(l.rows - 1) + (rowBits + 7) / 8;
  if (needed > size - bitsOffset)
    return Fail(ERROR_INVALID_DATA,
                std::to_string(l.rows) + " rows of " + std::to_string(dib.stride) + " bytes run past the " +
                    std::to_string(size) + "-byte block",
                bitsOffset);
  dib.bits = start + bitsOffset;
  return dib;
}

Rows RowsInPlace(const DibLayout& dib) {
  Rows rows;
  rows.width = dib.width;
  rows.height = dib.height;
  const auto stride = static_cast<std::ptrdiff_t>(dib.stride);
  rows.top = dib.topDown ? dib.bits : dib.bits + stride * (dib.height - 1);
  rows.stride = dib.topDown ? stride : -stride;
  rows.end = dib.blockStart + dib.blockSize;
  return rows;
}

void ConvertToBgr(const DibLayout& dib, std::uint8_t* dst, std::size_t dstStride) {
  const auto w = static_cast<std::size_t>(dib.width);
  const auto& ch = dib.channels;
  // Decoded run-length rows are 8-bit indices whatever the stored depth.
  const int depth = dib.decoded ? 8 : dib.bitCount;
  for (std::int32_t y = 0; y < dib.height; ++y) {
    const std::size_t memoryRow = static_cast<std::size_t>(dib.topDown ? y : dib.height - 1 - y);
    const std::uint8_t* s = dib.bits + memoryRow * dib.stride;
    std::uint8_t* d = dst + static_cast<std::size_t>(y) * dstStride;
    switch (depth) {
      case 1:
        for (std::size_t x = 0; x < w; ++x)
          std::memcpy(d + 3 * x, &dib.palette[3 * ((s[x >> 3] >> (7 - (x & 7))) & 1u)], 3);
        break;
      case 4:
        for (std::size_t x = 0; x < w; ++x)
          std::memcpy(d + 3 * x, &dib.palette[3 * ((s[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu)], 3);
        break;
      case 8:
        for (std::size_t x = 0; x < w; ++x) std::memcpy(d + 3 * x, &dib.palette[3 * std::size_t{s[x]}], 3);
        break;
      case 16:
        for (std::size_t x = 0; x < w; ++x) {
          const std::uint32_t p = s[2 * x] | (std::uint32_t{s[2 * x + 1]} << 8);
          d[3 * x] = ch[2].Expand(p);
          d[3 * x + 1] = ch[1].Expand(p);
          d[3 * x + 2] = ch[0].Expand(p);
        }
        break;
      case 24:
        std::memcpy(d, s, 3 * w);
        break;
      case 32:
        if (dib.plainRgb32) {
          for (std::size_t x = 0; x < w; ++x) std::memcpy(d + 3 * x, s + 4 * x, 3);
        } else {
          for (std::size_t x = 0; x < w; ++x) {
            const std::uint32_t p = s[4 * x] | (std::uint32_t{s[4 * x + 1]} << 8) |
                                    (std::uint32_t{s[4 * x + 2]} << 16) | (std::uint32_t{s[4 * x + 3]} << 24);
            d[3 * x] = ch[2].Expand(p);
            d[3 * x + 1] = ch[1].Expand(p);
            d[3 * x + 2] = ch[0].Expand(p);
          }
        }
        break;
      default:
        break;  // ReadDib lets no other depth through
    }
  }
}

}  // namespace kelvor::imagekit::detail
