// The FLTK backend as the window layer reaches it: from its module, loaded
// the first time the backend is asked for, so a process that never shows
// a real window (headless use, thumbnails, scripts) never maps FLTK, Xlib
// and the libraries they need.
#include <mutex>

#include <kernel/private_module.h>

#include "fltk_entries.h"

namespace kelvor::user::detail {

Backend* FltkInstance() {
  static Backend* instance = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    static const FltkCoreCalls core{&State, &FindWindowLocked, &CopyWindowPixels,
                                    &DeliverMouse, &DeliverKey, &FoldName};
    std::string why;
    const auto* module = static_cast<const FltkModuleEntries*>(
        LoadPrivateModule(&core, kFltkModuleFile, kFltkModuleEntry, &why));
    // Without the module there is no real window to show, as without a display.
    if (module && module->size == sizeof(FltkModuleEntries)) instance = module->instance(core);
  });
  return instance;
}

}  // namespace kelvor::user::detail
