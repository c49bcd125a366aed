// Class look-up for window creation.
#pragma once

#include <memory>

#include "core.h"

namespace kelvor::user::detail {

// The class registered under name (or atom) for instance, else a global
// class of that name, else nullptr. Caller holds State().mutex.
std::shared_ptr<WindowClass> FindClassLocked(LPCSTR name, HINSTANCE instance);

}  // namespace kelvor::user::detail
