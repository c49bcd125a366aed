// The frame decoder: pixels at known places for each built-in format,
// key frames, dropped frames, palette changes and the index variants.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <kernel/memory.h>

#include "test_support.h"

using namespace avitest;

namespace {

// Offset of the pixel rows: header, then the colour table or masks.
std::size_t Bits(const std::uint8_t* dib) {
  const std::uint32_t compression = Le32(dib, 16);
  return 40 + (compression == BI_BITFIELDS ? 12 : Le32(dib, 32) * 4);
}
std::uint32_t Stride(const std::uint8_t* dib) { return ((Le32(dib, 4) * Le16(dib, 14) + 31) / 32) * 4; }
// Bytes of pixel (x, y) counted from the top row, in the bottom-up output.
const std::uint8_t* Pixel(const std::uint8_t* dib, std::uint32_t x, std::uint32_t yFromTop) {
  const std::uint32_t h = Le32(dib, 8);
  return dib + Bits(dib) + std::size_t{h - 1 - yFromTop} * Stride(dib) + x * (Le16(dib, 14) / 8u);
}

std::string Write(TempDir& dir, const Bytes& format, const std::vector<Chunk>& chunks, Options o = {}) {
  Stream v;
  v.format = format;
  static int n = 0;
  return dir.Write("v" + std::to_string(n++) + ".avi", BuildAvi({v}, chunks, o));
}

TEST(FrameDecoder, Rgb24RowOrderAndGlobalBlock) {
  Library lib;
  TempDir dir;
  // 2 x 2, rows of 6 bytes padded to 8. Stored top row first when top-down.
  const Bytes rows = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  for (const int sign : {1, -1}) {
    Decoder d(Write(dir, BitmapFormat(2, 2 * sign, 24, BI_RGB), {{0, "dc", rows, true}}));
    const auto* dib = d.Get(0);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(Le32(dib, 8), 2u);  // output is bottom-up
    EXPECT_EQ(Le16(dib, 14), 24u);
    const HGLOBAL h = GlobalHandle(dib);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(GlobalSize(h), 40u + 16u);
    // The first stored row is the bottom row of a bottom-up frame, the top of a top-down one.
    const std::uint8_t* first = Pixel(dib, 0, sign > 0 ? 1 : 0);
    EXPECT_EQ(first[0], 1);
    EXPECT_EQ(Pixel(dib, 1, sign > 0 ? 0 : 1)[2], 12);
  }
}

// The output block is not zero-filled, so a frame that cannot be read
// (the file cut after the index was read) must still give a cleared
// picture, never what the memory held before: here the previous decoder's
// picture, whose block the next one is likely to get back.
TEST(FrameDecoder, UnreadableFirstFrameGivesAClearedPicture) {
  Library lib;
  TempDir dir;
  for (const int sign : {1, -1}) {  // read in place; copied row by row
    const Bytes first(24, 0x11), second(24, 0x22);
    Stream v;
    v.format = BitmapFormat(4, 2 * sign, 24, BI_RGB);
    const Bytes file = BuildAvi({v}, {{0, "dc", first, true}, {0, "dc", second, true}});
    const auto at = std::search(file.begin(), file.end(), second.begin(), second.end());
    ASSERT_NE(at, file.end());
    const std::string path = dir.Write("cut" + std::to_string(sign) + ".avi", file);
    {
      Decoder d(path);
      const auto* dib = d.Get(0);
      ASSERT_NE(dib, nullptr);
      EXPECT_EQ(dib[40], 0x11);
    }
    Decoder d(path);
    ASSERT_NE(d.frame.p, nullptr);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(at - file.begin()) + 4), 0);
    const auto* dib = d.Get(1);
    ASSERT_NE(dib, nullptr) << kelvor::AviLastErrorText();
    EXPECT_EQ(std::count(dib + 40, dib + 40 + 24, 0), 24) << sign;
  }
}

