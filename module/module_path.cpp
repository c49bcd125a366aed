#include "module/module_path.h"

#include <vector>

#include <kernel/errors.h>
#include <kernel/module.h>

std::string ModuleFileName(HMODULE module) {
  // Most paths fit the platform's traditional buffer; grow only for the rest.
  std::vector<char> buffer(MAX_PATH);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameA(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::string(buffer.data(), length);
    if (buffer.size() >= kMaxModulePath) return {};
    buffer.resize(kMaxModulePath);
  }
}
