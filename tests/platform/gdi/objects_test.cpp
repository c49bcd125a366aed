// Device contexts and their objects: selection, deletion, saved states,
// clipping, the fills and pattern operations, and refused handles.

#include <kernel/handles.h>

#include "gdi_test_support.h"

using namespace gditest;

namespace {

// Each case draws on a small memory surface of known fill, then reads single pixels or a whole
// copy back and compares them with colours worked out by hand. The cases follow a handle from
// creation through selection to deletion, because a brush or pen that a DC still holds cannot
// simply be deleted. Refusals are checked by return value first and by GetLastError straight
// after, before another call can replace the code. Handles created here are owned by the test,
// which deselects them before deleting them, while ScopedDc ends its own DC.
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
// Three different channels, so a swapped or skipped channel changes the result; inverted it is
// 155, 145, 135.
constexpr COLORREF kGrey = RGB(100, 110, 120);

TEST(GdiObjects, SelectObjectReturnsWhatItReplacesAndDeleteWaitsForDeselection) {
  ScopedDc dc(8, 8, kGrey);
  ASSERT_NE(dc.get(), 0u);
  HBRUSH red = CreateSolidBrush(kRed);
  HPEN pen = CreatePen(PS_SOLID, 1, kBlue);
  ASSERT_NE(red, 0u);
  ASSERT_NE(pen, 0u);
  EXPECT_EQ(GetObjectType(red), OBJ_BRUSH);
  EXPECT_EQ(GetObjectType(pen), OBJ_PEN);
  EXPECT_EQ(GetObjectType(dc), OBJ_MEMDC);

  // The replaced handles are kept because putting them back is what later frees red and pen for
  // deletion.
  const HGDIOBJ oldBrush = SelectObject(dc, red);
  EXPECT_EQ(oldBrush, GetStockObject(WHITE_BRUSH)) << "a new DC starts with the white brush";
  const HGDIOBJ oldPen = SelectObject(dc, pen);
  EXPECT_EQ(oldPen, GetStockObject(BLACK_PEN));
  // Selecting the same brush twice must not count as two holds: the single swap back to oldBrush
  // further down has to be enough for DeleteObject to succeed.
  EXPECT_EQ(SelectObject(dc, red), red) << "selecting again returns itself";

  EXPECT_FALSE(DeleteObject(red)) << "still selected";
  EXPECT_EQ(GetLastError(), kelvor::gdi::kErrorBusy);
  EXPECT_EQ(SelectObject(dc, oldBrush), red);
  EXPECT_EQ(SelectObject(dc, oldPen), pen);
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_EQ(GetObjectType(red), 0u);
  // Success here means only that the call was accepted; the next line shows that the stock pen
  // still exists.
  EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_PEN))) << "stock objects ignore deletion";
  EXPECT_EQ(GetObjectType(GetStockObject(BLACK_PEN)), OBJ_PEN);
}

// Nothing is selected back in this case, so only DeleteDC can end the hold that made the first
// DeleteObject fail.
TEST(GdiObjects, DeletingADcReleasesItsSelections) {
  HDC dc = kelvor::gdi::CreateMemoryDC(2, 2, 0);
  HBRUSH b = CreateSolidBrush(kRed);
  ASSERT_NE(SelectObject(dc, b), 0u);
  EXPECT_FALSE(DeleteObject(b));
  ASSERT_TRUE(DeleteDC(dc));
  EXPECT_TRUE(DeleteObject(b));
}

