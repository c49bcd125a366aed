// Pictures through the kelvor program: `kelvor thumb` on AVI files written
// at test time (read back as PNG and BMP, pixel by pixel), and the script's
// picture helpers (!dib, !bmp, !png, !free, !dc, !rect, !savedc) with the
// handles and paths they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <utility>
#include <regex>
#include <string>
#include <vector>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>

#include "kelvor_process.h"
#include "tests/platform/avifile/avi_writer.h"

namespace {

namespace fs = std::filesystem;
using kelvor_tool_test::Lines;
using kelvor_tool_test::Outcome;
using kelvor_tool_test::ReadFile;
using kelvor_tool_test::WriteFile;

// A picture read back from a file: 0x00RRGGBB values, rows top-down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  std::uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

Picture ReadPng(const fs::path& path) {
  Picture p;
  const HDC dc = kelvor::gdi::ReadSurfacePng(path.c_str());
  EXPECT_NE(dc, 0u) << path;
  if (!dc) return p;
  kelvor::gdi::SurfaceImage image;
  EXPECT_TRUE(kelvor::gdi::GetSurfacePixels(dc, &image));
  (void)DeleteDC(dc);
  p.width = image.width;
  p.height = image.height;
  p.rgb = image.pixels;  // B | G<<8 | R<<16 is 0x00RRGGBB
  return p;
}

std::uint32_t U16At(const std::string& b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8);
}
std::uint32_t U32At(const std::string& b, std::size_t at) { return U16At(b, at) | (U16At(b, at + 2) << 16); }

// A 24-bit bottom-up BMP with a 40-byte header, checked field by field.
Picture ReadBmp24(const fs::path& path) {
  Picture p;
  const std::string b = ReadFile(path);
  if (b.size() < 54) {
    ADD_FAILURE() << path << ": " << b.size() << " bytes";
    return p;
  }
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(U32At(b, 2), b.size()) << "bfSize";
  EXPECT_EQ(U32At(b, 10), 54u) << "bfOffBits";
  EXPECT_EQ(U32At(b, 14), 40u) << "biSize";
  EXPECT_EQ(U16At(b, 28), 24u) << "biBitCount";
  p.width = static_cast<int>(U32At(b, 18));
  p.height = static_cast<int>(U32At(b, 22));
  const std::size_t stride = (static_cast<std::size_t>(p.width) * 3 + 3) / 4 * 4;
  if (p.width <= 0 || p.height <= 0 || b.size() < 54 + stride * p.height) {
    ADD_FAILURE() << path << ": " << p.width << " x " << p.height << " in " << b.size() << " bytes";
    return Picture{};
  }
  p.rgb.resize(static_cast<std::size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y) {
    const std::size_t row = 54 + stride * static_cast<std::size_t>(p.height - 1 - y);
    for (int x = 0; x < p.width; ++x) {
      const std::size_t at = row + 3 * static_cast<std::size_t>(x);
      p.rgb[static_cast<std::size_t>(y) * p.width + x] = static_cast<std::uint8_t>(b[at]) |
                                                           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8) |
                                                           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 16);
    }
  }
  return p;
}

// Frame k (from 1) of the test clips: four quadrants of their own colour,
// so a wrong frame, a flipped or mirrored picture all show.
std::uint32_t QuadrantColour(int frame, int quadrant) {  // quadrant: 0 TL, 1 TR, 2 BL, 3 BR
  const std::uint32_t r = static_cast<std::uint32_t>(40 * frame + 20);
  const std::uint32_t g = static_cast<std::uint32_t>(60 * quadrant + 10);
  const std::uint32_t b = static_cast<std::uint32_t>(230 - 50 * frame);
  return (r << 16) | (g << 8) | b;
}

int QuadrantAt(int x, int y, int width, int height) { return (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0); }

// An uncompressed 24-bit bottom-up AVI of frames quadrant pictures.
void WriteClip(const fs::path& path, int width, int height, int frames) {
  avitest::Stream video;
  video.format = avitest::BitmapFormat(width, height, 24, 0);
  std::vector<avitest::Chunk> chunks;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  for (int k = 1; k <= frames; ++k) {
    avitest::Chunk c;
    c.kind = "db";
    c.data.assign(stride * height, 0);
    for (int y = 0; y < height; ++y) {
      const std::size_t row = stride * static_cast<std::size_t>(height - 1 - y);  // bottom-up
      for (int x = 0; x < width; ++x) {
        const std::uint32_t rgb = QuadrantColour(k, QuadrantAt(x, y, width, height));
        c.data[row + 3 * x] = static_cast<std::uint8_t>(rgb);
        c.data[row + 3 * x + 1] = static_cast<std::uint8_t>(rgb >> 8);
        c.data[row + 3 * x + 2] = static_cast<std::uint8_t>(rgb >> 16);
      }
    }
    chunks.push_back(std::move(c));
  }
  avitest::Options o;
  o.width = static_cast<std::uint32_t>(width);
  o.height = static_cast<std::uint32_t>(height);
  ASSERT_TRUE(avitest::WriteFile(path.string(), avitest::BuildAvi({video}, chunks, o)));
}

// Whether every channel of a and b differs by at most tolerance.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// The centre of each quadrant holds frame's colour of it; tolerance for
// scaled pictures, whose edges blend.
void ExpectQuadrants(const Picture& p, int frame, int tolerance, const std::string& what) {
  ASSERT_GT(p.width, 1) << what;
  for (int q = 0; q < 4; ++q) {
    const int x = (q % 2) * p.width / 2 + p.width / 4;
    const int y = (q / 2) * p.height / 2 + p.height / 4;
    EXPECT_TRUE(Near(p.At(x, y), QuadrantColour(frame, q), tolerance))
        << what << ": quadrant " << q << " at (" << x << ", " << y << ") is " << std::hex << p.At(x, y)
        << ", frame " << std::dec << frame << " has " << std::hex << QuadrantColour(frame, q);
  }
}

// A hand-made BMP: file header, 40-byte header, colour table, a gap of
// gap bytes, then rows (already padded).
std::string Bmp(std::int32_t width, std::int32_t height, std::uint16_t bits, const std::vector<std::uint32_t>& table,
                const std::string& rows, std::uint32_t gap = 0, std::uint32_t clrUsed = 0) {
  avitest::Buf f;
  const std::uint32_t offBits = 14 + 40 + 4 * static_cast<std::uint32_t>(table.size()) + gap;
  f.U16(0x4D42);
  f.U32(offBits + static_cast<std::uint32_t>(rows.size()));
  f.U32(0);
  f.U32(offBits);
  f.Put(avitest::BitmapFormat(width, height, bits, 0, table, clrUsed));
  for (std::uint32_t i = 0; i < gap; ++i) f.U8(0xEE);
  f.Put(avitest::Bytes(rows.begin(), rows.end()));
  return std::string(f.b.begin(), f.b.end());
}

