// PaintDib and the header functions on their own: every format painted to
// the pixels its bytes stand for, where the rows start (16-bit sums that
// wrap included), and hostile blocks that must paint nothing.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <ostream>
#include <string>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <kernel/errors.h>
#include <kernel/memory.h>

#include "dib/dib_paint.h"
#include "tests/drawing/dib_maker.h"

namespace {

using namespace drawtest;

// Paints packed DIBs into small memory DCs prefilled with a sentinel colour, then reads the
// surface back and compares it pixel by pixel, so missing paint and paint outside the target both
// show. Bytes come from MakeDib, RunLengthDib or Header40 with Grown, go through ToBlock into a
// global block, and are painted by PaintDib. The block stays the test's own: PaintDib must leave
// its lock count at zero, and the test frees it. The header functions are also called directly on
// raw bytes, without a DC.
constexpr Rgb kSentinel = 0x123456;
// The same colour as kSentinel in the other byte order: a COLORREF keeps red in its low byte, so
// this is 0x563412 where the Rgb is 0x123456. Change both together, or untouched pixels no longer
// match.
constexpr COLORREF kSentinelRef = RGB(0x12, 0x34, 0x56);

// Owns one memory DC for a test's scope. Copying is deleted because two owners would delete the
// same handle twice.
class Dc {
 public:
  Dc(int w, int h) : m_hdc(kelvor::gdi::CreateMemoryDC(w, h, kSentinelRef)) {}
  ~Dc() { (void)DeleteDC(m_hdc); }
  Dc(const Dc&) = delete;
  Dc& operator=(const Dc&) = delete;
  HDC get() const { return m_hdc; }
  // Returns a snapshot by value, so later painting does not alter an image already taken. A failed
  // read is recorded as a test failure but does not stop the caller.
  kelvor::gdi::SurfaceImage Pixels() const {
    kelvor::gdi::SurfaceImage img;
    EXPECT_TRUE(kelvor::gdi::GetSurfacePixels(m_hdc, &img));
    return img;
  }

 private:
  HDC m_hdc;
};

Rgb Pixel(const kelvor::gdi::SurfaceImage& img, int x, int y) {
  // Rows are stored top first with no padding. at() throws for an index past the surface, but an x
  // beyond the width would land in the next row, so callers keep x in range.
  return img.pixels.at(static_cast<std::size_t>(y * img.width + x));
}

bool Untouched(const kelvor::gdi::SurfaceImage& img) {
  for (const std::uint32_t p : img.pixels)
    if (p != kSentinel) return false;
  return true;
}

// --- every format --------------------------------------------------------------------------

struct FormatCase {
  Format format;
  bool topDown;
};

// GoogleTest finds this overload by argument type and uses it to describe the parameter in failure
// messages.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.format.name << (c.topDown ? " top-down" : " bottom-up");
}

class PaintFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(PaintFormat, PaintsTheColourOfEveryPixelAtItsPlace) {
  const FormatCase& c = GetParam();
  // An odd width: partial bytes, nibbles and row padding all show.
  constexpr LONG kW = 13, kRows = 5, kX = 2, kY = 3;
  const MadeDib dib = MakeDib(c.format, kW, kRows, c.topDown);
  const HGLOBAL block = ToBlock(dib.bytes);
  ASSERT_NE(block, 0u);
  // The DC is 19 x 11 and the picture covers x 2 to 14 and y 3 to 7. That leaves an unpainted
  // margin on all four sides, where a picture shifted or stretched by one pixel would be caught.
  Dc dc(kW + 6, kRows + 6);
  EXPECT_EQ(PaintDib(dc.get(), kX, kY, kW, kRows, block, 0, 0, SRCCOPY), 1);
  const auto img = dc.Pixels();
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const bool inside = x >= kX && x < kX + kW && y >= kY && y < kY + kRows;
      const Rgb want = inside ? dib.At(x - kX, y - kY) : kSentinel;
      // An assertion, so the first wrong pixel ends the test instead of reporting up to 209 of
      // them.
      ASSERT_EQ(Pixel(img, x, y), want) << "at " << x << "," << y;
    }
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u) << "unlocked again";
  // GlobalFree returns 0 on success, which also shows that PaintDib did not free the block itself.
  EXPECT_EQ(GlobalFree(block), 0u) << "still the caller's";
}

