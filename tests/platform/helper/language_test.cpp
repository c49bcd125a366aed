/*
 * Checks how a language setting leads to a library: LanguageCodeFromText and LanguageCodeFromLcid
 * give a three-letter code or null, and FindLanguage loads a library whose file name ends in such
 * a code. The fixture keeps registry and libraries in temporary folders and fixes the locale
 * variables. Each test library exports a function that returns its own code, so Find tells which
 * one was really loaded, whatever its file is called. The user's value is expected to win over the
 * machine's, then the locale, with English as the fallback.
 */
#include <helper/language.h>

#include <gtest/gtest.h>

#include <filesystem>

#include <helper/registry_io.h>
#include <kernel/errors.h>
#include <kernel/module.h>
#include <registry/registry.h>

#include "helper_test_support.h"

namespace {

using helpertest::MakeDir;
using helpertest::ScopedEnv;
using helpertest::TempDir;

namespace fs = std::filesystem;

constexpr const char* kKey = "SOFTWARE\\Orvane\\LumisketInstalled\\Lumisket2";

TEST(LanguageCodeTest, RegistryTextsMapToTableCodes) {
  struct Case {
    const char* text;
    const char* code;  // nullptr: names no language
  };
  // Numbers are LCIDs in decimal or hex: 1031 is 0x0407, and 0x00010407 counts by its low 16 bits,
  // again 0x0407. An unknown region falls back to its language, as de-XX does, but a path
  // character spoils the whole text even after a valid code.
  const Case cases[] = {
      {"DEU", "DEU"},
      {"deu", "DEU"},
      {" ENU ", "ENU"},
      {"de", "DEU"},
      {"DE", "DEU"},
      {"de-AT", "DEA"},
      {"de_AT", "DEA"},
      {"de_DE.UTF-8", "DEU"},
      {"de-XX", "DEU"},
      {"en", "ENU"},
      {"en-GB", "ENG"},
      {"1031", "DEU"},
      {"0x0407", "DEU"},
      {"0X0C07", "DEA"},
      {"0x00010407", "DEU"},
      {"3079", "DEA"},
      {"0x0467", nullptr},
      {"0x0007", "DEU"},
      {"", nullptr},
      {"xx", nullptr},
      {"german", nullptr},
      {"../x", nullptr},
      {"DEU/../x", nullptr},
      {"de-../x", nullptr},
      {"de/../x", nullptr},
      {"/etc/x", nullptr},
      {"0x", nullptr},
      {"99999999999", nullptr},
      {"0x123456789", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const char* got = kelvor::helper::LanguageCodeFromText(c.text);
    if (c.code == nullptr) {
      // The message is built only when the check fails, and got is not null then.
      EXPECT_EQ(got, nullptr) << got;
    } else {
      ASSERT_NE(got, nullptr) << c.code;
      EXPECT_STREQ(got, c.code);
    }
  }
  EXPECT_STREQ(kelvor::helper::LanguageCodeFromLcid(0x0409), "ENU");
  EXPECT_STREQ(kelvor::helper::LanguageCodeFromLcid(0x1407), "DEC");
  EXPECT_STREQ(kelvor::helper::LanguageCodeFromLcid(0x4407), "DEU");  // unlisted German region
  // The low ten bits hold the primary language: 0x0407 and 0x4407 both have 7 there, while 0x0400
  // has 0.
  EXPECT_EQ(kelvor::helper::LanguageCodeFromLcid(0x0400), nullptr);
}

class FindLanguageTest : public ::testing::Test {
 protected:
  FindLanguageTest()
      : m_registry("KELVOR_REGISTRY_DIR", m_regDir.Path()),
        m_lcAll("LC_ALL", "en_US.UTF-8"),
        m_lcMessages("LC_MESSAGES", std::nullopt),
        m_lang("LANG", std::nullopt) {
    // Members are built before this body and destroyed after the destructor's, so both resets run
    // while KELVOR_REGISTRY_DIR names this test's folder.
    kelvor::registry::ResetStore();
  }
  ~FindLanguageTest() override {
    if (m_loaded != 0) FreeLibrary(m_loaded);
    kelvor::registry::ResetStore();
  }

  // Puts the test library of code into the folder under name.
  void Install(const char* code, const std::string& name) const {
    // The code picks the contents and name only the place, so a test can put a German library
    // under any name; subfolders in name have to exist already.
    fs::copy_file(std::string(HELPER_TEST_LANGLIBS) + "/testl" + code + ".so", m_folder / name,
                  fs::copy_options::overwrite_existing);
  }
  void InstallBoth() const {
    Install("ENU", "kelvoENU.so");
    Install("DEU", "kelvoDEU.so");
  }
  static void SetValue(HKEY root, const std::string& text) {
    ASSERT_EQ(CRegistryIO(root).SetRegString(std::string(kKey) + "\\Language", text), 0);
  }

  // The code of the library FindLanguage loads, or "" when it loads none.
  std::string Find(const std::string& folder) {
    // Frees the library of the previous call; the new handle stays in m_loaded for the next call
    // or the destructor. The returned code is copied into a string while its library is still
    // loaded.
    if (m_loaded != 0) FreeLibrary(m_loaded);
    m_loaded = FindLanguage("kelvo", kKey, "Language", 0, nullptr, folder, nullptr);
    if (m_loaded == 0) return "";
    using CodeFn = const char* (*)();
    auto fn = reinterpret_cast<CodeFn>(GetProcAddress(m_loaded, "kelvor_testl_code"));
    return fn != nullptr ? fn() : "(not a test library)";
  }
  std::string Find() { return Find(m_folder.Path()); }

  // Declared before the variables because m_registry is built from this folder's path.
  TempDir m_regDir{"helper-lang-reg"};
  TempDir m_folder{"helper-lang"};
  ScopedEnv m_registry;
  ScopedEnv m_lcAll;
  ScopedEnv m_lcMessages;
  ScopedEnv m_lang;
  HMODULE m_loaded = 0;
};

TEST_F(FindLanguageTest, RegistryValueChoosesTheLanguage) {
  InstallBoth();
  SetValue(HKEY_LOCAL_MACHINE, "DEU");
  EXPECT_EQ(Find(), "DEU");
  // The user's value comes first, in any of its forms.
  for (const char* text : {"ENU", "en", "0x0409", "1033"}) {
    SCOPED_TRACE(text);
    SetValue(HKEY_CURRENT_USER, text);
    EXPECT_EQ(Find(), "ENU");
  }
  // A user value that names no language leaves the machine's in force.
  SetValue(HKEY_CURRENT_USER, "klingon");
  EXPECT_EQ(Find(), "DEU");
  // A number stored as a DWORD is an LCID too.
  ASSERT_EQ(CRegistryIO(HKEY_CURRENT_USER).SetRegDWord(std::string(kKey) + "\\Language", 0x0C07),
            0);
  EXPECT_EQ(Find(), "DEU");  // de-AT has no library of its own
  // The value wins over the user's locale.
  ScopedEnv german("LC_ALL", "de_DE.UTF-8");
  // Replaces the DWORD set above. The locale alone would now give DEU, so ENU can only come from
  // the value.
  SetValue(HKEY_CURRENT_USER, "ENU");
  EXPECT_EQ(Find(), "ENU");
}

TEST_F(FindLanguageTest, UserLocaleChoosesWithoutAValue) {
  InstallBoth();
  // English comes from the fixture's LC_ALL here.
  EXPECT_EQ(Find(), "ENU");
  {
    ScopedEnv env("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(Find(), "DEU");
  }
  {
    // LC_ALL takes precedence over LANG and has to be unset for LANG to count; the fixture already
    // unset LC_MESSAGES.
    ScopedEnv all("LC_ALL", std::nullopt);
    ScopedEnv lang("LANG", "de_AT.UTF-8");
    EXPECT_EQ(Find(), "DEU");
  }
  {
    // The C locale names no language, which leaves the English fallback.
    ScopedEnv env("LC_ALL", "C");
    EXPECT_EQ(Find(), "ENU");
  }
}

TEST_F(FindLanguageTest, FallsBackToEnglishOnlyAndReportsWhenNothingLoads) {
  Install("ENU", "kelvoENU.so");
  SetValue(HKEY_CURRENT_USER, "DEU");
  EXPECT_EQ(Find(), "ENU");

  // Only German present while English is wanted: English is not replaced.
  TempDir onlyGerman("helper-lang-deu");
  fs::copy_file(std::string(HELPER_TEST_LANGLIBS) + "/testlDEU.so", onlyGerman / "kelvoDEU.so");
  SetValue(HKEY_CURRENT_USER, "ENU");
  SetLastError(0);
  EXPECT_EQ(Find(onlyGerman.Path()), "");
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  TempDir empty("helper-lang-empty");
  EXPECT_EQ(Find(empty.Path()), "");
  // A folder that does not exist behaves like an empty one.
  EXPECT_EQ(Find(m_folder / "missing"), "");

  // A file of the right name that is no shared object is passed over.
  TempDir broken("helper-lang-broken");
  helpertest::WriteFile(broken / "kelvoDEU.so", "not an ELF file");
  fs::copy_file(std::string(HELPER_TEST_LANGLIBS) + "/testlENU.so", broken / "kelvoENU.so");
  SetValue(HKEY_CURRENT_USER, "DEU");
  EXPECT_EQ(Find(broken.Path()), "ENU");
}

TEST_F(FindLanguageTest, AcceptsTheLibPrefixAndATrailingSlash) {
  // Only German has the lib prefix. Were that form not tried, the English library would load as
  // the fallback and the check would fail.
  Install("DEU", "libkelvoDEU.so");
  Install("ENU", "kelvoENU.so");
  SetValue(HKEY_CURRENT_USER, "de");
  EXPECT_EQ(Find(m_folder.Path() + "/"), "DEU");
}

TEST_F(FindLanguageTest, HostileRegistryTextNeverReachesThePath) {
  Install("ENU", "kelvoENU.so");
  // German libraries wherever a spliced text would lead.
  MakeDir(m_folder / "kelvo..");
  MakeDir(m_folder / "kelvoDEU");
  MakeDir(m_folder / "libkelvo..");
  // Adding "../x" to kelvo gives kelvo../x.so, inside a folder really named "kelvo..", while
  // "DEU/../x" gives kelvoDEU/../x.so, which is x.so in the top folder. Each planted file reports
  // DEU, so any such splice would show up as a result other than ENU.
  Install("DEU", "kelvo../x.so");
  Install("DEU", "libkelvo../x.so");
  Install("DEU", "x.so");
  Install("DEU", "kelvoDEU/x.so");
  for (const char* text : {"../x", "DEU/../x", "/x", "..", "de/../x", "de-../x", "DEU\\..\\x"}) {
    SCOPED_TRACE(text);
    SetValue(HKEY_CURRENT_USER, text);
    EXPECT_EQ(Find(), "ENU");
  }
  SetLastError(0);
  // The base name is held to the same rule as the registry text, but here the call fails instead
  // of falling back.
  EXPECT_EQ(FindLanguage("../kelvo", kKey, "Language", 0, nullptr, m_folder.Path(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
