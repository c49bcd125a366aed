// The resize target on its own (every worked size, the zero and negative
// requests, no floating-point trap), the readability check a block passes
// before the kit sees it, and CDibImage::Resize against the real kit.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include <imagekit/imagekit.h>

#include "dib/dib_image.h"
#include "tests/drawing/dib_maker.h"
#include "tests/frames/dib_helpers.h"

namespace {

using namespace frames_test;

constexpr Rgb kRed = 0xFF0000;
constexpr Rgb kBlue = 0x0000FF;

struct TargetCase {
  LONG W, H, w, h;
  LONG cx, cy;
};

const std::vector<TargetCase> kTargets = {
    {320, 240, 160, 160, 160, 120},
    {240, 320, 160, 160, 120, 160},
    {640, 480, 100, 100, 100, 75},
    {352, 288, 160, 120, 146, 120},
    {100, 50, 200, 40, 80, 40},
    {1000, 1, 100, 100, 100, 1},
    {50, 50, 100, 200, 100, 101},  // enlarges: the width governs, the height is rounded up from it
    {160, 120, 160, 120, 160, 120},
    {320, 240, 0, 100, 0, 1},      // 0 → 1 comes before the clamp to the request
    {320, 240, 0, 0, 0, 0},
    {320, 240, -1, 100, -1, 100},  // a negative request is only clamped to
    {0, 0, 100, 100, 100, 100},    // an empty source: 0.5 / 0 saturates, then the clamp
    {0, 0, 0, 0, 0, 0},            // 0 / 0 everywhere
};

TEST(DibResizeTarget, ReproducesEveryWorkedSizeAndTheZeroRequests) {
  for (const TargetCase& c : kTargets) {
    const DibSize got = DibResizeTarget(c.W, c.H, c.w, c.h);
    EXPECT_EQ(got.cx, c.cx) << c.W << "x" << c.H << " into " << c.w << "x" << c.h;
    EXPECT_EQ(got.cy, c.cy) << c.W << "x" << c.H << " into " << c.w << "x" << c.h;
  }
}

// A host that runs with traps on: zero requests divide by zero and compare
// NaNs, which must neither trap nor leave a flag raised.
TEST(DibResizeTarget, NeverTrapsAHostWithFloatingPointTrapsOn) {
  std::feclearexcept(FE_ALL_EXCEPT);
  ASSERT_NE(feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW), -1);
  for (const TargetCase& c : kTargets) (void)DibResizeTarget(c.W, c.H, c.w, c.h);
  (void)DibResizeTarget(-320, 240, 0, 0);
  (void)DibResizeTarget(2147483647, 2147483647, 1, 0);
  const int raised = std::fetestexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
  (void)fedisableexcept(FE_ALL_EXCEPT);
  EXPECT_EQ(raised, 0);
}

// --- the readability check ------------------------------------------------------------------

// A copy of block with its header changed by edit and its size cut to
// bytes (0: kept); the caller owns it.
HGLOBAL Altered(HGLOBAL block, const std::function<void(BITMAPINFOHEADER&)>& edit, SIZE_T bytes = 0) {
  const SIZE_T size = bytes ? bytes : GlobalSize(block);
  const HGLOBAL copy = GlobalAlloc(GHND, size);
  auto* to = static_cast<std::uint8_t*>(GlobalLock(copy));
  const auto* from = static_cast<const std::uint8_t*>(GlobalLock(block));
  std::memcpy(to, from, std::min(size, GlobalSize(block)));
  BITMAPINFOHEADER h;
  std::memcpy(&h, to, sizeof h);
  if (edit) edit(h);
  std::memcpy(to, &h, sizeof h);
  (void)GlobalUnlock(block);
  (void)GlobalUnlock(copy);
  return copy;
}

