// What the AVI file library tells of a file, read and derived the way the
// control reads it for its information dialog: the first video stream's
// length, rate and scale, the duration from them, its format's size, depth
// and compression, the decompressor's short name, and the first audio
// stream (looked for only when there are two streams or more). Shared by
// probe and sheet so that they say the same. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kernel/types.h>

namespace kelvor::host {

struct AudioFacts {
  std::uint16_t tag = 0;
  std::string label;  // the control's: "PCM", "G.723", "VXA4", else ""
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bits = 0;
};

struct MediaFacts {
  std::uint32_t streams = 0;
  std::vector<std::string> streamKinds;  // "video", "audio", "midi", "text", "other"
  std::int32_t frames = 0;
  std::uint32_t rate = 0, scale = 0;
  double framesPerSecond = 0;  // rate / scale (infinite or NaN for scale 0)
  float seconds = 0;           // frames / framesPerSecond, kept as a float as the control keeps it
  bool hasFormat = false;      // the fields below read from the format
  std::int32_t width = 0, height = 0;  // as stored (height negative for top-down rows)
  std::uint16_t bitDepth = 0;
  std::uint32_t compression = 0;
  std::string fourcc;   // the compression as ffprobe spells it: "H264", "[0][0][0][0]"
  std::string decoder;  // ICINFO's short name; empty when none decodes it
  std::optional<AudioFacts> audio;
};

// nullopt with *hr (the library's error) and *reason (its text)
// when the file or its video stream cannot be read.
[[nodiscard]] std::optional<MediaFacts> ReadMediaFacts(const std::string& path, HRESULT* hr, std::string* reason);

}  // namespace kelvor::host
