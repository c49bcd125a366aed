// kelvor thumb FILE OUT [--size WxH|N] [--frame N|TIME|P%|auto] [--module PATH]
// (or -i FILE -o OUT -s N -t FRAME, as ffmpegthumbnailer takes them): a
// picture of one frame of a media file, made the way any host makes one:
// Load, then GetDib, through the control's dispatch interface only; the
// block is written as PNG or BMP (by OUT's extension or --format; OUT "-"
// is standard output) and freed. Single-threaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <kernel/expected.h>

#include "dib_files.h"
#include "host.h"
#include "frame_choice.h"

namespace kelvor::host {

// What thumb is asked for. The default is what hosts show in lists.
struct ThumbRequest {
  std::string file;
  std::string out;
  PictureFormat format = PictureFormat::Png;
  std::int32_t width = 160;
  std::int32_t height = 120;
  std::int32_t frame = 1;  // the number asked for, when choice is a number
  FrameChoice choice;      // how the frame was asked for
  std::string frameText;   // ... as written, for the report
  bool toStandardOutput = false;  // OUT is "-"
  bool help = false;              // --help: print thumb's usage, do nothing else
  std::string module;  // empty: the default module
};

// thumb's usage text.
void PrintThumbHelp(std::FILE* out);

// Reads thumb's arguments (those after "thumb"); the error is a usage
// message. The result belongs to the caller.
[[nodiscard]] kelvor::Expected<ThumbRequest> ParseThumbArguments(const std::vector<std::string>& args);

// Loads the frame into the host's control, takes it with GetDib and writes
// it to request.out. Returns the exit status: 0, or 1 after a message on
// stderr that gives the control's error code and text.
int MakeThumbnail(Host& host, const ThumbRequest& request);

}  // namespace kelvor::host
