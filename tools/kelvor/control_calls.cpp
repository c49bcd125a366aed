#include "control_calls.h"

#include <cstdint>
#include <cstdio>

#include <kernel/locale.h>
#include <kernel/text.h>
#include <ole/dispatch.h>
#include <ole/hresult.h>

#include "values.h"

namespace kelvor::host {

ControlAnswer CallControlMethod(IDispatch* control, const char* name, std::vector<VARIANT>& args) {
  ControlAnswer a;
  std::u16string name16 = kelvor::Utf8ToUtf16(name);
  LPOLESTR names[] = {name16.data()};
  DISPID id = DISPID_UNKNOWN;
  a.hr = control->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(a.hr)) {
    a.code = a.hr;
    a.text = "the control has no member " + std::string(name) + " (" + HresultText(a.hr) + ")";
    return a;
  }
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                    static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  UINT argErr = 0;
  a.hr = control->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                         &excep, &argErr);
  if (a.hr == DISP_E_EXCEPTION) {
    if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
    a.code = excep.scode;
    a.text = kelvor::BstrToUtf8(excep.bstrDescription);
  } else if (FAILED(a.hr)) {
    a.code = a.hr;
    a.text = HresultText(a.hr);
  } else if (result.vt == VT_ERROR && result.scode != S_OK) {
    a.code = result.scode;
    a.text = HresultText(result.scode);
  }
  kelvor::ClearExcepInfo(&excep);
  VariantClear(&result);
  return a;
}

VARIANT TextArgument(const std::string& utf8) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = kelvor::BstrFromUtf8(utf8);
  return v;
}

VARIANT LongArgument(long value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = static_cast<LONG>(value);
  return v;
}

void ComplainOfStep(const std::string& command, const std::string& step, const ControlAnswer& answer,
                    const std::string& reason) {
  // Automation errors of the control carry its own code in the low word.
  const bool controlCode = (static_cast<std::uint32_t>(answer.code) & 0xFFFF0000u) == 0x80020000u;
  std::string text = answer.text;
  if (text.empty())
    text = controlCode ? "the control's error " + std::to_string(answer.code & 0xFFFF) + ", without a text"
                       : HresultText(answer.code);
  std::string line = "kelvor: " + command + ": " + step + " failed: " + HexCode(answer.code) + " " +
                     QuotedText(text);
  if (!reason.empty()) line += " (" + reason + ")";
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace kelvor::host
