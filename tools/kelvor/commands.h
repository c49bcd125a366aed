// The kelvor program's commands besides running scripts: listing a
// control's members and editing the registry. Each returns the process's
// exit status (0 success, 1 failure with a message on stderr, 2 misuse) and
// writes its results on stdout. Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "host.h"

namespace kelvor::host {

// Members and events of the host's control from its type information.
int ListMembers(Host& host);

// kelvor reg get|set|delete|export|import ARGS...
int RegistryCommand(const std::vector<std::string>& args);

// The whole of a file ("-": standard input), at most limit bytes; the
// error says which file and why. The text belongs to the caller.
[[nodiscard]] kelvor::Expected<std::string> ReadInput(const std::string& path, std::size_t limit);

}  // namespace kelvor::host
