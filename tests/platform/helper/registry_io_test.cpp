/*
 * Writes, reads and deletes registry values through CRegistryIO and checks the results, in several
 * tests also by direct registry calls. The fixture points KELVOR_REGISTRY_DIR at a temporary
 * directory and resets the store before and after a test, so no test may count on keys made by
 * another. Paths have two forms: one with a leading backslash names its own root, while a relative
 * one uses the roots given to the object. The value methods split off the last path component as
 * the value name, whereas DeleteKey takes the whole path as a key.
 */
#include <helper/registry_io.h>

#include <gtest/gtest.h>

#include <registry/registry.h>

#include "helper_test_support.h"

namespace {

using helpertest::ScopedEnv;
using helpertest::TempDir;

class RegistryIOTest : public ::testing::Test {
 protected:
  // The variable has to be set before ResetStore runs, which the member initializer guarantees
  // because it finishes before the constructor body.
  RegistryIOTest() : m_env("KELVOR_REGISTRY_DIR", m_dir.Path()) { kelvor::registry::ResetStore(); }
  // The body runs before the members are destroyed, so this reset still sees the temporary
  // directory and the variable.
  ~RegistryIOTest() override { kelvor::registry::ResetStore(); }

  // Reads back through the registry itself, so a value is checked where it
  // really landed and not only through the class under test.
  static bool RawRead(HKEY root, const char* key, const char* value, DWORD* type,
                      std::string* data) {
    // Returns false if the key can't be opened, the value is missing, or its data exceeds the
    // 512-byte buffer; data is then left untouched.
    HKEY k = 0;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    char buf[512] = {};
    DWORD size = sizeof buf;
    const LONG rc = RegQueryValueExA(k, value, nullptr, type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS) return false;
    // After the query, size holds the stored byte count, so a terminating NUL or a missing one
    // shows up in data. Callers therefore compare with the terminator included.
    data->assign(buf, size);
    return true;
  }
  // Any failure to open counts as absence, not just a missing key.
  static bool KeyExists(HKEY root, const char* key) {
    HKEY k = 0;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  }

