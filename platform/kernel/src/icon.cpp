// .ico decoding. The directory is read through ByteReader and each entry's
// DIB through the DIB reader (icon policy); sizes derived from header
// fields are checked against the bytes the entry actually has before
// anything is allocated.

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include <span>

#include <kernel/byte_reader.h>
#include <kernel/dib.h>
#include <kernel/errors.h>
#include <kernel/icon.h>

namespace kelvor {
namespace {

// Picks one image out of an icon file and unpacks it to 32-bit pixels, top row first. DecodeIco
// reads the whole directory, checks that every entry lies inside the file, chooses the
// uncompressed entry nearest the wanted side and hands it to DecodeBmpEntry. That step relies on
// the range check already made, because it takes the entry's bytes by the recorded size alone.
// Alpha is settled last, once all pixels have been seen. Nothing is kept between calls.
constexpr const char* kOperation = "decode icon";

// Width, height and bitCount only steer the choice between entries; the decoded image takes its
// dimensions and depth from the DIB header instead.
struct DirEntry {
  int width = 0;   // from the directory, 0 meaning 256
  int height = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  bool png = false;
  int bitCount = 0;  // from the entry's own header when it has one
};

// The offset counts from the start of the file, so callers working inside an entry add e.offset to
// their own position.
Error Fail(DWORD code, std::string message, std::size_t offset = 0) {
  return Error{code, kOperation, std::move(message), offset};
}

// The data pointer is already moved to the entry's first byte; e.offset serves only to place
// errors within the file.
Expected<DecodedIcon> DecodeBmpEntry(const std::uint8_t* data, const DirEntry& e) {
  const std::span<const std::uint8_t> entry(data, e.size);
  auto layout = MeasureDib(entry, kIconDibPolicy);
  if (!layout) return layout.error().Within(kOperation, e.offset);
  const DibLayout& l = *layout;
  // The header's height covers the colour rows and the AND mask together.
  if (l.width > kMaxIconSide || l.rows % 2 != 0)
    return Fail(ERROR_INVALID_DATA,
                "entry size " + std::to_string(l.width) + "x" + std::to_string(l.rows) + " invalid", e.offset);
  const int bits = l.bitCount;
  const std::size_t w = static_cast<std::size_t>(l.width);
  // A 32x32 icon has l.rows of 64, giving h = 32.
  const std::size_t h = static_cast<std::size_t>(l.rows / 2);

  std::uint32_t palette[256] = {};
  const std::size_t paletteCount = l.paletteEntries;
  // Forcing the top byte makes every palette colour opaque; transparency of these entries comes
  // from the AND mask alone.
  for (std::size_t i = 0; i < paletteCount; ++i)
    palette[i] = DibTableColour(data, l, static_cast<std::uint32_t>(i)) | 0xFF000000u;
  ByteReader r(data, e.size);
  if (!r.Seek(l.pixelOffset)) return Fail(ERROR_INVALID_DATA, "entry header runs past the entry", e.offset);
  const std::size_t xorStride = l.stride;
  // Mask rows are padded to 4 bytes like any DIB row: 48 pixels need 6 bytes but take 8.
  const std::size_t andStride = static_cast<std::size_t>(DibStride(w, 1));
  const std::uint8_t* xorBits = nullptr;
  // The colour rows must be read before the mask, which follows them directly and is found by the
  // reader's position.
  if (!r.ReadBytes(xorStride * h, xorBits))
    return Fail(ERROR_INVALID_DATA, "colour rows run past the entry", e.offset + r.offset());
  const std::uint8_t* andBits = nullptr;
  if (!r.ReadBytes(andStride * h, andBits)) {
    // Some writers leave out the AND mask of 32-bit entries, whose alpha
    // already says everything; other depths need it.
    if (bits != 32) return Fail(ERROR_INVALID_DATA, "AND mask runs past the entry", e.offset + r.offset());
    andBits = nullptr;
  }

  DecodedIcon icon;
  icon.width = static_cast<int>(w);
  icon.height = static_cast<int>(h);
  icon.bitCount = bits;
  icon.bgra.assign(w * h, 0);
  bool anyAlpha = false;
  for (std::size_t row = 0; row < h; ++row) {
    const std::uint8_t* src = xorBits + (h - 1 - row) * xorStride;  // stored bottom-up
    std::uint32_t* dst = icon.bgra.data() + row * w;
    for (std::size_t x = 0; x < w; ++x) {
      std::uint32_t px = 0;
      switch (bits) {
        case 32:
          // Bytes are stored blue, green, red, alpha, so 10 20 30 FF (hex) becomes 0xFF302010.
          px = static_cast<std::uint32_t>(src[4 * x]) | (static_cast<std::uint32_t>(src[4 * x + 1]) << 8) |
               (static_cast<std::uint32_t>(src[4 * x + 2]) << 16) | (static_cast<std::uint32_t>(src[4 * x + 3]) << 24);
          anyAlpha = anyAlpha || (px >> 24) != 0;
          break;
        case 24:
          px = static_cast<std::uint32_t>(src[3 * x]) | (static_cast<std::uint32_t>(src[3 * x + 1]) << 8) |
               (static_cast<std::uint32_t>(src[3 * x + 2]) << 16) | 0xFF000000u;
          break;
        default: {
          std::size_t bit = x * bits;
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12: byte 1,
          // shift 8 - 4 - 4 = 0, the low nibble.
          unsigned index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
          // An index past a short palette is black rather than a read past it.
          px = index < paletteCount ? palette[index] : 0xFF000000u;
          break;
        }
      }
      dst[x] = px;
    }
  }
  // 32-bit entries carry their own alpha; an all-zero alpha channel means an
  // old writer that relied on the AND mask instead.
  const bool useMask = andBits != nullptr && (bits != 32 || !anyAlpha);
  // With neither alpha nor a mask to go by, the image would be wholly invisible, so it is made
  // opaque.
  if (bits == 32 && !anyAlpha && andBits == nullptr)
    for (std::uint32_t& px : icon.bgra) px |= 0xFF000000u;
  if (useMask) {
    for (std::size_t row = 0; row < h; ++row) {
      const std::uint8_t* mask = andBits + (h - 1 - row) * andStride;
      std::uint32_t* dst = icon.bgra.data() + row * w;
      for (std::size_t x = 0; x < w; ++x) {
        bool transparent = (mask[x / 8] >> (7 - x % 8)) & 1;
        // A set mask bit clears the colour as well as the alpha; a clear bit forces full alpha,
        // which 32-bit pixels reaching this point still lack.
        dst[x] = transparent ? 0u : (dst[x] | 0xFF000000u);
      }
    }
  }
  return icon;
}

}  // namespace

// One bad directory entry fails the whole file, even if another entry would have been chosen.
Expected<DecodedIcon> DecodeIco(const void* data, std::size_t size, int preferredSide) {
  ByteReader r(data, size);
  std::uint16_t reserved = 0, type = 0, count = 0;
  if (!r.ReadU16(reserved) || !r.ReadU16(type) || !r.ReadU16(count))
    return Fail(ERROR_INVALID_DATA, "icon directory truncated");
  if (reserved != 0 || type != 1) return Fail(ERROR_INVALID_DATA, "not an icon file (type " + std::to_string(type) + ")");
  if (count == 0) return Fail(ERROR_INVALID_DATA, "icon directory is empty");
  if (count > kMaxIcoEntries)
    return Fail(ERROR_INVALID_DATA, "icon directory of " + std::to_string(count) + " entries");
  std::vector<DirEntry> entries;
  for (unsigned i = 0; i < count; ++i) {
    std::uint8_t w = 0, h = 0, colors = 0, res = 0;
    std::uint16_t planes = 0, bits = 0;
    DirEntry e;
    if (!r.ReadU8(w) || !r.ReadU8(h) || !r.ReadU8(colors) || !r.ReadU8(res) || !r.ReadU16(planes) ||
        !r.ReadU16(bits) || !r.ReadU32(e.size) || !r.ReadU32(e.offset))
      return Fail(ERROR_INVALID_DATA, "icon directory entry " + std::to_string(i) + " truncated", r.offset());
    e.width = w == 0 ? 256 : w;
    e.height = h == 0 ? 256 : h;
    e.bitCount = bits;
    // Testing the offset first keeps size - e.offset from wrapping. In a 100-byte file, offset 90
    // leaves 10 bytes, so a size of 20 is refused. The minimum of 8 also covers the signature
    // bytes read below.
    if (e.offset > size || e.size > size - e.offset || e.size < 8)
      return Fail(ERROR_INVALID_DATA, "icon entry " + std::to_string(i) + " lies outside the file", e.offset);
    const auto* p = static_cast<const std::uint8_t*>(data) + e.offset;
    e.png = p[0] == 0x89 && p[1] == 'P' && p[2] == 'N' && p[3] == 'G';
    // The depth is the little-endian word at byte 14 of the DIB header; an entry too short to hold
    // it keeps the directory's value.
    if (!e.png && e.size >= 16) e.bitCount = p[14] | (p[15] << 8);
    entries.push_back(e);
  }
  // Points into entries, which must not grow from here on.
  const DirEntry* best = nullptr;
  auto distance = [preferredSide](const DirEntry& e) {
    return std::abs(e.width - preferredSide) + std::abs(e.height - preferredSide);
  };
  for (const DirEntry& e : entries) {
    if (e.png) continue;
    // Closest size wins, then larger area, then greater depth; on a full tie the earlier entry
    // stays. For a preferred side of 40, 32x32 and 48x48 are both 16 away, so 48x48 is taken.
    if (best == nullptr || distance(e) < distance(*best) ||
        (distance(e) == distance(*best) && e.width * e.height > best->width * best->height) ||
        (distance(e) == distance(*best) && e.width * e.height == best->width * best->height &&
         e.bitCount > best->bitCount))
      best = &e;
  }
  if (best == nullptr) return Fail(ERROR_NOT_SUPPORTED, "only PNG-compressed entries, which are not supported");
  return DecodeBmpEntry(static_cast<const std::uint8_t*>(data) + best->offset, *best);
}

}  // namespace kelvor
