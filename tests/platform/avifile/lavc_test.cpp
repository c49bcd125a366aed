// The libavcodec-backed decompressors: codec names, and frames of files
// made by ffmpeg compared with ffmpeg's own decode of the same frames, in
// every order, B-frames included; damaged streams fail cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <thread>

#include <kernel/memory.h>

#include "test_support.h"

using namespace avitest;

namespace {

constexpr std::uint32_t kW = 64, kH = 48;
constexpr std::size_t kFrameBytes = std::size_t{kW} * kH * 3;

std::string FixtureDir() { return KELVOR_LAVC_FIXTURE_DIR; }

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Mean and largest difference of a bottom-up DIB's pixels from a top-down
// BGR24 reference frame.
struct Diff {
  double mean = 0;
  int max = 0;
};
Diff Compare(const std::uint8_t* dib, const std::uint8_t* ref) {
  const std::uint32_t stride = (kW * 3 + 3) / 4 * 4;
  Diff d;
  std::uint64_t sum = 0;
  for (std::uint32_t y = 0; y < kH; ++y) {
    const std::uint8_t* row = dib + 40 + std::size_t{kH - 1 - y} * stride;
    for (std::uint32_t x = 0; x < kW * 3; ++x) {
      const int v = std::abs(int{row[x]} - int{ref[std::size_t{y} * kW * 3 + x]});
      sum += static_cast<std::uint64_t>(v);
      d.max = std::max(d.max, v);
    }
  }
  d.mean = static_cast<double>(sum) / static_cast<double>(kFrameBytes);
  return d;
}

TEST(LavcCodecs, LocatesCompressedCodesByTagAndHandler) {
  struct Case {
    const char* compression;
    const char* handler;
    const char16_t* name;  // null: nothing here decodes it
  } cases[] = {
      {"MJPG", "MJPG", u"Kelvor MJPEG"},   {"mjpg", "\0\0\0\0", u"Kelvor MJPEG"},
      {"XVID", "xvid", u"Kelvor MPEG-4"},  {"DIVX", "DIVX", u"Kelvor MPEG-4"},
      {"dx50", "\0\0\0\0", u"Kelvor MPEG-4"}, {"FMP4", "FMP4", u"Kelvor MPEG-4"},
      {"H264", "H264", u"Kelvor H.264"},   {"x264", "\0\0\0\0", u"Kelvor H.264"},
      {"ZZZZ", "XVID", u"Kelvor MPEG-4"},  {"ZZZZ", "ZZZZ", nullptr},
      {"ZZZZ", "\0\0\0\0", nullptr},
  };
  for (const Case& c : cases) {
    const std::uint32_t compression = Le32(c.compression, 0), handler = Le32(c.handler, 0);
    const Bytes fmt = BitmapFormat(64, 48, 24, compression);
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(fmt.data());
    const HIC hic = ICLocate(ICTYPE_VIDEO, handler, bih, nullptr, ICMODE_DECOMPRESS);
    if (!c.name) {
      EXPECT_EQ(hic, 0u) << c.compression;
      continue;
    }
    ASSERT_NE(hic, 0u) << c.compression << "/" << c.handler;
    ICINFO info{};
    EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), 568);
    EXPECT_EQ(std::u16string(info.szName), c.name) << c.compression;
    EXPECT_EQ(info.fccHandler, handler);
    EXPECT_NE(info.szDescription[0], 0);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
  }
  // Every other code of libavformat's table gets a name that fits, cut if
  // need be: "Kelvor " + the decoder's name.
  const Bytes fmt = BitmapFormat(64, 48, 24, Le32("CVID", 0));
  const HIC hic = ICLocate(ICTYPE_VIDEO, 0, reinterpret_cast<const BITMAPINFOHEADER*>(fmt.data()), nullptr,
                           ICMODE_QUERY);
  ASSERT_NE(hic, 0u);
  ICINFO info{};
  EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), 568);
  EXPECT_EQ(std::u16string(info.szName), u"Kelvor cinepak");
  EXPECT_EQ(ICClose(hic), ICERR_OK);
}

class LavcFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(LavcFixture, FramesMatchFfmpegInEveryOrder) {
  Library lib;
  const std::string base = FixtureDir() + "/" + GetParam();
  const Bytes ref = ReadAll(base + ".bgr");
  ASSERT_GT(ref.size(), 0u) << base;
  ASSERT_EQ(ref.size() % kFrameBytes, 0u);
  const auto n = static_cast<LONG>(ref.size() / kFrameBytes);
  auto refFrame = [&](LONG pos) { return ref.data() + static_cast<std::size_t>(pos) * kFrameBytes; };

  std::vector<LONG> forward(static_cast<std::size_t>(n));
  std::iota(forward.begin(), forward.end(), 0);
  std::vector<LONG> backward(forward.rbegin(), forward.rend());
  std::vector<LONG> random = forward;
  std::mt19937 rng(7);
  std::shuffle(random.begin(), random.end(), rng);
  random.insert(random.end(), {0, n / 2, n - 1, n - 1, 1});
  {
    // The codec manager names what the stream's own format asks for.
    Decoder d(base + ".avi");
    AVISTREAMINFOA si{};
    ASSERT_EQ(AVIStreamInfoA(d.stream.p, &si, sizeof si), AVIERR_OK);
    LONG size = 0;
    ASSERT_EQ(AVIStreamReadFormat(d.stream.p, 0, nullptr, &size), AVIERR_OK);
    Bytes fmt(static_cast<std::size_t>(size));
    ASSERT_EQ(AVIStreamReadFormat(d.stream.p, 0, fmt.data(), &size), AVIERR_OK);
    const std::string param = GetParam();
    if (param == "xvid") {
      EXPECT_EQ(Le32(fmt.data(), 16), Fcc("XVID"));
    }
    const HIC hic = ICLocate(ICTYPE_VIDEO, si.fccHandler, reinterpret_cast<const BITMAPINFOHEADER*>(fmt.data()),
                             nullptr, ICMODE_DECOMPRESS);
    ASSERT_NE(hic, 0u);
    ICINFO info{};
    EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), 568);
    const std::u16string want = param == "mjpeg" ? u"Kelvor MJPEG" : param.starts_with("h264") ? u"Kelvor H.264" : u"Kelvor MPEG-4";
    EXPECT_EQ(std::u16string(info.szName), want);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
  }
  for (const auto& order : {forward, backward, random}) {
    Decoder d(base + ".avi");
    ASSERT_EQ(AVIStreamLength(d.stream.p), n);
    for (const LONG pos : order) {
      const auto* dib = d.Get(pos);
      ASSERT_NE(dib, nullptr) << GetParam() << " frame " << pos << ": " << kelvor::AviLastErrorText();
      EXPECT_EQ(Le32(dib, 0), 40u);
      EXPECT_EQ(Le32(dib, 4), kW);
      EXPECT_EQ(Le32(dib, 8), kH);  // positive: bottom-up
      EXPECT_EQ(Le16(dib, 14), 24u);
      EXPECT_EQ(Le32(dib, 16), BI_RGB);
      EXPECT_EQ(Le32(dib, 32), 0u);
      const HGLOBAL h = GlobalHandle(dib);
      ASSERT_NE(h, 0u);
      EXPECT_EQ(GlobalSize(h), 40u + (kW * 3 + 3) / 4 * 4 * kH);
      const Diff diff = Compare(dib, refFrame(pos));
      // The same scaler converts both, so they agree to rounding.
      EXPECT_LT(diff.mean, 0.25) << GetParam() << " frame " << pos;
      EXPECT_LE(diff.max, 8) << GetParam() << " frame " << pos;
      // And it is that frame: every other one is further off.
      for (LONG other = 0; other < n; ++other) {
        if (other != pos) {
          EXPECT_GT(Compare(dib, refFrame(other)).mean, diff.mean + 0.5) << GetParam() << " frame " << pos << " like " << other;
        }
      }
    }
    EXPECT_EQ(d.Get(n), nullptr);
    EXPECT_FALSE(kelvor::AviLastErrorText().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, LavcFixture,
                         ::testing::Values("mjpeg", "mpeg4", "xvid", "h264", "mpeg4_long", "h264_long"),
                         [](const auto& param) { return std::string(param.param); });

// Other sizes: every row whole (the scaler writes groups of pixels, the
// tail of a row included) and its padding zero, in both orders, so later
// pictures keep the colours of the first (the scaler's set-up is kept);
// huffyuv, whose codec data ffmpeg counts in biSize; and a large 4:4:4
// picture, converted in bands on several threads, where a band lost or
// misplaced shows.
TEST(LavcFixtureSizes, RowsAreWholeAtEverySize) {
  Library lib;
  for (const char* name : {"mjpeg-160x120", "mjpeg-70x46", "mpeg4-48x25", "h264-36x26", "huffyuv-64x48", "mjpeg-1282x722"}) {
    const std::string base = FixtureDir() + "/" + name;
    const std::string size = std::string(name).substr(std::string(name).find('-') + 1);
    const auto w = static_cast<std::uint32_t>(std::stoul(size));
    const auto h = static_cast<std::uint32_t>(std::stoul(size.substr(size.find('x') + 1)));
    const std::size_t frameBytes = std::size_t{w} * h * 3, stride = (w * 3 + 3) / 4 * 4;
    const Bytes ref = ReadAll(base + ".bgr");
    ASSERT_GT(ref.size(), 0u) << name;
    ASSERT_EQ(ref.size() % frameBytes, 0u) << name;
    const auto n = static_cast<LONG>(ref.size() / frameBytes);
    Decoder d(base + ".avi");
    std::vector<LONG> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    order.insert(order.end(), order.rbegin(), order.rend());
    for (const LONG pos : order) {
      const auto* dib = d.Get(pos);
      ASSERT_NE(dib, nullptr) << name << " frame " << pos << ": " << kelvor::AviLastErrorText();
      ASSERT_EQ(Le32(dib, 4), w);
      ASSERT_EQ(Le32(dib, 8), h);
      const std::uint8_t* want = ref.data() + static_cast<std::size_t>(pos) * frameBytes;
      std::uint64_t sum = 0;
      int worst = 0;
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = dib + 40 + std::size_t{h - 1 - y} * stride;
        for (std::size_t x = 0; x < std::size_t{w} * 3; ++x) {
          const int v = std::abs(int{row[x]} - int{want[y * std::size_t{w} * 3 + x]});
          sum += static_cast<std::uint64_t>(v);
          worst = std::max(worst, v);
        }
        for (std::size_t x = std::size_t{w} * 3; x < stride; ++x) ASSERT_EQ(row[x], 0) << name << " row " << y;
      }
      EXPECT_LT(static_cast<double>(sum) / static_cast<double>(frameBytes), 0.25) << name << " frame " << pos;
      EXPECT_LE(worst, 8) << name << " frame " << pos;
    }
  }
}

