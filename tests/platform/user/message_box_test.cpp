// Message boxes on the headless backend: recorded, answered as configured.

#include "user_test_support.h"

using namespace usertest;

namespace {

// Adds nothing to UserTest; the exact log sizes checked below rely on the headless::Reset() in its
// SetUp leaving no boxes from an earlier test.
class MessageBoxes : public UserTest {};

struct AnswerCase {
  UINT type;
  // Button id passed to SetMessageBoxAnswer. It comes back only if the box has that button;
  // otherwise expected names the default button.
  int configured;
  int expected;
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << "type 0x" << std::hex << c.type << std::dec << ", configured " << c.configured;
}

class Answers : public UserTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, ConfiguredButtonOrTheBoxDefault) {
  const AnswerCase& c = GetParam();
  headless::SetMessageBoxAnswer(c.configured);
  EXPECT_EQ(MessageBoxA(0, "text", "caption", c.type), c.expected);
  auto log = headless::MessageBoxLog();
  // Asserted rather than expected, because log[0] is indexed right after.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].answer, c.expected);
  EXPECT_EQ(log[0].type, c.type);
}

// The rows where configured and expected differ exercise the fallback. MB_YESNO | MB_DEFBUTTON2
// with IDOK has no OK button, so the second button answers: IDNO.
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(AnswerCase{MB_OK, IDOK, IDOK}, AnswerCase{MB_OKCANCEL, IDCANCEL, IDCANCEL},
                      AnswerCase{MB_YESNO, IDNO, IDNO},
                      AnswerCase{MB_YESNO, IDOK, IDYES},  // no OK button: the default one
                      AnswerCase{MB_YESNO | MB_DEFBUTTON2, IDOK, IDNO},
                      AnswerCase{MB_YESNOCANCEL | MB_DEFBUTTON4, IDOK, IDYES},  // no fourth button
                      AnswerCase{MB_ABORTRETRYIGNORE | MB_ICONERROR, IDIGNORE, IDIGNORE},
                      AnswerCase{MB_CANCELTRYCONTINUE, IDCONTINUE, IDCONTINUE},
                      AnswerCase{MB_OK | MB_ICONQUESTION, IDYES, IDOK}));

TEST_F(MessageBoxes, RecordsOwnerCaptionTextAndType) {
  HWND owner = Top(0, 0, 10, 10);
  EXPECT_EQ(MessageBoxA(owner, "Datei nicht gefunden: \xC3\xA4.avi", "Kelvor", MB_OK | MB_ICONERROR), IDOK);
  // No answer was configured, so the default button, OK, is returned. Null text and caption do not
  // make the call fail.
  EXPECT_EQ(MessageBoxA(0, nullptr, nullptr, MB_OKCANCEL), IDOK);
  auto log = headless::MessageBoxLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].owner, owner);
  EXPECT_EQ(log[0].caption, "Kelvor");
  EXPECT_EQ(log[0].text, "Datei nicht gefunden: \xC3\xA4.avi");
  EXPECT_EQ(log[0].type, MB_OK | MB_ICONERROR);
  EXPECT_EQ(log[1].caption, "Error") << "the system's caption for a null one";
  EXPECT_EQ(log[1].text, "");
  headless::ClearMessageBoxLog();
  EXPECT_TRUE(headless::MessageBoxLog().empty());
}

TEST_F(MessageBoxes, RefusedBoxesAreNotRecorded) {
  HWND gone = Top(0, 0, 10, 10);
  ASSERT_TRUE(DestroyWindow(gone));
  SetLastError(0);
  EXPECT_EQ(MessageBoxA(gone, "t", "c", MB_OK), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0);
  // 7 is one past MB_CANCELTRYCONTINUE, the highest button set, so the type is refused before
  // anything is logged.
  EXPECT_EQ(MessageBoxA(0, "t", "c", 7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(headless::MessageBoxLog().empty());
}

TEST_F(MessageBoxes, ResetRestoresTheDefaultAnswer) {
  // MB_OKCANCEL does have a Cancel button, so this answer would come back if Reset() kept it; IDOK
  // shows that it was dropped.
  headless::SetMessageBoxAnswer(IDCANCEL);
  headless::Reset();
  EXPECT_EQ(MessageBoxA(0, "t", "c", MB_OKCANCEL), IDOK);
  EXPECT_STREQ(kelvor::user::WindowBackendName(), "headless");
}

}  // namespace
