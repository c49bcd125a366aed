/*
 * Turns a language setting into a loaded resource library. Registry text, or failing that the
 * user's default locale, is matched to a row of one constant table; the row yields an ordered list
 * of codes, and the first file built from them that loads is the result. The lookups pass around
 * pointers to table rows, with null meaning no known language, so each caller can move on to its
 * next source.
 */
#include <helper/language.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include <helper/registry_io.h>
#include <kernel/errors.h>
#include <kernel/locale.h>
#include <kernel/module.h>
#include <registry/registry.h>

namespace kelvor::helper {
namespace {

// Row order matters as well as content: lookups by primary language or by two-letter prefix stop
// at the first match.
struct Language {
  LANGID lang;
  const char* code;  // Windows abbreviation: the only text that reaches a file name
  const char* tag;   // ISO 639-1 language and region
};

// The first entry of each primary language is its main locale, the one a
// bare language ("de", or an unlisted region) falls back to.
// clang-format off
constexpr std::array<Language, 56> kLanguages = {{
    {0x0409, "ENU", "en-US"}, {0x0809, "ENG", "en-GB"}, {0x0C09, "ENA", "en-AU"},
    {0x1009, "ENC", "en-CA"}, {0x1409, "ENZ", "en-NZ"}, {0x1809, "ENI", "en-IE"},
    {0x0407, "DEU", "de-DE"}, {0x0807, "DES", "de-CH"}, {0x0C07, "DEA", "de-AT"},
    {0x1007, "DEL", "de-LU"}, {0x1407, "DEC", "de-LI"},
    {0x040C, "FRA", "fr-FR"}, {0x080C, "FRB", "fr-BE"}, {0x0C0C, "FRC", "fr-CA"},
    {0x100C, "FRS", "fr-CH"}, {0x140C, "FRL", "fr-LU"},
    {0x0410, "ITA", "it-IT"}, {0x0810, "ITS", "it-CH"},
    {0x0C0A, "ESN", "es-ES"}, {0x040A, "ESP", "es-ES-tradnl"}, {0x080A, "ESM", "es-MX"},
    {0x0413, "NLD", "nl-NL"}, {0x0813, "NLB", "nl-BE"},
    {0x0416, "PTB", "pt-BR"}, {0x0816, "PTG", "pt-PT"},
    {0x0406, "DAN", "da-DK"}, {0x041D, "SVE", "sv-SE"}, {0x0414, "NOR", "nb-NO"},
    {0x0814, "NON", "nn-NO"}, {0x040B, "FIN", "fi-FI"}, {0x040F, "ISL", "is-IS"},
    {0x0419, "RUS", "ru-RU"}, {0x0422, "UKR", "uk-UA"}, {0x0415, "PLK", "pl-PL"},
    {0x0405, "CSY", "cs-CZ"}, {0x041B, "SKY", "sk-SK"}, {0x040E, "HUN", "hu-HU"},
    {0x0424, "SLV", "sl-SI"}, {0x041A, "HRV", "hr-HR"}, {0x0418, "ROM", "ro-RO"},
    {0x0402, "BGR", "bg-BG"}, {0x0408, "ELL", "el-GR"}, {0x041F, "TRK", "tr-TR"},
    {0x0425, "ETI", "et-EE"}, {0x0426, "LVI", "lv-LV"}, {0x0427, "LTH", "lt-LT"},
    {0x0403, "CAT", "ca-ES"}, {0x040D, "HEB", "he-IL"}, {0x0401, "ARA", "ar-SA"},
    {0x0411, "JPN", "ja-JP"}, {0x0412, "KOR", "ko-KR"}, {0x0804, "CHS", "zh-CN"},
    {0x0404, "CHT", "zh-TW"}, {0x041E, "THA", "th-TH"}, {0x042A, "VIT", "vi-VN"},
    {0x0421, "IND", "id-ID"},
}};
// clang-format on

constexpr const char* kEnglishCode = "ENU";
// Longest registry text looked at; every accepted form ("es-ES_tradnl",
// "0x00000407", "de_DE.UTF-8") is far shorter.
constexpr std::size_t kMaxLanguageText = 32;

// The casts to unsigned char are required: std::tolower is undefined for negative char values.
bool EqualNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  // Both strings must end together, so "de" does not equal "de-DE".
  return i == a.size() && b[i] == '\0';
}

// Takes a primary language id, not a full LANGID: 0x07 gives the 0x0407 row, DEU.
const Language* MainOf(LANGID primary) {
  for (const Language& l : kLanguages)
    if (PRIMARYLANGID(l.lang) == primary) return &l;
  return nullptr;
}

// Only the language half of the LCID counts; sort bits are dropped, so 0x00010407 is looked up as
// 0x0407. An unlisted region such as 0x2C0A has primary language 0x0A and gets ESN, the first
// Spanish row.
const Language* ByLcid(LCID lcid) {
  const LANGID lang = LANGIDFROMLCID(lcid);
  for (const Language& l : kLanguages)
    if (l.lang == lang) return &l;
  return MainOf(PRIMARYLANGID(lang));
}

template <typename Pred>
bool AllOf(const std::string& s, Pred pred) {
  for (const char c : s)
    if (!pred(static_cast<unsigned char>(c))) return false;
  // Empty text fails, so it can never pass as a number or a tag part.
  return !s.empty();
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "ll" or "ll-RR[-more]": two letters, then parts of letters and digits. An
// unlisted region still names its language; anything else names nothing.
bool IsLocaleTag(const std::string& text) {
  if (text.size() < 2 || !IsLetter(static_cast<unsigned char>(text[0])) ||
      !IsLetter(static_cast<unsigned char>(text[1])))
    return false;
  std::size_t pos = 2;
  while (pos < text.size()) {
    if (text[pos] != '-') return false;
    // Each round checks one part, from its '-' to the next or to the end. "de-" leaves an empty
    // part and is refused.
    std::size_t end = text.find('-', pos + 1);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(pos + 1, end - pos - 1);
    if (part.empty() || part.size() > 8 ||
        !AllOf(part, [](unsigned char c) { return IsLetter(c) || IsDigit(c); }))
      return false;
    pos = end;
  }
  return true;
}

// Needs "0x" for hexadecimal; bare digits are decimal, so "0407" is 407 and not 0x0407.
std::optional<LCID> ParseLcid(const std::string& text) {
  std::string digits = text;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits = digits.substr(2);
    base = 16;
    if (!AllOf(digits, IsHexDigit) || digits.size() > 8) return std::nullopt;
  } else if (!AllOf(digits, IsDigit) || digits.size() > 10) {
    return std::nullopt;
  }
  // The length limits above keep the value well inside 64 bits, so strtoull cannot overflow; ten
  // decimal digits can still exceed 32 bits, hence the range check.
  const unsigned long long n = std::strtoull(digits.c_str(), nullptr, base);
  if (n > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<LCID>(n);
}

const Language* FromText(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  std::size_t lead = 0;
  while (lead < text.size() && std::isspace(static_cast<unsigned char>(text[lead]))) ++lead;
  text.erase(0, lead);
  // Measured after trimming, so padding does not count. Empty text, which is also what a missing
  // registry value reads as, names no language.
  if (text.empty() || text.size() > kMaxLanguageText) return nullptr;

  // Text that parses as a number is settled here, even when its LCID is unknown.
  if (const std::optional<LCID> lcid = ParseLcid(text)) return ByLcid(*lcid);
  for (const Language& l : kLanguages)
    if (EqualNoCase(text, l.code)) return &l;

  // A locale name, perhaps as the environment writes it ("de_AT.UTF-8").
  const std::size_t tail = text.find_first_of(".@");
  if (tail != std::string::npos) text.resize(tail);
  // Table tags use '-', so "de_AT" becomes "de-AT" and "es-ES_tradnl" becomes "es-ES-tradnl"
  // before comparing.
  for (char& c : text)
    if (c == '_') c = '-';
  for (const Language& l : kLanguages)
    if (EqualNoCase(text, l.tag)) return &l;
  // Without this check a word such as "english" would match by its first two letters.
  if (!IsLocaleTag(text)) return nullptr;
  const std::string iso = text.substr(0, 2);
  // Reached by a bare "de" or an unlisted region such as "de-XX"; both give DEU, the first "de"
  // row.
  for (const Language& l : kLanguages) {
    if (EqualNoCase(iso, std::string(l.tag, 2).c_str())) return &l;
  }
  return nullptr;
}

// Codes to try for a language, best first, without repeats.
std::vector<const char*> Candidates(const Language* chosen) {
  // For de-AT the list is DEA, DEU, ENU; for en-GB it is ENG, ENU, as the repeat is dropped; for
  // null just ENU.
  std::vector<const char*> codes;
  auto add = [&codes](const char* code) {
    for (const char* c : codes)
      if (std::strcmp(c, code) == 0) return;
    codes.push_back(code);
  };
  if (chosen != nullptr) {
    add(chosen->code);
    if (const Language* main = MainOf(PRIMARYLANGID(chosen->lang))) add(main->code);
  }
  add(kEnglishCode);
  return codes;
}

// stat follows symbolic links, so a link to a regular file counts.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const char* LanguageCodeFromText(const std::string& text) {
  const Language* l = FromText(text);
  return l != nullptr ? l->code : nullptr;
}

const char* LanguageCodeFromLcid(LCID lcid) {
  const Language* l = ByLcid(lcid);
  return l != nullptr ? l->code : nullptr;
}

}  // namespace kelvor::helper

