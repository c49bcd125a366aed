// Failure reporting inside the registry: a code for the caller and a text
// for a person (operation, file, line), kept per thread.
#pragma once

#include <string>

#include <kernel/errors.h>

namespace kelvor::registry::detail {

// Records detail as the calling thread's last failure text and returns code,
// so a failing path reads `return Fail(ERROR_X, "...")`.
[[nodiscard]] LONG Fail(DWORD code, std::string detail);

// The calling thread's last failure text.
const std::string& LastDetail();

}  // namespace kelvor::registry::detail
