// Modal dialogs from templates on the headless backend: controls made from
// the template, the modal loop played by queued actions, owner-drawn items,
// the dialog keyboard, and what the modal log keeps.

#include <string>

#include <kernel/resource.h>
#include <user/dialog.h>

#include "user_test_support.h"

using namespace usertest;
using Action = headless::DialogAction;
using Kind = headless::DialogAction::Kind;

namespace {

constexpr int kName = 201, kFolder = 219, kSize = 202, kPreview = 207;

kelvor::DialogItem Item(kelvor::DialogControlClass cls, int id, DWORD style, const char* text, SHORT x, SHORT y,
                        SHORT cx, SHORT cy) {
  kelvor::DialogItem item;
  item.classAtom = cls;
  item.className = kelvor::DialogClassName(cls);
  item.id = id;
  // WS_VISIBLE is added here for every item, so the template below names only the styles in which
  // its controls differ.
  item.style = style | WS_VISIBLE;
  item.text = text;
  item.x = x;
  item.y = y;
  item.cx = cx;
  item.cy = cy;
  return item;
}

// The shape of the information dialog: a label, an editable and a
// read-only edit, a text, an owner-drawn item, OK (default) and Cancel.
kelvor::DialogTemplate InfoLike() {
  using C = kelvor::DialogControlClass;
  kelvor::DialogTemplate t;
  t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  t.x = 10;
  t.y = 20;
  t.cx = 200;
  t.cy = 100;
  t.caption = "Info";
  // The order of the items matters. The tests read the record's first two entries as kName and
  // kFolder, and the Tab key visits the WS_TABSTOP items in this sequence.
  t.items = {Item(C::Static, IDC_STATIC, SS_LEFT, "&Name:", 4, 4, 40, 8),
             Item(C::Edit, kName, ES_AUTOHSCROLL | WS_TABSTOP, "a.avi", 48, 4, 100, 12),
             Item(C::Edit, kFolder, ES_READONLY | WS_TABSTOP, "/tmp/", 48, 20, 100, 12),
             Item(C::Static, kSize, SS_LEFT, "12 bytes", 48, 36, 100, 8),
             Item(C::Static, kPreview, SS_OWNERDRAW, "", 150, 4, 41, 31),
             Item(C::Button, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, "OK", 100, 80, 40, 14),
             Item(C::Button, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, "Cancel", 150, 80, 40, 14)};
  return t;
}

// A dialog procedure that records what it is sent and ends on OK/Cancel,
// asking a question first when the name was changed to "ask".
struct Seen {
  // refuseCancel is set by a test before the dialog runs and steers Proc; the other fields are
  // results that the procedures fill in for the test to check afterwards.
  int initFocusId = 0;
  std::vector<DRAWITEMSTRUCT> draws;
  std::vector<WORD> commands;
  int changes = 0;
  bool refuseCancel = false;
  int answer = 0;
};
// A dialog procedure is a plain function without captures, so it shares its findings through this
// global, which SetUp clears before each test.
Seen g_seen;

INT_PTR Proc(HWND dlg, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      g_seen.initFocusId = GetDlgCtrlID(static_cast<HWND>(wParam));
      // TRUE leaves the initial focus to the dialog manager, which gives it to the control named
      // in wParam.
      return TRUE;
    case WM_DRAWITEM:
      return FALSE;
    case WM_COMMAND: {
      const WORD id = LOWORD(wParam);
      // An edit's change notice is counted here and then leaves at the next line, since its high
      // word is not BN_CLICKED.
      if (HIWORD(wParam) == EN_CHANGE) ++g_seen.changes;
      if (HIWORD(wParam) != BN_CLICKED) return FALSE;
      // The command is recorded before any decision about it, so a refused Cancel or an OK that
      // only asks a question still shows up in the list.
      g_seen.commands.push_back(id);
      char name[64] = {};
      (void)GetDlgItemTextA(dlg, kName, name, sizeof name);
      if (id == IDOK && std::string(name) == "ask") {
        // The box runs its own modal loop inside this WM_COMMAND, so the dialog's remaining
        // actions wait until it is answered.
        g_seen.answer = MessageBoxA(dlg, "Really?", "Ask", MB_YESNO);
        return TRUE;  // stays open
      }
      if (id == IDCANCEL && g_seen.refuseCancel) return TRUE;
      // The id doubles as the dialog's result, which is why Run() returns IDOK or IDCANCEL.
      if (id == IDOK || id == IDCANCEL) (void)EndDialog(dlg, id);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

INT_PTR DrawProc(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DRAWITEM) {
    // The structure is copied because the pointer in lParam is good only while the message is
    // handled. The hDC in the copy is therefore just a number to compare later.
    g_seen.draws.push_back(*reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
    return TRUE;
  }
  return Proc(dlg, message, wParam, lParam);
}

class Dialogs : public UserTest {
 protected:
  void SetUp() override {
    UserTest::SetUp();
    g_seen = {};
  }
  // The last argument is the template id that the log and the failure texts report, as the
  // template itself is built in memory and has no resource id.
  INT_PTR Run(HWND owner = 0, DLGPROC proc = Proc) {
    return DialogBoxIndirectParamA(0, InfoLike(), owner, proc, 0, 200);
  }
  // Taking the log also checks that exactly one modal window was opened. If the first entry is
  // absent or is a message box, an empty record is returned so that the log is not indexed
  // wrongly.
  static headless::DialogRecord OnlyDialog() {
    auto log = headless::TakeModalLog();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() || !log[0].isDialog ? headless::DialogRecord{} : log[0].dialog;
  }
};

TEST_F(Dialogs, NothingQueuedClosesWithCancelAndRecordsTheTexts) {
  HWND owner = Top(0, 0, 50, 50);
  HWND seenDialog = 0;
  BOOL ownerEnabledInside = TRUE;
  RECT preview{}, dialogRect{};
  // The handler runs while the dialog is open, which is the only time its windows can be examined.
  // What it finds is copied into locals, because the controls are gone when Run() returns.
  headless::SetDialogSaveHandler([&](HWND control, const std::string&) {
    seenDialog = GetParent(control);
    ownerEnabledInside = IsWindowEnabled(owner);
    (void)GetWindowRect(control, &preview);
    (void)GetWindowRect(seenDialog, &dialogRect);
    return std::string();
  });
  headless::QueueDialogActions({Action{Kind::Save, kPreview, "x"}});
  EXPECT_EQ(Run(owner), IDCANCEL);
  EXPECT_FALSE(ownerEnabledInside) << "the owner is disabled while the dialog runs";
  EXPECT_TRUE(IsWindowEnabled(owner));
  EXPECT_FALSE(IsWindow(seenDialog)) << "destroyed once its loop returned";
  // The automatic close goes through the dialog procedure as an ordinary Cancel command, not
  // around it.
  EXPECT_EQ(g_seen.commands, std::vector<WORD>{IDCANCEL});
  // Dialog units: 6 x 13 pixels per 4 x 8 units, placed in the owner's client area.
  EXPECT_EQ(dialogRect, (RECT{15, 33, 15 + 300, 33 + 163}));
  // The item's offset is 150 * 6 / 4 = 225 and 4 * 13 / 8 = 6.5, rounded to 7. Its 41 by 31 units
  // give 61.5 and 50.375, so 62 by 50 pixels.
  EXPECT_EQ(preview, (RECT{15 + 225, 33 + 7, 15 + 225 + 62, 33 + 7 + 50}));

  const headless::DialogRecord r = OnlyDialog();
  EXPECT_EQ(r.templateId, 200);
  EXPECT_EQ(r.owner, owner);
  EXPECT_EQ(r.caption, "Info");
  EXPECT_EQ(r.result, IDCANCEL);
  const std::vector<std::pair<int, std::string>> items = {
      {kName, "a.avi"}, {kFolder, "/tmp/"}, {kSize, "12 bytes"}, {IDOK, "OK"}, {IDCANCEL, "Cancel"}};
  EXPECT_EQ(r.items, items) << "labels and the owner-drawn item are left out";
}

TEST_F(Dialogs, TextTypesOnlyIntoEditableBoxesAndOkCloses) {
  headless::QueueDialogActions({Action{Kind::Text, kName, "b.avi"}, Action{Kind::Text, kFolder, "/etc/"},
                                Action{Kind::Ok, 0, {}}});
  EXPECT_EQ(Run(), IDOK);
  const headless::DialogRecord r = OnlyDialog();
  ASSERT_GE(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].second, "b.avi");
  EXPECT_EQ(r.items[1].second, "/tmp/") << "a read-only box keeps its text";
  // Only the accepted text raised EN_CHANGE. The attempt on the read-only box sends no notice and,
  // as the next check shows, is not reported as a failure either.
  EXPECT_EQ(g_seen.changes, 1);
  EXPECT_TRUE(headless::TakeDialogFailures().empty());
}

TEST_F(Dialogs, MessageBoxDuringActionsTakesTheNextLineThenTheDialogGoesOn) {
  headless::QueueDialogActions({Action{Kind::Text, kName, "ask"}, Action{Kind::Click, IDOK, {}},
                                Action{Kind::Text, kName, "c.avi"}, Action{Kind::Click, IDOK, {}}});
  // This second line is for the message box. The first IDOK click finds the name "ask" and opens
  // the box, which takes this line and answers No; the dialog then resumes its own line at
  // "c.avi", and the second click ends it.
  headless::QueueDialogActions({Action{Kind::Click, IDNO, {}}});
  EXPECT_EQ(Run(), IDOK);
  EXPECT_EQ(g_seen.answer, IDNO);
  auto log = headless::TakeModalLog();
  ASSERT_EQ(log.size(), 2u);
  ASSERT_TRUE(log[0].isDialog) << "entries in the order they opened";
  // The dialog's entry comes first although the box closed before it, and its texts are those at
  // closing time, hence "c.avi" and not "ask".
  EXPECT_EQ(log[0].dialog.items[0].second, "c.avi");
  ASSERT_FALSE(log[1].isDialog);
  EXPECT_EQ(log[1].box.caption, "Ask");
  EXPECT_EQ(log[1].box.answer, IDNO);
  EXPECT_EQ(headless::QueuedDialogLines(), 0u);
}

TEST_F(Dialogs, ABoxWithNothingQueuedAnswersItsDefaultAndARefusedCancelStillEnds) {
  g_seen.refuseCancel = true;
  // The name "ask" makes OK open a box for which no line is left, so it answers with its default
  // button, Yes. With its own actions used up as well, the dialog is then sent Cancel.
  headless::QueueDialogActions({Action{Kind::Text, kName, "ask"}, Action{Kind::Ok, 0, {}}});
  EXPECT_EQ(Run(), IDCANCEL);
  EXPECT_EQ(g_seen.answer, IDYES);
  // Cancel appears once: after the procedure refuses it, the loop ends with IDCANCEL without
  // asking again.
  EXPECT_EQ(g_seen.commands, (std::vector<WORD>{IDOK, IDCANCEL}));
}

TEST_F(Dialogs, ActionsOnMissingControlsAreReported) {
  // The two actions fail for different reasons: no control has id 999, while kSize exists but is a
  // static text. Neither failure stops the run, so both are reported and the dialog still closes.
  headless::QueueDialogActions({Action{Kind::Click, 999, {}}, Action{Kind::Text, kSize, "x"}});
  EXPECT_EQ(Run(), IDCANCEL);
  const auto failures = headless::TakeDialogFailures();
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0], "click 999: dialog 200 has no control 999");
  EXPECT_EQ(failures[1], "text 202: dialog 200 control 202 is not an edit box");
}

