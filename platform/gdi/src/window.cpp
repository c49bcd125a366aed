// Window DCs: the surface provider the window layer asks for the DCs of
// BeginPaint and GetDC. Each window has one surface, kept while the window
// lives so that what was painted stays readable; it follows the client size.

#include <algorithm>
#include <map>

#include <user/winuser.h>

#include "gdi_internal.h"

using namespace kelvor::gdi::detail;

namespace {

constexpr std::uint32_t kWhite = 0x00FFFFFFu;

// Under Lock(): surfaces by window; hwnd 0 is the screen.
std::map<HWND, std::shared_ptr<Surface>>& Surfaces() {
  static std::map<HWND, std::shared_ptr<Surface>> m;
  return m;
}

// A surface of the new size keeping what overlaps the old one.
std::shared_ptr<Surface> Resized(const std::shared_ptr<Surface>& old, int width, int height) {
  auto s = MakeSurface(width, height, kWhite);
  if (!s || !old) return s;
  const int w = std::min(width, old->width), h = std::min(height, old->height);
  for (int y = 0; y < h; ++y)
    std::copy_n(old->pixels.begin() + static_cast<std::ptrdiff_t>(y) * old->width, w,
                s->pixels.begin() + static_cast<std::ptrdiff_t>(y) * width);
  return s;
}

class WindowSurfaces final : public kelvor::user::SurfaceProvider {
 public:
  HDC AcquireDc(const kelvor::user::SurfaceRequest& request) override {
    // Windows are asked about outside our lock: the window layer takes its own.
    std::vector<HWND> known;
    {
      std::lock_guard lock(Lock());
      for (const auto& [hwnd, surface] : Surfaces()) known.push_back(hwnd);
    }
    std::vector<HWND> gone;
    for (HWND h : known)
      if (h != 0 && !IsWindow(h)) gone.push_back(h);
    // An empty client still gets a DC; it draws into one clipped-out pixel.
    const int width = std::max<LONG>(1, request.client.cx), height = std::max<LONG>(1, request.client.cy);
    std::lock_guard lock(Lock());
    for (HWND h : gone) Surfaces().erase(h);
    std::shared_ptr<Surface>& surface = Surfaces()[request.hwnd];
    if (!surface || surface->width != width || surface->height != height) {
      auto next = Resized(surface, width, height);
      if (!next) {
        if (!surface) Surfaces().erase(request.hwnd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      surface = std::move(next);
    }
    auto* dc = new Dc;
    dc->memory = false;
    dc->hwnd = request.hwnd;
    dc->surface = surface;
    dc->systemClip = Intersect(request.clip, RECT{0, 0, request.client.cx, request.client.cy});
    return IssueDcLocked(dc);
  }

  void ReleaseDc(HDC hdc) override {
    std::unique_ptr<Dc> gone;  // freed after the lock
    std::lock_guard lock(Lock());
    if (FindDcLocked(hdc)) gone = RetireDcLocked(hdc);
  }

  BOOL FillBackground(HDC hdc, HBRUSH brush, const RECT& rect) override { return FillRect(hdc, &rect, brush) ? TRUE : FALSE; }

  BOOL CopyWindowPixels(HWND hwnd, SIZE* size, std::vector<std::uint32_t>* pixels) override {
    if (!size || !pixels) return FALSE;
    std::lock_guard lock(Lock());
    auto it = Surfaces().find(hwnd);
    if (it == Surfaces().end()) return FALSE;
    *size = SIZE{it->second->width, it->second->height};
    *pixels = it->second->pixels;
    return TRUE;
  }
};

struct Installation {
  WindowSurfaces provider;
  bool installed = false;
  kelvor::user::SurfaceProvider* previous = nullptr;
};

Installation& Install() {
  // Never destroyed: DCs it issued may outlive static destruction.
  static auto* i = new Installation;
  return *i;
}

std::mutex& InstallLock() {
  static std::mutex m;
  return m;
}

}  // namespace

namespace kelvor::gdi {

void EnableWindowSurfaces() {
  std::lock_guard lock(InstallLock());
  Installation& i = Install();
  if (i.installed) return;
  i.previous = user::SetSurfaceProvider(&i.provider);
  i.installed = true;
}

void DisableWindowSurfaces() {
  std::lock_guard lock(InstallLock());
  Installation& i = Install();
  if (!i.installed) return;
  (void)user::SetSurfaceProvider(i.previous);
  i.previous = nullptr;
  i.installed = false;
}

BOOL GetWindowSurface(HWND hwnd, SurfaceImage* out) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsWindow(hwnd)) return FALSE;
  std::lock_guard lock(Lock());
  auto it = Surfaces().find(hwnd);
  if (it == Surfaces().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  out->width = it->second->width;
  out->height = it->second->height;
  out->pixels = it->second->pixels;
  return TRUE;
}

}  // namespace kelvor::gdi
