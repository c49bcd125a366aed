// Failure reporting inside the registry: a code for the caller and a text
// for a person (operation, file, line), kept per thread.
#pragma once

#include <new>
#include <string>

#include <kernel/errors.h>

namespace kelvor::registry::detail {

// Records detail as the calling thread's last failure text and returns code,
// so a failing path reads `return Fail(ERROR_X, "...")`.
[[nodiscard]] LONG Fail(DWORD code, std::string detail);
// Empties the last failure text without allocating (its storage is kept).
void ForgetDetail() noexcept;

// The calling thread's last failure text.
const std::string& LastDetail();

// Runs the body of a Win32-shaped entry point: running out of memory
// anywhere inside is the call's ERROR_NOT_ENOUGH_MEMORY (any transaction it
// began rolled back by its session), never an exception through the API.
template <class Body>
[[nodiscard]] LONG GuardMemory(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    ForgetDetail();
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace kelvor::registry::detail
