// The kelvor program as people and scripts run it: a separate process with
// its own registry store, driving the showcase control module through the
// module's exports and the dispatch interface, and editing the registry.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kelvor_process.h"

namespace {

namespace fs = std::filesystem;
using kelvor_tool_test::Outcome;
using kelvor_tool_test::ReadFile;
using kelvor_tool_test::WriteFile;

// Runs the kelvor program on scripts, single calls, member listings and registry commands, and
// compares the printed text with what is expected, mostly to the letter. The tests use the
// showcase control, or the real module where its path is defined. Each Kelvor call is a new
// process, so controls and $NAME values last for one run, while registry values pass from call to
// call within a test. Exit status separates a completed run (0), a failure (1) and misuse (2); a
// control's refusal printed as a result still counts as completed.
class KelvorProgram : public kelvor_tool_test::KelvorProcess {
 protected:
  // Adds the option at the end, which suits run and members. For call with a member name it would
  // become part of the line, so CallRunsOneLine places the option itself.
  std::vector<std::string> WithModule(std::vector<std::string> args) {
    args.push_back("--module");
    args.push_back(KELVOR_TESTCTL_PATH);
    return args;
  }
};

// Every kind of line against the showcase control: in and out parameters,
// property gets with and without a location, null texts and locations, a
// refused put, an event, $NAME, the dispatcher's own refusals, !new and
// !identity, comments.
constexpr const char* kScript = R"kvs(# The showcase control through every kind of line.
Add 40 2 ?                # in and out parameters
Greet "Ann \"Q\"\t" ?
Name
Name ?
Name null
put Name "renamed"

Notify "hi" 5 ?
Greet $pName ?
Greet null ?
Add 1 ?
Subtract 1
Add "x" 1 ?
put BackColor 0x00336699
BackColor
Fail 1011
!new
Name
BackColor
!identity
)kvs";

// Out values are indented under their call, and an event stands before the call that raised it.
// The colour 0x00336699 comes back in decimal, 3368601; after !new the control is number 2 and its
// colour is 2147483653 again, so nothing carries over from the first one. Comments and the blank
// line print nothing.
constexpr const char* kPlain = R"kvs(Add -> 0
  pSum = 42
Greet -> 0
  pGreeting = "Hello, Ann \"Q\"\t, from TestCtrl #1"
Name -> 0
  pName = "TestCtrl #1"
Name -> 0
  pName = "TestCtrl #1"
Name !! 0x800203F5 "Test control failure 1013"
put Name !! 0x800A017F "Set not supported: the property is read-only"
  event Changed("hi", 5, 0)
Notify -> 0
  pCounter = 0
Greet -> 0
  pGreeting = "Hello, TestCtrl #1, from TestCtrl #1"
Greet -> 0
  pGreeting = "Hello, , from TestCtrl #1"
Add !! 0x8002000E "wrong number of arguments"
Subtract !! 0x80020006 "unknown name"
Add !! 0x80020005 "type mismatch (argument 1)"
put BackColor -> empty
BackColor -> 3368601
Fail !! 0x800203F3 "Test control failure 1011"
!new
Name -> 0
  pName = "TestCtrl #2"
BackColor -> 2147483653
!identity
  class = "TestCtrl"
  clsid = "{BAD4396D-112A-47EB-9F20-54F574A7B3CB}"
  progid = null
  interface = "_DTestCtrl"
  events = "_DTestCtrlEvents"
)kvs";

