// kelvor sheet FILE OUT [--grid CxR] [--width W] [--module PATH]: a contact
// sheet of a film as PNG: C x R frames evenly spaced from the first to the
// last, each labelled with its number and time, under a header with the
// file's name, duration, frame size, codec and audio. The frames come from
// the control (Load, then GetDib) and are composed with the header and
// labels (the drawing layer's DrawTextA) in a memory device context, as a
// host composes them. Single-threaded: the host's thread.
#pragma once

#include <string>
#include <vector>

#include <kernel/expected.h>

#include "host.h"

namespace kelvor::host {

struct SheetRequest {
  std::string file, out;
  int columns = 4, rows = 4;
  int width = 1024;
  std::string module;  // empty: the default module
};

// Fonts of the sheet (DejaVu Sans, em heights in pixels): the title bold.
inline constexpr int kSheetTitlePixels = 18;
inline constexpr int kSheetTextPixels = 12;

[[nodiscard]] kelvor::Expected<SheetRequest> ParseSheetArguments(const std::vector<std::string>& args);

// Makes the sheet; prints "OUT: W x H, C x R frames of CW x CH from FILE"
// (CW x CH the box each frame is fitted into). Exit status 0, or 1 after a
// message with the control's code and text and the layer's reason.
int MakeSheet(Host& host, const SheetRequest& request);

}  // namespace kelvor::host
