// Calling the control's methods by name from a command (not a script): the
// answer with the control's code and text, and the one-line complaint a
// command prints for a failed step. Single-threaded, as the host is.
#pragma once

#include <string>
#include <vector>

#include <ole/automation.h>
#include <ole/interfaces.h>

namespace kelvor::host {

// What one dispatch call gave: Invoke's own HRESULT, the member's SCODE
// and, for a failure, the control's code and text.
struct ControlAnswer {
  HRESULT hr = S_OK;
  SCODE code = S_OK;  // the exception's SCODE, else the member's result
  std::string text;
  bool Failed() const { return FAILED(hr) || code != S_OK; }
};

// Calls the method `name` of control with args in declaration order (the
// caller keeps and clears them).
ControlAnswer CallControlMethod(IDispatch* control, const char* name, std::vector<VARIANT>& args);

// A new VT_BSTR argument of UTF-8 text, or a VT_I4 one.
VARIANT TextArgument(const std::string& utf8);
VARIANT LongArgument(long value);

// "kelvor: COMMAND: STEP failed: 0xSCODE "text"", then " (REASON)" when
// reason is not empty, on standard error.
void ComplainOfStep(const std::string& command, const std::string& step, const ControlAnswer& answer,
                    const std::string& reason);

}  // namespace kelvor::host