constexpr const char* kJson =
    R"kvs({"line": 2, "call": "Add", "hr": "0x00000000", "result": 0, "exception": null, "out": {"pSum": 42}, "events": []}
{"line": 3, "call": "Greet", "hr": "0x00000000", "result": 0, "exception": null, "out": {"pGreeting": "Hello, Ann \"Q\"\t, from TestCtrl #1"}, "events": []}
{"line": 4, "call": "Name", "hr": "0x00000000", "result": 0, "exception": null, "out": {"pName": "TestCtrl #1"}, "events": []}
{"line": 5, "call": "Name", "hr": "0x00000000", "result": 0, "exception": null, "out": {"pName": "TestCtrl #1"}, "events": []}
{"line": 6, "call": "Name", "hr": "0x80020009", "result": null, "exception": {"scode": "0x800203F5", "description": "Test control failure 1013"}, "out": {}, "events": []}
{"line": 7, "call": "put Name", "hr": "0x80020009", "result": null, "exception": {"scode": "0x800A017F", "description": "Set not supported: the property is read-only"}, "out": {}, "events": []}
{"line": 9, "call": "Notify", "hr": "0x00000000", "result": 0, "exception": null, "out": {"pCounter": 0}, "events": [{"name": "Changed", "args": ["hi", 5, 0]}]}
{"line": 10, "call": "Greet", "hr": "0x00000000", "result": 0, "exception": null, "out": {"pGreeting": "Hello, TestCtrl #1, from TestCtrl #1"}, "events": []}
{"line": 11, "call": "Greet", "hr": "0x00000000", "result": 0, "exception": null, "out": {"pGreeting": "Hello, , from TestCtrl #1"}, "events": []}
{"line": 12, "call": "Add", "hr": "0x8002000E", "result": null, "exception": null, "out": {}, "events": []}
{"line": 13, "call": "Subtract", "hr": "0x80020006", "result": null, "exception": null, "out": {}, "events": []}
{"line": 14, "call": "Add", "hr": "0x80020005", "result": null, "exception": null, "out": {}, "events": []}
{"line": 15, "call": "put BackColor", "hr": "0x00000000", "result": null, "exception": null, "out": {}, "events": []}
{"line": 16, "call": "BackColor", "hr": "0x00000000", "result": 3368601, "exception": null, "out": {}, "events": []}
{"line": 17, "call": "Fail", "hr": "0x80020009", "result": null, "exception": {"scode": "0x800203F3", "description": "Test control failure 1011"}, "out": {}, "events": []}
{"line": 18, "call": "!new", "hr": "0x00000000", "result": null, "exception": null, "out": {}, "events": []}
{"line": 19, "call": "Name", "hr": "0x00000000", "result": 0, "exception": null, "out": {"pName": "TestCtrl #2"}, "events": []}
{"line": 20, "call": "BackColor", "hr": "0x00000000", "result": 2147483653, "exception": null, "out": {}, "events": []}
{"line": 21, "call": "!identity", "hr": "0x00000000", "result": null, "exception": null, "out": {"class": "TestCtrl", "clsid": "{BAD4396D-112A-47EB-9F20-54F574A7B3CB}", "progid": null, "interface": "_DTestCtrl", "events": "_DTestCtrlEvents"}, "events": []}
)kvs";

// Status 0 is expected although several calls in kScript fail: a failed call is a printed result
// and does not stop the run.
TEST_F(KelvorProgram, ScriptPrintsEachCallInThePlainForm) {
  const fs::path script = dir_ / "showcase.kvs";
  WriteFile(script, kScript);
  const Outcome o = Kelvor(WithModule({"run", script.string()}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kPlain);
  EXPECT_EQ(o.err, "");
}

// Takes the script from standard input this time, so this also covers the dash in place of a file
// name.
TEST_F(KelvorProgram, ScriptPrintsOneJsonObjectPerCallLine) {
  const Outcome o = Kelvor(WithModule({"run", "-", "--json"}), kScript);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, kJson);
}

