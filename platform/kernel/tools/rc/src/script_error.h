// A mistake in a resource script. Compilation stops at the first one: the
// code that finds it throws ScriptError, main catches it, prints
// "file:line: error: message" and fails the build.
#pragma once

#include <stdexcept>
#include <string>

namespace rc {

struct Location {
  std::string file;
  int line = 0;
};

class ScriptError : public std::runtime_error {
 public:
  ScriptError(const Location& where, const std::string& message)
      : std::runtime_error(where.file + ":" + std::to_string(where.line) + ": error: " + message) {}
};

}  // namespace rc
