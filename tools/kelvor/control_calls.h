// Calls of a control's members by name, as the commands that drive one
// control for people (probe, thumbs, sheet) make them: GetIDsOfNames, then
// Invoke, with the control's code and text taken from its exception.
// Thread: the control's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ole/interfaces.h>

namespace kelvor::host {

// What one call gave: Invoke's own HRESULT, the member's SCODE and, for a
// failure, the control's code and text.
struct CallAnswer {
  HRESULT hr = S_OK;
  SCODE code = S_OK;  // the exception's SCODE, else the member's result
  std::string text;
  std::string source;  // the exception's source (the control's name), when it raised one
  bool Failed() const { return FAILED(hr) || code != S_OK; }
  // The control's own error number (the low word of an automation error
  // 0x8002xxxx), 0 for any other failure.
  long ControlCode() const;
  // "0x800203EE "text"", with a text made up when the control gave none.
  std::string Describe() const;
};

// Calls the method name with args in declaration order (the caller keeps
// and clears them).
CallAnswer CallMethod(IDispatch* control, const char* name, std::vector<VARIANT>& args);
// Reads a property through its one by-reference location.
CallAnswer GetLong(IDispatch* control, const char* name, LONG* value);
CallAnswer GetText(IDispatch* control, const char* name, std::string* value);
CallAnswer GetDate(IDispatch* control, const char* name, DATE* value);

VARIANT LongArg(std::int32_t v);
// A BSTR argument; the caller clears it (VariantClear).
VARIANT TextArg(const std::string& utf8);

// GetDib(height, width, frame): the block on success, which belongs to the
// caller (GlobalFree).
CallAnswer GetDib(IDispatch* control, LONG height, LONG width, LONG frame, HGLOBAL* block);
// Load(path, width, height, frame).
CallAnswer Load(IDispatch* control, const std::string& path, LONG width, LONG height, LONG frame);

}  // namespace kelvor::host
