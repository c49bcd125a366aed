// The one place the window backend is chosen.

#include <cstdlib>
#include <cstring>

#include "backend.h"

namespace kelvor::user::detail {

// Settles the window backend once: KELVOR_WINDOW_BACKEND is read on the first call and the answer,
// nullptr included, is kept, so changing the variable later has no effect. Unset or empty means
// headless.
Backend* ActiveBackend() {
  static Backend* const chosen = []() -> Backend* {
    const char* name = std::getenv("KELVOR_WINDOW_BACKEND");
    if (!name || !*name || std::strcmp(name, "headless") == 0)
      return HeadlessInstance();
    if (std::strcmp(name, "fltk") == 0) return FltkInstance();
    return nullptr;
  }();
  return chosen;
}

}  // namespace kelvor::user::detail

namespace kelvor::user {

const char* WindowBackendName() {
  detail::Backend* b = detail::ActiveBackend();
  return b ? b->Name() : nullptr;
}

}  // namespace kelvor::user