TEST_F(KelvorProgram, ScriptThatCannotBeParsedRunsNothing) {
  struct Case {
    const char* script;
    const char* message;  // what stderr must hold
  };
  const Case cases[] = {
      {"Add 1 2 ?\nGreet \"open ?\n", "line 2: the text starting at column 7 has no closing quote"},
      {"Add 1 2 ?\n\n# fine\nput Name\n", "line 4: put takes a property name and one value"},
      {"!bogus\n", "line 1: unknown host command '!bogus'"},
      {"Add 1 two ?\n", "line 1: 'two' is not a value"},
      {"Greet \"\\q\" ?\n", "line 1: unknown escape \\q"},
      {"put Name ?\n", "line 1: put needs a value, not a result location"},
      {"9lives\n", "line 1: '9lives' is not a member name"},
      {"!window 0 10\n", "line 1: !window: the width must be a whole number from 1 to 16384"},
      {"!click 5\n", "line 1: !click takes a point: x and y"},
      {"Add $ ?\n", "line 1: '$' is not a $NAME reference"},
  };
  for (const Case& c : cases) {
    // run without a file name reads standard input, and the message then gives the source as
    // <stdin>.
    const Outcome o = Kelvor(WithModule({"run"}), c.script);
    EXPECT_NE(o.status, 0) << c.script;
    EXPECT_EQ(o.out, "") << c.script;  // not even the lines before the mistake ran
    EXPECT_NE(o.err.find(c.message), std::string::npos) << c.script << "\nstderr: " << o.err;
    EXPECT_NE(o.err.find("<stdin>"), std::string::npos) << o.err;
  }
}

