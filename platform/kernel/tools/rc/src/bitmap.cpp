/*
 * Checks a BMP file held in memory and copies out its info header, masks, colour table and pixels
 * as one block. MeasureDib works out the sizes, and the pixel offset from the file header is then
 * checked against them before anything is copied.
 */
#include "bitmap.h"

#include <span>
#include <string>

#include <kernel/byte_reader.h>
#include <kernel/dib.h>
#include <kernel/errors.h>

#include "rc_limits.h"

namespace rc {
namespace {

constexpr std::size_t kFileHeaderBytes = 14;

kelvor::Error Fail(std::string message, std::size_t offset) {
  return kelvor::Error{ERROR_INVALID_DATA, "read bitmap", std::move(message), offset};
}

}  // namespace

kelvor::Expected<std::vector<std::uint8_t>> PackBitmapFile(const std::vector<std::uint8_t>& file) {
  kelvor::ByteReader r(file.data(), file.size());
  std::uint16_t magic = 0;
  std::uint32_t fileSize = 0, reserved = 0, bitsOffset = 0;
  if (!r.ReadU16(magic) || magic != 0x4D42) return Fail("not a BMP file (no 'BM')", 0);
  if (!r.ReadFields(fileSize, reserved, bitsOffset)) return Fail("file header truncated", r.offset());
  // The rows stand where bfOffBits says, not necessarily after the table.
  kelvor::DibPolicy policy = kelvor::kResourceDibPolicy;
  policy.rowsInBlock = false;
  policy.maxSide = kMaxBitmapSide;
  // The reads above consumed 14 bytes, so the file is long enough for this subspan.
  auto layout = kelvor::MeasureDib(std::span(file).subspan(kFileHeaderBytes), policy);
  if (!layout) {
    kelvor::Error e = layout.error();
    // MeasureDib counts from the info header, so the file header is added to give an offset in the
    // file.
    return Fail(e.message, kFileHeaderBytes + e.offset);
  }
  const std::size_t dibHeaderEnd = kFileHeaderBytes + layout->pixelOffset;
  if (bitsOffset < dibHeaderEnd) return Fail("pixel offset " + std::to_string(bitsOffset) + " lies inside the headers", 10);
  const std::size_t pixelBytes = layout->imageBytes;
  // Offset 20 of the info header is its image size field.
  if (pixelBytes == 0) return Fail("run-length encoded bitmap without an image size", kFileHeaderBytes + 20);
  // The first test keeps the subtraction from wrapping, and subtracting avoids a sum that could
  // overflow.
  if (bitsOffset > file.size() || pixelBytes > file.size() - bitsOffset)
    return Fail("pixels run past the end (" + std::to_string(pixelBytes) + " bytes needed at offset " +
                    std::to_string(bitsOffset) + ")",
                bitsOffset);

  std::vector<std::uint8_t> dib;
  dib.reserve(dibHeaderEnd - kFileHeaderBytes + pixelBytes);
  dib.insert(dib.end(), file.begin() + kFileHeaderBytes, file.begin() + static_cast<std::ptrdiff_t>(dibHeaderEnd));
  // Starting at bitsOffset drops any gap after the colour table, and bytes after the pixels are
  // left behind.
  dib.insert(dib.end(), file.begin() + bitsOffset, file.begin() + static_cast<std::ptrdiff_t>(bitsOffset + pixelBytes));
  return dib;
}

}  // namespace rc
