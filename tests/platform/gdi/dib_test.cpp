// SetDIBitsToDevice over every DIB format: a small picture of known colours
// is written in each format by the test's own encoder, painted, and read
// back; then clipped at every edge, with partial scan ranges, and malformed.

#include <cstring>
#include <vector>

#include "gdi_test_support.h"

using namespace gditest;

namespace {

constexpr int kW = 5;  // odd, so 1- and 4-bit rows end mid-byte and rows pad
constexpr int kH = 3;
// These six are the whole of kPalette, and each channel is 0 or 255, so no format has to round
// them.
constexpr COLORREF kBlack = RGB(0, 0, 0), kWhite = RGB(255, 255, 255), kRed = RGB(255, 0, 0),
                   kGreen = RGB(0, 255, 0), kBlue = RGB(0, 0, 255), kYellow = RGB(255, 255, 0);
// Differs from every palette entry and from the table filler, so an untouched pixel cannot pass
// for a painted one.
constexpr COLORREF kSentinel = RGB(1, 2, 3);
// Top-down; exactly representable in every format.
constexpr COLORREF kPicture[kH][kW] = {
    {kRed, kGreen, kBlue, kWhite, kBlack},
    {kYellow, kBlack, kRed, kRed, kGreen},
    {kWhite, kBlue, kYellow, kGreen, kRed},
};
// The order matters to the 1-bit formats, which keep only bit 0 of the index: black, red and blue
// have even indexes and show as black, while white, green and yellow show as white.
constexpr COLORREF kPalette[] = {kBlack, kWhite, kRed, kGreen, kBlue, kYellow};

enum class Header { Core, Info, V5 };

// One row of the format table, read by both the encoder and Expected.
struct Format {
  const char* name;
  Header header;
  int bits;
  DWORD compression;
  // The encoder also uses these for 16- and 32-bit BI_RGB, where they describe the fixed layout
  // and are not written to the header.
  DWORD masks[3];  // red, green, blue, for BI_BITFIELDS
  // Zero means a full table of 2^bits entries up to 8 bits, and no table above that.
  DWORD clrUsed;
};

// Appends the lowest byte first, as DIB headers are stored. A height of -3 in four bytes becomes
// FD FF FF FF.
void Put(std::vector<BYTE>& v, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) v.push_back(static_cast<BYTE>(value >> (8 * i)));
}

int IndexOf(COLORREF c) {
  // The bound is the length of kPalette and must change with it.
  for (int i = 0; i < 6; ++i)
    if (kPalette[i] == c) return i;
  // A colour outside the palette falls back to black.
  return 0;
}

// The value of one channel (0 or 255 here) in a field of the mask.
std::uint32_t Field(BYTE channel, DWORD mask) { return channel ? mask : 0; }

struct Dib {
  std::vector<BYTE> info;  // header, masks and colour table
  std::vector<BYTE> bits;  // rows in file order
  std::size_t stride = 0;
  // Points into info, so growing that vector afterwards can leave the pointer dangling; fetch it
  // again after a resize. The reader has to tell the header kinds apart by the size in the first
  // four bytes.
  const BITMAPINFO* bmi() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }
};

