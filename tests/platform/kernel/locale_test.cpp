/*
 * Checks how the default locale is derived from environment variables, how locale ids map to
 * names, and how a thread overrides its own locale. Environment changes go through a scoped
 * helper, so each lasts only for its block. The thread test runs on a new thread, where no earlier
 * locale setting can interfere.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include <kernel/errors.h>
#include <kernel/locale.h>

#include "test_util.h"

using kelvor::test::ScopedEnv;

namespace {

TEST(Locale, UserDefaultComesFromTheEnvironment) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    LCID expected;
  } cases[] = {
      {nullptr, nullptr, "de_DE.UTF-8", 0x0407},
      {nullptr, nullptr, "en_US.UTF-8", 0x0409},
      {nullptr, nullptr, "en_GB", 0x0809},
      {nullptr, nullptr, "fr_FR.UTF-8", 0x040C},
      {nullptr, nullptr, "fr_CA", 0x0C0C},
      {nullptr, nullptr, "pt_BR.utf8", 0x0416},
      {nullptr, nullptr, "de_CH.UTF-8@euro", 0x0807},
      {nullptr, nullptr, "en-GB", 0x0809},
      {nullptr, nullptr, "de", 0x0407},           // language only: its first territory
      {nullptr, nullptr, "de_ZZ.UTF-8", 0x0407},  // unknown territory: the language's default
      {nullptr, nullptr, "C", 0x0409},
      {nullptr, nullptr, "C.UTF-8", 0x0409},
      {nullptr, nullptr, "POSIX", 0x0409},
      {nullptr, nullptr, "xx_YY", 0x0409},
      {nullptr, nullptr, nullptr, 0x0409},
      {"fr_FR.UTF-8", "en_GB", "de_DE", 0x040C},  // LC_ALL wins
      {"", "en_GB", "de_DE", 0x0809},             // empty LC_ALL is unset; LC_MESSAGES next
      {nullptr, nullptr, "ja_JP.UTF-8", 0x0411},
  };
  // The cases run in one process and expect different answers, so the default has to be worked out
  // from the environment again rather than kept from the first call.
  for (const Case& c : cases) {
    ScopedEnv all("LC_ALL", c.lcAll);
    ScopedEnv messages("LC_MESSAGES", c.lcMessages);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(GetUserDefaultLCID(), c.expected) << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
    EXPECT_EQ(GetUserDefaultLangID(), c.expected);
    EXPECT_EQ(GetSystemDefaultLCID(), c.expected);
  }
}

TEST(Locale, Names) {
  struct Case {
    LCID lcid;
    const char* iso;
    const char* abbreviation;
  } cases[] = {
      {0x0409, "en", "ENU"}, {0x0809, "en", "ENG"}, {0x0407, "de", "DEU"}, {0x0807, "de", "DES"},
      {0x040C, "fr", "FRA"}, {0x0410, "it", "ITA"}, {0x0C0A, "es", "ESN"}, {0x0411, "ja", "JPN"},
      {0x0405, "cs", "CSY"}, {0x1234, "", ""},      {0x0000, "", ""},
      {0x3C07, "de", ""},  // an unlisted German: the language is known, the abbreviation is not
  };
  // The low 10 bits of an id are the language and the rest the variant: 0x3C07 and 0x0407 both
  // give 7, German. Unknown ids must yield an empty string, since EXPECT_STREQ tells a null
  // pointer from "".
  for (const Case& c : cases) {
    EXPECT_STREQ(LocaleIsoLanguage(c.lcid), c.iso) << std::hex << c.lcid;
    EXPECT_STREQ(LocaleAbbreviation(c.lcid), c.abbreviation) << std::hex << c.lcid;
  }
  ScopedEnv all("LC_ALL", "de_AT.UTF-8");
  // LOCALE_USER_DEFAULT is a placeholder id, so it must be resolved through the environment before
  // the name is looked up.
  EXPECT_STREQ(LocaleAbbreviation(LOCALE_USER_DEFAULT), "DEA");
}

TEST(Locale, ThreadLocaleIsPerThreadAndStartsAsTheUserDefault) {
  ScopedEnv all("LC_ALL", "de_DE.UTF-8");
  // A fresh thread: this one may have set its locale in an earlier test.
  std::thread([] {
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    ASSERT_TRUE(SetThreadLocale(0x040C));
    EXPECT_EQ(GetThreadLocale(), 0x040Cu);
    LCID other = 0;
    std::thread([&] { other = GetThreadLocale(); }).join();
    // The inner thread gets the user default, not the 0x040C its parent had set.
    EXPECT_EQ(other, 0x0407u);

    // Placeholder ids are accepted but read back as the real locale, 0x0407.
    ASSERT_TRUE(SetThreadLocale(LOCALE_USER_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    ASSERT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
    EXPECT_EQ(GetThreadLocale(), 0x0407u);

    SetLastError(0);
    EXPECT_FALSE(SetThreadLocale(0x1234));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The id is validated before it is stored, so the previous setting survives a refusal.
    EXPECT_EQ(GetThreadLocale(), 0x0407u) << "a refused locale changes nothing";
  }).join();
}

}  // namespace
