#include "view.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include <gdi/gdi.h>
#include <kernel/locale.h>
#include <kernel/memory.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/dispatch.h>
#include <ole/hresult.h>
#include <user/winuser.h>

#include "control_calls.h"
#include "dib_files.h"
#include "values.h"

namespace kelvor::host {
namespace {

constexpr const char* kViewWindowClass = "KelvorViewWindow";
// Posted to the view window after a resize: the frame is loaded again at
// the new size once the resizes of one burst have all arrived.
constexpr UINT kReloadMessage = WM_APP + 1;
// The window starts at the frame's size, within this share of the screen
// and no smaller than the smallest window that still shows a title.
constexpr int kScreenShareNum = 3, kScreenShareDen = 4;
constexpr LONG kMinClientWidth = 320, kMinClientHeight = 240;
// What the control fills around a frame smaller than the window.
constexpr SCODE kBackground = 0x00303030;
// Frames a PageUp/PageDown steps over.
constexpr std::int32_t kPageStep = 10;
// Where the information dialog opens: beside the window, so that the
// picture stays in sight, when the screen has room for about this much
// dialog there; else near the window's top-left corner.
constexpr LONG kDialogGap = 16;
constexpr LONG kDialogRoom = 480;
constexpr LONG kDialogOffset = 24;

kelvor::Error Usage(std::string message) {
  kelvor::Error e;
  e.code = 87;  // ERROR_INVALID_PARAMETER
  e.operation = "view";
  e.message = std::move(message);
  return e;
}

void Complain(const std::string& text) {
  const std::string line = "kelvor: view: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

VARIANT Bool(bool v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BOOL;
  x.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  return x;
}

bool WholeNumber(std::string_view text, std::int32_t* out) {
  std::int64_t v = 0;
  const char* last = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), last, v, 10);
  if (text.empty() || ec != std::errc() || p != last || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

class Viewer {
 public:
  Viewer(Host& host, const ViewRequest& request) : host_(host), request_(request) {}

  int Run();

 private:
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  IDispatch* Control() const { return host_.Control(); }

  // Property gets of the control; empty or 0 when they fail.
  std::string TextProperty(const char* name);
  std::int32_t LongProperty(const char* name);

  // Shows a failure as the control shows its errors: a message box with
  // its text, titled with its source.
  void ShowError(const std::string& what, const CallAnswer& a);
  // Loads the current frame at the control's size; false after showing why.
  bool LoadFrame();
  void UpdateTitle();
  void StepTo(std::int32_t frame);
  void SavePicture();
  void ShowProperties();
  void ShowAbout();
  // Reacts to the events the control fired since the last look, printing
  // them first when asked to.
  void HandleEvents();
  SIZE ClientSize() const;

  Host& host_;
  const ViewRequest& request_;
  HWND window_ = 0;
  std::string path_;          // the control's Pathname: a rename moves it
  std::int32_t frame_ = 1;    // 1 .. count_
  std::int32_t count_ = 1;
  bool reloadPosted_ = false;
  bool handling_ = false;     // inside HandleEvents: events of its own calls wait
};

std::string Viewer::TextProperty(const char* name) {
  std::string text;
  return GetText(Control(), name, &text).Failed() ? std::string() : text;
}

std::int32_t Viewer::LongProperty(const char* name) {
  LONG value = 0;
  return GetLong(Control(), name, &value).Failed() ? 0 : value;
}

void Viewer::ShowError(const std::string& what, const CallAnswer& a) {
  const std::string text = a.text.empty() ? HresultText(a.code) : a.text;
  Complain(what + " failed: " + a.Describe());
  const std::string caption = a.source.empty() ? "Kelvor" : a.source;
  (void)MessageBoxA(window_, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR);
}

SIZE Viewer::ClientSize() const {
  RECT r{};
  (void)GetClientRect(window_, &r);
  return SIZE{std::max<LONG>(1, r.right), std::max<LONG>(1, r.bottom)};
}

bool Viewer::LoadFrame() {
  const SIZE size = ClientSize();
  const CallAnswer a = Load(Control(), path_, size.cx, size.cy, frame_);
  if (a.Failed()) {
    ShowError("Load " + path_, a);
    return false;
  }
  // Load leaves painting to the host's next repaint: ask for it now.
  if (HWND control = host_.ControlWindow()) (void)InvalidateRect(control, nullptr, TRUE);
  return true;
}

void Viewer::UpdateTitle() {
  const std::string title =
      TextProperty("FileName") + " - frame " + std::to_string(frame_) + " of " + std::to_string(count_);
  (void)SetWindowTextA(window_, title.c_str());
}

void Viewer::StepTo(std::int32_t frame) {
  frame = std::clamp<std::int32_t>(frame, 1, std::max<std::int32_t>(1, count_));
  if (frame == frame_) return;
  frame_ = frame;
  (void)LoadFrame();
  UpdateTitle();
}

void Viewer::SavePicture() {
  const SIZE size = ClientSize();
  HGLOBAL block = 0;
  const CallAnswer a = GetDib(Control(), size.cy, size.cx, frame_, &block);
  if (a.Failed()) {
    ShowError("GetDib", a);
    return;
  }
  const std::filesystem::path file(path_);
  const std::filesystem::path out =
      file.parent_path() / (file.stem().string() + "-frame" + std::to_string(frame_) + ".png");
  auto written = WriteDibFile(block, out.string(), PictureFormat::Png);
  (void)GlobalFree(block);
  if (!written) {
    CallAnswer failure;
    failure.code = E_FAIL;
    failure.text = written.error().ToString();
    ShowError("save " + out.string(), failure);
    return;
  }
  const std::int32_t h = written->height < 0 ? -written->height : written->height;
  std::printf("%s: %d x %d, frame %d of %s\n", out.string().c_str(), written->width, h, frame_, path_.c_str());
  std::fflush(stdout);
}

void Viewer::ShowProperties() {
  RECT r{};
  (void)GetWindowRect(window_, &r);
  LONG x = r.right + kDialogGap, y = r.top;
  if (x + kDialogRoom > GetSystemMetrics(SM_CXSCREEN)) x = r.left + kDialogOffset, y = r.top + kDialogOffset;
  std::vector<VARIANT> args = {LongArg(x), LongArg(y), Bool(false)};
  const CallAnswer a = CallMethod(Control(), "DisplayProperties", args);
  if (a.Failed()) {
    ShowError("DisplayProperties", a);
    return;
  }
  // A rename in the dialog moves the file: later loads follow it.
  const std::string now = TextProperty("Pathname");
  if (!now.empty()) path_ = now;
  UpdateTitle();
}

void Viewer::ShowAbout() {
  std::vector<VARIANT> none;
  const CallAnswer a = CallMethod(Control(), "AboutBox", none);
  if (a.Failed()) ShowError("AboutBox", a);
}

void Viewer::HandleEvents() {
  if (handling_) return;
  handling_ = true;
  struct Leave {
    bool& flag;
    ~Leave() { flag = false; }
  } leave{handling_};
  for (;;) {
    const std::vector<EventRecord> events = host_.TakeEvents();
    if (events.empty()) return;
    for (const EventRecord& e : events) {
      if (request_.events) {
        std::string line = "event " + e.name + "(";
        for (std::size_t i = 0; i < e.plainArgs.size(); ++i) line += (i ? ", " : "") + e.plainArgs[i];
        std::printf("%s)\n", line.c_str());
        std::fflush(stdout);
      }
      std::int32_t code = 0;
      if (e.plainArgs.empty() || !WholeNumber(e.plainArgs[0], &code)) continue;
      if (e.name == "KeyDown") {
        switch (static_cast<UINT>(code)) {
          case VK_LEFT: StepTo(frame_ - 1); break;
          case VK_RIGHT: StepTo(frame_ + 1); break;
          case VK_PRIOR: StepTo(frame_ - kPageStep); break;
          case VK_NEXT: StepTo(frame_ + kPageStep); break;
          case VK_HOME: StepTo(1); break;
          case VK_END: StepTo(count_); break;
          default: break;
        }
      } else if (e.name == "KeyPress") {
        switch (code) {
          case 'i': case 'I': ShowProperties(); break;
          case 'a': case 'A': ShowAbout(); break;
          case 's': case 'S': SavePicture(); break;
          default: break;
        }
      }
    }
  }
}

LRESULT Viewer::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<Viewer*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  switch (message) {
    case WM_SIZE:
      if (self && self->host_.ControlWindow()) {
        const RECT place{0, 0, LOWORD(lParam), HIWORD(lParam)};
        (void)self->host_.MoveControl(place);
        if (!self->reloadPosted_) self->reloadPosted_ = PostMessageA(hwnd, kReloadMessage, 0, 0) != FALSE;
      }
      return 0;
    case kReloadMessage:
      if (self) {
        self->reloadPosted_ = false;
        (void)self->LoadFrame();
      }
      return 0;
    case WM_SETFOCUS:
      // The keyboard belongs to the control: it tells the host through its events.
      if (self)
        if (HWND control = self->host_.ControlWindow()) (void)SetFocus(control);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd, message, wParam, lParam);
  }
}

int Viewer::Run() {
  if (!Control()) {
    Complain("there is no control");
    return 1;
  }
  WNDCLASSA wc{};
  wc.lpfnWndProc = &Viewer::WindowProc;
  wc.lpszClassName = kViewWindowClass;
  if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    Complain("cannot register the viewer's window class");
    return 1;
  }
  window_ = CreateWindowExA(0, kViewWindowClass, "kelvor view", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                            kMinClientWidth, kMinClientHeight, 0, 0, 0, nullptr);
  if (!window_) {
    Complain("cannot create the viewer's window");
    return 1;
  }
  struct Close {
    HWND& window;
    ~Close() {
      if (window && IsWindow(window)) (void)DestroyWindow(window);
    }
  } close{window_};
  (void)SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  auto embedded = host_.EmbedIn(window_, RECT{0, 0, kMinClientWidth, kMinClientHeight});
  if (!embedded) {
    Complain(embedded.error().ToString());
    return 1;
  }
  {
    std::vector<VARIANT> args = {Bool(false)};
    (void)CallMethod(Control(), "SetTransparentMode", args);
    args[0].vt = VT_ERROR;  // SetBackColor takes its colour typed as SCODE
    args[0].scode = kBackground;
    (void)CallMethod(Control(), "SetBackColor", args);
  }