// Matches text against expected lines in which '#' stands for a decimal
// integer (handles and addresses differ from run to run).
::testing::AssertionResult MatchesLines(const std::string& text, const std::vector<std::string>& expected) {
  const std::vector<std::string> lines = Lines(text);
  if (lines.size() != expected.size())
    return ::testing::AssertionFailure() << lines.size() << " lines, not " << expected.size() << ":\n" << text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string pattern;
    for (char c : expected[i]) {
      if (c == '#') pattern += "-?[0-9]+";
      else if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) pattern += std::string("\\") + c;
      else pattern += c;
    }
    if (!std::regex_match(lines[i], std::regex(pattern)))
      return ::testing::AssertionFailure() << "line " << i + 1 << ": \"" << lines[i] << "\" is not \"" << expected[i]
                                           << "\"\n" << text;
  }
  return ::testing::AssertionSuccess();
}

class Pictures : public kelvor_tool_test::KelvorProcess {
 protected:
  std::vector<std::string> WithModule(std::vector<std::string> args, const char* module = KELVOR_TESTCTL_PATH) {
    args.push_back("--module");
    args.push_back(module);
    return args;
  }
};

// ---- The script's picture helpers, against the showcase control: they
// need no particular control.

// A 3 x 2 picture at 24 bits (rows padded to 12 bytes) and a 2 x 2 one at
// 8 bits with a two-entry table and a gap before its rows.
const std::string kRgbRows = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\0\0\0", 12) +  // bottom row
                             std::string("\x0A\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\0\0\0", 12);
const std::vector<std::uint32_t> kTwoColours = {0x00102030, 0x00A0B0C0};
const std::string kIndexRows = std::string("\x01\x00\0\0", 4) + std::string("\x00\x01\0\0", 4);

TEST_F(Pictures, HelpersMovePicturesBetweenFilesBlocksAndDcsInBothForms) {
  const std::string rgb = Bmp(3, 2, 24, {}, kRgbRows);
  WriteFile(dir_ / "in.bmp", rgb);
  WriteFile(dir_ / "pal.bmp", Bmp(2, 2, 8, kTwoColours, kIndexRows, 6, 2));
  const std::string script =
      "!dib \"in.bmp\"\n"
      "!bmp $hDib \"out.bmp\"\n"
      "!png $hDib \"out.png\"\n"
      "!free $hDib\n"
      "!dib \"pal.bmp\"\n"
      "!bmp $hDib \"pal-out.bmp\"\n"
      "!png $hDib \"pal.png\"\n"
      "!free $hDib\n"
      "!dc 5 4 0x00336699\n"
      "!savedc $hDC \"dc.png\"\n"
      "!dc 2 2\n"
      "!rect -1 2 30 40\n";
  const Outcome plain = Kelvor(WithModule({"run"}), script);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(MatchesLines(plain.out, {"!dib \"in.bmp\"", "  hDib = #", "!bmp # \"out.bmp\"", "!png # \"out.png\"",
                                       "!free #", "!dib \"pal.bmp\"", "  hDib = #", "!bmp # \"pal-out.bmp\"",
                                       "!png # \"pal.png\"", "!free #", "!dc 5 4 0x00336699", "  hDC = #",
                                       "!savedc # \"dc.png\"", "!dc 2 2", "  hDC = #", "!rect -1 2 30 40",
                                       "  rect = #"}));

  // The 24-bit picture comes back byte for byte, and as PNG pixel for pixel.
  EXPECT_EQ(ReadFile(dir_ / "out.bmp"), rgb);
  const Picture png = ReadPng(dir_ / "out.png");
  ASSERT_EQ(png.width, 3);
  ASSERT_EQ(png.height, 2);
  EXPECT_EQ(png.At(0, 0), 0x0C0B0Au);  // the top row is the file's second
  EXPECT_EQ(png.At(2, 0), 0x121110u);
  EXPECT_EQ(png.At(0, 1), 0x030201u);
  EXPECT_EQ(png.At(2, 1), 0x090807u);

  // The gap before the rows is gone from the block: they follow the table.
  const std::string palOut = ReadFile(dir_ / "pal-out.bmp");
  EXPECT_EQ(U32At(palOut, 10), 14u + 40 + 8);
  EXPECT_EQ(palOut.substr(14 + 40 + 8), kIndexRows);
  const Picture pal = ReadPng(dir_ / "pal.png");
  ASSERT_EQ(pal.width, 2);
  EXPECT_EQ(pal.At(0, 0), 0x102030u);
  EXPECT_EQ(pal.At(1, 0), 0xA0B0C0u);
  EXPECT_EQ(pal.At(0, 1), 0xA0B0C0u);

  const Picture dc = ReadPng(dir_ / "dc.png");
  ASSERT_EQ(dc.width, 5);
  ASSERT_EQ(dc.height, 4);
  EXPECT_EQ(dc.At(0, 0), 0x996633u);  // COLORREF 0x00BBGGRR
  EXPECT_EQ(dc.At(4, 3), 0x996633u);

  const Outcome json = Kelvor(WithModule({"run", "--json"}), script);
  EXPECT_EQ(json.status, 0) << json.err;
  auto record = [](int line, const char* call, const std::string& out) {
    return "{\"line\": " + std::to_string(line) + ", \"call\": \"" + call +
           "\", \"hr\": \"0x00000000\", \"result\": null, \"exception\": null, \"out\": {" + out +
           "}, \"events\": []}";
  };
  EXPECT_TRUE(MatchesLines(json.out, {record(1, "!dib", "\"hDib\": #"), record(2, "!bmp", ""), record(3, "!png", ""),
                                      record(4, "!free", ""), record(5, "!dib", "\"hDib\": #"), record(6, "!bmp", ""),
                                      record(7, "!png", ""), record(8, "!free", ""), record(9, "!dc", "\"hDC\": #"),
                                      record(10, "!savedc", ""), record(11, "!dc", "\"hDC\": #"),
                                      record(12, "!rect", "\"rect\": #")}));
}

