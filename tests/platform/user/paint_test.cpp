// Painting requests: update regions and their coalescing, WM_PAINT and
// WM_ERASEBKGND, BeginPaint's PAINTSTRUCT, device contexts and the seam a
// drawing layer plugs into.

#include <kernel/handles.h>
#include <user/paint_seam.h>

#include "user_test_support.h"

using namespace usertest;
using kelvor::user::DeviceContextTag;
using kelvor::user::GetWindowDcInfo;
using kelvor::user::SetSurfaceProvider;
using kelvor::user::SurfacePurpose;
using kelvor::user::SurfaceProvider;
using kelvor::user::SurfaceRequest;
using kelvor::user::WindowDcInfo;

namespace {

class Paint : public UserTest {};

RECT UpdateOf(HWND hwnd) {
  // The -1 fill matches no rectangle expected in these tests, so a call that left r untouched
  // would be noticed. Passing FALSE keeps the query from sending WM_ERASEBKGND, so looking does
  // not change what a later paint does.
  RECT r{-1, -1, -1, -1};
  (void)GetUpdateRect(hwnd, &r, FALSE);
  return r;
}

TEST_F(Paint, InvalidationsCoalesceIntoOnePaintOfTheirUnion) {
  HWND top = Top(0, 0, 200, 100);
  Settle();
  // The update region is kept as one bounding rectangle: the smaller left and top (10, 10) with
  // the larger right and bottom (60, 90). It also covers area that neither call named.
  const RECT first{10, 10, 20, 20}, second{50, 30, 60, 90};
  ASSERT_TRUE(InvalidateRect(top, &first, FALSE));
  // One request with TRUE is enough to have the erase wanted for the combined paint, though the
  // first call passed FALSE.
  ASSERT_TRUE(InvalidateRect(top, &second, TRUE));
  EXPECT_EQ(UpdateOf(top), (RECT{10, 10, 60, 90}));
  EXPECT_EQ(headless::PumpMessages(), 1);
  // WM_ERASEBKGND follows WM_PAINT because it is sent from BeginPaint, while the paint message is
  // still being handled.
  EXPECT_EQ(MessagesOf(top), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
  auto log = headless::PaintLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].hwnd, top);
  EXPECT_EQ(log[0].rcPaint, (RECT{10, 10, 60, 90}));
  EXPECT_TRUE(log[0].fErase) << "no class brush: the erase is still to do";
  EXPECT_TRUE(log[0].eraseRequested);
  EXPECT_FALSE(GetUpdateRect(top, nullptr, FALSE));
}

struct EraseCase {
  const char* cls;
  BOOL erase;
  // Follows the erase argument alone; the class plays no part in whether the message is sent.
  bool erasebkgndSent;
  // What PAINTSTRUCT should report afterwards. TRUE means that an erase was asked for and the
  // class had no brush to do it with, which is the kPlain row with TRUE.
  BOOL fErase;
};
void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.cls << (c.erase ? " erase" : " no erase"); }

class EraseTable : public UserTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseTable, BeginPaintReportsWhatIsLeftToErase) {
  const EraseCase& c = GetParam();
  HWND top = Top(0, 0, 50, 50, WS_VISIBLE, c.cls);
  // Without this, the invalidation from showing the window would join the one under test, and its
  // paint would add to the counts.
  Settle();
  ASSERT_TRUE(InvalidateRect(top, nullptr, c.erase));
  ASSERT_EQ(headless::PumpMessages(), 1);
  EXPECT_EQ(CallsOf(top, WM_ERASEBKGND).size(), c.erasebkgndSent ? 1u : 0u);
  auto log = headless::PaintLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].fErase, c.fErase);
  EXPECT_EQ(log[0].rcPaint, (RECT{0, 0, 50, 50}));
}

INSTANTIATE_TEST_SUITE_P(Table, EraseTable,
                         ::testing::Values(EraseCase{kPlain, FALSE, false, FALSE},
                                           EraseCase{kPlain, TRUE, true, TRUE},
                                           EraseCase{kBrushed, TRUE, true, FALSE},
                                           EraseCase{kBrushed, FALSE, false, FALSE}));

