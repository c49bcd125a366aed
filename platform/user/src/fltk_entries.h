// The window layer's FLTK module (libkelvor_user_fltk.so: the FLTK backend
// and the FLTK and X11 libraries it needs), loaded the first time the FLTK
// backend is asked for (fltk_module.cpp). The layer hands it the core's
// functions the backend calls besides the public ones; the module answers
// its backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backend.h"
#include "core.h"

namespace kelvor::user::detail {

inline constexpr char kFltkModuleFile[] = "libkelvor_user_fltk.so";
inline constexpr char kFltkModuleEntry[] = "kelvor_user_fltk_entries";

// Each as the function of core.h of the same name.
struct FltkCoreCalls {
  UserState& (*state)();
  Window* (*findWindowLocked)(HWND hwnd);
  bool (*copyWindowPixels)(HWND hwnd, SIZE* size, std::vector<std::uint32_t>* pixels);
  HWND (*deliverMouse)(POINT screen, headless::MouseAction action, UINT modifiers);
  HWND (*deliverKey)(UINT vk, bool down, char32_t ch);
  std::string (*foldName)(std::string_view name);
};

struct FltkModuleEntries {
  std::size_t size = sizeof(FltkModuleEntries);  // a module of another build has another table
  // The backend, made on the first call (core is kept for the process);
  // nullptr when no X display can be opened.
  Backend* (*instance)(const FltkCoreCalls& core) = nullptr;
};

// The module's backend (fltk_backend.cpp), as FltkInstance.
[[nodiscard]] Backend* FltkBackendInstance();

}  // namespace kelvor::user::detail
