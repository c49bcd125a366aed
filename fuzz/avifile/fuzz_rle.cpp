// The built-in decompressors on their own, RLE8 and RLE4 above all: a
// fuzzed format (bounded frame size) and a fuzzed chunk. Besides the
// sanitizers' view of the buffers, checks that RLE codes never write the
// row padding (clipped to the frame) and that RLE4 writes only nibbles.
#include <cstdint>
#include <cstring>
#include <vector>

#include "decompress.h"
#include "fuzz_input.h"

using namespace kelvor::avi;

namespace {

// Frame sides up to 512 reach every clipping case; bigger frames only make
// each run slower.
constexpr std::uint32_t kMaxSide = 512;
constexpr std::uint8_t kSentinel = 0xA5;  // above 15: no RLE4 index

struct Kind {
  std::uint32_t compression;
  std::uint16_t bits;
};
// RLE first and twice, so most inputs exercise the run-length codecs.
constexpr Kind kKinds[] = {{1, 8}, {2, 4}, {1, 8}, {2, 4}, {0, 1}, {0, 4}, {0, 8},
                           {0, 16}, {0, 24}, {0, 32}, {3, 16}, {3, 32}};

void Put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

}  // namespace

// Input: kind, width (16 bits), height (16 bits), flags (bit 7: top-down,
// low bits: colours used), then the chunk.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const Kind kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  const auto width = static_cast<std::int32_t>(1 + (data[1] | (data[2] << 8)) % kMaxSide);
  std::int32_t height = static_cast<std::int32_t>(1 + (data[3] | (data[4] << 8)) % kMaxSide);
  if (data[5] & 0x80) height = -height;
  const std::uint32_t clrUsed = data[5] & 0x7F;
  std::vector<std::uint8_t> strf;
  for (const std::uint32_t v : {40u, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
    Put32(strf, v);
  strf.push_back(1);
  strf.push_back(0);
  strf.push_back(static_cast<std::uint8_t>(kind.bits));
  strf.push_back(static_cast<std::uint8_t>(kind.bits >> 8));
  for (const std::uint32_t v : {kind.compression, 0u, 0u, 0u, clrUsed, 0u}) Put32(strf, v);
  if (kind.compression == 3)
    for (const std::uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) Put32(strf, m);
  else if (kind.bits <= 8)
    for (std::uint32_t i = 0; i < (1u << kind.bits); ++i) Put32(strf, i * 0x010101u);

  auto format = ParseVideoFormat(strf);
  const bool rle = kind.compression == 1 || kind.compression == 2;
  if (!format) {
    AVIFUZZ_CHECK(rle && height < 0);  // every other format here is valid
    return 0;
  }
  AVIFUZZ_CHECK(!(rle && height < 0));
  const OutputLayout out = LayoutFor(*format);
  AVIFUZZ_CHECK(out.rows == static_cast<std::uint32_t>(height < 0 ? -height : height));
  AVIFUZZ_CHECK(out.PictureBytes() <= kMaxFrameBytes);
  // Exactly the picture's size, so a write past it is seen.
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(out.PictureBytes()), kSentinel);
  const std::uint8_t* chunk = data + 6;
  const std::size_t chunkSize = size - 6;
  DecodeFrame(*format, out, chunk, chunkSize, picture.data());
  if (rle) {
    for (std::uint32_t y = 0; y < out.rows; ++y) {
      const std::uint8_t* row = picture.data() + std::size_t{y} * out.stride;
      for (std::uint32_t x = static_cast<std::uint32_t>(width); x < out.stride; ++x)
        AVIFUZZ_CHECK(row[x] == kSentinel);  // clipped to the frame
      if (kind.compression == 2)
        for (std::uint32_t x = 0; x < static_cast<std::uint32_t>(width); ++x)
          AVIFUZZ_CHECK(row[x] == kSentinel || row[x] <= 15);
    }
  }
  // The same bytes as a palette-change chunk.
  std::uint8_t table[256 * 4];
  std::memset(table, 0, sizeof table);
  ApplyPaletteChange(chunk, chunkSize, table);
  for (std::size_t i = 3; i < sizeof table; i += 4) AVIFUZZ_CHECK(table[i] == 0);
  return 0;
}
