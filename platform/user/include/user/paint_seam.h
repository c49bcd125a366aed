// The seam between window painting and the drawing layer. BeginPaint,
// GetDC and the default WM_ERASEBKGND ask a surface provider for device
// contexts; the drawing layer registers one that hands out real drawing
// surfaces. Until one is registered the window layer issues minimal DCs of
// its own: a handle of kind DeviceContext that knows its window, the client
// size and its clip rectangle, and draws nothing, so that paints stay
// observable without pixels.
//
// Every object behind a DeviceContext handle, whoever issued it, starts
// with a DeviceContextTag naming its issuer, so a layer handed a DC it did
// not make can tell and refuse it instead of misreading the object.
#pragma once

#include <cstdint>
#include <vector>

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor::user {

struct DeviceContextTag {
  std::uint32_t issuer;
};
// The issuer tag of the window layer's own minimal DCs ("USER").
inline constexpr std::uint32_t kDcIssuerWindowLayer = 0x55534552u;

enum class SurfacePurpose {
  Paint,   // BeginPaint: clip is the update region's bounding rectangle
  Window,  // GetDC, GetUpdateRect's erase: clip is the whole client area or the update rectangle
  Screen,  // GetDC(0): hwnd is 0, client is the screen
};

struct SurfaceRequest {
  HWND hwnd;
  SIZE client;  // client-area size in pixels (0..32767 each)
  RECT clip;    // client coordinates; may be empty
  SurfacePurpose purpose;
};

// Implemented by the drawing layer. The window layer calls it on the thread
// that owns the window, never while holding its own locks, so the provider
// may call back into the window layer (GetWindowRect ...).
class SurfaceProvider {
 public:
  virtual ~SurfaceProvider() = default;
  // A new DC of kind DeviceContext for the request, owned by the provider;
  // 0 when none can be made (set the last error).
  [[nodiscard]] virtual HDC AcquireDc(const SurfaceRequest& request) = 0;
  // Ends a DC AcquireDc handed out; called exactly once for each.
  virtual void ReleaseDc(HDC hdc) = 0;
  // Fills rect (client coordinates) of a DC it issued with a class
  // background brush; the default WM_ERASEBKGND calls it. FALSE when it
  // could not.
  virtual BOOL FillBackground(HDC hdc, HBRUSH brush, const RECT& rect) = 0;
  // Copies what the window's surface holds (rows top-down, pixels
  // B | G<<8 | R<<16) into *size and *pixels, for a backend that shows the
  // window on a screen; FALSE when the provider keeps none for it. Called
  // without the window layer's locks, on any thread.
  virtual BOOL CopyWindowPixels(HWND /*hwnd*/, SIZE* /*size*/, std::vector<std::uint32_t>* /*pixels*/) {
    return FALSE;
  }
};

// Installs the provider for every DC made from now on (nullptr: back to the
// window layer's minimal DCs) and returns the one before. DCs already out
// go back to whoever issued them. The provider stays the caller's and must
// outlive the DCs it issued. Any thread.
SurfaceProvider* SetSurfaceProvider(SurfaceProvider* provider);

// What a minimal DC of the window layer describes.
struct WindowDcInfo {
  HWND hwnd;
  SIZE client;
  RECT clip;
  SurfacePurpose purpose;
};
// Fills *info for a live minimal DC of the window layer; FALSE
// (ERROR_INVALID_HANDLE) for any other handle, including the provider's.
BOOL GetWindowDcInfo(HDC hdc, WindowDcInfo* info);

}  // namespace kelvor::user

#pragma GCC visibility pop
