// The generated C++ source: byte arrays, the entry table, and a static
// object whose constructor registers the table with the kernel and whose
// destructor withdraws it. Nothing is exported, so it works inside shared
// objects built with hidden visibility and a version script.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "parser.h"

namespace rc {

[[nodiscard]] std::string GenerateSource(const std::vector<Resource>& resources, const std::string& scriptName);

// Make-style dependency line for Ninja's depfile: "target: dep dep ...".
[[nodiscard]] std::string GenerateDepfile(const std::filesystem::path& target,
                                          const std::set<std::filesystem::path>& dependencies);

}  // namespace rc