TEST_F(Paint, OnlyVisibleClientAreaIsInvalidated) {
  HWND top = Top(0, 0, 100, 100, 0);
  ASSERT_TRUE(InvalidateRect(top, nullptr, TRUE));
  EXPECT_FALSE(GetUpdateRect(top, nullptr, FALSE)) << "a hidden window keeps no update region";
  // ShowWindow returns the former visibility, so FALSE here means that the window was hidden, not
  // that the call failed.
  ASSERT_FALSE(ShowWindow(top, SW_SHOW));
  EXPECT_EQ(UpdateOf(top), (RECT{0, 0, 100, 100})) << "showing invalidates everything";
  Settle();
  // The client area is 100 by 100. The first rectangle misses it, so the call succeeds but adds
  // nothing; the second is cut to {90, 0, 100, 20}.
  const RECT outside{200, 200, 300, 300}, partly{90, -10, 150, 20};
  ASSERT_TRUE(InvalidateRect(top, &outside, FALSE));
  EXPECT_FALSE(GetUpdateRect(top, nullptr, FALSE));
  ASSERT_TRUE(InvalidateRect(top, &partly, FALSE));
  EXPECT_EQ(UpdateOf(top), (RECT{90, 0, 100, 20}));
}

TEST_F(Paint, UpdateWindowPaintsNowAndOnlyWhenNeeded) {
  HWND top = Top(0, 0, 100, 100);
  Settle();
  // With an empty update region the call still succeeds, but no WM_PAINT is sent.
  ASSERT_TRUE(UpdateWindow(top));
  EXPECT_TRUE(headless::PaintLog().empty());
  ASSERT_TRUE(InvalidateRect(top, nullptr, FALSE));
  ASSERT_TRUE(UpdateWindow(top));
  EXPECT_EQ(headless::PaintLog().size(), 1u) << "sent, not queued";
  // The paint that was sent also validated the window, so the pump finds nothing left to do.
  EXPECT_EQ(headless::PumpMessages(), 0);
}

TEST_F(Paint, ParentPaintsBeforeChildrenAndClipChildrenKeepsThemOut) {
  HWND top = Top(0, 0, 100, 100);
  HWND child = Child(top, 1, 20, 20, 30, 30);
  Settle();
  const RECT r{0, 0, 40, 40};
  ASSERT_TRUE(InvalidateRect(top, &r, FALSE));
  // The child covers 20 to 50 on both axes of its parent. The invalid area reaches 40, so the
  // overlap is 20 to 40, which is {0, 0, 20, 20} in the child's own coordinates.
  EXPECT_EQ(UpdateOf(child), (RECT{0, 0, 20, 20}));
  ASSERT_EQ(headless::PumpMessages(), 2);
  auto log = headless::PaintLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].hwnd, top);
  EXPECT_EQ(log[1].hwnd, child);

  HWND clipping = Top(200, 0, 100, 100, WS_VISIBLE | WS_CLIPCHILDREN);
  HWND inner = Child(clipping, 1, 0, 0, 50, 50);
  Settle();
  ASSERT_TRUE(InvalidateRect(clipping, nullptr, FALSE));
  // The whole parent was invalidated, the child's 50 by 50 corner included, yet WS_CLIPCHILDREN
  // keeps the request from passing down.
  EXPECT_FALSE(GetUpdateRect(inner, nullptr, FALSE));
}

TEST_F(Paint, ValidationRemovesWhatLeavesARectangle) {
  HWND top = Top(0, 0, 100, 100);
  Settle();
  ASSERT_TRUE(InvalidateRect(top, nullptr, TRUE));
  // Each rectangle is cut from what is still invalid. The band takes the top 40 rows. The middle
  // would leave two pieces, above and below it. The side covers the remaining height from x = 80,
  // so the right edge moves in to 80.
  const RECT band{0, 0, 100, 40}, middle{0, 60, 100, 70}, side{80, 0, 100, 100};
  ASSERT_TRUE(ValidateRect(top, &band));
  EXPECT_EQ(UpdateOf(top), (RECT{0, 40, 100, 100}));
  ASSERT_TRUE(ValidateRect(top, &middle));
  EXPECT_EQ(UpdateOf(top), (RECT{0, 40, 100, 100})) << "a hole cannot be kept, so nothing is removed";
  ASSERT_TRUE(ValidateRect(top, &side));
  EXPECT_EQ(UpdateOf(top), (RECT{0, 40, 80, 100}));
  ASSERT_TRUE(ValidateRect(top, nullptr));
  EXPECT_FALSE(GetUpdateRect(top, nullptr, FALSE));
  EXPECT_EQ(headless::PumpMessages(), 0);
}

TEST_F(Paint, GetUpdateRectCanEraseAhead) {
  HWND top = Top(0, 0, 100, 100, WS_VISIBLE, kBrushed);
  Settle();
  ASSERT_TRUE(InvalidateRect(top, nullptr, TRUE));
  RECT r;
  // TRUE makes the query itself send WM_ERASEBKGND. The default procedure fills with the class
  // brush, so the erase is done and the later BeginPaint has no request left.
  ASSERT_TRUE(GetUpdateRect(top, &r, TRUE));
  EXPECT_EQ(CallsOf(top, WM_ERASEBKGND).size(), 1u);
  ASSERT_EQ(headless::PumpMessages(), 1);
  EXPECT_EQ(CallsOf(top, WM_ERASEBKGND).size(), 1u) << "no second erase in BeginPaint";
  EXPECT_FALSE(headless::PaintLog()[0].eraseRequested);
}

