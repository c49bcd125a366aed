// Which frame a picture of a file shows, as people ask for it: a frame
// number (1 the first, -2 the last), a time into the film ("90s", "1:30",
// "0:01:30.5"), a share of its length ("10%"), or "auto" (a frame that is
// not a flat colour, from 10 % in). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::host {

struct FrameChoice {
  enum class Kind { Number, Seconds, Percent, Auto };
  Kind kind = Kind::Number;
  std::int32_t number = 1;  // Number
  double value = 0;         // Seconds or Percent (0 to 100)
};

// nullopt for text that is none of the forms above.
[[nodiscard]] std::optional<FrameChoice> ParseFrameChoice(const std::string& text);

// The video stream's timing as the AVI file library tells it.
struct VideoTiming {
  std::int32_t length = 0;  // frames
  std::uint32_t rate = 0, scale = 0;
};
// nullopt when the file has no readable video stream.
[[nodiscard]] std::optional<VideoTiming> ReadVideoTiming(const std::string& path);

// The frames to try for a choice, best first: one for a number, a time or a
// share (clamped to the film), several for auto (10 %, 25 %, 50 %, the
// first). Numbers count from 1.
[[nodiscard]] std::vector<std::int32_t> CandidateFrames(const FrameChoice& choice, const VideoTiming& timing);

// True when a packed DIB (24-bit, as the control hands out reduced
// pictures) is close to one flat colour: a black or faded frame that tells
// nothing of the film. False for anything it cannot read.
[[nodiscard]] bool LooksFlat(const void* dib, std::size_t size);

}  // namespace kelvor::host
