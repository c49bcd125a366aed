/*
 * Looks up names that scripts use as numbers without defining them. A lookup goes through the
 * kernel's table of style names first and then through a local table of languages, sublanguages
 * and version-record constants. Both are constant data, so lookups keep no state and may come in
 * any order.
 */
#include "names.h"

#include <kernel/locale.h>
#include <kernel/version.h>
#include <kernel/window_styles.h>

namespace rc {
namespace {

struct Named {
  std::string_view name;
  std::int64_t value;
};

// Takes the spelling and the value from the same header constant, so the two cannot drift apart,
// and a constant that disappears from its header stops the build.
#define NAMED(n) Named{#n, static_cast<std::int64_t>(n)}
constexpr Named kOtherNames[] = {
    NAMED(LANG_NEUTRAL), NAMED(LANG_ENGLISH), NAMED(LANG_GERMAN), NAMED(LANG_FRENCH), NAMED(LANG_ITALIAN),
    NAMED(LANG_SPANISH), NAMED(LANG_DUTCH), NAMED(LANG_PORTUGUESE),
    // Languages the locale header has no constant for, by their Windows numbers.
    {"LANG_ARABIC", 0x01}, {"LANG_BULGARIAN", 0x02}, {"LANG_CATALAN", 0x03}, {"LANG_CHINESE", 0x04},
    {"LANG_CZECH", 0x05}, {"LANG_DANISH", 0x06}, {"LANG_GREEK", 0x08}, {"LANG_FINNISH", 0x0B},
    {"LANG_HEBREW", 0x0D}, {"LANG_HUNGARIAN", 0x0E}, {"LANG_ICELANDIC", 0x0F}, {"LANG_JAPANESE", 0x11},
    {"LANG_KOREAN", 0x12}, {"LANG_NORWEGIAN", 0x14}, {"LANG_POLISH", 0x15}, {"LANG_ROMANIAN", 0x18},
    {"LANG_RUSSIAN", 0x19}, {"LANG_CROATIAN", 0x1A}, {"LANG_SLOVAK", 0x1B}, {"LANG_SWEDISH", 0x1D},
    {"LANG_THAI", 0x1E}, {"LANG_TURKISH", 0x1F}, {"LANG_UKRAINIAN", 0x22},
    NAMED(SUBLANG_NEUTRAL), NAMED(SUBLANG_DEFAULT), NAMED(SUBLANG_SYS_DEFAULT), NAMED(SUBLANG_ENGLISH_US),
    NAMED(SUBLANG_ENGLISH_UK), NAMED(SUBLANG_GERMAN), NAMED(SUBLANG_GERMAN_SWISS),
    NAMED(SUBLANG_GERMAN_AUSTRIAN), NAMED(SUBLANG_FRENCH),
    {"SUBLANG_ENGLISH_AUS", 0x03}, {"SUBLANG_ENGLISH_CAN", 0x04}, {"SUBLANG_FRENCH_BELGIAN", 0x02},
    {"SUBLANG_FRENCH_CANADIAN", 0x03}, {"SUBLANG_FRENCH_SWISS", 0x04}, {"SUBLANG_ITALIAN", 0x01},
    {"SUBLANG_SPANISH", 0x01}, {"SUBLANG_SPANISH_MODERN", 0x03}, {"SUBLANG_DUTCH", 0x01},
    {"SUBLANG_PORTUGUESE", 0x02}, {"SUBLANG_PORTUGUESE_BRAZILIAN", 0x01},
    NAMED(VS_FF_DEBUG), NAMED(VS_FF_PRERELEASE), NAMED(VS_FF_PATCHED), NAMED(VS_FF_PRIVATEBUILD),
    NAMED(VS_FF_INFOINFERRED), NAMED(VS_FF_SPECIALBUILD), NAMED(VS_FFI_FILEFLAGSMASK), NAMED(VOS_UNKNOWN),
    NAMED(VOS_DOS), NAMED(VOS_NT), NAMED(VOS__WINDOWS16), NAMED(VOS__WINDOWS32), NAMED(VOS_DOS_WINDOWS16),
    NAMED(VOS_DOS_WINDOWS32), NAMED(VOS_NT_WINDOWS32), NAMED(VFT_UNKNOWN), NAMED(VFT_APP), NAMED(VFT_DLL),
    NAMED(VFT_DRV), NAMED(VFT_FONT), NAMED(VFT_VXD), NAMED(VFT_STATIC_LIB), NAMED(VFT2_UNKNOWN),
    NAMED(VS_VERSION_INFO),
};
#undef NAMED

}  // namespace

// Matching is exact and case-sensitive, unlike the parser's keywords. A name present in both
// tables gets its style value. IDC_STATIC returns -1 whatever the style table holds for it.
std::optional<std::int64_t> BuiltinName(std::string_view name) {
  for (const kelvor::StyleName& s : kelvor::kStyleNames)
    if (s.name == name) return name == "IDC_STATIC" ? -1 : static_cast<std::int64_t>(s.value);
  for (const Named& n : kOtherNames)
    if (n.name == name) return n.value;
  // An empty result lets the caller tell an unknown name from one whose value is 0, such as
  // LANG_NEUTRAL.
  return std::nullopt;
}

}  // namespace rc
