// A fixture for the window layer's tests: a fresh headless state per test,
// a few registered classes whose procedure records every message, and a
// per-test hook that can answer a message instead of DefWindowProcA.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <optional>
#include <vector>

#include <user/headless.h>
#include <user/winuser.h>

namespace usertest {

namespace headless = kelvor::user::headless;

struct Call {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

inline std::vector<Call> g_calls;
// Answers a message itself when it returns a value.
inline std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> g_hook;

inline LRESULT RecordProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  g_calls.push_back({hwnd, message, wParam, lParam});
  if (g_hook)
    if (auto r = g_hook(hwnd, message, wParam, lParam)) return *r;
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

inline constexpr const char* kPlain = "KvPlain";        // no double clicks, no brush
inline constexpr const char* kDouble = "KvDouble";      // CS_DBLCLKS
inline constexpr const char* kBrushed = "KvBrushed";    // a background brush
inline constexpr const char* kExtra = "KvExtra";        // 16 extra bytes
inline constexpr HBRUSH kSomeBrush = 0x1234;             // opaque to the window layer

class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(headless::IsActive());
    headless::Reset();
    g_calls.clear();
    g_hook = nullptr;
    Register(kPlain, 0, 0, 0);
    Register(kDouble, CS_DBLCLKS, 0, 0);
    Register(kBrushed, 0, kSomeBrush, 0);
    Register(kExtra, 0, 0, 16);
  }
  void TearDown() override {
    g_hook = nullptr;
    headless::Reset();
    g_calls.clear();
  }

  static void Register(const char* name, UINT style, HBRUSH brush, int extra) {
    WNDCLASSA wc{};
    wc.style = style;
    wc.lpfnWndProc = RecordProc;
    wc.cbWndExtra = extra;
    wc.hbrBackground = brush;
    wc.lpszClassName = name;
    ASSERT_NE(RegisterClassA(&wc), 0) << name;
  }

  static HWND Top(int x, int y, int w, int h, DWORD style = WS_VISIBLE, const char* cls = kPlain) {
    HWND hwnd = CreateWindowExA(0, cls, "top", WS_POPUP | style, x, y, w, h, 0, 0, 0, nullptr);
    EXPECT_NE(hwnd, 0u);
    return hwnd;
  }

  static HWND Child(HWND parent, int id, int x, int y, int w, int h, DWORD style = WS_VISIBLE,
                    const char* cls = kPlain) {
    HWND hwnd = CreateWindowExA(0, cls, "child", WS_CHILD | style, x, y, w, h, parent,
                                static_cast<HMENU>(id), 0, nullptr);
    EXPECT_NE(hwnd, 0u);
    return hwnd;
  }

  // The recorded messages among `wanted`, in order, as (window, message).
  static std::vector<std::pair<HWND, UINT>> Sequence(std::initializer_list<UINT> wanted) {
    std::vector<std::pair<HWND, UINT>> out;
    for (const Call& c : g_calls)
      for (UINT m : wanted)
        if (c.message == m) out.emplace_back(c.hwnd, c.message);
    return out;
  }

  // Every recorded message of one window, in order.
  static std::vector<UINT> MessagesOf(HWND hwnd) {
    std::vector<UINT> out;
    for (const Call& c : g_calls)
      if (c.hwnd == hwnd) out.push_back(c.message);
    return out;
  }

  static std::vector<Call> CallsOf(HWND hwnd, UINT message) {
    std::vector<Call> out;
    for (const Call& c : g_calls)
      if (c.hwnd == hwnd && c.message == message) out.push_back(c);
    return out;
  }

  // Settles creation and first paints so a test starts from a quiet state.
  static void Settle() {
    (void)headless::PumpMessages();
    g_calls.clear();
    headless::ClearPaintLog();
  }
};

}  // namespace usertest

// RECT lives in the global namespace, so its comparison does too.
inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

inline std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
}