TEST_F(Dialogs, OwnerDrawnItemIsDrawnEntireWithADcOfItsClientArea) {
  EXPECT_EQ(Run(0, DrawProc), IDCANCEL);
  ASSERT_FALSE(g_seen.draws.empty());
  // Only the first draw is examined, as the item may be painted more than once.
  const DRAWITEMSTRUCT& d = g_seen.draws.front();
  EXPECT_EQ(d.CtlType, ODT_STATIC);
  EXPECT_EQ(d.CtlID, static_cast<UINT>(kPreview));
  EXPECT_EQ(d.itemAction, ODA_DRAWENTIRE);
  EXPECT_NE(d.hDC, 0u);
  // The rectangle starts at 0, 0 because it is in the item's own client coordinates; 62 by 50 is
  // the pixel size of its 41 by 31 dialog units.
  EXPECT_EQ(d.rcItem, (RECT{0, 0, 62, 50}));
}

TEST_F(Dialogs, KeyboardFollowsTheTabOrderAndTheDefaultButton) {
  // Runs inside the open dialog: the save action hands over the turn.
  std::vector<int> focusIds;
  headless::SetDialogSaveHandler([&](HWND control, const std::string& step) {
    const HWND dlg = GetParent(control);
    const auto press = [](UINT vk) {
      (void)headless::InjectKey(vk, true);
      (void)headless::InjectKey(vk, false);
    };
    if (step == "tab") {
      focusIds.push_back(GetDlgCtrlID(GetFocus()));
      press(VK_TAB);
      // The modal loop is waiting for this handler to return, so the queue is drained here by
      // hand. IsDialogMessageA is what turns each Tab into a change of focus.
      MSG msg;
      while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) (void)IsDialogMessageA(dlg, &msg);
      focusIds.push_back(GetDlgCtrlID(GetFocus()));
      press(VK_TAB);
      while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) (void)IsDialogMessageA(dlg, &msg);
      focusIds.push_back(GetDlgCtrlID(GetFocus()));
    } else {
      (void)SetFocus(GetDlgItem(dlg, kName));
      // The focus is on an edit, not a button, so Return has to fall back to the default button.
      // Nothing is pumped here; the key stays queued until the handler has returned.
      press(VK_RETURN);  // the loop dispatches it: the default button
    }
    return std::string();
  });
  headless::QueueDialogActions({Action{Kind::Save, kName, "tab"}, Action{Kind::Save, kName, "enter"}});
  // With no click queued, IDOK can only come from the Return key; a dialog that merely ran out of
  // actions would give IDCANCEL.
  EXPECT_EQ(Run(), IDOK);
  EXPECT_EQ(g_seen.initFocusId, kName) << "the first tab stop";
  // The read-only edit is still a tab stop, whereas the size text and the preview lack WS_TABSTOP
  // and are passed over.
  EXPECT_EQ(focusIds, (std::vector<int>{kName, kFolder, IDOK}));
}

