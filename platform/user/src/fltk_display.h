// The X display of the FLTK backend, kept apart so that Xlib's macros stay
// out of the window layer's own code.
#pragma once

#include <kernel/types.h>

namespace kelvor::user::detail {

// Opens the display named by DISPLAY and hands it to FLTK (which would
// otherwise end the process when there is none); *screen gets the default
// screen's size. False when no display can be opened.
[[nodiscard]] bool OpenFltkDisplay(SIZE* screen);

}  // namespace kelvor::user::detail

class Fl_Window;

namespace kelvor::user::detail {

// Names a shown subwindow on the X server after what it shows: WM_NAME the
// text, WM_CLASS the control's id and class, so that tools reading the
// server (tests, accessibility) find a dialog's items by id.
void DescribeNativeWindow(Fl_Window* window, const char* text, int id, const char* className);

}  // namespace kelvor::user::detail