TEST(FrameDecoder, PalettedDepthsBecome8Bit) {
  Library lib;
  TempDir dir;
  const std::vector<std::uint32_t> table = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  struct Case {
    std::uint16_t bits;
    Bytes row;  // one row of 8 pixels, bottom-up single row
    std::uint8_t pixels[8];
  } cases[] = {
      {1, {0b10110000, 0, 0, 0}, {1, 0, 1, 1, 0, 0, 0, 0}},
      {4, {0x12, 0x30, 0x01, 0x23}, {1, 2, 3, 0, 0, 1, 2, 3}},
      {8, {3, 2, 1, 0, 3, 2, 1, 0}, {3, 2, 1, 0, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    const std::uint32_t used = c.bits == 1 ? 2 : 4;
    std::vector<std::uint32_t> t(table.begin(), table.begin() + used);
    Decoder d(Write(dir, BitmapFormat(8, 1, c.bits, BI_RGB, t, used), {{0, "dc", c.row, true}}));
    const auto* dib = d.Get(0);
    ASSERT_NE(dib, nullptr) << c.bits;
    EXPECT_EQ(Le16(dib, 14), 8u);
    EXPECT_EQ(Le32(dib, 32), used);
    EXPECT_EQ(Le32(dib, 40 + 4), 0x00FF0000u);  // colour 1 kept
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Pixel(dib, x, 0)[0], c.pixels[x]) << "bits " << c.bits << " x " << x;
  }
}

TEST(FrameDecoder, HighColourStaysAsStored) {
  Library lib;
  TempDir dir;
  {
    Bytes fmt = BitmapFormat(2, 1, 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F});
    Decoder d(Write(dir, fmt, {{0, "dc", {0x1F, 0x00, 0x00, 0xF8}, true}}));
    const auto* dib = d.Get(0);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(Le32(dib, 16), BI_BITFIELDS);
    EXPECT_EQ(Le32(dib, 40), 0xF800u);
    EXPECT_EQ(Le16(Pixel(dib, 0, 0), 0), 0x001Fu);
    EXPECT_EQ(Le16(Pixel(dib, 1, 0), 0), 0xF800u);
  }
  for (const std::uint16_t bits : {16, 32}) {
    Bytes row(bits == 16 ? 4 : 8);
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(0x10 + i);
    Decoder d(Write(dir, BitmapFormat(2, 1, bits, BI_RGB), {{0, "dc", row, true}}));
    const auto* dib = d.Get(0);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(Le16(dib, 14), bits);
    EXPECT_EQ(Pixel(dib, 1, 0)[0], row[row.size() / 2]);
  }
}

TEST(FrameDecoder, Rle8CodesAndClipping) {
  Library lib;
  TempDir dir;
  const std::vector<std::uint32_t> pal(256, 0x101010);
  // 4 x 3 frame. Row 0 (bottom): run of 3 x 5, then absolute 7 8 9 clipped
  // after one pixel; EOL. Row 1: delta right 2 up 1 -> row 2, x 2: run 2 x 6
  // (one clipped); EOB; then bytes that must be ignored.
  const Bytes rle = {3, 5, 0, 3, 7, 8, 9, 0, 0, 0, 0, 2, 2, 1, 2, 6, 0, 1, 9, 9};
  Decoder d(Write(dir, BitmapFormat(4, 3, 8, BI_RLE8, pal), {{0, "dc", rle, true}}));
  const auto* dib = d.Get(0);
  ASSERT_NE(dib, nullptr);
  const std::uint8_t bottom[4] = {5, 5, 5, 7}, middle[4] = {0, 0, 0, 0}, top[4] = {0, 0, 6, 6};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(Pixel(dib, x, 2)[0], bottom[x]) << x;
    EXPECT_EQ(Pixel(dib, x, 1)[0], middle[x]) << x;
    EXPECT_EQ(Pixel(dib, x, 0)[0], top[x]) << x;
  }
}

TEST(FrameDecoder, Rle4RunsAndLiterals) {
  Library lib;
  TempDir dir;
  const std::vector<std::uint32_t> pal(16, 0);
  // 6 x 1: run of 3 alternating 1,2; literal of 3 nibbles 3 4 5 padded.
  const Bytes rle = {3, 0x12, 0, 3, 0x34, 0x50, 0, 1};
  Decoder d(Write(dir, BitmapFormat(6, 1, 4, BI_RLE4, pal), {{0, "dc", rle, true}}));
  const auto* dib = d.Get(0);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(Le16(dib, 14), 8u);
  const std::uint8_t want[6] = {1, 2, 1, 3, 4, 5};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(Pixel(dib, x, 0)[0], want[x]) << x;
}

// Frame 0 key: whole row of 1s; frame 1 delta: pixel 1 becomes 2; frame 2
// dropped; frame 3 key: row of 3s; frame 4 delta on it: pixel 0 becomes 4.
std::vector<Chunk> DeltaChunks() {
  return {
      {0, "dc", {4, 1, 0, 1}, true},
      {0, "dc", {0, 2, 1, 0, 1, 2, 0, 1}, false},
      {0, "dc", {}, false},
      {0, "dc", {4, 3, 0, 1}, true},
      {0, "dc", {1, 4, 0, 1}, false},
  };
}