// Builds header, masks, colour table and rows by hand, so that the reader under test is checked
// against independent code. With a Core header topDown must be false: that header cannot express
// it, yet the rows would still be written in that order.
Dib Encode(const Format& f, bool topDown) {
  Dib d;
  // For example, 4 bits with clrUsed 0 gives 16 entries, 4 bits with clrUsed 6 gives 6, and 24
  // bits with clrUsed 2 gives 2 that the pixels never refer to.
  const std::size_t tableEntries = f.bits <= 8 ? (f.clrUsed ? f.clrUsed : (1u << f.bits)) : f.clrUsed;
  // The 12-byte header has 16-bit width and height and no compression or colour count.
  if (f.header == Header::Core) {
    Put(d.info, 12, 4);
    Put(d.info, kW, 2);
    Put(d.info, kH, 2);
    Put(d.info, 1, 2);
    Put(d.info, static_cast<std::uint32_t>(f.bits), 2);
  } else {
    const DWORD size = f.header == Header::V5 ? 124 : 40;
    Put(d.info, size, 4);
    Put(d.info, kW, 4);
    // A negative height is how a DIB says that its first row is the top one.
    Put(d.info, static_cast<std::uint32_t>(topDown ? -kH : kH), 4);
    Put(d.info, 1, 2);
    Put(d.info, static_cast<std::uint32_t>(f.bits), 2);
    Put(d.info, f.compression, 4);
    Put(d.info, 0, 4);  // biSizeImage
    Put(d.info, 0, 4);
    Put(d.info, 0, 4);
    Put(d.info, f.clrUsed, 4);
    Put(d.info, 0, 4);
    // In a V5 header the masks are fields at offset 40 inside the 124 bytes, and the rest is zero.
    // With the 40-byte header they follow it as a separate block, and only for BI_BITFIELDS.
    if (f.header == Header::V5) {
      for (DWORD m : f.masks) Put(d.info, m, 4);
      d.info.resize(size, 0);
    } else if (f.compression == BI_BITFIELDS) {
      for (DWORD m : f.masks) Put(d.info, m, 4);
    }
  }
  for (std::size_t i = 0; i < tableEntries; ++i) {
    // Entries past the six colours get a grey used nowhere else, so a wrong index shows up in the
    // comparison.
    const COLORREF c = i < 6 ? kPalette[i] : RGB(7, 7, 7);
    d.info.push_back(GetBValue(c));
    d.info.push_back(GetGValue(c));
    d.info.push_back(GetRValue(c));
    // Core tables hold three bytes per entry, the later headers four. Table entries are blue,
    // green, red in both.
    if (f.header != Header::Core) d.info.push_back(0);
  }
  // Rows are padded to whole 32-bit words. Five pixels take 4 bytes at 1 or 4 bits, 8 at 8 bits,
  // 12 at 16 bits and 16 at 24 bits.
  d.stride = static_cast<std::size_t>((kW * f.bits + 31) / 32 * 4);
  for (int fileRow = 0; fileRow < kH; ++fileRow) {
    // In a bottom-up file, row 0 holds picture row 2 and row 2 holds picture row 0.
    const int y = topDown ? fileRow : kH - 1 - fileRow;
    std::vector<BYTE> row(d.stride, 0);
    for (int x = 0; x < kW; ++x) {
      const COLORREF c = kPicture[y][x];
      const BYTE r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
      const int idx = IndexOf(c);
      switch (f.bits) {
        case 1:  // only black and white in the 1-bit case: see below
          // The leftmost pixel sits in the highest bit. The top row has indexes 2, 3, 4, 1, 0,
          // whose low bits 0, 1, 0, 1, 0 make the byte 0x50.
          row[static_cast<std::size_t>(x / 8)] |= static_cast<BYTE>((idx & 1) << (7 - x % 8));
          break;
        case 4:
          // The left pixel of each pair takes the high half, so red (2) and green (3) become 0x23.
          // The fifth pixel leaves the low half of its byte at zero.
          row[static_cast<std::size_t>(x / 2)] |= static_cast<BYTE>(idx << (x % 2 ? 0 : 4));
          break;
        case 8:
          row[static_cast<std::size_t>(x)] = static_cast<BYTE>(idx);
          break;
        case 16: {
          // Full channels fill their whole mask and empty ones add nothing, so red in 565 is
          // 0xF800, stored as 00 F8.
          const std::uint32_t v = Field(r, f.masks[0]) | Field(g, f.masks[1]) | Field(b, f.masks[2]);
          row[static_cast<std::size_t>(2 * x)] = static_cast<BYTE>(v);
          row[static_cast<std::size_t>(2 * x + 1)] = static_cast<BYTE>(v >> 8);
          break;
        }
        case 24:
          // 24-bit pixels are stored blue first.
          row[static_cast<std::size_t>(3 * x)] = b;
          row[static_cast<std::size_t>(3 * x + 1)] = g;
          row[static_cast<std::size_t>(3 * x + 2)] = r;
          break;
        default: {
          const std::uint32_t v = Field(r, f.masks[0]) | Field(g, f.masks[1]) | Field(b, f.masks[2]);
          // Copies the host's byte order, which matches the file's on a little-endian machine.
          std::memcpy(&row[static_cast<std::size_t>(4 * x)], &v, 4);
        }
      }
    }
    d.bits.insert(d.bits.end(), row.begin(), row.end());
  }
  return d;
}