  // Must stay declared before m_env, whose initializer calls m_dir.Path(). Destruction runs in
  // reverse, so the variable is restored before the directory object goes.
  TempDir m_dir{"helper-reg"};
  ScopedEnv m_env;
};

constexpr const char* kProgramPath = "SOFTWARE\\Orvane\\LumisketInstalled\\Lumisket2\\ProgramPath";

TEST_F(RegistryIOTest, RelativePathResolvesAgainstTheRootAndCreatesMissingKeys) {
  CRegistryIO machine(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(machine.SetRegString(kProgramPath, "/opt/lumisket"), 0);

  DWORD type = 0;
  std::string data;
  ASSERT_TRUE(RawRead(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\LumisketInstalled\\Lumisket2",
                      "ProgramPath", &type, &data));
  EXPECT_EQ(type, REG_SZ);
  // The text has 13 characters and the stored value 14 bytes with its NUL. The explicit length is
  // needed because a plain C string conversion would stop at the NUL.
  EXPECT_EQ(data, std::string("/opt/lumisket\0", 14));
  EXPECT_EQ(machine.GetRegString(kProgramPath, "def"), "/opt/lumisket");
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\LumisketInstalled"));

  // The same relative path under another root is another value.
  CRegistryIO user(HKEY_CURRENT_USER);
  EXPECT_EQ(user.GetRegString(kProgramPath, "def"), "def");
  // The failed read just above must not have created any key on its way.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "SOFTWARE\\Orvane"));
}

TEST_F(RegistryIOTest, WholePathRootNameOverridesTheObjectsRoot) {
  struct Case {
    const char* path;
    HKEY root;
  };
  const Case cases[] = {
      {"\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\T\\a", HKEY_LOCAL_MACHINE},
      {"\\HKLM\\SOFTWARE\\Orvane\\T\\b", HKEY_LOCAL_MACHINE},
      {"\\hkey_local_machine\\SOFTWARE\\Orvane\\T\\c", HKEY_LOCAL_MACHINE},
      {"\\HKEY_CURRENT_USER\\Software\\Orvane\\T\\d", HKEY_CURRENT_USER},
      {"\\hkcu\\Software\\Orvane\\T\\e", HKEY_CURRENT_USER},
      {"\\HKEY_CLASSES_ROOT\\Kelvor.Test\\f", HKEY_CLASSES_ROOT},
      {"\\HkCr\\Kelvor.Test\\g", HKEY_CLASSES_ROOT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // An object on a root the path does not name: the name must win.
    CRegistryIO reg(c.root == HKEY_CURRENT_USER ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER);
    // The path serves as its own data, so every case stores different text and a value landing in
    // the wrong place can't match by chance.
    ASSERT_EQ(reg.SetRegString(c.path, c.path), 0);
    EXPECT_EQ(reg.GetRegString(c.path, "def"), c.path);

    std::string p = c.path;
    // Splits the path by hand, independently of the class. For \HKLM\SOFTWARE\Orvane\T\b, keyStart
    // is 6 and cut is 23, giving the 17-character key SOFTWARE\Orvane\T and the value b.
    const std::size_t keyStart = p.find('\\', 1) + 1;
    const std::size_t cut = p.rfind('\\');
    const std::string key = p.substr(keyStart, cut - keyStart);
    const std::string value = p.substr(cut + 1);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(RawRead(c.root, key.c_str(), value.c_str(), &type, &data));
    EXPECT_EQ(data, p + std::string(1, '\0'));
  }
  CRegistryIO reg(HKEY_LOCAL_MACHINE);
  // An unknown root name makes the write fail and the read give its default; it is not taken as a
  // key under the object's root.
  EXPECT_NE(reg.SetRegString("\\HKEY_NOWHERE\\SOFTWARE\\x", "v"), 0);
  EXPECT_EQ(reg.GetRegString("\\HKEY_NOWHERE\\SOFTWARE\\x", "def"), "def");
  // Without the leading "\" the root name is just a key name.
  ASSERT_EQ(reg.SetRegString("HKLM\\inner\\v", "x"), 0);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "HKLM\\inner"));
}

TEST_F(RegistryIOTest, TrailingBackslashNamesTheDefaultValue) {
  const char* handler = "\\HKEY_CLASSES_ROOT\\AVIFile\\Extensions\\AVI\\";
  const char* clsid = "{6B1C9B3E-0E4A-4D7A-9C57-2F0A3B5C1D22}";
  CRegistryIO reg(HKEY_CURRENT_USER);
  EXPECT_EQ(reg.GetRegString(handler, ""), "");
  ASSERT_EQ(reg.SetRegString(handler, clsid), 0);
  EXPECT_EQ(reg.GetRegString(handler, ""), clsid);

  DWORD type = 0;
  std::string data;
  // A null value name asks the registry for the key's default value, which is where the trailing
  // backslash must have led.
  ASSERT_TRUE(RawRead(HKEY_CLASSES_ROOT, "AVIFile\\Extensions\\AVI", nullptr, &type, &data));
  EXPECT_EQ(data, std::string(clsid) + std::string(1, '\0'));
  // "...\AVI" without the closing "\" is the value AVI of Extensions.
  EXPECT_EQ(reg.GetRegString("\\HKEY_CLASSES_ROOT\\AVIFile\\Extensions\\AVI", "none"), "none");

  ASSERT_EQ(reg.DeleteValue(handler), 0);
  // A non-empty default tells a deleted value apart from one that merely became empty.
  EXPECT_EQ(reg.GetRegString(handler, "gone"), "gone");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "AVIFile\\Extensions\\AVI"));
}