// The container keeps the pen selected, the owner deletes it meanwhile:
// it goes as soon as the last holder lets go, whichever way that happens.
TEST(GdiObjects, DeleteWhenDeselectedWaitsForEveryHolder) {
  ScopedDc dc(4, 4, kGrey);
  HDC second = kelvor::gdi::CreateMemoryDC(4, 4, kGrey);
  HPEN pen = CreatePen(PS_SOLID, 0, kRed);
  HBRUSH brush = CreateSolidBrush(kBlue);
  ASSERT_NE(SelectObject(dc, pen), 0u);
  ASSERT_NE(SelectObject(second, pen), 0u);
  ASSERT_NE(SelectObject(dc, brush), 0u);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), pen);
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), brush);
  // The saved state names both the pen and the brush, which matters once they are deleted and this
  // level is restored.
  const int saved = SaveDC(dc);

  // Unlike DeleteObject, this call succeeds on a held object: the handle is dead to callers at
  // once, and the object itself goes with its last holder.
  ASSERT_TRUE(kelvor::gdi::DeleteObjectWhenDeselected(pen));
  ASSERT_TRUE(kelvor::gdi::DeleteObjectWhenDeselected(brush));
  // Gone for callers, still drawn with by its holders.
  EXPECT_EQ(GetObjectType(pen), 0u);
  EXPECT_EQ(SelectObject(dc, pen), 0u);
  EXPECT_FALSE(DeleteObject(pen));
  const RECT r{0, 0, 1, 1};
  EXPECT_EQ(FillRect(dc, &r, brush), 0) << "a deleted brush is not a caller's to use";
  // The line covers x 0 to 2 on row 1 and the pattern fill uses row 3, so the pen's and the
  // brush's pixels cannot be confused.
  ASSERT_TRUE(MoveToEx(dc, 0, 1, nullptr));
  ASSERT_TRUE(LineTo(dc, 3, 1));
  EXPECT_EQ(GetPixel(dc, 1, 1), kRed);
  ASSERT_TRUE(PatBlt(dc, 0, 3, 4, 1, PATCOPY));
  EXPECT_EQ(GetPixel(dc, 0, 3), kBlue);

  // Reselection in one DC leaves the other holder; its deletion ends it.
  EXPECT_EQ(SelectObject(dc, GetStockObject(BLACK_PEN)), pen);
  // HandleKindOf still sees an object that GetObjectType already hides, so it can tell a pending
  // deletion from a finished one.
  EXPECT_EQ(kelvor::HandleKindOf(pen), kelvor::HandleKind::Pen) << "still held by the second DC";
  ASSERT_TRUE(DeleteDC(second));
  // The state saved in dc still names the pen, yet the pen is gone: a saved state does not count
  // as a holder, only a current selection does.
  EXPECT_EQ(kelvor::HandleKindOf(pen), kelvor::HandleKind::None);
  // Restoring a state that held the brush frees it and falls back to stock.
  ASSERT_TRUE(RestoreDC(dc, saved));
  EXPECT_EQ(kelvor::HandleKindOf(brush), kelvor::HandleKind::None);
  // Both saved objects are gone by now, so the restore has to put the stock defaults in their
  // place instead of dead handles.
  EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), GetStockObject(WHITE_BRUSH));
  EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN)) << "the saved pen is gone too";

  // Nowhere selected: freed at once. Bogus handles and types are refused.
  HBRUSH loose = CreateSolidBrush(kRed);
  ASSERT_TRUE(kelvor::gdi::DeleteObjectWhenDeselected(loose));
  EXPECT_EQ(kelvor::HandleKindOf(loose), kelvor::HandleKind::None);
  EXPECT_FALSE(kelvor::gdi::DeleteObjectWhenDeselected(loose));
  EXPECT_FALSE(kelvor::gdi::DeleteObjectWhenDeselected(dc.get()));
  // A region is not among the objects this query answers for, so the type is refused as a
  // parameter although the DC is valid.
  EXPECT_EQ(GetCurrentObject(dc, OBJ_REGION), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(GetCurrentObject(0x1234u, OBJ_PEN), 0u);
}

