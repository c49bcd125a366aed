// REGEDIT4 text: export format, import of every form, round trip, and a bad
// line that leaves the registry untouched.
#include <cstring>
#include <string>
#include <vector>

#include "registry_fixture.h"

namespace regtest {
namespace {

using kelvor::registry::ExportText;
using kelvor::registry::ImportText;

// Checks registry text export and import by setting up keys through the registry API and comparing
// both directions: an export must equal exact text, and an import is read back through the API or
// exported again. The round-trip and bad-text tests take an export first and use it as the
// snapshot that a later export must equal. Export and Raw are the shared readers, and a failure
// inside either one is recorded without stopping the test that called it.
class Regedit : public RegistryTest {
 protected:
  // Uses EXPECT because gtest's ASSERT macros only work in functions returning void; the caller
  // still gets whatever text was produced.
  static std::string Export(const std::string& path) {
    std::string text;
    const LONG rc = ExportText(path, &text);
    EXPECT_EQ(rc, ERROR_SUCCESS) << path << ": " << kelvor::registry::LastErrorDetail();
    return text;
  }
  // Asks twice: the first query passes no buffer and learns type and size, the second fills a
  // vector of that size. An empty result means either a failed query or a value with no bytes.
  static std::vector<BYTE> Raw(HKEY key, const char* name, DWORD* type) {
    DWORD size = 0;
    if (RegQueryValueExA(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return {};
    std::vector<BYTE> data(size);
    EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, data.data(), &size), ERROR_SUCCESS);
    return data;
  }
};

TEST_F(Regedit, ExportIsStableAndOrdered) {
  Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Orvane\\MFT"));
  // The stored text is C:\Program Files\"q", so the export has to double each backslash and escape
  // both quotes.
  ASSERT_EQ(SetString(k.get(), "Path", "C:\\Program Files\\\"q\""), ERROR_SUCCESS);
  ASSERT_EQ(SetString(k.get(), nullptr, "default"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(k.get(), "count", 31), ERROR_SUCCESS);
  const BYTE blob[] = {0x01, 0xAB, 0xFF};
  ASSERT_EQ(RegSetValueExA(k.get(), "Bin", 0, REG_BINARY, blob, sizeof(blob)), ERROR_SUCCESS);
  ASSERT_EQ(SetString(k.get(), "Exp", "%T%", REG_EXPAND_SZ), ERROR_SUCCESS);
  Key b(Create(k.get(), "beta"));
  Key a(Create(k.get(), "Alpha"));
  ASSERT_EQ(SetString(a.get(), "x", "y"), ERROR_SUCCESS);

  // Neither values nor subkeys come out in the order they were created. The default value leads,
  // and the rest sort without regard to case: count falls between Bin and Exp, where byte order
  // would put it after Path. The dword 31 is padded to eight digits, 0000001f, and %T% becomes
  // 25,54,25 plus its terminating 00.
  const std::string expected =
      "REGEDIT4\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\MFT]\n"
      "@=\"default\"\n"
      "\"Bin\"=hex:01,ab,ff\n"
      "\"count\"=dword:0000001f\n"
      "\"Exp\"=hex(2):25,54,25,00\n"
      "\"Path\"=\"C:\\\\Program Files\\\\\\\"q\\\"\"\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\MFT\\Alpha]\n"
      "\"x\"=\"y\"\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Orvane\\MFT\\beta]\n"
      "\n";
  // The heading takes the stored case whatever case the caller asks in.
  EXPECT_EQ(Export("hkey_local_machine\\SOFTWARE\\orvane\\mft"), expected);

  std::string text;
  EXPECT_EQ(ExportText("HKEY_LOCAL_MACHINE\\Software\\Missing", &text), ERROR_FILE_NOT_FOUND);
  // A name REGEDIT4 cannot carry is an error, never broken text.
  ASSERT_EQ(SetString(b.get(), "two\nlines", "x"), ERROR_SUCCESS);
  // The bad name sits in beta, two levels below the exported key, so one such name anywhere in the
  // subtree fails the whole export.
  EXPECT_EQ(ExportText("HKEY_LOCAL_MACHINE\\Software\\Orvane", &text), ERROR_INVALID_DATA);
  EXPECT_EQ(ExportText("HKEY_NOWHERE\\x", &text), ERROR_INVALID_PARAMETER);
}

TEST_F(Regedit, ImportUnderstandsEveryForm) {
  // Order matters here: Gone is set and then deleted, and Doomed\Child is created before its
  // parent is removed. Deleting a key that does not exist must not fail the import.
  const std::string text =
      "\xEF\xBB\xBFREGEDIT4\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\Imp\\Deep\\Key]\r\n"
      "@=\"the default\"\r\n"
      "\"Str\"=\"back\\\\slash \\\"quote\\\"\"\r\n"
      "\"Num\"=dword:DEADbeef\r\n"
      "\"Bin\"=hex:00,01,\\\r\n"
      "   02,03,\\\r\n"
      "  ff\r\n"
      "\"Empty\"=hex:\r\n"
      "\"Exp\"=hex(2):25,50,25,00\r\n"
      "\"Multi\"=hex(7):61,00,62,00,00\r\n"
      "\"Gone\"=\"soon\"\r\n"
      "\"Gone\"=-\r\n"
      "  ; indented comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\Imp\\Doomed\\Child]\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Imp\\Doomed]\r\n"
      "[-HKEY_CURRENT_USER\\Software\\Imp\\NeverExisted]\r\n";
  // Starts at -1 so that the 0 expected below proves a successful import writes the line number.
  int line = -1;
  ASSERT_EQ(ImportText(text, &line), ERROR_SUCCESS) << kelvor::registry::LastErrorDetail();
  EXPECT_EQ(line, 0);

  Key k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Imp\\Deep\\Key", 0, KEY_READ, k.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(GetString(k.get(), nullptr), "the default");
  EXPECT_EQ(GetString(k.get(), "Str"), "back\\slash \"quote\"");
  DWORD type = 0;
  std::vector<BYTE> num = Raw(k.get(), "Num", &type);
  EXPECT_EQ(type, REG_DWORD);
  ASSERT_EQ(num.size(), 4u);
  DWORD v = 0;
  std::memcpy(&v, num.data(), 4);
  EXPECT_EQ(v, 0xDEADBEEFu);
  // The three continued lines join into one value of five bytes: 00,01 then 02,03 then ff.
  EXPECT_EQ(Raw(k.get(), "Bin", &type), (std::vector<BYTE>{0, 1, 2, 3, 0xFF}));
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_TRUE(Raw(k.get(), "Empty", &type).empty());
  EXPECT_EQ(Raw(k.get(), "Exp", &type), (std::vector<BYTE>{'%', 'P', '%', 0}));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  // Two strings, each with its own terminator, and a final zero that ends the list; type 7 is
  // REG_MULTI_SZ.
  EXPECT_EQ(Raw(k.get(), "Multi", &type), (std::vector<BYTE>{'a', 0, 'b', 0, 0}));
  EXPECT_EQ(type, 7u);
  // The helper returns a failed read as text with its code; 2 is ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetString(k.get(), "Gone"), "error 2");

  Key imp;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Imp", 0, KEY_READ, imp.out()),
            ERROR_SUCCESS);
  // Deep alone remains: removing Doomed took Child with it, and the deletion of NeverExisted did
  // not create it.
  EXPECT_EQ(SubKeys(imp.get()), std::vector<std::string>{"Deep"});
}

TEST_F(Regedit, RoundTrip) {
  Key k(Create(HKEY_CURRENT_USER, "Software\\Round"));
  ASSERT_EQ(SetString(k.get(), "plain", "text"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(k.get(), "utf8 \xC3\xA9", "caf\xC3\xA9"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(k.get(), "lines", "one\ntwo"), ERROR_SUCCESS);  // not quotable: hex(1)
  ASSERT_EQ(SetString(k.get(), "esc\\ape\"d", "v"), ERROR_SUCCESS);
  std::vector<BYTE> longBlob(300);
  // The cast keeps the low eight bits, so i = 37 gives 259 - 256 = 3. As 7 is odd, the first 256
  // entries cover every byte value once.
  for (std::size_t i = 0; i < longBlob.size(); ++i) longBlob[i] = static_cast<BYTE>(i * 7);
  ASSERT_EQ(RegSetValueExA(k.get(), "long", 0, REG_BINARY, longBlob.data(),
                           static_cast<DWORD>(longBlob.size())),
            ERROR_SUCCESS);
  // A value with a type but no data has to survive the trip too.
  ASSERT_EQ(RegSetValueExA(k.get(), "none", 0, REG_NONE, nullptr, 0), ERROR_SUCCESS);
  Key sub(Create(k.get(), "Sub\\Deeper"));
  ASSERT_EQ(SetDword(sub.get(), "d", 0), ERROR_SUCCESS);

  const std::string before = Export("HKEY_CURRENT_USER\\Software\\Round");
  // Long binaries wrap with continuations, as regedit writes them.
  EXPECT_NE(before.find(",\\\n  "), std::string::npos);
  EXPECT_NE(before.find("\"lines\"=hex(1):6f,6e,65,0a,74,77,6f,00"), std::string::npos);

  // Removed first so that the import rebuilds the tree from nothing; leftovers would hide anything
  // it failed to restore.
  ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\Round"), ERROR_SUCCESS);
  ASSERT_EQ(ImportText(before), ERROR_SUCCESS) << kelvor::registry::LastErrorDetail();
  EXPECT_EQ(Export("HKEY_CURRENT_USER\\Software\\Round"), before);

  // Exported into the other hive by rewriting the headings.
  std::string moved = before;
  // The bracket limits the match to headings, and 18 is the length of the searched text. The
  // replacement does not contain that text, so the loop ends although the position is not moved
  // past it.
  for (std::size_t at = 0; (at = moved.find("[HKEY_CURRENT_USER", at)) != std::string::npos;)
    moved.replace(at, 18, "[HKEY_LOCAL_MACHINE");
  ASSERT_EQ(ImportText(moved), ERROR_SUCCESS);
  EXPECT_EQ(Export("HKEY_LOCAL_MACHINE\\Software\\Round"), moved);
}

TEST_F(Regedit, ClassesRootImportFollowsTheMergeRules) {
  ASSERT_EQ(ImportText("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.qvz]\n@=\"Kelvor.Video\"\n"),
            ERROR_SUCCESS);
  Key m;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\.qvz", 0, KEY_READ, m.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(GetString(m.get(), nullptr), "Kelvor.Video");
  // The heading keeps the root the caller asked through, not the Software\Classes path where the
  // key was found above.
  EXPECT_EQ(Export("HKEY_CLASSES_ROOT\\.QVZ"),
            "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\.qvz]\n@=\"Kelvor.Video\"\n\n");
}

TEST_F(Regedit, BadTextWritesNothingAndNamesTheLine) {
  Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Keep"));
  ASSERT_EQ(SetString(k.get(), "v", "original"), ERROR_SUCCESS);
  Key u(Create(HKEY_CURRENT_USER, "Software\\Keep"));
  ASSERT_EQ(SetString(u.get(), "v", "original"), ERROR_SUCCESS);
  // Whole roots are captured, so a stray write anywhere in either one would show.
  const std::string machineBefore = Export("HKEY_LOCAL_MACHINE");
  const std::string userBefore = Export("HKEY_CURRENT_USER");

  // Each text first makes valid changes to both hives, then fails.
  const std::string good =
      "REGEDIT4\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Keep]\n"
      "\"v\"=\"changed\"\n"
      "[-HKEY_CURRENT_USER\\Software\\Keep]\n"
      "[HKEY_CURRENT_USER\\Software\\New]\n"
      "\"n\"=dword:1\n";  // lines 1-6
  struct Case {
    const char* what;
    std::string text;
    int line;
  };
  // One character over the registry's limit of 16383 for a value name; the 256-character key name
  // below is likewise one over 255.
  const std::string longName(16384, 'n');
  const Case cases[] = {
      {"no header", "[HKEY_LOCAL_MACHINE\\x]\n", 1},
      {"wrong header", "Windows Registry Editor Version 5.00\n", 1},
      {"empty text", "", 1},
      {"unknown root", good + "[HKEY_ELSEWHERE\\x]\n", 7},
      {"users root", good + "[HKEY_USERS\\x]\n", 7},
      {"unclosed key", good + "[HKEY_LOCAL_MACHINE\\x\n", 7},
      {"deleting a root", good + "[-HKEY_LOCAL_MACHINE]\n", 7},
      {"no equals", good + "\"a\" \"b\"\n", 7},
      {"unclosed string", good + "\"a\"=\"b\n", 7},
      {"unknown escape", good + "\"a\"=\"b\\n\"\n", 7},
      {"text after string", good + "\"a\"=\"b\" junk\n", 7},
      {"dword too long", good + "\"a\"=dword:123456789\n", 7},
      {"dword not hex", good + "\"a\"=dword:12g4\n", 7},
      {"bad hex byte", good + "\"a\"=hex:01,zz\n", 7},
      {"hex bytes run together", good + "\"a\"=hex:0102\n", 7},
      {"bad hex on a continuation", good + "\"a\"=hex:01,\\\n  02,\\\n  x1\n", 9},
      {"continuation at the end", good + "\"a\"=hex:01,\\\n", 7},
      {"hex type not hex", good + "\"a\"=hex(q):00\n", 7},
      {"unknown data", good + "\"a\"=qword:1\n", 7},
      {"value name too long", good + "\"" + longName + "\"=\"x\"\n", 7},
      {"key name too long", good + "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\n", 7},
      {"stray line", good + "garbage\n", 7},
      // Found by fuzzing: names no export could write again.
      {"key name with a line break", good + "[HKEY_LOCAL_MACHINE\\a\rb]\n", 7},
      {"value name with a line break", good + "\"a\rb\"=\"x\"\n", 7},
      {"string too large", good + "\"a\"=\"" + std::string((1 << 20) + 1, 's') + "\"\n", 7},
      {"value after a deletion", "REGEDIT4\n[-HKEY_CURRENT_USER\\Software\\Keep]\n\"v\"=\"x\"\n", 3},
  };
  // Nothing is reset between cases, so each relies on the one before having changed nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case so that a number left by the previous one cannot pass.
    int line = 0;
    EXPECT_EQ(ImportText(c.text, &line), ERROR_INVALID_DATA);
    EXPECT_EQ(line, c.line) << kelvor::registry::LastErrorDetail();
    EXPECT_NE(kelvor::registry::LastErrorDetail().find("line " + std::to_string(c.line)),
              std::string::npos)
        << kelvor::registry::LastErrorDetail();
    EXPECT_EQ(Export("HKEY_LOCAL_MACHINE"), machineBefore);
    EXPECT_EQ(Export("HKEY_CURRENT_USER"), userBefore);
  }
  // The same text without its bad line applies whole.
  ASSERT_EQ(ImportText(good), ERROR_SUCCESS);
  EXPECT_EQ(GetString(k.get(), "v"), "changed");
  // 1018 is ERROR_KEY_DELETED: the handle was opened before the import and outlives its key.
  EXPECT_EQ(GetString(u.get(), "v"), "error 1018");  // its key was deleted
}

}  // namespace
}  // namespace regtest
