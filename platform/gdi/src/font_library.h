// FreeType and fontconfig as the drawing layer reaches them: from its font
// module (libkelvor_gdi_fonts.so, which links them), loaded the first time
// text is drawn or measured, so a process that draws no text (thumbnails,
// headless scripts) never maps them. The module answers this table of the
// libraries' own functions, each named as the function it is.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <cstddef>

namespace kelvor::gdi::detail {

inline constexpr char kFontModuleFile[] = "libkelvor_gdi_fonts.so";
inline constexpr char kFontModuleEntry[] = "kelvor_gdi_fonts_entries";

struct FontLibrary {
  std::size_t size = sizeof(FontLibrary);  // a module of another build has another table
  decltype(&::FT_Init_FreeType) FT_Init_FreeType = nullptr;
  decltype(&::FT_New_Face) FT_New_Face = nullptr;
  decltype(&::FT_Set_Pixel_Sizes) FT_Set_Pixel_Sizes = nullptr;
  decltype(&::FT_Load_Char) FT_Load_Char = nullptr;
  decltype(&::FcPatternCreate) FcPatternCreate = nullptr;
  decltype(&::FcPatternDestroy) FcPatternDestroy = nullptr;
  decltype(&::FcPatternAddString) FcPatternAddString = nullptr;
  decltype(&::FcPatternAddInteger) FcPatternAddInteger = nullptr;
  decltype(&::FcPatternAddBool) FcPatternAddBool = nullptr;
  decltype(&::FcPatternGetString) FcPatternGetString = nullptr;
  decltype(&::FcPatternGetInteger) FcPatternGetInteger = nullptr;
  decltype(&::FcConfigSubstitute) FcConfigSubstitute = nullptr;
  decltype(&::FcDefaultSubstitute) FcDefaultSubstitute = nullptr;
  decltype(&::FcFontMatch) FcFontMatch = nullptr;
};

// The table, the module loaded by the first call; null when it cannot be
// loaded (text then finds no font). Any thread.
[[nodiscard]] const FontLibrary* FontModule();

}  // namespace kelvor::gdi::detail
