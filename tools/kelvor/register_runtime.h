// kelvor register-runtime: the runtime's own registration, which setup runs.
#pragma once

#include <string>
#include <vector>

namespace kelvor::host {

// Names our AVI reader as the handler of AVI files (the default value of
// HKEY_CLASSES_ROOT\AVIFile\Extensions\AVI) and registers the runtime's
// component categories manager (kelvor::RegisterRuntimeClasses). Idempotent. Takes no arguments;
// returns the exit status (0, 1 with a message on stderr, 2 misuse).
int RegisterRuntime(const std::vector<std::string>& args);

}  // namespace kelvor::host
