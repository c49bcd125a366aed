/*
 * Turns the text of a frame option into one frame number, or into a short list of candidates to
 * look at. ParseFrameChoice only classifies the text; a time or a share becomes a frame in
 * FrameOfChoice, which needs the length and rate that ReadStreamTiming takes from the file's
 * header. For auto, AutoCandidates lists the frames and LumaSpread measures how varied a decoded
 * picture is, while comparing them is left to the caller.
 */
#include "thumb_frames.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <avifile/avifile.h>
#include <gdi/gdi.h>
#include <gdi/wingdi.h>

#include "dib_files.h"

namespace kelvor::host {
namespace {

kelvor::Error Usage(std::string message) {
  kelvor::Error e;
  e.code = 87;  // ERROR_INVALID_PARAMETER
  e.operation = "thumb";
  e.message = std::move(message);
  return e;
}

// The whole text must be one finite number: from_chars stops at the first character it cannot use,
// so "12x" leaves p short of the end, and isfinite drops "inf" and "nan", which from_chars
// accepts.
bool Decimal(std::string_view text, double* out) {
  if (text.empty()) return false;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && p == text.data() + text.size() && std::isfinite(*out);
}

// The test is written as !(frame >= 1) so that a NaN also gives frame 1. The bound is cut to what
// int32 holds, since casting a larger double is undefined.
std::int32_t ClampFrame(double frame, std::int64_t frames) {
  if (frames < 1 || !(frame >= 1)) return 1;
  const double last = static_cast<double>(std::min<std::int64_t>(frames, std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(std::min(frame, last));
}

}  // namespace

kelvor::Expected<FrameChoice> ParseFrameChoice(const std::string& text) {
  FrameChoice c;
  c.text = text;
  const std::string_view t(text);
  std::int64_t whole = 0;
  const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), whole, 10);
  // A whole number beyond int32 is not cut to fit: it matches none of the later forms and ends as
  // the usage error.
  if (!t.empty() && ec == std::errc() && p == t.data() + t.size() &&
      whole >= std::numeric_limits<std::int32_t>::min() && whole <= std::numeric_limits<std::int32_t>::max()) {
    c.kind = FrameChoice::Kind::Number;
    c.number = static_cast<std::int32_t>(whole);
    return c;
  }
  if (text == "auto") {
    c.kind = FrameChoice::Kind::Auto;
    return c;
  }
  if (!t.empty() && t.back() == 's' && Decimal(t.substr(0, t.size() - 1), &c.value) && c.value >= 0) {
    c.kind = FrameChoice::Kind::Seconds;
    return c;
  }
  if (!t.empty() && t.back() == '%' && Decimal(t.substr(0, t.size() - 1), &c.value) && c.value >= 0 &&
      c.value <= 100) {
    c.kind = FrameChoice::Kind::Percent;
    return c;
  }
  return Usage("--frame takes a whole number (1 is the first frame, -2 the last), a time (12.5s), "
               "a percentage (50%) or auto, not '" + text + "'");
}

kelvor::Expected<StreamTiming> ReadStreamTiming(const std::string& path) {
  AVIFileInit();
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  kelvor::Error failure;
  failure.code = 13;  // ERROR_INVALID_DATA
  failure.operation = "read the stream header of " + path;
  StreamTiming timing;
  bool ok = false;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK || !file) {
    failure.message = kelvor::AviLastErrorText();
  } else if (AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK || !stream) {
    failure.message = "it has no video stream";
  } else {
    AVISTREAMINFOA info{};
    if (AVIStreamInfoA(stream, &info, sizeof info) != AVIERR_OK) {
      failure.message = kelvor::AviLastErrorText();
    } else {
      timing.frames = info.dwLength;
      if (info.dwScale != 0 && info.dwRate != 0)
        timing.framesPerSecond = static_cast<double>(info.dwRate) / static_cast<double>(info.dwScale);
      ok = true;
    }
  }
  // Success and failure both pass here, so the stream is released before its file and AVIFileExit
  // balances AVIFileInit.
  if (stream) (void)AVIStreamRelease(stream);
  if (file) (void)AVIFileRelease(file);
  AVIFileExit();
  if (!ok) return failure;
  return timing;
}

std::int32_t FrameOfChoice(const FrameChoice& choice, const StreamTiming& timing) {
  switch (choice.kind) {
    case FrameChoice::Kind::Number:
      return choice.number;
    case FrameChoice::Kind::Seconds:
      // A file without a rate has no times: its first frame.
      if (timing.framesPerSecond <= 0) return 1;
      // 12.5 s at 25 frames a second is 312.5, so floor and + 1 give frame 313; a time past the
      // end gives the last frame.
      return ClampFrame(std::floor(choice.value * timing.framesPerSecond) + 1, timing.frames);
    case FrameChoice::Kind::Percent:
      // 50% of 100 frames gives frame 51; 100% gives 101, which ClampFrame brings back to 100.
      return ClampFrame(std::floor(choice.value / 100.0 * static_cast<double>(timing.frames)) + 1, timing.frames);
    case FrameChoice::Kind::Auto:
      break;
  }
  return 1;
}

std::vector<std::int32_t> AutoCandidates(const StreamTiming& timing) {
  // Without a rate the window is what kAutoSeconds holds at 25 frames a second.
  const double fps = timing.framesPerSecond > 0 ? timing.framesPerSecond : 25.0;
  const std::int64_t window =
      std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(kAutoSeconds * fps)), 1,
                               std::max<std::int64_t>(timing.frames, 1));
  // Rounded up, so that at most kAutoCandidates frames come out. A long clip at 25 frames a second
  // has a window of 125 and a step of (125 + 23) / 24 = 6: frames 1, 7 and so on to 121, 21 in
  // all.
  const std::int64_t step = (window + kAutoCandidates - 1) / kAutoCandidates;
  std::vector<std::int32_t> frames;
  for (std::int64_t f = 1; f <= window && f <= std::numeric_limits<std::int32_t>::max(); f += step)
    frames.push_back(static_cast<std::int32_t>(f));
  return frames;
}

kelvor::Expected<double> LumaSpread(HGLOBAL block) {
  auto painted = PaintBlock(block);
  if (!painted) return painted.error();
  kelvor::gdi::SurfaceImage image;
  const BOOL got = kelvor::gdi::GetSurfacePixels(*painted, &image);
  (void)DeleteDC(*painted);
  if (!got || image.pixels.empty()) {
    kelvor::Error e;
    e.code = 13;
    e.operation = "look at a frame";
    e.message = "the drawing layer gives no pixels";
    return e;
  }
  double sum = 0, squares = 0;
  for (const std::uint32_t rgb : image.pixels) {
    const double luma = 0.299 * ((rgb >> 16) & 0xFF) + 0.587 * ((rgb >> 8) & 0xFF) + 0.114 * (rgb & 0xFF);
    sum += luma;
    squares += luma * luma;
  }
  const double n = static_cast<double>(image.pixels.size());
  const double mean = sum / n;
  // Rounding can leave the variance of a uniform picture just below zero, and sqrt would then give
  // NaN.
  return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

}  // namespace kelvor::host
