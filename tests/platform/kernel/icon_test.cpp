/*
 * Checks icon decoding from .ico bytes and icons made directly from pixels. An image description
 * is turned into file bytes by the builder, decoded, and compared with pixels computed from the
 * same description. The malformed cases start from one valid file, damage a copy and expect a
 * given error code. Decoding works on plain bytes and returns a result object, while the last test
 * goes through icon handles and the last error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <kernel/errors.h>
#include <kernel/icon.h>
#include <kernel/resource.h>

#include "image_builder.h"

using kelvor::test::IcoImage;

namespace {

// Makes a square test image whose pixels depend on both x and y, so swapped axes or flipped rows
// show up. At 4 bits, (5, 6) gives index 17 % 16 = 1. At 32 bits, (3, 2) gives 0xC0400203: blue 3,
// green 2, red 0x40, alpha 0xC0.
IcoImage Image(int side, int bits) {
  IcoImage im;
  im.width = im.height = side;
  im.bits = bits;
  if (bits <= 8) {
    im.palette = kelvor::test::GrayPalette(1 << bits);
    im.pixel = [bits](int x, int y) { return static_cast<std::uint32_t>((x + 2 * y) % (1 << bits)); };
  } else {
    im.pixel = [bits](int x, int y) {
      return static_cast<std::uint32_t>(x) | (static_cast<std::uint32_t>(y) << 8) | 0x00400000u |
             (bits == 32 ? 0xC0000000u : 0u);
    };
  }
  // The diagonal is transparent, so each row has exactly one masked pixel, in a different column.
  im.transparent = [](int x, int y) { return x == y; };
  return im;
}

// Gives the BGRA value the decoder should produce. Up to 24 bits, masked pixels become 0 and the
// rest get alpha 0xFF. For a 1-bit image, (1, 0) is index 1, palette white, so 0xFFFFFFFF.
std::uint32_t Expected(const IcoImage& im, int x, int y) {
  if (im.bits == 32) return im.pixel(x, y);  // alpha given: the mask is not used
  if (im.transparent(x, y)) return 0;
  std::uint32_t p = im.pixel(x, y);
  if (im.bits <= 8) p = im.palette[p];
  return p | 0xFF000000u;
}

TEST(IconDecoder, EveryDepthDecodesWithItsMask) {
  for (int bits : {1, 4, 8, 24, 32}) {
    // 7 and 33 do not fill whole bytes or 32-bit groups at 1 bit per pixel, so row padding is
    // exercised; side 1 holds just one diagonal pixel.
    for (int side : {1, 7, 16, 33}) {
      IcoImage im = Image(side, bits);
      std::vector<std::uint8_t> ico = kelvor::test::BuildIco({im});
      // Exactly the bytes the file has: ASan catches any read past them.
      auto exact = std::make_unique<std::uint8_t[]>(ico.size());
      std::copy(ico.begin(), ico.end(), exact.get());
      auto icon = kelvor::DecodeIco(exact.get(), ico.size(), side);
      ASSERT_TRUE(icon) << bits << " bits, " << side << ": " << icon.error().ToString();
      ASSERT_EQ(icon->width, side);
      ASSERT_EQ(icon->height, side);
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
          ASSERT_EQ(icon->bgra[static_cast<std::size_t>(y * side + x)], Expected(im, x, y))
              << bits << " bits, " << side << " px, at " << x << "," << y;
    }
  }
}

// When every alpha byte is 0 the decoder treats alpha as absent and falls back to the mask. Pixel
// 0 lies on the diagonal and becomes 0; pixel 1 becomes 0xFF000001.
TEST(IconDecoder, ThirtyTwoBitWithoutAlphaUsesTheMask) {
  IcoImage im = Image(8, 32);
  im.pixel = [](int x, int) { return static_cast<std::uint32_t>(x); };  // alpha all 0
  auto ico = kelvor::test::BuildIco({im});
  auto icon = kelvor::DecodeIco(ico.data(), ico.size());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->bgra[0], 0u) << "masked";
  EXPECT_EQ(icon->bgra[1], 0xFF000000u | 1u) << "opaque where the mask is clear";

  // With neither alpha nor mask, nothing marks a pixel transparent, so the whole image is opaque
  // and pixel 0 turns from 0 into opaque black.
  im.omitMask = true;
  ico = kelvor::test::BuildIco({im});
  icon = kelvor::DecodeIco(ico.data(), ico.size());
  ASSERT_TRUE(icon) << "a 32-bit entry may lack its mask";
  EXPECT_EQ(icon->bgra[0], 0xFF000000u);
}

TEST(IconDecoder, ChoosesThePreferredSizeThenTheDeepest) {
  // Size is settled before depth. For 32, the 24-bit entry beats the 4-bit one of the same size,
  // though 32-bit entries exist at 16 and 48. For 40, sizes 32 and 48 are both 8 away and the
  // larger wins.
  auto ico = kelvor::test::BuildIco({Image(16, 32), Image(32, 4), Image(32, 24), Image(48, 32)});
  auto icon = kelvor::DecodeIco(ico.data(), ico.size(), 32);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->bitCount, 24);
  icon = kelvor::DecodeIco(ico.data(), ico.size(), 40);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 48) << "nearest, larger on a tie";
  auto noThirtyTwo = kelvor::test::BuildIco({Image(16, 8), Image(24, 8)});
  icon = kelvor::DecodeIco(noThirtyTwo.data(), noThirtyTwo.size(), 32);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 24);
}

TEST(IconDecoder, PngEntriesAreRefusedCleanly) {
  IcoImage png;
  // The builder returns early for PNG entries, so the unset pixel function is never called.
  png.png = true;
  auto only = kelvor::test::BuildIco({png});
  auto icon = kelvor::DecodeIco(only.data(), only.size());
  ASSERT_FALSE(icon);
  EXPECT_EQ(icon.error().code, ERROR_NOT_SUPPORTED);
  EXPECT_NE(icon.error().message.find("PNG"), std::string::npos);
}

// Damages a valid icon in one place; each must be refused, none may crash.
TEST(IconDecoder, MalformedFilesAreRefused) {
  // A 16x16 8-bit icon: 22 bytes of file header and directory, then 40 of header, 1024 of palette,
  // 256 of pixels and 64 of mask, 1406 in all.
  const std::vector<std::uint8_t> good = kelvor::test::BuildIco({Image(16, 8)});
  const std::size_t entry = kelvor::test::IcoEntryOffset(good, 0);
  using Patch = std::function<void(std::vector<std::uint8_t>&)>;
  // Patches below 22 hit the file header (type at 2, count at 4) or the directory entry (size at
  // 14, data offset at 18); those based on entry hit the bitmap header. The mask case drops the
  // last byte and lowers the recorded size to 1383 to match, so only the mask length is wrong.
  struct Case {
    const char* name;
    Patch patch;
    DWORD code;
  } cases[] = {
      {"empty", [](auto& v) { v.clear(); }, ERROR_INVALID_DATA},
      {"cursor type", [](auto& v) { kelvor::test::SetU16(v, 2, 2); }, ERROR_INVALID_DATA},
      {"no entries", [](auto& v) { kelvor::test::SetU16(v, 4, 0); }, ERROR_INVALID_DATA},
      {"too many entries", [](auto& v) { kelvor::test::SetU16(v, 4, 1000); }, ERROR_INVALID_DATA},
      {"directory cut", [](auto& v) { v.resize(12); }, ERROR_INVALID_DATA},
      {"entry past the end", [](auto& v) { kelvor::test::SetU32(v, 6 + 12, 0xFFFFFFF0u); }, ERROR_INVALID_DATA},
      {"entry size past the end", [](auto& v) { kelvor::test::SetU32(v, 6 + 8, 0x7FFFFFFFu); }, ERROR_INVALID_DATA},
      {"odd height", [entry](auto& v) { kelvor::test::SetU32(v, entry + 8, 31); }, ERROR_INVALID_DATA},
      {"huge width", [entry](auto& v) { kelvor::test::SetU32(v, entry + 4, 0x40000000u); }, ERROR_INVALID_DATA},
      {"negative height", [entry](auto& v) { kelvor::test::SetU32(v, entry + 8, 0xFFFFFFE0u); }, ERROR_INVALID_DATA},
      {"two planes", [entry](auto& v) { kelvor::test::SetU16(v, entry + 12, 2); }, ERROR_INVALID_DATA},
      {"16 bits", [entry](auto& v) { kelvor::test::SetU16(v, entry + 14, 16); }, ERROR_NOT_SUPPORTED},
      {"run-length encoded", [entry](auto& v) { kelvor::test::SetU32(v, entry + 16, 1); }, ERROR_NOT_SUPPORTED},
      {"palette too large", [entry](auto& v) { kelvor::test::SetU32(v, entry + 32, 257); }, ERROR_INVALID_DATA},
      {"header size huge", [entry](auto& v) { kelvor::test::SetU32(v, entry, 0x10000); }, ERROR_INVALID_DATA},
      {"mask cut", [](auto& v) { v.resize(v.size() - 1); kelvor::test::SetU32(v, 6 + 8, static_cast<std::uint32_t>(v.size() - 22)); }, ERROR_INVALID_DATA},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bad = good;
    c.patch(bad);
    auto exact = std::make_unique<std::uint8_t[]>(bad.size() + 1);
    std::copy(bad.begin(), bad.end(), exact.get());
    auto icon = kelvor::DecodeIco(exact.get(), bad.size());
    // Stops here on an unexpected success, because error() below is meaningful only for a failed
    // result.
    ASSERT_FALSE(icon) << c.name;
    EXPECT_EQ(icon.error().code, c.code) << c.name << ": " << icon.error().ToString();
  }
  // Every truncation of a valid file is refused too.
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto exact = std::make_unique<std::uint8_t[]>(n + 1);
    // Copies just the first n bytes. The longest cut, 1405 bytes, lacks only the final mask byte
    // and must still be refused.
    std::copy(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n), exact.get());
    EXPECT_FALSE(kelvor::DecodeIco(exact.get(), n)) << "cut at " << n;
  }
}

TEST(Icons, FromPixelsAreOwnedByTheCaller) {
  std::vector<std::uint32_t> px(6, 0x80112233u);
  HICON icon = kelvor::CreateIconFromPixels(3, 2, px.data());
  ASSERT_NE(icon, 0u);
  // Changing the source after creation shows whether the icon kept its own pixels.
  px[0] = 0;
  IconPixels out{};
  ASSERT_TRUE(GetIconPixels(icon, &out));
  EXPECT_EQ(out.width, 3);
  EXPECT_EQ(out.height, 2);
  EXPECT_EQ(out.bgra[0], 0x80112233u) << "pixels are copied";
  EXPECT_FALSE(GetIconPixels(icon, nullptr));
  EXPECT_TRUE(DestroyIcon(icon));
  // The 6-pixel buffer is far shorter than 257x1, so the dimensions have to be rejected before any
  // pixel is read.
  for (auto [w, h] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{257, 1}, std::pair{-1, 5}}) {
    SetLastError(0);
    EXPECT_EQ(kelvor::CreateIconFromPixels(w, h, px.data()), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(kelvor::CreateIconFromPixels(1, 1, nullptr), 0u);
}

}  // namespace
