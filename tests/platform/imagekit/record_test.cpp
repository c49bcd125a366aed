// The bitmap record's life as the control drives it, the settings record,
// and calls on records the kit did not make. Leaks of pixel data (an Init
// that does not free what the record held, a Free that misses) are caught
// by LeakSanitizer in the sanitizer build, which fails the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "dib_builder.h"

namespace {

using iktest::Dib;
using iktest::DibShape;
using iktest::Picture;
using iktest::Record;
using namespace kelvor::imagekit;

bool OwnsPixels(const Record& r) { return (r.Word(kRecordFlagsOffset) & kRecordOwnsPixels) != 0; }

DibShape Shape(std::uint16_t bits, std::int32_t w = 6, std::int32_t h = 4) {
  DibShape s;
  s.width = w;
  s.height = h;
  s.bitCount = bits;
  return s;
}

// The words the caller owns survive every call, and bit 0 tells when the
// record holds pixel data, exactly as the control relies on.
TEST(Lifecycle, ControlSequenceKeepsTheQualityWordAndReportsOwnership) {
  for (const std::uint32_t quality : {0u, 1u, 0xDEADBEEFu}) {
    Dib dib(Shape(8), [](int x, int y) { return static_cast<std::uint32_t>(x + y); });
    Record r(quality);
    auto keeps = [&] { EXPECT_EQ(r.Word(kRecordQualityOffset), quality); };
    EXPECT_EQ(IKBitmapInit(r.get(), 1, 1, 1), 1u);
    keeps();
    EXPECT_TRUE(OwnsPixels(r));
    EXPECT_EQ(IKBitmapInit(r.get(), 0, 0, 8), 1u);  // frees the 1x1 picture
    keeps();
    EXPECT_FALSE(OwnsPixels(r));
    EXPECT_EQ(IKLoadDib(r.get(), dib.header(), dib.bits()), 1u);
    keeps();
    EXPECT_TRUE(OwnsPixels(r));
    EXPECT_EQ(IKResize(r.get(), 3, 2, kResizeSmooth), 1u);
    keeps();
    const Picture out = iktest::TakeExport(IKExportDib(r.get()));
    EXPECT_EQ(out.width, 3);
    keeps();
    EXPECT_EQ(IKBitmapFree(r.get()), 1u);
    keeps();
    EXPECT_FALSE(OwnsPixels(r));
  }
}

TEST(Lifecycle, InitMakesABlackPictureOrNone) {
  Record r;
  ASSERT_EQ(IKBitmapInit(r.get(), 3, 2, 8), 1u);
  const Picture black = iktest::TakeExport(IKExportDib(r.get()));
  EXPECT_EQ(black.width, 3);
  EXPECT_EQ(black.height, 2);
  EXPECT_EQ(black.bgr, std::vector<std::uint8_t>(18, 0));

  ASSERT_EQ(IKBitmapInit(r.get(), 0, 5, 24), 1u);
  EXPECT_FALSE(OwnsPixels(r));
  SetLastError(0);
  EXPECT_EQ(IKExportDib(r.get()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(IKResize(r.get(), 2, 2, kResizeSmooth), 0u);
}

struct InitCase {
  const char* name;
  LONG w, h;
  DWORD bits;
};

const InitCase kBadInits[] = {
    {"negative_width", -1, 1, 24},     {"negative_height", 1, -1, 24},
    {"width_above_limit", 65537, 1, 24}, {"height_above_limit", 1, 65537, 8},
    {"pixels_above_limit", 20000, 20000, 24}, {"depth_0", 1, 1, 0},
    {"depth_2", 1, 1, 2},             {"depth_7", 1, 1, 7},
    {"depth_33", 1, 1, 33},
};

class BadInitTest : public ::testing::TestWithParam<InitCase> {};

// A refused Init still frees what the record held and leaves a record
// with nothing in it, so a caller that then skips Free leaks nothing.
TEST_P(BadInitTest, RefusesAndLeavesNoData) {
  const InitCase& c = GetParam();
  Record r;
  ASSERT_EQ(IKBitmapInit(r.get(), 2, 2, 24), 1u);
  SetLastError(0);
  EXPECT_EQ(IKBitmapInit(r.get(), c.w, c.h, c.bits), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(OwnsPixels(r));
  EXPECT_EQ(IKExportDib(r.get()), 0u);
  EXPECT_EQ(IKBitmapFree(r.get()), 1u);
}

INSTANTIATE_TEST_SUITE_P(Init, BadInitTest, ::testing::ValuesIn(kBadInits),
                         [](const ::testing::TestParamInfo<InitCase>& i) { return std::string(i.param.name); });

TEST(Lifecycle, FreeForgetsThePictureAndMayBeRepeated) {
  Dib dib(Shape(24), [](int, int) { return 0x112233u; });
  Record r;
  ASSERT_EQ(IKBitmapInit(r.get(), 0, 0, 24), 1u);
  ASSERT_EQ(IKLoadDib(r.get(), dib.header(), dib.bits()), 1u);  // rows read in place: no pixel data yet
  EXPECT_EQ(IKBitmapFree(r.get()), 1u);
  EXPECT_EQ(IKExportDib(r.get()), 0u);
  EXPECT_EQ(IKResize(r.get(), 2, 2, kResizeSmooth), 0u);
  EXPECT_EQ(IKBitmapFree(r.get()), 1u);
  // And the record can be made again.
  ASSERT_EQ(IKBitmapInit(r.get(), 0, 0, 24), 1u);
  ASSERT_EQ(IKLoadDib(r.get(), dib.header(), dib.bits()), 1u);
  EXPECT_EQ(iktest::TakeExport(IKExportDib(r.get())).width, 6);
}

// Bit 0 set on memory the kit never wrote (the caller forgot to clear it):
// freeing the noise would be a wild free, which the sanitizer build turns
// into a crash. Free refuses; Init frees nothing and goes on.
TEST(ForeignRecords, NoiseWithBitZeroSetIsNeverFreed) {
  Record r;
  r.SetWord(kRecordFlagsOffset, r.Word(kRecordFlagsOffset) | kRecordOwnsPixels);
  SetLastError(0);
  EXPECT_EQ(IKBitmapFree(r.get()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  r.SetWord(kRecordFlagsOffset, r.Word(kRecordFlagsOffset) | kRecordOwnsPixels);
  EXPECT_EQ(IKBitmapInit(r.get(), 2, 2, 24), 1u);
  EXPECT_EQ(iktest::TakeExport(IKExportDib(r.get())).width, 2);
}

TEST(ForeignRecords, RecordsInitNeverMadeAreRefused) {
  Dib dib(Shape(24), [](int, int) { return 0u; });
  Record r;  // noise, bit 0 clear
  SetLastError(0);
  EXPECT_EQ(IKLoadDib(r.get(), dib.header(), dib.bits()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(IKResize(r.get(), 2, 2, kResizeSmooth), 0u);
  EXPECT_EQ(IKExportDib(r.get()), 0u);
  EXPECT_EQ(IKBitmapFree(r.get()), 1u);  // nothing to free
}

TEST(ForeignRecords, NullAddressesAreRefused) {
  Dib dib(Shape(24), [](int, int) { return 0u; });
  SetLastError(0);
  EXPECT_EQ(IKGetSettings(nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(IKBitmapInit(nullptr, 1, 1, 1), 0u);
  EXPECT_EQ(IKLoadDib(nullptr, dib.header(), dib.bits()), 0u);
  EXPECT_EQ(IKResize(nullptr, 1, 1, kResizeSmooth), 0u);
  EXPECT_EQ(IKExportDib(nullptr), 0u);
  EXPECT_EQ(IKBitmapFree(nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Records on different threads are independent, each with its own last
// error text.
TEST(Threads, RecordsOnTwoThreadsDoNotMeet) {
  auto work = [](std::uint32_t colour, int* ok) {
    Dib dib(Shape(24, 40, 30), [&](int, int) { return colour; });
    for (int i = 0; i < 20; ++i) {
      const Picture p = iktest::TakeExport(iktest::ControlSequence(dib.header(), dib.bits(), 10, 10));
      if (p.width == 10 && p.height == 10 && p.At(3, 3)[0] == (colour & 0xFF)) ++*ok;
    }
  };
  int a = 0, b = 0;
  std::thread t1(work, 0x102030u, &a), t2(work, 0x405060u, &b);
  t1.join();
  t2.join();
  EXPECT_EQ(a, 20);
  EXPECT_EQ(b, 20);
}

struct EnvCase {
  const char* name;
  const char* value;  // nullptr: unset
  std::uint32_t fast;
};

const EnvCase kEnv[] = {
    {"unset", nullptr, 0}, {"empty", "", 0},      {"zero", "0", 0},        {"zero_point_zero", "0.0", 0},
    {"one", "1", 1},       {"two", "2", 1},       {"negative", "-1", 1},   {"fraction", "0.5", 1},
    {"word", "yes", 0},    {"trailing", "1x", 0}, {"not_a_number", "nan", 0},
};

class SettingsTest : public ::testing::TestWithParam<EnvCase> {};

TEST_P(SettingsTest, FastResizeWordFollowsTheEnvironment) {
  const EnvCase& c = GetParam();
  if (c.value) {
    ASSERT_EQ(setenv("KELVOR_IMAGEKIT_FAST_RESIZE", c.value, 1), 0);
  } else {
    ASSERT_EQ(unsetenv("KELVOR_IMAGEKIT_FAST_RESIZE"), 0);
  }
  std::uint8_t bytes[kSettingsBytes + 16];
  std::memset(bytes, 0xCC, sizeof bytes);
  ASSERT_EQ(IKGetSettings(bytes), 1u);
  Settings s;
  std::memcpy(&s, bytes, sizeof s);
  std::uint32_t word60 = 0;
  std::memcpy(&word60, bytes + 60, 4);
  EXPECT_EQ(word60, c.fast);
  EXPECT_EQ(s.size, kSettingsBytes);
  EXPECT_EQ(s.version, kSettingsVersion);
  EXPECT_EQ(s.outputBitCount, 24u);
  EXPECT_EQ(s.inputDepths, (1u << 0) | (1u << 3) | (1u << 7) | (1u << 15) | (1u << 23) | (1u << 31));
  for (std::size_t i = kSettingsBytes; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0xCC) << "byte " << i;
  unsetenv("KELVOR_IMAGEKIT_FAST_RESIZE");
}

INSTANTIATE_TEST_SUITE_P(Environment, SettingsTest, ::testing::ValuesIn(kEnv),
                         [](const ::testing::TestParamInfo<EnvCase>& i) { return std::string(i.param.name); });

}  // namespace
