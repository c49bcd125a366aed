// The area reduction for whole-number factors, done here because
// libswscale takes BGR24 through its generic path (a colour conversion of
// the full-size picture and back) even when every target pixel is the plain
// mean of a block. Summing columns of rows first keeps the inner loops on
// contiguous bytes, which the compiler vectorises; blocks of up to 16
// pixels, the common video reductions, also have AVX2 loops picked at run
// time, since the portable build may only assume SSE2.

#include "box_average.h"

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KELVOR_BOX_AVX2 1
#endif

#include <kernel/cpu.h>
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

// Blocks of up to this many pixels take the fast path below: their sums
// (at most 255 * 16 + 8) times a 16-bit reciprocal stay exact in the high
// half of a 16 x 16-bit product, which is one vector instruction.
constexpr int kMaxFastArea = 16;
constexpr int kFastShift = 16;

// Adds the fy rows from row into sums, as 16-bit lanes.
void SumRowsFast(std::uint16_t* __restrict sums, const std::uint8_t* row, std::ptrdiff_t stride, int fy,
                 std::size_t bytes) {
  int j = 0;
  for (; j + 4 <= fy; j += 4, row += 4 * stride) {
    const std::uint8_t* __restrict a = row;
    const std::uint8_t* __restrict b = row + stride;
    const std::uint8_t* __restrict c = row + 2 * stride;
    const std::uint8_t* __restrict d = row + 3 * stride;
    if (j == 0) {
      for (std::size_t i = 0; i < bytes; ++i)
        sums[i] = static_cast<std::uint16_t>(std::uint16_t{a[i]} + b[i] + c[i] + d[i]);
    } else {
      for (std::size_t i = 0; i < bytes; ++i)
        sums[i] = static_cast<std::uint16_t>(sums[i] + a[i] + b[i] + c[i] + d[i]);
    }
  }
  for (; j < fy; ++j, row += stride) {
    const std::uint8_t* __restrict a = row;
    if (j == 0) {
      for (std::size_t i = 0; i < bytes; ++i) sums[i] = a[i];
    } else {
      for (std::size_t i = 0; i < bytes; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + a[i]);
    }
  }
}

// Turns column sums into means, one target pixel at a time. The three
// channel sums of a source pixel are three 16-bit lanes of one 64-bit load
// (a fourth lane, the next pixel's, comes along), so FX loads and adds make
// all three block sums at once: no lane can carry into the next because
// each stays below 255 * kMaxFastArea + half < 2^16.
template <int FX, bool kPowerOfTwo>
void MeansFast(const std::uint16_t* sums, std::uint8_t* out, std::int32_t width, int shift, std::uint16_t half,
               std::uint16_t reciprocal) {
  constexpr std::uint64_t kLane = 0xFFFF;
  const std::uint64_t halves = half * 0x0000000100010001ull;
  for (std::int32_t x = 0; x < width; ++x, sums += 3 * FX, out += 3) {
    std::uint64_t v = halves;
    for (int i = 0; i < FX; ++i) {
      std::uint64_t lanes;
      std::memcpy(&lanes, sums + 3 * i, sizeof lanes);
      v += lanes;
    }
    if constexpr (kPowerOfTwo) {
      // A lane's low byte takes bits from the lane above only past a shift
      // of 8; blocks of up to 16 pixels shift by at most 4.
      v >>= shift;
      out[0] = static_cast<std::uint8_t>(v);
      out[1] = static_cast<std::uint8_t>(v >> 16);
      out[2] = static_cast<std::uint8_t>(v >> 32);
    } else {
      out[0] = static_cast<std::uint8_t>(((v & kLane) * reciprocal) >> kFastShift);
      out[1] = static_cast<std::uint8_t>((((v >> 16) & kLane) * reciprocal) >> kFastShift);
      out[2] = static_cast<std::uint8_t>((((v >> 32) & kLane) * reciprocal) >> kFastShift);
    }
  }
}

#ifdef KELVOR_BOX_AVX2
// Column sums of fy rows with AVX2, 32 columns a step kept in registers:
// interleaving the bytes of two rows and multiply-adding them by ones gives
// their 16-bit pair sums in one instruction per 16 columns, cheaper than
// widening each row. Returns how many columns it summed.
__attribute__((target("avx2"))) std::size_t SumRowsAvx2(std::uint16_t* sums, const std::uint8_t* row,
                                                        std::ptrdiff_t stride, int fy, std::size_t bytes) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    __m256i lo = zero, hi = zero;  // columns 0-7 and 16-23, 8-15 and 24-31
    const std::uint8_t* p = row + i;
    int j = 0;
    for (; j + 2 <= fy; j += 2, p += 2 * stride) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + stride));
      lo = _mm256_add_epi16(lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), ones));
      hi = _mm256_add_epi16(hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), ones));
    }
    if (j < fy) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      lo = _mm256_add_epi16(lo, _mm256_unpacklo_epi8(a, zero));
      hi = _mm256_add_epi16(hi, _mm256_unpackhi_epi8(a, zero));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + i + 16), _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  return i;
}