// PSNR of a bottom-up 24-bit DIB's picture against a top-down BGR24 one.
double Psnr(const std::uint8_t* dib, const std::uint8_t* ref, std::uint32_t w, std::uint32_t h) {
  const std::size_t stride = (w * 3 + 3) / 4 * 4;
  double sum = 0;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = dib + 40 + std::size_t{h - 1 - y} * stride;
    for (std::size_t x = 0; x < std::size_t{w} * 3; ++x) {
      const double d = static_cast<double>(row[x]) - static_cast<double>(ref[y * std::size_t{w} * 3 + x]);
      sum += d * d;
    }
  }
  const double mse = sum / (static_cast<double>(w) * h * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Frame n of a file with B-frames is source picture n, however the writer
// stored them: each decoded frame is compared with the source pictures
// around it, and the closest must be its own. Positions past the pictures
// the file holds show its last one. Asked for one by one from fresh
// decoders (as the control does) and stepping through one decoder.
TEST(LavcBFrames, EachFrameIsItsOwnSourcePicture) {
  Library lib;
  constexpr std::uint32_t w = 160, h = 120;
  constexpr std::size_t pictureBytes = std::size_t{w} * h * 3;
  const Bytes source = ReadAll(FixtureDir() + "/bframes-source.bgr");
  ASSERT_EQ(source.size(), 60 * pictureBytes);
  const struct Case {
    const char* name;
    LONG lastPicture;  // the last source picture the file holds
  } cases[] = {{"xvid-packed", 57},      {"mpeg4", 59},      {"h264", 59},      {"mpeg2", 59},
               {"xvid-packed-long", 57}, {"mpeg4-long", 59}, {"h264-long", 59}, {"mpeg2-long", 59}};
  for (const Case& c : cases) {
    const std::string path = FixtureDir() + "/bframes-" + c.name + ".avi";
    auto check = [&](const std::uint8_t* dib, LONG pos) {
      ASSERT_NE(dib, nullptr) << c.name << " frame " << pos << ": " << kelvor::AviLastErrorText();
      const LONG want = std::min(pos, c.lastPicture);
      LONG best = -1;
      double bestPsnr = 0;
      for (LONG p = std::max(0, want - 4); p <= std::min(59, want + 4); ++p) {
        const double v = Psnr(dib, source.data() + static_cast<std::size_t>(p) * pictureBytes, w, h);
        if (v > bestPsnr) {
          bestPsnr = v;
          best = p;
        }
      }
      EXPECT_EQ(best, want) << c.name << " frame " << pos;
      EXPECT_GT(bestPsnr, 25.0) << c.name << " frame " << pos;
    };
    LONG n = 0;
    {
      Decoder d(path);
      n = AVIStreamLength(d.stream.p);
      ASSERT_EQ(n, 60) << c.name;  // the header's count, pictures lost or not
    }
    for (const LONG pos : {0, 1, 2, 30, n - 2, n - 1}) {
      Decoder d(path);
      check(d.Get(pos), pos);
    }
    Decoder step(path);
    for (LONG pos = 0; pos < n; ++pos) check(step.Get(pos), pos);
    check(step.Get(3), 3);
  }
}

// Decoders that give packed RGB or a palette (PNG in pal8, FFV1 in bgr0,
// huffyuv in RGB at an odd size): every frame is ffmpeg's to the byte.
TEST(LavcFixtureSizes, PackedAndPalettedPicturesAreExact) {
  Library lib;
  for (const char* name :
       {"png-64x48", "ffv1-64x48", "huffyuv-62x46", "png-mirrored-64x48", "ffv1-mirrored-64x48"}) {
    const std::string base = FixtureDir() + "/" + name;
    const std::string size = std::string(name).substr(std::string(name).rfind('-') + 1);
    const auto w = static_cast<std::uint32_t>(std::stoul(size));
    const auto h = static_cast<std::uint32_t>(std::stoul(size.substr(size.find('x') + 1)));
    const std::size_t frameBytes = std::size_t{w} * h * 3, stride = (w * 3 + 3) / 4 * 4;
    const Bytes ref = ReadAll(base + ".bgr");
    ASSERT_GT(ref.size(), 0u) << name;
    Decoder d(base + ".avi");
    const auto n = static_cast<LONG>(ref.size() / frameBytes);
    for (LONG pos = n - 1; pos >= 0; --pos) {
      const auto* dib = d.Get(pos);
      ASSERT_NE(dib, nullptr) << name << " frame " << pos << ": " << kelvor::AviLastErrorText();
      const std::uint8_t* want = ref.data() + static_cast<std::size_t>(pos) * frameBytes;
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = dib + 40 + std::size_t{h - 1 - y} * stride;
        ASSERT_TRUE(std::equal(row, row + std::size_t{w} * 3, want + y * std::size_t{w} * 3))
            << name << " frame " << pos << " row " << y;
        for (std::size_t x = std::size_t{w} * 3; x < stride; ++x) ASSERT_EQ(row[x], 0) << name << " row " << y;
      }
    }
  }
}

