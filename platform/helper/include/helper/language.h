// Choosing and loading the language resource library of a module.
#pragma once

#include <string>

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// Loads the language library prefix + CODE + ".so" (or "lib" + prefix + CODE
// + ".so") from folder and returns its module handle; the caller owns the
// reference (FreeLibrary). 0 when none loads (last error
// ERROR_MOD_NOT_FOUND), or when prefix holds a '/' (ERROR_INVALID_PARAMETER).
//
// The language: the text of valueName under key (a relative key is read
// below HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE; a whole "\ROOT\..." key
// only there) when it names a known language, else the user's default
// locale. The text may be a Windows abbreviation ("DEU"), an ISO 639-1 code
// with an optional region ("de", "de-AT", "de_AT"), or an LCID in decimal
// ("1031") or hexadecimal ("0x0407"); case does not matter. CODE always
// comes from a fixed table of Windows abbreviations, never from the
// registry text itself. Tried in order: the language's own code ("DEA" for
// de-AT), its language's main code ("DEU"), then English ("ENU").
//
// folder: the module's folder, with or without a trailing '/'; "" is the
// root folder (what CPathName gives for a module in "/").
// number, application and text are accepted for the original interface and
// not used.
// Call from the thread that owns the module's resources; the registry and
// module layers it uses are thread-safe.
HINSTANCE FindLanguage(std::string prefix, std::string key, std::string valueName, int number,
                       void* application, std::string folder, const char* text);

namespace kelvor::helper {

// The Windows abbreviation of a language text as FindLanguage reads the
// registry value ("de-AT" -> "DEA", "0x0407" -> "DEU"); nullptr when the text
// names no language of the table. The result is a static string.
const char* LanguageCodeFromText(const std::string& text);
// The table's abbreviation for a locale: the exact locale's, else that of
// its primary language's main locale; nullptr when neither is known.
const char* LanguageCodeFromLcid(LCID lcid);

}  // namespace kelvor::helper

#pragma GCC visibility pop
