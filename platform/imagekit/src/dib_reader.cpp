// Checks a packed DIB against the global block it lives in before a single
// pixel is read, then widens its rows to BGR24 with one loop per depth.

#include "dib_reader.h"

#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include <imagekit/imagekit.h>
#include <kernel/byte_reader.h>
#include <kernel/errors.h>
#include <kernel/memory.h>

namespace kelvor::imagekit::detail {

namespace {

constexpr std::uint32_t kCoreHeaderBytes = 12;
constexpr std::uint32_t kInfoHeaderBytes = 40;
// The later headers: the two Adobe extensions (masks inside the header), V4
// and V5. All start with the 40-byte layout and keep the masks at byte 40.
constexpr std::uint32_t kLaterHeaderBytes[] = {52, 56, 108, 124};
constexpr std::uint32_t kMasksOffset = 40;
constexpr std::uint32_t kMaskBytes = 12;
constexpr std::uint32_t kColourEntryBytes = 4;

// The masks a DIB without BI_BITFIELDS means (555 and 8:8:8).
constexpr std::uint32_t kRgb16Masks[3] = {0x7C00, 0x03E0, 0x001F};
constexpr std::uint32_t kRgb32Masks[3] = {0xFF0000, 0x00FF00, 0x0000FF};

Error Fail(DWORD code, std::string message, std::size_t offset = 0) {
  return Error{code, "load DIB", std::move(message), offset};
}

bool KnownHeaderSize(std::uint32_t size) {
  if (size == kInfoHeaderBytes) return true;
  for (std::uint32_t s : kLaterHeaderBytes)
    if (size == s) return true;
  return false;
}

bool KnownDepth(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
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

Expected<bool> SetChannels(DibLayout& dib, const std::uint32_t (&masks)[3], std::size_t offset) {
  for (int i = 0; i < 3; ++i) {
    auto c = MakeChannel(masks[i], offset + 4 * static_cast<std::size_t>(i));
    if (!c) return c.error();
    dib.channels[static_cast<std::size_t>(i)] = *c;
  }
  return true;
}

}  // namespace

Expected<DibLayout> ReadDib(const BITMAPINFOHEADER* header, const void* bits) {
  if (header == nullptr) return Fail(ERROR_INVALID_PARAMETER, "no header");
  if (bits == nullptr) return Fail(ERROR_INVALID_PARAMETER, "no pixel rows");
  const HGLOBAL block = GlobalHandle(header);
  if (block == 0) return Fail(ERROR_INVALID_PARAMETER, "the header is not the start of a global memory block");
  const std::size_t size = GlobalSize(block);
  ByteReader r(header, size);

  std::uint32_t biSize = 0;
  if (!r.ReadU32(biSize)) return Fail(ERROR_INVALID_DATA, "the block is too small for a header");
  if (biSize == kCoreHeaderBytes) return Fail(ERROR_INVALID_DATA, "12-byte core headers are not read");
  if (!KnownHeaderSize(biSize)) return Fail(ERROR_INVALID_DATA, "unknown header size " + std::to_string(biSize));
  if (size < biSize)
    return Fail(ERROR_INVALID_DATA, "the " + std::to_string(biSize) + "-byte header runs past the " +
                                        std::to_string(size) + "-byte block");

  std::int32_t width = 0, height = 0;
  std::uint16_t planes = 0, bitCount = 0;
  std::uint32_t compression = 0, sizeImage = 0, clrUsed = 0;
  std::int32_t xPels = 0, yPels = 0;
  // Every field of the 40 bytes is there: size >= biSize >= 40.
  if (!r.ReadI32(width) || !r.ReadI32(height) || !r.ReadU16(planes) || !r.ReadU16(bitCount) ||
      !r.ReadU32(compression) || !r.ReadU32(sizeImage) || !r.ReadI32(xPels) || !r.ReadI32(yPels) ||
      !r.ReadU32(clrUsed))
    return Fail(ERROR_INVALID_DATA, "the header is cut short");
  // biPlanes is meaningless for a DIB and some writers leave it 0; biSizeImage
  // is often 0 or wrong, so the rows' size is computed, never taken from it.
  (void)planes;
  (void)sizeImage;

  if (width < 1) return Fail(ERROR_INVALID_DATA, "width " + std::to_string(width), 4);
  if (height == 0) return Fail(ERROR_INVALID_DATA, "height 0", 8);
  const std::int64_t rows = height < 0 ? -std::int64_t{height} : std::int64_t{height};
  if (width > kMaxSide || rows > kMaxSide || std::int64_t{width} * rows > kMaxPixels)
    return Fail(ERROR_INVALID_DATA,
                std::to_string(width) + " x " + std::to_string(rows) + " is above the kit's limits", 4);
  if (!KnownDepth(bitCount))
    return Fail(ERROR_INVALID_DATA, std::to_string(bitCount) + " bits per pixel are not read", 14);

  DibLayout dib;
  dib.width = width;
  dib.height = static_cast<std::int32_t>(rows);
  dib.topDown = height < 0;
  dib.bitCount = bitCount;
  dib.block = block;
  dib.blockStart = reinterpret_cast<const std::uint8_t*>(header);
  dib.blockSize = size;

  // Where the header and its tables end; the rows must start after it.
  std::size_t tablesEnd = biSize;
  if (compression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32)) {
    // A 40-byte header is followed by the masks; later headers hold them.
    if (biSize == kInfoHeaderBytes) tablesEnd += kMaskBytes;
    std::uint32_t masks[3] = {};
    if (!r.Seek(kMasksOffset) || !r.ReadU32(masks[0]) || !r.ReadU32(masks[1]) || !r.ReadU32(masks[2]))
      return Fail(ERROR_INVALID_DATA, "the colour masks run past the block", kMasksOffset);
    if (auto ok = SetChannels(dib, masks, kMasksOffset); !ok) return ok.error();
    dib.plainRgb32 = bitCount == 32 && masks[0] == kRgb32Masks[0] && masks[1] == kRgb32Masks[1] &&
                     masks[2] == kRgb32Masks[2];
  } else if (compression == BI_RGB) {
    if (bitCount == 16) {
      if (auto ok = SetChannels(dib, kRgb16Masks, 0); !ok) return ok.error();
    } else if (bitCount == 32) {
      dib.plainRgb32 = true;  // the top byte is ignored
    } else if (bitCount <= 8) {
      const std::uint32_t maxEntries = 1u << bitCount;
      const std::uint32_t entries = clrUsed == 0 ? maxEntries : clrUsed;
      if (entries > maxEntries)
        return Fail(ERROR_INVALID_DATA,
                    "biClrUsed " + std::to_string(clrUsed) + " is more than a " + std::to_string(bitCount) +
                        "-bit picture can index",
                    32);
      if (!r.Seek(biSize)) return Fail(ERROR_INVALID_DATA, "the colour table runs past the block", biSize);
      for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint8_t* e = nullptr;
        if (!r.ReadBytes(kColourEntryBytes, e))
          return Fail(ERROR_INVALID_DATA,
                      "the colour table of " + std::to_string(entries) + " entries runs past the block",
                      r.offset());
        std::memcpy(&dib.palette[3 * i], e, 3);  // blue, green, red
      }
      tablesEnd += std::size_t{entries} * kColourEntryBytes;
    }
  } else if (compression == BI_RLE8 || compression == BI_RLE4 || compression == BI_JPEG ||
             compression == BI_PNG) {
    return Fail(ERROR_INVALID_DATA, "compressed DIBs (compression " + std::to_string(compression) +
                                        ") are not read", 16);
  } else {
    return Fail(ERROR_INVALID_DATA,
                "compression " + std::to_string(compression) + " at " + std::to_string(bitCount) +
                    " bits per pixel is not read",
                16);
  }

