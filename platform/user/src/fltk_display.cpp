#include "fltk_display.h"

#include <FL/Fl.H>
#include <FL/x.H>

namespace kelvor::user::detail {

bool OpenFltkDisplay(SIZE* screen) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  fl_open_display(display);
  const int number = DefaultScreen(display);
  *screen = SIZE{DisplayWidth(display, number), DisplayHeight(display, number)};
  return true;
}

}  // namespace kelvor::user::detail