// Chunk data offsets of a file's "00dc" chunks, found by walking movi.
std::vector<std::pair<std::size_t, std::size_t>> FrameChunks(const Bytes& b) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const std::string tag = "00dc";
  for (auto it = b.begin(); (it = std::search(it, b.end(), tag.begin(), tag.end())) != b.end(); ++it) {
    const auto at = static_cast<std::size_t>(it - b.begin());
    if (at + 8 > b.size()) break;
    const std::size_t size = Le32(b.data(), at + 4);
    if (size > 16 && at + 8 + size <= b.size()) out.emplace_back(at + 8, size);
  }
  return out;
}

// The strf body of a file's first stream.
Bytes FirstFormat(const Bytes& b) {
  const std::string tag = "strf";
  const auto it = std::search(b.begin(), b.end(), tag.begin(), tag.end());
  if (it == b.end()) return {};
  const auto at = static_cast<std::size_t>(it - b.begin());
  const std::size_t size = Le32(b.data(), at + 4);
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at + 8), b.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
}

// A file cut short (a partial download: no idx1, the last chunk cut
// off) keeps its header's length; every position up to the last picture
// that exists is its own source picture, and every later one shows that
// last picture, B-frames held back by the decoder included.
TEST(LavcBFrames, CutFileShowsItsLastPictureAfterTheCut) {
  Library lib;
  TempDir dir;
  constexpr std::uint32_t w = 160, h = 120;
  constexpr std::size_t pictureBytes = std::size_t{w} * h * 3;
  const Bytes source = ReadAll(FixtureDir() + "/bframes-source.bgr");
  ASSERT_EQ(source.size(), 60 * pictureBytes);
  for (const char* name : {"mpeg4", "h264"}) {
    Bytes whole = ReadAll(FixtureDir() + "/bframes-" + name + ".avi");
    whole.resize(whole.size() / 2);
    const std::string path = dir.Write(std::string(name) + "-cut.avi", whole);
    Decoder d(path);
    ASSERT_EQ(AVIStreamLength(d.stream.p), 60);
    LONG last = -1;
    Bytes lastPicture;
    for (LONG pos = 0; pos < 60; ++pos) {
      const auto* dib = d.Get(pos);
      ASSERT_NE(dib, nullptr) << name << " frame " << pos << ": " << kelvor::AviLastErrorText();
      const std::size_t bytes = 40 + std::size_t{(w * 3 + 3) / 4 * 4} * h;
      const double own = Psnr(dib, source.data() + static_cast<std::size_t>(std::min<LONG>(pos, 59)) * pictureBytes, w, h);
      if (last < 0 && own > 25.0 && (pos == 0 || Psnr(dib, source.data() + static_cast<std::size_t>(pos - 1) * pictureBytes, w, h) < own)) {
        lastPicture.assign(dib, dib + bytes);  // still its own picture
        continue;
      }
      if (last < 0) last = pos - 1;
      ASSERT_GT(last, 10) << name;
      EXPECT_TRUE(std::equal(lastPicture.begin(), lastPicture.end(), dib)) << name << " frame " << pos << " after the cut at " << last;
    }
    EXPECT_GE(last, 10) << name;
    EXPECT_LT(last, 50) << name;
    // The last positions alone, from a fresh decoder, give that picture too.
    Decoder fresh(path);
    const auto* dib = fresh.Get(59);
    ASSERT_NE(dib, nullptr) << kelvor::AviLastErrorText();
    EXPECT_TRUE(std::equal(lastPicture.begin(), lastPicture.end(), dib)) << name;
  }
}

