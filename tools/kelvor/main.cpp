// kelvor: the host program that people and scripts use to drive the control.
#include <cstdio>
#include <cstring>
#include <string>

#include <kernel/locale.h>
#include <kernel/module.h>
#include <registry/registry.h>

namespace {

constexpr const char* kVersion = "1.0.0";

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: kelvor COMMAND [ARGS]\n"
      "  info       what the runtime knows: version, registry store, locale\n"
      "  version    the program's version\n",
      out);
}

// Counts the sub-keys of a key, or -1 when it cannot be opened.
long CountSubKeys(HKEY root, const char* path) {
  HKEY key = 0;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD subKeys = 0;
  LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? static_cast<long>(subKeys) : -1;
}

int Info() {
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(0, exe, sizeof exe);
  const LCID user = GetUserDefaultLCID();
  std::printf("kelvor %s\n", kVersion);
  std::printf("program:         %s\n", exe);
  std::printf("user locale:     0x%04X (%s, %s)\n", static_cast<unsigned>(user),
              LocaleIsoLanguage(user), LocaleAbbreviation(user));
  const char* dir = std::getenv("KELVOR_REGISTRY_DIR");
  std::printf("registry folder: %s\n", dir && *dir ? dir : "(XDG data and config homes)");
  struct Root {
    HKEY key;
    const char* path;
  } roots[] = {{HKEY_LOCAL_MACHINE, "SOFTWARE"},
               {HKEY_CURRENT_USER, "Software"},
               {HKEY_CLASSES_ROOT, "CLSID"},
               {HKEY_CLASSES_ROOT, "TypeLib"}};
  for (const Root& r : roots) {
    const long n = CountSubKeys(r.key, r.path);
    if (n < 0)
      std::printf("  %s\\%s: (empty)\n", kelvor::registry::RootName(r.key), r.path);
    else
      std::printf("  %s\\%s: %ld keys\n", kelvor::registry::RootName(r.key), r.path, n);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const std::string command = argv[1];
  if (command == "info") return Info();
  if (command == "version") {
    std::printf("kelvor %s\n", kVersion);
    return 0;
  }
  if (command == "help" || command == "--help" || command == "-h") {
    PrintUsage(stdout);
    return 0;
  }
  std::fprintf(stderr, "kelvor: unknown command '%s'\n", command.c_str());
  PrintUsage(stderr);
  return 2;
}