TEST_F(KelvorProgram, ValueWithoutANameStopsTheRunAtItsLine) {
  // $pTotal is well formed, so unlike the mistakes above it is found only when its line runs. The
  // first call has printed its 3 by then, under the name pSum, and the third never runs.
  const Outcome o = Kelvor(WithModule({"run"}), "Add 1 2 ?\nAdd $pTotal 1 ?\nAdd 3 4 ?\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "Add -> 0\n  pSum = 3\n");
  EXPECT_NE(o.err.find("line 2: $pTotal has no value yet"), std::string::npos) << o.err;
}

TEST_F(KelvorProgram, CallRunsOneLine) {
  Outcome o = Kelvor(WithModule({"call"}));
  EXPECT_EQ(o.status, 2);  // no member name
  // Options stand before the member's name; the rest is the line.
  o = Kelvor({"call", "--module", KELVOR_TESTCTL_PATH, "Add", "-5", "0x10", "?"});
  // -5 is taken as a value and not as an option because it follows the member's name; with 0x10,
  // which is 16, the sum is 11.
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Add -> 0\n  pSum = 11\n");
  // The quotes are part of the argument, since the text has to read as a quoted value in the
  // script line. Without them, as in the last case, Bo is no value.
  o = Kelvor({"call", "--json", "--module", KELVOR_TESTCTL_PATH, "Greet", "\"Bo Li\"", "?"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "{\"line\": 1, \"call\": \"Greet\", \"hr\": \"0x00000000\", \"result\": 0, \"exception\": "
            "null, \"out\": {\"pGreeting\": \"Hello, Bo Li, from TestCtrl #1\"}, \"events\": []}\n");
  o = Kelvor({"call", "--module", KELVOR_TESTCTL_PATH, "Greet", "Bo"});
  // A line that does not parse gives 1; only the call without a member name gives 2.
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("'Bo' is not a value"), std::string::npos) << o.err;
}

// Whether every line of expected appears in text, in this order (other
// lines may stand between them).
::testing::AssertionResult LinesInOrder(const std::string& text, const std::vector<std::string>& expected) {
  std::istringstream in(text);
  // Index of the line still looked for. It moves on only at an exact match, so a line listed twice
  // has to appear twice, and an empty list succeeds at once.
  std::size_t next = 0;
  // The count is tested before the read, so the loop ends as soon as the last expected line is
  // found.
  for (std::string line; next < expected.size() && std::getline(in, line);)
    if (line == expected[next]) ++next;
  if (next == expected.size()) return ::testing::AssertionSuccess();
  // next is below the size here, so expected[next] exists and is the first line that was not found
  // in its place.
  return ::testing::AssertionFailure() << "missing or out of order: \"" << expected[next] << "\" in\n" << text;
}

TEST_F(KelvorProgram, MembersComeFromTheRegisteredTypeInformation) {
  // The expected lines hold the leading spaces and the ids as printed. Methods count up from 1,
  // while stock members such as BackColor and Click carry OLE's own negative ids.
  const Outcome o = Kelvor(WithModule({"members"}));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(LinesInOrder(
      o.out,
      {
          "class TestCtrl {BAD4396D-112A-47EB-9F20-54F574A7B3CB}",
          "interface _DTestCtrl {6EEB27FA-16FB-4EED-B642-08EF3AA5DDAC} (type information from the control)",
          "  1 method Add(long a, long b, long* pSum) -> SCODE",
          "  2 method Greet(BSTR pName, BSTR* pGreeting) -> SCODE",
          "  3 method Notify(BSTR pText, long nValue, short* pCounter) -> SCODE",
          "  4 method Fail(long nCode) -> SCODE",
          "  5 propget Name(BSTR* pName) -> SCODE",
          "  -552 method AboutBox() -> void",
          "  -501 property BackColor: OLE_COLOR",
          "events _DTestCtrlEvents {84C57408-0CE1-4A5F-91FB-7E292480E77C}",
          "  1 event Changed(BSTR Text, long Value, short* Counter)",
          "  -600 event Click()",
          "  -608 event Error(short Number, BSTR* Description, SCODE Scode, BSTR Source, BSTR HelpFile, "
          "long HelpContext, VARIANT_BOOL* CancelDisplay)",
      }));

  // The host registered the module's library so that the control could
  // answer GetTypeInfo: it is in this test's store, under the module's path.
  const Outcome reg = Kelvor(
      {"reg", "get", "HKCR\\TypeLib\\{F335E156-F393-4672-861E-9A8428A11077}\\1.0\\409\\win64", "@"});
  // This second process can see the registration only through the store on disk. "@" asks for the
  // key's default value, and the path must be absolute even if the macro holds a relative one.
  EXPECT_EQ(reg.status, 0) << reg.err;
  EXPECT_EQ(reg.out, fs::absolute(KELVOR_TESTCTL_PATH).string() + "\n");
}

TEST_F(KelvorProgram, ModuleThatCannotBeLoadedIsAFailure) {
  // Never created, so the failure comes from the file being absent; the second case has a file
  // that exists but is no library, and gets another message.
  const fs::path missing = dir_ / "Missing.ocx";
  Outcome o = Kelvor({"run", "--module", missing.string()}, "Add 1 2 ?\n");
  EXPECT_EQ(o.status, 1);
  // The script itself is good, yet nothing is printed because there is no control to run it on.
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find(missing.string() + ": there is no such file"), std::string::npos) << o.err;

  const fs::path notModule = dir_ / "NotAModule.ocx";
  WriteFile(notModule, "not a shared object");
  o = Kelvor({"members", "--module", notModule.string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("cannot be loaded"), std::string::npos) << o.err;
}

// !window in-place activates the control in a host window of the headless
// backend; its paints and the stock events of injected clicks come back.
TEST_F(KelvorProgram, WindowGivesTheControlAWindowThatPaintsAndTakesClicks) {
  // Each DrawLog returns the paints so far, so the later results repeat the earlier ones. The last
  // line is meant to fail.
  const std::string script =
      "!window 120 80\n"
      "DrawLog\n"            // the first paint covered the whole control
      "!click 10 20\n"
      "InvalidatePart 1 2 3 4\n"
      "DrawLog\n"            // the repaint it asked for ran within the call
      "!window 60 40\n"      // a new window replaces the old one
      "DrawLog\n"
      "!new\n"               // a new control has no window
      "!click 1 1\n";
  const Outcome o = Kelvor(WithModule({"run"}), script);
  // The click without a window fails the run, but the output of the lines before it stands. It
  // ends with !new, as the failed !click prints no line of its own.
  EXPECT_EQ(o.status, 1);
  // An entry reads as the control's rectangle, a slash and the part being painted. InvalidatePart
  // 1 2 3 4 therefore adds 0,0,120,80/1,2,3,4, and the 60 by 40 window adds a full paint of its
  // new size. The log runs on across the two windows because the control is the same. A click
  // gives MouseDown, MouseUp and Click in that order.
  EXPECT_EQ(o.out,
            "!window 120 80\n"
            "DrawLog -> 0\n"
            "  pLog = \"0,0,120,80/0,0,120,80;\"\n"
            "  event MouseDown(1, 0, 10, 20)\n"
            "  event MouseUp(1, 0, 10, 20)\n"
            "  event Click()\n"
            "!click 10 20\n"
            "InvalidatePart -> 0\n"
            "DrawLog -> 0\n"
            "  pLog = \"0,0,120,80/0,0,120,80;0,0,120,80/1,2,3,4;\"\n"
            "!window 60 40\n"
            "DrawLog -> 0\n"
            "  pLog = \"0,0,120,80/0,0,120,80;0,0,120,80/1,2,3,4;0,0,60,40/0,0,60,40;\"\n"
            "!new\n");
  EXPECT_NE(o.err.find("line 9: !click: the control has no window"), std::string::npos) << o.err;

  // A separate run, so the control starts afresh. The clicks' events are listed under the !click
  // object, and the coordinates 5 and 6 are the last two arguments.
  const Outcome json = Kelvor(WithModule({"run", "--json"}), "!window 30 30\n!click 5 6\n");
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"line\": 1, \"call\": \"!window\", \"hr\": \"0x00000000\", \"result\": null, "
            "\"exception\": null, \"out\": {}, \"events\": []}\n"
            "{\"line\": 2, \"call\": \"!click\", \"hr\": \"0x00000000\", \"result\": null, "
            "\"exception\": null, \"out\": {}, \"events\": [{\"name\": \"MouseDown\", \"args\": [1, 0, 5, "
            "6]}, {\"name\": \"MouseUp\", \"args\": [1, 0, 5, 6]}, {\"name\": \"Click\", \"args\": []}]}\n");
}

