// Reading a caller's packed DIB: the header is checked field by field against
// the global block it starts, and the rows are turned into the kit's one
// working format, 24-bit BGR with the top row first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <kernel/dib_types.h>
#include <kernel/expected.h>

namespace kelvor::imagekit::detail {

// Bytes libswscale's vector row readers may load past the last pixel of a
// row: 32 measured with AVX2 (a guard page right after the rows faults with
// less); twice that leaves room for wider vectors.
inline constexpr std::size_t kScaleReadSlack = 64;

// BGR24 rows, top row first, as the scaler and the exporter read them.
struct Rows {
  const std::uint8_t* top = nullptr;  // first byte of the top row
  std::ptrdiff_t stride = 0;          // to the row below; negative for bottom-up memory
  std::int32_t width = 0;
  std::int32_t height = 0;
  const std::uint8_t* end = nullptr;  // one past the last byte that may be read
};

// One colour channel of a bit-field pixel.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;                           // width of the field
  std::array<std::uint8_t, 256> widen{};  // fields below 8 bits, by value

  [[nodiscard]] std::uint8_t Expand(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
    return widen[v];
  }
};

// A DIB that passed every check: everything the converter reads lies inside
// the block.
struct DibLayout {
  std::int32_t width = 0;
  std::int32_t height = 0;  // rows, positive
  bool topDown = false;
  int bitCount = 0;
  const std::uint8_t* bits = nullptr;  // first row in memory
  std::size_t stride = 0;              // bytes per row in memory, padding included
  // Paletted pictures: BGR of every index; indices past the table stay black.
  std::array<std::uint8_t, 256 * 3> palette{};
  // 16 and 32 bits: red, green, blue.
  std::array<Channel, 3> channels{};
  bool plainRgb32 = false;  // 32 bits laid out B, G, R, x: a byte copy
  // Run-length coded pictures, decoded: 8-bit indices, bottom row first;
  // bits and stride then address these rows.
  std::shared_ptr<std::vector<std::uint8_t>> decoded;
  // The block the DIB lives in, for the 24-bit rows read in place later.
  std::uint32_t block = 0;
  const std::uint8_t* blockStart = nullptr;
  std::size_t blockSize = 0;
};

// Checks the DIB at header (the start of a global block) with rows at bits,
// through the kernel's DIB reader under the host policy; every failure
// names what is wrong and the byte offset in the block.
[[nodiscard]] Expected<DibLayout> ReadDib(const BITMAPINFOHEADER* header, const void* bits);

// The rows of a 24-bit DIB, read in place.
[[nodiscard]] Rows RowsInPlace(const DibLayout& dib);

// Converts every row of dib (any depth) to BGR24 at dst, top row first,
// dstStride bytes apart.
void ConvertToBgr(const DibLayout& dib, std::uint8_t* dst, std::size_t dstStride);

}  // namespace kelvor::imagekit::detail
