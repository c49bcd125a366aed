#include "bitmap.h"

#include <string>

#include <kernel/byte_reader.h>
#include <kernel/errors.h>

#include "rc_limits.h"

namespace rc {
namespace {

constexpr std::uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3;
constexpr std::size_t kFileHeaderBytes = 14;

kelvor::Error Fail(std::string message, std::size_t offset) {
  return kelvor::Error{ERROR_INVALID_DATA, "read bitmap", std::move(message), offset};
}

}  // namespace

kelvor::Expected<std::vector<std::uint8_t>> PackBitmapFile(const std::vector<std::uint8_t>& file) {
  kelvor::ByteReader r(file.data(), file.size());
  std::uint16_t magic = 0;
  std::uint32_t fileSize = 0, reserved = 0, bitsOffset = 0, headerSize = 0;
  if (!r.ReadU16(magic) || magic != 0x4D42) return Fail("not a BMP file (no 'BM')", 0);
  if (!r.ReadU32(fileSize) || !r.ReadU32(reserved) || !r.ReadU32(bitsOffset) || !r.ReadU32(headerSize))
    return Fail("file header truncated", r.offset());
  const bool core = headerSize == 12;
  if (!core && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124)
    return Fail("unknown info header size " + std::to_string(headerSize), kFileHeaderBytes);
  if (headerSize > file.size() - kFileHeaderBytes) return Fail("info header truncated", kFileHeaderBytes);

  std::int64_t width = 0, height = 0;
  std::uint16_t planes = 0, bits = 0;
  std::uint32_t compression = kBiRgb, imageSize = 0, colorsUsed = 0;
  if (core) {
    std::uint16_t w = 0, h = 0;
    if (!r.ReadU16(w) || !r.ReadU16(h) || !r.ReadU16(planes) || !r.ReadU16(bits))
      return Fail("info header truncated", r.offset());
    width = w;
    height = h;
  } else {
    std::int32_t w = 0, h = 0, xppm = 0, yppm = 0;
    if (!r.ReadI32(w) || !r.ReadI32(h) || !r.ReadU16(planes) || !r.ReadU16(bits) || !r.ReadU32(compression) ||
        !r.ReadU32(imageSize) || !r.ReadI32(xppm) || !r.ReadI32(yppm) || !r.ReadU32(colorsUsed))
      return Fail("info header truncated", r.offset());
    width = w;
    height = h;
  }
  const std::int64_t rows = height < 0 ? -height : height;
  if (width < 1 || width > kMaxBitmapSide || rows < 1 || rows > kMaxBitmapSide)
    return Fail("size " + std::to_string(width) + "x" + std::to_string(height) + " outside 1.." +
                    std::to_string(kMaxBitmapSide),
                kFileHeaderBytes + 4);
  if (planes != 1) return Fail(std::to_string(planes) + " planes", kFileHeaderBytes + (core ? 8 : 12));
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return Fail(std::to_string(bits) + " bits per pixel", kFileHeaderBytes + (core ? 10 : 14));
  const bool compressionFits = compression == kBiRgb || (compression == kBiRle8 && bits == 8) ||
                               (compression == kBiRle4 && bits == 4) ||
                               (compression == kBiBitfields && (bits == 16 || bits == 32));
  if (!compressionFits)
    return Fail("compression " + std::to_string(compression) + " with " + std::to_string(bits) + " bits",
                kFileHeaderBytes + 16);
  if (height < 0 && compression != kBiRgb && compression != kBiBitfields)
    return Fail("top-down bitmaps cannot be run-length encoded", kFileHeaderBytes + 8);

  // What follows the header inside the DIB: BITFIELDS masks (a 40-byte header
  // keeps them outside itself), then the colour table.
  std::size_t masks = (compression == kBiBitfields && headerSize == 40) ? 12 : 0;
  std::size_t colors = colorsUsed;
  if (bits <= 8) {
    if (colors == 0) colors = std::size_t{1} << bits;
    if (colors > (std::size_t{1} << bits))
      return Fail(std::to_string(colorsUsed) + " colours for " + std::to_string(bits) + " bits", kFileHeaderBytes + 32);
  } else if (colors > 256) {
    return Fail(std::to_string(colorsUsed) + " colours in the optional table", kFileHeaderBytes + 32);
  }
  const std::size_t tableBytes = masks + colors * (core ? 3 : 4);
  const std::size_t dibHeaderEnd = kFileHeaderBytes + headerSize + tableBytes;
  if (dibHeaderEnd > file.size()) return Fail("colour table runs past the end", kFileHeaderBytes + headerSize);
  if (bitsOffset < dibHeaderEnd) return Fail("pixel offset " + std::to_string(bitsOffset) + " lies inside the headers", 10);

  std::size_t pixelBytes = 0;
  if (compression == kBiRle4 || compression == kBiRle8) {
    if (imageSize == 0) return Fail("run-length encoded bitmap without an image size", kFileHeaderBytes + 20);
    pixelBytes = imageSize;
  } else {
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    pixelBytes = stride * static_cast<std::size_t>(rows);
  }
  if (bitsOffset > file.size() || pixelBytes > file.size() - bitsOffset)
    return Fail("pixels run past the end (" + std::to_string(pixelBytes) + " bytes needed at offset " +
                    std::to_string(bitsOffset) + ")",
                bitsOffset);

  std::vector<std::uint8_t> dib;
  dib.reserve(dibHeaderEnd - kFileHeaderBytes + pixelBytes);
  dib.insert(dib.end(), file.begin() + kFileHeaderBytes, file.begin() + static_cast<std::ptrdiff_t>(dibHeaderEnd));
  dib.insert(dib.end(), file.begin() + bitsOffset, file.begin() + static_cast<std::ptrdiff_t>(bitsOffset + pixelBytes));
  return dib;
}

}  // namespace rc
