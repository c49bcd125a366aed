// BMP files into packed DIBs, the form BITMAP resources are stored in: the
// info header, its colour masks and table, then the pixels, without the
// 14-byte file header and without any gap or trailing bytes of the file.
#pragma once

#include <cstdint>
#include <vector>

#include <kernel/expected.h>

namespace rc {

// Validates a BMP file and repacks it; errors name the offending field.
[[nodiscard]] kelvor::Expected<std::vector<std::uint8_t>> PackBitmapFile(const std::vector<std::uint8_t>& file);

}  // namespace rc
