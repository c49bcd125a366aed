// Every input format the kit reads, against colours this file works out on
// its own from the stored values: loaded and "resized" to its own size, and
// exported straight after loading, the picture must come out pixel-exact and
// upright.
#include <gtest/gtest.h>

#include <string>

#include "dib_builder.h"

namespace {

using iktest::Dib;
using iktest::DibShape;
using iktest::Picture;

struct FormatCase {
  const char* name;
  DibShape shape;
};

// A stored value for each pixel that reaches every bit of the depth.
std::uint32_t RawValue(int bits, int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 2654435761u ^ (static_cast<std::uint32_t>(y) * 40503u + 12345u);
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return bits < 32 ? h & ((1u << bits) - 1) : h;
}

// The 8-bit value of the field mask selects in v: fields under 8 bits
// repeat their bits from the top until 8 are filled, wider ones keep their
// top 8 bits.
std::uint8_t FieldTo8Bits(std::uint32_t v, std::uint32_t mask) {
  if (mask == 0) return 0;
  int low = 0;
  while (((mask >> low) & 1u) == 0) ++low;
  int n = 0;
  while (low + n < 32 && ((mask >> (low + n)) & 1u) != 0) ++n;
  const std::uint32_t field = (v & mask) >> low;
  if (n >= 8) return static_cast<std::uint8_t>(field >> (n - 8));
  std::uint32_t out = 0;
  for (int i = 0; i < 8; ++i) out |= ((field >> (n - 1 - i % n)) & 1u) << (7 - i);
  return static_cast<std::uint8_t>(out);
}

// Blue, green, red of a stored value of a DIB of shape s.
void ExpectedColour(const DibShape& s, std::uint32_t v, std::uint8_t* bgr) {
  if (s.bitCount <= 8) {
    const std::uint32_t entries = s.clrUsed ? s.clrUsed : (1u << s.bitCount);
    const RGBQUAD q = v < entries ? iktest::PaletteEntry(v) : RGBQUAD{0, 0, 0, 0};
    bgr[0] = q.rgbBlue;
    bgr[1] = q.rgbGreen;
    bgr[2] = q.rgbRed;
    return;
  }
  if (s.bitCount == 24 || (s.bitCount == 32 && s.compression == BI_RGB)) {
    bgr[0] = static_cast<std::uint8_t>(v);
    bgr[1] = static_cast<std::uint8_t>(v >> 8);
    bgr[2] = static_cast<std::uint8_t>(v >> 16);
    return;
  }
  const std::array<std::uint32_t, 3> masks =
      s.compression == BI_BITFIELDS ? s.masks : std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F};
  bgr[0] = FieldTo8Bits(v, masks[2]);
  bgr[1] = FieldTo8Bits(v, masks[1]);
  bgr[2] = FieldTo8Bits(v, masks[0]);
}

Picture ExpectedPicture(const DibShape& s) {
  const int rows = s.height < 0 ? -s.height : s.height;
  Picture p(s.width, rows);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < s.width; ++x) ExpectedColour(s, RawValue(s.bitCount, x, y), p.At(x, y));
  return p;
}

DibShape Shape(std::uint32_t headerSize, std::int32_t w, std::int32_t h, std::uint16_t bits,
             std::uint32_t compression = BI_RGB, std::uint32_t clrUsed = 0,
             std::array<std::uint32_t, 3> masks = {}, std::uint32_t sizeImage = 0) {
  DibShape s;
  s.headerSize = headerSize;
  s.width = w;
  s.height = h;
  s.bitCount = bits;
  s.compression = compression;
  s.clrUsed = clrUsed;
  s.masks = masks;
  s.sizeImage = sizeImage;
  return s;
}

