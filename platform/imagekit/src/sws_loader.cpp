/*
 * Loads the scaler module once and answers later calls from the stored outcome.
 */
#include <mutex>
#include <string>

#include <kernel/private_module.h>

#include "sws_library.h"

namespace kelvor::imagekit::detail {

const SwsLibrary* Sws(const char** failure) {
  static const SwsLibrary* library = nullptr;
  static std::string why;
  static std::once_flag once;
  // A load that yields null uses up the flag too, so it is not retried.
  std::call_once(once, [] {
    static const char anchor = 0;  // an address inside this layer
    const auto* l = LoadPrivateModuleTable<SwsLibrary>(&anchor, kSwsModuleFile, kSwsModuleEntry, &why);
    if (l) library = l;
    else why = "libswscale cannot be loaded (" + why + ")";
  });
  // why is static and no longer changes here, so the pointer stays valid after return.
  if (!library && failure) *failure = why.c_str();
  return library;
}

}  // namespace kelvor::imagekit::detail