  // The frame at its own size first: the window starts that large.
  path_ = request_.file;
  frame_ = request_.frame;
  const CallAnswer loaded = Load(Control(), path_, 0, 0, frame_);
  if (loaded.Failed()) {
    ShowError("Load " + path_, loaded);
    (void)host_.TakeEvents();
    return 1;
  }
  const std::string full = TextProperty("Pathname");
  if (!full.empty()) path_ = full;
  count_ = std::max<std::int32_t>(1, LongProperty("FrameCount"));
  if (frame_ == -2 || frame_ > count_) frame_ = count_;
  if (frame_ < 1) frame_ = 1;
  const LONG frameW = LongProperty("PixelWidth"), frameH = LongProperty("PixelHeight");
  const LONG maxW = GetSystemMetrics(SM_CXSCREEN) * kScreenShareNum / kScreenShareDen;
  const LONG maxH = GetSystemMetrics(SM_CYSCREEN) * kScreenShareNum / kScreenShareDen;
  LONG w = std::max(frameW, kMinClientWidth), h = std::max(frameH, kMinClientHeight);
  if (maxW > 0 && maxH > 0 && (w > maxW || h > maxH)) {
    // Fitted into the screen's share with the frame's aspect.
    const double scale = std::min(static_cast<double>(maxW) / w, static_cast<double>(maxH) / h);
    w = std::max<LONG>(1, static_cast<LONG>(w * scale));
    h = std::max<LONG>(1, static_cast<LONG>(h * scale));
  }
  (void)SetWindowPos(window_, 0, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
  (void)host_.MoveControl(RECT{0, 0, w, h});
  reloadPosted_ = false;
  (void)LoadFrame();
  UpdateTitle();
  (void)ShowWindow(window_, SW_SHOW);
  if (HWND control = host_.ControlWindow()) (void)SetFocus(control);
  if (request_.events) {
    std::printf("shown %s\n", path_.c_str());
    std::fflush(stdout);
  }
  (void)host_.TakeEvents();  // what loading fired: nothing to react to

  MSG msg;
  while (GetMessageA(&msg, 0, 0, 0) > 0) {
    (void)TranslateMessage(&msg);
    (void)DispatchMessageA(&msg);
    HandleEvents();
  }
  window_ = 0;  // destroyed by its close
  return 0;
}

}  // namespace