const FormatCase kFormats[] = {
    {"1bit", Shape(40, 13, 3, 1)},
    {"1bit_one_entry_topdown", Shape(40, 9, -4, 1, BI_RGB, 1)},
    {"4bit", Shape(40, 7, 4, 4)},
    {"4bit_five_entries_topdown", Shape(40, 6, -3, 4, BI_RGB, 5)},
    {"8bit", Shape(40, 9, 5, 8)},
    {"8bit_100_entries_topdown", Shape(40, 11, -5, 8, BI_RGB, 100)},
    {"8bit_v4_header", Shape(108, 5, 4, 8, BI_RGB, 0)},
    {"8bit_v5_header_sizeimage", Shape(124, 5, 4, 8, BI_RGB, 256, {}, 4 * 8)},
    {"16bit_555", Shape(40, 5, 3, 16)},
    {"16bit_555_topdown", Shape(40, 6, -3, 16)},
    {"16bit_565_bitfields", Shape(40, 5, 4, 16, BI_BITFIELDS, 0, {0xF800, 0x07E0, 0x001F})},
    {"16bit_444_bitfields_topdown", Shape(40, 7, -2, 16, BI_BITFIELDS, 0, {0x0F00, 0x00F0, 0x000F})},
    {"16bit_odd_fields", Shape(40, 7, 3, 16, BI_BITFIELDS, 0, {0xE000, 0x1C00, 0x0003})},
    {"16bit_565_52_byte_header", Shape(52, 3, 3, 16, BI_BITFIELDS, 0, {0xF800, 0x07E0, 0x001F})},
    {"16bit_565_v4_header", Shape(108, 5, 3, 16, BI_BITFIELDS, 0, {0xF800, 0x07E0, 0x001F})},
    {"16bit_v5_no_blue_field", Shape(124, 4, -3, 16, BI_BITFIELDS, 0, {0x7C00, 0x03E0, 0})},
    {"24bit", Shape(40, 5, 3, 24)},
    {"24bit_topdown", Shape(40, 5, -3, 24)},
    {"24bit_one_column", Shape(40, 1, 6, 24)},
    {"24bit_v5_header_sizeimage", Shape(124, 7, 2, 24, BI_RGB, 0, {}, 2 * 24)},
    // Counts that mean nothing at this depth are ignored, not trusted.
    {"24bit_bogus_sizeimage_and_colour_count", Shape(40, 5, 3, 24, BI_RGB, 0xFFFFFFFF, {}, 7)},
    {"32bit_rgb_top_byte_ignored", Shape(40, 5, 3, 32)},
    {"32bit_rgb_topdown", Shape(40, 3, -4, 32)},
    {"32bit_bitfields_bgr", Shape(40, 4, 3, 32, BI_BITFIELDS, 0, {0xFF0000, 0x00FF00, 0x0000FF})},
    {"32bit_bitfields_rgb_order", Shape(40, 4, 3, 32, BI_BITFIELDS, 0, {0x0000FF, 0x00FF00, 0xFF0000})},
    {"32bit_bitfields_10bit_v4", Shape(108, 4, -3, 32, BI_BITFIELDS, 0, {0x3FF00000, 0x000FFC00, 0x000003FF})},
    {"32bit_bitfields_56_byte_header", Shape(56, 3, 2, 32, BI_BITFIELDS, 0, {0xFF000000, 0x00FF0000, 0x0000FF00})},
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, SameSizeResizeAndPlainExportArePixelExact) {
  const DibShape& s = GetParam().shape;
  Dib dib(s, [&](int x, int y) { return RawValue(s.bitCount, x, y); });
  const Picture expected = ExpectedPicture(s);

  const Picture resized = iktest::TakeExport(iktest::ControlSequence(dib.header(), dib.bits(), s.width, expected.height));
  ASSERT_EQ(resized.width, expected.width);
  ASSERT_EQ(resized.height, expected.height);
  EXPECT_EQ(resized.bgr, expected.bgr);

  iktest::Record record;
  ASSERT_EQ(IKBitmapInit(record.get(), 0, 0, s.bitCount), 1u);
  ASSERT_EQ(IKLoadDib(record.get(), dib.header(), dib.bits()), 1u) << kelvor::imagekit::LastErrorText();
  const Picture plain = iktest::TakeExport(IKExportDib(record.get()));
  EXPECT_EQ(plain.bgr, expected.bgr);
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// The control finds the rows after the header and colour table only, so
// for a 40-byte BI_BITFIELDS header it points at the masks; the rows follow
// them.
TEST(Bitfields, RowsAddressAtTheMasksMeansAfterThem) {
  for (const std::uint16_t bits : {16, 32}) {
    const DibShape s = Shape(40, 5, 3, bits, BI_BITFIELDS, 0,
                           bits == 16 ? std::array<std::uint32_t, 3>{0xF800, 0x07E0, 0x001F}
                                      : std::array<std::uint32_t, 3>{0xFF0000, 0x00FF00, 0x0000FF});
    Dib dib(s, [&](int x, int y) { return RawValue(bits, x, y); });
    const Picture out = iktest::TakeExport(iktest::ControlSequence(dib.header(), dib.bytes() + 40, 5, 3));
    EXPECT_EQ(out.bgr, ExpectedPicture(s).bgr) << bits << " bits";
  }
}

// The orientation spelled out: the top row of the picture is the last row
// of the exported bottom-up block, whichever way the input was stored.
TEST(Orientation, TopDownAndBottomUpInputBothComeOutUpright) {
  for (const std::int32_t height : {2, -2}) {
    // Row 0 (the top) red, row 1 blue.
    Dib dib(Shape(40, 3, height, 24), [](int, int y) { return y == 0 ? 0xFF0000u : 0x0000FFu; });
    const HGLOBAL out = iktest::ControlSequence(dib.header(), dib.bits(), 3, 2);
    ASSERT_NE(out, 0u);
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(out));
    const std::size_t stride = iktest::DibStride(3, 24);
    EXPECT_EQ(bytes[40 + stride + 2], 0xFF) << "last stored row is the top row, red; height " << height;
    EXPECT_EQ(bytes[40 + 0], 0xFF) << "first stored row is the bottom row, blue; height " << height;
    GlobalUnlock(out);
    GlobalFree(out);
  }
}

}  // namespace
