// The DIB layout reader, the run-length decoder, four-character codes and
// the error-or-nothing result: where each part of a DIB is found, what is
// refused and at which offset, and what run-length codes paint.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <kernel/byte_reader.h>
#include <kernel/dib.h>
#include <kernel/errors.h>

#include "image_builder.h"

namespace {

using kelvor::DibLayout;
using kelvor::kHostDibPolicy;
using kelvor::MeasureDib;
using kelvor::test::PutU16;
using kelvor::test::PutU32;
using kelvor::test::SetU32;

// The defaults describe a valid 24-bit picture of 3 x 2 pixels: a row is 9 bytes, padded to 12, so
// 24 pixel bytes follow the 40-byte header. A case overrides only the fields it is about.
// Designated initializers must follow this declaration order, so moving a field breaks the cases.
struct Header {
  std::uint32_t size = 40;
  std::int32_t width = 3;
  std::int32_t height = 2;
  std::uint16_t planes = 1;
  std::uint16_t bits = 24;
  std::uint32_t compression = BI_RGB;
  std::uint32_t sizeImage = 0;
  std::uint32_t clrUsed = 0;
};

// The header, then extra bytes up to its size, then `after` more bytes.
std::vector<std::uint8_t> Dib(const Header& h, std::size_t after) {
  std::vector<std::uint8_t> v;
  PutU32(v, h.size);
  // The 12-byte header has 16-bit width and height and ends after the bit count, which puts planes
  // at offset 8 and bits at 10. In the longer headers they sit at 12 and 14, and the expected
  // error offsets differ accordingly.
  if (h.size == 12) {
    PutU16(v, static_cast<std::uint32_t>(h.width));
    PutU16(v, static_cast<std::uint32_t>(h.height));
    PutU16(v, h.planes);
    PutU16(v, h.bits);
  } else {
    // The cast keeps the two's-complement pattern, so a height of -2 is stored as 0xFFFFFFFE and
    // the reader has to recover the sign.
    PutU32(v, static_cast<std::uint32_t>(h.width));
    PutU32(v, static_cast<std::uint32_t>(h.height));
    PutU16(v, h.planes);
    PutU16(v, h.bits);
    PutU32(v, h.compression);
    PutU32(v, h.sizeImage);
    // These two zeros fill offsets 24 and 28. They keep clrUsed at offset 32, where the
    // colour-count refusal expects it.
    PutU32(v, 0);
    PutU32(v, 0);
    PutU32(v, h.clrUsed);
    PutU32(v, 0);
    // The resize works both ways. A size of 124 pads the 40 written bytes with zeros, and a size
    // of 20 cuts them down, so the buffer matches the size it declares even when that size is
    // invalid.
    v.resize(h.size, 0);
  }
  v.resize(v.size() + after, 0);
  return v;
}

TEST(MeasureDib, FindsTablesAndRowsOfEveryHeaderKind) {
  struct Case {
    const char* name;
    Header h;
    std::size_t pixelOffset;
    std::uint32_t paletteEntries;
    std::size_t stride;
  };
  // Strides are whole 32-bit units: 33 pixels at 1 bit need 33 bits, so two units or 8 bytes, and
  // 3 pixels at 16 bits need 6 bytes, so 8. Palette entries take 4 bytes, but 3 after the 12-byte
  // header, hence 256 * 3 = 768. With 17 stored entries at 4 bits the offset counts all 17 (68
  // bytes), while paletteEntries stops at the 16 that a pixel can index.
  const Case cases[] = {
      {"8 bits, biClrUsed 0", {.bits = 8}, 40 + 1024, 256, 4},
      {"4 bits, biClrUsed 5", {.bits = 4, .clrUsed = 5}, 40 + 20, 5, 4},
      // More entries than the depth indexes: stored, rows after them.
      {"4 bits, biClrUsed 17", {.bits = 4, .clrUsed = 17}, 40 + 68, 16, 4},
      {"1 bit", {.width = 33, .bits = 1}, 40 + 8, 2, 8},
      {"16-bit bit fields after a 40-byte header", {.bits = 16, .compression = BI_BITFIELDS}, 40 + 12, 0, 8},
      {"32-bit bit fields inside a V5 header", {.size = 124, .bits = 32, .compression = BI_BITFIELDS}, 124, 0, 12},
      // The optional table of a deeper picture comes before its rows.
      {"24 bits, biClrUsed 2", {.clrUsed = 2}, 40 + 8, 0, 12},
      {"32 bits, biClrUsed 16", {.bits = 32, .clrUsed = 16}, 40 + 64, 0, 12},
      {"old-style 8-bit header", {.size = 12, .bits = 8}, 12 + 768, 256, 4},
      {"OS/2's 64-byte header", {.size = 64, .bits = 8, .clrUsed = 4}, 64 + 16, 4, 4},
      {"V4 header, 16-bit RGB", {.size = 108, .bits = 16}, 108, 0, 8},
      {"top-down", {.height = -2}, 40, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for the largest table and rows of every case.
    const auto bytes = Dib(c.h, 1024 + 64 + 2 * 12);
    auto layout = MeasureDib(bytes, kHostDibPolicy);
    // An assertion, because the lines below dereference the layout, which holds a value only on
    // success.
    ASSERT_TRUE(layout) << layout.error().ToString();
    EXPECT_EQ(layout->pixelOffset, c.pixelOffset);
    EXPECT_EQ(layout->paletteEntries, c.paletteEntries);
    EXPECT_EQ(layout->stride, c.stride);
    EXPECT_EQ(layout->rows, 2);
    // The sign of the height ends up in topDown alone; rows stays 2 for a height of -2 as well.
    EXPECT_EQ(layout->topDown, c.h.height < 0);
    // The cases leave sizeImage at 0, so the byte count has to come from stride and rows.
    EXPECT_EQ(layout->imageBytes, c.stride * 2);
  }
}

TEST(MeasureDib, ChannelsInEffect) {
  // The 12 bytes hold three 32-bit masks and the 16 bytes two rows of 8. The masks start right
  // after the 40-byte header, in the order red, green, blue, and describe a 5-6-5 pixel.
  auto bytes = Dib({.bits = 16, .compression = BI_BITFIELDS}, 12 + 16);
  SetU32(bytes, 40, 0xF800);
  SetU32(bytes, 44, 0x07E0);
  SetU32(bytes, 48, 0x001F);
  auto fields = MeasureDib(bytes, kHostDibPolicy);
  ASSERT_TRUE(fields) << fields.error().ToString();
  EXPECT_EQ(fields->masks[0], 0xF800u);
  EXPECT_EQ(fields->masks[2], 0x001Fu);
  // Without bit fields a 16-bit pixel is 5-5-5, so red moves down to 0x7C00 and green shrinks to
  // 0x03E0. The reader has to supply these masks itself, as the data holds none.
  auto plain = MeasureDib(Dib({.bits = 16}, 16), kHostDibPolicy);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->masks[0], 0x7C00u);
  EXPECT_EQ(plain->masks[1], 0x03E0u);
}

TEST(MeasureDib, RefusesWithTheFieldAndItsOffset) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    DWORD code;
    const char* message;
    std::size_t offset;
  };
  // Only the red mask is set; green and blue stay zero. The 24 bytes after the masks are the two
  // full rows of 12, so the mask is the only thing wrong with the block.
  auto masks = [](std::uint32_t red) {
    auto b = Dib({.bits = 32, .compression = BI_BITFIELDS}, 12 + 24);
    SetU32(b, 40, red);
    return b;
  };
  // Starts from a bare 40-byte header and drops its tail. With n = 30 the size field still says
  // 40, so the declared size and the data disagree.
  auto cut = [](std::size_t n) {
    auto b = Dib({}, 0);
    b.resize(n);
    return b;
  };
  // Each entry breaks one rule and otherwise carries enough bytes that a shortage is not reported
  // in its place. Top-down RLE, for instance, has 1024 table bytes plus 2 code bytes. An offset
  // names the field at fault, or the start of the part that does not fit: the last case needs 40 +
  // 24 = 64 bytes and has 63, so it reports 40. Both width and height faults report 4, where the
  // size pair begins.
  const Case cases[] = {
      {"no size field", {1, 2}, ERROR_INVALID_DATA, "shorter than a header size", 0},
      {"header size 20", Dib({.size = 20}, 0), ERROR_INVALID_DATA, "header size 20 is not 12 or 40 to 124", 0},
      {"header cut", cut(30), ERROR_INVALID_DATA,
       "the 40-byte header runs past the end", 0},
      {"two planes", Dib({.planes = 2}, 24), ERROR_INVALID_DATA, "2 planes, not 1", 12},
      {"core header of 7 bits", Dib({.size = 12, .bits = 7}, 0), ERROR_INVALID_DATA, "7 bits per pixel", 10},
      {"width 0", Dib({.width = 0}, 24), ERROR_INVALID_DATA, "a size of 0 x 2 is outside 1 to 65536", 4},
      {"height -2^31", Dib({.height = INT32_MIN}, 24), ERROR_INVALID_DATA,
       "a size of 3 x -2147483648 is outside 1 to 65536", 4},
      {"compression 7", Dib({.compression = 7}, 24), ERROR_NOT_SUPPORTED, "compression 7", 16},
      {"JPEG", Dib({.compression = BI_JPEG}, 24), ERROR_NOT_SUPPORTED, "compression 4", 16},
      {"bit fields at 24 bits", Dib({.compression = BI_BITFIELDS}, 36), ERROR_INVALID_DATA,
       "bit fields at 24 bits per pixel", 14},
      {"masks cut", Dib({.bits = 16, .compression = BI_BITFIELDS}, 8), ERROR_INVALID_DATA,
       "the colour masks run past the end", 40},
      {"mask of two runs", masks(0xF0F000), ERROR_INVALID_DATA, "colour mask 15790080 is not one run of bits", 40},
      {"RLE8 at 4 bits", Dib({.bits = 4, .compression = BI_RLE8, .sizeImage = 2}, 66), ERROR_INVALID_DATA,
       "run-length coding at 4 bits", 14},
      {"top-down RLE", Dib({.height = -2, .bits = 8, .compression = BI_RLE8, .sizeImage = 2}, 1026),
       ERROR_INVALID_DATA, "run-length rows cannot run top-down", 8},
      {"300 colours at 8 bits", Dib({.bits = 8, .clrUsed = 300}, 2000), ERROR_INVALID_DATA,
       "300 colour entries at 8 bits per pixel", 32},
      {"core header of 16 bits", Dib({.size = 12, .bits = 16}, 16), ERROR_INVALID_DATA, "16 bits per pixel", 10},
      {"table cut", Dib({.bits = 8}, 1000), ERROR_INVALID_DATA, "the colour table runs past the end", 40},
      {"rows cut", Dib({}, 23), ERROR_INVALID_DATA, "the pixel rows (24 bytes at offset 40) run past the 63 bytes",
       40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = MeasureDib(c.bytes, kHostDibPolicy);
    ASSERT_FALSE(layout);
    EXPECT_EQ(layout.error().code, c.code);
    EXPECT_EQ(layout.error().message, c.message);
    EXPECT_EQ(layout.error().offset, c.offset);
  }
}

