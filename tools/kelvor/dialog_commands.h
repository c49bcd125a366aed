// kelvor rename FILE NEWNAME and kelvor props FILE: the control's
// information dialog driven as a user would drive it, in the headless
// window backend. Each returns the exit status (0, or 1 after a message on
// stderr) and prints its result on stdout. Single-threaded.
#pragma once

#include <string>

#include "host.h"

namespace kelvor::host {

// Load(file), then DisplayProperties with the new name typed into
// the name box and OK pressed: the file is renamed in its folder, keeping
// its extension. Prints "FILE -> NEWPATH".
int RenameThroughDialog(Host& host, const std::string& file, const std::string& newName);

// Load(file), then DisplayProperties read-only, closed at once;
// prints the dialog's twelve texts, one "NAME = "TEXT"" line each.
int ShowProperties(Host& host, const std::string& file);

}  // namespace kelvor::host
