// Runs script lines against a host's control and prints one record per
// line, in the plain form or as JSON (one object per line). Member failures
// are results; only faults of the script or the host (a $NAME with no value
// yet, a control that cannot be created, a click without a window) end a run.
// A picture helper (!bmp, !png, !dib, !free, !dc, !rect, !savedc) that fails
// prints its record in the failure form and the run goes on; the failures
// are kept for the exit status. Single-threaded, on the host's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <ole/interfaces.h>

#include "dialogs.h"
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
  // Why each picture helper that failed did ("line 4: !png: ..."), oldest
  // first; owned by the runner.
  const std::vector<std::string>& HelperFailures() const { return helperFailures_; }

 private:
  [[nodiscard]] Status Call(const ScriptLine& line);
  // The argument a passes for a parameter of type t: converted to it, or a
  // result location of it; the error names the line.
  [[nodiscard]] kelvor::Expected<std::unique_ptr<Slot>> MakeSlot(const Argument& a, const ValueType& t,
                                                                 const std::string& name, int lineNumber);
  [[nodiscard]] Status Identity(const ScriptLine& line);
  // The picture helpers; a failure is a record, not the end of the run.
  [[nodiscard]] Status Helper(const ScriptLine& line);
  // A handle operand: a number or a $NAME holding one, as 32 bits.
  [[nodiscard]] kelvor::Expected<std::uint32_t> HandleOperand(const Argument& a);
  // A path operand: a text or a $NAME holding one.
  [[nodiscard]] kelvor::Expected<std::string> PathOperand(const Argument& a);
  // Prints a host command's line (with the events it caused) and keeps
  // its values for $NAME; values without text are null, integer values
  // are numbers.
  struct HostValue {
    const char* name;
    std::string text;
    bool present;
    bool isInteger;
    std::int64_t integer;
  };
  void HostLine(const ScriptLine& line, const std::string& shown, const char* call,
                const std::vector<HostValue>& values);
  // Prints a host command's failure record: HRESULT_FROM_WIN32 of the
  // error's code and its text, as a member's failure is shown.
  void HostFailure(const ScriptLine& line, const std::string& shown, const char* call,
                   const kelvor::Error& error);
  // The dialogs and message boxes shown since the last record, for this
  // line's record; actions that could not be played count as failures of
  // the line.
  [[nodiscard]] DialogReport TakeDialogs(const ScriptLine& line);
  void Remember(const std::string& name, const VARIANT& value);
  void Write(const std::string& text);

  Host& host_;
  bool json_;
  std::FILE* out_;
  // Last output value of each name (lower-cased), owned here.
  std::map<std::string, VARIANT> values_;
  // Rectangles made by !rect: their addresses are handed to the control, so
  // they stay where they are until the runner goes.
  std::vector<std::unique_ptr<RECT>> rects_;
  // Memory DCs made by !dc, deleted with the runner.
  std::vector<HDC> dcs_;
  std::vector<std::string> helperFailures_;
};

}  // namespace kelvor::host