// Pairs each format with both row orders. MakeDib ignores topDown for a core header, so a second
// case there would only repeat the same bytes.
std::vector<FormatCase> FormatCases() {
  std::vector<FormatCase> cases;
  for (const Format& f : AllFormats()) {
    cases.push_back({f, false});
    if (f.headerSize != 12) cases.push_back({f, true});  // a core header has no row order
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(All, PaintFormat, ::testing::ValuesIn(FormatCases()),
                         [](const auto& p) {
                           // GoogleTest needs unique names within the suite; the suffix keeps a
                           // format's two row orders apart, as in info_8_bottom_up and
                           // info_8_top_down.
                           return std::string(p.param.format.name) +
                                  (p.param.topDown ? "_top_down" : "_bottom_up");
                         });

// --- where the rows start ------------------------------------------------------------------

struct HeaderCase {
  const char* name;
  DWORD size;
  WORD bits;
  DWORD compression;
  DWORD clrUsed;
  // Expected result of DibNumColors, a 16-bit count.
  WORD colours;
  // Expected result of DibPaletteSize: the colour entries plus the 12 bytes of masks that follow a
  // 40-byte BI_BITFIELDS header. Three colours with masks give 3 * 4 + 12 = 24.
  WORD tableBytes;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class HeaderRule : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderRule, CountsColoursAndTableBytesIn16Bits) {
  const HeaderCase& c = GetParam();
  // Stays 40 bytes even where the size field says 108 or 124, so the functions under test must get
  // their answer from the first 40 bytes.
  std::uint8_t header[40] = {};
  // Writes the low n bytes of v in little-endian order: 0x10005 over four bytes becomes 05 00 01
  // 00.
  const auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) header[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, c.size, 4);
  // A core header has its bit count at offset 10 and no compression or colour count, so those two
  // fields of the case are not written.
  if (c.size == 12) {
    put(10, c.bits, 2);
  } else {
    put(14, c.bits, 2);
    put(16, c.compression, 4);
    put(32, c.clrUsed, 4);
  }
  EXPECT_EQ(DibNumColors(header), c.colours);
  EXPECT_EQ(DibPaletteSize(header), c.tableBytes);
}

// The wrapping rows work out as follows: 16384 * 4 = 65536, which is 0 in 16 bits; 16381 * 4 + 12
// is also 65536; 0xFFFF * 4 = 0x3FFFC, which leaves 0xFFFC. Core tables use 3 bytes an entry,
// hence 256 * 3 = 768.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderRule,
    ::testing::Values(HeaderCase{"info_8_clr_0", 40, 8, BI_RGB, 0, 256, 1024},
                      HeaderCase{"bitfields_16_clr_0", 40, 16, BI_BITFIELDS, 0, 0, 12},
                      HeaderCase{"info_24_clr_2", 40, 24, BI_RGB, 2, 2, 8},
                      HeaderCase{"core_8", 12, 8, BI_RGB, 0, 256, 768},
                      HeaderCase{"core_1", 12, 1, BI_RGB, 0, 2, 6},
                      HeaderCase{"core_24", 12, 24, BI_RGB, 0, 0, 0},
                      HeaderCase{"info_4_clr_5", 40, 4, BI_RGB, 5, 5, 20},
                      // Unlike the holder's rule, 2 bits has a table.
                      HeaderCase{"info_2_clr_0", 40, 2, BI_RGB, 0, 4, 16},
                      HeaderCase{"bitfields_32_clr_3", 40, 32, BI_BITFIELDS, 3, 3, 24},
                      HeaderCase{"v5_8_clr_0", 124, 8, BI_RGB, 0, 256, 1024},
                      // The later headers hold their masks inside.
                      HeaderCase{"v4_bitfields_16", 108, 16, BI_BITFIELDS, 0, 0, 0},
                      // Only the low 16 bits of biClrUsed count.
                      HeaderCase{"clr_0x10000_is_no_entries", 40, 8, BI_RGB, 0x10000, 0, 0},
                      HeaderCase{"clr_0x10005", 40, 8, BI_RGB, 0x10005, 5, 20},
                      // Sums past 65535 wrap.
                      HeaderCase{"clr_16384_wraps_to_0", 40, 8, BI_RGB, 16384, 16384, 0},
                      HeaderCase{"bitfields_clr_16381_wraps_to_0", 40, 16, BI_BITFIELDS, 16381, 16381, 0},
                      HeaderCase{"clr_0xFFFF", 40, 8, BI_RGB, 0xFFFF, 0xFFFF, 0xFFFC}),
    [](const auto& p) { return std::string(p.param.name); });

