// Pixel buffers of the kit and the one call into libswscale.

#include "pixels.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include <kernel/errors.h>

namespace kelvor::imagekit::detail {

namespace {

// Without the full-chroma flags libswscale routes RGB through subsampled
// chroma and smears colour edges; without accurate rounding large
// reductions drift (a uniform 100 came out as 88 at 4096:1). Both are part
// of the filter, not an option.
constexpr int kExactRgbFlags = SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND;

int SwsFilter(Filter f) {
  switch (f) {
    case Filter::Point:
      return SWS_POINT;
    case Filter::Bilinear:
      return SWS_BILINEAR;
    case Filter::Bicubic:
      return SWS_BICUBIC;
    case Filter::Area:
      return SWS_AREA;
  }
  return SWS_AREA;
}

// Reductions by this factor or more may make libswscale chain inner
// contexts, which only take the whole picture in one call (a sliced call
// crashed it at 4096:1). Its filters stay far below the size that makes it
// chain under this factor, so only then is the last row fed as a slice of
// its own; beyond it the rows are copied whole into a padded buffer.
constexpr std::int64_t kSliceSafeRatio = 64;

struct ContextDeleter {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};

}  // namespace

Expected<PixelBuffer> AllocatePixels(std::int32_t width, std::int32_t height, bool zero) {
  PixelBuffer b;
  b.width = width;
  b.height = height;
  b.stride = static_cast<std::uint32_t>(Bgr24Stride(width));
  const std::size_t rowsBytes = std::size_t{b.stride} * static_cast<std::size_t>(height);
  b.bytes = rowsBytes + kScaleReadSlack;
  auto* p = static_cast<std::uint8_t*>(zero ? std::calloc(1, b.bytes) : std::malloc(b.bytes));
  if (p == nullptr)
    return Error{ERROR_NOT_ENOUGH_MEMORY, "allocate pixels",
                 "no memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels", 0};
  if (!zero) std::memset(p + rowsBytes, 0, kScaleReadSlack);
  b.data.reset(p);
  return b;
}

void CopyRows(const Rows& src, PixelBuffer& dst) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(src.width);
  for (std::int32_t y = 0; y < src.height; ++y)
    std::memcpy(dst.data.get() + std::size_t{dst.stride} * static_cast<std::size_t>(y), src.top + src.stride * y,
                rowBytes);
}

Expected<bool> Scale(const Rows& src, PixelBuffer& dst, Filter filter) {
  const std::string what = std::to_string(src.width) + " x " + std::to_string(src.height) + " to " +
                           std::to_string(dst.width) + " x " + std::to_string(dst.height);
  // libswscale turns some filters down for some extreme shapes (bilinear
  // for 514 x 1 to 5 x 63): the next filter in quality order then does it.
  std::unique_ptr<SwsContext, ContextDeleter> ctx;
  for (const Filter f : {filter, Filter::Area, Filter::Bicubic, Filter::Point}) {
    ctx.reset(sws_getContext(src.width, src.height, AV_PIX_FMT_BGR24, dst.width, dst.height, AV_PIX_FMT_BGR24,
                             SwsFilter(f) | kExactRgbFlags, nullptr, nullptr, nullptr));
    if (ctx) break;
  }
  if (!ctx) return Error{ERROR_NOT_ENOUGH_MEMORY, "resize", "libswscale cannot scale " + what, 0};

  std::uint8_t* dstPlanes[4] = {dst.data.get(), nullptr, nullptr, nullptr};
  const int dstStrides[4] = {static_cast<int>(dst.stride), 0, 0, 0};
  const int srcStride = static_cast<int>(src.stride);  // |stride| <= 4 * kMaxSide
  int produced = 0;
  auto slice = [&](const std::uint8_t* first, int stride, int y, int rows) {
    const std::uint8_t* planes[4] = {first, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    const int n = sws_scale(ctx.get(), planes, strides, y, rows, dstPlanes, dstStrides);
    if (n > 0) produced += n;
  };

  const std::size_t rowBytes = 3 * static_cast<std::size_t>(src.width);
  const std::uint8_t* lastInMemory = src.stride > 0 ? src.top + src.stride * (src.height - 1) : src.top;
  const bool mayChain = std::int64_t{src.width} >= kSliceSafeRatio * dst.width ||
                        std::int64_t{src.height} >= kSliceSafeRatio * dst.height;
  if (static_cast<std::size_t>(src.end - lastInMemory) >= rowBytes + kScaleReadSlack) {
    slice(src.top, srcStride, 0, src.height);
  } else if (mayChain) {
    auto copy = AllocatePixels(src.width, src.height, /*zero=*/false);
    if (!copy) return copy.error();
    CopyRows(src, *copy);
    slice(copy->data.get(), static_cast<int>(copy->stride), 0, src.height);
  } else {
    // The rows of a packed DIB end with its block: the row stored last is
    // scaled from a copy with room after it, as its own slice.
    std::vector<std::uint8_t> padded(rowBytes + kScaleReadSlack);
    std::memcpy(padded.data(), lastInMemory, rowBytes);
    if (src.stride > 0) {
      if (src.height > 1) slice(src.top, srcStride, 0, src.height - 1);
      slice(padded.data(), srcStride, src.height - 1, 1);
    } else {
      slice(padded.data(), srcStride, 0, 1);
      if (src.height > 1) slice(src.top + src.stride, srcStride, 1, src.height - 1);
    }
  }
  if (produced != dst.height)
    return Error{ERROR_NOT_ENOUGH_MEMORY, "resize",
                 "libswscale made " + std::to_string(produced) + " rows scaling " + what, 0};
  return true;
}

}  // namespace kelvor::imagekit::detail
