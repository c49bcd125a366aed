// Decoding of .ico data, the form in which icon resources are stored: the
// file's directory and its BMP entries (32-bit BGRA, 24/8/4/1-bit with AND
// mask). PNG-compressed entries are not decoded; they are passed over when
// another entry exists and refused (ERROR_NOT_SUPPORTED) when none does.
#pragma once

#include <cstdint>
#include <vector>

#include <kernel/expected.h>
#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor {

// Largest icon side the .ico directory can describe (a width byte of 0).
inline constexpr int kMaxIconSide = 256;
// More entries than any real icon file carries (a few sizes times a few
// depths); caps the work a hostile directory can ask for.
inline constexpr int kMaxIcoEntries = 64;

struct DecodedIcon {
  int width = 0;
  int height = 0;
  int bitCount = 0;                  // of the entry chosen
  std::vector<std::uint32_t> bgra;  // top-down rows, B | G<<8 | R<<16 | A<<24
};

// Decodes the entry of the .ico data closest to preferredSide (an exact
// square of that side first, then the nearest, deeper colour before
// shallower). The result belongs to the caller. Any thread.
[[nodiscard]] Expected<DecodedIcon> DecodeIco(const void* data, std::size_t size, int preferredSide = 32);

// A new icon of kind Icon from top-down BGRA pixels (copied); owned by the
// caller until DestroyIcon. 0 for sizes outside 1..kMaxIconSide or null
// pixels (ERROR_INVALID_PARAMETER). Any thread.
HICON CreateIconFromPixels(int width, int height, const std::uint32_t* bgra);

}  // namespace kelvor

#pragma GCC visibility pop