TEST_F(RegistryIOTest, UnreadableValuesGiveTheDefault) {
  CRegistryIO reg(HKEY_LOCAL_MACHINE);
  // The defaults differ from read to read, so a result shows which call produced it.
  EXPECT_EQ(reg.GetRegString("SOFTWARE\\Missing\\Key\\Value", "d1"), "d1");
  ASSERT_EQ(reg.SetRegString("SOFTWARE\\Orvane\\Present", "x"), 0);
  EXPECT_EQ(reg.GetRegString("SOFTWARE\\Orvane\\Absent", "d2"), "d2");
  EXPECT_EQ(reg.GetRegDWord("SOFTWARE\\Orvane\\Absent", 7u), 7u);
  EXPECT_EQ(reg.GetRegDWord("SOFTWARE\\Orvane\\Present", 8u), 8u);  // a string is no DWORD

  HKEY k = 0;
  // SetRegString and SetRegDWord can't produce the types and the unterminated data needed below,
  // so these values go in directly. The key already exists from the earlier write, and this call
  // then simply opens it.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane", 0, nullptr, 0, KEY_WRITE,
                            nullptr, &k, nullptr),
            0);
  const BYTE blob[3] = {1, 2, 3};
  ASSERT_EQ(RegSetValueExA(k, "Blob", 0, REG_BINARY, blob, sizeof blob), 0);
  const char expand[] = "%HOME%/x";
  ASSERT_EQ(RegSetValueExA(k, "Expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand),
                           sizeof expand),
            0);
  // Stored without its terminator, as careless writers do.
  ASSERT_EQ(RegSetValueExA(k, "Bare", 0, REG_SZ, reinterpret_cast<const BYTE*>("abc"), 3), 0);
  RegCloseKey(k);
  EXPECT_EQ(reg.GetRegString("SOFTWARE\\Orvane\\Blob", "d3"), "d3");
  EXPECT_EQ(reg.GetRegString("SOFTWARE\\Orvane\\Expand", "d4"), "%HOME%/x");  // not expanded
  // Only 3 bytes are stored, so a reader that dropped the last byte unconditionally would return
  // "ab".
  EXPECT_EQ(reg.GetRegString("SOFTWARE\\Orvane\\Bare", "d5"), "abc");

  // A NUL inside a path would name another key through the C interface.
  EXPECT_EQ(reg.GetRegString(std::string("SOFTWARE\\Orvane\\Present") + '\0' + "x", "d6"), "d6");
  EXPECT_NE(reg.SetRegString(std::string("SOFTWARE\\Orvane\\P") + '\0' + "x", "v"), 0);
  // The explicit length of 3 keeps the inner NUL in the data, and such text must be refused rather
  // than cut to "a".
  EXPECT_NE(reg.SetRegString("SOFTWARE\\Orvane\\Nul", std::string("a\0b", 3)), 0);
}

