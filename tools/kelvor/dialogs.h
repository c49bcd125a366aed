// The host's side of modal dialogs in the headless window backend: queuing
// what a !dialog line asks for, writing the pictures its save actions ask
// for, and reporting every dialog and message box a call showed in that
// call's record. Single-threaded, on the host's thread.
#pragma once

#include <string>
#include <vector>

#include "script.h"

namespace kelvor::host {

// Makes window paints real pictures (so that `save` has pixels to write),
// installs the save handler and lets message boxes nobody answers take
// their default button. Idempotent.
void EnableDialogs();

// Queues the actions of a !dialog line for the next modal dialog or
// message box; the line as the record shows it.
std::string QueueDialogLine(const ScriptLine& line);

// What the dialogs and message boxes shown since the last report were, in
// both output forms: plain lines (empty when none) to go before the call's
// own line, and the JSON member `, "dialogs": [...]` (empty when none) to
// go last in its record; and the actions that could not be played.
struct DialogReport {
  std::string plain;
  std::string json;
  std::vector<std::string> failures;
};
[[nodiscard]] DialogReport TakeDialogReport();

}  // namespace kelvor::host
