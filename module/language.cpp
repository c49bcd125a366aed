#include "module/language.h"

#include <string>

#include <framework/module_state.h>
#include <helper/language.h>
#include <helper/path_name.h>
#include <kernel/locale.h>
#include <kernel/module.h>

#include "module/module_path.h"

namespace {

// What the suite's installer records about the language it was set up in.
constexpr char kLanguagePrefix[] = "kelvo";
constexpr char kLanguageKey[] = "SOFTWARE\\Orvane\\LumisketInstalled\\Lumisket2";
constexpr char kLanguageValue[] = "Language";

}  // namespace

void SelectLanguageResources() {
  const HINSTANCE instance = AfxGetInstanceHandle();
  if (AfxGetResourceHandle() != instance) return;  // a language library is in use

  const std::string folder = CPathName(ModuleFileName(instance)).GetDriveAndPath(1);
  (void)SetThreadLocale(LOCALE_USER_DEFAULT);
  const HINSTANCE library =
      FindLanguage(kLanguagePrefix, kLanguageKey, kLanguageValue, 0, AfxGetApp(), folder, nullptr);
  if (!library) return;
  if (const HINSTANCE previous = AfxGetResourceHandle(); previous != instance)
    (void)FreeLibrary(previous);
  AfxSetResourceHandle(library);
}
