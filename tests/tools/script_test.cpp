// The kelvor script parser on its own: the lines it reads into calls and
// helper lines, and the lines it refuses with the line number and a reason.
// Script text is outside input: bounds and hostile bytes included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kelvor/script.h"

namespace {

using kelvor::host::ArgKind;
using kelvor::host::LineKind;
using kelvor::host::ParseLine;
using kelvor::host::ParseScript;

TEST(ScriptParser, ReadsCallsAndEveryArgumentKind) {
  // The adjacent literals join into one four-line script. C++ removes one layer of backslashes, so
  // the parser still sees \", \n and \x41 as escapes to decode.
  auto script = ParseScript(
      "# a comment\n"
      "\n"
      "Load \"a \\\"b\\\"\\n\\x41\" 160 -0x10 0xFFFFFFFF 1.5e1 true null ? $hDib  # trailing comment\n"
      "put Transparent false\n");
  ASSERT_TRUE(script) << script.error().ToString();
  // The comment and the blank line yield no entries, yet they still count as lines, so Load is
  // entry 0 with number 3.
  ASSERT_EQ(script->size(), 2u);
  const auto& call = (*script)[0];
  EXPECT_EQ(call.number, 3);
  EXPECT_EQ(call.kind, LineKind::Call);
  EXPECT_EQ(call.name, "Load");
  // Nine arguments run from the text to $hDib; the trailing comment adds none.
  ASSERT_EQ(call.args.size(), 9u);
  EXPECT_EQ(call.args[0].kind, ArgKind::Text);
  // \x41 is 65, the letter A, and it follows a real newline.
  EXPECT_EQ(call.args[0].text, "a \"b\"\nA");
  EXPECT_EQ(call.args[1].integer, 160);
  // A minus sign makes a hexadecimal numeral an ordinary signed number: -0x10 gives -16 with hex
  // unset, while the unsigned 0xFFFFFFFF below sets hex and keeps all 32 bits.
  EXPECT_EQ(call.args[2].integer, -16);
  EXPECT_FALSE(call.args[2].hex);
  EXPECT_TRUE(call.args[3].hex);
  EXPECT_EQ(call.args[3].bits, 0xFFFFFFFFu);
  EXPECT_EQ(call.args[4].kind, ArgKind::Real);
  EXPECT_DOUBLE_EQ(call.args[4].real, 15.0);
  EXPECT_TRUE(call.args[5].boolean);
  EXPECT_EQ(call.args[6].kind, ArgKind::Null);
  EXPECT_EQ(call.args[7].kind, ArgKind::Fresh);
  EXPECT_EQ(call.args[8].kind, ArgKind::Reference);
  // The name is stored without its $ sign.
  EXPECT_EQ(call.args[8].text, "hDib");
  EXPECT_EQ((*script)[1].kind, LineKind::Put);
  EXPECT_EQ((*script)[1].name, "Transparent");
}

TEST(ScriptParser, ReadsTheHelperLines) {
  struct Case {
    const char* line;
    LineKind kind;
  };
  const Case cases[] = {
      {"!new", LineKind::New},
      {"!window 320 240", LineKind::Window},
      {"!click 3 4", LineKind::Click},
      {"!identity", LineKind::Identity},
      {"!dib \"a.bmp\"", LineKind::ReadDib},
      {"!bmp $hDib \"b.bmp\"", LineKind::WriteBmp},
      {"!png 12 \"c.png\"", LineKind::WritePng},
      {"!free $hDib", LineKind::Free},
      {"!dc 4 4 0x00FF00", LineKind::MemoryDc},
      {"!rect 0 0 10 -10", LineKind::Rect},
      {"!savedc $hDC \"d.png\"", LineKind::SaveDc},
      {"!dialog ok", LineKind::Dialog},
  };
  for (const Case& c : cases) {
    auto line = ParseLine(c.line, 7);
    // ASSERT ends the whole test here, because the lines below dereference the result.
    ASSERT_TRUE(line) << c.line << ": " << line.error().ToString();
    ASSERT_EQ(line->size(), 1u) << c.line;
    EXPECT_EQ((*line)[0].kind, c.kind) << c.line;
    // ParseLine reports the number its caller passes, here 7, since it sees one line and cannot
    // count.
    EXPECT_EQ((*line)[0].number, 7) << c.line;
  }
  auto rect = ParseLine("!rect 1 2 3 4", 1);
  ASSERT_TRUE(rect);
  // The four numbers keep their written order, left, top, right, bottom, so index 3 is the bottom.
  EXPECT_EQ((*rect)[0].rect[3], 4);
  // A line with only a comment is a success holding no entries, not an error.
  EXPECT_TRUE(ParseLine("   # only a comment", 1)->empty());
}

TEST(ScriptParser, RefusesWithTheLineAndTheReason) {
  const std::string longName(300, 'A');
  std::string manyArgs = "Call";
  // Thirty arguments exceed the limit of 24.
  for (int i = 0; i < 30; ++i) manyArgs += " 1";
  struct Case {
    std::string line;
    const char* reason;
  };
  // Each reason is a fragment of the expected message. Octal 400 is 256, one above \377, which is
  // 255, the most a byte holds.
  const Case cases[] = {
      {"Load \"open", "has no closing quote"},
      {"Load \"a\"b", "expected a space after the text"},
      {"Load \"\\q\"", "unknown escape \\q"},
      {"Load \"\\x\"", "\\x needs a hexadecimal digit"},
      {"Load \"\\u12\"", "\\u needs 4 hexadecimal digits"},
      {"Load \"\\400\"", "larger than \\377"},
      {"Load $", "is not a $NAME reference"},
      {manyArgs, "more than 24 arguments"},
      {"!dc 0 4", "!dc: the width must be a whole number from"},
      {"!dc 4", "!dc takes a width, a height and a colour"},
      {"!rect 1 2 3", "!rect takes left, top, right and bottom"},
      {"!free \"x\"", "!free: a handle is a number or a $NAME"},
      {"!png 1 \"\"", "!png: a path is a non-empty \"text\" or a $NAME"},
      {"!dialog text", "!dialog: text needs a control id"},
  };
  for (const Case& c : cases) {
    auto line = ParseLine(c.line, 12);
    ASSERT_FALSE(line) << c.line;
    const std::string text = line.error().ToString();
    // rfind with position 0 can match only at the start, so this demands a prefix.
    EXPECT_EQ(line.error().message.rfind("line 12: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << c.line << " gave " << text;
  }
  // For the 300-letter name only the refusal is checked, not its reason.
  auto name = ParseLine(longName + " 1", 1);
  EXPECT_FALSE(name);
}

TEST(ScriptParser, ARefusedLineRefusesTheWholeScript) {
  // The first line is valid and the second lacks its closing quote; the result is an error, not a
  // script holding the first call.
  auto script = ParseScript("Load \"a.avi\" 0 0 1\nLoad \"b\n");
  ASSERT_FALSE(script);
  EXPECT_NE(script.error().message.find("line 2: "), std::string::npos) << script.error().ToString();
}

TEST(ScriptParser, HostileBytesNeverReachTheMessageUnescaped) {
  auto line = ParseLine(std::string("Load \x1b[31m\x01\xff", 9), 1);
  ASSERT_FALSE(line);
  for (const char c : line.error().ToString()) {
    // Where char is signed, the cast makes a failure print bytes from 0x80 up as 128 to 255
    // instead of negative numbers.
    const auto u = static_cast<unsigned char>(c);
    // Only 0x20 to 0x7E pass, so a raw escape byte, 0x1B, or even a newline in the message fails.
    EXPECT_TRUE(u >= 0x20 && u < 0x7F) << static_cast<int>(u);
  }
}

}  // namespace