TEST_F(Paint, ResizingInvalidatesWhatGrewOrAllForRedrawClasses) {
  WNDCLASSA wc{};
  // These styles make a change of width or height invalidate the whole client area instead of only
  // the new part.
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = RecordProc;
  wc.lpszClassName = "KvRedraw";
  ASSERT_NE(RegisterClassA(&wc), 0);
  HWND plain = Top(0, 0, 100, 100);
  HWND redraw = Top(200, 0, 100, 100, WS_VISIBLE, "KvRedraw");
  HWND child = Child(plain, 1, 10, 10, 20, 20);
  Settle();
  // Growing from 100 to 150 wide exposes only the strip from x = 100 to 150, and a class without
  // the redraw styles repaints just that.
  ASSERT_TRUE(MoveWindow(plain, 0, 0, 150, 100, TRUE));
  EXPECT_EQ(UpdateOf(plain), (RECT{100, 0, 150, 100}));
  ASSERT_TRUE(MoveWindow(redraw, 200, 0, 150, 100, TRUE));
  EXPECT_EQ(UpdateOf(redraw), (RECT{0, 0, 150, 100}));
  // Clears both regions, so that what is read below comes from the moves that follow.
  Settle();
  ASSERT_TRUE(MoveWindow(plain, 0, 0, 120, 100, TRUE));
  EXPECT_FALSE(GetUpdateRect(plain, nullptr, FALSE)) << "shrinking uncovers nothing";
  // The child leaves (10, 10) with size 20 by 20, which uncovers {10, 10, 30, 30} in the parent.
  ASSERT_TRUE(MoveWindow(child, 50, 50, 20, 20, TRUE));
  EXPECT_EQ(UpdateOf(plain), (RECT{10, 10, 30, 30})) << "the parent repaints where the child was";
  // The window grows again, but FALSE suppresses the new strip; the region still pending from the
  // child's move stays as it was.
  ASSERT_TRUE(MoveWindow(plain, 0, 0, 200, 100, FALSE));
  EXPECT_EQ(UpdateOf(plain), (RECT{10, 10, 30, 30})) << "no redraw asked for";
}