  // Addresses compared as numbers: bits may point anywhere.
  const auto start = reinterpret_cast<std::uintptr_t>(header);
  const auto at = reinterpret_cast<std::uintptr_t>(bits);
  if (at < start || at - start >= size)
    return Fail(ERROR_INVALID_PARAMETER, "the pixel rows do not lie inside the DIB's block");
  std::size_t bitsOffset = at - start;
  // Callers that place the rows after the colour table alone (none above 8
  // bits) point at the masks of a 40-byte BI_BITFIELDS header; no rows can
  // start there, so they are taken to follow the masks, as they do.
  if (compression == BI_BITFIELDS && biSize == kInfoHeaderBytes && bitsOffset == kMasksOffset)
    bitsOffset = tablesEnd;
  if (bitsOffset < tablesEnd)
    return Fail(ERROR_INVALID_DATA,
                "the pixel rows overlap the header and colour tables, which end at " + std::to_string(tablesEnd),
                bitsOffset);

  const std::uint64_t rowBits = std::uint64_t(width) * bitCount;
  dib.stride = static_cast<std::size_t>((rowBits + 31) / 32 * 4);
  // Some writers leave off the padding of the last row; nothing reads it.
  const std::uint64_t needed = dib.stride * std::uint64_t(rows - 1) + (rowBits + 7) / 8;
  if (needed > size - bitsOffset)
    return Fail(ERROR_INVALID_DATA,
                std::to_string(rows) + " rows of " + std::to_string(dib.stride) + " bytes run past the " +
                    std::to_string(size) + "-byte block",
                bitsOffset);
  dib.bits = dib.blockStart + bitsOffset;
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
  for (std::int32_t y = 0; y < dib.height; ++y) {
    const std::size_t memoryRow = static_cast<std::size_t>(dib.topDown ? y : dib.height - 1 - y);
    const std::uint8_t* s = dib.bits + memoryRow * dib.stride;
    std::uint8_t* d = dst + static_cast<std::size_t>(y) * dstStride;
    switch (dib.bitCount) {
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