TEST(GdiObjects, SelectObjectRefusesWhatCannotBeSelected) {
  ScopedDc dc(2, 2, 0);
  ScopedDc other(2, 2, 0);
  // The second handle is live and valid, but a DC is not a kind of object that can be selected.
  EXPECT_EQ(SelectObject(dc, other.get()), 0u);
  EXPECT_EQ(SelectObject(dc, 0x1234u), 0u);
  HBRUSH b = CreateSolidBrush(kRed);
  ASSERT_TRUE(DeleteObject(b));
  EXPECT_EQ(SelectObject(dc, b), 0u) << "a deleted brush";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CreatePen(PS_SOLID + 1, 1, 0), 0u) << "only solid and null pens";
  EXPECT_EQ(GetStockObject(99), 0u);
}

TEST(GdiDraw, FillRectPaintsExactlyTheRectangleWithTheGivenBrush) {
  ScopedDc dc(10, 6, kGrey);
  HBRUSH b = CreateSolidBrush(kRed);
  // Right and bottom are exclusive: x runs from 2 to 4 and y from 1 to 3, so 9 of the 60 pixels
  // turn red.
  const RECT r{2, 1, 5, 4};
  EXPECT_NE(FillRect(dc, &r, b), 0);
  const auto img = Pixels(dc);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool in = x >= 2 && x < 5 && y >= 1 && y < 4;
      EXPECT_EQ(At(img, x, y), in ? kRed : kGrey) << x << "," << y;
    }
  EXPECT_EQ(GetPixel(dc, 4, 3), kRed);
  EXPECT_EQ(GetPixel(dc, 5, 3), kGrey);
  EXPECT_TRUE(DeleteObject(b));
}

// One row of the table below; the name becomes the suffix of the generated test's name.
struct RopCase {
  const char* name;
  DWORD rop;
  COLORREF expected;  // over kGrey with a kRed brush selected
};
class PatBltRop : public ::testing::TestWithParam<RopCase> {};

TEST_P(PatBltRop, TransformsTheAreaAndNothingElse) {
  const RopCase& c = GetParam();
  ScopedDc dc(6, 6, kGrey);
  HBRUSH b = CreateSolidBrush(kRed);
  const HGDIOBJ old = SelectObject(dc, b);
  // The area spans x 1 to 3 and y 1 to 2. The checks take its two opposite corners, then the
  // neighbours just right of it, below it and diagonally before it.
  ASSERT_TRUE(PatBlt(dc, 1, 1, 3, 2, c.rop));
  EXPECT_EQ(GetPixel(dc, 1, 1), c.expected);
  EXPECT_EQ(GetPixel(dc, 3, 2), c.expected);
  EXPECT_EQ(GetPixel(dc, 4, 2), kGrey);
  EXPECT_EQ(GetPixel(dc, 1, 3), kGrey);
  EXPECT_EQ(GetPixel(dc, 0, 0), kGrey);
  EXPECT_EQ(SelectObject(dc, old), b);
  EXPECT_TRUE(DeleteObject(b));
}

// PATINVERT XORs brush and surface: red 255 turns 100 into 155, while the brush's zero green and
// blue leave 110 and 120 alone. DSTINVERT, BLACKNESS and WHITENESS do not depend on the brush.
// GoogleTest needs the names unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PatBltRop,
    ::testing::Values(RopCase{"patcopy", PATCOPY, kRed},
                      RopCase{"patinvert", PATINVERT, RGB(100 ^ 255, 110, 120)},
                      RopCase{"dstinvert", DSTINVERT, RGB(155, 145, 135)},
                      RopCase{"blackness", BLACKNESS, RGB(0, 0, 0)},
                      RopCase{"whiteness", WHITENESS, RGB(255, 255, 255)}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(GdiDraw, PatBltRefusesSourceOperationsAndHonoursNegativeSizes) {
  ScopedDc dc(6, 6, kGrey);
  // SRCCOPY needs a source surface, and PatBlt has only a brush and the destination.
  EXPECT_FALSE(PatBlt(dc, 0, 0, 2, 2, SRCCOPY));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A negative size extends back from the start, which is itself left out: from 3 with -2, columns
  // and rows 1 and 2 are painted.
  ASSERT_TRUE(PatBlt(dc, 3, 3, -2, -2, BLACKNESS));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 2, 2), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 3, 3), kGrey);
  ASSERT_NE(SelectObject(dc, GetStockObject(NULL_BRUSH)), 0u);
  ASSERT_TRUE(PatBlt(dc, 0, 0, 6, 6, PATCOPY));
  EXPECT_EQ(GetPixel(dc, 5, 5), kGrey) << "a hollow brush paints nothing";
}

