#include "to_bgr.h"

#include <algorithm>
#include <array>

#include <kernel/cpu.h>

#if defined(__x86_64__)
#include <immintrin.h>
#define KELVOR_YUV_AVX2 1
#endif

namespace kelvor::avi {

namespace {

// libswscale's rounding of a 16.16 value to a 16-bit coefficient.
std::int16_t RoundToInt16(std::int64_t f) {
  const std::int64_t r = (f + (1 << 15)) >> 16;
  if (r < -0x7FFF) return static_cast<std::int16_t>(-0x8000);
  if (r > 0x7FFF) return 0x7FFF;
  return static_cast<std::int16_t>(r);
}

// 128 << 3: chroma is centred after its shift into the lanes' precision.
constexpr std::int16_t kChromaOffset = 0x400;

inline int MulHigh(int a, int b) { return (a * b) >> 16; }
inline int Saturate16(int v) { return std::clamp(v, -32768, 32767); }
inline std::uint8_t Clamp8(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// One pixel at a time, the lanes' arithmetic written out: the tail of a
// row the vector loop leaves.
void RowPortable(const YuvBgrTable& t, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int from,
                 int width, std::uint8_t* out) {
  for (int x = from; x < width; ++x) {
    const int cu = Saturate16((u[x / 2] << 3) - kChromaOffset);
    const int cv = Saturate16((v[x / 2] << 3) - kChromaOffset);
    const int luma = MulHigh(static_cast<std::int16_t>((y[x] << 3) - t.yOffset), t.yCoeff);
    const int green = Saturate16(MulHigh(cu, t.ugCoeff) + MulHigh(cv, t.vgCoeff));
    out[3 * x + 0] = Clamp8(Saturate16(luma + MulHigh(cu, t.ubCoeff)));
    out[3 * x + 1] = Clamp8(Saturate16(luma + green));
    out[3 * x + 2] = Clamp8(Saturate16(luma + MulHigh(cv, t.vrCoeff)));
  }
}

#ifdef KELVOR_YUV_AVX2
// Byte shuffles that place 16 pixels' blue, green or red bytes (channel 0,
// 1, 2) at their places in one of the three 16-byte runs (0, 1, 2) of the
// pixels' 48 BGR bytes; -128 leaves a byte zero. The 16 bytes of a channel
// come as the even pixels' then the odd ones' (as the pack leaves them).
constexpr std::array<std::int8_t, 16> Spread(int run, int channel) {
  std::array<std::int8_t, 16> m{};
  for (int i = 0; i < 16; ++i) {
    const int k = 16 * run + i;
    const int pixel = k / 3;
    const int from = pixel % 2 == 0 ? pixel / 2 : 8 + pixel / 2;
    m[static_cast<std::size_t>(i)] = k % 3 == channel ? static_cast<std::int8_t>(from) : std::int8_t{-128};
  }
  return m;
}

__attribute__((target("avx2"))) inline __m256i SpreadMask(int run, int channel) {
  const std::array<std::int8_t, 16> m = Spread(run, channel);
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data())));
}

__attribute__((target("avx2"))) inline __m256i Run(__m256i b, __m256i g, __m256i r, __m256i mb, __m256i mg,
                                                   __m256i mr) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, mb), _mm256_shuffle_epi8(g, mg)),
                         _mm256_shuffle_epi8(r, mr));
}

// 32 pixels a step; returns how many it converted. Each 16-bit lane of the
// luma load holds an even and an odd pixel sharing one chroma sample, as
// in libswscale.
__attribute__((target("avx2"))) int RowAvx2(const YuvBgrTable& t, const std::uint8_t* y, const std::uint8_t* u,
                                             const std::uint8_t* v, int width, std::uint8_t* out) {
  const __m256i yOffset = _mm256_set1_epi16(t.yOffset), yCoeff = _mm256_set1_epi16(t.yCoeff);
  const __m256i ub = _mm256_set1_epi16(t.ubCoeff), ug = _mm256_set1_epi16(t.ugCoeff);
  const __m256i vg = _mm256_set1_epi16(t.vgCoeff), vr = _mm256_set1_epi16(t.vrCoeff);
  const __m256i chromaOffset = _mm256_set1_epi16(kChromaOffset);
  const __m256i b0 = SpreadMask(0, 0), g0 = SpreadMask(0, 1), r0 = SpreadMask(0, 2);
  const __m256i b1 = SpreadMask(1, 0), g1 = SpreadMask(1, 1), r1 = SpreadMask(1, 2);
  const __m256i b2 = SpreadMask(2, 0), g2 = SpreadMask(2, 1), r2 = SpreadMask(2, 2);
  int x = 0;
  for (; x + 32 <= width; x += 32, out += 96) {
    const __m256i ys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y + x));
    const __m256i us = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x / 2)));
    const __m256i vs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x / 2)));
    const __m256i cu = _mm256_subs_epi16(_mm256_slli_epi16(us, 3), chromaOffset);
    const __m256i cv = _mm256_subs_epi16(_mm256_slli_epi16(vs, 3), chromaOffset);
    // (low byte) << 3 as two shifts: one constant register fewer.
    const __m256i even =
        _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_srli_epi16(_mm256_slli_epi16(ys, 8), 5), yOffset), yCoeff);
    const __m256i odd = _mm256_mulhi_epi16(_mm256_sub_epi16(_mm256_slli_epi16(_mm256_srli_epi16(ys, 8), 3), yOffset), yCoeff);
    const __m256i blue = _mm256_mulhi_epi16(cu, ub);
    const __m256i red = _mm256_mulhi_epi16(cv, vr);
    const __m256i green = _mm256_adds_epi16(_mm256_mulhi_epi16(cu, ug), _mm256_mulhi_epi16(cv, vg));
    // Clamped to bytes by the pack: in each 128-bit half the even pixels'
    // bytes, then the odd ones'.
    const __m256i b = _mm256_packus_epi16(_mm256_adds_epi16(even, blue), _mm256_adds_epi16(odd, blue));
    const __m256i g = _mm256_packus_epi16(_mm256_adds_epi16(even, green), _mm256_adds_epi16(odd, green));
    const __m256i r = _mm256_packus_epi16(_mm256_adds_epi16(even, red), _mm256_adds_epi16(odd, red));
    // Each 128-bit half did 16 pixels: runs 0-2 of pixels 0-15 in the low
    // halves, of pixels 16-31 in the high ones.
    const __m256i o0 = Run(b, g, r, b0, g0, r0);
    const __m256i o1 = Run(b, g, r, b1, g1, r1);
    const __m256i o2 = Run(b, g, r, b2, g2, r2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(o0, o1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_permute2x128_si256(o2, o0, 0x30));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm256_permute2x128_si256(o1, o2, 0x31));
  }
  return x;
}
// Eight 4-byte pixels a step: each 128-bit half keeps its four pixels'
// three bytes at its start, and a dword permute joins the two 12-byte runs.
// A step stores 32 bytes, so it runs only while 8 more bytes of the row
// follow (the next step or the tail overwrites them). Returns the pixels
// it converted.
__attribute__((target("avx2"))) int Bgr32RowAvx2(const std::uint8_t* in, int width, bool swap, std::uint8_t* out) {
  const __m256i pick = swap ? _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,  //
                                               2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                            : _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                               0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int x = 0;
  for (; x + 11 <= width; x += 8) {
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 4 * static_cast<std::ptrdiff_t>(x)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * static_cast<std::ptrdiff_t>(x)),
                        _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(px, pick), join));
  }
  return x;
}
#endif  // KELVOR_YUV_AVX2

}  // namespace