// What the picture looks like in format f: 1-bit pictures keep bit 0 of
// the palette index, so they show palette entries 0 and 1.
COLORREF Expected(const Format& f, int x, int y) {
  // Yellow has index 5 and shows as white, red has index 2 and shows as black.
  if (f.bits == 1) return kPalette[IndexOf(kPicture[y][x]) & 1];
  return kPicture[y][x];
}

// Covers each header kind, full and shortened tables, a table the pixels do not use, and fields of
// 4, 5, 6 and 8 bits. The names become part of the test names, so they may hold only letters,
// digits and underscores.
const Format kFormats[] = {
    {"core1", Header::Core, 1, BI_RGB, {}, 0},
    {"core4", Header::Core, 4, BI_RGB, {}, 0},
    {"core8", Header::Core, 8, BI_RGB, {}, 0},
    {"core24", Header::Core, 24, BI_RGB, {}, 0},
    {"info1", Header::Info, 1, BI_RGB, {}, 0},
    {"info4_used6", Header::Info, 4, BI_RGB, {}, 6},
    {"info8_full", Header::Info, 8, BI_RGB, {}, 0},
    {"info8_used6", Header::Info, 8, BI_RGB, {}, 6},
    {"rgb555", Header::Info, 16, BI_RGB, {0x7C00, 0x03E0, 0x001F}, 0},
    {"fields565", Header::Info, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0},
    {"fields444", Header::Info, 16, BI_BITFIELDS, {0x0F00, 0x00F0, 0x000F}, 0},
    {"rgb24", Header::Info, 24, BI_RGB, {}, 0},
    {"rgb24_table", Header::Info, 24, BI_RGB, {}, 2},
    {"rgb32", Header::Info, 32, BI_RGB, {0xFF0000, 0xFF00, 0xFF}, 0},
    {"fields32_rgba", Header::Info, 32, BI_BITFIELDS, {0xFF000000u, 0xFF0000, 0xFF00}, 0},
    {"v5_565", Header::V5, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0},
};

struct Case {
  Format format;
  bool topDown;
};
// GoogleTest finds this by argument-dependent lookup and prints the format's name in failures
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.format.name << (c.topDown ? " top-down" : " bottom-up"); }

class DibFormats : public ::testing::TestWithParam<Case> {};

TEST_P(DibFormats, PaintsTheKnownColoursUpright) {
  const Case& c = GetParam();
  const Dib d = Encode(c.format, c.topDown);
  // One pixel larger on every side than the picture, which is painted at (1, 1), so writing past
  // any edge would disturb the sentinel border.
  ScopedDc dc(kW + 2, kH + 2, kSentinel);
  ASSERT_EQ(kelvor::gdi::SetDIBitsToDeviceChecked(dc, 1, 1, kW, kH, 0, 0, 0, kH, d.bits.data(), d.bits.size(),
                                                  d.bmi(), DIB_RGB_COLORS),
            kH);
  const auto img = Pixels(dc);
  for (int y = 0; y < kH + 2; ++y)
    for (int x = 0; x < kW + 2; ++x) {
      const bool in = x >= 1 && x <= kW && y >= 1 && y <= kH;
      EXPECT_EQ(At(img, x, y), in ? Expected(c.format, x - 1, y - 1) : kSentinel) << x << "," << y;
    }
}