TEST(GdiDraw, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
  ScopedDc dc(8, 8, kGrey);
  HPEN pen = CreatePen(PS_SOLID, 0, kBlue);
  HBRUSH brush = CreateSolidBrush(kRed);
  const HGDIOBJ oldPen = SelectObject(dc, pen), oldBrush = SelectObject(dc, brush);
  // The far edges are exclusive, so the outline's last column is 5 and its last row 4, leaving x 2
  // to 4 and y 2 to 3 for the brush.
  ASSERT_TRUE(Rectangle(dc, 1, 1, 6, 5));
  EXPECT_EQ(GetPixel(dc, 1, 1), kBlue);
  EXPECT_EQ(GetPixel(dc, 5, 4), kBlue);
  EXPECT_EQ(GetPixel(dc, 3, 2), kRed);
  EXPECT_EQ(GetPixel(dc, 6, 5), kGrey);
  EXPECT_EQ(GetPixel(dc, 0, 0), kGrey);
  (void)SelectObject(dc, oldPen);
  (void)SelectObject(dc, oldBrush);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(brush));
}

TEST(GdiDraw, LineToDrawsFromTheCurrentPositionExcludingTheEnd) {
  ScopedDc dc(8, 8, kGrey);
  POINT prev{-1, -1};
  // prev starts at -1 so that the 0 checked next must have been written by the call, as the
  // initial position of a new DC.
  ASSERT_TRUE(MoveToEx(dc, 1, 2, &prev));
  EXPECT_EQ(prev.x, 0);
  ASSERT_TRUE(LineTo(dc, 6, 2));
  // The DC still has its default black pen; the line covers x 1 to 5 and stops short of 6.
  for (int x = 1; x < 6; ++x) EXPECT_EQ(GetPixel(dc, x, 2), RGB(0, 0, 0)) << x;
  EXPECT_EQ(GetPixel(dc, 6, 2), kGrey);
  EXPECT_EQ(GetPixel(dc, 1, 3), kGrey);
  EXPECT_FALSE(LineTo(dc, 1 << 30, 0)) << "far end points are refused, not walked";
}

TEST(GdiDraw, SetPixelAndColoursExchangeTheirPreviousValues) {
  ScopedDc dc(3, 3, kGrey);
  // SetPixel returns the colour it wrote, whereas SetBkColor and SetTextColor below return the one
  // they replaced.
  EXPECT_EQ(SetPixel(dc, 2, 2, kRed), kRed);
  EXPECT_EQ(GetPixel(dc, 2, 2), kRed);
  EXPECT_EQ(SetPixel(dc, 3, 0, kRed), CLR_INVALID);
  EXPECT_EQ(GetPixel(dc, -1, 0), CLR_INVALID);
  EXPECT_EQ(SetBkColor(dc, kBlue), RGB(255, 255, 255));
  EXPECT_EQ(GetBkColor(dc), kBlue);
  EXPECT_EQ(SetTextColor(dc, kRed), RGB(0, 0, 0));
  EXPECT_EQ(GetTextColor(dc), kRed);
}

