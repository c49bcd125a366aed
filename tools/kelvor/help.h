// kelvor COMMAND --help: each command's own usage text.
#pragma once

#include <cstdio>
#include <string>

namespace kelvor::host {

// Prints command's usage to out; false for a command without its own text.
bool PrintCommandHelp(const std::string& command, std::FILE* out);

// --help or -h.
bool IsHelpOption(const char* arg);

}  // namespace kelvor::host
