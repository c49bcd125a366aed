// Writes the seed corpus of fuzz_ik_sequence: one small packed DIB per input
// format the kit reads (1, 4 and 8 bits with colour tables, 16-bit 555 and
// 565, 24 bits both ways up, 32 bits plain and with masks, V4 and V5
// headers), each behind the three control bytes of the input layout.
// usage: make_seeds DIR
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/little_endian.h"

namespace {

using kelvor::test::Bytes;
using kelvor::test::PutU16;
using kelvor::test::PutU32;

struct Seed {
  const char* name;
  std::uint8_t control[3];  // target width, height, mode and flags
  std::uint32_t headerSize;
  std::int32_t width, height;
  std::uint16_t bits;
  std::uint32_t compression;
  std::uint32_t colours;  // entries written (paletted), 0 = the depth's maximum
  std::uint32_t masks[3];
};

Bytes Make(const Seed& s) {
  Bytes b(s.control, s.control + 3);
  PutU32(b, s.headerSize);
  PutU32(b, static_cast<std::uint32_t>(s.width));
  PutU32(b, static_cast<std::uint32_t>(s.height));
  PutU16(b, 1);
  PutU16(b, s.bits);
  PutU32(b, s.compression);
  PutU32(b, 0);  // biSizeImage
  PutU32(b, 0);
  PutU32(b, 0);
  PutU32(b, s.colours);
  PutU32(b, 0);
  const bool fields = s.compression == 3;
  for (std::uint32_t i = 40; i < s.headerSize; i += 4) PutU32(b, fields && i < 52 ? s.masks[(i - 40) / 4] : 0);
  if (fields && s.headerSize == 40)
    for (std::uint32_t m : s.masks) PutU32(b, m);
  if (s.bits <= 8) {
    const std::uint32_t n = s.colours ? s.colours : (1u << s.bits);
    for (std::uint32_t i = 0; i < n; ++i) PutU32(b, (i * 0x2F1B07u) & 0xFFFFFF);
  }
  const std::int32_t rows = s.height < 0 ? -s.height : s.height;
  const std::size_t stride = (static_cast<std::size_t>(s.width) * s.bits + 31) / 32 * 4;
  for (std::int32_t y = 0; y < rows; ++y)
    for (std::size_t x = 0; x < stride; ++x) b.push_back(static_cast<std::uint8_t>(x * 37 + static_cast<std::size_t>(y) * 11));
  return b;
}

const Seed kSeeds[] = {
    {"1bit", {3, 2, 2}, 40, 9, 7, 1, 0, 0, {}},
    {"4bit_few_colours", {4, 3, 2 | 4}, 40, 9, 7, 4, 0, 5, {}},
    {"8bit_topdown", {2, 5, 0}, 40, 9, -7, 8, 0, 0, {}},
    {"8bit_v4", {8, 8, 1}, 108, 9, 7, 8, 0, 16, {}},
    {"16bit_555", {4, 4, 2 | 8}, 40, 9, 7, 16, 0, 0, {}},
    {"16bit_565", {20, 15, 2}, 40, 9, 7, 16, 3, 0, {0xF800, 0x07E0, 0x001F}},
    {"16bit_565_v5", {5, 5, 2 | 16}, 124, 9, 7, 16, 3, 0, {0xF800, 0x07E0, 0x001F}},
    {"24bit", {3, 2, 2}, 40, 9, 7, 24, 0, 0, {}},
    {"24bit_topdown_freed", {3, 2, 2 | 32}, 40, 9, -7, 24, 0, 0, {}},
    {"24bit_v5_enlarge", {30, 30, 2 | 8}, 124, 5, 4, 24, 0, 0, {}},
    {"32bit", {4, 3, 2}, 40, 9, 7, 32, 0, 0, {}},
    {"32bit_bitfields", {4, 3, 1}, 40, 9, 7, 32, 3, 0, {0x3FF00000, 0x000FFC00, 0x000003FF}},
    {"32bit_v4_bitfields", {9, 7, 3}, 108, 9, 7, 32, 3, 0, {0xFF0000, 0x00FF00, 0x0000FF}},
    // Reductions of 1000:1 and more, where libswscale chains inner contexts.
    {"24bit_tall_column", {0, 0, 2}, 40, 1, 3000, 24, 0, 0, {}},
    {"8bit_long_row", {1, 0, 2 | 4}, 40, 5000, 2, 8, 0, 0, {}},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const Seed& s : kSeeds) {
    const Bytes b = Make(s);
    const std::string path = std::string(argv[1]) + "/" + s.name + ".bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
