// kelvor: the host program that people and scripts use to drive the control.
// It loads a control module as any host does, through its exports and the
// dispatch interface only, and runs scripts of calls against one control.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kernel/locale.h>
#include <kernel/module.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <registry/registry.h>

#include "commands.h"
#include "file_commands.h"
#include "help.h"
#include "sheet.h"
#include "thumbs.h"
#include "host.h"
#include "probe.h"
#include "register_runtime.h"
#include "registration.h"
#include "runner.h"
#include "script.h"
#include "dialog_commands.h"
#include "thumb.h"
#include "view.h"
#include "values.h"

namespace {

using kelvor::host::Host;

constexpr const char* kVersion = "1.0.0";
// Joined to the program's own folder by DefaultModulePath, so the current directory plays no part
// unless that folder cannot be found.
constexpr const char* kDefaultModule = "Kelvor.ocx";

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // a script that cannot be parsed or run, a module that cannot load
// Given here for arguments that cannot be used, before a script is read or a host opened.
constexpr int kExitUsage = 2;

// The stream is the caller's choice: standard output when help was asked for, standard error after
// a mistake, so that piped output stays free of it.
void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: kelvor COMMAND [ARGS]\n"
      "  run [FILE|-] [--json]      run a script against one control (standard input by default)\n"
      "  call [--json] NAME ARG...  run one script line\n"
      "  members                    members and events of the control, from its type information\n"
      "  thumb FILE OUT [--size WxH] [--frame N]\n"
      "                             a picture of one frame (Load, GetDib) as OUT.png or OUT.bmp;\n"
      "                             160x120 (the aspect kept) and frame 1 by default\n"
      "                             (kelvor thumb --help: sizes, times, auto, -i/-o/-s)\n"
      "  rename FILE NEWNAME        the file renamed through the information dialog\n"
      "  props FILE                 the information dialog's texts\n"
      "  view FILE [--frame N] [--events]\n"
      "                             show FILE in a window on the desktop (keys: Left/Right,\n"
      "                             PageUp/PageDown, Home/End, i information, a about, s save PNG)\n"
      "  copy SRC DST               copy a media file (the control's Load, then Save); an existing\n"
      "                             DST is replaced in one step\n"
      "  delete FILE                move a media file to the trash (GetFileInfo, then Delete)\n"
      "  probe FILE... [--json] [--index]\n"
      "                             what the component knows of each file (--index: key frames)\n"
      "  thumbs [--out DIR | --cache] [--size N|WxH] [--frame N|TIME|PCT|auto] [--jobs N] [--json] PATH...\n"
      "                             thumbnails of every AVI file in the files and folders given\n"
      "  sheet FILE OUT [--grid CxR] [--width W]\n"
      "                             a contact sheet of evenly spaced frames with a header, as PNG\n"
      "  reg get KEY [VALUE]        print a value's data, or every value and sub-key of KEY\n"
      "  reg set KEY VALUE TYPE DATA   TYPE: REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY\n"
      "  reg delete KEY [VALUE]     delete a value, or KEY with everything below it\n"
      "  reg export KEY [FILE]      REGEDIT4 text of KEY and below (standard output by default)\n"
      "  reg import FILE|-          apply REGEDIT4 text\n"
      "  register-runtime           the runtime's own registration (the AVI file handler, the\n"
      "                             component categories manager)\n"
      "  register [MODULE]          the module's DllRegisterServer (default: Kelvor.ocx beside kelvor)\n"
      "  unregister [MODULE]        the module's DllUnregisterServer\n"
      "  info                       what the runtime knows: version, registry store, locale\n"
      "  version                    the program's version\n"
      "  help                       this text\n"
      "  COMMAND --help             that command's own text\n"
      "options of run, call, members, thumb and view:\n"
      "  --module PATH              the control module (default: Kelvor.ocx beside kelvor)\n"
      "options of run, call and members:\n"
      "  --progid PROGID            create the class registered under PROGID, through the registry\n"
      "  --clsid {CLSID}            create the registered class CLSID, through the registry\n"
      "copy and delete take --module, --progid and --clsid too.\n"
      "KEY is 'HKEY_LOCAL_MACHINE\\path' (or HKLM, HKEY_CURRENT_USER, HKCU, HKEY_CLASSES_ROOT,\n"
      "HKCR); VALUE @ is the key's default value. KELVOR_REGISTRY_DIR chooses the registry store.\n",
      out);
}

