// The area reduction for whole-number factors, done here because
// libswscale takes BGR24 through its generic path (a colour conversion of
// the full-size picture and back) even when every target pixel is the plain
// mean of a block. Summing columns of rows first keeps the inner loops on
// contiguous bytes, which the compiler vectorises.

#include "box_average.h"

#include <memory>
#include <new>

#include <kernel/errors.h>

namespace kelvor::imagekit::detail {

namespace {

// Column sums of up to this many rows fit 16 bits (255 * 257 = 65535);
// 16-bit lanes sum twice as many bytes per vector as 32-bit ones.
constexpr int kMaxRows16Bit = 257;
constexpr int kReciprocalShift = 40;

// Adds the bytes of n rows (1 to 4) of length bytes into sums (set, when
// first, instead of added to): one pass over sums for up to four rows.
template <typename Acc>
void SumRows(Acc* sums, const std::uint8_t* row, std::ptrdiff_t stride, int n, std::size_t bytes, bool first) {
  const std::uint8_t* a = row;
  const std::uint8_t* b = n > 1 ? row + stride : row;
  const std::uint8_t* c = n > 2 ? row + 2 * stride : row;
  const std::uint8_t* d = n > 3 ? row + 3 * stride : row;
  switch (n + (first ? 0 : 4)) {
    case 1:
      for (std::size_t i = 0; i < bytes; ++i) sums[i] = a[i];
      break;
    case 2:
      for (std::size_t i = 0; i < bytes; ++i) sums[i] = static_cast<Acc>(Acc{a[i]} + b[i]);
      break;
    case 3:
      for (std::size_t i = 0; i < bytes; ++i) sums[i] = static_cast<Acc>(Acc{a[i]} + b[i] + c[i]);
      break;
    case 4:
      for (std::size_t i = 0; i < bytes; ++i) sums[i] = static_cast<Acc>(Acc{a[i]} + b[i] + c[i] + d[i]);
      break;
    case 5:
      for (std::size_t i = 0; i < bytes; ++i) sums[i] = static_cast<Acc>(sums[i] + a[i]);
      break;
    case 6:
      for (std::size_t i = 0; i < bytes; ++i) sums[i] = static_cast<Acc>(sums[i] + a[i] + b[i]);
      break;
    case 7:
      for (std::size_t i = 0; i < bytes; ++i) sums[i] = static_cast<Acc>(sums[i] + a[i] + b[i] + c[i]);
      break;
    default:
      for (std::size_t i = 0; i < bytes; ++i) sums[i] = static_cast<Acc>(sums[i] + a[i] + b[i] + c[i] + d[i]);
      break;
  }
}

// Sums the fx column sums of each target pixel and divides. FX > 0 fixes
// the factor at compile time, so the common ones unroll; 0 reads fx.
template <int FX, typename Acc>
void MeanOfBlocks(const Acc* sums, std::uint8_t* out, std::int32_t width, int fx, std::uint64_t half,
                  std::uint64_t reciprocal) {
  const int n = FX > 0 ? FX : fx;
  for (std::int32_t x = 0; x < width; ++x, out += 3, sums += 3 * n) {
    std::uint32_t b = 0, g = 0, r = 0;
    for (int i = 0; i < n; ++i) {
      b += sums[3 * i];
      g += sums[3 * i + 1];
      r += sums[3 * i + 2];
    }
    out[0] = static_cast<std::uint8_t>(((b + half) * reciprocal) >> kReciprocalShift);
    out[1] = static_cast<std::uint8_t>(((g + half) * reciprocal) >> kReciprocalShift);
    out[2] = static_cast<std::uint8_t>(((r + half) * reciprocal) >> kReciprocalShift);
  }
}

template <typename Acc>
[[nodiscard]] Expected<bool> BoxRows(const Rows& src, PixelBuffer& dst, int fx, int fy) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(src.width);
  const std::uint64_t area = static_cast<std::uint64_t>(fx) * static_cast<std::uint64_t>(fy);
  // (sum + area / 2) * reciprocal >> 40 is the rounded quotient: the
  // reciprocal's error stays below 1 / area for sums under 256 * area when
  // area <= 2^16.
  const std::uint64_t reciprocal = ((std::uint64_t{1} << kReciprocalShift) / area) + 1;
  const std::uint64_t half = area / 2;
  const std::unique_ptr<Acc[]> columns(new (std::nothrow) Acc[rowBytes]);
  if (!columns) return Error{ERROR_NOT_ENOUGH_MEMORY, "resize", "no memory for the column sums of one row", 0};
  Acc* const sums = columns.get();
  for (std::int32_t y = 0; y < dst.height; ++y) {
    const std::uint8_t* row = src.top + src.stride * (static_cast<std::ptrdiff_t>(y) * fy);
    for (int j = 0; j < fy; j += 4) {
      const int n = fy - j < 4 ? fy - j : 4;
      SumRows(sums, row, src.stride, n, rowBytes, j == 0);
      row += src.stride * n;
    }
    std::uint8_t* out = dst.data.get() + std::size_t{dst.stride} * static_cast<std::size_t>(y);
    switch (fx) {
      case 1:
        MeanOfBlocks<1>(sums, out, dst.width, fx, half, reciprocal);
        break;
      case 2:
        MeanOfBlocks<2>(sums, out, dst.width, fx, half, reciprocal);
        break;
      case 4:
        MeanOfBlocks<4>(sums, out, dst.width, fx, half, reciprocal);
        break;
      default:
        MeanOfBlocks<0>(sums, out, dst.width, fx, half, reciprocal);
        break;
    }
  }
  return true;
}

}  // namespace

bool BoxAverageFits(const Rows& src, const PixelBuffer& dst) {
  if (dst.width < 1 || dst.height < 1 || src.width % dst.width != 0 || src.height % dst.height != 0) return false;
  const std::int64_t fx = src.width / dst.width, fy = src.height / dst.height;
  return fx * fy > 1 && fx * fy <= kMaxBoxArea;
}

Expected<bool> BoxAverage(const Rows& src, PixelBuffer& dst) {
  const int fx = src.width / dst.width, fy = src.height / dst.height;
  if (fy <= kMaxRows16Bit) return BoxRows<std::uint16_t>(src, dst, fx, fy);
  return BoxRows<std::uint32_t>(src, dst, fx, fy);
}

}  // namespace kelvor::imagekit::detail
