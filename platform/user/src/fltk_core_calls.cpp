// The FLTK module's side of its table: the core functions the backend
// calls, forwarded to the layer that loaded the module, and the module's
// one export.
#include "fltk_entries.h"

namespace kelvor::user::detail {
namespace {

const FltkCoreCalls* g_core = nullptr;  // set before the backend is made, then never changed

const FltkModuleEntries kEntries = [] {
  FltkModuleEntries e;
  e.instance = [](const FltkCoreCalls& core) {
    g_core = &core;
    return FltkBackendInstance();
  };
  return e;
}();

}  // namespace

UserState& State() { return g_core->state(); }
Window* FindWindowLocked(HWND hwnd) { return g_core->findWindowLocked(hwnd); }
bool CopyWindowPixels(HWND hwnd, SIZE* size, std::vector<std::uint32_t>* pixels) {
  return g_core->copyWindowPixels(hwnd, size, pixels);
}
HWND DeliverMouse(POINT screen, headless::MouseAction action, UINT modifiers) {
  return g_core->deliverMouse(screen, action, modifiers);
}
HWND DeliverKey(UINT vk, bool down, char32_t ch) { return g_core->deliverKey(vk, down, ch); }
std::string FoldName(std::string_view name) { return g_core->foldName(name); }

}  // namespace kelvor::user::detail

extern "C" __attribute__((visibility("default"))) const void* kelvor_user_fltk_entries() {
  return &kelvor::user::detail::kEntries;
}