// The header forms a BMP file may have: each comes back as the same
// pixels, and as the same bytes when the file holds nothing but its DIB.
TEST_F(Pictures, HelpersReadEveryHeaderForm) {
  avitest::Buf core;  // 2 x 2 at 1 bit, 12-byte header, 3-byte table entries
  core.U16(0x4D42); core.U32(14 + 12 + 6 + 8); core.U32(0); core.U32(14 + 12 + 6);
  core.U32(12); core.U16(2); core.U16(2); core.U16(1); core.U16(1);
  core.U8(0x10); core.U8(0x20); core.U8(0x30);  // entry 0: blue, green, red
  core.U8(0xC0); core.U8(0xB0); core.U8(0xA0);
  core.U32(0x40); core.U32(0x80);  // bottom row: 0 1; top row: 1 0

  avitest::Buf fields;  // 2 x 1 at 16 bits, 5-6-5 masks after a 40-byte header
  fields.U16(0x4D42); fields.U32(14 + 40 + 12 + 4); fields.U32(0); fields.U32(14 + 40 + 12);
  fields.Put(avitest::BitmapFormat(2, 1, 16, 3));
  fields.U32(0xF800); fields.U32(0x07E0); fields.U32(0x001F);
  fields.U16(0xF800); fields.U16(0x001F);

  // 2 x 2 at 24 bits with top-down rows (a negative height).
  const std::string topDown = Bmp(2, -2, 24, {}, std::string("\x01\x02\x03\x04\x05\x06\0\0"
                                                           "\x07\x08\x09\x0A\x0B\x0C\0\0", 16));
  // 2 x 2 at 24 bits behind OS/2's 64-byte header, read (and drawn) as
  // its first 40 bytes say.
  avitest::Buf os2;
  os2.U16(0x4D42); os2.U32(14 + 64 + 16); os2.U32(0); os2.U32(14 + 64);
  os2.U32(64); os2.U32(2); os2.U32(2); os2.U16(1); os2.U16(24); os2.U32(0); os2.U32(16);
  for (int i = 0; i < 4 + 6; ++i) os2.U32(0);
  os2.Put(avitest::Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0, 0, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0, 0});

  // 2 x 2 run-length coded at 8 bits: bottom row two of colour 0, top row
  // colour 1 then colour 0.
  const avitest::Bytes codes = {2, 0, 0, 0, 1, 1, 1, 0, 0, 1};
  avitest::Buf rle;
  rle.U16(0x4D42); rle.U32(14 + 40 + 8 + 10); rle.U32(0); rle.U32(14 + 40 + 8);
  rle.U32(40); rle.U32(2); rle.U32(2); rle.U16(1); rle.U16(8); rle.U32(1); rle.U32(10);  // BI_RLE8
  rle.U32(0); rle.U32(0); rle.U32(2); rle.U32(0);
  rle.U32(kTwoColours[0]); rle.U32(kTwoColours[1]);
  rle.Put(codes);

  struct Case {
    const char* name;
    std::string bytes;
    std::uint32_t topLeft, topRight, bottomLeft;  // 0x00RRGGBB
  };
  const Case cases[] = {
      {"core", std::string(core.b.begin(), core.b.end()), 0xA0B0C0, 0x302010, 0x302010},
      {"os2", std::string(os2.b.begin(), os2.b.end()), 0x090807, 0x0C0B0A, 0x030201},
      {"rle8", std::string(rle.b.begin(), rle.b.end()), 0xA0B0C0, 0x102030, 0x102030},
      {"fields", std::string(fields.b.begin(), fields.b.end()), 0xFF0000, 0x0000FF, 0},
      {"topdown", topDown, 0x030201, 0x060504, 0x090807},
  };
  std::string script;
  for (const Case& c : cases) {
    WriteFile(dir_ / (std::string(c.name) + ".bmp"), c.bytes);
    script += std::string("!dib \"") + c.name + ".bmp\"\n!png $hDib \"" + c.name + ".png\"\n!bmp $hDib \"" + c.name +
              "-out.bmp\"\n";
  }
  const Outcome o = Kelvor(WithModule({"run"}), script);
  ASSERT_EQ(o.status, 0) << o.err << o.out;
  for (const Case& c : cases) {
    EXPECT_EQ(ReadFile(dir_ / (std::string(c.name) + "-out.bmp")), c.bytes) << c.name;
    const Picture p = ReadPng(dir_ / (std::string(c.name) + ".png"));
    ASSERT_EQ(p.width, 2) << c.name;
    EXPECT_EQ(p.At(0, 0), c.topLeft) << c.name;
    EXPECT_EQ(p.At(1, 0), c.topRight) << c.name;
    if (p.height > 1) {
      EXPECT_EQ(p.At(0, 1), c.bottomLeft) << c.name;
    }
  }
}

