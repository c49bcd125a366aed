// kelvor probe FILE... [--json] [--index] [--module PATH]: everything the
// component knows of each file. Name, path, size and dates come from the
// control (GetFileInfo and its properties); the media values from the AVI
// file library's information calls, read and derived exactly as the
// control reads them for its information dialog (frame count, duration
// from rate and scale, frame size, the decompressor's short name, the
// audio label), plus what the layer tells of the file's form (OpenDML,
// which index serves, audio rate and bits). --index reads the index for
// the key frames. Single-threaded: the host's thread.
#pragma once

#include <string>
#include <vector>

#include <kernel/expected.h>

#include "host.h"

namespace kelvor::host {

struct ProbeRequest {
  std::vector<std::string> files;
  bool json = false;
  bool index = false;
  std::string module;  // empty: the default module
};

// Reads probe's arguments (those after "probe"); the error is a usage message.
[[nodiscard]] kelvor::Expected<ProbeRequest> ParseProbeArguments(const std::vector<std::string>& args);

// Describes every file on standard output. Returns the exit status: 0 when
// every file was described, 1 when any failed (its record carries the
// error; the other files are still described).
int Probe(Host& host, const ProbeRequest& request);

}  // namespace kelvor::host
