// The runtime's own registration: what hosts and the control look up to
// find the runtime's services. Writing the same values again changes
// nothing, so setup may run it every time.
#include "register_runtime.h"

#include <cstdio>
#include <string>

#include <avifile/avifile.h>
#include <ole/automation.h>
#include <registry/registry.h>

namespace kelvor::host {

namespace {

// The key whose default value names the handler class of AVI files.
constexpr const char* kAviHandlerKey = "AVIFile\\Extensions\\AVI";

void Fail(const std::string& what, LONG rc) {
  std::fprintf(stderr, "kelvor: register-runtime: %s failed (error %ld)\n", what.c_str(),
               static_cast<long>(rc));
}

}  // namespace

int RegisterRuntime(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("kelvor: register-runtime takes no arguments\n", stderr);
    return 2;
  }
  HKEY key = 0;
  LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, kAviHandlerKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    Fail(std::string("creating HKEY_CLASSES_ROOT\\") + kAviHandlerKey, rc);
    return 1;
  }
  const std::string clsid = kelvor::GuidToString(CLSID_KelvorAviReader);
  rc = RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                      static_cast<DWORD>(clsid.size() + 1));
  (void)RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    Fail(std::string("writing the default value of HKEY_CLASSES_ROOT\\") + kAviHandlerKey, rc);
    return 1;
  }
  // The runtime's classes that registration finds through the registry.
  const HRESULT hr = kelvor::RegisterRuntimeClasses();
  if (FAILED(hr)) {
    std::fprintf(stderr, "kelvor: register-runtime: registering the component categories manager failed (0x%08X)\n",
                 static_cast<unsigned>(hr));
    return 1;
  }
  return 0;
}

}  // namespace kelvor::host