// Empty chunks before the first picture show that picture.
TEST(LavcFixtureRewritten, EmptyChunksBeforeTheFirstPictureShowIt) {
  Library lib;
  TempDir dir;
  for (const char* name : {"mjpeg", "mpeg4"}) {
    const std::string base = FixtureDir() + "/" + name;
    const Bytes whole = ReadAll(base + ".avi"), ref = ReadAll(base + ".bgr");
    const auto found = FrameChunks(whole);
    ASSERT_EQ(found.size() * kFrameBytes, ref.size()) << name;
    Stream v;
    v.format = FirstFormat(whole);
    std::vector<Chunk> chunks(3, Chunk{0, "dc", {}, false});
    for (const auto& [at, size] : found)
      chunks.push_back({0, "dc", Bytes(whole.begin() + static_cast<std::ptrdiff_t>(at),
                                       whole.begin() + static_cast<std::ptrdiff_t>(at + size)), false});
    chunks[3].key = true;
    for (const auto& order : {std::vector<LONG>{0, 1, 2, 3, 4}, std::vector<LONG>{4, 2, 0, 3}}) {
      Decoder d(dir.Write(std::string(name) + "-late.avi", BuildAvi({v}, chunks)));
      for (const LONG pos : order) {
        const auto* dib = d.Get(pos);
        ASSERT_NE(dib, nullptr) << name << " frame " << pos << ": " << kelvor::AviLastErrorText();
        const auto want = static_cast<std::size_t>(std::max<LONG>(pos - 3, 0));
        EXPECT_LT(Compare(dib, ref.data() + want * kFrameBytes).mean, 0.25) << name << " frame " << pos;
      }
    }
  }
}