// A host's block is checked by the kit against its own size before a row
// is read: what it refuses gives no picture, and leaves the source as it was.
TEST(DibResizeSource, WhatTheKitRefusesGivesNoPicture) {
  const HGLOBAL good = MakeDib24(8, 6, [](LONG) { return kRed; });
  const SIZE_T full = GlobalSize(good);
  struct Case {
    const char* name;
    std::function<void(BITMAPINFOHEADER&)> edit;
    SIZE_T bytes;
    bool resizes;
  };
  const std::vector<Case> cases = {
      {"as made", nullptr, 0, true},
      {"top-down", [](BITMAPINFOHEADER& h) { h.biHeight = -6; }, 0, true},
      {"one byte short", nullptr, full - 1, false},
      {"rows announced past the end", [](BITMAPINFOHEADER& h) { h.biHeight = 7; }, 0, false},
      {"height -2^31", [](BITMAPINFOHEADER& h) { h.biHeight = INT32_MIN; }, 0, false},
      {"huge width", [](BITMAPINFOHEADER& h) { h.biWidth = INT32_MAX; }, 0, false},
      {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -8; }, 0, false},
      {"header of 130 bytes", [](BITMAPINFOHEADER& h) { h.biSize = 130; }, 0, false},
      {"24-bit bit fields", [](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; }, 0, false},
      // The masks are then the first row's red pixels: no single runs of bits.
      {"16-bit bit fields over 24-bit rows", [](BITMAPINFOHEADER& h) { h.biBitCount = 16; h.biCompression = BI_BITFIELDS; },
       0, false},
      {"16-bit RGB", [](BITMAPINFOHEADER& h) { h.biBitCount = 16; }, 0, true},
      {"2 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 2; }, 0, false},
  };
  for (const Case& c : cases) {
    const HGLOBAL block = Altered(good, c.edit, c.bytes);
    const CDibImage dib(block);
    ASSERT_TRUE(dib.m_hDib) << c.name << ": the holder itself refused the block";
    EXPECT_EQ(dib.Resize(4, 3) != nullptr, c.resizes) << c.name << ": " << kelvor::imagekit::LastErrorText();
    (void)GlobalFree(block);
  }
  EXPECT_EQ(CDibImage().Resize(4, 3), nullptr);
  (void)GlobalFree(good);
}

// The rows of a deeper picture follow the optional colour table its header
// announces, and run-length codes are the picture they mean: a same-size
// resize shows exactly the source's pixels.
TEST(DibResizeSource, TabledAndRunLengthSourcesResizeFromTheirRows) {
  {
    const HGLOBAL plain = MakeDib24(8, 6, [](LONG) { return kRed; });
    const SIZE_T size = GlobalSize(plain);
    constexpr SIZE_T kTable = 4 * 4;
    const HGLOBAL tabled = GlobalAlloc(GMEM_MOVEABLE, size + kTable);
    auto* to = static_cast<std::uint8_t*>(GlobalLock(tabled));
    const auto* from = static_cast<const std::uint8_t*>(GlobalLock(plain));
    ASSERT_TRUE(to && from);
    std::memcpy(to, from, 40);
    std::memset(to + 40, 0x80, kTable);  // grey entries nobody indexes
    std::memcpy(to + 40 + kTable, from + 40, size - 40);
    to[32] = 4;  // biClrUsed
    (void)GlobalUnlock(plain);
    (void)GlobalUnlock(tabled);
    const CDibImage dib(tabled);
    const auto resized = dib.Resize(8, 6);
    ASSERT_NE(resized, nullptr) << kelvor::imagekit::LastErrorText();
    const DibView view = Read24(resized->m_hDib);
    ASSERT_TRUE(view.ok);
    for (LONG y = 0; y < 6; ++y)
      for (LONG x = 0; x < 8; ++x) ASSERT_EQ(view.at(x, y), kRed) << x << "," << y;
    (void)GlobalFree(plain);
    (void)GlobalFree(tabled);
  }
  for (const WORD bits : {WORD{8}, WORD{4}}) {
    SCOPED_TRACE(bits);
    const drawtest::MadeDib rle = drawtest::RunLengthDib(bits);
    const HGLOBAL block = drawtest::ToBlock(rle.bytes);
    const CDibImage dib(block);
    const auto resized = dib.Resize(rle.width, rle.rows);
    ASSERT_NE(resized, nullptr) << kelvor::imagekit::LastErrorText();
    const DibView view = Read24(resized->m_hDib);
    ASSERT_TRUE(view.ok);
    for (LONG y = 0; y < rle.rows; ++y)
      for (LONG x = 0; x < rle.width; ++x) EXPECT_EQ(view.at(x, y), rle.At(x, y)) << x << "," << y;
    (void)GlobalFree(block);
  }
}

