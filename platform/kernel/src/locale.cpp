// Locales. Linux names them by POSIX strings; Windows code expects LCIDs, so
// a table maps the common language/territory pairs both ways.

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include <kernel/errors.h>
#include <kernel/locale.h>

namespace {

// Translates between POSIX locale names, LCIDs and short language codes through one constant
// table, and tracks a locale per thread. The user default is worked out from the environment on
// every call and never cached, so a changed variable shows up at the next query. The other queries
// first turn the two default placeholders into that value and then search the table, by full LCID
// or by primary language. The only mutable state is the thread's own locale, so no lock is taken
// here.
struct LocaleInfo {
  LCID lcid;
  const char* language;   // ISO 639-1
  const char* territory;  // ISO 3166-1
  const char* abbreviation;
};

// The first entry of a language is its default for names without a
// territory or with one not listed.
constexpr LocaleInfo kLocales[] = {
    {0x0409, "en", "US", "ENU"}, {0x0809, "en", "GB", "ENG"}, {0x0C09, "en", "AU", "ENA"},
    {0x1009, "en", "CA", "ENC"}, {0x1409, "en", "NZ", "ENZ"}, {0x1809, "en", "IE", "ENI"},
    {0x1C09, "en", "ZA", "ENS"}, {0x4009, "en", "IN", "ENN"},
    {0x0407, "de", "DE", "DEU"}, {0x0807, "de", "CH", "DES"}, {0x0C07, "de", "AT", "DEA"},
    {0x1007, "de", "LU", "DEL"}, {0x1407, "de", "LI", "DEC"},
    {0x040C, "fr", "FR", "FRA"}, {0x080C, "fr", "BE", "FRB"}, {0x0C0C, "fr", "CA", "FRC"},
    {0x100C, "fr", "CH", "FRS"}, {0x140C, "fr", "LU", "FRL"},
    {0x0410, "it", "IT", "ITA"}, {0x0810, "it", "CH", "ITS"},
    {0x0C0A, "es", "ES", "ESN"}, {0x080A, "es", "MX", "ESM"}, {0x2C0A, "es", "AR", "ESS"},
    {0x0413, "nl", "NL", "NLD"}, {0x0813, "nl", "BE", "NLB"},
    {0x0816, "pt", "PT", "PTG"}, {0x0416, "pt", "BR", "PTB"},
    {0x041D, "sv", "SE", "SVE"}, {0x081D, "sv", "FI", "SVF"},
    {0x0406, "da", "DK", "DAN"}, {0x0414, "nb", "NO", "NOR"}, {0x0814, "nn", "NO", "NON"},
    {0x040B, "fi", "FI", "FIN"}, {0x040F, "is", "IS", "ISL"},
    {0x0415, "pl", "PL", "PLK"}, {0x0405, "cs", "CZ", "CSY"}, {0x041B, "sk", "SK", "SKY"},
    {0x040E, "hu", "HU", "HUN"}, {0x0424, "sl", "SI", "SLV"}, {0x041A, "hr", "HR", "HRV"},
    {0x0418, "ro", "RO", "ROM"}, {0x0402, "bg", "BG", "BGR"}, {0x0419, "ru", "RU", "RUS"},
    {0x0422, "uk", "UA", "UKR"}, {0x0408, "el", "GR", "ELL"}, {0x041F, "tr", "TR", "TRK"},
    {0x0425, "et", "EE", "ETI"}, {0x0426, "lv", "LV", "LVI"}, {0x0427, "lt", "LT", "LTH"},
    {0x040D, "he", "IL", "HEB"}, {0x0401, "ar", "SA", "ARA"}, {0x0403, "ca", "ES", "CAT"},
    {0x0411, "ja", "JP", "JPN"}, {0x0412, "ko", "KR", "KOR"}, {0x0804, "zh", "CN", "CHS"},
    {0x0404, "zh", "TW", "CHT"}, {0x0C04, "zh", "HK", "ZHH"}, {0x041E, "th", "TH", "THA"},
    {0x042A, "vi", "VN", "VIT"}, {0x0421, "id", "ID", "IND"}, {0x0439, "hi", "IN", "HIN"},
};

// US English, the answer whenever a name is missing, is C or POSIX, or has a language the table
// lacks.
constexpr LCID kDefaultLcid = 0x0409;

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Only the low 16 bits identify the language; the sort order above them is ignored, so 0x00010407
// finds the 0x0407 entry.
const LocaleInfo* ByLcid(LCID lcid) {
  for (const LocaleInfo& l : kLocales)
    if (l.lcid == (lcid & 0xFFFF)) return &l;
  return nullptr;
}

// Ignores the sublanguage and returns the first entry of the language: 0x0C07 (Austria) has
// primary language 0x07 and finds 0x0407.
const LocaleInfo* ByPrimary(LANGID lang) {
  for (const LocaleInfo& l : kLocales)
    if (PRIMARYLANGID(static_cast<LANGID>(l.lcid)) == PRIMARYLANGID(lang)) return &l;
  return nullptr;
}

// First non-empty of LC_ALL, LC_MESSAGES, LANG: the POSIX precedence for the
// language of messages, which is what resources are.
const char* EnvironmentLocale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    // A variable that is set but empty counts as unset, and the next one is tried.
    if (v && *v) return v;
  }
  return nullptr;
}

