// Small helpers shared by the drawing layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <kernel/errors.h>

namespace gditest {

// A memory DC deleted at the end of the test.
class ScopedDc {
 public:
  ScopedDc(int w, int h, COLORREF fill) : m_hdc(kelvor::gdi::CreateMemoryDC(w, h, fill)) {}
  ~ScopedDc() {
    if (m_hdc) (void)DeleteDC(m_hdc);
  }
  ScopedDc(const ScopedDc&) = delete;
  ScopedDc& operator=(const ScopedDc&) = delete;
  HDC get() const { return m_hdc; }
  operator HDC() const { return m_hdc; }  // NOLINT: reads like an HDC

 private:
  HDC m_hdc;
};

inline kelvor::gdi::SurfaceImage Pixels(HDC hdc) {
  kelvor::gdi::SurfaceImage img;
  EXPECT_TRUE(kelvor::gdi::GetSurfacePixels(hdc, &img));
  return img;
}

// The colour at (x, y) of a surface copy, as a COLORREF.
inline COLORREF At(const kelvor::gdi::SurfaceImage& img, int x, int y) {
  const std::uint32_t p = img.pixels.at(static_cast<std::size_t>(y) * static_cast<std::size_t>(img.width) +
                                        static_cast<std::size_t>(x));
  return RGB(static_cast<BYTE>(p >> 16), static_cast<BYTE>(p >> 8), static_cast<BYTE>(p));
}

}  // namespace gditest