void Complain(const std::string& text) {
  // The line is built whole and written in one call. It is not used as a format, so a percent sign
  // in a path or message comes out unchanged.
  const std::string line = "kelvor: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Counts the sub-keys of a key, or -1 when it cannot be opened.
long CountSubKeys(HKEY root, const char* path) {
  HKEY key = 0;
  if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
  DWORD subKeys = 0;
  LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr);
  // Closed before the result is looked at, so the handle is given back whether or not the query
  // succeeded.
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? static_cast<long>(subKeys) : -1;
}

// Reports without creating a host or loading a control module, and returns success even when keys
// are missing, so it still works where a control cannot be opened.
int Info() {
  char exe[MAX_PATH] = {};
  GetModuleFileNameA(0, exe, sizeof exe);
  const LCID user = GetUserDefaultLCID();
  std::printf("kelvor %s\n", kVersion);
  std::printf("program:         %s\n", exe);
  std::printf("user locale:     0x%04X (%s, %s)\n", static_cast<unsigned>(user),
              LocaleIsoLanguage(user), LocaleAbbreviation(user));
  // A variable that is set but empty is shown the same way as one that is not set.
  const char* dir = std::getenv("KELVOR_REGISTRY_DIR");
  std::printf("registry folder: %s\n", dir && *dir ? dir : "(XDG data and config homes)");
  bool machineWide = false;
  // The path comes back whether or not the hive exists; the flag tells which. An empty path prints
  // "(none)", and a path with the flag still false gets " (not there)" after it.
  const std::string machineWidePath = kelvor::registry::MachineWideHivePath(&machineWide);
  std::printf("machine-wide:    %s\n", machineWidePath.empty() ? "(none)"
                                       : (machineWidePath + (machineWide ? "" : " (not there)")).c_str());
  struct Root {
    HKEY key;
    const char* path;
  } roots[] = {{HKEY_LOCAL_MACHINE, "SOFTWARE"},
               {HKEY_CURRENT_USER, "Software"},
               {HKEY_CLASSES_ROOT, "CLSID"},
               {HKEY_CLASSES_ROOT, "TypeLib"}};
  for (const Root& r : roots) {
    const long n = CountSubKeys(r.key, r.path);
    // Negative means that the key could not be opened or queried, and that is what prints as
    // "(empty)". A key that opens but has no sub-keys prints "0 keys".
    if (n < 0)
      std::printf("  %s\\%s: (empty)\n", kelvor::registry::RootName(r.key), r.path);
    else
      std::printf("  %s\\%s: %ld keys\n", kelvor::registry::RootName(r.key), r.path, n);
  }
  return kExitOk;
}

// The module beside the program: GetModuleFileNameA(0)'s folder.
std::string DefaultModulePath() {
  char exe[4096] = {};
  // The returned length builds the string, so a failed call, which returns 0, gives an empty path
  // and ends as "./Kelvor.ocx" below.
  const DWORD n = GetModuleFileNameA(0, exe, sizeof exe);
  std::string path(exe, n);
  const std::size_t slash = path.rfind('/');
  // The slash is dropped with the program's name and put back: /opt/bin/kelvor gives
  // /opt/bin/Kelvor.ocx, and /kelvor, whose folder part is empty, gives /Kelvor.ocx.
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + kDefaultModule;
}

// The result of ParseOptions. At most one of module, progId and clsid comes from the command line,
// but module is filled with the default in any case, so progId and clsid have to be tested before
// it.
struct Options {
  std::string module;
  std::string progId;  // --progid: create through the registry
  std::string clsid;   // --clsid: the same by class identifier
  bool json = false;
  std::vector<std::string> positional;
};

// Options may stand anywhere for run and members; for call they end at the
// member's name, since everything after it is the script line.
std::optional<Options> ParseOptions(int argc, char** argv, int first, bool stopAtPositional) {
  // Parsing begins at index first, which is 2 for the callers here: the program's name and the
  // command come before it. An empty result means that the message has already been printed, and
  // the caller just returns the usage status.
  Options o;
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    // Once a member's name has been taken, even words that look like options belong to the script
    // line: in "call --json Foo --module" the last word is an argument of Foo.
    if (stopAtPositional && !o.positional.empty()) {
      o.positional.push_back(a);
      continue;
    }
    if (a == "--json") {
      o.json = true;
    } else if (a == "--module") {
      if (i + 1 >= argc) {
        Complain("--module needs a path");
        return std::nullopt;
      }
      o.module = argv[++i];
    } else if (a == "--progid" || a == "--clsid") {
      if (i + 1 >= argc) {
        Complain(a + " needs a value");
        return std::nullopt;
      }
      (a == "--progid" ? o.progId : o.clsid) = argv[++i];
    } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
      Complain("unknown option '" + a + "'");
      return std::nullopt;
    } else {
      o.positional.push_back(a);
    }
  }
  // Rejects --progid or --clsid beside --module, and the two together. This must come before the
  // default module is filled in below, or each use of --progid or --clsid would look like a
  // conflict.
  if ((!o.progId.empty() || !o.clsid.empty()) && (!o.module.empty() || (!o.progId.empty() && !o.clsid.empty()))) {
    Complain("--module, --progid and --clsid each name the class to create: give one");
    return std::nullopt;
  }
  if (o.module.empty()) o.module = DefaultModulePath();
  return o;
}

