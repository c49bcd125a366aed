// DIBs the kit must refuse: each is a valid DIB with one thing broken,
// loaded into a record that already holds a picture. The load fails with
// the right code and a reason, and the picture the record held is untouched.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

#include "dib_builder.h"

namespace {

using iktest::Dib;
using iktest::DibShape;
using iktest::Picture;
using iktest::Record;

// What a case hands IKLoadDib: the DIB (already tampered with) and the two
// addresses; blocks a case makes of its own are freed with the case.
struct Input {
  Dib& dib;
  const BITMAPINFOHEADER* header;
  const void* bits;
  std::vector<HGLOBAL>& blocks;

  void Set32(std::size_t at, std::uint32_t v) { Dib::Put32(dib.bytes(), at, v); }
  void Set16(std::size_t at, std::uint16_t v) { Dib::Put16(dib.bytes(), at, v); }
  // A block of size bytes starting with a copy of the DIB's first bytes;
  // header and bits point into it.
  void Shrunk(std::size_t size, std::size_t bitsOffset) {
    const HGLOBAL h = GlobalAlloc(GMEM_FIXED, size);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    std::memcpy(p, dib.bytes(), std::min(size, dib.size()));
    blocks.push_back(h);
    header = reinterpret_cast<const BITMAPINFOHEADER*>(p);
    bits = p + std::min(bitsOffset, size - 1);
  }
};

struct HostileCase {
  const char* name;
  std::uint16_t bitCount;  // of the valid DIB before tampering (and of the record)
  std::function<void(Input&)> tamper;
  DWORD error;
  const char* reason;  // part of the error text that names this fault
};

constexpr std::size_t kWidth = 4, kHeight = 8, kBitCount = 14, kCompression = 16, kClrUsed = 32;

const HostileCase kCases[] = {
    // Addresses.
    {"null_header", 24, [](Input& in) { in.header = nullptr; }, ERROR_INVALID_PARAMETER, "no header"},
    {"null_bits", 24, [](Input& in) { in.bits = nullptr; }, ERROR_INVALID_PARAMETER, "no pixel rows"},
    {"header_not_in_a_global_block", 24,
     [](Input& in) {
       static BITMAPINFOHEADER copy;
       std::memcpy(&copy, in.header, sizeof copy);
       in.header = &copy;
     },
     ERROR_INVALID_PARAMETER, "not the start of a global memory block"},
    {"header_inside_a_block", 24,
     [](Input& in) { in.header = reinterpret_cast<const BITMAPINFOHEADER*>(in.dib.bytes() + 4); },
     ERROR_INVALID_PARAMETER, "not the start of a global memory block"},
    {"bits_before_the_block", 24, [](Input& in) { in.bits = in.dib.bytes() - 64; }, ERROR_INVALID_PARAMETER,
     "do not lie inside"},
    {"bits_past_the_block", 24, [](Input& in) { in.bits = in.dib.bytes() + in.dib.size(); },
     ERROR_INVALID_PARAMETER, "do not lie inside"},
    {"bits_in_another_block", 24,
     [](Input& in) {
       const HGLOBAL h = GlobalAlloc(GMEM_FIXED, 4096);
       in.blocks.push_back(h);
       in.bits = GlobalLock(h);
     },
     ERROR_INVALID_PARAMETER, "do not lie inside"},
    // Rows and tables against the block.
    {"rows_past_the_block", 24, [](Input& in) { in.bits = static_cast<const std::uint8_t*>(in.bits) + 4; },
     ERROR_INVALID_DATA, "rows of 16 bytes run past"},
    {"more_rows_than_the_block_holds", 24, [](Input& in) { in.Set32(kHeight, 4); }, ERROR_INVALID_DATA,
     "4 rows of 16 bytes run past"},
    {"topdown_rows_past_the_block", 24, [](Input& in) { in.Set32(kHeight, static_cast<std::uint32_t>(-4)); },
     ERROR_INVALID_DATA, "4 rows of 16 bytes run past"},
    {"bits_inside_the_header", 24, [](Input& in) { in.bits = in.dib.bytes() + 20; }, ERROR_INVALID_DATA,
     "overlap the header"},
    {"bits_inside_the_colour_table", 8, [](Input& in) { in.bits = in.dib.bytes() + 40 + 16; },
     ERROR_INVALID_DATA, "overlap the header and colour tables, which end at 1064"},
    {"block_smaller_than_a_header", 24, [](Input& in) { in.Shrunk(20, 0); }, ERROR_INVALID_DATA,
     "the 40-byte header runs past"},
    {"v5_header_past_the_block", 24,
     [](Input& in) {
       in.Set32(0, 124);
       in.Shrunk(100, 99);
     },
     ERROR_INVALID_DATA, "the 124-byte header runs past"},
    {"colour_table_past_the_block", 8, [](Input& in) { in.Shrunk(40 + 100, 139); }, ERROR_INVALID_DATA,
     "colour table runs past"},
    {"masks_past_the_block", 16,
     [](Input& in) {
       in.Set32(kCompression, BI_BITFIELDS);
       in.Shrunk(44, 43);
     },
     ERROR_INVALID_DATA, "masks run past"},
    // Header fields.
    // A core header's fields over an info header's: 3 rows read as planes.
    {"core_size_on_an_info_header", 24, [](Input& in) { in.Set32(0, 12); }, ERROR_INVALID_DATA,
     "3 planes, not 1"},
    {"unknown_header_size", 24, [](Input& in) { in.Set32(0, 20); }, ERROR_INVALID_DATA, "header size 20"},
    {"absurd_header_size", 24, [](Input& in) { in.Set32(0, 0xFFFFFFFF); }, ERROR_INVALID_DATA,
     "header size 4294967295"},
    {"zero_width", 24, [](Input& in) { in.Set32(kWidth, 0); }, ERROR_INVALID_DATA, "0 x 3 is outside"},
    {"negative_width", 24, [](Input& in) { in.Set32(kWidth, static_cast<std::uint32_t>(-3)); }, ERROR_INVALID_DATA,
     "-3 x 3 is outside"},
    {"zero_height", 24, [](Input& in) { in.Set32(kHeight, 0); }, ERROR_INVALID_DATA, "5 x 0 is outside"},
    {"width_above_limit", 24, [](Input& in) { in.Set32(kWidth, 70000); }, ERROR_INVALID_DATA,
     "70000 x 3 is outside"},
    {"height_above_limit_topdown", 24, [](Input& in) { in.Set32(kHeight, static_cast<std::uint32_t>(-70000)); },
     ERROR_INVALID_DATA, "5 x -70000 is outside"},
    {"most_negative_height", 24, [](Input& in) { in.Set32(kHeight, 0x80000000u); }, ERROR_INVALID_DATA,
     "5 x -2147483648 is outside"},
    {"pixels_above_limit", 24,
     [](Input& in) {
       in.Set32(kWidth, 20000);
       in.Set32(kHeight, 20000);
     },
     ERROR_INVALID_DATA, "20000 x 20000 is above"},
    {"colour_count_huge", 8, [](Input& in) { in.Set32(kClrUsed, 0xFFFFFFFF); }, ERROR_INVALID_DATA,
     "4294967295 colour entries"},
    {"colour_count_above_256", 8, [](Input& in) { in.Set32(kClrUsed, 257); }, ERROR_INVALID_DATA,
     "257 colour entries"},
    // A table longer than the depth indexes is stored all the same: the
    // rows the caller points at lie inside it.
    {"colour_count_above_1bit", 1, [](Input& in) { in.Set32(kClrUsed, 3); }, ERROR_INVALID_DATA,
     "which end at 52"},
    {"rle8_at_4_bits", 4, [](Input& in) { in.Set32(kCompression, BI_RLE8); }, ERROR_INVALID_DATA,
     "run-length coding at 4 bits"},
    {"rle_top_down", 8,
     [](Input& in) {
       in.Set32(kCompression, BI_RLE8);
       in.Set32(kHeight, static_cast<std::uint32_t>(-3));
     },
     ERROR_INVALID_DATA, "run-length rows cannot run top-down"},
    {"jpeg", 24, [](Input& in) { in.Set32(kCompression, BI_JPEG); }, ERROR_INVALID_DATA, "compression 4"},
    {"png", 24, [](Input& in) { in.Set32(kCompression, BI_PNG); }, ERROR_INVALID_DATA, "compression 5"},
    {"unknown_compression", 24, [](Input& in) { in.Set32(kCompression, 99); }, ERROR_INVALID_DATA,
     "compression 99"},
    {"bitfields_at_24_bits", 24, [](Input& in) { in.Set32(kCompression, BI_BITFIELDS); }, ERROR_INVALID_DATA,
     "bit fields at 24 bits per pixel"},
    {"bitfields_at_8_bits", 8, [](Input& in) { in.Set32(kCompression, BI_BITFIELDS); }, ERROR_INVALID_DATA,
     "bit fields at 8 bits per pixel"},
    {"mask_not_one_run", 16,
     [](Input& in) {
       in.Set32(kCompression, BI_BITFIELDS);
       in.Set32(40, 0xF00F);  // over the first row: the masks follow a 40-byte header
       in.bits = in.dib.bytes() + 52;
     },
     ERROR_INVALID_DATA, "colour mask 61455 is not one run"},
    {"depth_2", 24, [](Input& in) { in.Set16(kBitCount, 2); }, ERROR_INVALID_DATA, "2 bits per pixel"},
    {"depth_0", 24, [](Input& in) { in.Set16(kBitCount, 0); }, ERROR_INVALID_DATA, "0 bits per pixel"},
    {"depth_64", 24, [](Input& in) { in.Set16(kBitCount, 64); }, ERROR_INVALID_DATA, "64 bits per pixel"},
};

class HostileTest : public ::testing::TestWithParam<HostileCase> {};

DibShape ValidShape(std::uint16_t bits) {
  DibShape s;
  s.width = 5;
  s.height = 3;
  s.bitCount = bits;
  return s;
}

TEST_P(HostileTest, RefusedWithTheRightCodeAndThePictureKept) {
  const HostileCase& c = GetParam();
  Dib good(ValidShape(c.bitCount), [](int x, int y) { return static_cast<std::uint32_t>(x * 5 + y) * 0x010305u; });
  Dib bad(ValidShape(c.bitCount), [](int, int) { return 0u; });
  std::vector<HGLOBAL> blocks;
  Input in{bad, bad.header(), bad.bits(), blocks};
  c.tamper(in);

  Record r;
  ASSERT_EQ(IKBitmapInit(r.get(), 0, 0, c.bitCount), 1u);
  ASSERT_EQ(IKLoadDib(r.get(), good.header(), good.bits()), 1u);
  const Picture before = iktest::TakeExport(IKExportDib(r.get()));

  SetLastError(0);
  EXPECT_EQ(IKLoadDib(r.get(), in.header, in.bits), 0u);
  EXPECT_EQ(GetLastError(), c.error) << kelvor::imagekit::LastErrorText();
  const std::string text = kelvor::imagekit::LastErrorText();
  EXPECT_EQ(text.rfind("load DIB: ", 0), 0u) << text;
  EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  EXPECT_EQ(iktest::TakeExport(IKExportDib(r.get())).bgr, before.bgr);
  for (HGLOBAL h : blocks) GlobalFree(h);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HostileTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

TEST(Hostile, ErrorTextNamesTheOffset) {
  Dib dib(ValidShape(24), [](int, int) { return 0u; });
  Record r;
  ASSERT_EQ(IKBitmapInit(r.get(), 0, 0, 24), 1u);
  EXPECT_EQ(IKLoadDib(r.get(), dib.header(), static_cast<const std::uint8_t*>(dib.bits()) + 4), 0u);
  EXPECT_NE(kelvor::imagekit::LastErrorText().find("(offset 44)"), std::string::npos)
      << kelvor::imagekit::LastErrorText();
}

TEST(Hostile, DepthOtherThanTheRecordsIsRefused) {
  Dib dib(ValidShape(24), [](int, int) { return 0u; });
  Record r;
  ASSERT_EQ(IKBitmapInit(r.get(), 0, 0, 8), 1u);
  SetLastError(0);
  EXPECT_EQ(IKLoadDib(r.get(), dib.header(), dib.bits()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// 24-bit rows are read where they lie, after the load: a block freed in
// between must be noticed, not read (the sanitizer would see the read).
// Converted depths were copied at load and do not care.
TEST(Hostile, BlockFreedAfterLoadIsNotRead) {
  for (const std::uint16_t bits : {24, 8}) {
    auto dib = std::make_unique<Dib>(ValidShape(bits), [](int, int) { return 1u; });
    Record r;
    ASSERT_EQ(IKBitmapInit(r.get(), 0, 0, bits), 1u);
    ASSERT_EQ(IKLoadDib(r.get(), dib->header(), dib->bits()), 1u);
    dib.reset();
    // Another block may well get the freed address.
    Dib other(ValidShape(24), [](int, int) { return 0u; }, 64);
    if (bits == 24) {
      SetLastError(0);
      EXPECT_EQ(IKResize(r.get(), 2, 2, kelvor::imagekit::kResizeSmooth), 0u);
      EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
      EXPECT_EQ(IKExportDib(r.get()), 0u);
    } else {
      EXPECT_EQ(IKResize(r.get(), 2, 2, kelvor::imagekit::kResizeSmooth), 1u);
      EXPECT_EQ(iktest::TakeExport(IKExportDib(r.get())).width, 2);
    }
  }
}

}  // namespace