YuvBgrTable MakeYuvBgrTable(const int coefficients[4], bool fullRange) {
  std::int64_t crv = coefficients[0];
  std::int64_t cbu = coefficients[1];
  std::int64_t cgu = -coefficients[2];
  std::int64_t cgv = -coefficients[3];
  std::int64_t cy = 1 << 16;
  std::int64_t oy = 0;
  if (!fullRange) {
    cy = (cy * 255) / 219;
    oy = 16 << 16;
  } else {
    crv = (crv * 224) / 255;
    cbu = (cbu * 224) / 255;
    cgu = (cgu * 224) / 255;
    cgv = (cgv * 224) / 255;
  }
  // Neutral contrast and saturation (1.0 in 16.16) and brightness 0.
  constexpr std::int64_t kUnity = 1 << 16;
  cy = (cy * kUnity) >> 16;
  crv = (crv * kUnity * kUnity) >> 32;
  cbu = (cbu * kUnity * kUnity) >> 32;
  cgu = (cgu * kUnity * kUnity) >> 32;
  cgv = (cgv * kUnity * kUnity) >> 32;
  YuvBgrTable t;
  t.yCoeff = RoundToInt16(cy * (1 << 13));
  t.vrCoeff = RoundToInt16(crv * (1 << 13));
  t.ubCoeff = RoundToInt16(cbu * (1 << 13));
  t.vgCoeff = RoundToInt16(cgv * (1 << 13));
  t.ugCoeff = RoundToInt16(cgu * (1 << 13));
  t.yOffset = RoundToInt16(oy * (1 << 3));
  return t;
}

bool YuvBgrVectorPath() {
#ifdef KELVOR_YUV_AVX2
  return CpuHasAvx2();
#else
  return false;
#endif
}

void YuvToBgr24(const YuvBgrTable& table, const std::uint8_t* const planes[3], const int strides[3], int width,
                int height, int chromaShift, std::uint8_t* top, std::ptrdiff_t stride) {
  const bool vector = YuvBgrVectorPath();
  for (int row = 0; row < height; ++row) {
    const std::ptrdiff_t chromaRow = row >> chromaShift;
    const std::uint8_t* y = planes[0] + static_cast<std::ptrdiff_t>(row) * strides[0];
    const std::uint8_t* u = planes[1] + chromaRow * strides[1];
    const std::uint8_t* v = planes[2] + chromaRow * strides[2];
    std::uint8_t* out = top + static_cast<std::ptrdiff_t>(row) * stride;
    int done = 0;
#ifdef KELVOR_YUV_AVX2
    if (vector) done = RowAvx2(table, y, u, v, width, out);
#else
    (void)vector;
#endif
    RowPortable(table, y, u, v, done, width, out);
  }
}

void Bgr32RowToBgr24(const std::uint8_t* in, int width, bool swap, std::uint8_t* out) {
  int x = 0;
#ifdef KELVOR_YUV_AVX2
  if (YuvBgrVectorPath()) x = Bgr32RowAvx2(in, width, swap, out);
#endif
  const int blue = swap ? 2 : 0, red = swap ? 0 : 2;
  for (; x < width; ++x) {
    const std::uint8_t* px = in + 4 * static_cast<std::ptrdiff_t>(x);
    out[3 * x] = px[blue];
    out[3 * x + 1] = px[1];
    out[3 * x + 2] = px[red];
  }
}

}  // namespace kelvor::avi