TEST_F(Paint, MinimalDcsDescribeTheirPaint) {
  HWND top = Top(10, 10, 80, 60);
  Settle();
  const RECT r{5, 5, 25, 15};
  ASSERT_TRUE(InvalidateRect(top, &r, FALSE));
  // Kept outside the hook so that the handle can be tried again after EndPaint has retired it.
  HDC seen = 0;
  WindowDcInfo info{};
  // Paints in place of DefWindowProcA, because the DC can be examined only between BeginPaint and
  // EndPaint. Returning 0 marks the message as handled, so no second paint follows.
  g_hook = [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (m != WM_PAINT) return std::nullopt;
    PAINTSTRUCT ps;
    seen = BeginPaint(hwnd, &ps);
    EXPECT_TRUE(GetWindowDcInfo(seen, &info));
    EXPECT_EQ(WindowFromDC(seen), hwnd);
    EXPECT_EQ(ps.rcPaint, r);
    EXPECT_FALSE(GetUpdateRect(hwnd, nullptr, FALSE)) << "BeginPaint validates";
    EXPECT_TRUE(EndPaint(hwnd, &ps));
    return 0;
  };
  ASSERT_EQ(headless::PumpMessages(), 1);
  ASSERT_NE(seen, 0u);
  EXPECT_EQ(info.hwnd, top);
  EXPECT_EQ(info.client.cx, 80);
  EXPECT_EQ(info.client.cy, 60);
  EXPECT_EQ(info.clip, r);
  EXPECT_EQ(info.purpose, SurfacePurpose::Paint);
  EXPECT_EQ(kelvor::HandleKindOf(seen), kelvor::HandleKind::None) << "EndPaint retired it";
  EXPECT_FALSE(GetWindowDcInfo(seen, &info));

  HDC dc = GetDC(top);
  ASSERT_NE(dc, 0u);
  EXPECT_EQ(kelvor::HandleKindOf(dc), kelvor::HandleKind::DeviceContext);
  ASSERT_TRUE(GetWindowDcInfo(dc, &info));
  // GetDC clips to the whole client area, whereas the DC from BeginPaint was clipped to the update
  // rectangle {5, 5, 25, 15}.
  EXPECT_EQ(info.clip, (RECT{0, 0, 80, 60}));
  // The refusal leaves the DC alive, which is why the release with the right window still
  // succeeds. The repeat after that returns 0, since the handle is gone.
  EXPECT_EQ(ReleaseDC(Top(0, 0, 1, 1), dc), 0) << "not that window's";
  EXPECT_EQ(ReleaseDC(top, dc), 1);
  EXPECT_EQ(ReleaseDC(top, dc), 0);
  HDC screen = GetDC(0);
  ASSERT_TRUE(GetWindowDcInfo(screen, &info));
  EXPECT_EQ(info.client.cx, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(info.purpose, SurfacePurpose::Screen);
  EXPECT_EQ(ReleaseDC(0, screen), 1);
}

// A drawing layer as the seam sees one: DCs of its own kind-checked objects.
class RecordingProvider : public SurfaceProvider {
 public:
  // The object behind each handle this provider gives out. It is registered under the same
  // HandleKind::DeviceContext as the window layer's own DCs, so the handle kind alone does not
  // tell the two apart.
  struct Dc {
    DeviceContextTag tag{0x47444931};  // "GDI1"
    SurfaceRequest request;
  };
  HDC AcquireDc(const SurfaceRequest& request) override {
    requests.push_back(request);
    auto* dc = new Dc{DeviceContextTag{0x47444931}, request};
    // From here the handle table holds the only pointer to dc. ReleaseDc gets it back through
    // HandleRelease and deletes it, so each acquired DC needs exactly one release.
    HDC h = kelvor::HandleAllocate(kelvor::HandleKind::DeviceContext, dc);
    live.push_back(h);
    return h;
  }
  void ReleaseDc(HDC hdc) override {
    released.push_back(hdc);
    delete static_cast<Dc*>(kelvor::HandleRelease(hdc, kelvor::HandleKind::DeviceContext));
  }
  BOOL FillBackground(HDC hdc, HBRUSH brush, const RECT& rect) override {
    // Nothing is drawn; the call is noted, and TRUE reports the background as filled.
    fills.push_back({hdc, brush, rect});
    return TRUE;
  }
  struct Fill {
    HDC hdc;
    HBRUSH brush;
    RECT rect;
  };
  std::vector<SurfaceRequest> requests;
  // live gets every DC handed out and is not trimmed on release. Comparing it with released
  // therefore checks that all of them came back, once each and in the same order.
  std::vector<HDC> live, released;
  std::vector<Fill> fills;
};

TEST_F(Paint, ARegisteredProviderMakesTheDcs) {
  RecordingProvider provider;
  // The return value is the provider registered before, null here. The window layer keeps a
  // pointer to this local object, so it has to be unregistered before the test body ends; TearDown
  // would run too late.
  EXPECT_EQ(SetSurfaceProvider(&provider), nullptr);
  // A window created visible starts out fully invalid, so one paint is due without any
  // InvalidateRect.
  HWND top = Top(0, 0, 64, 32, WS_VISIBLE, kBrushed);
  ASSERT_EQ(headless::PumpMessages(), 1);
  ASSERT_EQ(provider.requests.size(), 1u);
  EXPECT_EQ(provider.requests[0].hwnd, top);
  EXPECT_EQ(provider.requests[0].client.cx, 64);
  EXPECT_EQ(provider.requests[0].clip, (RECT{0, 0, 64, 32}));
  EXPECT_EQ(provider.requests[0].purpose, SurfacePurpose::Paint);
  ASSERT_EQ(provider.fills.size(), 1u) << "the default erase fills with the class brush";
  EXPECT_EQ(provider.fills[0].brush, kSomeBrush);
  EXPECT_EQ(provider.fills[0].hdc, provider.live[0]);
  EXPECT_EQ(provider.released, provider.live) << "each DC released once";
  WindowDcInfo info;
  HDC kept = GetDC(top);
  EXPECT_FALSE(GetWindowDcInfo(kept, &info)) << "the provider's DC is not the window layer's to read";
  ASSERT_TRUE(DestroyWindow(top));
  // The test never calls ReleaseDC for kept; DestroyWindow returns it to the provider.
  EXPECT_EQ(provider.released.back(), kept) << "a DC still out when its window dies goes back";

  EXPECT_EQ(SetSurfaceProvider(nullptr), &provider);
  HWND other = Top(0, 0, 8, 8);
  HDC own = GetDC(other);
  EXPECT_TRUE(GetWindowDcInfo(own, &info));
  EXPECT_EQ(ReleaseDC(other, own), 1);
  // The two requests are the paint and kept. The DC made after unregistering did not go through
  // the provider.
  EXPECT_EQ(provider.requests.size(), 2u);
}

}  // namespace
