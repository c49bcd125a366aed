// The control's painting as hosts see it: Draw into a memory DC of their
// own, an optimized draw by an in-process container, and a window paint of
// the control active in a headless host window. Pictures come in by SetDib.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <framework/control.h>
#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <kernel/handles.h>
#include <kernel/memory.h>
#include <mediaft.h>
#include <ole/com_ptr.h>
#include <ole/dispatch.h>
#include <ole/oleobject.h>
#include <user/headless.h>
#include <user/winuser.h>

#include "control_host.h"
#include "tests/drawing/dib_maker.h"

namespace {

using namespace control_test;
using namespace drawtest;
using kelvor::ComPtr;
using kelvor::DispatchArgs;
namespace ids = MEDIAFTLib::dispid::_DMediaFileType;
namespace headless = kelvor::user::headless;

constexpr COLORREF kSentinel = RGB(0x12, 0x34, 0x56);
constexpr COLORREF kGreen = RGB(10, 200, 30);
constexpr COLORREF kPlum = RGB(200, 0, 90);
constexpr RECT kBounds{10, 20, 60, 70};

COLORREF ToRef(Rgb c) { return RGB(c >> 16, (c >> 8) & 0xFF, c & 0xFF); }

// A memory DC of the host, filled with the sentinel colour.
class HostDc {
 public:
  HostDc(int w, int h) : m_hdc(kelvor::gdi::CreateMemoryDC(w, h, kSentinel)) {}
  ~HostDc() { (void)DeleteDC(m_hdc); }
  HostDc(const HostDc&) = delete;
  HostDc& operator=(const HostDc&) = delete;
  HDC get() const { return m_hdc; }
  // The colour at (x, y) of the whole surface, read back at once.
  std::function<COLORREF(int, int)> Reader() const {
    auto img = std::make_shared<kelvor::gdi::SurfaceImage>();
    EXPECT_TRUE(kelvor::gdi::GetSurfacePixels(m_hdc, img.get()));
    return [img](int x, int y) {
      return ToRef(img->pixels.at(static_cast<std::size_t>(y * img->width + x)));
    };
  }
  // Every pixel against want(x, y).
  void Expect(const std::function<COLORREF(int, int)>& want) const {
    kelvor::gdi::SurfaceImage img;
    ASSERT_TRUE(kelvor::gdi::GetSurfacePixels(m_hdc, &img));
    int wrong = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const COLORREF got = ToRef(img.pixels[static_cast<std::size_t>(y * img.width + x)]);
        if (got != want(x, y) && ++wrong <= 5)
          ADD_FAILURE() << "at " << x << "," << y << ": 0x" << std::hex << got << " instead of 0x" << want(x, y);
      }
    EXPECT_EQ(wrong, 0);
  }

 private:
  HDC m_hdc;
};