TEST(FrameDecoder, KeyFramesDeltasAndDroppedFramesInAnyOrder) {
  Library lib;
  TempDir dir;
  const std::vector<std::uint32_t> pal(256, 0);
  const std::uint8_t want[5][4] = {{1, 1, 1, 1}, {1, 2, 1, 1}, {1, 2, 1, 1}, {3, 3, 3, 3}, {4, 3, 3, 3}};
  const std::vector<std::vector<LONG>> orders = {{0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 4, 1, 3, 0}};
  for (const Idx1 ix : {Idx1::Relative, Idx1::None}) {  // flags from idx1, and a rebuilt index
    Options o;
    o.idx1 = ix;
    const auto path = Write(dir, BitmapFormat(4, 1, 8, BI_RLE8, pal), DeltaChunks(), o);
    for (const auto& order : orders) {
      Decoder d(path);
      for (const LONG pos : order) {
        const auto* dib = d.Get(pos);
        ASSERT_NE(dib, nullptr);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(Pixel(dib, x, 0)[0], want[pos][x]) << "frame " << pos << " x " << x;
      }
    }
  }
}

// No position the header counts gives a blank picture while the stream
// has one: empty chunks at the start show the first picture, positions
// past the chunks (an index shorter than the header, a length of
// 0x7FFFFFFF) the last; the length stays the header's.
TEST(FrameDecoder, PositionsOutsideTheDataShowThePicturesThatExist) {
  Library lib;
  TempDir dir;
  const std::vector<std::uint32_t> pal(256, 0);
  const struct Case {
    const char* name;
    Bytes format;
    Bytes first, second;  // two frames' chunks; the picture's first byte is what they hold
  } cases[] = {
      {"rgb24", BitmapFormat(4, 1, 24, BI_RGB), Bytes(12, 0x11), Bytes(12, 0x22)},
      {"rle8", BitmapFormat(4, 1, 8, BI_RLE8, pal), {4, 0x11, 0, 1}, {4, 0x22, 0, 1}},
  };
  for (const Case& c : cases) {
    Stream v;
    v.format = c.format;
    v.length = 0x7FFFFFFF;
    const std::vector<Chunk> chunks = {
        {0, "dc", {}, false}, {0, "dc", {}, false}, {0, "dc", c.first, true}, {0, "dc", c.second, true}};
    for (const Idx1 ix : {Idx1::Relative, Idx1::None}) {
      Options o;
      o.idx1 = ix;
      Decoder d(dir.Write(std::string(c.name) + ".avi", BuildAvi({v}, chunks, o)));
      EXPECT_EQ(AVIStreamLength(d.stream.p), 0x7FFFFFFF);
      for (const auto& [pos, want] : std::vector<std::pair<LONG, std::uint8_t>>{
               {0, 0x11}, {1, 0x11}, {2, 0x11}, {3, 0x22}, {4, 0x22}, {1000, 0x22}, {0x7FFFFFFE, 0x22}, {0, 0x11}}) {
        const auto* dib = d.Get(pos);
        ASSERT_NE(dib, nullptr) << c.name << " " << pos << ": " << kelvor::AviLastErrorText();
        EXPECT_EQ(*Pixel(dib, 0, 0), want) << c.name << " position " << pos;
      }
      EXPECT_EQ(d.Get(0x7FFFFFFF), nullptr);
      EXPECT_EQ(d.Get(-1), nullptr);
    }
  }
}

TEST(FrameDecoder, PaletteChangesApplyInStreamOrder) {
  Library lib;
  TempDir dir;
  const std::vector<std::uint32_t> pal = {0x000000, 0x112233};
  // After frame 0: colour 1 becomes red 0xAA, green 0xBB, blue 0xCC.
  const Bytes change = {1, 1, 0, 0, 0xAA, 0xBB, 0xCC, 0};
  const auto path = Write(dir, BitmapFormat(4, 1, 8, BI_RGB, pal, 2),
                          {{0, "dc", {1, 1, 1, 1}, true}, {0, "pc", change, false}, {0, "dc", {1, 0, 1, 0}, true}});
  for (const auto& order : std::vector<std::vector<LONG>>{{0, 1, 0}, {1, 0, 1}}) {
    Decoder d(path);
    for (const LONG pos : order) {
      const auto* dib = d.Get(pos);
      ASSERT_NE(dib, nullptr);
      EXPECT_EQ(Le32(dib, 40 + 4), pos == 0 ? 0x112233u : 0xAABBCCu) << "frame " << pos;
    }
  }
}