// ffmpeg's chunks rewritten by our writer: a dropped (empty) frame repeats
// the picture before it, and a rebuilt index (no key flags) still gives
// every frame, B-frames included.
TEST(LavcFixtureRewritten, DroppedFramesAndRebuiltIndex) {
  Library lib;
  TempDir dir;
  for (const char* name : {"mjpeg", "mpeg4"}) {
    const std::string base = FixtureDir() + "/" + name;
    const Bytes whole = ReadAll(base + ".avi"), ref = ReadAll(base + ".bgr");
    const auto found = FrameChunks(whole);
    ASSERT_EQ(found.size() * kFrameBytes, ref.size()) << name;
    Stream v;
    v.format = FirstFormat(whole);
    ASSERT_GE(v.format.size(), 40u);
    std::vector<Chunk> chunks;
    for (const auto& [at, size] : found)
      chunks.push_back({0, "dc", Bytes(whole.begin() + static_cast<std::ptrdiff_t>(at),
                                       whole.begin() + static_cast<std::ptrdiff_t>(at + size)), false});
    chunks[0].key = true;
    Options o;
    o.idx1 = Idx1::None;
    const bool intra = std::string(name) == "mjpeg";
    // The reference frame shown at each position; an intra stream gets an
    // empty chunk at 3, which repeats frame 2.
    std::vector<LONG> want;
    for (LONG i = 0; i < static_cast<LONG>(found.size()); ++i) {
      if (intra && i == 3) want.push_back(2);
      want.push_back(i);
    }
    if (intra) chunks.insert(chunks.begin() + 3, Chunk{0, "dc", {}, false});
    Decoder d(dir.Write(std::string(name) + "-rewritten.avi", BuildAvi({v}, chunks, o)));
    for (LONG pos = static_cast<LONG>(want.size()) - 1; pos >= 0; --pos) {
      const auto* dib = d.Get(pos);
      ASSERT_NE(dib, nullptr) << name << " frame " << pos << ": " << kelvor::AviLastErrorText();
      const Diff diff = Compare(dib, ref.data() + static_cast<std::size_t>(want[static_cast<std::size_t>(pos)]) * kFrameBytes);
      EXPECT_LT(diff.mean, 0.25) << name << " frame " << pos;
    }
  }
}

TEST(LavcDamage, FlippedBytesInsideFramesDecodeOrFailCleanly) {
  Library lib;
  TempDir dir;
  for (const char* name : {"mjpeg", "mpeg4", "h264"}) {
    const Bytes whole = ReadAll(FixtureDir() + "/" + name + ".avi");
    const auto chunks = FrameChunks(whole);
    ASSERT_GE(chunks.size(), 5u) << name;
    std::mt19937 rng(11);
    for (int round = 0; round < 6; ++round) {
      Bytes b = whole;
      for (const auto& [at, size] : chunks) {
        // Headers and slices both: a run of bytes anywhere after the first few.
        const std::size_t from = at + 2 + rng() % (size - 8);
        for (std::size_t i = from; i < std::min(at + size, from + 1 + round * 3); ++i) b[i] ^= 0xA5;
      }
      const auto path = dir.Write(std::string(name) + "-damaged.avi", b);
      Decoder d(path);
      const LONG n = AVIStreamLength(d.stream.p);
      for (LONG pos = 0; pos < n; ++pos) {
        if (!d.Get(pos)) {
          EXPECT_FALSE(kelvor::AviLastErrorText().empty());
        }
      }
      for (LONG pos = n - 1; pos >= 0; pos -= 3) {
        if (!d.Get(pos)) {
          EXPECT_FALSE(kelvor::AviLastErrorText().empty());
        }
      }
    }
  }
}

