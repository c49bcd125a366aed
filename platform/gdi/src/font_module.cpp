// The font module's one export: FreeType's and fontconfig's functions that
// the drawing layer's text uses.
#include "font_library.h"

namespace {

// Filled by a lambda while the module's statics are initialised, then constant, so callers may
// keep the pointer while the module stays loaded.
const kelvor::gdi::detail::FontLibrary kLibrary = [] {
  kelvor::gdi::detail::FontLibrary l;
  l.FT_Init_FreeType = &::FT_Init_FreeType;
  l.FT_New_Face = &::FT_New_Face;
  l.FT_Set_Pixel_Sizes = &::FT_Set_Pixel_Sizes;
  l.FT_Load_Char = &::FT_Load_Char;
  l.FcPatternCreate = &::FcPatternCreate;
  l.FcPatternDestroy = &::FcPatternDestroy;
  l.FcPatternAddString = &::FcPatternAddString;
  l.FcPatternAddInteger = &::FcPatternAddInteger;
  l.FcPatternAddBool = &::FcPatternAddBool;
  l.FcPatternGetString = &::FcPatternGetString;
  l.FcPatternGetInteger = &::FcPatternGetInteger;
  l.FcConfigSubstitute = &::FcConfigSubstitute;
  l.FcDefaultSubstitute = &::FcDefaultSubstitute;
  l.FcFontMatch = &::FcFontMatch;
  return l;
}();

}  // namespace

// C linkage keeps the name unmangled and default visibility keeps it exported when a build hides
// symbols. The table leaves untyped, so the loader must use the same FontLibrary layout.
extern "C" __attribute__((visibility("default"))) const void* kelvor_gdi_fonts_entries() { return &kLibrary; }