TEST(FrameDecoder, EveryIndexVariantGivesTheSameFrames) {
  Library lib;
  TempDir dir;
  struct Case {
    const char* name;
    Options o;
  };
  std::vector<Case> cases(6);
  cases[0] = {"idx1 relative", {}};
  cases[1].name = "idx1 absolute";
  cases[1].o.idx1 = Idx1::Absolute;
  cases[2].name = "no index";
  cases[2].o.idx1 = Idx1::None;
  cases[3].name = "rec lists";
  cases[3].o.recLists = true;
  cases[4].name = "rec lists, no index";
  cases[4].o.recLists = true;
  cases[4].o.idx1 = Idx1::None;
  cases[5].name = "OpenDML with AVIX";
  cases[5].o.odml = true;
  cases[5].o.avixFrom = 5;
  Stream a;
  a.type = Fcc("auds");
  a.format = WaveFormat(1, 1, 8000);
  Stream v;
  v.format = BitmapFormat(1, 1, 24, BI_RGB);
  for (const Case& c : cases) {
    std::vector<Chunk> chunks;
    for (int i = 0; i < 6; ++i) {
      chunks.push_back({1, "wb", Bytes(3, 0xEE), true});
      chunks.push_back({0, "dc", {static_cast<std::uint8_t>(10 * i), 0, 0, 0}, true});
    }
    const auto path = dir.Write(std::string(c.name) + ".avi", BuildAvi({v, a}, chunks, c.o));
    Decoder d(path);
    for (LONG pos : {5, 0, 3}) {
      const auto* dib = d.Get(pos);
      ASSERT_NE(dib, nullptr) << c.name;
      EXPECT_EQ(Pixel(dib, 0, 0)[0], 10 * pos) << c.name << " frame " << pos;
    }
    EXPECT_EQ(d.Get(6), nullptr) << c.name;
    EXPECT_EQ(d.Get(-1), nullptr) << c.name;
  }
}

TEST(FrameDecoder, StreamStartOffsetsPositions) {
  Library lib;
  TempDir dir;
  Stream v;
  v.start = 10;
  v.format = BitmapFormat(1, 1, 8, BI_RGB, {0, 0, 0});
  const auto path = dir.Write("start.avi", BuildAvi({v}, {{0, "dc", {1, 0, 0, 0}, true}, {0, "dc", {2, 0, 0, 0}, true}}));
  Decoder d(path);
  EXPECT_EQ(AVIStreamStart(d.stream.p), 10);
  EXPECT_EQ(d.Get(0), nullptr);
  ASSERT_NE(d.Get(11), nullptr);
  EXPECT_EQ(Pixel(d.Get(11), 0, 0)[0], 2);
}

TEST(FrameDecoder, RefusesWhatItCannotDecode) {
  Library lib;
  TempDir dir;
  Stream v;
  v.format = BitmapFormat(8, 8, 24, Fcc("ZZZZ"));  // a code nothing decodes
  const auto path = dir.Write("zzzz.avi", BuildAvi({v}, {{0, "dc", Bytes(10, 0), true}}));
  FileRef f;
  ASSERT_EQ(AVIFileOpenA(&f.p, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  StreamRef s;
  ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeVIDEO, 0), AVIERR_OK);
  EXPECT_EQ(AVIStreamGetFrameOpen(s.p, nullptr), nullptr);
  EXPECT_FALSE(kelvor::AviLastErrorText().empty());
  EXPECT_EQ(AVIStreamGetFrame(nullptr, 0), nullptr);
  EXPECT_EQ(AVIStreamGetFrameClose(nullptr), AVIERR_BADHANDLE);
}

}  // namespace

namespace {

// A standard index and its frame past 4 GiB, reached through the super
// index's 64-bit offset; the file is sparse, so it costs a few blocks.
TEST(FrameDecoder, OpenDmlOffsetsBeyondFourGiB) {
  Library lib;
  TempDir dir;
  Stream v;
  v.format = BitmapFormat(1, 1, 24, BI_RGB);
  Options o;
  o.odml = true;
  o.idx1 = Idx1::None;
  Bytes b = BuildAvi({v}, {{0, "dc", {1, 0, 0, 0}, true}}, o);
  const std::string tag = "indx";
  const auto it = std::search(b.begin(), b.end(), tag.begin(), tag.end());
  ASSERT_NE(it, b.end());
  const std::uint64_t far = 5ull << 30;
  Buf tail;
  tail.Chunk("00dc", {9, 0, 0, 0});
  const auto ix = tail.Begin("ix00");
  tail.U16(2); tail.U8(0); tail.U8(1); tail.U32(1); tail.F("00dc"); tail.U64(far); tail.U32(0);
  tail.U32(8); tail.U32(4);
  tail.End(ix);
  Buf patch;
  patch.b = b;
  patch.Patch64(static_cast<std::size_t>(it - b.begin()) + 8 + 24, far + 12);
  const auto path = dir.Write("big.avi", patch.b);
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(far)), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  if (static_cast<std::uint64_t>(st.st_blocks) * 512 > (64u << 20)) {
    ::close(fd);
    GTEST_SKIP() << "the file system keeps no sparse files";
  }
  ASSERT_EQ(::pwrite(fd, tail.b.data(), tail.b.size(), static_cast<off_t>(far)),
            static_cast<ssize_t>(tail.b.size()));
  ::close(fd);
  Decoder d(path);
  const auto* dib = d.Get(0);
  ASSERT_NE(dib, nullptr) << kelvor::AviLastErrorText();
  EXPECT_EQ(Pixel(dib, 0, 0)[0], 9);
}

}  // namespace
