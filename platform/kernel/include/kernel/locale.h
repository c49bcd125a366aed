// Locales as Windows LCIDs. The user default comes from the environment
// (LC_ALL, LC_MESSAGES, LANG: "de_DE.UTF-8" -> 0x0407); unknown or "C"/"POSIX"
// locales are US English (0x0409).
#pragma once

#include <kernel/types.h>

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
// accepts LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT and resolves them.
LCID GetThreadLocale();
BOOL SetThreadLocale(LCID locale);
// ISO 639-1 language code ("en", "de") and the three-letter Windows
// abbreviation ("ENU", "DEU") of a locale; empty for unknown ones.
const char* LocaleIsoLanguage(LCID locale);
const char* LocaleAbbreviation(LCID locale);