// Makes the first control of a host just opened; null after a message.
std::unique_ptr<Host> FirstControl(kelvor::Expected<std::unique_ptr<Host>> host, const std::string& warning) {
  // The last step shared by both ways of opening a host. Callers receive either a host that
  // already has a control or null with the reason printed, so they need only test the pointer and
  // return the failure status.
  if (!host) {
    Complain(host.error().ToString());
    return nullptr;
  }
  // A warning does not stop the run; it is printed only when the host did open, since otherwise
  // the error above says more.
  if (!warning.empty()) Complain("warning: " + warning);
  std::unique_ptr<Host> h = std::move(*host);
  auto made = h->NewControl();
  if (!made) {
    Complain(made.error().ToString());
    return nullptr;
  }
  return h;
}

// Loads the module and makes the first control; null after a message.
std::unique_ptr<Host> OpenHost(const std::string& module, bool registerLibrary = true) {
  // Host::Open fills the warning, so it has to finish before FirstControl reads it. Passing
  // registerLibrary as false, as thumb does, keeps the type library from being registered.
  std::string warning;
  auto host = Host::Open(module, &warning, registerLibrary);
  return FirstControl(std::move(host), warning);
}

// The host of the class that --progid or --clsid names, created through
// the registry; null after a message.
std::unique_ptr<Host> OpenRegisteredHost(const Options& o) {
  CLSID clsid{};
  // ParseOptions lets at most one of the two through, and OpenHost comes here only when one is
  // set, so an empty progId means that clsid holds the text.
  if (!o.progId.empty()) {
    const std::u16string progId = kelvor::Utf8ToUtf16(o.progId);
    const HRESULT hr = CLSIDFromProgID(progId.c_str(), &clsid);
    if (FAILED(hr)) {
      Complain("--progid " + o.progId + ": no class is registered under that name (" +
               kelvor::host::HexCode(hr) + "); kelvor register MODULE registers a control module");
      return nullptr;
    }
  } else if (!kelvor::GuidFromString(o.clsid, &clsid)) {
    Complain("--clsid " + o.clsid + ": not a class identifier ({XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX})");
    return nullptr;
  }
  return FirstControl(Host::OpenRegistered(clsid), std::string());
}

std::unique_ptr<Host> OpenHost(const Options& o) {
  // The identifiers are tested first because module is never empty after ParseOptions; testing it
  // first would hide them.
  if (!o.progId.empty() || !o.clsid.empty()) return OpenRegisteredHost(o);
  return OpenHost(o.module);
}

// Shared by run and call, which differ in where the script comes from. The script is already
// parsed, so a failure here comes from opening the host or from running a line.
int RunScript(const kelvor::host::Script& script, const std::string& source, const Options& o) {
  std::unique_ptr<Host> host = OpenHost(o);
  if (!host) return kExitFailed;
  // The runner refers to the host and is declared after it, so it is destroyed first.
  kelvor::host::Runner runner(*host, o.json, stdout);
  for (const kelvor::host::ScriptLine& line : script) {
    auto ran = runner.Run(line);
    // The first line that fails ends the run. What earlier lines did to the control or to files
    // stays done, and what they printed stays printed.
    if (!ran) {
      Complain(source + ": " + ran.error().message);
      return kExitFailed;
    }
  }
  // A picture helper that failed printed its record and the run went on;
  // the script as a whole did not do what it asked.
  for (const std::string& failure : runner.HelperFailures()) Complain(source + ": " + failure);
  // Helper failures are gathered during the run and turned into the status here, so a script can
  // reach its last line and still exit with 1.
  return runner.HelperFailures().empty() ? kExitOk : kExitFailed;
}

