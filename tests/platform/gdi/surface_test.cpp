// Surfaces as a host sees them: PNG out and back in, icons blended onto
// them, and window paints landing in the window's surface.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <kernel/icon.h>
#include <kernel/resource.h>
#include <user/headless.h>
#include <user/paint_seam.h>
#include <user/winuser.h>

#include "gdi_test_support.h"

using namespace gditest;
namespace fs = std::filesystem;

namespace {

// A fresh folder per test, under the build's test area when there is one.
class TempDir {
 public:
  // If no folder can be made, m_path stays empty; tests check for that, and the destructor then
  // removes nothing.
  TempDir() {
    const char* base = std::getenv("KELVOR_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path();
    // mkdtemp creates only the last part of the path, so the root has to exist first.
    fs::create_directories(root);
    std::string tmpl = (root / "gdi-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, which is why it gets the string's own buffer
    // and why tmpl holds the final name afterwards.
    if (mkdtemp(tmpl.data())) m_path = tmpl;
  }
  ~TempDir() {
    // With an error code, remove_all reports failures there instead of throwing a filesystem error
    // out of a destructor.
    std::error_code ec;
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  // A copy would remove the same folder a second time, possibly while the other still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path() const { return m_path; }

 private:
  fs::path m_path;
};

TEST(GdiPng, WrittenSurfaceReadsBackPixelForPixel) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ScopedDc dc(7, 5, RGB(10, 20, 30));
  // Each pixel gets its own colour, so a shifted or mirrored image cannot match. The largest
  // values, 6 * 36 = 216 and 4 * 60 = 240, still fit a byte.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x)
      ASSERT_NE(SetPixel(dc, x, y, RGB(static_cast<BYTE>(x * 36), static_cast<BYTE>(y * 60), static_cast<BYTE>(x ^ y))),
                CLR_INVALID);
  const std::string path = (dir.path() / "out.png").string();
  ASSERT_TRUE(kelvor::gdi::WriteSurfacePng(dc, path.c_str()));
  // Reading creates a new DC that belongs to the caller, hence the DeleteDC at the end.
  HDC back = kelvor::gdi::ReadSurfacePng(path.c_str());
  ASSERT_NE(back, 0u);
  const auto a = Pixels(dc), b = Pixels(back);
  EXPECT_EQ(b.width, 7);
  EXPECT_EQ(b.height, 5);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_TRUE(DeleteDC(back));
}

TEST(GdiPng, UnreadableFilesAreRefused) {
  TempDir dir;
  const std::string missing = (dir.path() / "none.png").string();
  EXPECT_EQ(kelvor::gdi::ReadSurfacePng(missing.c_str()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  const std::string junk = (dir.path() / "junk.png").string();
  // The bytes begin with the real PNG signature, so a check of the signature alone would let the
  // file through. The temporary stream closes at the end of this statement, so the content is on
  // disk before it is read.
  std::ofstream(junk) << "\x89PNG\r\n\x1a\n not really";
  EXPECT_EQ(kelvor::gdi::ReadSurfacePng(junk.c_str()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  ScopedDc dc(1, 1, 0);
  // The parent folders do not exist, and writing does not create them.
  EXPECT_FALSE(kelvor::gdi::WriteSurfacePng(dc, (dir.path() / "no" / "such" / "dir.png").string().c_str()));
  EXPECT_FALSE(kelvor::gdi::WriteSurfacePng(0x7777u, (dir.path() / "x.png").string().c_str()));
}

TEST(GdiIcon, DrawIconBlendsByAlphaAndClips) {
  // 2x1: opaque red, then blue at alpha 128; a third row-less test of
  // transparency comes from a fully transparent pixel in a second icon.
  const std::uint32_t px[] = {0xFFFF0000u, 0x800000FFu};
  // Pixels are 0xAARRGGBB with colour not multiplied by alpha: the second one holds full blue,
  // 255, beside its alpha of 128.
  HICON icon = kelvor::CreateIconFromPixels(2, 1, px);
  ASSERT_NE(icon, 0u);
  ScopedDc dc(3, 2, RGB(0, 200, 0));
  ASSERT_TRUE(DrawIcon(dc, 1, 1, icon));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 0, 0));
  // 255*128/255 = 128 of blue, 200*127/255 = 99.6 of green.
  EXPECT_EQ(GetPixel(dc, 2, 1), RGB(0, 100, 128));
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 200, 0));
  // The red pixel falls at x = -1 and is dropped; the blue one lands on (0, 0), which is still
  // green, so the blend gives the same 0, 100, 128.
  ASSERT_TRUE(DrawIcon(dc, -1, 0, icon)) << "half off the surface";
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 100, 128));

  // The colour is white under an alpha of 0, so ignoring alpha would show up as a white pixel.
  const std::uint32_t clear[] = {0x00FFFFFFu};
  HICON invisible = kelvor::CreateIconFromPixels(1, 1, clear);
  ASSERT_TRUE(DrawIcon(dc, 0, 1, invisible));
  EXPECT_EQ(GetPixel(dc, 0, 1), RGB(0, 200, 0));
  EXPECT_TRUE(DestroyIcon(icon));
  EXPECT_TRUE(DestroyIcon(invisible));
  EXPECT_FALSE(DrawIcon(dc, 0, 0, icon)) << "a destroyed icon";
}

// Window DCs through the window layer's BeginPaint.
class GdiWindow : public ::testing::Test {
 protected:
  // Windows are reset before surfaces are switched on, and the class is registered after the
  // reset, so each test starts with its own registration of the same name.
  void SetUp() override {
    ASSERT_TRUE(kelvor::user::headless::IsActive());
    kelvor::user::headless::Reset();
    kelvor::gdi::EnableWindowSurfaces();
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "KvGdiPaint";
    ASSERT_NE(RegisterClassA(&wc), 0);
    s_brush = CreateSolidBrush(RGB(0, 0, 255));
    s_paints = 0;
  }
  void TearDown() override {
    // Windows go first, while their surfaces are still enabled. The brush goes last, and its
    // deletion also checks that no DC still holds it.
    kelvor::user::headless::Reset();
    kelvor::gdi::DisableWindowSurfaces();
    EXPECT_TRUE(DeleteObject(s_brush));
  }