TEST(LavcDamage, GarbageAndHostileFormats) {
  Library lib;
  TempDir dir;
  // Chunks of garbage under a real code: every frame fails with a text.
  Stream v;
  v.format = BitmapFormat(64, 48, 24, Le32("MJPG", 0));
  const auto garbage = dir.Write("garbage.avi", BuildAvi({v}, {{0, "dc", Bytes(100, 0x5A), true},
                                                               {0, "dc", Bytes(3, 0xFF), true}}));
  {
    Decoder d(garbage);
    for (const LONG pos : {0, 1, 0}) {
      EXPECT_EQ(d.Get(pos), nullptr) << pos;
      EXPECT_NE(kelvor::AviLastErrorText().find("'MJPG' frame"), std::string::npos) << kelvor::AviLastErrorText();
    }
  }
  {
    // Thousands of undecodable key frames: each request tries a few
    // groups back, not every one to the start.
    Stream x;
    x.format = BitmapFormat(64, 48, 24, Fcc("XVID"));
    std::vector<Chunk> junk(4000, Chunk{0, "dc", Bytes(40, 0x33), true});
    Decoder d(dir.Write("junk.avi", BuildAvi({x}, junk)));
    for (const LONG pos : {3999, 2000, 3998}) {
      EXPECT_EQ(d.Get(pos), nullptr);
      EXPECT_NE(kelvor::AviLastErrorText().find("no picture"), std::string::npos) << kelvor::AviLastErrorText();
    }
  }
  // Frame sizes past the layer's limits are refused at open.
  for (const auto& [w, h] : std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 48}, {64, 0}, {16385, 16}, {16384, 16384}}) {
    Stream s;
    s.format = BitmapFormat(w, h, 24, Le32("XVID", 0));
    const auto path = dir.Write("big.avi", BuildAvi({s}, {{0, "dc", Bytes(16, 0), true}}));
    FileRef f;
    ASSERT_EQ(AVIFileOpenA(&f.p, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    StreamRef st;
    ASSERT_EQ(AVIFileGetStream(f.p, &st.p, streamtypeVIDEO, 0), AVIERR_OK);
    EXPECT_EQ(AVIStreamGetFrameOpen(st.p, nullptr), nullptr) << w << "x" << h;
    EXPECT_FALSE(kelvor::AviLastErrorText().empty());
  }
}

// A host opens a decoder for every frame (the control does): the parsed
// index and the decoding state carry over from one decoder to the next of
// the same file, so frames stepped through one decoder at a time, forward
// and back, are still each its own; a file changed in between (another
// size, other content) is read afresh.
TEST(LavcCarriedState, FreshDecodersPerFrameAndChangedFiles) {
  Library lib;
  TempDir dir;
  for (const char* name : {"mpeg4", "h264", "mjpeg"}) {
    const Bytes ref = ReadAll(FixtureDir() + "/" + name + ".bgr");
    const auto n = static_cast<LONG>(ref.size() / kFrameBytes);
    std::vector<LONG> order;
    for (LONG pos = 0; pos < n; ++pos) order.push_back(pos);
    for (LONG pos = n - 1; pos >= 0; pos -= 3) order.push_back(pos);
    for (const LONG pos : order) {
      Decoder d(FixtureDir() + "/" + name + ".avi");
      const auto* dib = d.Get(pos);
      ASSERT_NE(dib, nullptr) << name << " frame " << pos << ": " << kelvor::AviLastErrorText();
      EXPECT_LT(Compare(dib, ref.data() + static_cast<std::size_t>(pos) * kFrameBytes).mean, 0.25)
          << name << " frame " << pos;
    }
  }
  const std::string path = dir.File("changing.avi");
  for (const char* name : {"mpeg4", "h264", "mpeg4", "mjpeg"}) {
    std::filesystem::copy_file(FixtureDir() + "/" + name + ".avi", path,
                               std::filesystem::copy_options::overwrite_existing);
    const Bytes ref = ReadAll(FixtureDir() + "/" + name + ".bgr");
    for (const LONG pos : {4, 5}) {
      Decoder d(path);
      const auto* dib = d.Get(pos);
      ASSERT_NE(dib, nullptr) << name << " frame " << pos << ": " << kelvor::AviLastErrorText();
      EXPECT_LT(Compare(dib, ref.data() + static_cast<std::size_t>(pos) * kFrameBytes).mean, 0.25)
          << name << " frame " << pos;
    }
  }
}

// Hosts on several threads at once (a thumbnailer's workers), each opening
// a decoder per frame and stepping forward: a thread's decoding state is
// its own, so each frame is still its own picture however the threads
// interleave, and what a thread kept goes with it when it ends.
TEST(LavcCarriedState, ThreadsEachKeepTheirOwnState) {
  Library lib;
  const std::vector<std::string> names = {"mpeg4", "h264", "mpeg4_long", "h264_long"};
  std::vector<Bytes> refs;
  for (const std::string& name : names) refs.push_back(ReadAll(FixtureDir() + "/" + name + ".bgr"));
  for (int generation = 0; generation < 2; ++generation) {
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < 4; ++t)
      workers.emplace_back([&, t] {
        for (std::size_t round = 0; round < names.size(); ++round) {
          const std::size_t which = (t + round) % names.size();
          const auto n = static_cast<LONG>(refs[which].size() / kFrameBytes);
          for (LONG pos = n / 2; pos < n; ++pos) {
            Decoder d(FixtureDir() + "/" + names[which] + ".avi");
            const auto* dib = d.Get(pos);
            ASSERT_NE(dib, nullptr) << names[which] << " frame " << pos;
            EXPECT_LT(Compare(dib, refs[which].data() + static_cast<std::size_t>(pos) * kFrameBytes).mean, 0.25)
                << names[which] << " frame " << pos << " on thread " << t;
          }
        }
      });
    for (std::thread& w : workers) w.join();
  }
}