TEST(GdiClip, DrawingStaysInsideTheClipUntilItIsRemoved) {
  ScopedDc dc(10, 10, kGrey);
  EXPECT_EQ(IntersectClipRect(dc, 2, 2, 8, 8), SIMPLEREGION);
  // Clips only ever shrink by intersection: 2..8 by 2..8 with 5..20 by 0..6 leaves x 5..8 and y
  // 2..6, the box checked below.
  EXPECT_EQ(IntersectClipRect(dc, 5, 0, 20, 6), SIMPLEREGION);
  RECT box{};
  EXPECT_EQ(GetClipBox(dc, &box), SIMPLEREGION);
  EXPECT_EQ(box.left, 5);
  EXPECT_EQ(box.top, 2);
  EXPECT_EQ(box.right, 8);
  EXPECT_EQ(box.bottom, 6);
  ASSERT_TRUE(PatBlt(dc, 0, 0, 10, 10, BLACKNESS));
  EXPECT_EQ(GetPixel(dc, 5, 2), RGB(0, 0, 0));
  EXPECT_EQ(GetPixel(dc, 4, 2), CLR_INVALID) << "outside the clip";
  // A zero region removes the clip. This has to come before the next reads, since GetPixel answers
  // CLR_INVALID outside a clip even for pixels that exist.
  EXPECT_EQ(SelectClipRgn(dc, 0), SIMPLEREGION);
  EXPECT_EQ(GetPixel(dc, 4, 2), kGrey);
  EXPECT_EQ(GetPixel(dc, 8, 6), kGrey);

  HRGN rgn = CreateRectRgn(0, 0, 1, 1);
  EXPECT_EQ(GetObjectType(rgn), OBJ_REGION);
  EXPECT_EQ(SelectClipRgn(dc, rgn), SIMPLEREGION);
  EXPECT_TRUE(DeleteObject(rgn)) << "the DC keeps a copy";
  ASSERT_TRUE(PatBlt(dc, 0, 0, 10, 10, WHITENESS));
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(255, 255, 255));
  // The clip is the single pixel at the origin, so it shares nothing with this rectangle and
  // becomes empty, which is a valid result and not an error.
  EXPECT_EQ(IntersectClipRect(dc, 5, 5, 6, 6), NULLREGION);
}

TEST(GdiClip, RestoreDcBringsBackObjectsAndClip) {
  ScopedDc dc(10, 10, kGrey);
  HBRUSH red = CreateSolidBrush(kRed);
  // Level 1 holds the default white brush and no clip; level 2 will hold red and the 2x2 clip.
  EXPECT_EQ(SaveDC(dc), 1);
  (void)SelectObject(dc, red);
  EXPECT_EQ(IntersectClipRect(dc, 0, 0, 2, 2), SIMPLEREGION);
  EXPECT_EQ(SaveDC(dc), 2);
  (void)SelectObject(dc, GetStockObject(BLACK_BRUSH));
  // A negative level counts back from the newest, so -1 is level 2; a positive one, as in the next
  // restore, names the level itself.
  ASSERT_TRUE(RestoreDC(dc, -1));
  ASSERT_TRUE(PatBlt(dc, 0, 0, 10, 10, PATCOPY));
  EXPECT_EQ(GetPixel(dc, 1, 1), kRed) << "the red brush is back";
  EXPECT_EQ(GetPixel(dc, 2, 2), CLR_INVALID) << "and the clip";
  ASSERT_TRUE(RestoreDC(dc, 1));
  EXPECT_TRUE(DeleteObject(red)) << "restoring to level 1 deselected red";
  // Restoring a level also discards it and those above it, so the same number cannot be restored
  // twice.
  EXPECT_FALSE(RestoreDC(dc, 1)) << "that level is gone";
  EXPECT_FALSE(RestoreDC(dc, 0));
  ASSERT_TRUE(PatBlt(dc, 0, 0, 10, 10, PATCOPY));
  EXPECT_EQ(GetPixel(dc, 9, 9), RGB(255, 255, 255));
}

