// Text through FreeType and fontconfig: real glyphs where the extent says,
// in the text colour, with the background mode, alignment, word breaks and
// clipping of DrawTextA, and bad handles refused.

#include <string>

#include "gdi_test_support.h"

using namespace gditest;

namespace {

// Text is drawn on plain surfaces and then judged by its ink, the pixels that no longer have the
// background colour. Most checks compare the ink's box or pixel count with the measured extent,
// the rectangle or another drawing, with some tolerance, because exact glyph pixels depend on the
// font and its rasteriser. Background filling and text colour are checked on the pixels
// themselves. A DC with no font selected uses its default, which is why an extent measured on one
// DC can serve for another.
constexpr COLORREF kWhite = RGB(255, 255, 255);

// The box of pixels that differ from the background colour; empty when none.
struct Ink {
  // The start values lie beyond any surface, so the first ink pixel replaces all four. With no ink
  // they remain and the width and height mean nothing, so Empty has to be checked first.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int pixels = 0;
  bool Empty() const { return pixels == 0; }
  // Both edges are inclusive: ink from column 10 to column 12 is 3 wide.
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};
// Any difference from the background counts, so the faint edge pixels of anti-aliased glyphs
// belong to the box too.
Ink InkOf(HDC dc, COLORREF background) {
  const kelvor::gdi::SurfaceImage img = Pixels(dc);
  Ink ink;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (At(img, x, y) != background) {
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
        ++ink.pixels;
      }
  return ink;
}

// CreateFontA takes a negative height as the character height and a positive one as the whole
// cell, hence the sign change. The caller owns the font and deletes it.
HFONT Font(int height, LONG weight = FW_NORMAL) {
  return CreateFontA(-height, 0, 0, 0, weight, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans");
}

TEST(Text, GlyphsLieWithinTheExtentInTheTextColour) {
  ScopedDc dc(200, 60, kWhite);
  ASSERT_NE(dc.get(), 0u);
  SetTextColor(dc, RGB(0, 0, 0));
  SIZE extent{};
  // A count of -1 means the text runs to its terminating zero.
  ASSERT_TRUE(GetTextExtentPoint32A(dc, "Kelvor 42", -1, &extent));
  EXPECT_GT(extent.cx, 40);
  EXPECT_GE(extent.cy, 13);
  ASSERT_TRUE(TextOutA(dc, 10, 20, "Kelvor 42", -1));
  const Ink ink = InkOf(dc, kWhite);
  ASSERT_FALSE(ink.Empty());
  EXPECT_GE(ink.left, 10);
  EXPECT_LT(ink.right, 10 + extent.cx);
  EXPECT_GE(ink.top, 20);
  EXPECT_LT(ink.bottom, 20 + extent.cy);
  // Anti-aliased glyphs: their cores are the text colour itself.
  const kelvor::gdi::SurfaceImage img = Pixels(dc);
  int black = 0;
  // Only pixels fully covered by black text are 0; edges mixed with the white surface stay above
  // it.
  for (const std::uint32_t p : img.pixels) black += p == 0;
  EXPECT_GT(black, 20);
}

TEST(Text, ShapesAreThoseOfTheCharacters) {
  // A tall narrow stroke, a wide flat one, and two texts that differ.
  const struct {
    const char* text;
    bool tall;
  } cases[] = {{"l", true}, {"-", false}, {"|", true}, {"_", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedDc dc(60, 60, kWhite);
    const HFONT font = Font(32);
    ASSERT_NE(font, 0u);
    (void)SelectObject(dc, font);
    ASSERT_TRUE(TextOutA(dc, 5, 5, c.text, -1));
    const Ink ink = InkOf(dc, kWhite);
    ASSERT_FALSE(ink.Empty());
    // A factor of two separates strokes from bars while leaving room for differences between
    // fonts.
    if (c.tall) EXPECT_GT(ink.Height(), 2 * ink.Width());
    else EXPECT_GT(ink.Width(), 2 * ink.Height());
    (void)SelectObject(dc, 0);
    EXPECT_TRUE(DeleteObject(font));
  }
  ScopedDc a(100, 30, kWhite), b(100, 30, kWhite);
  ASSERT_TRUE(TextOutA(a, 2, 2, "frame 12", -1));
  ASSERT_TRUE(TextOutA(b, 2, 2, "frame 13", -1));
  // Only the last digit differs, so drawing the same placeholder for every character would make
  // the two surfaces equal.
  EXPECT_NE(Pixels(a).pixels, Pixels(b).pixels);
}

TEST(Text, HeightsAndWeightsChangeTheGlyphs) {
  int heights[2] = {};
  int inks[2] = {};
  const int sizes[2] = {12, 36};
  for (int i = 0; i < 2; ++i) {
    ScopedDc dc(300, 80, kWhite);
    const HFONT font = Font(sizes[i]);
    (void)SelectObject(dc, font);
    ASSERT_TRUE(TextOutA(dc, 0, 0, "H", -1));
    const Ink ink = InkOf(dc, kWhite);
    heights[i] = ink.Height();
    inks[i] = ink.pixels;
    (void)DeleteObject(font);
  }
  // 36 over 12 gives 3; whole pixels blur that, as heights of 26 and 9 would give 2.89, hence the
  // tolerance.
  EXPECT_NEAR(static_cast<double>(heights[1]) / heights[0], 3.0, 0.5);
  EXPECT_GT(inks[1], inks[0]);
  ScopedDc regular(100, 40, kWhite), bold(100, 40, kWhite);
  const HFONT r = Font(20), b = Font(20, FW_BOLD);
  (void)SelectObject(regular, r);
  (void)SelectObject(bold, b);
  ASSERT_TRUE(TextOutA(regular, 0, 0, "Wm", -1));
  ASSERT_TRUE(TextOutA(bold, 0, 0, "Wm", -1));
  // Bold must have over a tenth more ink: with 200 regular pixels, 221 is the least that passes.
  EXPECT_GT(InkOf(bold, kWhite).pixels, InkOf(regular, kWhite).pixels * 11 / 10);
  (void)SelectObject(regular, 0);
  (void)DeleteObject(r);
  // Deleted while selected: the DC falls back to the default font.
  EXPECT_TRUE(DeleteObject(b));
  EXPECT_TRUE(TextOutA(bold, 0, 20, "x", -1));
}

TEST(Text, BackgroundModeDecidesWhetherTheBoxIsFilled) {
  ScopedDc dc(120, 40, RGB(255, 0, 0));
  SetBkColor(dc, RGB(0, 0, 255));
  EXPECT_EQ(GetBkMode(dc), OPAQUE);
  EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
  ASSERT_TRUE(TextOutA(dc, 0, 0, "ab", -1));
  const kelvor::gdi::SurfaceImage transparent = Pixels(dc);
  // Surface pixels keep red in the high byte, so blue is 0x0000FF here, while the COLORREF made by
  // RGB(0, 0, 255) is 0xFF0000.
  for (const std::uint32_t p : transparent.pixels) EXPECT_NE(p, 0x0000FFu) << "no background drawn";
  EXPECT_EQ(SetBkMode(dc, OPAQUE), TRANSPARENT);
  // Drawn 60 columns to the right, so its filled box starts at (60, 0), the corner read below.
  ASSERT_TRUE(TextOutA(dc, 60, 0, "ab", -1));
  // Between the glyphs of the opaque text: the background colour.
  EXPECT_EQ(At(Pixels(dc), 60, 0), RGB(0, 0, 255));
  // 7 is neither mode, and 0 signals failure because no valid previous mode has that value.
  EXPECT_EQ(SetBkMode(dc, 7), 0);
}

TEST(Text, DrawTextAlignsBreaksAndClips) {
  // Declared outside the blocks because its height is used again below as the height of one line.
  SIZE extent{};
  {
    ScopedDc dc(200, 100, kWhite);
    ASSERT_TRUE(GetTextExtentPoint32A(dc, "centred", -1, &extent));
    RECT r{0, 0, 200, 100};
    EXPECT_EQ(DrawTextA(dc, "centred", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE), extent.cy);
    const Ink ink = InkOf(dc, kWhite);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 100, 3);
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 50, 4);
  }
  {
    ScopedDc dc(200, 40, kWhite);
    RECT r{0, 0, 190, 40};
    (void)DrawTextA(dc, "right", -1, &r, DT_RIGHT | DT_SINGLELINE);
    // The rectangle ends at 190, exclusive, so the last ink should be near column 189; aligning to
    // the surface instead would put it near 199.
    EXPECT_NEAR(InkOf(dc, kWhite).right, 189, 2);
  }
  {
    ScopedDc dc(200, 200, kWhite);
    // The width of 60 is the input for wrapping; the bottom starts at 0 and is filled in by the
    // call.
    RECT calc{0, 0, 60, 0};
    const int oneLine = extent.cy;
    const int height = DrawTextA(dc, "one two three four", -1, &calc, DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GE(height, 2 * oneLine);
    EXPECT_EQ(calc.bottom, height);
    EXPECT_LE(calc.right, 60 + 40) << "a word may stand out alone, not the whole line";
    EXPECT_TRUE(InkOf(dc, kWhite).Empty()) << "DT_CALCRECT draws nothing";
    RECT two{0, 0, 200, 200};
    // Even with no flags a newline starts a new line, so the result is twice the single line
    // height.
    EXPECT_EQ(DrawTextA(dc, "a\nb", -1, &two, 0), 2 * oneLine);
    RECT prefix{0, 0, 200, 0};
    RECT plain{0, 0, 200, 0};
    (void)DrawTextA(dc, "&File", -1, &prefix, DT_CALCRECT);
    (void)DrawTextA(dc, "File", -1, &plain, DT_CALCRECT);
    EXPECT_EQ(prefix.right, plain.right) << "the mnemonic marker is not drawn";
  }
  {
    ScopedDc dc(200, 40, kWhite);
    // The text is much wider than these 20 columns, and without DT_NOCLIP it is cut at the
    // rectangle's edges, not at those of the surface.
    RECT narrow{10, 0, 30, 40};
    (void)DrawTextA(dc, "clipped to the rectangle", -1, &narrow, DT_SINGLELINE);
    const Ink ink = InkOf(dc, kWhite);
    EXPECT_GE(ink.left, 10);
    EXPECT_LT(ink.right, 30);
  }
}

TEST(Text, BadHandlesAndArgumentsAreRefused) {
  EXPECT_FALSE(TextOutA(0x12345, 0, 0, "x", 1));
  ScopedDc dc(10, 10, kWhite);
  EXPECT_FALSE(TextOutA(dc, 0, 0, nullptr, 3));
  // A null text is accepted when the count is 0, as there is nothing to read; with a count of 3 it
  // is refused.
  EXPECT_TRUE(TextOutA(dc, 0, 0, nullptr, 0));
  EXPECT_FALSE(GetTextExtentPoint32A(dc, "x", 1, nullptr));
  EXPECT_EQ(DrawTextA(dc, "x", 1, nullptr, 0), 0);
  EXPECT_EQ(CreateFontA(-100000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "DejaVu Sans"), 0u);
  EXPECT_EQ(SelectObject(dc, 0x54321), 0u);
  // Text past the surface, and bytes that are not UTF-8, are drawn safely.
  EXPECT_TRUE(TextOutA(dc, -5000, 5000, "\xff\xfe\xc3", 3));
  const HFONT font = Font(12);
  EXPECT_EQ(GetObjectType(font), OBJ_FONT);
  EXPECT_TRUE(DeleteObject(font));
  EXPECT_FALSE(DeleteObject(font));
}

}  // namespace
