// The kit's own pixel data and the operations on BGR24 rows: allocation,
// copying, and scaling through libswscale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <kernel/dib.h>
#include <kernel/expected.h>

#include "dib_reader.h"

namespace kelvor::imagekit::detail {

struct FreeDeleter {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using PixelMemory = std::unique_ptr<std::uint8_t, FreeDeleter>;

// BGR24 rows of the kit's, top row first, rows padded to 4 bytes and
// kScaleReadSlack spare bytes at the end so libswscale may read them in
// place. Owned by whoever holds data (a record, once stored in it).
struct PixelBuffer {
  PixelMemory data;
  std::size_t bytes = 0;  // allocated, slack included
  std::uint32_t stride = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  [[nodiscard]] Rows View() const {
    return Rows{data.get(), static_cast<std::ptrdiff_t>(stride), width, height, data.get() + bytes};
  }
};

// Bytes per BGR24 row of width pixels: a 24-bit DIB's row.
[[nodiscard]] constexpr std::uint64_t Bgr24Stride(std::int64_t width) {
  return DibStride(static_cast<std::uint64_t>(width), 24);
}

// A buffer for width x height (both at least 1 and within the limits);
// zero-filled when zero is set, else only the slack is. Fails with
// ERROR_NOT_ENOUGH_MEMORY.
[[nodiscard]] Expected<PixelBuffer> AllocatePixels(std::int32_t width, std::int32_t height, bool zero);

// Copies src's rows into dst (same size), top row first.
void CopyRows(const Rows& src, PixelBuffer& dst);

// Filters chosen by IKResize.
enum class Filter { Point, Bilinear, Bicubic, Area };

// Scales src onto every pixel of dst with filter: whole-number area
// reductions by the kit's own block mean, the rest through libswscale with
// contexts the calling thread keeps. Never reads src outside [top row, end):
// a last row in memory too close to end is read from a padded copy.
[[nodiscard]] Expected<bool> Scale(const Rows& src, PixelBuffer& dst, Filter filter);

}  // namespace kelvor::imagekit::detail