// Clipped at every edge: each offset moves the picture partly off the
// surface, and an application clip cuts it further.
TEST_P(DibFormats, ClipsAtEveryEdgeAndToTheClipRectangle) {
  const Case& c = GetParam();
  const Dib d = Encode(c.format, c.topDown);
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -3; dx <= 3; ++dx)
      for (bool clipped : {false, true}) {
        // A fresh surface for each combination, since pixels left by an earlier offset would hide
        // a missing one.
        ScopedDc dc(kW, kH, kSentinel);
        if (clipped) {
          // The right and bottom edges are exclusive, so columns 1 to 3 and rows 1 to 2 stay open.
          ASSERT_EQ(IntersectClipRect(dc, 1, 1, kW - 1, kH), SIMPLEREGION);
        }
        // The result counts the scan lines taken from the source, not the rows that became
        // visible, so it is kH however much is clipped.
        ASSERT_EQ(SetDIBitsToDevice(dc, dx, dy, kW, kH, 0, 0, 0, kH, d.bits.data(), d.bmi(), DIB_RGB_COLORS), kH);
        // The clip is lifted before reading back, so that the pixels outside it can be checked as
        // well.
        ASSERT_TRUE(SelectClipRgn(dc, 0));
        const auto img = Pixels(dc);
        for (int y = 0; y < kH; ++y)
          for (int x = 0; x < kW; ++x) {
            // Maps a surface pixel back to the picture: with dx = -3, surface column 0 shows
            // picture column 3, and columns 2 to 4 map past the right edge and stay untouched.
            const int sx = x - dx, sy = y - dy;
            // No lower bound is tested, because the clip ends at the surface's own bottom edge.
            const bool inClip = !clipped || (x >= 1 && x < kW - 1 && y >= 1);
            const bool drawn = inClip && sx >= 0 && sx < kW && sy >= 0 && sy < kH;
            EXPECT_EQ(At(img, x, y), drawn ? Expected(c.format, sx, sy) : kSentinel)
                << "offset " << dx << "," << dy << (clipped ? " clipped" : "") << " at " << x << "," << y;
          }
      }
}

// Gives 28 cases: the four Core formats once, the other twelve in both row orders.
std::vector<Case> AllCases() {
  std::vector<Case> out;
  for (const Format& f : kFormats) {
    out.push_back({f, false});
    if (f.header != Header::Core) out.push_back({f, true});  // old headers are always bottom-up
  }
  return out;
}

// The suffix keeps the two row orders of one format apart, since names within a suite must be
// unique.
INSTANTIATE_TEST_SUITE_P(Table, DibFormats, ::testing::ValuesIn(AllCases()), [](const auto& p) {
  return std::string(p.param.format.name) + (p.param.topDown ? "_topdown" : "_bottomup");
});

// With neither masks nor table, info is just the 40-byte header, so patches at fixed offsets are
// simple, and the pixels take 3 rows of 16 bytes, 48 in all.
const Format kRgb24{"rgb24", Header::Info, 24, BI_RGB, {}, 0};

TEST(DibTransfer, PartialScanRangesLandWhereTheWholePictureWouldPutThem) {
  for (bool topDown : {false, true}) {
    const Dib d = Encode(kRgb24, topDown);
    // Scan line 1 alone, in a buffer that holds nothing else.
    const std::vector<BYTE> one(d.bits.begin() + static_cast<std::ptrdiff_t>(d.stride),
                                d.bits.begin() + static_cast<std::ptrdiff_t>(2 * d.stride));
    ScopedDc dc(kW, kH, kSentinel);
    // The bits pointer refers to the first scan line supplied, not to the start of the picture.
    // With a start of 1 and a count of 1, the 16-byte buffer is enough, and the checked size would
    // expose any reading beyond it.
    ASSERT_EQ(kelvor::gdi::SetDIBitsToDeviceChecked(dc, 0, 0, kW, kH, 0, 0, 1, 1, one.data(), one.size(), d.bmi(),
                                                    DIB_RGB_COLORS),
              1);
    const auto img = Pixels(dc);
    // Scan line 1 is the middle row either way for a 3-row picture.
    for (int x = 0; x < kW; ++x) {
      EXPECT_EQ(At(img, x, 1), kPicture[1][x]) << x;
      EXPECT_EQ(At(img, x, 0), kSentinel);
      EXPECT_EQ(At(img, x, 2), kSentinel);
    }
  }
  // Bottom-up scan lines 0..1 are the picture's two lowest rows.
  const Dib d = Encode(kRgb24, false);
  ScopedDc dc(kW, kH, kSentinel);
  ASSERT_EQ(SetDIBitsToDevice(dc, 0, 0, kW, kH, 0, 0, 0, 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS), 2);
  EXPECT_EQ(GetPixel(dc, 0, 0), kSentinel);
  EXPECT_EQ(GetPixel(dc, 0, 1), kPicture[1][0]);
  EXPECT_EQ(GetPixel(dc, 0, 2), kPicture[2][0]);
}