int Run(int argc, char** argv) {
  auto o = ParseOptions(argc, argv, 2, false);
  if (!o) return kExitUsage;
  // No file at all is allowed and means standard input, the same as "-"; two or more are a usage
  // error, found before anything is read.
  if (o->positional.size() > 1) {
    Complain("run takes one script file");
    return kExitUsage;
  }
  const std::string file = o->positional.empty() ? "-" : o->positional[0];
  const std::string source = file == "-" ? "<stdin>" : file;
  // The input is bounded by kMaxScriptBytes, which matters for standard input, whose length is not
  // known beforehand.
  auto text = kelvor::host::ReadInput(file, kelvor::host::kMaxScriptBytes);
  if (!text) {
    Complain(text.error().ToString());
    return kExitFailed;
  }
  // Parsed whole before the module loads: a script with a mistake runs nothing.
  auto script = kelvor::host::ParseScript(*text);
  if (!script) {
    Complain(source + ": " + script.error().message);
    return kExitFailed;
  }
  return RunScript(*script, source, *o);
}

int Call(int argc, char** argv) {
  auto o = ParseOptions(argc, argv, 2, true);
  if (!o) return kExitUsage;
  if (o->positional.empty()) {
    Complain("call needs a member name");
    return kExitUsage;
  }
  // The words are joined with single spaces, so the boundaries the shell saw are gone: the
  // arguments Foo and "a b" become the line Foo a b. Quotes meant for the script parser must
  // survive the shell.
  std::string line;
  for (const std::string& part : o->positional) {
    if (!line.empty()) line += ' ';
    line += part;
  }
  auto script = kelvor::host::ParseLine(line, 1);
  if (!script) {
    Complain("call: " + script.error().message);
    return kExitFailed;
  }
  return RunScript(*script, "call", *o);
}

// Taking argv + 2 relies on main having refused an argc below 2; with nothing after the command
// the list is empty. The same holds for the other commands that build one.
int Thumb(int argc, char** argv) {
  auto request = kelvor::host::ParseThumbArguments(std::vector<std::string>(argv + 2, argv + argc));
  if (!request) {
    Complain(request.error().ToString());
    return kExitUsage;
  }
  // Answered before a host is opened, so help works even where the module cannot be loaded.
  if (request->help) {
    kelvor::host::PrintThumbHelp(stdout);
    return kExitOk;
  }
  // A thumbnail leaves no state behind (file managers run it in a sandbox):
  // the registry is only read, and the type library is not registered.
  std::unique_ptr<Host> host =
      OpenHost(request->module.empty() ? DefaultModulePath() : request->module, false);
  if (!host) return kExitFailed;
  return kelvor::host::MakeThumbnail(*host, *request);
}

int View(int argc, char** argv) {
  auto request = kelvor::host::ParseViewArguments(std::vector<std::string>(argv + 2, argv + argc));
  if (!request) {
    Complain(request.error().ToString());
    return kExitUsage;
  }
  // Has to come before OpenHost, so that the preference is in place before the control is made.
  kelvor::host::PreferDesktopWindows();
  std::unique_ptr<Host> host = OpenHost(request->module.empty() ? DefaultModulePath() : request->module);
  if (!host) return kExitFailed;
  return kelvor::host::RunViewer(*host, *request);
}

// Serves each command that IsFileCommand accepts in main; the name is passed on so that one
// function checks the arguments and one does the work.
int FileCommand(int argc, char** argv, const std::string& command) {
  auto o = ParseOptions(argc, argv, 2, false);
  if (!o) return kExitUsage;
  // The returned text is both the verdict and the message: empty means that the arguments fit, and
  // anything else is printed as it stands, before a host is opened.
  if (const std::string usage = kelvor::host::FileCommandUsage(command, o->positional); !usage.empty()) {
    Complain(usage);
    return kExitUsage;
  }
  std::unique_ptr<Host> host = OpenHost(*o);
  if (!host) return kExitFailed;
  return kelvor::host::RunFileCommand(*host, command, o->positional);
}

int ProbeFiles(int argc, char** argv) {
  auto request = kelvor::host::ParseProbeArguments(std::vector<std::string>(argv + 2, argv + argc));
  if (!request) {
    Complain(request.error().ToString());
    return kExitUsage;
  }
  // One host serves the whole request, so several files are probed through the same module.
  std::unique_ptr<Host> host = OpenHost(request->module.empty() ? DefaultModulePath() : request->module);
  if (!host) return kExitFailed;
  return kelvor::host::Probe(*host, *request);
}