// --- Resize through the kit -----------------------------------------------------------------

// Top half red, bottom half blue, so an upside-down result shows.
Rgb RedOverBlue(LONG y, LONG rows) { return y < rows / 2 ? kRed : kBlue; }

std::vector<std::uint8_t> BytesOf(HGLOBAL block) {
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block));
  std::vector<std::uint8_t> bytes(p, p + GlobalSize(block));
  (void)GlobalUnlock(block);
  return bytes;
}

TEST(DibResize, MakesAScaledUprightCopyAndLeavesTheSourceAlone) {
  for (const LONG height : {240, -240}) {  // bottom-up and top-down rows
    SCOPED_TRACE(height);
    const HGLOBAL block = MakeDib24(320, height, [](LONG y) { return RedOverBlue(y, 240); });
    auto source = std::make_unique<CDibImage>(block);
    (void)GlobalFree(block);
    const std::vector<std::uint8_t> before = BytesOf(source->m_hDib);
    const BITMAPINFOHEADER header = source->m_bih;
    const HGLOBAL held = source->m_hDib;

    std::unique_ptr<CDibImage> result = source->Resize(160, 160);
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->m_hDib);
    EXPECT_NE(result->m_hDib, held);
    EXPECT_EQ(source->m_hDib, held);
    EXPECT_EQ(std::memcmp(&source->m_bih, &header, sizeof header), 0);
    EXPECT_EQ(BytesOf(source->m_hDib), before);

    // The source may go first: the result is a block of its own.
    source.reset();
    const DibView view = Read24(result->m_hDib);
    ASSERT_TRUE(view.ok);
    EXPECT_EQ(view.header.biWidth, 160);
    EXPECT_EQ(view.header.biHeight, 120);  // 240 rows by their count, written bottom-up
    EXPECT_EQ(view.at(80, 5), kRed);
    EXPECT_EQ(view.at(80, 114), kBlue);
  }
}

TEST(DibResize, GivesNoneAndLeavesNothingBehindWhenRefused) {
  const HGLOBAL good = MakeDib24(32, 24, [](LONG y) { return RedOverBlue(y, 24); });
  struct Case {
    const char* name;
    HGLOBAL block;
    LONG w, h;
  };
  const std::vector<Case> cases = {
      {"a target the kit refuses (-1 wide)", Altered(good, nullptr), -1, 10},
      {"a target of 0 x 1", Altered(good, nullptr), 0, 10},
      {"rows past the block", Altered(good, [](BITMAPINFOHEADER& h) { h.biHeight = 240; }), 16, 16},
      {"unknown header", Altered(good, [](BITMAPINFOHEADER& h) { h.biSize = 44; }), 16, 16},
  };
  for (const Case& c : cases) {
    const CDibImage source(c.block);
    const std::vector<std::uint8_t> before = BytesOf(source.m_hDib);
    EXPECT_EQ(source.Resize(c.w, c.h), nullptr) << c.name;
    EXPECT_EQ(BytesOf(source.m_hDib), before) << c.name;
    (void)GlobalFree(c.block);
  }
  EXPECT_EQ(CDibImage().Resize(16, 16), nullptr) << "an empty holder";
  (void)GlobalFree(good);
}

}  // namespace
