#include "thumb.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>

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

// The path of a file:// URI on this machine (empty or localhost authority),
// its %XX escapes decoded; nullopt for another host or a bad escape.
std::optional<std::string> PathOfFileUri(const std::string& uri) {
  std::string_view rest = std::string_view(uri).substr(7);  // after file://
  if (rest.rfind("localhost/", 0) == 0) rest.remove_prefix(9);
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    unsigned value = 0;
    const char* first = rest.data() + i + 1;
    if (i + 2 >= rest.size() || std::from_chars(first, first + 2, value, 16).ptr != first + 2 || value == 0)
      return std::nullopt;
    path += static_cast<char>(value);
    i += 2;
  }
  return path;
}

}  // namespace

void PrintThumbHelp(std::FILE* out) {
  std::fputs(
      "usage: kelvor thumb FILE OUT [OPTIONS]\n"
      "       kelvor thumb -i FILE -o OUT [-s N] [-t FRAME]\n"
      "A picture of one frame of FILE (Load, then GetDib) as OUT: PNG or BMP by its\n"
      "extension, or standard output for '-' (PNG unless --format bmp).\n"
      "  --size WxH | --size N | -s N\n"
      "                 the box the frame is fitted into, its aspect kept and never\n"
      "                 enlarged: W x H, or N x N (N the longest side); 0x0 or 0 is\n"
      "                 the frame's own size (default 160x120)\n"
      "  --frame F | -t F\n"
      "                 which frame: a number (1 the first, -2 the last), a time\n"
      "                 (12.5s, 1:30), a share of the clip (50%), or auto: of the\n"
      "                 frames at 10%, 25% and 50% and the first, the first that is\n"
      "                 not nearly one flat colour (default 1)\n"
      "  -i FILE, -o OUT\n"
      "                 the media file (a path, or a file:// URI) and the output, in\n"
      "                 place of the two operands\n"
      "  --format png|bmp | -c png|bmp\n"
      "                 the output's format whatever its name\n"
      "  --module PATH  the control module (default: Kelvor.ocx beside kelvor)\n"
      "It reads the registry but never writes to it, and writes nothing but OUT.\n"
      "It prints 'OUT: W x H, B bits, frame N of FILE', with the frame it used and,\n"
      "for a time, a share or auto, what was asked in parentheses. Exit status: 0;\n"
      "1 when the file gives no picture (nothing is written); 2 for a usage error.\n",
      out);
}

