// What IKResize does to pixels: which filter each mode and quality word
// picks (told apart by fixtures where the filters differ visibly), that the
// rows read in place and the converted rows scale alike, and that a bad
// target fails and leaves the picture alone.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "dib_builder.h"

namespace {

using iktest::Dib;
using iktest::DibShape;
using iktest::Picture;
using iktest::Record;
using kelvor::imagekit::kResizeBilinear;
using kelvor::imagekit::kResizeNearest;
using kelvor::imagekit::kResizeSmooth;

DibShape Shape24(std::int32_t w, std::int32_t h) {
  DibShape s;
  s.width = w;
  s.height = h;
  s.bitCount = 24;
  return s;
}

std::uint32_t Grey(std::uint32_t v) { return v | v << 8 | v << 16; }

std::uint32_t Noise(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h ^= h >> 11;
  h *= 0x9E3779B1u;
  return h ^ (h >> 16);
}

// Load, resize and export on a record of the given quality.
Picture Scaled(const Dib& dib, int bits, LONG w, LONG h, DWORD mode, std::uint32_t quality) {
  Record record(quality);
  EXPECT_EQ(IKBitmapInit(record.get(), 0, 0, static_cast<DWORD>(bits)), 1u);
  EXPECT_EQ(IKLoadDib(record.get(), dib.header(), dib.bits()), 1u) << kelvor::imagekit::LastErrorText();
  EXPECT_EQ(IKResize(record.get(), w, h, mode), 1u) << kelvor::imagekit::LastErrorText();
  return iktest::TakeExport(IKExportDib(record.get()));
}

std::pair<int, int> Range(const Picture& p) {
  int lo = 255, hi = 0;
  for (std::uint8_t v : p.bgr) {
    lo = std::min(lo, int{v});
    hi = std::max(hi, int{v});
  }
  return {lo, hi};
}

// A 1-pixel black and white checkerboard reduced by 4: averaging gives
// even grey; sampling picks pixels of one parity and keeps the pattern's
// extremes, which on a real picture shows up as aliasing.
TEST(Reduction, CheckerboardBecomesGreyUnlessSampled) {
  Dib dib(Shape24(64, 64), [](int x, int y) { return (x + y) % 2 ? Grey(255) : 0u; });
  const Picture smooth = iktest::TakeExport(iktest::ControlSequence(dib.header(), dib.bits(), 16, 16));
  ASSERT_EQ(smooth.width, 16);
  ASSERT_EQ(smooth.height, 16);
  const auto [lo, hi] = Range(smooth);
  EXPECT_GE(lo, 124);
  EXPECT_LE(hi, 131);

  const Picture sampled = Scaled(dib, 24, 16, 16, kResizeNearest, 1);
  for (std::uint8_t v : sampled.bgr) ASSERT_TRUE(v == 0 || v == 255) << int{v};
}

// Quality 1 averages exactly the 4x4 area each target pixel covers; the
// faster bilinear filter of quality 0 reaches into neighbouring blocks, so a
// checkerboard of 4x4 blocks tells the two apart.
TEST(Reduction, QualityWordChoosesAreaOrBilinear) {
  Dib blocks(Shape24(64, 48), [](int x, int y) { return (x / 4 + y / 4) % 2 ? Grey(255) : 0u; });
  const Picture area = Scaled(blocks, 24, 16, 12, kResizeSmooth, 1);
  const Picture bilinear = Scaled(blocks, 24, 16, 12, kResizeSmooth, 0);
  auto worst = [](const Picture& p) {
    int w = 0;
    for (std::uint8_t v : p.bgr) w = std::max(w, v < 128 ? int{v} : 255 - v);
    return w;
  };
  EXPECT_LE(worst(area), 1);
  EXPECT_GT(worst(bilinear), 40);
}

TEST(Reduction, AreaFilterGivesTheMeanOfEachCoveredBlock) {
  Dib dib(Shape24(64, 48), Noise);
  const Picture out = Scaled(dib, 24, 16, 12, kResizeSmooth, 1);
  ASSERT_EQ(out.width, 16);
  ASSERT_EQ(out.height, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) sum += (Noise(4 * x + i, 4 * y + j) >> (8 * c)) & 0xFF;
        ASSERT_NEAR(out.At(x, y)[c], sum / 16.0, 1.0) << "pixel " << x << "," << y << " channel " << c;
      }
}

struct BoxCase {
  const char* name;
  LONG fx, fy;  // whole-number factors
  LONG dstW, dstH;
};

