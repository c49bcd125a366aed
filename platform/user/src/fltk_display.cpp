/*
 * Connects to the X server ahead of FLTK, measures the default screen in pixels, and later labels
 * shown windows through the connection FLTK then holds.
 */
#include "fltk_display.h"

#include <FL/Fl.H>
#include <FL/x.H>

#include <string>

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

namespace kelvor::user::detail {

void DescribeNativeWindow(Fl_Window* window, const char* text, int id, const char* className) {
  const ::Window xid = fl_xid(window);
  // A window that was never shown has no X id yet, so there is nothing to label.
  if (!xid) return;
  XStoreName(fl_display, xid, text);
  std::string name = std::to_string(id);
  std::string cls = className;
  XClassHint hint;
  hint.res_name = name.data();
  hint.res_class = cls.data();
  XSetClassHint(fl_display, xid, &hint);
}

}  // namespace kelvor::user::detail