// --- hostile blocks ------------------------------------------------------------------------

Bytes Header40(LONG w, LONG h, WORD bits, DWORD compression = BI_RGB, DWORD clrUsed = 0) {
  // Only the header is built: masks, colour table and rows have to be appended by the caller.
  // Fields not written below, such as the image size at offset 20, stay 0.
  Bytes b(40, 0);
  const auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(0, 40, 4);
  put(4, static_cast<std::uint32_t>(w), 4);
  // A negative height, meaning top-down rows, is stored in two's complement: -4 becomes FC FF FF
  // FF.
  put(8, static_cast<std::uint32_t>(h), 4);
  put(12, 1, 2);
  put(14, bits, 2);
  put(16, compression, 4);
  put(32, clrUsed, 4);
  return b;
}

// Appends filler in place of masks, table and rows. The value 0x77 is not zero and matches no byte
// of the sentinel, so filler painted by mistake as 24-bit pixels would show.
Bytes Grown(Bytes b, std::size_t more) {
  b.resize(b.size() + more, 0x77);
  return b;
}

struct HostileCase {
  const char* name;
  // A function rather than ready bytes, so each block is built only when its test runs.
  std::function<Bytes()> make;
  // What CheckPaintableDib says, or null when only the transfer refuses.
  const char* reason;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileBlock : public ::testing::TestWithParam<HostileCase> {};

// Checks each block twice: first the header check on the plain bytes, for the reason and error
// code, then PaintDib on a global block of the same bytes, for the visible result.
TEST_P(HostileBlock, PaintsNothingAndReturnsZero) {
  const HostileCase& c = GetParam();
  const Bytes bytes = c.make();
  const auto check = CheckPaintableDib(bytes.data(), bytes.size());
  if (c.reason) {
    // Must stop here if the check passed, since the lines below read its error.
    ASSERT_FALSE(check);
    // Looks for a fragment only, so the message may carry more detail around it.
    EXPECT_NE(check.error().message.find(c.reason), std::string::npos) << check.error().ToString();
    EXPECT_EQ(check.error().code, static_cast<DWORD>(ERROR_INVALID_DATA));
  } else {
    EXPECT_TRUE(check) << "refused by the transfer, not the header check";
  }
  const HGLOBAL block = ToBlock(bytes);
  // For the empty case this relies on a zero-byte block that can be locked, because ToBlock
  // returns 0 when the lock fails.
  ASSERT_NE(block, 0u);
  Dc dc(16, 16);
  // The sizes a caller takes from the header, clamped as the control would.
  EXPECT_EQ(PaintDib(dc.get(), 1, 1, 100, 100, block, 0, 0, SRCCOPY), 0);
  EXPECT_TRUE(Untouched(dc.Pixels()));
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
  EXPECT_EQ(GlobalFree(block), 0u);
}

// Most cases break one rule by a known amount. In one_row_short, 3 pixels of 24 bits take 9 bytes,
// padded to 12, so two rows need 24 and only 23 follow. In colour_table_cut, 256 entries need 1024
// bytes and 1000 follow. In huge_colour_count, 1028 bytes would hold a 256-entry table and the
// single row, so a count quietly capped at 256 would pass.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileBlock,
    ::testing::Values(
        HostileCase{"empty", [] { return Bytes{}; }, "shorter than a header size"},
        HostileCase{"three_bytes", [] { return Bytes{40, 0, 0}; }, "shorter than a header size"},
        HostileCase{"core_header_cut",
                    [] { return Bytes{12, 0, 0, 0, 4, 0, 4, 0, 1, 0, 24}; }, "the 12-byte header runs past"},
        HostileCase{"info_header_cut",
                    [] {
                      Bytes b = Header40(4, 4, 24);
                      // One byte short of the 40 the size field announces.
                      b.resize(39);
                      return b;
                    },
                    "header runs past"},
        HostileCase{"v5_header_cut",
                    [] {
                      Bytes b = Grown(Header40(4, 4, 24), 60);
                      // Only the low byte of the size field is nonzero, so this turns 40 into 124
                      // while the block holds just 100 bytes.
                      b[0] = 124;
                      return b;
                    },
                    "header runs past"},
        HostileCase{"size_0", [] {
                      Bytes b = Grown(Header40(4, 4, 24), 200);
                      b[0] = 0;
                      return b;
                    }, "header size 0 is not 12 or 40 to 124"},
        HostileCase{"two_bits", [] { return Grown(Header40(4, 4, 2), 200); }, "2 bits per pixel"},
        HostileCase{"zero_bits", [] { return Grown(Header40(4, 4, 0), 200); }, "0 bits per pixel"},
        HostileCase{"rle8_at_4_bits", [] { return Grown(Header40(4, 4, 4, BI_RLE8), 2000); },
                    "run-length coding at 4 bits"},
        HostileCase{"rle4_top_down", [] { return Grown(Header40(4, -4, 4, BI_RLE4), 2000); },
                    "run-length rows cannot run top-down"},
        HostileCase{"bitfields_24", [] { return Grown(Header40(4, 4, 24, BI_BITFIELDS), 200); },
                    "bit fields at 24 bits per pixel"},
        HostileCase{"compression_7", [] { return Grown(Header40(4, 4, 24, 7), 200); }, "compression 7"},
        HostileCase{"core_16_bits", [] { return Bytes{12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 16, 0, 0, 0, 0, 0}; },
                    "16 bits per pixel"},
        HostileCase{"masks_cut", [] { return Grown(Header40(1, 1, 16, BI_BITFIELDS), 4); }, "colour masks run past"},
        HostileCase{"colour_table_cut", [] { return Grown(Header40(1, 1, 8), 1000); }, "colour table runs past"},
        HostileCase{"core_table_cut", [] { return Bytes{12, 0, 0, 0, 1, 0, 1, 0, 1, 0, 8, 0, 1, 2, 3}; },
                    "colour table runs past"},
        // 0xFFFFFFFF colours: no table is that long.
        HostileCase{"huge_colour_count", [] { return Grown(Header40(1, 1, 8, BI_RGB, 0xFFFFFFFFu), 1028); },
                    "4294967295 colour entries"},
        HostileCase{"rows_past_block", [] { return Grown(Header40(100, 100, 24), 300); }, "pixel rows"},
        HostileCase{"one_row_short", [] { return Grown(Header40(3, 2, 24), 12 + 11); }, "pixel rows"},
        HostileCase{"absurd_sizes", [] { return Grown(Header40(INT_MAX, INT_MAX, 24), 64); }, "is outside 1 to"},
        HostileCase{"negative_width", [] { return Grown(Header40(-4, 4, 24), 64); }, "is outside 1 to"},
        HostileCase{"most_negative_height", [] { return Grown(Header40(4, INT_MIN, 24), 64); }, "is outside 1 to"},
        HostileCase{"zero_planes",
                    [] {
                      Bytes b = Grown(Header40(1, 1, 24), 4);
                      // Clears the plane count that Header40 set to 1. The 4 bytes added above are
                      // exactly the padded row of one 24-bit pixel, so nothing else is wrong with
                      // this block.
                      b[12] = 0;
                      return b;
                    },
                    "0 planes, not 1"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(PaintDib, WithoutABlockIsAPatternFillOfTheDestination) {
  Dc dc(8, 8);
  const HBRUSH brush = CreateSolidBrush(RGB(0, 200, 0));
  // The previous brush is kept so that it can be selected back before the test's own brush is
  // deleted.
  const HGDIOBJ old = SelectObject(dc.get(), brush);
  // With block 0 the selected brush fills the destination: 3 wide and 4 high from (1, 2), so
  // columns 1 to 3 and rows 2 to 5.
  EXPECT_NE(PaintDib(dc.get(), 1, 2, 3, 4, 0, 0, 0, PATCOPY), 0);
  const auto img = dc.Pixels();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(Pixel(img, x, y), (x >= 1 && x < 4 && y >= 2 && y < 6) ? 0x00C800u : kSentinel) << x << "," << y;
  EXPECT_EQ(PaintDib(dc.get(), 0, 0, 8, 8, 0, 0, 0, SRCCOPY), 0) << "PatBlt has no source to copy";
  (void)SelectObject(dc.get(), old);
  EXPECT_TRUE(DeleteObject(brush));
}

TEST(PaintDib, BogusBlocksAndDcsAreRefused) {
  const MadeDib dib = MakeDib(FormatNamed("rgb_24"), 4, 4);
  const HGLOBAL block = ToBlock(dib.bytes);
  ASSERT_NE(block, 0u);
  HDC gone = kelvor::gdi::CreateMemoryDC(4, 4, 0);
  // The handle's value is kept on purpose after the deletion, to be passed as a stale DC.
  ASSERT_TRUE(DeleteDC(gone));
  EXPECT_EQ(PaintDib(gone, 0, 0, 4, 4, block, 0, 0, SRCCOPY), 0) << "a deleted DC";
  EXPECT_EQ(PaintDib(0x4321u, 0, 0, 4, 4, block, 0, 0, SRCCOPY), 0) << "a DC never issued";
  // Refusing the DC must not leave the block locked.
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
  // An assertion, because the next call needs this handle to be really stale.
  ASSERT_EQ(GlobalFree(block), 0u);
  Dc dc(4, 4);
  EXPECT_EQ(PaintDib(dc.get(), 0, 0, 4, 4, block, 0, 0, SRCCOPY), 0) << "a freed block";
  EXPECT_TRUE(Untouched(dc.Pixels()));
}

// --- run-length coded blocks ---------------------------------------------------------------

TEST(PaintDib, PaintsRunLengthCodedBlocks) {
  // Both codings describe the same 4 x 3 picture, so they share one set of expected colours.
  for (const WORD bits : {WORD{8}, WORD{4}}) {
    SCOPED_TRACE(bits);
    const MadeDib dib = RunLengthDib(bits);
    const HGLOBAL block = ToBlock(dib.bytes);
    ASSERT_NE(block, 0u);
    Dc dc(6, 5);
    EXPECT_EQ(PaintDib(dc.get(), 1, 1, 4, 3, block, 0, 0, SRCCOPY), 1);
    const auto img = dc.Pixels();
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
        // Pixels skipped by the delta count as inside: they must come out in colour 0, not as the
        // sentinel.
        EXPECT_EQ(Pixel(img, x, y), inside ? dib.At(x - 1, y - 1) : kSentinel) << x << "," << y;
      }
    // Clipped: only the source's right half.
    Dc clipped(3, 3);
    // Starts at source column 2 and takes 2 columns over the full height, so the decoder has to
    // keep its place through codes that begin left of the visible part.
    EXPECT_EQ(PaintDib(clipped.get(), 0, 0, 2, 3, block, 2, 0, SRCCOPY), 1);
    const auto part = clipped.Pixels();
    for (int y = 0; y < 3; ++y) {
      // In the top row this is a pixel the delta skips, so black is expected there.
      EXPECT_EQ(Pixel(part, 0, y), dib.At(2, y)) << y;
      EXPECT_EQ(Pixel(part, 1, y), dib.At(3, y)) << y;
      // The DC is one column wider than the copy, which shows that the width is respected.
      EXPECT_EQ(Pixel(part, 2, y), kSentinel) << y;
    }
    EXPECT_EQ(GlobalFree(block), 0u);
  }
}

}  // namespace