// Every bad handle, path or file gives its record in the failure form and
// the run goes on; the exit status and stderr say which lines failed, and
// no file is left behind.
TEST_F(Pictures, HelpersRefuseBadHandlesPathsAndFiles) {
  WriteFile(dir_ / "good.bmp", Bmp(3, 2, 24, {}, kRgbRows));
  const std::string header = Bmp(16, 16, 24, {}, std::string(16 * 48, '\x7F'));
  // The header with 32-bit fields replaced: {file offset, value}.
  auto withFields = [&](std::initializer_list<std::pair<std::size_t, std::uint32_t>> fields) {
    std::string b = header;
    for (const auto& [at, v] : fields)
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    return b;
  };
  // A 5 x 1 file with a 12-byte header of planes and bits, and no table or
  // rows: the refusal must name the header's own (16-bit) fields.
  auto core = [](std::uint16_t planes, std::uint16_t bits) {
    avitest::Buf f;
    f.U16(0x4D42); f.U32(44); f.U32(0); f.U32(32);
    f.U32(12); f.U16(5); f.U16(1); f.U16(planes); f.U16(bits);
    return std::string(f.b.begin(), f.b.end());
  };
  struct Hostile {
    const char* name;
    std::string bytes;
    const char* record;  // what the line's record must hold
  };
  const Hostile hostile[] = {
      {"empty.bmp", "", "0x8007000D \"!dib: read empty.bmp: shorter than a BMP file header\""},
      {"text.bmp", "hello, world, this is not a picture at all", "not a BMP file"},
      {"truncated.bmp", header.substr(0, 300), "the pixel rows (768 bytes at offset 54) do not fit in the file's 300"},
      {"wide.bmp", withFields({{18, 100000}}), "a size of 100000 x 16 is outside 1 to 65536"},
      {"huge.bmp", withFields({{18, 40000}, {22, 40000}}), "0x80070008 \"!dib: read huge.bmp: a DIB of"},
      {"headersize.bmp", withFields({{14, 20}}), "header size 20 is not 12 or 40 to 124"},
      // An 8-bit picture: junk in a deeper picture's biClrUsed is tolerated.
      {"colours.bmp", withFields({{26, 1 | (8u << 16)}, {46, 1000}}), "1000 colour entries at 8 bits per pixel"},
      {"offbits.bmp", withFields({{10, 20}}), "do not fit"},
      {"compressed.bmp", withFields({{30, 7}}), "0x80070032 \"!dib: read compressed.bmp: compression 7"},
      // Found by fuzz_bmp_reader: the offset was the 40-byte header's, past
      // the end of this 26-byte file.
      {"coreplanes.bmp", core(22, 0), "22 planes, not 1 (offset 22)\""},
      {"coredepth.bmp", core(1, 7), "7 bits per pixel (offset 24)\""},
      // Found by fuzz_bmp_reader: a table that starts where the file ends
      // is named by the field that announces it, a byte of the file.
      {"tablecut.bmp", withFields({{26, 1 | (8u << 16)}}).substr(0, 54),
       "the colour table runs past the end (offset 46)\""},
      {"rletopdown.bmp", withFields({{22, 0xFFFFFFF0u}, {28, 8 | (1u << 16)}}),
       "run-length rows cannot run top-down (offset 22)\""},
  };
  std::string script = "!dc 4 4\n!dib \"good.bmp\"\n";
  std::vector<std::string> expected = {"!dc 4 4", "  hDC = #", "!dib \"good.bmp\"", "  hDib = #"};
  for (const Hostile& h : hostile) {
    WriteFile(dir_ / h.name, h.bytes);
    script += std::string("!dib \"") + h.name + "\"\n";
  }
  script +=
      "!dib \"missing.bmp\"\n"
      "!png 12345 \"a.png\"\n"
      "!bmp $hDC \"b.bmp\"\n"
      "!savedc $hDib \"c.png\"\n"
      "!savedc 0 \"c.png\"\n"
      "!png $hDib \"nodir/d.png\"\n"
      "!bmp 0x1FFFFFFFF \"e.bmp\"\n"
      "!dc 4 4 0x01000000\n"
      "!free $hDib\n"
      "!free $hDib\n"
      "!png $hDib \"f.png\"\n";
  const Outcome o = Kelvor(WithModule({"run"}), script);
  EXPECT_EQ(o.status, 1);
  const std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 4 + std::size(hostile) + 11) << o.out;
  for (std::size_t i = 0; i < std::size(hostile); ++i) {
    const std::string& line = lines[4 + i];
    EXPECT_EQ(line.rfind(std::string("!dib \"") + hostile[i].name + "\" !! 0x8007", 0), 0u) << line;
    EXPECT_NE(line.find(hostile[i].record), std::string::npos) << line;
  }
  const char* const tail[] = {
      "!dib \"missing.bmp\" !! 0x80070002 \"!dib: read missing.bmp: No such file or directory\"",
      "!png 12345 \"a.png\" !! 0x80070006 \"!png: DIB block 12345: not a global memory block\"",
      "!bmp # \"b.bmp\" !! 0x80070006 \"!bmp: DIB block #: not a global memory block\"",
      "!savedc # \"c.png\" !! 0x80070006 \"!savedc: write c.png: # is not a device context\"",
      "!savedc 0 \"c.png\" !! 0x80070006 \"!savedc: write c.png: 0 is not a device context\"",
      "!png # \"nodir/d.png\" !! 0x8007*",
      "!bmp 0x1FFFFFFFF \"e.bmp\" !! 0x80070006 \"!bmp: a handle has 32 bits*",
      "!dc 4 4 !! 0x80070057 \"!dc: a colour is 0x00BBGGRR (0 to 0x00FFFFFF); system colours have no RGB here\"",
      "!free #",
      "!free # !! 0x80070006 \"!free: # is not a global memory block\"",
      "!png # \"f.png\" !! 0x80070006 \"!png: DIB block #: not a global memory block\"",
  };
  for (std::size_t i = 0; i < std::size(tail); ++i) {
    std::string want = tail[i];
    std::string got = lines[4 + std::size(hostile) + i];
    if (want.back() == '*') {
      want.pop_back();
      got = got.substr(0, std::min(got.size(), want.size() + 40));
      want += "*";
    }
    std::string pattern;
    for (char c : want) {
      if (c == '#') pattern += "[0-9]+";
      else if (c == '*') pattern += ".*";
      else if (std::string("\\^$.|?+()[]{}").find(c) != std::string::npos) pattern += std::string("\\") + c;
      else pattern += c;
    }
    EXPECT_TRUE(std::regex_match(got, std::regex(pattern))) << "\"" << got << "\" is not \"" << tail[i] << "\"";
  }
  for (const char* name : {"a.png", "b.bmp", "c.png", "nodir", "e.bmp", "f.png"})
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  // Each failure is told on stderr with its line.
  EXPECT_NE(o.err.find("<stdin>: line 3: !dib: read empty.bmp"), std::string::npos) << o.err;
  // "!bmp $hDC" is the third line after the hostile files.
  EXPECT_NE(o.err.find("line " + std::to_string(5 + std::size(hostile)) + ": !bmp: DIB block"), std::string::npos)
      << o.err;

  // The failure form in JSON: the HRESULT, and the text as the exception's.
  const Outcome json = Kelvor(WithModule({"run", "--json"}), "!free 12345\n");
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out,
            "{\"line\": 1, \"call\": \"!free\", \"hr\": \"0x80070006\", \"result\": null, \"exception\": {\"scode\": "
            "\"0x80070006\", \"description\": \"!free: 12345 is not a global memory block\"}, \"out\": {}, "
            "\"events\": []}\n");
}

TEST_F(Pictures, HelperLinesThatCannotBeParsedRunNothing) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"!png 5\n", "line 1: !png takes a DIB handle and a path"},
      {"!bmp \"x.bmp\" \"y.bmp\"\n", "line 1: !bmp: a handle is a number or a $NAME, not '\"x.bmp\"'"},
      {"!dib 5\n", "line 1: !dib: a path is a non-empty \"text\" or a $NAME, not '5'"},
      {"!dib \"\"\n", "line 1: !dib: a path is a non-empty \"text\""},
      {"!free\n", "line 1: !free takes a global memory handle"},
      {"!dc 0 10\n", "line 1: !dc: the width must be a whole number from 1 to 16384, not '0'"},
      {"!dc 10 10 \"red\"\n", "line 1: !dc: a colour is a number (0x00BBGGRR) or a $NAME"},
      {"!rect 1 2 3\n", "line 1: !rect takes left, top, right and bottom"},
      {"!rect 1 2 3 4000000\n", "line 1: !rect: bottom must be a whole number from -1048576 to 1048576"},
      {"!savedc 1\n", "line 1: !savedc takes a device context and a path"},
  };
  for (const Case& c : cases) {
    const Outcome o = Kelvor(WithModule({"run"}), std::string("!dc 2 2\n") + c.line);
    EXPECT_EQ(o.status, 1) << c.line;
    EXPECT_EQ(o.out, "") << c.line;
    EXPECT_NE(o.err.find(std::string("line 2") + (c.message + 6)), std::string::npos) << c.line << o.err;
  }
  // A $NAME without a value ends the run at its line, as in a call.
  const Outcome o = Kelvor(WithModule({"run"}), "!dc 2 2\n!png $nothing \"x.png\"\n!dc 3 3\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(MatchesLines(o.out, {"!dc 2 2", "  hDC = #"}));
  EXPECT_NE(o.err.find("line 2: $nothing has no value yet"), std::string::npos) << o.err;
}