kelvor::Expected<ThumbRequest> ParseThumbArguments(const std::vector<std::string>& args) {
  ThumbRequest r;
  std::vector<std::string> positional;
  std::string format;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string a = args[i];
    if (a == "--help" || a == "-h") {
      r.help = true;
      return r;
    }
    // Short options take their value attached too (-s128), as getopt does.
    std::string attached;
    if (a.size() > 2 && a[0] == '-' && a[1] != '-' && std::string_view("sitoc").find(a[1]) != std::string_view::npos) {
      attached = a.substr(2);
      a.resize(2);
    }
    const bool takesValue = a == "--size" || a == "--frame" || a == "--module" || a == "--format" ||
                            a == "-s" || a == "-i" || a == "-t" || a == "-o" || a == "-c";
    if (takesValue && attached.empty() && i + 1 >= args.size()) return Usage(a + " needs a value");
    const std::string value = !takesValue ? std::string() : !attached.empty() ? attached : args[++i];
    if (a == "--size" || a == "-s") {
      const std::size_t x = value.find('x');
      // 0x0 asks for the frame's own size; anything else is a box to fit in.
      if (value == "0x0" || value == "0") {
        r.width = r.height = 0;
      } else if (x == std::string::npos && WholeNumber(value, 1, kMaxWindowExtent, &r.width)) {
        r.height = r.width;
      } else if (x == std::string::npos ||
                 !WholeNumber(std::string_view(value).substr(0, x), 1, kMaxWindowExtent, &r.width) ||
                 !WholeNumber(std::string_view(value).substr(x + 1), 1, kMaxWindowExtent, &r.height)) {
        return Usage(a + " takes WxH, each from 1 to " + std::to_string(kMaxWindowExtent) +
                     ", or N alone for the longest side (0x0 or 0 for the frame's own size), not '" + value + "'");
      }
    } else if (a == "--frame" || a == "-t") {
      const auto choice = ParseFrameChoice(value);
      if (!choice)
        return Usage(a + " takes a whole number (1 is the first frame, -2 the last), a time (12.5s, 1:30), "
                         "a share (50%) or auto, not '" + value + "'");
      r.choice = *choice;
      r.frameText = value;
      if (r.choice.kind == FrameChoice::Kind::Number) r.frame = r.choice.number;
    } else if (a == "--module") {
      r.module = value;
    } else if (a == "-i") {
      r.file = value;
    } else if (a == "-o") {
      r.out = value;
    } else if (a == "--format" || a == "-c") {
      if (value != "png" && value != "bmp") return Usage(a + " takes png or bmp, not '" + value + "'");
      format = value;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      return Usage("unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  for (const std::string& p : positional) {
    if (r.file.empty()) r.file = p;
    else if (r.out.empty()) r.out = p;
    else return Usage("takes a media file and an output file (.png or .bmp)");
  }
  if (r.file.empty() || r.out.empty()) return Usage("takes a media file and an output file (.png or .bmp)");
  // A file manager's %u: a local file:// URI stands for its path.
  if (r.file.rfind("file://", 0) == 0) {
    auto path = PathOfFileUri(r.file);
    if (!path) return Usage("'" + r.file + "' is not a local file URI (file:///path)");
    r.file = *path;
  }
  r.toStandardOutput = r.out == "-";
  if (!format.empty()) {
    r.format = format == "bmp" ? PictureFormat::Bmp : PictureFormat::Png;
  } else if (r.toStandardOutput) {
    r.format = PictureFormat::Png;
  } else {
    const auto fromName = FormatOfPath(r.out);
    if (!fromName) return Usage("the output file '" + r.out + "' must end in .png or .bmp (or give --format)");
    r.format = *fromName;
  }
  return r;
}

namespace {

// Load and GetDib of one frame: the block (the caller's), or 0 after a
// message.
HGLOBAL TakeFrame(Host& host, const ThumbRequest& request, std::int32_t frame) {
  IDispatch* control = host.Control();
  std::vector<VARIANT> load(4);
  VariantInit(&load[0]);
  load[0].vt = VT_BSTR;
  load[0].bstrVal = kelvor::BstrFromUtf8(request.file);
  load[1] = Long(request.width);
  load[2] = Long(request.height);
  load[3] = Long(frame);
  kelvor::AviClearLastFailure();
  const Answer loaded = CallMethod(control, "Load", load);
  VariantClear(&load[0]);
  (void)host.TakeEvents();  // PercentLoadComplete: nobody listens here
  if (loaded.Failed()) {
    Report("Load " + request.file, loaded);
    return 0;
  }

  OLE_HANDLE handle = 0;
  std::vector<VARIANT> get = {Long(request.height), Long(request.width), Long(frame), {}};
  VariantInit(&get[3]);
  get[3].vt = VT_BYREF | VT_I4;
  get[3].plVal = &handle;
  kelvor::AviClearLastFailure();
  const Answer got = CallMethod(control, "GetDib", get);
  (void)host.TakeEvents();
  if (got.Failed()) {
    Report("GetDib", got);
    return 0;
  }
  return static_cast<HGLOBAL>(handle);
}

}  // namespace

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
  // A time, a share or auto needs the stream's length and rate; a file
  // without them still goes to the control, which says what is wrong.
  const bool byNumber = request.choice.kind == FrameChoice::Kind::Number;
  const std::vector<std::int32_t> frames =
      byNumber ? std::vector<std::int32_t>{request.frame}
               : CandidateFrames(request.choice, ReadVideoTiming(request.file).value_or(VideoTiming{1, 0, 0}));
  std::int32_t used = frames.front();
  HGLOBAL block = 0;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    used = frames[k];
    block = TakeFrame(host, request, used);
    if (!block || k + 1 == frames.size() || request.choice.kind != FrameChoice::Kind::Auto) break;
    // A black or blank picture tells nothing of the clip: the next candidate.
    const bool flat = LooksFlat(GlobalLock(block), GlobalSize(block));
    (void)GlobalUnlock(block);
    if (!flat) break;
    (void)GlobalFree(block);
    block = 0;
  }
  if (!block) return 1;

  // The block is ours from here, whatever happens to the file.
  auto written = request.toStandardOutput ? WriteDibToStandardOutput(block, request.format)
                                          : WriteDibFile(block, request.out, request.format);
  (void)GlobalFree(block);
  if (!written) {
    Complain(written.error().ToString());
    return 1;
  }
  const std::int32_t h = written->height < 0 ? -written->height : written->height;
  // With the picture on standard output the report goes beside it.
  std::FILE* report = request.toStandardOutput ? stderr : stdout;
  std::fprintf(report, "%s: %d x %d, %u bits, frame %d of %s", request.out.c_str(), written->width, h,
               static_cast<unsigned>(written->bitCount), used, request.file.c_str());
  if (!byNumber) std::fprintf(report, " (%s)", request.frameText.c_str());
  std::fputc('\n', report);
  return 0;
}

}  // namespace kelvor::host
