// The names a shared object offers the dynamic linker, read from the file's
// own dynamic symbol table (ELF64, little-endian).
#pragma once

#include <set>
#include <string>

namespace kelvor::testsupport {

// The defined, non-local names of path's dynamic symbol table; empty with
// *error set when the file cannot be read as an ELF64 object.
std::set<std::string> DefinedDynamicSymbols(const std::string& path, std::string* error);

}  // namespace kelvor::testsupport
