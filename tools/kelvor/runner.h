// Runs script lines against a host's control and prints one record per
// line, in the plain form or as JSON (one object per line). Member failures
// are results; only faults of the script or the host (a $NAME with no value
// yet, a control that cannot be created, a click without a window) end a run.
// Single-threaded, on the host's thread.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ole/interfaces.h>

#include "host.h"
#include "script.h"

namespace kelvor::host {

struct Slot;

class Runner {
 public:
  // host must outlive the runner; out receives the results.
  Runner(Host& host, bool json, std::FILE* out);
  // Frees every value kept for $NAME.
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs one line. The error names the line ("line 4: ...").
  [[nodiscard]] Status Run(const ScriptLine& line);

 private:
  [[nodiscard]] Status Call(const ScriptLine& line);
  // The argument a passes for a parameter of type t: converted to it, or a
  // result location of it; the error names the line.
  [[nodiscard]] kelvor::Expected<std::unique_ptr<Slot>> MakeSlot(const Argument& a, const ValueType& t,
                                                                 const std::string& name, int lineNumber);
  [[nodiscard]] Status Identity(const ScriptLine& line);
  // Prints a host command's line (with the events it caused) and keeps
  // its values for $NAME; values without text are null.
  struct HostValue {
    const char* name;
    std::string text;
    bool present;
  };
  void HostLine(const ScriptLine& line, const std::string& shown, const char* call,
                const std::vector<HostValue>& values);
  void Remember(const std::string& name, const VARIANT& value);
  void Write(const std::string& text);

  Host& host_;
  bool json_;
  std::FILE* out_;
  // Last output value of each name (lower-cased), owned here.
  std::map<std::string, VARIANT> values_;
};

}  // namespace kelvor::host
