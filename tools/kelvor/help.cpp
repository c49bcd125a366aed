#include "help.h"

#include <cstring>

#include "thumb.h"

namespace kelvor::host {
namespace {

struct CommandHelp {
  const char* command;
  const char* text;
};

constexpr const char* kModuleOption =
    "  --module PATH  the control module (default: Kelvor.ocx beside kelvor)\n";

constexpr CommandHelp kHelp[] = {
    {"run",
     "usage: kelvor run [FILE|-] [--json] [--module PATH]\n"
     "Runs a script (standard input by default) against one control, one call per line;\n"
     "prints one record per line, as JSON objects with --json.\n"},
    {"call",
     "usage: kelvor call [--json] [--module PATH] NAME ARG...\n"
     "Runs one script line: NAME and its arguments as a script writes them.\n"},
    {"members",
     "usage: kelvor members [--module PATH]\n"
     "The members and events of the control, from its type information.\n"},
    {"reg",
     "usage: kelvor reg get KEY [VALUE]\n"
     "       kelvor reg set KEY VALUE TYPE DATA   (REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY)\n"
     "       kelvor reg delete KEY [VALUE]\n"
     "       kelvor reg export KEY [FILE]\n"
     "       kelvor reg import FILE|-\n"
     "KEY is 'HKEY_LOCAL_MACHINE\\path' (or HKLM, HKEY_CURRENT_USER, HKCU, HKEY_CLASSES_ROOT,\n"
     "HKCR); VALUE @ is the key's default value. KELVOR_REGISTRY_DIR chooses the store.\n"},
    {"register-runtime",
     "usage: kelvor register-runtime\n"
     "The runtime's own registration (the AVI reader as the AVI file handler); idempotent.\n"},
    {"info",
     "usage: kelvor info\n"
     "What the runtime knows: version, program, locale, registry store.\n"},
    {"version", "usage: kelvor version (or kelvor --version)\nThe program's version.\n"},
};

}  // namespace

bool IsHelpOption(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

bool PrintCommandHelp(const std::string& command, std::FILE* out) {
  if (command == "thumb") {
    PrintThumbHelp(out);
    return true;
  }
  for (const CommandHelp& h : kHelp) {
    if (command != h.command) continue;
    std::fputs(h.text, out);
    if (command == "run" || command == "call" || command == "members") std::fputs(kModuleOption, out);
    return true;
  }
  return false;
}

}  // namespace kelvor::host
