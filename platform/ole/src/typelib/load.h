// Loading by path, shared by LoadTypeLibEx and LoadRegTypeLib.
#pragma once

#include <string>

#include <ole/interfaces.h>

namespace kelvor::typelib {

// path (UTF-8): an image file, a module (resource TYPELIB 1), "module\N", or
// "stdole2.tlb" for the built-in library. *registeredPath (optional)
// receives the absolute form to register. *out gets one reference.
[[nodiscard]] HRESULT LoadFromPath(const std::string& path, ITypeLib** out, std::string* registeredPath);

}  // namespace kelvor::typelib
