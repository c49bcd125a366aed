/*
 * Runs the copy and delete commands through the control's automation methods. RunFileCommand gives
 * the control a window and picks the command, which makes two dependent calls: the first sets the
 * control's current file or picture, the second acts on it. After each call the arguments are
 * cleared and pending events taken before the answer is judged, so early returns leave neither
 * behind. The first failed step is reported on standard error and ends the command with 1.
 */
#include "file_commands.h"

#include <cstdio>

#include <ole/automation.h>

#include <kernel/errors.h>
#include <kernel/file.h>

#include "control_calls.h"

namespace kelvor::host {
namespace {

// "kelvor: COMMAND: STEP failed: 0xSCODE "text"", then " (REASON)" when
// there is one, on standard error.
void ComplainOfStep(const std::string& command, const std::string& step, const CallAnswer& answer,
                    const std::string& reason) {
  // Built whole and written as bytes, so a percent sign in a path is not read as a format.
  std::string line = "kelvor: " + command + ": " + step + " failed: " + answer.Describe();
  if (!reason.empty()) line += " (" + reason + ")";
  line += "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The control's window, so that its texts come from its language library.
constexpr long kWindowWidth = 160;
constexpr long kWindowHeight = 120;

int Copy(Host& host, const std::string& source, const std::string& target) {
  IDispatch* control = host.Control();
  // The frame's own size: Save needs a picture, any picture.
  std::vector<VARIANT> load = {TextArg(source), LongArg(0), LongArg(0), LongArg(1)};
  const CallAnswer loaded = CallMethod(control, "Load", load);
  // Cleared before the result is tested, so that the failure return below does not leak what the
  // arguments hold.
  for (VARIANT& v : load) VariantClear(&v);
  (void)host.TakeEvents();
  if (loaded.Failed()) {
    ComplainOfStep("copy", "Load " + source, loaded, "");
    return 1;
  }
  std::vector<VARIANT> save = {TextArg(target), LongArg(0)};
  // Save is given no source: it writes the picture that Load left in the control, so the order of
  // the two calls is fixed.
  const CallAnswer saved = CallMethod(control, "Save", save);
  for (VARIANT& v : save) VariantClear(&v);
  (void)host.TakeEvents();
  if (saved.Failed()) {
    ComplainOfStep("copy", "Save " + target, saved, kelvor::LastFileErrorDetail());
    return 1;
  }
  std::printf("copied %s to %s\n", source.c_str(), target.c_str());
  return 0;
}

int Delete(Host& host, const std::string& file) {
  IDispatch* control = host.Control();
  std::vector<VARIANT> info = {TextArg(file)};
  // Delete takes no argument and works on the file named here. If this step fails, going on could
  // delete a file named earlier.
  const CallAnswer named = CallMethod(control, "GetFileInfo", info);
  for (VARIANT& v : info) VariantClear(&v);
  (void)host.TakeEvents();
  if (named.Failed()) {
    ComplainOfStep("delete", "GetFileInfo " + file, named, "");
    return 1;
  }
  std::vector<VARIANT> none;
  // Cleared so that a code found after the call was not left over from earlier work.
  SetLastError(ERROR_SUCCESS);
  const CallAnswer deleted = CallMethod(control, "Delete", none);
  // Saved at once, because taking the events may change the thread's last error.
  const DWORD system = GetLastError();
  (void)host.TakeEvents();
  if (deleted.Failed()) {
    ComplainOfStep("delete", "Delete", deleted,
                   system != ERROR_SUCCESS ? "system error " + std::to_string(system) : "");
    return 1;
  }
  std::printf("%s: moved to the trash\n", file.c_str());
  return 0;
}

}  // namespace

bool IsFileCommand(const std::string& command) { return command == "copy" || command == "delete"; }

// Checks the argument count alone; a command it does not know also gets the empty answer.
std::string FileCommandUsage(const std::string& command, const std::vector<std::string>& positional) {
  if (command == "copy" && positional.size() != 2) return "copy takes a source file and a target path";
  if (command == "delete" && positional.size() != 1) return "delete takes one file";
  return "";
}

// Expects a command accepted by IsFileCommand and arguments passed by FileCommandUsage: positional
// is indexed unchecked, and anything other than copy is run as delete.
int RunFileCommand(Host& host, const std::string& command, const std::vector<std::string>& positional) {
  if (!host.Control()) {
    std::fputs("kelvor: there is no control\n", stderr);
    return 1;
  }
  (void)host.GiveWindow(kWindowWidth, kWindowHeight);
  if (command == "copy") return Copy(host, positional[0], positional[1]);
  return Delete(host, positional[0]);
}

}  // namespace kelvor::host
