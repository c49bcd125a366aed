// kelvor view FILE [--frame N] [--events] [--module PATH]: a real host
// window on the desktop with the control in-place activated in it, showing
// one frame of FILE at the window's size. The keys step through the frames
// (Left/Right one, PageUp/PageDown ten, Home/End the first and last), `i`
// opens the control's information dialog, `a` its About box, `s` writes the
// picture shown as PNG beside the file. It is how a person looks at a file
// with the control, and an example of embedding it: the window only hears
// of the keys through the control's own KeyDown and KeyPress events.
// Single-threaded: it runs on the thread that opened the host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kernel/expected.h>

#include "host.h"

namespace kelvor::host {

struct ViewRequest {
  std::string file;
  std::int32_t frame = 1;  // -1 the first, -2 the last
  bool events = false;     // print every event of the control on standard output
  std::string module;      // empty: the default module
};

// Reads view's arguments (those after "view"); the error is a usage message.
[[nodiscard]] kelvor::Expected<ViewRequest> ParseViewArguments(const std::vector<std::string>& args);

// Makes the FLTK window backend the process's unless KELVOR_WINDOW_BACKEND
// names one already; before anything uses the window layer.
void PreferDesktopWindows();

// Runs the viewer until its window is closed. Returns the exit status: 0,
// or 1 after a message on standard error (no display, a file the control
// cannot load).
int RunViewer(Host& host, const ViewRequest& request);

}  // namespace kelvor::host
