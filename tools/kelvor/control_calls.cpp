/*
 * Calls a control's members by name through IDispatch and reports each outcome as a CallAnswer.
 * CallMethod and the property getters all end in the file-local Invoke, which looks up the name,
 * turns the arguments round, makes the call and sorts out the kinds of failure. GetDib and Load
 * add the argument lists of two particular methods. Callers should test Failed() rather than hr,
 * since a member can fail while the call itself succeeds.
 */
#include "control_calls.h"

#include <kernel/locale.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/dispatch.h>
#include <ole/hresult.h>

#include "values.h"

namespace kelvor::host {
namespace {

CallAnswer Invoke(IDispatch* control, const char* name, WORD flags, std::vector<VARIANT>& args) {
  CallAnswer a;
  std::u16string name16 = kelvor::Utf8ToUtf16(name);
  LPOLESTR names[] = {name16.data()};
  DISPID id = DISPID_UNKNOWN;
  a.hr = control->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  // Nothing has been allocated for the call yet, so returning here leaves nothing to free.
  if (FAILED(a.hr)) {
    a.code = a.hr;
    a.text = "the control has no member " + std::string(name) + " (" + HresultText(a.hr) + ")";
    return a;
  }
  // DISPPARAMS takes the last argument first, so {path, width, height, frame} is sent as {frame,
  // height, width, path}. These are shallow copies: strings still belong to the caller's args and
  // must not be cleared here.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                    static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  UINT argErr = 0;
  a.hr = control->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &excep, &argErr);
  if (a.hr == DISP_E_EXCEPTION) {
    // A control may postpone filling in its exception, so this must run before the code and texts
    // are read.
    if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
    a.code = excep.scode;
    a.text = kelvor::BstrToUtf8(excep.bstrDescription);
    a.source = kelvor::BstrToUtf8(excep.bstrSource);
  } else if (FAILED(a.hr)) {
    a.code = a.hr;
    a.text = HresultText(a.hr);
  } else if (result.vt == VT_ERROR && result.scode != S_OK) {
    // Here Invoke succeeded but the member returned an error value. hr stays a success and only
    // code marks the failure.
    a.code = result.scode;
    a.text = HresultText(result.scode);
  }
  // Frees the exception's strings, which is possible only now that they have been copied into the
  // answer.
  kelvor::ClearExcepInfo(&excep);
  VariantClear(&result);
  return a;
}

// The single argument points at the caller's variable and the control writes straight into it, so
// T must be the type that VT stands for, such as LONG for VT_I4. The VARIANT owns nothing and
// needs no clearing.
template <VARTYPE VT, class T>
CallAnswer GetByReference(IDispatch* control, const char* name, T* value) {
  std::vector<VARIANT> args(1);
  VariantInit(&args[0]);
  args[0].vt = VT_BYREF | VT;
  args[0].byref = value;
  return Invoke(control, name, DISPATCH_PROPERTYGET, args);
}

}  // namespace

long CallAnswer::ControlCode() const {
  const auto c = static_cast<std::uint32_t>(code);
  // For 0x800203EE the high word matches and the low word 0x3EE gives 1006. The unsigned copy
  // keeps the sign bit out of the comparison.
  return (c & 0xFFFF0000u) == 0x80020000u ? static_cast<long>(c & 0xFFFFu) : 0;
}

std::string CallAnswer::Describe() const {
  std::string t = text;
  if (t.empty())
    t = ControlCode() ? "the control's error " + std::to_string(ControlCode()) + ", without a text"
                      : HresultText(code);
  return HexCode(code) + " " + QuotedText(t);
}

CallAnswer CallMethod(IDispatch* control, const char* name, std::vector<VARIANT>& args) {
  return Invoke(control, name, DISPATCH_METHOD, args);
}

CallAnswer GetLong(IDispatch* control, const char* name, LONG* value) {
  return GetByReference<VT_I4>(control, name, value);
}

// On failure *value keeps its old content. The BSTR is freed either way, which is harmless when it
// is still null.
CallAnswer GetText(IDispatch* control, const char* name, std::string* value) {
  BSTR text = nullptr;
  CallAnswer a = GetByReference<VT_BSTR>(control, name, &text);
  if (!a.Failed()) *value = kelvor::BstrToUtf8(text);
  SysFreeString(text);
  return a;
}

CallAnswer GetDate(IDispatch* control, const char* name, DATE* value) {
  return GetByReference<VT_DATE>(control, name, value);
}

VARIANT LongArg(std::int32_t v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

VARIANT TextArg(const std::string& utf8) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = kelvor::BstrFromUtf8(utf8);
  return x;
}

// The handle comes back through the fourth, by-reference argument, not as the method's result. On
// failure *block is set to 0.
CallAnswer GetDib(IDispatch* control, LONG height, LONG width, LONG frame, HGLOBAL* block) {
  OLE_HANDLE handle = 0;
  std::vector<VARIANT> args = {LongArg(height), LongArg(width), LongArg(frame), {}};
  VariantInit(&args[3]);
  args[3].vt = VT_BYREF | VT_I4;
  args[3].plVal = &handle;
  CallAnswer a = CallMethod(control, "GetDib", args);
  *block = a.Failed() ? 0 : static_cast<HGLOBAL>(handle);
  return a;
}

CallAnswer Load(IDispatch* control, const std::string& path, LONG width, LONG height, LONG frame) {
  std::vector<VARIANT> args = {TextArg(path), LongArg(width), LongArg(height), LongArg(frame)};
  CallAnswer a = CallMethod(control, "Load", args);
  // Only the path argument owns memory; it is released whether or not the call succeeded.
  VariantClear(&args[0]);
  return a;
}

}  // namespace kelvor::host