  // The window procedure is a plain callback without an object, so it leaves what it saw in the
  // static members for the test to read.
  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
      PAINTSTRUCT ps{};
      // BeginPaint and EndPaint must both run, since they validate the update area; otherwise
      // WM_PAINT would keep coming. The DC is good only between them, so its type and clip are
      // recorded here.
      HDC hdc = BeginPaint(hwnd, &ps);
      ++s_paints;
      s_type = GetObjectType(hdc);
      (void)GetClipBox(hdc, &s_clip);
      // Far larger than the windows used here, so only the DC's clip can keep the fill inside the
      // update rectangle.
      const RECT all{0, 0, 1000, 1000};
      s_filled = FillRect(hdc, &all, s_brush);
      (void)EndPaint(hwnd, &ps);
      return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
  }

  static inline HBRUSH s_brush = 0;
  static inline int s_paints = 0;
  static inline DWORD s_type = 0;
  static inline RECT s_clip{};
  static inline int s_filled = 0;
};

TEST_F(GdiWindow, PaintThroughBeginPaintLandsInTheWindowSurfaceInsideTheUpdateRect) {
  HWND hwnd = CreateWindowExA(0, "KvGdiPaint", "w", WS_POPUP | WS_VISIBLE, 0, 0, 20, 10, 0, 0, 0, nullptr);
  ASSERT_NE(hwnd, 0u);
  (void)kelvor::user::headless::PumpMessages();
  // Showing the window may already have painted it; clearing the count leaves only the paint
  // caused by InvalidateRect below.
  s_paints = 0;
  // Start from a white surface: a GetDC of the whole client.
  HDC whole = GetDC(hwnd);
  ASSERT_NE(whole, 0u);
  // This also covers any blue left by the first paint, so blue found later comes from the partial
  // one.
  EXPECT_TRUE(PatBlt(whole, 0, 0, 20, 10, WHITENESS));
  EXPECT_EQ(ReleaseDC(hwnd, whole), 1);
  EXPECT_EQ(GetObjectType(whole), 0u) << "released";

  // x 5 to 8 and y 2 to 5: 16 of the 200 pixels should turn blue and the rest stay white.
  const RECT part{5, 2, 9, 6};
  ASSERT_TRUE(InvalidateRect(hwnd, &part, FALSE));
  (void)kelvor::user::headless::PumpMessages();
  ASSERT_EQ(s_paints, 1);
  EXPECT_EQ(s_type, OBJ_DC);
  EXPECT_NE(s_filled, 0);
  EXPECT_EQ(s_clip.left, 5);
  EXPECT_EQ(s_clip.bottom, 6);

  kelvor::gdi::SurfaceImage img;
  ASSERT_TRUE(kelvor::gdi::GetWindowSurface(hwnd, &img));
  ASSERT_EQ(img.width, 20);
  ASSERT_EQ(img.height, 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      const bool in = x >= 5 && x < 9 && y >= 2 && y < 6;
      EXPECT_EQ(At(img, x, y), in ? RGB(0, 0, 255) : RGB(255, 255, 255)) << x << "," << y;
    }
  ASSERT_TRUE(DestroyWindow(hwnd));
  // The surface lives only as long as its window.
  EXPECT_FALSE(kelvor::gdi::GetWindowSurface(hwnd, &img));
}

TEST_F(GdiWindow, TheWindowLayersOwnDcsAreRefusedAndWindowDcsCannotBeDeleted) {
  HWND hwnd = CreateWindowExA(0, "KvGdiPaint", "w", WS_POPUP | WS_VISIBLE, 0, 0, 4, 4, 0, 0, 0, nullptr);
  ASSERT_NE(hwnd, 0u);
  HDC ours = GetDC(hwnd);
  ASSERT_NE(ours, 0u);
  // The refusal must leave the DC intact, as ReleaseDC still has to succeed on it.
  EXPECT_FALSE(DeleteDC(ours)) << "window DCs end with ReleaseDC";
  EXPECT_EQ(ReleaseDC(hwnd, ours), 1);

  // With surfaces off, GetDC on the same window hands out the window layer's own DC, which has no
  // surface to draw on.
  kelvor::gdi::DisableWindowSurfaces();
  HDC minimal = GetDC(hwnd);
  ASSERT_NE(minimal, 0u);
  kelvor::user::WindowDcInfo info{};
  // The window layer knows this handle, so the refusals that follow come from the drawing layer
  // not having issued it.
  ASSERT_TRUE(kelvor::user::GetWindowDcInfo(minimal, &info));
  const RECT r{0, 0, 1, 1};
  EXPECT_EQ(FillRect(minimal, &r, s_brush), 0) << "another issuer's DC";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetObjectType(minimal), 0u);
  EXPECT_EQ(ReleaseDC(hwnd, minimal), 1);
  // Puts back the state SetUp left, which TearDown then switches off.
  kelvor::gdi::EnableWindowSurfaces();
}

}  // namespace