// Every call given a handle that is not what it wants refuses it.
TEST(GdiHandles, BogusFreedAndWrongKindHandlesAreRefused) {
  HDC freed = kelvor::gdi::CreateMemoryDC(2, 2, 0);
  ASSERT_TRUE(DeleteDC(freed));
  HBRUSH brush = CreateSolidBrush(kRed);
  HPEN pen = CreatePen(PS_SOLID, 1, kRed);
  // A handle of the table that is no DC at all.
  const HDC bogus[] = {0u, 0x7777u, freed, brush, pen};
  RECT r{0, 0, 1, 1};
  for (HDC h : bogus) {
    SCOPED_TRACE(h);
    EXPECT_EQ(FillRect(h, &r, brush), 0);
    EXPECT_FALSE(PatBlt(h, 0, 0, 1, 1, PATCOPY));
    EXPECT_FALSE(Rectangle(h, 0, 0, 1, 1));
    EXPECT_FALSE(MoveToEx(h, 0, 0, nullptr));
    EXPECT_FALSE(LineTo(h, 1, 1));
    EXPECT_EQ(GetPixel(h, 0, 0), CLR_INVALID);
    EXPECT_EQ(SetPixel(h, 0, 0, 0), CLR_INVALID);
    // The brush is valid, so the refusal is due to the DC. No hold may be left on it either, or
    // its deletion at the end would fail.
    EXPECT_EQ(SelectObject(h, brush), 0u);
    EXPECT_EQ(SaveDC(h), 0);
    EXPECT_FALSE(RestoreDC(h, -1));
    EXPECT_EQ(IntersectClipRect(h, 0, 0, 1, 1), RGN_ERROR);
    EXPECT_EQ(SelectClipRgn(h, 0), RGN_ERROR);
    EXPECT_EQ(GetClipBox(h, &r), RGN_ERROR);
    EXPECT_EQ(SetBkColor(h, 0), CLR_INVALID);
    EXPECT_FALSE(DeleteDC(h));
    kelvor::gdi::SurfaceImage img;
    EXPECT_FALSE(kelvor::gdi::GetSurfacePixels(h, &img));
    EXPECT_FALSE(DrawIcon(h, 0, 0, 0));
    // The code read here is that of DrawIcon, the last call before it; for the null handle no
    // particular code is required.
    if (h != 0) {
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
  }
  ScopedDc dc(2, 2, kGrey);
  EXPECT_EQ(FillRect(dc, &r, pen), 0) << "a pen is no brush";
  EXPECT_EQ(FillRect(dc, &r, 0x7777u), 0);
  EXPECT_FALSE(DeleteObject(dc.get())) << "DCs go through DeleteDC";
  EXPECT_FALSE(DeleteObject(0x7777u));
  EXPECT_EQ(GetObjectType(0x7777u), 0u);
  EXPECT_EQ(GetPixel(dc, 0, 0), kGrey) << "nothing was drawn by the refused calls";
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_FALSE(DeleteObject(brush)) << "twice";
}

TEST(GdiHandles, SurfaceSizesOutOfRangeAreRefused) {
  EXPECT_EQ(kelvor::gdi::CreateMemoryDC(0, 5, 0), 0u);
  EXPECT_EQ(kelvor::gdi::CreateMemoryDC(5, -1, 0), 0u);
  EXPECT_EQ(kelvor::gdi::CreateMemoryDC(kelvor::gdi::kMaxSurfaceSide + 1, 1, 0), 0u);
  // That is 900 million pixels, so the product of the sides is limited as well as each side.
  EXPECT_EQ(kelvor::gdi::CreateMemoryDC(30000, 30000, 0), 0u) << "beyond the pixel budget";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // With no DC to match, the new one still gets a surface, one pixel wide.
  HDC compat = CreateCompatibleDC(0);
  ASSERT_NE(compat, 0u);
  const auto img = Pixels(compat);
  EXPECT_EQ(img.width, 1);
  EXPECT_TRUE(DeleteDC(compat));
}

}  // namespace
