// Files that appear whole or not at all: written where no one can see them,
// then given their name in one step, so that a reader, a crash or Ctrl-C
// never meets half a file and a failure leaves the old file as it was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelvor::host {

struct Placement {
  int error = 0;         // errno of the step that failed; 0 when the file is in place
  bool naming = false;   // the failure came when giving the finished file its name
  explicit operator bool() const { return error == 0; }
};

// Puts bytes at target, replacing a file there. mode: the new file's exact
// permissions; without it 0666 less the umask, as a created file gets.
// The file is written as an unnamed file of target's folder and linked in
// (one change of the folder, which threads writing into the same folder
// otherwise queue on), else through a hidden name beside it.
[[nodiscard]] Placement PlaceFile(const std::string& target, std::span<const std::uint8_t> bytes,
                                  std::optional<mode_t> mode = std::nullopt);

}  // namespace kelvor::host