TEST(DibTransfer, SourceOffsetsSelectPartOfThePicture) {
  const Dib d = Encode(kRgb24, false);
  ScopedDc dc(kW, kH, kSentinel);
  // Bottom-up: ySrc counts from the bottom row, so (1, 1) size 2x2 is
  // columns 1..2 of the two upper rows.
  ASSERT_EQ(SetDIBitsToDevice(dc, 0, 0, 2, 2, 1, 1, 0, kH, d.bits.data(), d.bmi(), DIB_RGB_COLORS), kH);
  EXPECT_EQ(GetPixel(dc, 0, 0), kPicture[0][1]);
  // Column 1 + 1 of the picture, and the lower of the two upper rows.
  EXPECT_EQ(GetPixel(dc, 1, 1), kPicture[1][2]);
  EXPECT_EQ(GetPixel(dc, 2, 0), kSentinel);
  EXPECT_EQ(GetPixel(dc, 0, 2), kSentinel);
}

TEST(DibTransfer, ShortFieldsWidenByBitRepetition) {
  // One 16-bit pixel, 565: red 16 of 31, green 32 of 63, blue 1 of 31.
  Dib d = Encode(Format{"565", Header::Info, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 0}, false);
  // The value is 0x8401, stored as 01 84.
  const std::uint16_t v = static_cast<std::uint16_t>((16 << 11) | (32 << 5) | 1);
  d.bits[0] = static_cast<BYTE>(v);
  d.bits[1] = static_cast<BYTE>(v >> 8);
  ScopedDc dc(1, 1, kSentinel);
  // Bottom-up, the patched pixel begins the lowest picture row. Painting at y = -2 moves that row
  // onto the only row of the 1x1 surface.
  ASSERT_EQ(SetDIBitsToDevice(dc, 0, -(kH - 1), 1, kH, 0, 0, 0, kH, d.bits.data(), d.bmi(), DIB_RGB_COLORS), kH);
  // The top bits are repeated to fill the byte: 10000 becomes 10000100 (132), 100000 becomes
  // 10000010 (130) and 00001 becomes 00001000 (8).
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(132, 130, 8));
}

TEST(DibTransfer, IndexesBeyondTheTableAreBlack) {
  Format f{"used2", Header::Info, 8, BI_RGB, {}, 2};
  Dib d = Encode(f, true);
  // Top-down, so byte 0 is the top left pixel, the only one the 1x1 surface shows.
  d.bits[0] = 5;  // the table has entries 0 and 1 only
  ScopedDc dc(1, 1, kSentinel);
  ASSERT_EQ(SetDIBitsToDevice(dc, 0, 0, 1, 1, 0, 0, 0, kH, d.bits.data(), d.bmi(), DIB_RGB_COLORS), kH);
  EXPECT_EQ(GetPixel(dc, 0, 0), kBlack);
}