TEST_F(Dialogs, EditMessagesSetReadOnlyAndSelection) {
  HWND edit = 0;
  DWORD sel = 0, styleAfter = 0;
  headless::SetDialogSaveHandler([&](HWND control, const std::string&) {
    edit = control;
    (void)SendMessageA(edit, EM_SETSEL, 1, 3);
    // EM_GETSEL packs the start into the low word and the end into the high word, so a selection
    // from 1 to 3 reads as 0x00030001.
    sel = static_cast<DWORD>(SendMessageA(edit, EM_GETSEL, 0, 0));
    (void)SendMessageA(edit, EM_SETREADONLY, TRUE, 0);
    (void)SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    styleAfter = static_cast<DWORD>(GetWindowLongPtrA(edit, GWL_STYLE));
    return std::string();
  });
  // The text action follows the save action, so it meets the box after the handler has made it
  // read-only.
  headless::QueueDialogActions({Action{Kind::Save, kName, ""}, Action{Kind::Text, kName, "typed"}});
  (void)Run();
  EXPECT_EQ(sel, static_cast<DWORD>(MAKELONG(1, 3)));
  EXPECT_TRUE(styleAfter & ES_READONLY);
  EXPECT_EQ(OnlyDialog().items[0].second, "a.avi") << "read-only now: typing changes nothing";
}

TEST_F(Dialogs, TemplateResourceMissingShowsNothing) {
  // A result of -1 means the dialog could not be created, which sets it apart from any button id.
  EXPECT_EQ(DialogBoxParamA(0, MAKEINTRESOURCEA(4321), 0, Proc, 0), -1);
  EXPECT_TRUE(headless::TakeModalLog().empty());
}

}  // namespace
