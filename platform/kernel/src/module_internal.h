// What the resource code needs from the module table: the load base that
// keys both tables, for a handle or for an address inside an object.
#pragma once

#include <cstdint>
#include <optional>

#include <kernel/types.h>

namespace kelvor::detail {

// Load base of the object that holds address (dladdr), or nullopt.
[[nodiscard]] std::optional<std::uintptr_t> ObjectBaseOf(const void* address);

// Load base of the module behind h (0 = the main program), or nullopt with
// last error ERROR_INVALID_HANDLE.
[[nodiscard]] std::optional<std::uintptr_t> ModuleBase(HMODULE h);

}  // namespace kelvor::detail
