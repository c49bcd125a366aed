// The DIB layout reader under every policy of the tree. The input is a
// packed DIB, copied into a buffer of exactly its size. For each policy
// that accepts it, checks that the layout never points outside the bytes
// (every colour entry is read, the sanitizers watch), that its parts add up
// (table after header and masks, rows after the table, the stride of the
// width and depth), and that the policies agree with one another where
// they must: rows at hand or not changes nothing but the check of the
// rows. Run-length codes of an accepted layout are decoded, whole and
// through a window, into buffers of exactly the picture's size.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include <kernel/dib.h>

#include "support/check.h"

namespace {

using kelvor::DibLayout;
using kelvor::DibPolicy;

// Pictures decoded here stay small: the reader's answers, not the
// decoder's speed, are what is fuzzed.
constexpr std::uint64_t kMaxDecodedPixels = std::uint64_t{1} << 20;

DibPolicy Rowless(DibPolicy p) {
  p.rowsInBlock = false;
  return p;
}

void CheckLayout(std::span<const std::uint8_t> bytes, const DibPolicy& policy, const DibLayout& l) {
  KELVOR_CHECK(l.width > 0 && l.width <= policy.maxSide);
  KELVOR_CHECK(l.rows > 0 && l.rows <= policy.maxSide);
  KELVOR_CHECK(policy.topDown || !l.topDown);
  KELVOR_CHECK(!(l.topDown && l.RunLength()));
  KELVOR_CHECK(l.bitCount < 64 && (policy.depths & kelvor::DibDepth(l.bitCount)) != 0);
  KELVOR_CHECK(l.compression < 32 && (policy.compressions & kelvor::DibCompression(l.compression)) != 0);
  KELVOR_CHECK(l.headerBytes == kelvor::kDibCoreHeaderBytes ||
               (l.headerBytes >= policy.minHeader && l.headerBytes <= policy.maxHeader));
  KELVOR_CHECK(l.tableOffset == std::size_t{l.headerBytes} + l.maskBytes);
  KELVOR_CHECK(l.pixelOffset == l.tableOffset + l.TableBytes());
  KELVOR_CHECK(l.pixelOffset <= bytes.size());
  KELVOR_CHECK(l.tableEntries <= 256);
  KELVOR_CHECK(l.paletteEntries <= l.tableEntries);
  KELVOR_CHECK(l.bitCount > 8 ? l.paletteEntries == 0 : l.paletteEntries <= (1u << l.bitCount));
  KELVOR_CHECK(l.stride == kelvor::DibStride(static_cast<std::uint64_t>(l.width), l.bitCount));
  if (!l.RunLength()) KELVOR_CHECK(l.imageBytes == l.stride * static_cast<std::size_t>(l.rows));
  if (policy.rowsInBlock) KELVOR_CHECK(l.imageBytes <= bytes.size() - l.pixelOffset);
  if (policy.maxBytes != 0) KELVOR_CHECK(l.PackedBytes() <= policy.maxBytes);
  if (l.compression == BI_BITFIELDS) KELVOR_CHECK(l.bitCount == 16 || l.bitCount == 32);
  if (l.maskBytes != 0) KELVOR_CHECK(l.compression == BI_BITFIELDS && l.headerBytes < kelvor::kDibMasksInsideFrom);
  // Every entry a reader may take, read where the layout says it is.
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < l.tableEntries; ++i) sum ^= kelvor::DibTableColour(bytes.data(), l, i);
  KELVOR_CHECK((sum & 0xFF000000u) == 0);
}

void Decode(std::span<const std::uint8_t> bytes, const DibLayout& l) {
  if (!l.RunLength()) return;
  if (std::uint64_t(l.width) * std::uint64_t(l.rows) > kMaxDecodedPixels) return;
  const auto width = static_cast<std::uint32_t>(l.width), rows = static_cast<std::uint32_t>(l.rows);
  const std::size_t coded = std::min(l.imageBytes, bytes.size() - l.pixelOffset);
  const auto codes = bytes.subspan(l.pixelOffset, coded);
  const bool four = l.compression == BI_RLE4;
  std::vector<std::uint8_t> whole(std::size_t{width} * rows, 0xA5);
  kelvor::DecodeDibRunLength(four, codes, whole.data(), width, width, rows);
  for (const std::uint8_t v : whole) KELVOR_CHECK(v == 0xA5 || !four || v <= 15);
  // A window cut from the picture shows exactly that part of it.
  const kelvor::DibWindow window{width / 3, rows / 4, width - width / 3 - width / 5, rows - rows / 4 - rows / 7};
  if (window.width == 0 || window.rows == 0) return;
  std::vector<std::uint8_t> part(std::size_t{window.width} * window.rows, 0xA5);
  kelvor::DecodeDibRunLengthWindow(four, codes, window, part.data(), window.width);
  for (std::uint32_t y = 0; y < window.rows; ++y)
    for (std::uint32_t x = 0; x < window.width; ++x)
      KELVOR_CHECK(part[std::size_t{y} * window.width + x] ==
                   whole[std::size_t{y + window.bottom} * width + x + window.left]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> copy(data, data + size);  // exactly the input's size
  const std::span<const std::uint8_t> bytes(copy);
  const DibPolicy policies[] = {kelvor::kHostDibPolicy, kelvor::kHostDibHeaderPolicy, kelvor::kIconDibPolicy,
                                kelvor::kResourceDibPolicy, Rowless(kelvor::kIconDibPolicy)};
  for (const DibPolicy& policy : policies) {
    auto layout = kelvor::MeasureDib(bytes, policy);
    if (!layout) {
      KELVOR_CHECK(layout.error().code != 0);
      KELVOR_CHECK(!layout.error().message.empty());
      continue;
    }
    CheckLayout(bytes, policy, *layout);
    Decode(bytes, *layout);
    // With the rows at hand or not, the header, masks and table are read
    // alike, and a block whose rows fit is taken either way.
    auto rowless = kelvor::MeasureDib(bytes, Rowless(policy));
    KELVOR_CHECK(rowless.has_value());
    KELVOR_CHECK(rowless->pixelOffset == layout->pixelOffset);
    KELVOR_CHECK(rowless->stride == layout->stride);
    KELVOR_CHECK(std::memcmp(rowless->masks, layout->masks, sizeof layout->masks) == 0);
  }
  // The host policy with rows takes every block whose rows the header
  // policy places inside it.
  auto header = kelvor::MeasureDib(bytes, kelvor::kHostDibHeaderPolicy);
  if (header && !header->RunLength() && header->imageBytes <= bytes.size() - header->pixelOffset)
    KELVOR_CHECK(kelvor::MeasureDib(bytes, kelvor::kHostDibPolicy).has_value());
  return 0;
}