// Rows long enough for the vectorised 24-bit path, started at every phase
// of its four-pixel step and ending exactly at the buffer's last byte.
TEST(DibTransfer, WideRowsConvertEveryPixelAtEveryStartColumn) {
  constexpr int w = 37, h = 2;
  // 37 pixels take 111 bytes, padded to 112, so each row ends in a single spare byte.
  const std::size_t stride = (w * 3 + 3) / 4 * 4;
  // The spare bytes keep 0xEE, which would give a visible wrong colour if one were read as pixel
  // data.
  std::vector<BYTE> bits(stride * h, 0xEE);
  // All three channels change from one column to the next, so a shift by a single pixel or a
  // swapped channel is caught. No value overflows a byte: the largest are 180, 76 and 255.
  auto colour = [](int x, int y) { return RGB(static_cast<BYTE>(x * 5), static_cast<BYTE>(y * 40 + x), static_cast<BYTE>(255 - x)); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      BYTE* p = &bits[static_cast<std::size_t>(h - 1 - y) * stride + static_cast<std::size_t>(3 * x)];
      p[0] = GetBValue(colour(x, y));
      p[1] = GetGValue(colour(x, y));
      p[2] = GetRValue(colour(x, y));
    }
  BITMAPINFO info{};
  info.bmiHeader = BITMAPINFOHEADER{40, w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  // Starts 0 to 3 cover the four phases, and 4 comes back to the first one a step further in.
  for (int xSrc = 0; xSrc < 5; ++xSrc) {
    ScopedDc dc(w, h, kSentinel);
    ASSERT_EQ(kelvor::gdi::SetDIBitsToDeviceChecked(dc, 0, 0, w, h, xSrc, 0, 0, h, bits.data(), bits.size(), &info,
                                                    DIB_RGB_COLORS),
              h);
    const auto img = Pixels(dc);
    // Starting at xSrc leaves only w - xSrc source columns, so with xSrc = 4 the last four surface
    // columns keep the sentinel.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(At(img, x, y), x + xSrc < w ? colour(x + xSrc, y) : kSentinel) << xSrc << ": " << x << "," << y;
  }
}

// A header is patched in place to make each malformed case.
struct Malformed {
  const char* name;
  // Byte position in the 40-byte header: 0 size, 4 width, 8 height, 12 planes, 14 bit count, 16
  // compression.
  std::size_t offset;
  std::uint32_t value;
  int bytes;
  DWORD error;
};
class DibMalformed : public ::testing::TestWithParam<Malformed> {};

TEST_P(DibMalformed, IsRefusedAndPaintsNothing) {
  const Malformed& m = GetParam();
  Dib d = Encode(kRgb24, false);
  // Writes the value lowest byte first, the order in which Put stored the field.
  for (int i = 0; i < m.bytes; ++i) d.info[m.offset + static_cast<std::size_t>(i)] = static_cast<BYTE>(m.value >> (8 * i));
  // Done before bmi() is called, since growing the vector may move its storage.
  d.info.resize(d.info.size() + 1024, 0);  // room for what a patched header may look for
  ScopedDc dc(kW, kH, kSentinel);
  // Cleared so that the error read below must come from this call.
  SetLastError(0);
  // As a painter does: all the scan lines the header announces.
  EXPECT_EQ(kelvor::gdi::SetDIBitsToDeviceChecked(dc, 0, 0, kW, kH, 0, 0, 0, 0xFFFFFFFFu, d.bits.data(),
                                                  d.bits.size(), d.bmi(), DIB_RGB_COLORS),
            0);
  EXPECT_EQ(GetLastError(), m.error);
  EXPECT_EQ(GetPixel(dc, 0, 0), kSentinel);
}

// ERROR_INVALID_PARAMETER marks a header that is wrong in itself, ERROR_INVALID_DATA a sound one
// that needs more pixels than the buffer has. Four rows need 64 bytes and a width of 20 needs 180,
// against the 48 supplied. The height 0x80000000 is the one negative value whose sign cannot be
// flipped in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, DibMalformed,
    ::testing::Values(Malformed{"width0", 4, 0, 4, ERROR_INVALID_PARAMETER},
                      Malformed{"negative_width", 4, 0xFFFFFFFFu, 4, ERROR_INVALID_PARAMETER},
                      Malformed{"height0", 8, 0, 4, ERROR_INVALID_PARAMETER},
                      Malformed{"huge_width", 4, 0x7FFFFFFFu, 4, ERROR_INVALID_PARAMETER},
                      Malformed{"huge_topdown", 8, 0x80000000u, 4, ERROR_INVALID_PARAMETER},
                      Malformed{"more_rows_than_the_buffer", 8, kH + 1, 4, ERROR_INVALID_DATA},
                      Malformed{"wider_than_the_buffer", 4, kW * 4, 4, ERROR_INVALID_DATA},
                      Malformed{"header_size_125", 0, 125, 4, ERROR_INVALID_PARAMETER},
                      Malformed{"header_size_20", 0, 20, 4, ERROR_INVALID_PARAMETER},
                      Malformed{"header_size_0", 0, 0, 4, ERROR_INVALID_PARAMETER},
                      Malformed{"two_planes", 12, 2, 2, ERROR_INVALID_PARAMETER},
                      Malformed{"two_bits", 14, 2, 2, ERROR_INVALID_PARAMETER},
                      Malformed{"bitfields_at_24", 16, BI_BITFIELDS, 4, ERROR_INVALID_PARAMETER},
                      Malformed{"rle8_at_24", 16, BI_RLE8, 4, ERROR_INVALID_PARAMETER},
                      Malformed{"jpeg", 16, BI_JPEG, 4, ERROR_NOT_SUPPORTED},
                      Malformed{"unknown_compression", 16, 77, 4, ERROR_NOT_SUPPORTED}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DibTransfer, RefusesBrokenCallsWithoutReading) {
  const Dib d = Encode(kRgb24, false);
  ScopedDc dc(kW, kH, kSentinel);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, kW, kH, 0, 0, 0, kH, nullptr, d.bmi(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, kW, kH, 0, 0, 0, kH, d.bits.data(), nullptr, DIB_RGB_COLORS), 0);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, kW, kH, 0, 0, 0, kH, d.bits.data(), d.bmi(), DIB_PAL_COLORS), 0);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // Valid start lines are 0 to 2, so a start of kH is just past the end.
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, kW, kH, 0, 0, kH, 1, d.bits.data(), d.bmi(), DIB_RGB_COLORS), 0)
      << "no scan line starts there";
  EXPECT_EQ(SetDIBitsToDevice(0x7777u, 0, 0, kW, kH, 0, 0, 0, kH, d.bits.data(), d.bmi(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Scan lines beyond the picture are not read: a count of a billion takes
  // only the rows there are.
  EXPECT_EQ(kelvor::gdi::SetDIBitsToDeviceChecked(dc, 0, 0, kW, kH, 0, 0, 0, 1000000000u, d.bits.data(),
                                                  d.bits.size(), d.bmi(), DIB_RGB_COLORS),
            kH);
  // The Checked form refuses a buffer one byte short.
  EXPECT_EQ(kelvor::gdi::SetDIBitsToDeviceChecked(dc, 0, 0, kW, kH, 0, 0, 0, kH, d.bits.data(),
                                                  d.bits.size() - 1, d.bmi(), DIB_RGB_COLORS),
            0);
  // The picture needs 48 bytes and the call admitted to 47. The size describes the buffer, so a
  // short one is a data error and not a bad parameter.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST(DibTransfer, NonContiguousMasksAndHugeColourCountsAreRefused) {
  // 0xA800 sets bits 15, 13 and 11 and leaves gaps between them, so the red field is not one run
  // of bits.
  Dib bad = Encode(Format{"holes", Header::Info, 16, BI_BITFIELDS, {0xA800, 0x07E0, 0x001F}, 0}, false);
  ScopedDc dc(kW, kH, kSentinel);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, kW, kH, 0, 0, 0, kH, bad.bits.data(), bad.bmi(), DIB_RGB_COLORS), 0);
  // biClrUsed far above 256: no table is that long, and no part of the
  // tree reads the picture.
  Dib many = Encode(Format{"8", Header::Info, 8, BI_RGB, {}, 0}, false);
  const std::uint32_t huge = 0xFFFFFFFFu;
  // Offset 32 is biClrUsed in the 40-byte header. The table behind it still has its 256 entries;
  // only the announced count is changed.
  std::memcpy(&many.info[32], &huge, 4);
  SetLastError(0);
  EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, kW, kH, 0, 0, 0, kH, many.bits.data(), many.bmi(), DIB_RGB_COLORS), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetPixel(dc, 0, 0), kSentinel);
}

}  // namespace
