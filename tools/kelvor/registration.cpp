/*
 * Loads a module, calls its self-registration export and reports the outcome. The command checks
 * its argument and the file first, resolves the path, then loads the module, finds the export and
 * calls it. The result goes to standard output with a meaning in words, and a failure is explained
 * again on standard error. The module is unloaded at the end unless it says it is still in use.
 */
#include "registration.h"

#include <cstdio>
#include <filesystem>

#include <kernel/errors.h>
#include <kernel/module.h>
#include <ole/hresult.h>
#include <registry/registry.h>

#include "values.h"

namespace kelvor::host {

namespace {

using SelfRegisterFn = HRESULT (*)();

void Complain(const std::string& text) {
  const std::string line = "kelvor: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

std::string RegistrationResultText(HRESULT hr) {
  struct Known {
    HRESULT hr;
    const char* text;
  };
  static constexpr Known kKnown[] = {
      {S_OK, "S_OK: done"},
      {SELFREG_E_TYPELIB, "SELFREG_E_TYPELIB: the type library could not be registered or removed"},
      {SELFREG_E_CLASS,
       "SELFREG_E_CLASS: the class, its component category or its media-file-type entries could not be "
       "registered or removed"},
      {REGDB_E_CLASSNOTREG,
       "REGDB_E_CLASSNOTREG: a class it needs is not registered (the component categories manager: kelvor "
       "register-runtime registers it)"},
      {CO_E_DLLNOTFOUND, "CO_E_DLLNOTFOUND: the module registered for a class it needs does not exist"},
      {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "access denied: the registry store cannot be written"},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "a key or value it removes is not there"},
  };
  for (const Known& k : kKnown)
    if (k.hr == hr) return k.text;
  // Failures of the form 0x8007nnnn wrap a Win32 error in the low 16 bits: 0x80070057 gives 0x57,
  // error 87. The table comes first, so access denied and file not found keep their own wording.
  if ((static_cast<unsigned>(hr) & 0xFFFF0000u) == 0x80070000u)
    return "the registry failed with error " + std::to_string(static_cast<unsigned>(hr) & 0xFFFFu);
  return HresultText(hr);
}

int RegisterCommand(const std::vector<std::string>& args, const std::string& defaultModule, bool unregister) {
  const char* command = unregister ? "unregister" : "register";
  const char* exportName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  // A lone "--" is refused too, while a single dash such as "-x" passes as a path and meets the
  // file test below.
  if (args.size() > 1 || (!args.empty() && args[0].size() > 1 && args[0].compare(0, 2, "--") == 0)) {
    Complain(std::string(command) + " takes one module path");
    return 2;
  }
  std::error_code ec;
  const std::string given = args.empty() ? defaultModule : args[0];
  // With ec a failed lookup counts as no file instead of throwing.
  if (!std::filesystem::is_regular_file(given, ec)) {
    Complain(std::string(command) + ": " + given + ": there is no such file");
    return 1;
  }
  // Absolute, as the registration records the module's own path anyway and
  // a bare name would be searched for.
  const std::string path = std::filesystem::absolute(given, ec).lexically_normal().string();
  const HMODULE module = LoadLibraryA(path.c_str());
  if (!module) {
    Complain(std::string(command) + ": " + path + ": it cannot be loaded as a shared object");
    return 1;
  }
  auto selfRegister = reinterpret_cast<SelfRegisterFn>(GetProcAddress(module, exportName));
  if (!selfRegister) {
    Complain(std::string(command) + ": " + path + ": it does not export " + exportName);
    (void)FreeLibrary(module);
    return 1;
  }
  const HRESULT hr = selfRegister();
  const std::string meaning = RegistrationResultText(hr);
  std::printf("%s %s -> %s %s\n", exportName, QuotedText(path).c_str(), HexCode(hr).c_str(),
              QuotedText(meaning).c_str());
  std::fflush(stdout);
  if (FAILED(hr)) {
    std::string text = std::string(command) + ": " + exportName + " of " + path + " failed: " + HexCode(hr) + " " +
                       meaning;
    // The registry's own reason, when the registry is what failed.
    if ((static_cast<unsigned>(hr) & 0xFFFF0000u) == 0x80070000u) {
      const std::string detail = kelvor::registry::LastErrorDetail();
      if (!detail.empty()) text += " (" + detail + ")";
    }
    Complain(text);
  }
  // Registration creates no objects; the module goes when nothing holds it.
  using CanUnloadFn = HRESULT (*)();
  auto canUnload = reinterpret_cast<CanUnloadFn>(GetProcAddress(module, "DllCanUnloadNow"));
  // A module without this export is freed at once; one that answers other than S_OK stays loaded,
  // as unloading code that is still in use would crash its users.
  if (!canUnload || canUnload() == S_OK) (void)FreeLibrary(module);
  // Tested with FAILED, so a success code other than S_OK also exits with 0.
  return FAILED(hr) ? 1 : 0;
}

}  // namespace kelvor::host
