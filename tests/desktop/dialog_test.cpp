// Dialogs of the window layer through the FLTK backend, in this process, on
// the test's own X server: a template's texts (German umlauts too) as the
// server's windows show them, the owner-drawn item painted through
// WM_DRAWITEM into a drawing-layer DC, typing into the real edit box, Tab
// past a read-only one, Enter pressing the default button and Esc Cancel,
// while DialogBoxIndirectParamA blocks its caller.

#include <atomic>

#include <gdi/gdi.h>
#include <kernel/dialog_template.h>
#include <user/dialog.h>
#include <user/winuser.h>

#include "xserver.h"

namespace {

using namespace desktop_test;

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new desktop_test::Environment);

constexpr int kName = 101, kFixed = 102, kPreview = 103, kLabel = 100;
constexpr COLORREF kPreviewColour = 0x000000FF;  // red, as 0x00BBGGRR

kelvor::DialogItem Item(const char* cls, const char* text, int id, DWORD style, SHORT x, SHORT y, SHORT cx,
                        SHORT cy) {
  kelvor::DialogItem item;
  item.className = cls;
  item.classAtom = std::string(cls) == "EDIT"     ? kelvor::DialogControlClass::Edit
                   : std::string(cls) == "BUTTON" ? kelvor::DialogControlClass::Button
                                                  : kelvor::DialogControlClass::Static;
  item.text = text;
  item.id = id;
  item.style = style | WS_CHILD | WS_VISIBLE;
  item.x = x;
  item.y = y;
  item.cx = cx;
  item.cy = cy;
  return item;
}

kelvor::DialogTemplate Template() {
  kelvor::DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.x = 10;
  t.y = 10;
  t.cx = 200;
  t.cy = 100;
  t.caption = "Dialog test";
  t.items = {
      Item("STATIC", "Größe:", kLabel, SS_LEFT, 7, 7, 60, 8),
      Item("EDIT", "", kName, WS_TABSTOP | WS_BORDER, 70, 5, 120, 12),
      Item("EDIT", "fest", kFixed, WS_TABSTOP | WS_BORDER | ES_READONLY, 70, 20, 120, 12),
      Item("STATIC", "", kPreview, SS_OWNERDRAW, 7, 35, 60, 40),
      Item("BUTTON", "OK", IDOK, WS_TABSTOP | BS_DEFPUSHBUTTON, 90, 80, 50, 14),
      Item("BUTTON", "Abbrechen", IDCANCEL, WS_TABSTOP, 145, 80, 50, 14),
  };
  return t;
}

std::string g_typed;  // the name box's text when OK was pressed

INT_PTR DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      (void)SetDlgItemTextA(dialog, kName, "Bär.avi");
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlID != kPreview) return FALSE;
      const HBRUSH brush = CreateSolidBrush(kPreviewColour);
      (void)FillRect(item->hDC, &item->rcItem, brush);
      (void)DeleteObject(brush);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK) {
        char text[256] = {};
        (void)GetDlgItemTextA(dialog, kName, text, sizeof text);
        g_typed = text;
        (void)EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wParam) == IDCANCEL) {
        (void)EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_server) GTEST_SKIP() << "no X server could be started: " << g_skipReason;
    // Before the window layer's first use, which chooses the backend once.
    setenv("DISPLAY", g_server->Name().c_str(), 1);
    setenv("KELVOR_WINDOW_BACKEND", "fltk", 1);
    ASSERT_STREQ(kelvor::user::WindowBackendName(), "fltk");
    kelvor::gdi::EnableWindowSurfaces();
  }

  // Runs the dialog on this thread while driver, on another with its own
  // connection to the server, looks at it and presses keys.
  INT_PTR RunWith(const std::function<void(Display*, ::Window)>& driver) {
    std::atomic<bool> failed{false};
    std::thread side([&] {
      Display* x = XOpenDisplay(g_server->Name().c_str());
      ::Window dialog = 0;
      if (!x || !WaitFor([&] { return (dialog = FindWindowNamed(x, "Dialog test")) != 0; })) {
        failed = true;
      } else {
        driver(x, dialog);
      }
      if (x) XCloseDisplay(x);
    });
    const kelvor::DialogTemplate t = Template();
    const INT_PTR result = DialogBoxIndirectParamA(0, t, 0, &DialogProc, 0);
    side.join();
    EXPECT_FALSE(failed.load()) << "the dialog never showed on the server";
    return result;
  }
};

TEST_F(DialogTest, ShowsItsTextsAndPreviewTakesTypingAndEnterPressesTheDefaultButton) {
  std::map<std::string, std::pair<::Window, std::string>> before, after;
  std::vector<std::uint32_t> preview;
  std::string fixedAfter;
  const INT_PTR result = RunWith([&](Display* x, ::Window dialog) {
    WaitFor([&] {
      before = ChildrenByClassName(x, dialog);
      return before["101"].second == "Bär.avi" && before["1"].second == "OK";
    });
    if (before.count("103")) {
      // The owner-drawn item shows what its parent painted into its DC.
      WaitFor([&] {
        preview = Capture(x, before["103"].first, 20, 20);
        return !preview.empty() && preview[10 * 20 + 10] == 0xFF0000;
      });
    }
    // The name box has the focus with its text selected: typing replaces it.
    (void)Xdotool({"mousemove", "--window", std::to_string(dialog), "5", "5"});
    (void)Xdotool({"type", "--delay", "30", "Müller"});
    WaitFor([&] { return ChildrenByClassName(x, dialog)["101"].second == "Müller"; });
    // Tab moves on to the read-only box, which takes no typing.
    (void)Xdotool({"key", "Tab", "type", "x"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    after = ChildrenByClassName(x, dialog);
    // A click brings the keyboard back to the name box; the caret keys
    // move over whole characters and Delete takes the one after the caret.
    const ::Window nameBox = before["101"].first;
    (void)Xdotool({"mousemove", "--window", std::to_string(nameBox), "4", "4", "click", "1"});
    (void)Xdotool({"key", "Home", "type", "X"});
    (void)Xdotool({"key", "End", "key", "Left", "Left", "Left", "Left", "Left", "key", "Delete"});
    WaitFor([&] { return ChildrenByClassName(x, dialog)["101"].second == "XMller"; });
    (void)Xdotool({"key", "Return"});
  });
  EXPECT_EQ(before["100"].second, "Größe:");
  EXPECT_EQ(before["101"].second, "Bär.avi");
  EXPECT_EQ(before["102"].second, "fest");
  EXPECT_EQ(before["2"].second, "Abbrechen");
  ASSERT_FALSE(preview.empty());
  EXPECT_EQ(preview[10 * 20 + 10], 0xFF0000u) << "the owner-drawn item does not show its painting";
  EXPECT_EQ(after["102"].second, "fest");
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(g_typed, "XMller");
}

TEST_F(DialogTest, EscapePressesCancel) {
  g_typed.clear();
  const INT_PTR result = RunWith([&](Display*, ::Window dialog) {
    (void)Xdotool({"mousemove", "--window", std::to_string(dialog), "5", "5", "key", "Escape"});
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(g_typed.empty());
}

}  // namespace
