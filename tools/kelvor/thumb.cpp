#include "thumb.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include <avifile/avifile.h>
#include <kernel/locale.h>
#include <kernel/memory.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/dispatch.h>
#include <ole/hresult.h>

#include "script.h"
#include "values.h"

namespace kelvor::host {
namespace {

// The control's window when no size is asked for: the usual thumbnail's.
constexpr SIZE kDefaultWindow{160, 120};

kelvor::Error Usage(std::string message) {
  kelvor::Error e;
  e.code = 87;  // ERROR_INVALID_PARAMETER
  e.operation = "thumb";
  e.message = std::move(message);
  return e;
}

void Complain(const std::string& text) {
  const std::string line = "kelvor: thumb: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

bool WholeNumber(std::string_view text, std::int64_t lowest, std::int64_t highest, std::int32_t* out) {
  std::int64_t v = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [p, ec] = std::from_chars(first, last, v, 10);
  if (text.empty() || ec != std::errc() || p != last || v < lowest || v > highest) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

// What one dispatch call gave: Invoke's own HRESULT, the member's SCODE
// and, for a failure, the control's code and text.
struct Answer {
  HRESULT hr = S_OK;
  SCODE code = S_OK;  // the exception's SCODE, else the member's result
  std::string text;
  bool Failed() const { return FAILED(hr) || code != S_OK; }
};

// Calls the method name with args (declaration order; the caller keeps
// them) on control.
Answer CallMethod(IDispatch* control, const char* name, std::vector<VARIANT>& args) {
  Answer a;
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
  a.hr = control->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, &excep,
                         &argErr);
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

VARIANT Long(std::int32_t v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

void Report(const std::string& step, const Answer& a) {
  // Automation errors of the control carry its own code in the low word.
  const bool controlCode = (static_cast<std::uint32_t>(a.code) & 0xFFFF0000u) == 0x80020000u;
  std::string text = a.text;
  if (text.empty())
    text = controlCode ? "the control's error " + std::to_string(a.code & 0xFFFF) + ", without a text"
                       : HresultText(a.code);
  Complain(step + " failed: " + HexCode(a.code) + " " + QuotedText(text));
  // The control's texts say what failed; the AVI layer (in this process,
  // the one the control uses) says why.
  if (const std::string reason = kelvor::AviLastFailureText(); !reason.empty()) Complain("AVI layer: " + reason);
}

}  // namespace

kelvor::Expected<ThumbRequest> ParseThumbArguments(const std::vector<std::string>& args) {
  ThumbRequest r;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue = a == "--size" || a == "--frame" || a == "--module";
    if (takesValue && i + 1 >= args.size()) return Usage(a + " needs a value");
    if (a == "--size") {
      const std::string& v = args[++i];
      const std::size_t x = v.find('x');
      // 0x0 asks for the frame's own size; anything else is a box to fit in.
      if (v == "0x0") {
        r.width = r.height = 0;
      } else if (x == std::string::npos ||
                 !WholeNumber(std::string_view(v).substr(0, x), 1, kMaxWindowExtent, &r.width) ||
                 !WholeNumber(std::string_view(v).substr(x + 1), 1, kMaxWindowExtent, &r.height)) {
        return Usage("--size takes WxH, each from 1 to " + std::to_string(kMaxWindowExtent) +
                     " (or 0x0 for the frame's own size), not '" + v + "'");
      }
    } else if (a == "--frame") {
      if (!WholeNumber(args[++i], std::numeric_limits<std::int32_t>::min(),
                       std::numeric_limits<std::int32_t>::max(), &r.frame))
        return Usage("--frame takes a whole number (1 is the first frame, -2 the last), not '" + args[i] + "'");
    } else if (a == "--module") {
      r.module = args[++i];
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return Usage("unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage("takes a media file and an output file (.png or .bmp)");
  r.file = positional[0];
  r.out = positional[1];
  const auto format = FormatOfPath(r.out);
  if (!format) return Usage("the output file '" + r.out + "' must end in .png or .bmp");
  r.format = *format;
  return r;
}

int MakeThumbnail(Host& host, const ThumbRequest& request) {
  IDispatch* control = host.Control();
  if (!control) {
    Complain("there is no control");
    return 1;
  }
  // A window selects the control's language library, so its error texts
  // are the ones a person reads in a host; without the headless backend
  // the texts are the module's own.
  (void)host.GiveWindow(request.width > 0 ? request.width : kDefaultWindow.cx,
                        request.height > 0 ? request.height : kDefaultWindow.cy);
  std::vector<VARIANT> load(4);
  VariantInit(&load[0]);
  load[0].vt = VT_BSTR;
  load[0].bstrVal = kelvor::BstrFromUtf8(request.file);
  load[1] = Long(request.width);
  load[2] = Long(request.height);
  load[3] = Long(request.frame);
  kelvor::AviClearLastFailure();
  const Answer loaded = CallMethod(control, "Load", load);
  VariantClear(&load[0]);
  (void)host.TakeEvents();  // PercentLoadComplete: nobody listens here
  if (loaded.Failed()) {
    Report("Load " + request.file, loaded);
    return 1;
  }

  OLE_HANDLE handle = 0;
  std::vector<VARIANT> get = {Long(request.height), Long(request.width), Long(request.frame), {}};
  VariantInit(&get[3]);
  get[3].vt = VT_BYREF | VT_I4;
  get[3].plVal = &handle;
  kelvor::AviClearLastFailure();
  const Answer got = CallMethod(control, "GetDib", get);
  (void)host.TakeEvents();
  if (got.Failed()) {
    Report("GetDib", got);
    return 1;
  }
  // The block is ours from here, whatever happens to the file.
  const HGLOBAL block = static_cast<HGLOBAL>(handle);
  auto written = WriteDibFile(block, request.out, request.format);
  (void)GlobalFree(block);
  if (!written) {
    Complain(written.error().ToString());
    return 1;
  }
  const std::int32_t h = written->height < 0 ? -written->height : written->height;
  std::printf("%s: %d x %d, %u bits, frame %d of %s\n", request.out.c_str(), written->width, h,
              static_cast<unsigned>(written->bitCount), request.frame, request.file.c_str());
  return 0;
}

}  // namespace kelvor::host
