#include <kernel/private_module.h>

#include <dlfcn.h>

#include <string>

#include <kernel/fault.h>

namespace kelvor {
namespace {

// Global, as the libraries were when the layers linked them: what a
// process interposes on them (a test's allocators found with RTLD_NEXT)
// and what later libraries look up in them still finds them. The module
// itself exports its entry alone.
constexpr int kOpenFlags = RTLD_NOW | RTLD_GLOBAL;

}  // namespace

const void* LoadPrivateModule(const void* anchor, const char* fileName, const char* entry, std::string* why) {
#if defined(KELVOR_FAULT_INJECTION) && KELVOR_FAULT_INJECTION
  // The module's libraries run their own start-up code, which allocates
  // through the replaced allocators; none of it is a path of the layers.
  const fault::Pause notCounted;
#endif
  std::string tried;
  void* module = nullptr;
  Dl_info self{};
  if (anchor && dladdr(anchor, &self) != 0 && self.dli_fname) {
    std::string beside = self.dli_fname;
    const auto slash = beside.rfind('/');
    beside = slash == std::string::npos ? std::string() : beside.substr(0, slash + 1);
    if (!beside.empty()) {
      beside += fileName;
      module = dlopen(beside.c_str(), kOpenFlags);
      if (!module) {
        const char* said = dlerror();
        tried = said ? said : beside + ": cannot be loaded";
      }
    }
  }
  if (!module) {
    module = dlopen(fileName, kOpenFlags);
    if (!module) {
      const char* said = dlerror();
      // The copy beside the layer is the one a tree has; its reason says
      // most unless there was none to try.
      if (why) *why = !tried.empty() ? tried : said ? said : std::string(fileName) + ": cannot be loaded";
      return nullptr;
    }
  }
  using Entry = const void* (*)();
  auto* function = reinterpret_cast<Entry>(dlsym(module, entry));
  const void* table = function ? function() : nullptr;
  if (!table && why) *why = std::string(fileName) + ": no entry point " + entry;
  return table;
}

}  // namespace kelvor