__attribute__((target("avx2"))) inline __m256i LoadLanes(const std::uint16_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The rounded quotients of the 4-column sums starting at each of 16 lanes.
__attribute__((target("avx2"))) inline __m256i MeansOfSixteen(const std::uint16_t* p, __m256i halves,
                                                              __m256i scale) {
  const __m256i t = _mm256_add_epi16(_mm256_add_epi16(LoadLanes(p), LoadLanes(p + 3)),
                                     _mm256_add_epi16(LoadLanes(p + 6), LoadLanes(p + 9)));
  return _mm256_mulhi_epu16(_mm256_add_epi16(t, halves), scale);
}

// Means of 4-pixel-wide blocks with AVX2, four target pixels a step, the
// rest left to the caller; returns how many pixels it wrote. Sixteen lanes
// from column j get sums[j] + sums[j + 3] + sums[j + 6] + sums[j + 9];
// from j = 12x lanes 0-2 are pixel x's block sums and lanes 12-14 pixel
// x + 1's. Reads reach one lane past the last block (the caller's slack).
__attribute__((target("avx2"))) std::int32_t MeansFourAvx2(const std::uint16_t* sums, std::uint8_t* out,
                                                           std::int32_t width, std::uint16_t half,
                                                           std::uint16_t reciprocal) {
  const __m256i halves = _mm256_set1_epi16(static_cast<short>(half));
  const __m256i scale = _mm256_set1_epi16(static_cast<short>(reciprocal));
  // After the pack, lane 0 holds pixel x at bytes 0-2 and x + 2 at 8-10,
  // lane 1 pixel x + 1 at bytes 4-6 and x + 3 at 12-14; each goes to its
  // place among the 12 output bytes and the two lanes are merged.
  const __m256i pick = _mm256_setr_epi8(0, 1, 2, -1, -1, -1, 8, 9, 10, -1, -1, -1, -1, -1, -1, -1,  //
                                        -1, -1, -1, 4, 5, 6, -1, -1, -1, 12, 13, 14, -1, -1, -1, -1);
  std::int32_t x = 0;
  for (; x + 4 <= width; x += 4, sums += 48, out += 12) {
    const __m256i packed = _mm256_shuffle_epi8(
        _mm256_packus_epi16(MeansOfSixteen(sums, halves, scale), MeansOfSixteen(sums + 24, halves, scale)), pick);
    const __m128i merged = _mm_or_si128(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    _mm_storeu_si64(out, merged);
    _mm_storeu_si32(out + 8, _mm_srli_si128(merged, 8));
  }
  return x;
}

#endif  // KELVOR_BOX_AVX2

template <int FX>
void MeansFast(const std::uint16_t* sums, std::uint8_t* out, std::int32_t width, int area, std::uint16_t half,
               std::uint16_t reciprocal, bool avx2) {
#ifdef KELVOR_BOX_AVX2
  if constexpr (FX == 4) {
    if (avx2) {
      const std::int32_t done = MeansFourAvx2(sums, out, width, half, reciprocal);
      sums += 3 * FX * static_cast<std::size_t>(done);
      out += 3 * static_cast<std::size_t>(done);
      width -= done;
    }
  }
#else
  (void)avx2;
#endif
  if ((area & (area - 1)) == 0)
    MeansFast<FX, true>(sums, out, width, std::countr_zero(static_cast<unsigned>(area)), half, reciprocal);
  else
    MeansFast<FX, false>(sums, out, width, 0, half, reciprocal);
}

// Blocks of up to kMaxFastArea pixels with up to four columns.
[[nodiscard]] Expected<bool> BoxRowsFast(const Rows& src, PixelBuffer& dst, int fx, int fy) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(src.width);
  const int area = fx * fy;
  // (sum + area / 2) * reciprocal >> 16 is the rounded quotient: the
  // reciprocal overshoots 2^16 / area by e <= area, and the product's error
  // (sum + area / 2) * e / 2^16 stays below 1 / area because
  // 256 * area * area <= 2^16.
  const auto reciprocal = static_cast<std::uint16_t>((1u << kFastShift) / static_cast<unsigned>(area) + 1);
  const auto half = static_cast<std::uint16_t>(area / 2);
  // One lane of slack: the last pixel's 64-bit load takes a fourth lane.
  const std::unique_ptr<std::uint16_t[]> columns(new (std::nothrow) std::uint16_t[rowBytes + 1]());
  if (!columns) return Error{ERROR_NOT_ENOUGH_MEMORY, "resize", "no memory for the column sums of one row", 0};
#ifdef KELVOR_BOX_AVX2
  const bool avx2 = CpuHasAvx2();
#else
  const bool avx2 = false;
#endif
  for (std::int32_t y = 0; y < dst.height; ++y) {
    const std::uint8_t* row = src.top + src.stride * (static_cast<std::ptrdiff_t>(y) * fy);
    // The vector loop leaves fewer than 32 columns to the portable one.
    std::size_t done = 0;
#ifdef KELVOR_BOX_AVX2
    if (avx2) done = SumRowsAvx2(columns.get(), row, src.stride, fy, rowBytes);
#endif
    SumRowsFast(columns.get() + done, row + done, src.stride, fy, rowBytes - done);
    std::uint8_t* out = dst.data.get() + std::size_t{dst.stride} * static_cast<std::size_t>(y);
    switch (fx) {
      case 1:
        MeansFast<1>(columns.get(), out, dst.width, area, half, reciprocal, avx2);
        break;
      case 2:
        MeansFast<2>(columns.get(), out, dst.width, area, half, reciprocal, avx2);
        break;
      case 3:
        MeansFast<3>(columns.get(), out, dst.width, area, half, reciprocal, avx2);
        break;
      default:
        MeansFast<4>(columns.get(), out, dst.width, area, half, reciprocal, avx2);
        break;
    }
  }
  return true;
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
  if (fx <= 4 && fx * fy <= kMaxFastArea) return BoxRowsFast(src, dst, fx, fy);
  if (fy <= kMaxRows16Bit) return BoxRows<std::uint16_t>(src, dst, fx, fy);
  return BoxRows<std::uint32_t>(src, dst, fx, fy);
}

}  // namespace kelvor::imagekit::detail
