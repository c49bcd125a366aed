// An X server of the test binary's own (Xvfb on a free display) and the
// means to look at it and drive it: windows by name, their pixels as the
// server holds them, xdotool. A test skips, saying why, when no server can
// be started.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Xlib last: its macros (None, Status) would rewrite what comes before.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace desktop_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: the sanitizer build starts the viewer slowly on a busy machine.
inline constexpr auto kPatience = std::chrono::seconds(20);

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool WaitFor(const std::function<bool()>& done) {
  const auto end = Clock::now() + kPatience;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

inline std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// One X server for the whole binary.
class XServer {
 public:
  // Starts Xvfb on a free display; false with *why when it cannot.
  bool Start(std::string* why) {
    int fds[2];
    if (pipe(fds) != 0) {
      *why = "no pipe";
      return false;
    }
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                      "800x600x24", "-nolisten", "tcp"};
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      std::vector<char*> argv = Pointers(args);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      *why = "cannot fork";
      return false;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = Clock::now() + kPatience;
    while (Clock::now() < end && number.find('\n') == std::string::npos) {
      if (poll(&p, 1, 100) <= 0) continue;
      char c[16];
      const ssize_t n = read(fds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      *why = "Xvfb did not start (is it installed?)";
      Stop();
      return false;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
    x_ = XOpenDisplay(display_.c_str());
    if (!x_) {
      *why = "cannot connect to Xvfb on " + display_;
      Stop();
      return false;
    }
    return true;
  }
  void Stop() {
    if (x_) XCloseDisplay(x_);
    x_ = nullptr;
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  const std::string& Name() const { return display_; }
  Display* X() const { return x_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  Display* x_ = nullptr;
};

inline XServer* g_server = nullptr;
inline std::string g_skipReason;

class Environment final : public ::testing::Environment {
 public:
  void SetUp() override {
    g_server = new XServer;
    if (!g_server->Start(&g_skipReason)) {
      delete g_server;
      g_server = nullptr;
    }
  }
  void TearDown() override {
    if (g_server) g_server->Stop();
    delete g_server;
    g_server = nullptr;
  }
};


// A top-level window (or, with parent, a child of it) whose name is
// exactly name; 0 when none.
inline ::Window FindWindowNamed(Display* x, const std::string& name, ::Window parentWindow = 0) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  ::Window found = 0;
  if (!XQueryTree(x, parentWindow ? parentWindow : DefaultRootWindow(x), &root, &parent, &children, &count)) return 0;
  for (unsigned i = 0; i < count && !found; ++i) {
    char* title = nullptr;
    if (XFetchName(x, children[i], &title) && title) {
      if (name == title) found = children[i];
      XFree(title);
    }
  }
  if (children) XFree(children);
  return found;
}

// The children of window by the name part of their WM_CLASS (dialog items
// carry their control id there), with their WM_NAME.
inline std::map<std::string, std::pair<::Window, std::string>> ChildrenByClassName(Display* x, ::Window window) {
  std::map<std::string, std::pair<::Window, std::string>> out;
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(x, window, &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(x, children[i], &hint)) continue;
    char* title = nullptr;
    std::string text;
    if (XFetchName(x, children[i], &title) && title) {
      text = title;
      XFree(title);
    }
    if (hint.res_name) out[hint.res_name] = {children[i], text};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  if (children) XFree(children);
  return out;
}

// What the server shows of window's top-left width x height, as 0xRRGGBB
// values, rows top-down; empty when it cannot be read.
inline std::vector<std::uint32_t> Capture(Display* x, ::Window window, int width, int height) {
  XSync(x, False);
  XImage* image = XGetImage(x, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<std::uint32_t> pixels;
  for (int y = 0; y < height; ++y)
    for (int xx = 0; xx < width; ++xx)
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, xx, y)) & 0xFFFFFF);
  XDestroyImage(image);
  return pixels;
}

// The environment a program on the test's X server gets.
inline std::vector<std::string> XEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  env.push_back("DISPLAY=" + g_server->Name());
  return env;
}

// Runs xdotool on the test's server; false when it fails.
inline bool Xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<std::string> env = XEnvironment();
  std::vector<char*> a = Pointers(args), e = Pointers(env);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, a.data(), e.data()) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace desktop_test