// ---- kelvor thumb against Kelvor.ocx.
#ifdef KELVOR_OCX_PATH

class Thumbnails : public Pictures {
 protected:
  void SetUp() override {
    Pictures::SetUp();
    const Outcome r = Kelvor({"register-runtime"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  Outcome Thumb(std::vector<std::string> args) {
    // The module first, so a trailing option without its value stays so.
    args.insert(args.begin(), {"thumb", "--module", KELVOR_OCX_PATH});
    return Kelvor(args);
  }
};

TEST_F(Thumbnails, WritesTheChosenFrameAsPngOrBmp) {
  WriteClip(dir_ / "clip.avi", 160, 120, 3);
  struct Case {
    std::vector<std::string> options;
    const char* out;
    int frame;  // the frame the picture must show
  };
  const Case cases[] = {
      {{}, "first.png", 1},
      {{"--frame", "2"}, "second.BMP", 2},
      {{"--frame", "-2"}, "last.Png", 3},  // MFT_LAST_FRAME
      {{"--frame", "99"}, "past.bmp", 3},
      {{"--frame", "0"}, "zero.png", 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"clip.avi", c.out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome o = Thumb(args);
    ASSERT_EQ(o.status, 0) << c.out << ": " << o.err;
    const fs::path out = dir_ / c.out;
    const bool png = out.extension() == ".png" || out.extension() == ".Png";
    const Picture p = png ? ReadPng(out) : ReadBmp24(out);
    ASSERT_EQ(p.width, 160) << c.out;
    ASSERT_EQ(p.height, 120) << c.out;
    // At the frame's own size every pixel is the frame's: the corners too.
    ExpectQuadrants(p, c.frame, 0, c.out);
    EXPECT_EQ(p.At(0, 0), QuadrantColour(c.frame, 0)) << c.out;
    EXPECT_EQ(p.At(159, 119), QuadrantColour(c.frame, 3)) << c.out;
  }
}

TEST_F(Thumbnails, FitsTheFrameIntoTheSizeKeepingItsAspect) {
  struct Case {
    int frameWidth, frameHeight;
    std::vector<std::string> options;
    int width, height;  // what the picture must be
    int tolerance;
  };
  const Case cases[] = {
      {320, 180, {}, 160, 90, 8},                  // the default 160x120 box
      {320, 240, {"--size", "80x80"}, 80, 60, 8},  // a square box
      {240, 320, {"--size", "100x100"}, 75, 100, 8},
      {64, 48, {}, 64, 48, 0},                     // never enlarged
      {320, 180, {"--size", "0x0"}, 320, 180, 0},  // the frame's own size
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.frameWidth) + "x" + std::to_string(c.frameHeight);
    WriteClip(dir_ / (name + ".avi"), c.frameWidth, c.frameHeight, 1);
    std::vector<std::string> args = {name + ".avi", name + ".png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome o = Thumb(args);
    ASSERT_EQ(o.status, 0) << name << ": " << o.err;
    EXPECT_EQ(o.out, name + ".png: " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                         ", 24 bits, frame 1 of " + name + ".avi\n");
    const Picture p = ReadPng(dir_ / (name + ".png"));
    EXPECT_EQ(p.width, c.width) << name;
    EXPECT_EQ(p.height, c.height) << name;
    ExpectQuadrants(p, 1, c.tolerance, name);
  }
}

TEST_F(Thumbnails, FailsClearlyAndWritesNothing) {
  WriteClip(dir_ / "clip.avi", 32, 24, 1);
  WriteFile(dir_ / "notavi.avi", "RIFF....WAVEfmt ");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {{"missing.avi", "out.png"}, 1, "Load missing.avi failed: 0x800203EB"},
      {{"notavi.avi", "out.png"}, 1, "Load notavi.avi failed: 0x800203EE"},
      {{"clip.avi", "nodir/out.png"}, 1, "write nodir/out.png"},
      {{"clip.avi", "out.gif"}, 2, "the output file 'out.gif' must end in .png or .bmp"},
      {{"clip.avi", "out"}, 2, "the output file 'out' must end in .png or .bmp"},
      {{"clip.avi", "out.png", "--size", "10x"}, 2, "--size takes WxH, each from 1 to 16384"},
      {{"clip.avi", "out.png", "--size", "0x120"}, 2, "--size takes WxH"},
      {{"clip.avi", "out.png", "--size", "-5x5"}, 2, "--size takes WxH"},
      {{"clip.avi", "out.png", "--size", "20000x10"}, 2, "--size takes WxH"},
      {{"clip.avi", "out.png", "--frame", "two"}, 2, "--frame takes a whole number"},
      {{"clip.avi", "out.png", "--size"}, 2, "--size needs a value"},
      {{"clip.avi", "out.png", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"clip.avi"}, 2, "takes a media file and an output file"},
  };
  for (const Case& c : cases) {
    const Outcome o = Thumb(c.args);
    const std::string what = c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0];
    EXPECT_EQ(o.status, c.status) << what << ": " << o.err;
    EXPECT_NE(o.err.find(std::string("kelvor: thumb: ") + c.message), std::string::npos) << what << ": " << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.png")) << what;
    EXPECT_FALSE(fs::exists(dir_ / "nodir")) << what;
  }
  // The control's own text, from its language library.
  const Outcome o = Thumb({"missing.avi", "out.png"});
  EXPECT_NE(o.err.find("\"File not found: missing.avi\""), std::string::npos) << o.err;
}

// After the control's message, the AVI layer's reason: what a person
// needs to tell why a file failed. A file cut short still gives its last
// whole picture for the last frame and past the end.
TEST_F(Thumbnails, FailuresSayWhyAndCutFilesGiveTheirLastPicture) {
  {
    avitest::Stream audio;
    audio.type = avitest::Fcc("auds");
    audio.format = avitest::WaveFormat(1, 1, 8000);
    ASSERT_TRUE(avitest::WriteFile((dir_ / "audio.avi").string(),
                                   avitest::BuildAvi({audio}, {{0, "wb", avitest::Bytes(16, 0), true}})));
    avitest::Stream odd;
    odd.format = avitest::BitmapFormat(32, 24, 24, avitest::Fcc("QQQQ"));
    ASSERT_TRUE(avitest::WriteFile((dir_ / "qqqq.avi").string(),
                                   avitest::BuildAvi({odd}, {{0, "dc", avitest::Bytes(64, 1), true}})));
  }
  WriteFile(dir_ / "text.avi", "just some text, not a video\n");
  WriteClip(dir_ / "cut.avi", 32, 24, 3);
  fs::resize_file(dir_ / "cut.avi", 100);
  const struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"audio.avi", "no video stream"},
      {"qqqq.avi", "no decoder for the four-character code 'QQQQ'"},
      {"text.avi", "not a RIFF file"},
      {"cut.avi", "the data ends at byte 100"},
  };
  for (const Case& c : cases) {
    const Outcome o = Thumb({c.file, "out.png"});
    EXPECT_EQ(o.status, 1) << c.file;
    const auto lines = Lines(o.err);
    ASSERT_EQ(lines.size(), 2u) << c.file << ": " << o.err;
    EXPECT_EQ(lines[0].rfind(std::string("kelvor: thumb: Load ") + c.file + " failed: 0x800203EE", 0), 0u) << o.err;
    EXPECT_EQ(lines[1].rfind("kelvor: thumb: AVI layer: ", 0), 0u) << o.err;
    EXPECT_NE(lines[1].find(c.reason), std::string::npos) << o.err;
  }
  // Cut inside the third frame: its index gone, the header still counts 3.
  WriteClip(dir_ / "partial.avi", 32, 24, 3);
  const auto whole = fs::file_size(dir_ / "partial.avi");
  const std::string bytes = ReadFile(dir_ / "partial.avi");
  const auto movi = bytes.find("movi");
  ASSERT_NE(movi, std::string::npos);
  const std::size_t frameChunk = 8 + (32 * 3) * 24;
  fs::resize_file(dir_ / "partial.avi", movi + 4 + 2 * frameChunk + frameChunk / 2);
  ASSERT_LT(fs::file_size(dir_ / "partial.avi"), whole);
  for (const char* frame : {"-2", "3", "1000"}) {
    const Outcome o = Thumb({"partial.avi", "out.png", "--frame", frame, "--size", "0x0"});
    ASSERT_EQ(o.status, 0) << frame << ": " << o.err;
    EXPECT_TRUE(o.err.empty()) << o.err;
    ExpectQuadrants(ReadPng(dir_ / "out.png"), 2, 0, frame);
  }
}

