/*
 * Turns a user's choice of video frame into frame numbers to try, and judges whether a picture is
 * nearly one colour. ParseFrameChoice reads the text without knowing the video; CandidateFrames
 * combines its result with the length and rate from ReadVideoTiming. Frames are numbered from 1.
 * The automatic choice yields several candidates in order of preference, and LooksFlat gives a
 * caller the means to pass over a blank one.
 */
#include "frame_choice.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

#include <avifile/avifile.h>
#include <kernel/dib.h>
#include <kernel/dib_types.h>

namespace kelvor::host {
namespace {

// The whole text must be consumed: "1e3" stops at the e and fails, as exponents are not part of
// the fixed format. The finite test is needed because from_chars also accepts "inf" and "nan".
// *out may have changed even when the result is false.
bool Decimal(std::string_view text, double* out) {
  if (text.empty()) return false;
  const char* last = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), last, *out, std::chars_format::fixed);
  return ec == std::errc() && p == last && std::isfinite(*out) && *out >= 0;
}

// Below this spread of brightness (0-255) a picture shows nothing but
// one colour with noise.
constexpr double kFlatSpread = 6.0;

}  // namespace

// The last character or a colon decides the form, so the tests run from the marked forms to the
// plain number: "50%" is a share, "50s" a time and "50" a frame.
std::optional<FrameChoice> ParseFrameChoice(const std::string& text) {
  FrameChoice c;
  if (text == "auto") {
    c.kind = FrameChoice::Kind::Auto;
    return c;
  }
  if (text.empty()) return std::nullopt;
  if (text.back() == '%') {
    c.kind = FrameChoice::Kind::Percent;
    if (!Decimal(std::string_view(text).substr(0, text.size() - 1), &c.value) || c.value > 100)
      return std::nullopt;
    return c;
  }
  if (text.back() == 's' || text.find(':') != std::string::npos) {
    c.kind = FrameChoice::Kind::Seconds;
    std::string_view rest = text;
    if (rest.back() == 's') rest.remove_suffix(1);
    // [[H:]M:]S, each part a number; only the last may have a fraction.
    double total = 0;
    int parts = 0;
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view part = rest.substr(0, colon);
      double v = 0;
      if (!Decimal(part, &v)) return std::nullopt;
      if (colon != std::string_view::npos && part.find('.') != std::string_view::npos) return std::nullopt;
      // Each further part moves the earlier ones up by a factor of 60: "1:02:03.5" goes 1, 62,
      // 3723.5 seconds.
      total = total * 60 + v;
      if (++parts > 3) return std::nullopt;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    c.value = total;
    return c;
  }
  std::int64_t v = 0;
  const char* last = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), last, v, 10);
  // Parsed in 64 bits, then held to the 32-bit range. Zero and negative numbers pass.
  if (ec != std::errc() || p != last || v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  c.number = static_cast<std::int32_t>(v);
  return c;
}

std::optional<VideoTiming> ReadVideoTiming(const std::string& path) {
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK) return std::nullopt;
  PAVISTREAM stream = nullptr;
  AVISTREAMINFOA info{};
  std::optional<VideoTiming> timing;
  // The length is unsigned in the header and is capped at the largest 32-bit signed value before
  // the cast. The timing is copied out before the stream and file are released.
  if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == AVIERR_OK &&
      AVIStreamInfoA(stream, &info, sizeof info) == AVIERR_OK)
    timing = VideoTiming{static_cast<std::int32_t>(std::min<DWORD>(info.dwLength, std::numeric_limits<std::int32_t>::max())),
                         info.dwRate, info.dwScale};
  (void)AVIStreamRelease(stream);
  (void)AVIFileRelease(file);
  return timing;
}

std::vector<std::int32_t> CandidateFrames(const FrameChoice& choice, const VideoTiming& timing) {
  // A length of 0 or less is treated as 1, so the results below never fall under frame 1.
  const std::int32_t length = std::max(timing.length, 1);
  auto atShare = [&](double percent) {
    // Maps 0 to 100 percent onto frames 1 to length, rounded to the nearest: with 101 frames, 10
    // percent is frame 11 and 100 percent is frame 101.
    return static_cast<std::int32_t>(1 + std::floor(percent / 100.0 * (length - 1) + 0.5));
  };
  switch (choice.kind) {
    // An explicit number is passed on as given, not clamped to the length.
    case FrameChoice::Kind::Number: return {choice.number};
    case FrameChoice::Kind::Percent: return {atShare(choice.value)};
    case FrameChoice::Kind::Seconds: {
      if (timing.rate == 0 || timing.scale == 0) return {1};
      // Rate over scale is frames per second. At 30000/1001, 2 seconds is 59.94, cut to 59 whole
      // frames passed, so frame 60 is showing. Times past the end give the last frame.
      const double frame = std::floor(choice.value * timing.rate / timing.scale);
      return {static_cast<std::int32_t>(std::clamp(frame + 1, 1.0, static_cast<double>(length)))};
    }
    case FrameChoice::Kind::Auto: break;
  }
  std::vector<std::int32_t> frames;
  // Short videos make the shares coincide: with 3 frames they give 1, 2, 2 and 1, and the list
  // becomes 1, 2.
  for (const std::int32_t f : {atShare(10), atShare(25), atShare(50), 1})
    if (std::find(frames.begin(), frames.end(), f) == frames.end()) frames.push_back(f);
  return frames;
}

bool LooksFlat(const void* dib, std::size_t size) {
  if (!dib) return false;
  auto layout = kelvor::MeasureDib(std::span(static_cast<const std::uint8_t*>(dib), size), kelvor::kHostDibPolicy);
  // Formats that are not measured count as not flat, so a picture is never turned down for being
  // unreadable here.
  if (!layout || layout->bitCount != 24 || layout->compression != BI_RGB) return false;
  const std::size_t width = static_cast<std::size_t>(layout->width);
  const std::size_t height = static_cast<std::size_t>(layout->rows);
  const std::size_t stride = layout->stride;
  const auto* rows = static_cast<const std::uint8_t*>(dib) + layout->pixelOffset;
  double sum = 0, squares = 0;
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x) {
      const std::uint8_t* p = rows + y * stride + 3 * x;
      // Pixels are stored blue, green, red. The weights add up to 1, which keeps the brightness
      // within 0 to 255.
      const double luma = 0.114 * p[0] + 0.587 * p[1] + 0.299 * p[2];
      sum += luma;
      squares += luma * luma;
    }
  const double n = static_cast<double>(width * height);
  const double mean = sum / n;
  // Standard deviation from the running sums. Half the pixels at 100 and half at 110 give 11050 -
  // 105 * 105 = 25, a spread of 5, which is flat; 100 and 120 give 10, which is not. Rounding can
  // push the difference just below zero, hence the floor before the root.
  return std::sqrt(std::max(0.0, squares / n - mean * mean)) < kFlatSpread;
}

}  // namespace kelvor::host