// libavcodec and libswscale speak through the layer: decoding every
// fixture, the packed B-frames that libavcodec warns about, damaged and
// garbage chunks puts nothing on standard error, and a failed frame's
// text carries what the decoder last said.
TEST(LavcQuiet, NothingReachesStandardError) {
  Library lib;
  TempDir dir;
  const std::string captured = dir.File("stderr.txt");
  std::fflush(stderr);
  const int saved = ::dup(2);
  const int sink = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(sink, 0);
  ASSERT_GE(::dup2(sink, 2), 0);
  ::close(sink);
  std::string garbageText;
  for (const char* name : {"mjpeg", "mpeg4", "xvid", "h264", "bframes-xvid-packed", "bframes-h264", "bframes-mpeg2",
                           "mjpeg-70x46", "h264-36x26"}) {
    Decoder d(FixtureDir() + "/" + name + ".avi");
    const LONG n = AVIStreamLength(d.stream.p);
    for (LONG pos = 0; pos < n; ++pos) (void)d.Get(pos);
    Bytes damaged = ReadAll(FixtureDir() + "/" + name + ".avi");
    for (std::size_t i = damaged.size() / 3; i < damaged.size(); i += 97) damaged[i] ^= 0x5A;
    Decoder broken(dir.Write("damaged.avi", damaged));
    for (LONG pos = n - 1; pos >= 0; pos -= 2) (void)broken.Get(pos);
  }
  {
    Stream v;
    v.format = BitmapFormat(64, 48, 24, Le32("MJPG", 0));
    Decoder d(dir.Write("garbage.avi", BuildAvi({v}, {{0, "dc", Bytes(100, 0x5A), true}})));
    EXPECT_EQ(d.Get(0), nullptr);
    garbageText = kelvor::AviLastErrorText();
  }
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  const Bytes said = ReadAll(captured);
  EXPECT_TRUE(said.empty()) << std::string(said.begin(), said.end());
  EXPECT_NE(garbageText.find("mjpeg: "), std::string::npos) << garbageText;
}

}  // namespace
