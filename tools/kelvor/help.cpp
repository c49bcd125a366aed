/*
 * Answers a request for a command's help by looking the name up in a fixed table of usage texts
 * and writing the match to the caller's stream. The thumb command goes to its own printer first,
 * and three commands get a shared option line after their text. An unknown name gives false and
 * leaves the stream untouched, so the caller decides what to say. The table is constant, so no
 * state carries over between calls.
 */
#include "help.h"

#include <cstring>

#include "thumb.h"

namespace kelvor::host {
namespace {

// Both pointers refer to string literals, which live as long as the program, so a row owns
// nothing. The text must bring its own final newline, because fputs adds none.
struct CommandHelp {
  const char* command;
  const char* text;
};

// Written straight after a command's text, so a text it follows has to end in a newline, or the
// option would run on from the last line.
constexpr const char* kModuleOption =
    "  --module PATH  the control module (default: Kelvor.ocx beside kelvor)\n";

// Searched from the top and the first match wins, so a second row with the same name would never
// be printed. Adjacent literals join into one text; a comma lost after the name would fuse the
// name into that text and leave the text pointer null.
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
    {"register",
     "usage: kelvor register [MODULE]\n"
     "The module's DllRegisterServer (default: Kelvor.ocx beside kelvor), its result and what\n"
     "it means. KELVOR_REGISTRY_SCOPE=system registers machine-wide, for every user.\n"},
    {"unregister",
     "usage: kelvor unregister [MODULE]\n"
     "The module's DllUnregisterServer (default: Kelvor.ocx beside kelvor), its result and what\n"
     "it means.\n"},
    {"copy",
     "usage: kelvor copy SRC DST [--module PATH | --progid PROGID | --clsid {CLSID}]\n"
     "Copies a media file through the control (Load, then Save); an existing DST is replaced in\n"
     "one step.\n"},
    {"delete",
     "usage: kelvor delete FILE [--module PATH | --progid PROGID | --clsid {CLSID}]\n"
     "Moves a media file to the trash through the control (GetFileInfo, then Delete).\n"},
    {"rename",
     "usage: kelvor rename FILE NEWNAME\n"
     "Renames the file through the control's information dialog.\n"},
    {"props",
     "usage: kelvor props FILE\n"
     "The texts of the control's information dialog for FILE.\n"},
    {"view",
     "usage: kelvor view FILE [--frame N] [--events] [--module PATH]\n"
     "Shows FILE in a window on the desktop (keys: Left/Right, PageUp/PageDown, Home/End,\n"
     "i information, a about, s save PNG).\n"},
    {"probe",
     "usage: kelvor probe FILE... [--json] [--index]\n"
     "What the component knows of each file (--index: its key frames too).\n"},
    {"thumbs",
     "usage: kelvor thumbs [--out DIR | --cache] [--size N|WxH] [--frame N|TIME|PCT|auto] [--jobs N]\n"
     "                     [--json] PATH...\n"
     "Thumbnails of every AVI file in the files and folders given: into DIR (mirroring the\n"
     "folders), or into the freedesktop.org thumbnail cache.\n"},
    {"sheet",
     "usage: kelvor sheet FILE OUT [--grid CxR] [--width W]\n"
     "A contact sheet of evenly spaced frames with a header, as PNG (4x4, 1024 wide by default).\n"},
};

}  // namespace

// The whole argument is compared, case included: "-h" matches, "-H" and "--help=run" do not. arg
// must not be null, since strcmp reads through it.
bool IsHelpOption(const char* arg) { return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0; }

bool PrintCommandHelp(const std::string& command, std::FILE* out) {
  // thumb has no row in kHelp, so without this branch its name would end in false.
  if (command == "thumb") {
    PrintThumbHelp(out);
    return true;
  }
  for (const CommandHelp& h : kHelp) {
    if (command != h.command) continue;
    std::fputs(h.text, out);
    // For "call" the output is the two lines of its text and then the option line.
    if (command == "run" || command == "call" || command == "members") std::fputs(kModuleOption, out);
    return true;
  }
  // An empty name ends here too, as no row has one.
  return false;
}

}  // namespace kelvor::host