// Whole-number factors: each side alone, both, odd ones, the most rows a
// 16-bit column sum holds (257) and one more, and the largest block the
// kit averages itself (256 x 256).
const BoxCase kBoxes[] = {
    {"two", 2, 2, 5, 3},           {"four_by_four", 4, 4, 7, 5},   {"three_by_five", 3, 5, 4, 6},
    {"rows_only", 1, 7, 9, 2},     {"columns_only", 8, 1, 3, 4},   {"sixteen", 16, 16, 3, 2},
    {"257_rows", 1, 257, 5, 2},    {"258_rows", 2, 258, 3, 1},     {"largest_block", 256, 256, 2, 2},
    // Blocks of up to 16 pixels and 4 columns take vector loops: widths
    // that leave a tail after whole vectors, and one just past those blocks.
    {"three_by_three_wide", 3, 3, 37, 3}, {"four_by_two_wide", 4, 2, 41, 3}, {"one_by_sixteen_wide", 1, 16, 50, 2},
    {"two_by_eight_wide", 2, 8, 33, 2},   {"four_by_four_wide", 4, 4, 160, 2}, {"five_by_three_wide", 5, 3, 29, 2},
};

class BoxTest : public ::testing::TestWithParam<BoxCase> {};

// Each target pixel is the rounded mean of the block it covers, in both
// row orders, for the caller's rows read in place and for converted ones.
TEST_P(BoxTest, EveryPixelIsTheRoundedMeanOfItsBlock) {
  const BoxCase& c = GetParam();
  const LONG w = c.fx * c.dstW, h = c.fy * c.dstH;
  for (const bool topDown : {false, true}) {
    for (const int bits : {24, 32}) {
      SCOPED_TRACE(std::string(topDown ? "top-down " : "bottom-up ") + std::to_string(bits) + " bits");
      DibShape s = Shape24(w, topDown ? -h : h);
      s.bitCount = static_cast<std::uint16_t>(bits);
      Dib dib(s, [](int x, int y) { return Noise(x, y) & 0xFFFFFF; });
      const Picture out = Scaled(dib, bits, c.dstW, c.dstH, kResizeSmooth, 1);
      ASSERT_EQ(out.width, c.dstW);
      ASSERT_EQ(out.height, c.dstH);
      const std::uint32_t n = static_cast<std::uint32_t>(c.fx * c.fy);
      for (int y = 0; y < c.dstH; ++y)
        for (int x = 0; x < c.dstW; ++x)
          for (int ch = 0; ch < 3; ++ch) {
            std::uint32_t sum = 0;
            for (int j = 0; j < c.fy; ++j)
              for (int i = 0; i < c.fx; ++i) sum += (Noise(c.fx * x + i, c.fy * y + j) >> (8 * ch)) & 0xFF;
            ASSERT_EQ(out.At(x, y)[ch], (sum + n / 2) / n) << "pixel " << x << "," << y << " channel " << ch;
          }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(WholeFactors, BoxTest, ::testing::ValuesIn(kBoxes),
                         [](const ::testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

// Sums that sit right on the rounding edges: a block of 255s must stay 255
// (no overflow of the sums), and blocks whose mean is k + 1/2 exactly or
// just below it must round up and down.
TEST(Reduction, BlockMeansRoundAtTheirEdges) {
  struct Edge {
    LONG fx, fy;
    std::function<std::uint32_t(int, int)> value;
    std::uint8_t expected;
  };
  const Edge edges[] = {
      {256, 256, [](int, int) { return 0xFFFFFFu; }, 255},
      {1, 300, [](int, int) { return 0xFFFFFFu; }, 255},
      {2, 1, [](int x, int) { return Grey(x % 2 ? 11u : 10u); }, 11},                     // 10.5
      {3, 1, [](int x, int) { return Grey(x % 3 == 0 ? 11u : 10u); }, 10},                // 10.33
      {3, 1, [](int x, int) { return Grey(x % 3 == 0 ? 10u : 11u); }, 11},                // 10.67
      {256, 256, [](int x, int) { return Grey(x < 128 ? 1u : 0u); }, 1},                   // 0.5
      {256, 256, [](int x, int y) { return Grey(x < 128 && x + y > 0 ? 1u : 0u); }, 0},    // 0.49998
      {256, 256, [](int x, int) { return Grey(x < 128 ? 255u : 254u); }, 255},             // 254.5
      {255, 257, [](int x, int y) { return Grey((x + y) % 2 ? 200u : 201u); }, 201},      // 200.5 and a bit
      {4, 4, [](int, int) { return 0xFFFFFFu; }, 255},
      {4, 4, [](int x, int y) { return Grey(x + 4 * y < 8 ? 11u : 10u); }, 11},            // 10.5
      {4, 4, [](int x, int y) { return Grey(x + 4 * y < 7 ? 11u : 10u); }, 10},            // 10.44
      {3, 5, [](int x, int y) { return Grey(x + 3 * y < 8 ? 201u : 200u); }, 201},         // 200.53
      {3, 5, [](int x, int y) { return Grey(x + 3 * y < 7 ? 201u : 200u); }, 200},         // 200.47
      {2, 2, [](int x, int y) { return Grey(x + y == 0 ? 254u : 255u); }, 255},            // 254.75
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(std::to_string(e.fx) + " x " + std::to_string(e.fy) + " expecting " + std::to_string(e.expected));
    Dib dib(Shape24(e.fx, e.fy), e.value);
    const Picture out = Scaled(dib, 24, 1, 1, kResizeSmooth, 1);
    ASSERT_EQ(out.width, 1);
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.At(0, 0)[ch], e.expected) << "channel " << ch;
  }
}

// Enlarging in mode 2 is bicubic: its negative lobes overshoot a step
// between two greys, which bilinear interpolation never does.
TEST(Enlargement, SmoothModeIsBicubic) {
  Dib step(Shape24(8, 8), [](int x, int) { return Grey(x < 4 ? 64 : 192); });
  const auto [lo, hi] = Range(Scaled(step, 24, 32, 32, kResizeSmooth, 1));
  EXPECT_TRUE(lo < 64 || hi > 192) << lo << ".." << hi;
  const auto [blo, bhi] = Range(Scaled(step, 24, 32, 32, kResizeBilinear, 1));
  EXPECT_GE(blo, 64);
  EXPECT_LE(bhi, 192);
}

struct UniformCase {
  const char* name;
  DWORD mode;
  std::uint32_t quality;
  LONG srcW, srcH, dstW, dstH;
};

const UniformCase kUniform[] = {
    {"nearest_reduce", kResizeNearest, 1, 10, 10, 3, 7},
    {"bilinear_mixed", kResizeBilinear, 1, 10, 10, 25, 4},
    {"area_reduce", kResizeSmooth, 1, 40, 30, 7, 5},
    {"fast_reduce", kResizeSmooth, 0, 40, 30, 7, 5},
    {"bicubic_enlarge", kResizeSmooth, 1, 5, 5, 13, 11},
    {"one_pixel_enlarged", kResizeSmooth, 1, 1, 1, 9, 4},
    {"long_row", kResizeSmooth, 1, 1000, 1, 100, 1},
    {"tall_column_4096_to_1", kResizeSmooth, 1, 1, 4096, 1, 1},
    {"wide_row_8192_to_2", kResizeBilinear, 1, 8192, 2, 2, 1},
    {"just_below_copy_ratio", kResizeSmooth, 1, 3, 630, 1, 10},
    // libswscale refuses bilinear for this shape (found by fuzzing).
    {"fast_row_to_tall_thin", kResizeSmooth, 0, 514, 1, 5, 63},
};

class UniformTest : public ::testing::TestWithParam<UniformCase> {};

// A picture of one colour keeps it under every filter and ratio (the
// extreme ratios are where rounding drifts).
TEST_P(UniformTest, OneColourStaysThatColour) {
  const UniformCase& c = GetParam();
  Dib dib(Shape24(c.srcW, c.srcH), [](int, int) { return 0x11C863u; });
  const Picture out = Scaled(dib, 24, c.dstW, c.dstH, c.mode, c.quality);
  ASSERT_EQ(out.width, c.dstW);
  ASSERT_EQ(out.height, c.dstH);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      ASSERT_NEAR(out.At(x, y)[0], 0x63, 1) << x << "," << y;
      ASSERT_NEAR(out.At(x, y)[1], 0xC8, 1) << x << "," << y;
      ASSERT_NEAR(out.At(x, y)[2], 0x11, 1) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, UniformTest, ::testing::ValuesIn(kUniform),
                         [](const ::testing::TestParamInfo<UniformCase>& i) { return std::string(i.param.name); });

TEST(SameSize, EveryModeKeepsThePixelsExactly) {
  Dib dib(Shape24(7, 5), Noise);
  const Picture plain = [&] {
    Record r;
    EXPECT_EQ(IKBitmapInit(r.get(), 0, 0, 24), 1u);
    EXPECT_EQ(IKLoadDib(r.get(), dib.header(), dib.bits()), 1u);
    return iktest::TakeExport(IKExportDib(r.get()));
  }();
  for (DWORD mode : {kResizeNearest, kResizeBilinear, kResizeSmooth})
    EXPECT_EQ(Scaled(dib, 24, 7, 5, mode, 1).bgr, plain.bgr) << "mode " << mode;
}

// Resizing twice reads the kit's own rows the second time.
TEST(SameSize, SecondResizeWorksOnTheFirstResult) {
  Dib dib(Shape24(40, 40), [](int, int) { return 0x204060u; });
  Record r;
  ASSERT_EQ(IKBitmapInit(r.get(), 0, 0, 24), 1u);
  ASSERT_EQ(IKLoadDib(r.get(), dib.header(), dib.bits()), 1u);
  ASSERT_EQ(IKResize(r.get(), 20, 20, kResizeSmooth), 1u);
  ASSERT_EQ(IKResize(r.get(), 5, 3, kResizeSmooth), 1u);
  const Picture out = iktest::TakeExport(IKExportDib(r.get()));
  ASSERT_EQ(out.width, 5);
  ASSERT_EQ(out.height, 3);
  EXPECT_NEAR(out.At(4, 2)[0], 0x60, 1);
}

struct ViewCase {
  const char* name;
  LONG w, h, dstW, dstH;
  DWORD mode;
  bool topDown;
  std::size_t spare;  // bytes after the rows in the 24-bit block
};

const ViewCase kViews[] = {
    {"reduce", 37, 29, 10, 8, kResizeSmooth, false, 0},
    {"reduce_topdown", 37, 29, 10, 8, kResizeSmooth, true, 0},
    {"enlarge", 37, 29, 80, 70, kResizeSmooth, false, 0},
    {"one_row", 37, 1, 5, 1, kResizeSmooth, false, 0},
    {"one_row_topdown", 37, 1, 5, 2, kResizeBilinear, true, 0},
    {"nearest", 37, 29, 10, 8, kResizeNearest, false, 0},
    {"bilinear_topdown", 37, 29, 10, 8, kResizeBilinear, true, 0},
    {"room_after_rows", 37, 29, 10, 8, kResizeSmooth, false, 256},
};

class ViewTest : public ::testing::TestWithParam<ViewCase> {};

// 24-bit rows are scaled where they lie, the last stored row from a padded
// copy; 32-bit rows are first converted into the kit's own buffer. Both
// routes hand the scaler the same colours, so the results must be equal.
TEST_P(ViewTest, RowsReadInPlaceScaleLikeConvertedRows) {
  const ViewCase& c = GetParam();
  DibShape s24 = Shape24(c.w, c.topDown ? -c.h : c.h);
  DibShape s32 = s24;
  s32.bitCount = 32;
  auto colour = [](int x, int y) { return Noise(x, y) & 0xFFFFFF; };
  Dib in24(s24, colour, c.spare);
  Dib in32(s32, [&](int x, int y) { return colour(x, y) | 0xAB000000u; });
  const Picture a = Scaled(in24, 24, c.dstW, c.dstH, c.mode, 1);
  const Picture b = Scaled(in32, 32, c.dstW, c.dstH, c.mode, 1);
  ASSERT_EQ(a.width, c.dstW);
  ASSERT_EQ(a.height, c.dstH);
  EXPECT_EQ(a.bgr, b.bgr);
}

INSTANTIATE_TEST_SUITE_P(Routes, ViewTest, ::testing::ValuesIn(kViews),
                         [](const ::testing::TestParamInfo<ViewCase>& i) { return std::string(i.param.name); });

struct TargetCase {
  const char* name;
  LONG w, h;
  DWORD mode;
};

const TargetCase kBadTargets[] = {
    {"zero_width", 0, 5, kResizeSmooth},
    {"zero_height", 5, 0, kResizeSmooth},
    {"zero_both", 0, 0, kResizeSmooth},
    {"negative_width", -1, 5, kResizeSmooth},
    {"negative_height", 5, -7, kResizeSmooth},
    {"most_negative", INT_MIN, INT_MIN, kResizeSmooth},
    {"side_above_limit", 65537, 1, kResizeSmooth},
    {"pixels_above_limit", 65536, 65536, kResizeSmooth},
    {"unknown_mode", 5, 5, 3},
    {"huge_mode", 5, 5, 0xFFFFFFFF},
};

class BadTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(BadTargetTest, FailsWithInvalidParameterAndKeepsThePicture) {
  const TargetCase& c = GetParam();
  Dib dib(Shape24(6, 4), Noise);
  for (const bool resizedFirst : {false, true}) {  // the caller's rows, then the kit's own
    Record r;
    ASSERT_EQ(IKBitmapInit(r.get(), 0, 0, 24), 1u);
    ASSERT_EQ(IKLoadDib(r.get(), dib.header(), dib.bits()), 1u);
    if (resizedFirst) {
      ASSERT_EQ(IKResize(r.get(), 6, 4, kResizeSmooth), 1u);
    }
    const Picture before = iktest::TakeExport(IKExportDib(r.get()));
    SetLastError(0);
    EXPECT_EQ(IKResize(r.get(), c.w, c.h, c.mode), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(kelvor::imagekit::LastErrorText().empty());
    const Picture after = iktest::TakeExport(IKExportDib(r.get()));
    EXPECT_EQ(after.width, 6);
    EXPECT_EQ(after.bgr, before.bgr);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, BadTargetTest, ::testing::ValuesIn(kBadTargets),
                         [](const ::testing::TestParamInfo<TargetCase>& i) { return std::string(i.param.name); });

}  // namespace