TEST(MeasureDib, PoliciesDecideWhatElseIsTaken) {
  // Header only: rows elsewhere are not looked for.
  const auto header = Dib({.bits = 8}, 1024);
  // The 1024 bytes hold the full 256-entry table and nothing more. The two rows of 4 bytes are
  // absent, which the host policy refuses and the header policy accepts.
  EXPECT_FALSE(MeasureDib(header, kHostDibPolicy));
  EXPECT_TRUE(MeasureDib(header, kelvor::kHostDibHeaderPolicy));
  // Icons take no core header, no top-down rows and no bit fields.
  EXPECT_FALSE(MeasureDib(Dib({.size = 12, .bits = 8}, 800), kelvor::kIconDibPolicy));
  // The host policy accepts this kind of picture, as the first test shows, and 24 bytes cover both
  // rows. The refusal therefore comes from the icon policy and not from missing data.
  EXPECT_FALSE(MeasureDib(Dib({.height = -2}, 24), kelvor::kIconDibPolicy));
  EXPECT_FALSE(MeasureDib(Dib({.bits = 16, .compression = BI_BITFIELDS}, 36), kelvor::kIconDibPolicy));
  // A packed run-length block without biSizeImage: the codes run to its end.
  auto rle = MeasureDib(Dib({.bits = 8, .compression = BI_RLE8}, 1024 + 6), kHostDibPolicy);
  ASSERT_TRUE(rle) << rle.error().ToString();
  // The block has 40 + 1024 + 6 bytes and the codes start at 1064, which leaves 6.
  EXPECT_EQ(rle->imageBytes, 6u);
  // A bound on the packed size.
  kelvor::DibPolicy small = kHostDibPolicy;
  // The default picture packs to 40 + 24 = 64 bytes, just over this bound. The code differs from
  // ERROR_INVALID_DATA, so a caller can tell a picture that is too large from a damaged one.
  small.maxBytes = 60;
  auto big = MeasureDib(Dib({}, 24), small);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, ERROR_NOT_ENOUGH_MEMORY);
}

