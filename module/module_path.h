// The module's own file, as the control and the language selection need it.
#pragma once

#include <string>

#include <kernel/types.h>

// Longest module path asked for: the longest path the system's file calls
// take (PATH_MAX). The original platform's 260 characters would cut the
// deep build and install folders of this one short.
inline constexpr DWORD kMaxModulePath = 4096;

// The full file name of module (GetModuleFileNameA), "" when the kernel
// cannot name it or it is longer than kMaxModulePath. Caller owns result.
std::string ModuleFileName(HMODULE module);
