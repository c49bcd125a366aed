// The DIB layout reader and the run-length decoder.
#include <kernel/dib.h>

#include <algorithm>
#include <bit>

#include <kernel/byte_reader.h>
#include <kernel/errors.h>

namespace kelvor {
namespace {

constexpr const char* kOperation = "read a DIB header";
// Colour tables index at most 256 entries (8 bits per pixel); a longer
// optional table of a deeper picture is no table anyone writes.
constexpr std::uint32_t kMaxColourEntries = 256;

Error Fault(DWORD code, std::string message, std::size_t offset = 0) {
  return Error{code, kOperation, std::move(message), offset};
}
Error Bad(std::string message, std::size_t offset = 0) {
  return Fault(ERROR_INVALID_DATA, std::move(message), offset);
}

// Where a part that runs past the end is named: where it starts when that
// is a byte of the input, else the header field that announced it.
std::size_t PartAt(std::size_t start, std::size_t field, std::size_t size) { return start < size ? start : field; }

// A mask of one run of set bits (or none).
bool OneRun(std::uint32_t mask) {
  if (mask == 0) return true;
  const std::uint32_t shifted = mask >> std::countr_zero(mask);
  return (shifted & (shifted + 1)) == 0;
}

}  // namespace

std::string FourCC::ToString() const {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(m_value >> (8 * i));
    s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return s;
}

Expected<DibLayout> MeasureDib(std::span<const std::uint8_t> bytes, const DibPolicy& policy) {
  ByteReader r(bytes.data(), bytes.size());
  DibLayout l;
  std::uint16_t planes = 0;
  std::uint32_t clrUsed = 0;
  std::int64_t height = 0;
  if (!r.ReadU32(l.headerBytes)) return Bad("shorter than a header size");
  const bool core = l.headerBytes == kDibCoreHeaderBytes;
  if (core && policy.coreHeader) {
    std::uint16_t w = 0, h = 0;
    if (!r.ReadFields(w, h, planes, l.bitCount)) return Bad("the 12-byte header runs past the end");
    l.width = w;
    height = h;
    l.entryBytes = 3;
  } else if (!core && l.headerBytes >= policy.minHeader && l.headerBytes <= policy.maxHeader) {
    std::int32_t w = 0, h = 0, xPels = 0, yPels = 0;
    std::uint32_t clrImportant = 0;
    if (l.headerBytes > bytes.size() ||
        !r.ReadFields(w, h, planes, l.bitCount, l.compression, l.sizeImage, xPels, yPels, clrUsed, clrImportant))
      return Bad("the " + std::to_string(l.headerBytes) + "-byte header runs past the end");
    l.width = w;
    height = h;
  } else if (policy.coreHeader) {
    return Bad("header size " + std::to_string(l.headerBytes) + " is not 12 or " +
               std::to_string(policy.minHeader) + " to " + std::to_string(policy.maxHeader));
  } else {
    return Bad("header size " + std::to_string(l.headerBytes) + " is not " + std::to_string(policy.minHeader) +
               " to " + std::to_string(policy.maxHeader));
  }
  // Where the fields a refusal names stand: the 12-byte header packs them
  // into 16-bit fields.
  const std::size_t heightAt = core ? 6 : 8;
  const std::size_t planesAt = core ? 8 : 12;
  const std::size_t bitsAt = core ? 10 : 14;
  constexpr std::size_t kCompressionAt = 16, kSizeImageAt = 20, kClrUsedAt = 32;

  if (planes != 1 && !policy.anyPlanes)
    return Bad(std::to_string(planes) + " planes, not 1", planesAt);
  l.topDown = height < 0;
  const std::int64_t rows = height < 0 ? -height : height;
  if (l.width <= 0 || l.width > policy.maxSide || rows == 0 || rows > policy.maxSide)
    return Bad("a size of " + std::to_string(l.width) + " x " + std::to_string(height) + " is outside 1 to " +
                   std::to_string(policy.maxSide),
               4);
  l.rows = static_cast<std::int32_t>(rows);
  if (l.topDown && !policy.topDown) return Bad("top-down rows are not read", heightAt);

  const std::uint16_t bits = l.bitCount;
  // The old header knows no 16 or 32 bits per pixel. A depth DIBs have
  // that the policy leaves out is not supported rather than malformed.
  const bool coreDepth = bits == 1 || bits == 4 || bits == 8 || bits == 24;
  const bool dibDepth = bits < 64 && (kDibEveryDepth & DibDepth(bits)) != 0 && (coreDepth || !core);
  if (!dibDepth) return Bad(std::to_string(bits) + " bits per pixel", bitsAt);
  if ((policy.depths & DibDepth(bits)) == 0)
    return Fault(ERROR_NOT_SUPPORTED, std::to_string(bits) + " bits per pixel", bitsAt);
  if (l.compression >= 32 || (policy.compressions & DibCompression(l.compression)) == 0)
    return Fault(ERROR_NOT_SUPPORTED, "compression " + std::to_string(l.compression), kCompressionAt);
  switch (l.compression) {
    case BI_BITFIELDS:
      if (bits != 16 && bits != 32) return Bad("bit fields at " + std::to_string(bits) + " bits per pixel", bitsAt);
      break;
    case BI_RLE8:
    case BI_RLE4:
      if (bits != (l.compression == BI_RLE8 ? 8 : 4))
        return Bad("run-length coding at " + std::to_string(bits) + " bits", bitsAt);
      if (l.topDown) return Bad("run-length rows cannot run top-down", heightAt);
      break;
    default:
      break;
  }

  // The masks: inside a header of 52 bytes or more, after a shorter one.
  if (l.compression == BI_BITFIELDS) {
    const std::size_t at = l.headerBytes >= kDibMasksInsideFrom ? kDibInfoHeaderBytes : l.headerBytes;
    if (l.headerBytes < kDibMasksInsideFrom) l.maskBytes = kDibMaskBytes;
    ByteReader m(bytes.data(), bytes.size());
    if (!m.Seek(at) || !m.ReadFields(l.masks[0], l.masks[1], l.masks[2]))
      return Bad("the colour masks run past the end", PartAt(at, kCompressionAt, bytes.size()));
    for (int i = 0; i < 3; ++i) {
      if (!OneRun(l.masks[i]))
        return Bad("colour mask " + std::to_string(l.masks[i]) + " is not one run of bits",
                   at + 4 * static_cast<std::size_t>(i));
    }
  } else if (bits == 16) {
    l.masks[0] = 0x7C00;
    l.masks[1] = 0x03E0;
    l.masks[2] = 0x001F;
  } else if (bits == 32) {
    l.masks[0] = 0xFF0000;
    l.masks[1] = 0x00FF00;
    l.masks[2] = 0x0000FF;
  }

  // Paletted depths hold 2^bits entries unless biClrUsed names another
  // count; the others may carry an optional table of biClrUsed entries. The
  // rows follow the table either way; pixels index only the first 2^bits.
  std::uint32_t entries = bits <= 8 ? (1u << bits) : 0;
  if (clrUsed > kMaxColourEntries && bits > 8) {
    // Tolerates writers that leave junk in biClrUsed of a deeper picture: no
    // table that long exists, so there is none.
  } else if (clrUsed > kMaxColourEntries) {
    return Bad(std::to_string(clrUsed) + " colour entries at " + std::to_string(bits) + " bits per pixel",
               kClrUsedAt);
  } else if (clrUsed != 0) {
    entries = clrUsed;
  }
  l.tableEntries = entries;
  l.paletteEntries = bits <= 8 ? std::min(entries, 1u << bits) : 0;
  l.tableOffset = std::size_t{l.headerBytes} + l.maskBytes;
  l.pixelOffset = l.tableOffset + l.TableBytes();
  if (l.pixelOffset > bytes.size())
    return Bad("the colour table runs past the end", PartAt(l.tableOffset, core ? bitsAt : kClrUsedAt, bytes.size()));

  l.stride = static_cast<std::size_t>(DibStride(static_cast<std::uint64_t>(l.width), bits));
  if (l.RunLength()) {
    if (l.sizeImage == 0 && policy.rowsInBlock) {
      // A packed block without the coded size: the codes run to its end.
      l.imageBytes = bytes.size() - l.pixelOffset;
    } else {
      l.imageBytes = l.sizeImage;
    }
    // Without rows at hand a size of 0 means unknown: the caller knows where the codes end.
    if (l.imageBytes == 0 && policy.rowsInBlock) return Bad("a run-length DIB without its size", kSizeImageAt);
  } else {
    l.imageBytes = l.stride * static_cast<std::size_t>(rows);
  }
  if (policy.maxBytes != 0 && l.PackedBytes() > policy.maxBytes)
    return Fault(ERROR_NOT_ENOUGH_MEMORY, "a DIB of " + std::to_string(l.PackedBytes()) +
                                              " bytes is larger than " + std::to_string(policy.maxBytes));
  if (policy.rowsInBlock && l.imageBytes > bytes.size() - l.pixelOffset)
    return Bad("the pixel rows (" + std::to_string(l.imageBytes) + " bytes at offset " +
                   std::to_string(l.pixelOffset) + ") run past the " + std::to_string(bytes.size()) + " bytes",
               PartAt(l.pixelOffset, heightAt, bytes.size()));
  return l;
}

std::uint32_t DibTableColour(const std::uint8_t* header, const DibLayout& layout, std::uint32_t i) {
  const std::uint8_t* e = header + layout.tableOffset + std::size_t{i} * layout.entryBytes;
  return static_cast<std::uint32_t>(e[0]) | (static_cast<std::uint32_t>(e[1]) << 8) |
         (static_cast<std::uint32_t>(e[2]) << 16);
}

void DecodeDibRunLength(bool four, std::span<const std::uint8_t> data, std::uint8_t* indices,
                        std::size_t stride, std::uint32_t width, std::uint32_t rows) {
  DecodeDibRunLengthWindow(four, data, {0, 0, width, rows}, indices, stride);
}

void DecodeDibRunLengthWindow(bool four, std::span<const std::uint8_t> data, const DibWindow& window,
                              std::uint8_t* indices, std::size_t stride) {
  // Codes past the window's right edge or top row change nothing it shows.
  const std::uint64_t width = std::uint64_t{window.left} + window.width;
  const std::uint64_t rows = std::uint64_t{window.bottom} + window.rows;
  auto put = [&](std::uint64_t x, std::uint64_t y, std::uint8_t v) {
    if (x >= window.left && x < width && y >= window.bottom && y < rows)
      indices[static_cast<std::size_t>(y - window.bottom) * stride + static_cast<std::size_t>(x - window.left)] = v;
  };
  ByteReader r(data.data(), data.size());
  std::uint64_t x = 0, y = 0;
  std::uint8_t a = 0, b = 0;
  // Every code consumes at least two bytes, so the loop ends with the data.
  while (y < rows && r.ReadU8(a) && r.ReadU8(b)) {
    if (a > 0) {  // a run of a pixels
      for (std::uint32_t i = 0; i < a && x < width; ++i, ++x)
        put(x, y, four ? static_cast<std::uint8_t>((i & 1) ? (b & 0x0F) : (b >> 4)) : b);
      continue;
    }
    if (b == 0) {  // end of line
      x = 0;
      ++y;
    } else if (b == 1) {  // end of bitmap
      return;
    } else if (b == 2) {  // delta: move right and up
      std::uint8_t dx = 0, dy = 0;
      if (!r.ReadU8(dx) || !r.ReadU8(dy)) return;
      x += dx;
      y += dy;
    } else {  // b literal pixels, padded to a 16-bit boundary
      const std::size_t bytes = four ? (b + 1u) / 2u : b;
      const std::size_t have = std::min(bytes, r.remaining());
      const std::uint8_t* lit = nullptr;
      if (!r.ReadBytes(have, lit)) return;
      for (std::uint32_t i = 0; i < b; ++i, ++x) {
        const std::size_t byte = four ? i / 2 : i;
        if (byte >= have) return;  // literal cut off by the end of the data
        const auto v = four ? static_cast<std::uint8_t>((i & 1) ? (lit[byte] & 0x0F) : (lit[byte] >> 4))
                            : lit[byte];
        put(x, y, v);
      }
      if (bytes & 1) (void)r.Skip(1);
    }
  }
}

}  // namespace kelvor
