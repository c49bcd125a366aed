// Moving a file into a freedesktop.org trash (Trash specification 1.0).
#pragma once

#include <string>

#include <kernel/types.h>

namespace kelvor::helper {

// Moves the regular file or symlink at path into the home trash or the trash
// of its mount's top folder; ERROR_SUCCESS, or the error that kept it where
// it was. Any thread.
[[nodiscard]] DWORD MoveToTrash(const std::string& path);

}  // namespace kelvor::helper
