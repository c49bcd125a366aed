// The FLTK backend as the window layer reaches it: from its module, loaded
// the first time the backend is asked for, so a process that never shows
// a real window (headless use, thumbnails, scripts) never maps FLTK, Xlib
// and the libraries they need.
#include <mutex>
#include <string>

#include <kernel/private_module.h>

#include "fltk_entries.h"

namespace kelvor::user::detail {
namespace {

std::string g_loadFailure;  // written once, inside the call_once

}  // namespace

Backend* FltkInstance() {
  static Backend* instance = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    static const FltkCoreCalls core{&State, &FindWindowLocked, &CopyWindowPixels,
                                    &DeliverMouse, &DeliverKey, &FoldName};
    std::string why;
    const auto* module = LoadPrivateModuleTable<FltkModuleEntries>(&core, kFltkModuleFile, kFltkModuleEntry, &why);
    // Without the module there is no real window to show, as without a display.
    if (!module) {
      g_loadFailure = "the window layer's FLTK backend cannot be loaded (" + why + ")";
      return;
    }
    instance = module->instance(core);
  });
  return instance;
}

}  // namespace kelvor::user::detail

namespace kelvor::user {

const char* WindowBackendLoadFailure() {
  // Once the backend is chosen, FltkInstance has run (or never will), so
  // the text is settled.
  (void)detail::ActiveBackend();
  return detail::g_loadFailure.empty() ? nullptr : detail::g_loadFailure.c_str();
}

}  // namespace kelvor::user
