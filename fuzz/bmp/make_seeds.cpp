// Writes the seed corpus of the BMP reader's fuzzer: one small BMP file per
// header kind (12-byte core, 40, 108 and 124 bytes) and depth the reader
// takes: paletted 1/4/8 bits, 16 bits plain and with 5-5-5 and 5-6-5 masks,
// 24 and 32 bits, top-down rows, a short colour table, a gap before the rows
// and run-length rows.
// usage: make_seeds DIR
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitFields = 3;
constexpr std::uint32_t kSrgb = 0x73524742;  // 'sRGB', the V4/V5 colour space

struct Seed {
  const char* name;
  std::uint32_t headerBytes;
  std::int32_t width, height;  // height < 0: top-down
  std::uint16_t bits;
  std::uint32_t compression = kRgb;
  std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue for bit fields
  std::uint32_t clrUsed = 0;
  std::uint32_t gap = 0;  // bytes between the table and the rows
};

class Buf {
 public:
  void U8(std::uint32_t v) { b_.push_back(static_cast<char>(v & 0xFF)); }
  void U16(std::uint32_t v) {
    U8(v);
    U8(v >> 8);
  }
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Zeros(std::size_t n) { b_.append(n, '\0'); }
  void Put(const std::string& s) { b_ += s; }
  std::size_t Size() const { return b_.size(); }
  const std::string& Bytes() const { return b_; }

 private:
  std::string b_;
};

// Rows of the picture: a pattern that differs from pixel to pixel, padded
// to 4 bytes; or run-length rows (one run per row, then end of line, end of
// picture) for the compressed depths.
std::string Rows(const Seed& s, int index) {
  const std::int32_t height = s.height < 0 ? -s.height : s.height;
  Buf rows;
  if (s.compression == kRle8 || s.compression == kRle4) {
    for (std::int32_t y = 0; y < height; ++y) {
      rows.U8(static_cast<std::uint32_t>(s.width));
      rows.U8(s.compression == kRle8 ? static_cast<std::uint32_t>(y * 40 + index) : 0x12u * (y + 1));
      rows.U16(0);  // end of line
    }
    rows.U8(0);
    rows.U8(1);  // end of picture
    return rows.Bytes();
  }
  const std::size_t stride = (static_cast<std::size_t>(s.width) * s.bits + 31) / 32 * 4;
  for (std::int32_t y = 0; y < height; ++y) {
    std::string row(stride, '\0');
    for (std::size_t i = 0; i < (static_cast<std::size_t>(s.width) * s.bits + 7) / 8; ++i)
      row[i] = static_cast<char>((i * 37 + static_cast<std::size_t>(y) * 11 + static_cast<std::size_t>(index)) & 0xFF);
    rows.Put(row);
  }
  return rows.Bytes();
}

std::string MakeBmp(const Seed& s, int index) {
  const bool core = s.headerBytes == 12;
  const std::uint32_t entries = s.clrUsed ? s.clrUsed : (s.bits <= 8 ? 1u << s.bits : 0);
  const std::uint32_t masksAfter = s.compression == kBitFields && s.headerBytes == 40 ? 12 : 0;
  const std::string rows = Rows(s, index);
  const std::uint32_t offBits = 14 + s.headerBytes + masksAfter + entries * (core ? 3 : 4) + s.gap;

  Buf f;
  f.U16(0x4D42);  // "BM"
  f.U32(offBits + static_cast<std::uint32_t>(rows.size()));
  f.U32(0);
  f.U32(offBits);
  f.U32(s.headerBytes);
  if (core) {
    f.U16(static_cast<std::uint32_t>(s.width));
    f.U16(static_cast<std::uint32_t>(s.height));
    f.U16(1);
    f.U16(s.bits);
  } else {
    f.U32(static_cast<std::uint32_t>(s.width));
    f.U32(static_cast<std::uint32_t>(s.height));
    f.U16(1);
    f.U16(s.bits);
    f.U32(s.compression);
    f.U32(s.compression == kRle8 || s.compression == kRle4 ? static_cast<std::uint32_t>(rows.size()) : 0);
    f.U32(2835);  // 72 dpi
    f.U32(2835);
    f.U32(s.clrUsed);
    f.U32(0);  // important colours
    if (s.headerBytes > 40) {
      for (const std::uint32_t m : s.masks) f.U32(m);
      f.U32(0);  // alpha mask
      f.U32(kSrgb);
      f.Zeros(36 + 12);  // end points, gamma
      if (s.headerBytes == 124) {
        f.U32(4);  // intent: pictures
        f.Zeros(12);  // no profile, reserved
      }
    }
  }
  if (masksAfter)
    for (const std::uint32_t m : s.masks) f.U32(m);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint32_t v = i * 0x00030507u + 0x00102030u;
    f.U8(v);
    f.U8(v >> 8);
    f.U8(v >> 16);
    if (!core) f.U8(0);
  }
  f.Zeros(s.gap);
  f.Put(rows);
  return f.Bytes();
}

const Seed kSeeds[] = {
    {"core_1", 12, 5, 3, 1},
    {"core_4", 12, 5, 3, 4},
    {"core_8", 12, 5, 3, 8},
    {"core_24", 12, 5, 3, 24},
    {"info_1", 40, 5, 3, 1},
    {"info_4", 40, 5, 3, 4},
    {"info_8", 40, 5, 3, 8},
    {"info_8_short_table", 40, 5, 3, 8, kRgb, {}, 16},
    {"info_8_topdown", 40, 5, -3, 8},
    {"info_8_gap", 40, 5, 3, 8, kRgb, {}, 2, 6},
    {"info_16", 40, 5, 3, 16},
    {"info_16_555", 40, 5, 3, 16, kBitFields, {0x7C00, 0x03E0, 0x001F}},
    {"info_16_565", 40, 5, 3, 16, kBitFields, {0xF800, 0x07E0, 0x001F}},
    {"info_24", 40, 5, 3, 24},
    {"info_24_topdown", 40, 5, -3, 24},
    {"info_24_table", 40, 5, 3, 24, kRgb, {}, 4},
    {"info_32", 40, 5, 3, 32},
    {"info_32_fields", 40, 5, 3, 32, kBitFields, {0xFF0000, 0x00FF00, 0x0000FF}},
    {"info_rle8", 40, 5, 3, 8, kRle8},
    {"info_rle4", 40, 5, 3, 4, kRle4},
    {"v4_8", 108, 5, 3, 8},
    {"v4_16_565", 108, 5, 3, 16, kBitFields, {0xF800, 0x07E0, 0x001F}},
    {"v4_24", 108, 5, 3, 24},
    {"v4_32_topdown", 108, 5, -3, 32, kBitFields, {0xFF0000, 0x00FF00, 0x0000FF}},
    {"v5_1_topdown", 124, 5, -3, 1},
    {"v5_4", 124, 5, 3, 4},
    {"v5_16_555", 124, 5, 3, 16, kBitFields, {0x7C00, 0x03E0, 0x001F}},
    {"v5_24", 124, 5, 3, 24},
    {"v5_32", 124, 5, 3, 32},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  int written = 0;
  for (const Seed& s : kSeeds) {
    const std::string bytes = MakeBmp(s, written);
    const std::string path = std::string(argv[1]) + "/" + s.name + ".bmp";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
      std::perror(path.c_str());
      return 1;
    }
    ++written;
  }
  std::printf("%d seeds\n", written);
  return 0;
}
