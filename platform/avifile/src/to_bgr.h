// Decoders' pictures to the BGR24 rows of a DIB, where doing it ourselves
// beats the general code.
//
// Planar 8-bit YUV (4:2:0 and 4:2:2) to packed BGR24 with libswscale's own
// fixed-point arithmetic, the one its special same-size converters use on
// x86 (16-bit lanes: multiply-high by coefficients scaled by 2^13, adds
// that saturate, bytes clamped), so a picture converted here is the one
// libswscale gives to the byte, in under half its time: a whole-frame
// conversion was a sixth of a Motion-JPEG thumbnail's cost.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvor::avi {

struct YuvBgrTable {
  std::int16_t yOffset = 0;
  std::int16_t yCoeff = 0;
  std::int16_t vrCoeff = 0;
  std::int16_t ubCoeff = 0;
  std::int16_t vgCoeff = 0;
  std::int16_t ugCoeff = 0;
};

// The table libswscale builds from its four colour coefficients (as
// sws_getCoefficients gives them) for limited or full-range input, at its
// default brightness, contrast and saturation.
[[nodiscard]] YuvBgrTable MakeYuvBgrTable(const int coefficients[4], bool fullRange);

// Whether the vector path runs on this processor (AVX2); without it the
// caller keeps libswscale, which is faster than the portable loop here.
[[nodiscard]] bool YuvBgrVectorPath();

// Converts height rows of width pixels: planes and strides of Y, U and V;
// chroma row of picture row r is r >> chromaShift (1 for 4:2:0, 0 for
// 4:2:2), chroma column of x is x / 2. Row r goes to top + r * stride
// (negative for a bottom-up DIB); exactly 3 * width bytes a row are written.
void YuvToBgr24(const YuvBgrTable& table, const std::uint8_t* const planes[3], const int strides[3], int width,
                int height, int chromaShift, std::uint8_t* top, std::ptrdiff_t stride);

// One row of width 4-byte pixels (blue, green, red and a fourth byte; with
// swap red, green, blue and the fourth) as 3 * width BGR bytes; nothing is
// written past them.
void Bgr32RowToBgr24(const std::uint8_t* in, int width, bool swap, std::uint8_t* out);

}  // namespace kelvor::avi