// The heavy libraries are mapped only by what needs them: a thumbnail of
// raw video at its own size maps no libav library (nothing is decoded or
// resized through libav), nor the real window backend's FLTK and Xlib, nor
// the drawing layer's FreeType (it draws no text); one of MPEG-4 video
// maps libavcodec (from the AVI layer's module) and still no FLTK;
// --version maps none of them. The dynamic loader names every object it
// maps (LD_DEBUG=files, on the child's standard error).
TEST_F(Thumbnails, HeavyLibrariesAreMappedOnlyWhenNeeded) {
  WriteClip(dir_ / "clip.avi", 160, 120, 3);
  fs::copy_file(fs::path(KELVOR_SOURCE_DIR) / "samples/sample.avi", dir_ / "sample.avi");
  struct LoaderSays {
    LoaderSays() { setenv("LD_DEBUG", "files", 1); }
    ~LoaderSays() { unsetenv("LD_DEBUG"); }
  };
  Outcome raw, mpeg4, version;
  {
    const LoaderSays files;
    raw = Thumb({"clip.avi", "raw.png"});
    mpeg4 = Thumb({"sample.avi", "mpeg4.png"});
    version = Kelvor({"--version"});
  }
  // "file=NAME [0];  needed by ..." or "file=/PATH/NAME [0];  dynamically loaded by ...".
  const auto maps = [](const Outcome& o, const std::string& library) {
    for (const std::string& line : Lines(o.err)) {
      const auto at = line.find("file=");
      if (at == std::string::npos) continue;
      const std::string object = line.substr(at + 5, line.find(' ', at) - (at + 5));
      if (fs::path(object).filename().string().rfind(library, 0) == 0) return true;
    }
    return false;
  };
  ASSERT_EQ(raw.status, 0) << raw.err;
  ExpectQuadrants(ReadPng(dir_ / "raw.png"), 1, 0, "raw.png");
  for (const char* library : {"libavcodec.so", "libavutil.so", "libswscale.so", "libfltk", "libX11.so", "libfreetype"})
    EXPECT_FALSE(maps(raw, library)) << library;
  ASSERT_EQ(mpeg4.status, 0) << mpeg4.err;
  const Picture p = ReadPng(dir_ / "mpeg4.png");
  EXPECT_EQ(p.width, 160);
  EXPECT_EQ(p.height, 120);
  EXPECT_TRUE(maps(mpeg4, "libkelvor_avifile_lavc.so"));
  EXPECT_TRUE(maps(mpeg4, "libavcodec.so"));
  EXPECT_FALSE(maps(mpeg4, "libfltk"));
  ASSERT_EQ(version.status, 0) << version.err;
  for (const char* library : {"libavcodec.so", "libavutil.so", "libfltk", "libX11.so", "libfreetype"})
    EXPECT_FALSE(maps(version, library)) << library;
}

// What a host does with a frame: Load, GetDib, keep it as a file, hand a
// picture back with SetDib and have the control paint it into the host's
// own device context with Draw.
TEST_F(Thumbnails, ScriptLoadsAFrameAndDrawsItIntoADc) {
  WriteClip(dir_ / "clip.avi", 160, 120, 3);
  const std::string script =
      "Load \"clip.avi\" 160 120 2\n"
      "GetDib 120 160 2 ?\n"
      "!bmp $phDib \"frame.bmp\"\n"
      "!free $phDib\n"
      "!dib \"frame.bmp\"\n"
      "SetDib $hDib\n"  // the control's block from here
      "!dc 200 150 0x00FFFFFF\n"
      "!rect 10 20 170 140\n"
      "Draw $hDC $rect $rect\n"
      "!savedc $hDC \"drawn.png\"\n";
  const Outcome o = Kelvor(WithModule({"run"}, KELVOR_OCX_PATH), script);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(MatchesLines(o.out, {"  event PercentLoadComplete(\"clip.avi\", 100)", "Load -> 0", "GetDib -> 0",
                                   "  phDib = #", "!bmp # \"frame.bmp\"", "!free #", "!dib \"frame.bmp\"",
                                   "  hDib = #", "SetDib -> 0", "!dc 200 150 0x00FFFFFF", "  hDC = #",
                                   "!rect 10 20 170 140", "  rect = #", "Draw -> 0", "!savedc # \"drawn.png\""}));
  ExpectQuadrants(ReadBmp24(dir_ / "frame.bmp"), 2, 0, "frame.bmp");

  // The picture at its own size with its top-left pixel at the bounds'
  // top-left; the control is transparent by default, so the rest stays white.
  const Picture drawn = ReadPng(dir_ / "drawn.png");
  ASSERT_EQ(drawn.width, 200);
  ASSERT_EQ(drawn.height, 150);
  EXPECT_EQ(drawn.At(10, 20), QuadrantColour(2, 0));
  EXPECT_EQ(drawn.At(169, 20), QuadrantColour(2, 1));
  EXPECT_EQ(drawn.At(10, 139), QuadrantColour(2, 2));
  EXPECT_EQ(drawn.At(169, 139), QuadrantColour(2, 3));
  EXPECT_EQ(drawn.At(9, 20), 0xFFFFFFu);
  EXPECT_EQ(drawn.At(10, 19), 0xFFFFFFu);
  EXPECT_EQ(drawn.At(170, 140), 0xFFFFFFu);
}