bool In(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

class PaintHost : public ControlHost {
 protected:
  void SetUp() override {
    ControlHost::SetUp();
    if (HasFatalFailure()) return;
    control_ = Create();
    ASSERT_TRUE(control_);
  }
  void TearDown() override {
    control_.reset();
    ControlHost::TearDown();
  }

  SCODE Draw(HDC hdc, const RECT* bounds, const RECT* invalid) {
    DispatchArgs args;
    args.Add<VT_I4>(static_cast<LONG>(hdc))
        .Add<VT_I8>(static_cast<LONGLONG>(reinterpret_cast<std::intptr_t>(bounds)))
        .Add<VT_I8>(static_cast<LONGLONG>(reinterpret_cast<std::intptr_t>(invalid)));
    return Method(control_.get(), ids::Draw, args);
  }
  SCODE Draw(HDC hdc) { return Draw(hdc, &kBounds, &kBounds); }
  void SetDib(HGLOBAL block) {
    DispatchArgs args;
    args.Add<VT_I4>(static_cast<LONG>(block));
    EXPECT_EQ(Method(control_.get(), ids::SetDib, args), S_OK);
  }
  void SetTransparent(bool on) {
    DispatchArgs args;
    args.Add<VT_BOOL>(on);
    EXPECT_EQ(Method(control_.get(), ids::SetTransparentMode, args), S_OK);
  }
  void SetBackColor(COLORREF colour) {
    DispatchArgs args;
    args.Add<VT_ERROR>(static_cast<SCODE>(colour));
    EXPECT_EQ(Method(control_.get(), ids::SetBackColor, args), S_OK);
  }
  // The control object behind the dispatch interface, as an in-process
  // container on the same framework reaches it: the only way to ask for an
  // optimized draw or set the stock ForeColor, which the control's member
  // table does not list. IDispatch is the object's first base.
  COleControl* Object() { return static_cast<COleControl*>(control_.get()); }

  ComPtr<IDispatch> control_;
};

TEST_F(PaintHost, TheDefaultStatePaintsNothing) {
  HostDc dc(80, 80);
  EXPECT_EQ(Draw(dc.get()), S_OK);
  dc.Expect([](int, int) { return kSentinel; });
}

TEST_F(PaintHost, OpaqueWithoutAPictureFillsExactlyTheBoundsWithTheCurrentBackColour) {
  SetTransparent(false);
  SetBackColor(kGreen);
  HostDc first(80, 80);
  EXPECT_EQ(Draw(first.get()), S_OK);
  first.Expect([](int x, int y) { return In(kBounds, x, y) ? kGreen : kSentinel; });

  // The brush of the first paint is dropped with the colour change.
  SetBackColor(kPlum);
  HostDc second(80, 80);
  EXPECT_EQ(Draw(second.get()), S_OK);
  second.Expect([](int x, int y) { return In(kBounds, x, y) ? kPlum : kSentinel; });
}

TEST_F(PaintHost, APictureLandsAtTheBoundsTopLeftAtItsOwnSizeAsFarAsTheClipAllows) {
  SetTransparent(false);
  SetBackColor(kGreen);
  // Wider than the bounds, not as high: the background shows below it.
  const MadeDib dib = MakeDib(FormatNamed("rgb_24"), 120, 20);
  SetDib(ToBlock(dib.bytes));
  HostDc dc(160, 120);
  ASSERT_NE(IntersectClipRect(dc.get(), 0, 0, 100, 100), RGN_ERROR);
  EXPECT_EQ(Draw(dc.get()), S_OK);
  dc.Expect([&](int x, int y) {
    if (x >= 100 || y >= 100) return kSentinel;  // clipped
    if (x >= 10 && y >= 20 && y < 40) return ToRef(dib.At(x - 10, y - 20));
    return In(kBounds, x, y) ? kGreen : kSentinel;
  });
}

// A host's run-length coded DIB is painted like any other, and so is a
// deeper picture whose header announces a colour table before its rows.
TEST_F(PaintHost, RunLengthCodedAndTabledPicturesArePainted) {
  SetTransparent(false);
  SetBackColor(kGreen);
  for (const MadeDib& dib : {RunLengthDib(8), RunLengthDib(4), MakeDib(FormatNamed("rgb_24_with_table"), 7, 5),
                             MakeDib(FormatNamed("os2_64_8"), 7, 5)}) {
    SetDib(ToBlock(dib.bytes));
    HostDc dc(80, 80);
    EXPECT_EQ(Draw(dc.get()), S_OK);
    dc.Expect([&](int x, int y) {
      if (x >= 10 && x < 10 + dib.width && y >= 20 && y < 20 + dib.rows) return ToRef(dib.At(x - 10, y - 20));
      return In(kBounds, x, y) ? kGreen : kSentinel;
    });
  }
}

TEST_F(PaintHost, PicturesThatCannotBeShownLeaveTheBackgroundOnly) {
  SetTransparent(false);
  SetBackColor(kPlum);
  Bytes rowsPastBlock = MakeDib(FormatNamed("rgb_24"), 30, 30).bytes;
  rowsPastBlock.resize(rowsPastBlock.size() - 1);
  Bytes unpaintable = MakeDib(FormatNamed("info_8"), 8, 8).bytes;
  unpaintable[16] = static_cast<std::uint8_t>(BI_JPEG);
  const struct {
    const char* name;
    HGLOBAL block;
  } cases[] = {
      {"a top-down picture", ToBlock(MakeDib(FormatNamed("rgb_24"), 30, 30, true).bytes)},
      {"no block", 0},
      {"rows past the block's end", ToBlock(rowsPastBlock)},
      {"a compressed layout", ToBlock(unpaintable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetDib(c.block);
    HostDc dc(80, 80);
    EXPECT_EQ(Draw(dc.get()), S_OK);
    dc.Expect([](int x, int y) { return In(kBounds, x, y) ? kPlum : kSentinel; });
  }
}

TEST_F(PaintHost, DrawWithoutADcOrARectanglePaintsNothingAndABogusDcIsRefused) {
  SetTransparent(false);
  SetBackColor(kGreen);
  const MadeDib dib = MakeDib(FormatNamed("rgb_24"), 8, 8);
  SetDib(ToBlock(dib.bytes));
  HostDc dc(80, 80);
  EXPECT_EQ(Draw(0, &kBounds, &kBounds), S_OK);
  EXPECT_EQ(Draw(dc.get(), nullptr, &kBounds), S_OK);
  EXPECT_EQ(Draw(dc.get(), &kBounds, nullptr), S_OK);
  dc.Expect([](int, int) { return kSentinel; });

  HDC gone = kelvor::gdi::CreateMemoryDC(8, 8, 0);
  ASSERT_TRUE(DeleteDC(gone));
  EXPECT_EQ(Draw(gone), S_OK);
  EXPECT_EQ(Draw(static_cast<HDC>(0x7A5A5u)), S_OK);
  // The control still paints afterwards.
  EXPECT_EQ(Draw(dc.get()), S_OK);
  const auto at = dc.Reader();
  EXPECT_EQ(at(kBounds.left, kBounds.top), ToRef(dib.At(0, 0)));
  EXPECT_EQ(at(kBounds.right - 1, kBounds.bottom - 1), kGreen);
}

TEST_F(PaintHost, PaintsGiveTheDcItsPenAndBrushBackUnlessDrawingIsOptimized) {
  HostDc dc(80, 80);
  const HPEN hostPen = CreatePen(PS_SOLID, 0, RGB(1, 2, 3));
  const HBRUSH hostBrush = CreateSolidBrush(RGB(4, 5, 6));
  ASSERT_NE(SelectObject(dc.get(), hostPen), 0u);
  ASSERT_NE(SelectObject(dc.get(), hostBrush), 0u);
  EXPECT_EQ(Draw(dc.get()), S_OK);
  EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_PEN), hostPen);
  EXPECT_EQ(GetCurrentObject(dc.get(), OBJ_BRUSH), hostBrush);

  Object()->SetForeColor(kGreen);
  Object()->DrawContent(dc.get(), kBounds, kBounds, TRUE);
  const HGDIOBJ controlPen = GetCurrentObject(dc.get(), OBJ_PEN);
  EXPECT_NE(controlPen, hostPen) << "left selected for the container";
  EXPECT_NE(GetCurrentObject(dc.get(), OBJ_BRUSH), hostBrush);
  // The container draws with what is selected: the foreground colour.
  ASSERT_TRUE(MoveToEx(dc.get(), 0, 5, nullptr));
  ASSERT_TRUE(LineTo(dc.get(), 4, 5));
  EXPECT_EQ(GetPixel(dc.get(), 1, 5), kGreen);

  // A colour change meanwhile frees the pen once the container lets go.
  Object()->SetForeColor(kPlum);
  EXPECT_EQ(GetObjectType(controlPen), 0u) << "deleted for everyone but the DC holding it";
  ASSERT_TRUE(LineTo(dc.get(), 8, 5));
  EXPECT_EQ(GetPixel(dc.get(), 6, 5), kGreen) << "the DC still draws with it";
  EXPECT_EQ(SelectObject(dc.get(), hostPen), controlPen);
  EXPECT_EQ(kelvor::HandleKindOf(controlPen), kelvor::HandleKind::None) << "freed, not leaked";

  // The next paint makes a pen of the new colour.
  Object()->DrawContent(dc.get(), kBounds, kBounds, TRUE);
  ASSERT_TRUE(MoveToEx(dc.get(), 0, 7, nullptr));
  ASSERT_TRUE(LineTo(dc.get(), 4, 7));
  EXPECT_EQ(GetPixel(dc.get(), 1, 7), kPlum);

  (void)SelectObject(dc.get(), GetStockObject(BLACK_PEN));
  (void)SelectObject(dc.get(), GetStockObject(WHITE_BRUSH));
  EXPECT_TRUE(DeleteObject(hostPen));
  EXPECT_TRUE(DeleteObject(hostBrush));
}

// --- a window paint ------------------------------------------------------------------------

constexpr RECT kPlace{0, 0, 64, 48};

class WindowPaintHost : public PaintHost {
 protected:
  void SetUp() override {
    ASSERT_TRUE(headless::IsActive());
    headless::Reset();
    kelvor::gdi::EnableWindowSurfaces();
    PaintHost::SetUp();
    if (HasFatalFailure()) return;
    OpenHostWindow(200, 100, &host_);
  }
  void TearDown() override {
    PaintHost::TearDown();
    headless::Reset();
    kelvor::gdi::DisableWindowSurfaces();
  }
  HWND host_ = 0;
};

TEST_F(WindowPaintHost, TheControlsWindowShowsThePictureAtItsTopLeft) {
  HWND hwnd = 0;
  ASSERT_NO_FATAL_FAILURE(ActivateInPlace(control_.get(), host_, kPlace, &hwnd));

  const MadeDib dib = MakeDib(FormatNamed("info_8"), 20, 10);
  SetDib(ToBlock(dib.bytes));  // asks for the repaint
  (void)headless::PumpMessages();
  kelvor::gdi::SurfaceImage img;
  ASSERT_TRUE(kelvor::gdi::GetWindowSurface(hwnd, &img));
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 48);
  int wrong = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x)
      if (img.pixels[static_cast<std::size_t>(y * 64 + x)] != dib.At(x, y)) ++wrong;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(img.pixels[static_cast<std::size_t>(20 * 64 + 30)], 0xFFFFFFu) << "transparent: nothing else painted";

  ComPtr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(control_->QueryInterface(IID_IOleInPlaceObject, inPlace.put_void()), S_OK);
  EXPECT_EQ(inPlace->InPlaceDeactivate(), S_OK);
  ComPtr<IOleObject> ole;
  ASSERT_EQ(control_->QueryInterface(IID_IOleObject, ole.put_void()), S_OK);
  EXPECT_EQ(ole->SetClientSite(nullptr), S_OK);
}

}  // namespace