HINSTANCE FindLanguage(std::string prefix, std::string key, std::string valueName, int number,
                       void* application, std::string folder, const char* text) {
  using namespace kelvor::helper;
  (void)number;
  (void)application;
  (void)text;
  // The prefix is the caller's own constant; one that could climb out of
  // the folder is a mistake, not a name.
  if (prefix.find('/') != std::string::npos || prefix.find('\0') != std::string::npos) {
    // An embedded NUL is refused too: c_str() would end the path there, losing the code and the
    // extension.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }

  // CRegistryIO takes the last component as the value name, so the separator is added only if the
  // key lacks one. An empty key leaves the value name alone, read from the root itself.
  std::string valuePath = key;
  if (!valuePath.empty() && valuePath.back() != '\\') valuePath.push_back('\\');
  valuePath += valueName;
  const bool whole = !key.empty() && key[0] == '\\';
  const Language* chosen = nullptr;
  // Text that names no known language counts like a missing value and the next root is tried. A
  // whole key names its own root, so a second pass would read the same value again.
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    CRegistryIO reg(root);
    chosen = FromText(reg.GetRegString(valuePath, std::string()));
    if (chosen != nullptr || whole) break;
  }
  if (chosen == nullptr) chosen = ByLcid(GetUserDefaultLCID());

  // The slash is put back when the file name is built, so "" and "/" both lead to "/".
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  for (const char* code : Candidates(chosen)) {
    // Both file names are tried for one code before the next code, so a better language wins under
    // either name.
    for (const char* lib : {"", "lib"}) {
      const std::string file = folder + "/" + lib + prefix + code + ".so";
      if (!IsRegularFile(file)) continue;
      // A file that exists but does not load is passed over, and the search continues.
      if (const HMODULE module = LoadLibraryA(file.c_str()); module != 0) return module;
    }
  }
  // Set last, so the caller sees this code rather than one left by a failed load.
  SetLastError(ERROR_MOD_NOT_FOUND);
  return 0;
}
