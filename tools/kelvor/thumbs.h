// kelvor thumbs [--out DIR | --cache] [--size N|WxH] [--frame N|TIME|PCT|auto]
// [--jobs N] [--json] [--module PATH] PATH...: thumbnails of every AVI file
// (found by content) in the files and folders given, folders recursively.
// Each of N worker threads has a host and a control of its own (Load, then
// GetDib, through dispatch), as a multi-threaded host uses the component.
// --out mirrors the folders given below DIR as NAME.png; --cache writes the
// freedesktop.org thumbnail cache. Results go to standard output as they
// come (a progress line below them on a terminal), failures are listed on
// standard error at the end. SIGINT and SIGTERM stop the run after the
// files in hand; every output is written beside its target and renamed
// over it, so none is left half-written.
#pragma once

#include <string>
#include <vector>

#include <kernel/expected.h>

#include "frame_choice.h"

namespace kelvor::host {

struct ThumbsRequest {
  std::vector<std::string> paths;
  std::string outDir;  // --out, "." when neither --out nor --cache is given
  bool cache = false;
  bool sizeGiven = false;
  int width = 160, height = 120;  // --cache: the flavour's side unless given
  FrameChoice frame{FrameChoice::Kind::Auto};
  unsigned jobs = 0;  // 0: the machine's cores
  bool json = false;
  std::string module;  // the control module (the caller fills the default in)
};

// Reads thumbs' arguments (those after "thumbs"); the error is a usage message.
[[nodiscard]] kelvor::Expected<ThumbsRequest> ParseThumbsArguments(const std::vector<std::string>& args);

// Runs the request. Exit status: 0 when every file has its thumbnail (made
// now or up to date), 1 when any failed, 130 when interrupted.
int MakeThumbnails(const ThumbsRequest& request);

}  // namespace kelvor::host