TEST_F(KelvorProgram, RegistryValuesRoundTripThroughExportAndImport) {
  const std::string key = "HKEY_CURRENT_USER\\Software\\Orvane\\MFT";
  struct Set {
    const char* value;
    const char* type;
    const char* data;
  };
  // One value of each type used here, in an order that differs from the listing below. "@" stands
  // for the key's default value, and $HOME must stay as written.
  const Set sets[] = {
      {"Editor", "REG_SZ", "/usr/bin/editor \"%1\""},
      {"Count", "REG_DWORD", "0x10"},
      {"@", "REG_SZ", "default text"},
      {"Blob", "REG_BINARY", "01,a0,ff"},
      {"Path", "REG_EXPAND_SZ", "$HOME/media"},
  };
  for (const Set& s : sets) {
    const Outcome o = Kelvor({"reg", "set", key, s.value, s.type, s.data});
    ASSERT_EQ(o.status, 0) << s.value << ": " << o.err;
  }
  // A value in a subkey, so that listing, export and delete have a tree to work on. The -1 is
  // stored in 32 bits and comes out as ffffffff in the export.
  ASSERT_EQ(Kelvor({"reg", "set", key + "\\Sub", "Minus", "REG_DWORD", "-1"}).status, 0);

  EXPECT_EQ(Kelvor({"reg", "get", key, "Editor"}).out, "/usr/bin/editor \"%1\"\n");
  // Set as 0x10 and printed in decimal.
  EXPECT_EQ(Kelvor({"reg", "get", key, "count"}).out, "16\n");  // names ignore case
  EXPECT_EQ(Kelvor({"reg", "get", key, "@"}).out, "default text\n");
  EXPECT_EQ(Kelvor({"reg", "get", key, "Blob"}).out, "01,a0,ff\n");
  // Without a value name the whole key is listed: the default value first, the others by name and
  // not in the order they were set, then the subkey with a closing backslash. Quotes inside a text
  // are escaped here, while the single get above prints the text bare.
  EXPECT_EQ(Kelvor({"reg", "get", key}).out,
            "@ = REG_SZ \"default text\"\n"
            "Blob = REG_BINARY 01,a0,ff\n"
            "Count = REG_DWORD 16\n"
            "Editor = REG_SZ \"/usr/bin/editor \\\"%1\\\"\"\n"
            "Path = REG_EXPAND_SZ \"$HOME/media\"\n"
            "Sub\\\n");

  const fs::path file = dir_ / "orvane.reg";
  Outcome o = Kelvor({"reg", "export", "HKCU\\Software\\Orvane", file.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string exported = ReadFile(file);
  // The short HKCU is written out in full, and the Orvane key gets its own section although it
  // holds no values. Numbers are in hex here, so Count is 00000010. The expandable text is written
  // as bytes: the 11 characters of $HOME/media and a closing zero make 12.
  EXPECT_EQ(exported,
            "REGEDIT4\n\n"
            "[HKEY_CURRENT_USER\\Software\\Orvane]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Orvane\\MFT]\n"
            "@=\"default text\"\n"
            "\"Blob\"=hex:01,a0,ff\n"
            "\"Count\"=dword:00000010\n"
            "\"Editor\"=\"/usr/bin/editor \\\"%1\\\"\"\n"
            "\"Path\"=hex(2):24,48,4f,4d,45,2f,6d,65,64,69,61,00\n\n"
            "[HKEY_CURRENT_USER\\Software\\Orvane\\MFT\\Sub]\n"
            "\"Minus\"=dword:ffffffff\n\n");
  EXPECT_EQ(Kelvor({"reg", "export", "HKCU\\Software\\Orvane"}).out, exported);  // to stdout

  // Deleting the tree, then importing the file, gives back every value.
  ASSERT_EQ(Kelvor({"reg", "delete", "HKCU\\Software\\Orvane"}).status, 0);
  // The whole key is gone, so the message is "not found"; further down only the value is missing
  // and the message names it.
  o = Kelvor({"reg", "get", key, "Editor"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("not found"), std::string::npos) << o.err;
  o = Kelvor({"reg", "import", "-"}, exported);
  ASSERT_EQ(o.status, 0) << o.err;
  // Exporting again and comparing the text checks names, types and data of the whole tree at once.
  EXPECT_EQ(Kelvor({"reg", "export", "HKCU\\Software\\Orvane"}).out, exported);

  // One value goes; the rest stays.
  ASSERT_EQ(Kelvor({"reg", "delete", key, "Editor"}).status, 0);
  o = Kelvor({"reg", "get", key, "Editor"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("no value \"Editor\""), std::string::npos) << o.err;
  EXPECT_EQ(Kelvor({"reg", "get", key, "Count"}).out, "16\n");

  // A bad line fails the whole import and names the line.
  o = Kelvor({"reg", "import", "-"},
             "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Orvane\\New]\n\"a\"=bogus\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("line 4"), std::string::npos) << o.err;
  EXPECT_EQ(Kelvor({"reg", "get", "HKCU\\Software\\Orvane\\New"}).status, 1);

  // Misuse is told apart from failure.
  EXPECT_EQ(Kelvor({"reg", "set", key, "X", "REG_DWORD", "4294967296"}).status, 2);
  EXPECT_EQ(Kelvor({"reg", "set", key, "X", "REG_QWORD", "1"}).status, 2);
  EXPECT_EQ(Kelvor({"reg", "get", "HKEY_NOWHERE\\x"}).status, 2);
}

#ifdef KELVOR_OCX_PATH
// The demo script against the real module, as `make demo` runs it: the
// control's identity, then its properties and modes before any file is
// loaded. Lines ending in '*' are matched up to the star (texts that come
// from the registry or the language library); the rest exactly, in order.
// What follows (the shipped sample, which needs the runtime's registration
// and the project's root as the folder) is kelvor_picture_tests' part.
TEST_F(KelvorProgram, DemoShowsTheIdentityAndInitialPropertiesOfKelvor) {
  const Outcome o = Kelvor({"run", KELVOR_DEMO_SCRIPT, "--module", KELVOR_OCX_PATH});
  EXPECT_EQ(o.status, 0) << o.err;
  // Parameter names are matched as printed, so BitsPerPixel is expected with piPixelHeight. A star
  // right after the member, as in "FrameCount *", accepts a result as well as an error; "FileSize
  // !! 0x800203F3 *" fixes the code and leaves only the text open.
  const char* const expected[] = {
      "!identity",
      "  class = \"MediaFileType\"",
      "  clsid = \"{EA458522-DDEC-11D1-A877-00A0C9214E4A}\"",
      "  progid = null",  // the module registers its class only when asked to
      "  interface = \"_DMediaFileType\"",
      "  events = \"_DMediaFileTypeEvents\"",
      "LastErrorMessage -> 0",
      "  pbstrLastError = \"\"",
      "MFTReadyState -> 0",
      "  pReadyState = 5",
      "MediaClass -> 0",
      "  piClass = 1",
      "FormatType -> 0",
      "  pbstrFormat = \".avi\"",
      "MaxCompression -> 0",
      "  MaxCompressionFactor = 1",
      "CanPlay -> 0",
      "  pbCanPlay = false",
      "EditorPathname -> 0",
      "  Pathname = *",
      "PlayerPathname -> 0",
      "  Pathname = *",
      "GetBackColor -> 0",
      "  pColor = 2147483653",  // the system window colour 0x80000005
      "GetAsynchronousMode -> 0",
      "  pbModeFlag = false",
      "GetTransparentMode -> 0",
      "  pbMODE = 1",  // the control's own 1 for true, not VARIANT_TRUE
      "IsValidBitsPerPixel -> 0",
      "  pIsValid = 1",
      "FileName -> 0",
      "  FileName = \"\"",
      "Pathname -> 0",
      "  Pathname = \"\"",
      "FileSize !! 0x800203F3 *",  // no file yet: MFT_NO_IMAGE_LOADED
      "CreationDate !! 0x800203F3 *",
      "ModificationDate !! 0x800203F3 *",
      "FrameCount *",
      "PixelWidth -> 0",
      "  PixelWidth = 0",
      "PixelHeight -> 0",
      "  piPixelHeight = 0",
      "BitsPerPixel -> 0",
      "  piPixelHeight = 0",
      "FileCompression *",
      "Icon -> 0",
      "  pIIcon = *",
      "!window 320 240",
      "!new",
      "LastErrorMessage -> 0",
      "  pbstrLastError = *",
      "Icon -> 0",
      "  pIIcon = picture",
      "FileSize !! 0x800203F3 *",
  };
  std::vector<std::string> lines;
  std::istringstream in(o.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // At least this many lines, not exactly: the demo goes on after the part checked here. It is
  // asserted because the loop below indexes lines up to the size of expected.
  ASSERT_GE(lines.size(), std::size(expected)) << o.out;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const std::string want = expected[i];
    // "  Pathname = *" is compared over its first 13 characters, so an empty value passes as well
    // as a path.
    if (!want.empty() && want.back() == '*')
      EXPECT_EQ(lines[i].substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << "line " << i + 1;
    else
      EXPECT_EQ(lines[i], want) << "line " << i + 1;
  }
}

// What a person sees of the control's main rules, in both output forms: the
// language library chosen by the registry value once a window exists, the
// null-location and no-file errors with their texts, a refused put, the
// not-supported answers, the modes and the back colour, Clear's text.
constexpr const char* kControlCases = R"kvs(# A window selects the language library; a control made after it has its texts.
!window 160 120
!new
LastErrorMessage
FileName null
FileSize
put FileName "x"
FileName
SetAsynchronousMode true
GetAsynchronousMode ?
LastErrorMessage
Edit
SaveDib 0 "never.bmp" 0 24
IsValidBitsPerPixel 9 ?
IsValidBitsPerPixel 24 ?
SetTransparentMode true
GetTransparentMode ?
SetBackColor 0x00FF8000
GetBackColor ?
Clear
LastErrorMessage
)kvs";

TEST_F(KelvorProgram, ControlCasesReadAsAPersonExpectsInBothForms) {
  const std::string key = "HKEY_CURRENT_USER\\SOFTWARE\\Orvane\\LumisketInstalled\\Lumisket2";
  // Written before the first run, since the texts expected below are the English ones.
  ASSERT_EQ(Kelvor({"reg", "set", key, "Language", "REG_SZ", "ENU"}).status, 0);
  const Outcome plain = Kelvor({"run", "-", "--module", KELVOR_OCX_PATH}, kControlCases);
  EXPECT_EQ(plain.status, 0) << plain.err;
  // Two kinds of failure show here. SetAsynchronousMode returns 1012 as its result and raises
  // nothing, so the text has to be asked for with LastErrorMessage; Edit raises 0x800203F4, whose
  // low part 0x3F4 is the same 1012. IsValidBitsPerPixel prints 1 for 24 bits but false for 9, so
  // a 1 is not shown as true. The colour 0x00FF8000 is 16744448, and after Clear the text is "No
  // error." again.
  EXPECT_EQ(plain.out,
            "!window 160 120\n"
            "!new\n"
            "LastErrorMessage -> 0\n"
            "  pbstrLastError = \"No error.\"\n"
            "FileName !! 0x800203F5 \"A required parameter is missing.\"\n"
            "FileSize !! 0x800203F3 \"No file or picture is loaded.\"\n"
            "put FileName !! 0x800A017F \"Set not supported: the property is read-only\"\n"
            "FileName -> 0\n"
            "  FileName = \"\"\n"
            "SetAsynchronousMode -> 1012\n"
            "GetAsynchronousMode -> 0\n"
            "  pbModeFlag = false\n"
            "LastErrorMessage -> 0\n"
            "  pbstrLastError = \"This operation is not supported.\"\n"
            "Edit !! 0x800203F4 \"This operation is not supported.\"\n"
            "SaveDib !! 0x800203F4 \"This operation is not supported.\"\n"
            "IsValidBitsPerPixel -> 0\n"
            "  pIsValid = false\n"
            "IsValidBitsPerPixel -> 0\n"
            "  pIsValid = 1\n"
            "SetTransparentMode -> 0\n"
            "GetTransparentMode -> 0\n"
            "  pbMODE = true\n"
            "SetBackColor -> 0\n"
            "GetBackColor -> 0\n"
            "  pColor = 16744448\n"
            "Clear -> 0\n"
            "LastErrorMessage -> 0\n"
            "  pbstrLastError = \"No error.\"\n");

  const Outcome json = Kelvor({"run", "-", "--json", "--module", KELVOR_OCX_PATH}, kControlCases);
  EXPECT_EQ(json.status, 0) << json.err;
  std::vector<std::string> lines;
  std::istringstream in(json.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 20u) << json.out;
  EXPECT_EQ(lines[3],
            "{\"line\": 5, \"call\": \"FileName\", \"hr\": \"0x80020009\", \"result\": null, "
            "\"exception\": {\"scode\": \"0x800203F5\", \"description\": \"A required parameter is "
            "missing.\"}, \"out\": {}, \"events\": []}");
  // The 1012 stands in result with hr zero and no exception, so a caller that looks only at hr
  // would take the call for a success.
  EXPECT_EQ(lines[7],
            "{\"line\": 9, \"call\": \"SetAsynchronousMode\", \"hr\": \"0x00000000\", \"result\": "
            "1012, \"exception\": null, \"out\": {}, \"events\": []}");
  // Shows the stored number: -1 is VARIANT_TRUE, which the plain form prints as true.
  EXPECT_EQ(lines[15],
            "{\"line\": 17, \"call\": \"GetTransparentMode\", \"hr\": \"0x00000000\", \"result\": 0, "
            "\"exception\": null, \"out\": {\"pbMODE\": -1}, \"events\": []}");

  // The same script in German once the registry value names it.
  ASSERT_EQ(Kelvor({"reg", "set", key, "Language", "REG_SZ", "DEU"}).status, 0);
  const Outcome german = Kelvor({"run", "-", "--module", KELVOR_OCX_PATH}, kControlCases);
  EXPECT_EQ(german.status, 0) << german.err;
  // The German wording is not compared: the English text must be absent, and the error must keep
  // its code and be followed by a quoted text.
  EXPECT_EQ(german.out.find("No error."), std::string::npos) << german.out;
  EXPECT_NE(german.out.find("FileSize !! 0x800203F3 \""), std::string::npos);
}
#endif

}  // namespace
