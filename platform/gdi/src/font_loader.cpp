/*
 * Loads the font module's function table on the first call and hands each later caller the same
 * pointer, null included, because the load runs once.
 */
#include <mutex>
#include <string>

#include <kernel/private_module.h>

#include "font_library.h"

namespace kelvor::gdi::detail {

const FontLibrary* FontModule() {
  static const FontLibrary* library = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    static const char anchor = 0;  // an address inside this layer
    std::string why;
    library = LoadPrivateModuleTable<FontLibrary>(&anchor, kFontModuleFile, kFontModuleEntry, &why);
  });
  return library;
}

}  // namespace kelvor::gdi::detail