// `make demo`: the demo script from the project's root, then the thumbnail
// of the sample. Lines ending in '*' match up to the star.
TEST_F(Thumbnails, DemoShowsTheSampleAndMakesItsThumbnail) {
  const fs::path root = KELVOR_SOURCE_DIR;
  const Outcome o = Kelvor({"run", (root / "tools/kelvor/demo.kvs").string(), "--module", KELVOR_OCX_PATH}, "", root);
  EXPECT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines = Lines(o.out);
  const std::string size = std::to_string(fs::file_size(root / "samples/sample.avi"));
  const std::vector<std::string> expected = {
      "GetFileInfo -> 0",
      "FileName -> 0",
      "  FileName = \"sample.avi\"",
      "Pathname -> 0",
      "  Pathname = \"samples/sample.avi\"",
      "FileSize -> 0",
      "  piFileSize = " + size,
      "CreationDate -> 0",
      "  pDate = *",
      "ModificationDate -> 0",
      "  pDate = *",
      "FileCompression -> 0",
      "  CompressionFactor = *",
      "  event PercentLoadComplete(\"samples/sample.avi\", 100)",
      "Load -> 0",
      "FrameCount -> 0",
      "  Count = 75",  // 3 s at 25 frames a second
      "PixelWidth -> 0",
      "  PixelWidth = 160",
      "PixelHeight -> 0",
      "  piPixelHeight = 120",
      "BitsPerPixel -> 0",
      "  piPixelHeight = 24",  // compressed video decodes to 24-bit BGR
  };
  ASSERT_GE(lines.size(), expected.size()) << o.out;
  const std::size_t first = lines.size() - expected.size();
  EXPECT_EQ(lines[first - 1].rfind("FileSize !! 0x800203F3", 0), 0u) << o.out;  // the part before the sample
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& want = expected[i];
    const std::string& got = lines[first + i];
    if (want.back() == '*')
      EXPECT_EQ(got.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << o.out;
    else
      EXPECT_EQ(got, want) << o.out;
  }

  const Outcome thumb = Kelvor({"thumb", (root / "samples/sample.avi").string(), "demo.png", "--module", KELVOR_OCX_PATH});
  ASSERT_EQ(thumb.status, 0) << thumb.err;
  const Picture p = ReadPng(dir_ / "demo.png");
  EXPECT_EQ(p.width, 160);
  EXPECT_EQ(p.height, 120);
  // A real picture, not a blank: testsrc2's colour bars differ across it.
  std::vector<std::uint32_t> distinct(p.rgb.begin(), p.rgb.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_GT(distinct.size(), 50u);
}


// ---- kelvor thumb as a desktop thumbnailer runs it: frames by time, share
// or as the representative one, ffmpegthumbnailer's option forms, standard
// output, and nothing written but the picture.

// Frame k of the long clips: quadrants whose red tells the frame (up to 40);
// frames up to blank are black.
std::uint32_t LongClipColour(int frame, int quadrant) {
  return (static_cast<std::uint32_t>(6 * frame) << 16) | (static_cast<std::uint32_t>(60 * quadrant + 10) << 8) |
         static_cast<std::uint32_t>(200 - 4 * frame);
}

// A 25 frames-a-second 24-bit AVI of frames pictures, the first blank black.
void WriteLongClip(const fs::path& path, int width, int height, int frames, int blank) {
  avitest::Stream video;
  video.format = avitest::BitmapFormat(width, height, 24, 0);
  std::vector<avitest::Chunk> chunks;
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  for (int k = 1; k <= frames; ++k) {
    avitest::Chunk c;
    c.kind = "db";
    c.data.assign(stride * height, 0);
    for (int y = 0; y < height && k > blank; ++y) {
      const std::size_t row = stride * static_cast<std::size_t>(height - 1 - y);
      for (int x = 0; x < width; ++x) {
        const std::uint32_t rgb = LongClipColour(k, QuadrantAt(x, y, width, height));
        c.data[row + 3 * x] = static_cast<std::uint8_t>(rgb);
        c.data[row + 3 * x + 1] = static_cast<std::uint8_t>(rgb >> 8);
        c.data[row + 3 * x + 2] = static_cast<std::uint8_t>(rgb >> 16);
      }
    }
    chunks.push_back(std::move(c));
  }
  avitest::Options o;
  o.width = static_cast<std::uint32_t>(width);
  o.height = static_cast<std::uint32_t>(height);
  ASSERT_TRUE(avitest::WriteFile(path.string(), avitest::BuildAvi({video}, chunks, o)));
}

void ExpectLongClipFrame(const Picture& p, int frame, const std::string& what) {
  ASSERT_GT(p.width, 1) << what;
  for (int q = 0; q < 4; ++q) {
    const int x = (q % 2) * p.width / 2 + p.width / 4;
    const int y = (q / 2) * p.height / 2 + p.height / 4;
    const std::uint32_t want = frame == 0 ? 0 : LongClipColour(frame, q);
    EXPECT_TRUE(Near(p.At(x, y), want, 2)) << what << ": quadrant " << q << " is " << std::hex << p.At(x, y)
                                           << ", not " << want;
  }
}

TEST_F(Thumbnails, TakesTheFrameByTimeShareOrAsTheRepresentativeOne) {
  WriteLongClip(dir_ / "clip.avi", 64, 48, 40, 12);  // 1.6 s, the first 0.48 s black
  WriteLongClip(dir_ / "black.avi", 64, 48, 10, 10);
  struct Case {
    const char* file;
    std::vector<std::string> options;
    int frame;  // reported and shown (0: black)
    const char* asked;
  };
  const Case cases[] = {
      {"clip.avi", {"--frame", "50%"}, 21, "50%"},
      {"clip.avi", {"-t", "100%"}, 40, "100%"},
      {"clip.avi", {"--frame", "0%"}, 1, "0%"},
      {"clip.avi", {"--frame", "0.5s"}, 13, "0.5s"},   // 12.5 frames in: the 13th
      {"clip.avi", {"--frame", "1000s"}, 40, "1000s"},  // past the end: the last
      {"clip.avi", {"--frame", "0:01.2"}, 31, "0:01.2"},
      // The frames at 10 % (5) and 25 % (11) are black, the one at 50 % is not.
      {"clip.avi", {"--frame", "auto"}, 21, "auto"},
      {"black.avi", {"-t", "auto"}, 1, "auto"},  // all black: the first
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {c.file, "out.png"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome o = Thumb(args);
    const std::string what = std::string(c.file) + " " + c.options.back();
    ASSERT_EQ(o.status, 0) << what << ": " << o.err;
    EXPECT_EQ(o.out, "out.png: 64 x 48, 24 bits, frame " + std::to_string(c.frame) + " of " + c.file + " (" +
                         c.asked + ")\n")
        << what;
    const int blank = std::string(c.file) == "clip.avi" ? 12 : 10;
    ExpectLongClipFrame(ReadPng(dir_ / "out.png"), c.frame > blank ? c.frame : 0, what);
  }
}

TEST_F(Thumbnails, TakesThumbnailerOptionFormsAndWritesToStandardOutput) {
  WriteClip(dir_ / "clip.avi", 320, 240, 2);
  struct Case {
    std::vector<std::string> args;
    const char* out;
    int width, height;
  };
  const Case cases[] = {
      {{"-s", "128", "-i", "clip.avi", "-o", "a.png"}, "a.png", 128, 96},  // %s is the longest side
      {{"-s256", "-iclip.avi", "-ob.png"}, "b.png", 256, 192},            // values attached, as getopt takes them
      {{"clip.avi", "c.png", "--size", "100"}, "c.png", 100, 75},
      {{"clip.avi", "d.png", "-s", "0"}, "d.png", 320, 240},  // 0: the frame's own size
      {{"-i", "clip.avi", "-o", "e.dat", "-c", "png"}, "e.dat", 160, 120},
      {{"-i", "file://" + (dir_ / "clip.avi").string(), "-o", "f.png"}, "f.png", 160, 120},  // %u
  };
  for (const Case& c : cases) {
    const Outcome o = Thumb(c.args);
    ASSERT_EQ(o.status, 0) << c.out << ": " << o.err;
    const std::string shown = c.args[1].rfind("file://", 0) == 0 ? (dir_ / "clip.avi").string() : "clip.avi";
    EXPECT_EQ(o.out, std::string(c.out) + ": " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                         ", 24 bits, frame 1 of " + shown + "\n");
    const Picture p = ReadPng(dir_ / c.out);
    EXPECT_EQ(p.width, c.width) << c.out;
    EXPECT_EQ(p.height, c.height) << c.out;
    ExpectQuadrants(p, 1, 8, c.out);
  }

  // "-": the picture is standard output and the report goes to standard error.
  const Outcome png = Thumb({"clip.avi", "-", "--frame", "2"});
  ASSERT_EQ(png.status, 0) << png.err;
  EXPECT_EQ(png.err, "-: 160 x 120, 24 bits, frame 2 of clip.avi\n");
  WriteFile(dir_ / "stdout.png", png.out);
  ExpectQuadrants(ReadPng(dir_ / "stdout.png"), 2, 8, "stdout.png");
  const Outcome bmp = Thumb({"-i", "clip.avi", "-o", "-", "--format", "bmp"});
  ASSERT_EQ(bmp.status, 0) << bmp.err;
  WriteFile(dir_ / "stdout.bmp", bmp.out);
  ExpectQuadrants(ReadBmp24(dir_ / "stdout.bmp"), 1, 8, "stdout.bmp");
}

TEST_F(Thumbnails, WritesNothingButThePicture) {
  WriteClip(dir_ / "clip.avi", 32, 24, 1);
  // A store left as it was: the type library is not registered for it. (The
  // shared-memory index of a log another process left is a reader's too.)
  auto snapshot = [](const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().extension() != ".db-shm")
        files.push_back(e.path().filename().string() + " " +
                      (e.is_regular_file() ? std::to_string(fs::file_size(e.path())) : "") + " " +
                      std::to_string(fs::last_write_time(e.path()).time_since_epoch().count()));
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto before = snapshot(registry_);
  const Outcome o = Thumb({"clip.avi", "out.png", "--frame", "auto"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(snapshot(registry_), before);

  // No store at all: none is made, and the picture is the same.
  registry_ = dir_ / "no-store";
  const Outcome none = Thumb({"clip.avi", "none.png"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_FALSE(fs::exists(registry_));
  ExpectQuadrants(ReadPng(dir_ / "none.png"), 1, 0, "none.png");

  // A failure leaves no file either, on standard output neither.
  const Outcome failed = Thumb({"missing.avi", "-"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
}

TEST_F(Thumbnails, RefusesFramesSizesAndFormatsItDoesNotKnow) {
  WriteClip(dir_ / "clip.avi", 32, 24, 1);
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"clip.avi", "out.png", "--frame", "120%"}, "--frame takes a whole number"},
      {{"clip.avi", "out.png", "-t", "-1s"}, "-t takes a whole number"},
      {{"clip.avi", "out.png", "--frame", "s"}, "--frame takes a whole number"},
      {{"clip.avi", "out.png", "-s", "x"}, "-s takes WxH"},
      {{"clip.avi", "out.png", "-c", "gif"}, "-c takes png or bmp"},
      {{"-i", "clip.avi"}, "takes a media file and an output file"},
      {{"-i", "clip.avi", "-o"}, "-o needs a value"},
      {{"-i", "file://elsewhere/clip.avi", "-o", "out.png"}, "'file://elsewhere/clip.avi' is not a local file URI"},
      {{"-i", "file:///bad%zz.avi", "-o", "out.png"}, "'file:///bad%zz.avi' is not a local file URI"},
  };
  for (const Case& c : cases) {
    const Outcome o = Thumb(c.args);
    EXPECT_EQ(o.status, 2) << c.message << ": " << o.err;
    EXPECT_NE(o.err.find(std::string("kelvor: thumb: ") + c.message), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.png")) << c.message;
  }
}

TEST_F(Pictures, CommandsExplainThemselvesAndTellTheVersion) {
  for (const char* command : {"thumb", "run", "call", "members", "reg", "register-runtime", "register", "unregister",
                              "copy", "delete", "rename", "props", "view", "probe", "thumbs", "sheet", "info",
                              "version"}) {
    const Outcome o = Kelvor({command, "--help"});
    EXPECT_EQ(o.status, 0) << command << ": " << o.err;
    EXPECT_EQ(o.out.rfind(std::string("usage: kelvor ") + command, 0), 0u) << command << ": " << o.out;
  }
  EXPECT_EQ(Kelvor({"thumb", "clip.avi", "out.png", "-h"}).out.rfind("usage: kelvor thumb", 0), 0u);
  EXPECT_EQ(Kelvor({"--version"}).out, Kelvor({"version"}).out);
}

#endif

}  // namespace
