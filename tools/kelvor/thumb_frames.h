// Which frame kelvor thumb takes: a frame number, a time, a share of the
// stream, or a representative frame picked by looking at the pictures.
//
// The representative frame: among the frames of the first kAutoSeconds
// seconds (at most kAutoCandidates of them, evenly spaced from frame 1),
// the first whose picture is not nearly uniform (the spread of its
// brightness, the standard deviation of luma, is at least
// kUniformSpread out of 255); when every one is nearly uniform (a clip that
// is black throughout), the most varied of them. Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kernel/expected.h>
#include <kernel/types.h>

namespace kelvor::host {

// How far into a clip a representative frame is looked for: past the black
// or title frames clips often start with, short of spending a file
// manager's patience on decoding.
inline constexpr double kAutoSeconds = 5.0;
inline constexpr int kAutoCandidates = 24;
// Below this luma deviation a picture is blank to the eye (a black or grey
// frame with coding noise stays under 3; any scene with content is above 10).
inline constexpr double kUniformSpread = 8.0;

struct FrameChoice {
  enum class Kind { Number, Seconds, Percent, Auto };
  Kind kind = Kind::Number;
  std::int32_t number = 1;  // Number: as the control takes it (1 first, -2 last)
  double value = 0;         // Seconds or Percent
  std::string text;         // as given, for the report
};

// Reads --frame's value: a whole number, a time ("12.5s", "2s"), a
// percentage ("50%", 0 to 100) or "auto". The error is a usage message.
[[nodiscard]] kelvor::Expected<FrameChoice> ParseFrameChoice(const std::string& text);

// What a time or a share needs of the file: its first video stream's
// length in frames and its rate, read from the stream header through the
// AVI library (the dispatch interface tells no duration).
struct StreamTiming {
  std::int64_t frames = 0;
  double framesPerSecond = 0;  // 0 when the header gives no rate
};
[[nodiscard]] kelvor::Expected<StreamTiming> ReadStreamTiming(const std::string& path);

// The frame (from 1) for a time or a share of a stream; clamped to the
// stream, 1 for an empty one.
std::int32_t FrameOfChoice(const FrameChoice& choice, const StreamTiming& timing);

// The frames the representative frame is looked for among, in order.
std::vector<std::int32_t> AutoCandidates(const StreamTiming& timing);

// The standard deviation of luma (0 to 255) of the packed DIB in block.
[[nodiscard]] kelvor::Expected<double> LumaSpread(HGLOBAL block);

}  // namespace kelvor::host