TEST_F(RegistryIOTest, DWordValuesRoundTripAndReadAsDecimalText) {
  CRegistryIO reg(HKEY_LOCAL_MACHINE);
  const std::string key = "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MFT\\{X}";
  ASSERT_EQ(reg.SetRegDWord(key + "\\MediaClass", 1), 0);
  ASSERT_EQ(reg.SetRegDWord(key + "\\Big", 0xFFFFFFFFu), 0);
  EXPECT_EQ(reg.GetRegDWord(key + "\\MediaClass", 0), 1u);
  EXPECT_EQ(reg.GetRegString(key + "\\MediaClass", ""), "1");
  // The largest DWORD proves that the text is formatted as unsigned; a signed conversion would
  // give -1.
  EXPECT_EQ(reg.GetRegString(key + "\\Big", ""), "4294967295");
  DWORD type = 0;
  std::string data;
  ASSERT_TRUE(
      RawRead(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\MFT\\{X}", "MediaClass", &type, &data));
  EXPECT_EQ(type, REG_DWORD);
  // REG_DWORD data is little-endian, so 1 is stored with its low byte first. The length of 4 keeps
  // the three zero bytes in the expected string.
  EXPECT_EQ(data, std::string("\x01\x00\x00\x00", 4));
}

TEST_F(RegistryIOTest, OnlyBackslashSeparates) {
  CRegistryIO reg(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(reg.SetRegString("SOFTWARE\\Orvane\\a/b\\c/d", "v"), 0);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\a/b"));
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\a"));
  DWORD type = 0;
  std::string data;
  // The last component, c/d, is the value name, slash included. Only its presence is checked here,
  // not its data.
  EXPECT_TRUE(RawRead(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\a/b", "c/d", &type, &data));
}

TEST_F(RegistryIOTest, DeletesValuesThenTheKeyAsRegistrationUndoes) {
  CRegistryIO reg(HKEY_LOCAL_MACHINE);
  const std::string key =
      "\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane\\MFT\\{EA458522-DDEC-11D1-A877-00A0C9214E4A}";
  ASSERT_EQ(reg.SetRegString(key + "\\FileExtensions", ".AVI;.QVZ"), 0);
  ASSERT_EQ(reg.SetRegDWord(key + "\\MediaClass", 1), 0);

  EXPECT_EQ(reg.DeleteValue(key + "\\FileExtensions"), 0);
  EXPECT_NE(reg.DeleteValue(key + "\\FileExtensions"), 0);  // already gone
  EXPECT_EQ(reg.GetRegString(key + "\\FileExtensions", "gone"), "gone");
  // Deleting one value must leave its sibling in the same key readable.
  EXPECT_EQ(reg.GetRegDWord(key + "\\MediaClass", 0), 1u);
  EXPECT_EQ(reg.DeleteValue(key + "\\MediaClass"), 0);
  // No trailing value name here: the last component, the braced id, is itself the key to remove.
  // Its parent MFT must survive.
  EXPECT_EQ(reg.DeleteKey(key), 0);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE,
                         "SOFTWARE\\Orvane\\MFT\\{EA458522-DDEC-11D1-A877-00A0C9214E4A}"));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\MFT"));
  EXPECT_NE(reg.DeleteKey(key), 0);
  EXPECT_NE(reg.DeleteValue("SOFTWARE\\Nowhere\\v"), 0);

  // A key with sub-keys stays, as does a root; a closing "\" names the key.
  ASSERT_EQ(reg.SetRegString("SOFTWARE\\Orvane\\Tree\\Leaf\\v", "x"), 0);
  EXPECT_NE(reg.DeleteKey("SOFTWARE\\Orvane\\Tree"), 0);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Tree\\Leaf"));
  EXPECT_EQ(reg.DeleteKey("SOFTWARE\\Orvane\\Tree\\Leaf\\"), 0);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Tree\\Leaf"));
  // Other failures only have to be nonzero, but a root must be refused with exactly this code,
  // with or without the closing backslash.
  EXPECT_EQ(reg.DeleteKey("\\HKEY_LOCAL_MACHINE\\"), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(reg.DeleteKey("\\HKLM"), static_cast<LONG>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane"));
}

TEST_F(RegistryIOTest, SecondRootIsAReadFallbackForRelativePaths) {
  CRegistryIO machine(HKEY_LOCAL_MACHINE);
  ASSERT_EQ(machine.SetRegString("SOFTWARE\\Orvane\\Lang", "DEU"), 0);
  ASSERT_EQ(machine.SetRegDWord("SOFTWARE\\Orvane\\Num", 5), 0);

  // Order matters: HKEY_CURRENT_USER is searched first and takes the writes, while
  // HKEY_LOCAL_MACHINE is consulted only when a relative read finds nothing there.
  CRegistryIO both(HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(both.GetRegString("SOFTWARE\\Orvane\\Lang", ""), "DEU");
  EXPECT_EQ(both.GetRegDWord("SOFTWARE\\Orvane\\Num", 0), 5u);
  // Whole paths name their root and do not fall back.
  EXPECT_EQ(both.GetRegString("\\HKCU\\SOFTWARE\\Orvane\\Lang", "none"), "none");
  // Writes go to the first root only, which then wins.
  ASSERT_EQ(both.SetRegString("SOFTWARE\\Orvane\\Lang", "ENU"), 0);
  EXPECT_EQ(both.GetRegString("SOFTWARE\\Orvane\\Lang", ""), "ENU");
  // The machine-wide value is shadowed by ENU for the two-root object, not overwritten.
  EXPECT_EQ(machine.GetRegString("SOFTWARE\\Orvane\\Lang", ""), "DEU");
}

}  // namespace