thread_local LCID t_threadLocale = 0;  // 0: not set, follows the user default

// Replaces the two placeholder values by a real LCID; anything else passes through unchecked, so
// callers must still cope with a failed table search.
LCID Resolve(LCID locale) {
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT) return GetUserDefaultLCID();
  return locale;
}

}  // namespace

namespace kelvor {

// "de_AT.UTF-8" is cut to "de_AT", split into "de" and "AT", and yields 0x0C07. "de" and "de_XX"
// both yield 0x0407, the first German entry.
LCID LcidFromLocaleName(const char* name) {
  if (name == nullptr) return kDefaultLcid;
  std::string_view s(name);
  // language[_territory][.codeset][@modifier]
  s = s.substr(0, s.find_first_of(".@"));
  std::string_view lang = s.substr(0, s.find_first_of("_-"));
  std::string_view territory;
  // The + 1 steps over the separator; without one, the territory stays empty and matches no entry.
  if (lang.size() < s.size()) territory = s.substr(lang.size() + 1);
  if (lang.empty() || EqualNoCase(lang, "C") || EqualNoCase(lang, "POSIX")) return kDefaultLcid;
  const LocaleInfo* languageDefault = nullptr;
  for (const LocaleInfo& l : kLocales) {
    if (!EqualNoCase(lang, l.language)) continue;
    // Remembered but not returned yet, since a later entry may match the territory exactly.
    if (!languageDefault) languageDefault = &l;
    if (EqualNoCase(territory, l.territory)) return l.lcid;
  }
  return languageDefault ? languageDefault->lcid : kDefaultLcid;
}

}  // namespace kelvor

LCID GetUserDefaultLCID() { return kelvor::LcidFromLocaleName(EnvironmentLocale()); }

LANGID GetUserDefaultLangID() { return LANGIDFROMLCID(GetUserDefaultLCID()); }

// One locale per process on this platform: the system's is the user's.
LCID GetSystemDefaultLCID() { return GetUserDefaultLCID(); }

// A thread that never set a locale sees the user default as it stands at this moment.
LCID GetThreadLocale() { return t_threadLocale != 0 ? t_threadLocale : GetUserDefaultLCID(); }

BOOL SetThreadLocale(LCID locale) {
  LCID resolved = Resolve(locale);
  // Only listed locales are accepted. This also refuses 0, which would otherwise read as "not
  // set"; on failure the earlier setting stays.
  if (ByLcid(resolved) == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The resolved value is stored, so setting LOCALE_USER_DEFAULT pins today's default and later
  // changes to the environment no longer reach this thread.
  t_threadLocale = resolved;
  return TRUE;
}

// Needs only a known language: an unlisted German sublanguage still gives "de". An unknown
// language gives an empty string, never null.
const char* LocaleIsoLanguage(LCID locale) {
  const LocaleInfo* l = ByPrimary(LANGIDFROMLCID(Resolve(locale)));
  return l ? l->language : "";
}

// Unlike the ISO code this needs the exact locale, because abbreviations differ by territory:
// 0x0407 gives DEU, 0x0807 gives DES. Unlisted locales give an empty string.
const char* LocaleAbbreviation(LCID locale) {
  const LocaleInfo* l = ByLcid(Resolve(locale));
  return l ? l->abbreviation : "";
}
