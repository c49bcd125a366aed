// The exact area reduction for whole-number factors: each target pixel is
// the rounded mean of the fx x fy source block it covers.
#pragma once

#include <cstdint>

#include <kernel/expected.h>

#include "pixels.h"

namespace kelvor::imagekit::detail {

// Largest block (fx * fy source pixels) BoxAverage takes. Its division is a
// multiply by a 40-bit reciprocal, exact for every sum of up to 2^16
// pixels; larger blocks go to libswscale.
inline constexpr std::int64_t kMaxBoxArea = std::int64_t{1} << 16;

// True when src reduces onto dst by whole numbers on both sides (at least
// one of them above 1) with a block of at most kMaxBoxArea pixels.
[[nodiscard]] bool BoxAverageFits(const Rows& src, const PixelBuffer& dst);

// Writes into every pixel of dst the rounded mean of the block it covers in
// src (BoxAverageFits must hold). Reads only the pixels of src's rows.
// Fails with ERROR_NOT_ENOUGH_MEMORY (one row of sums is allocated).
[[nodiscard]] Expected<bool> BoxAverage(const Rows& src, PixelBuffer& dst);

}  // namespace kelvor::imagekit::detail
