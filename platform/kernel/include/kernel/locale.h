// Locales as Windows LCIDs. The user default comes from the environment
// (LC_ALL, LC_MESSAGES, LANG: "de_DE.UTF-8" -> 0x0407); unknown or "C"/"POSIX"
// locales are US English (0x0409). Any thread; the thread locale is each
// thread's own. Returned strings are static.
#pragma once

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_NEUTRAL = 0x0000;
constexpr LANGID PRIMARYLANGID(LANGID lang) { return lang & 0x3FF; }
constexpr LANGID LANGIDFROMLCID(LCID lcid) { return static_cast<LANGID>(lcid & 0xFFFF); }
constexpr LCID MAKELCID(LANGID lang, WORD sort) {
  return static_cast<LCID>(lang) | (static_cast<LCID>(sort) << 16);
}
inline constexpr LANGID LANG_ENGLISH = 0x09;
inline constexpr LANGID LANG_GERMAN = 0x07;

LCID GetUserDefaultLCID();
LANGID GetUserDefaultLangID();
LCID GetSystemDefaultLCID();
// The calling thread's locale; starts as the user default. SetThreadLocale
// accepts LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT and resolves them;
// an LCID outside the known table gives FALSE, ERROR_INVALID_PARAMETER.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);
// ISO 639-1 language code ("en", "de") and the three-letter Windows
// abbreviation ("ENU", "DEU") of a locale; empty for unknown ones.
const char* LocaleIsoLanguage(LCID locale);
const char* LocaleAbbreviation(LCID locale);

constexpr LANGID MAKELANGID(WORD primary, WORD sub) {
  return static_cast<LANGID>((sub << 10) | primary);
}
constexpr WORD SUBLANGID(LANGID lang) { return static_cast<WORD>(lang >> 10); }
inline constexpr LANGID LANG_NEUTRAL = 0x00;
inline constexpr LANGID LANG_FRENCH = 0x0C;
inline constexpr LANGID LANG_ITALIAN = 0x10;
inline constexpr LANGID LANG_SPANISH = 0x0A;
inline constexpr LANGID LANG_DUTCH = 0x13;
inline constexpr LANGID LANG_PORTUGUESE = 0x16;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;
inline constexpr WORD SUBLANG_SYS_DEFAULT = 0x02;
inline constexpr WORD SUBLANG_ENGLISH_US = 0x01;
inline constexpr WORD SUBLANG_ENGLISH_UK = 0x02;
inline constexpr WORD SUBLANG_GERMAN = 0x01;
inline constexpr WORD SUBLANG_GERMAN_SWISS = 0x02;
inline constexpr WORD SUBLANG_GERMAN_AUSTRIAN = 0x03;
inline constexpr WORD SUBLANG_FRENCH = 0x01;

namespace kelvor {
// The LCID of a POSIX locale name ("de_DE.UTF-8", "fr", "en-GB"); 0x0409 for
// "C", "POSIX", empty and unknown names. Any thread.
[[nodiscard]] LCID LcidFromLocaleName(const char* name);
}  // namespace kelvor

#pragma GCC visibility pop