// Run-length codes against the picture they mean, written out by hand.
TEST(DecodeDibRunLength, PaintsRunsLiteralsAndDeltasInsideTheFrame) {
  // The stride is wider than the picture, so each row ends in two bytes the decoder must leave
  // alone.
  constexpr std::uint32_t kWidth = 6, kRows = 3, kStride = 8;
  {
    // The filler 0xEE appears in none of the codes, so any byte that still holds it was not
    // painted.
    std::vector<std::uint8_t> picture(kStride * kRows, 0xEE);
    const std::vector<std::uint8_t> codes = {
        3, 7,              // row 0: 7 7 7
        0, 3, 1, 2, 3, 0,  // literal 1 2 3, padded
        0, 0,              // end of line
        9, 5,              // a run past the width: clipped at 6
        0, 2, 1, 1,        // delta: right 1, up 1 (row 2, x 7: outside)
        2, 4,              // clipped entirely
        0, 1,              // end of bitmap
        4, 4};             // never read
    // The first argument selects 4-bit codes when true and 8-bit codes when false. Row 0 of the
    // codes lands at the start of the buffer and later rows follow it in memory.
    kelvor::DecodeDibRunLength(false, codes, picture.data(), kStride, kWidth, kRows);
    const std::vector<std::uint8_t> expected = {
        7, 7, 7, 1, 2, 3, 0xEE, 0xEE,  //
        5, 5, 5, 5, 5, 5, 0xEE, 0xEE,  //
        0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(picture, expected);
  }
  {
    std::vector<std::uint8_t> picture(kStride * kRows, 0xEE);
    // In 4-bit codes a run alternates the two halves of its byte, so 5, 0x12 paints 1 2 1 2 1. The
    // literal of 3 takes A, B and C from two bytes, and the spare half is dropped. The last
    // literal promises 5 pixels, which need 3 bytes, but only one is left: its two pixels are
    // painted and decoding ends. The output still uses one byte per pixel.
    const std::vector<std::uint8_t> codes = {5, 0x12, 0, 0, 0, 3, 0xAB, 0xC0, 0, 0, 0, 5, 0x12};  // literal cut
    kelvor::DecodeDibRunLength(true, codes, picture.data(), kStride, kWidth, kRows);
    const std::vector<std::uint8_t> expected = {
        1, 2, 1, 2, 1, 0xEE, 0xEE, 0xEE,         //
        0xA, 0xB, 0xC, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,  //
        1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(picture, expected);
  }
}

TEST(FourCC, PrintsItself) {
  EXPECT_EQ(kelvor::FourCC("RLE8").ToString(), "RLE8");
  // The first character is the lowest byte: 'm' is 0x6D and 'e', the last, is 0x65 at the top.
  EXPECT_EQ(kelvor::FourCC("mrle").value(), 0x656C726Du);
  // The value 1 gives the bytes 1, 0, 0, 0. None is printable, so each becomes a question mark.
  EXPECT_EQ(kelvor::FourCC(1).ToString(), "????");
  EXPECT_EQ(kelvor::FourCC('d', 'i', 'v', 'x'), kelvor::FourCC("divx"));
}

TEST(ByteReader, ReadsWholeStructsOrNothing) {
  // The three fields below take 4 + 2 + 2 = 8 bytes, which leaves one byte over for the failing
  // read. Values are little-endian: FE FF is -2 as a signed 16-bit number, and 01 02 is 0x0201.
  const std::uint8_t bytes[] = {0x28, 0, 0, 0, 0xFE, 0xFF, 0x01, 0x02, 0x03};
  kelvor::ByteReader r(bytes, sizeof bytes);
  std::uint32_t size = 0;
  std::int16_t minus = 0;
  std::uint16_t pair = 0;
  std::uint32_t tooMuch = 0;
  ASSERT_TRUE(r.ReadFields(size, minus, pair));
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(minus, -2);
  EXPECT_EQ(pair, 0x0201);
  // This read wants 6 bytes and one is left. The offset must stay at 8 and pair must keep its old
  // value, so a caller never sees a half-filled set of fields.
  EXPECT_FALSE(r.ReadFields(pair, tooMuch));
  EXPECT_EQ(r.offset(), 8u);
  EXPECT_EQ(pair, 0x0201);
}

// An Error converts to a failed Status, and the empty braces make a successful one.
kelvor::Status Step(bool fail) {
  if (fail) return kelvor::Error{ERROR_INVALID_DATA, "step", "went wrong", 7};
  return {};
}
// KELVOR_TRY returns the error of a failed step from this function, although the step yields a
// Status and the function an Expected<int>. The 2 is reached only when both steps succeed.
kelvor::Expected<int> TwoSteps(bool failSecond) {
  KELVOR_TRY(Step(false));
  KELVOR_TRY(Step(failSecond));
  return 2;
}

TEST(Expected, NothingOrAnErrorThatKeepsItsCodeAndOffset) {
  EXPECT_TRUE(Step(false));
  auto two = TwoSteps(false);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, 2);
  auto failed = TwoSteps(true);
  ASSERT_FALSE(failed);
  // Within puts the outer context in front and adds its base to the offset: 14 + 7 = 21. The code
  // passes through unchanged, so callers can still test for it.
  const kelvor::Error outer = failed.error().Within("load picture.bmp", 14);
  EXPECT_EQ(outer.code, ERROR_INVALID_DATA);
  EXPECT_EQ(outer.offset, 21u);
  EXPECT_EQ(outer.ToString(), "load picture.bmp: step: went wrong (offset 21)");
}

}  // namespace