int Sheet(int argc, char** argv) {
  auto request = kelvor::host::ParseSheetArguments(std::vector<std::string>(argv + 2, argv + argc));
  if (!request) {
    Complain(request.error().ToString());
    return kExitUsage;
  }
  std::unique_ptr<Host> host = OpenHost(request->module.empty() ? DefaultModulePath() : request->module);
  if (!host) return kExitFailed;
  return kelvor::host::MakeSheet(*host, *request);
}

int Thumbs(int argc, char** argv) {
  auto request = kelvor::host::ParseThumbsArguments(std::vector<std::string>(argv + 2, argv + argc));
  if (!request) {
    Complain(request.error().ToString());
    return kExitUsage;
  }
  // No host is opened here, unlike in thumb and sheet; MakeThumbnails receives the module's path
  // inside the request, so the default has to be filled in first.
  if (request->module.empty()) request->module = DefaultModulePath();
  return kelvor::host::MakeThumbnails(*request);
}

int Members(int argc, char** argv) {
  auto o = ParseOptions(argc, argv, 2, false);
  if (!o) return kExitUsage;
  // A stray word is refused rather than ignored, since the listing describes the control's class
  // and takes no file.
  if (!o->positional.empty()) {
    Complain("members takes no arguments");
    return kExitUsage;
  }
  std::unique_ptr<Host> host = OpenHost(*o);
  if (!host) return kExitFailed;
  return kelvor::host::ListMembers(*host);
}

// kelvor rename FILE NEWNAME, kelvor props FILE: the information dialog.
int DialogCommand(int argc, char** argv, bool rename) {
  auto o = ParseOptions(argc, argv, 2, false);
  if (!o) return kExitUsage;
  // The exact count is what allows the second positional to be read below: it is touched only for
  // rename, which has two by then.
  if (o->positional.size() != (rename ? 2u : 1u)) {
    Complain(rename ? "rename takes a file and its new name" : "props takes a file");
    return kExitUsage;
  }
  std::unique_ptr<Host> host = OpenHost(o->module);
  if (!host) return kExitFailed;
  return rename ? kelvor::host::RenameThroughDialog(*host, o->positional[0], o->positional[1])
                : kelvor::host::ShowProperties(*host, o->positional[0]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  // Help is looked for only directly after the command. When PrintCommandHelp has no text for the
  // command it returns false, and the words go on to the ordinary handling below.
  if (argc >= 3 && kelvor::host::IsHelpOption(argv[2]) && kelvor::host::PrintCommandHelp(command, stdout))
    return kExitOk;
  if (command == "info") return Info();
  if (command == "version" || command == "--version") {
    std::printf("kelvor %s\n", kVersion);
    return kExitOk;
  }
  if (command == "help" || command == "--help" || command == "-h") {
    PrintUsage(stdout);
    return kExitOk;
  }
  // Like info, version and help, the registry commands return before COM is initialized; the
  // commands that open a control come after it.
  if (command == "reg") return kelvor::host::RegistryCommand(std::vector<std::string>(argv + 2, argv + argc));
  if (command == "register-runtime") return kelvor::host::RegisterRuntime(std::vector<std::string>(argv + 2, argv + argc));

  // From here on the commands set status instead of returning, so that each path passes the one
  // CoUninitialize below. Each host is local to its command's function and is therefore released
  // before COM is shut down. A new command that uses a control belongs in this chain.
  int status = kExitUsage;
  bool known = true;
  (void)CoInitialize(nullptr);
  if (command == "run") status = Run(argc, argv);
  else if (command == "call") status = Call(argc, argv);
  else if (command == "members") status = Members(argc, argv);
  else if (command == "thumb") status = Thumb(argc, argv);
  else if (command == "rename") status = DialogCommand(argc, argv, true);
  else if (command == "props") status = DialogCommand(argc, argv, false);
  else if (command == "view") status = View(argc, argv);
  else if (kelvor::host::IsFileCommand(command)) status = FileCommand(argc, argv, command);
  else if (command == "register" || command == "unregister")
    status = kelvor::host::RegisterCommand(std::vector<std::string>(argv + 2, argv + argc), DefaultModulePath(),
                                           command == "unregister");
  else if (command == "probe") status = ProbeFiles(argc, argv);
  else if (command == "thumbs") status = Thumbs(argc, argv);
  else if (command == "sheet") status = Sheet(argc, argv);
  else known = false;
  CoUninitialize();
  if (known) return status;

  // Reached only when no branch matched. The name is printed before the usage text, which is long
  // enough to hide the reason if it came last.
  Complain("unknown command '" + command + "'");
  PrintUsage(stderr);
  return kExitUsage;
}