kelvor::Expected<ViewRequest> ParseViewArguments(const std::vector<std::string>& args) {
  ViewRequest r;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool takesValue = a == "--frame" || a == "--module";
    if (takesValue && i + 1 >= args.size()) return Usage(a + " needs a value");
    if (a == "--frame") {
      if (!WholeNumber(args[++i], &r.frame))
        return Usage("--frame takes a whole number (1 is the first frame, -2 the last), not '" + args[i] + "'");
    } else if (a == "--module") {
      r.module = args[++i];
    } else if (a == "--events") {
      r.events = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 1) return Usage("takes one media file");
  r.file = positional[0];
  return r;
}

void PreferDesktopWindows() {
  const char* chosen = std::getenv("KELVOR_WINDOW_BACKEND");
  if (!chosen || !*chosen) (void)setenv("KELVOR_WINDOW_BACKEND", "fltk", 1);
}

int RunViewer(Host& host, const ViewRequest& request) {
  const char* backend = kelvor::user::WindowBackendName();
  if (!backend) {
    const char* display = std::getenv("DISPLAY");
    if (const char* why = kelvor::user::WindowBackendLoadFailure())
      Complain(why);
    else
      Complain(std::string("no X display can be opened (DISPLAY=") + (display ? display : "unset") + ")");
    return 1;
  }
  if (std::strcmp(backend, "fltk") != 0) {
    Complain(std::string("the window backend '") + backend + "' shows nothing on a screen (KELVOR_WINDOW_BACKEND)");
    return 1;
  }
  // Window DCs become real surfaces: what the control paints is what the
  // screen shows.
  kelvor::gdi::EnableWindowSurfaces();
  Viewer viewer(host, request);
  return viewer.Run();
}

}  // namespace kelvor::host
