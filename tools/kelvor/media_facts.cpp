/*
 * Opens an AVI file through the AVI file library and turns what it reports into one MediaFacts
 * value. ReadMediaFacts goes from the file's header to the kinds of its streams, then to the first
 * video stream, its format and decompressor, and last to the first audio stream. The file and the
 * video stream are required: failure there ends the read with an error code and the library's
 * text. A format, decompressor or audio stream that cannot be read just leaves its fields at their
 * defaults. The small helpers before it decode codes and raw little-endian format bytes.
 */
#include "media_facts.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include <avifile/avifile.h>
#include <kernel/text.h>

namespace kelvor::host {
namespace {

// Characters are taken from the lowest byte up, so 0x34363248 reads "H264". Other bytes appear as
// decimal numbers in brackets: compression 1 gives "[1][0][0][0]".
std::string FourCcText(DWORD code) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(code >> (8 * i));
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       c == ' ' || c == '.' || c == '-' || c == '_';
    s += plain ? std::string(1, static_cast<char>(c)) : "[" + std::to_string(c) + "]";
  }
  return s;
}

const char* AudioLabel(WORD tag) {
  switch (tag) {
    case 0x0001: return "PCM";
    case 0x0400: return "G.723";
    case 0x0402: return "VXA4";
    default: return "";
  }
}

const char* StreamKind(DWORD type) {
  if (type == streamtypeVIDEO) return "video";
  if (type == streamtypeAUDIO) return "audio";
  if (type == streamtypeMIDI) return "midi";
  if (type == streamtypeTEXT) return "text";
  return "other";
}

// Asks twice: first without a buffer for the size, then for the bytes. An empty result stands for
// a failure, a size of zero or less, or one above 1 MiB, so callers need only check the length.
std::vector<std::uint8_t> ReadFormat(PAVISTREAM stream) {
  constexpr LONG kMaxFormatBytes = 1 << 20;  // the reader's own bound
  LONG size = 0;
  if (AVIStreamReadFormat(stream, 0, nullptr, &size) != AVIERR_OK || size <= 0 || size > kMaxFormatBytes)
    return {};
  std::vector<std::uint8_t> block(static_cast<std::size_t>(size));
  LONG read = size;
  if (AVIStreamReadFormat(stream, 0, block.data(), &read) != AVIERR_OK) return {};
  return block;
}
// Neither this nor U32 checks its range; the caller must make sure that the last byte read lies
// inside the block.
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

struct Releaser {
  void operator()(IAVIFile* f) const { (void)AVIFileRelease(f); }
  void operator()(IAVIStream* s) const { (void)AVIStreamRelease(s); }
};

}  // namespace

std::optional<MediaFacts> ReadMediaFacts(const std::string& path, HRESULT* hr, std::string* reason) {
  PAVIFILE opened = nullptr;
  *hr = AVIFileOpenA(&opened, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
  // Ownership is taken before the result is tested, so the early returns below release the file
  // too. A null pointer is left alone.
  std::unique_ptr<IAVIFile, Releaser> file(opened);
  AVIFILEINFOA fileInfo{};
  if (*hr == AVIERR_OK) *hr = AVIFileInfoA(file.get(), &fileInfo, sizeof fileInfo);
  if (*hr != AVIERR_OK) {
    *reason = kelvor::AviLastErrorText();
    return std::nullopt;
  }
  MediaFacts m;
  m.streams = fileInfo.dwStreams;
  for (DWORD i = 0; i < fileInfo.dwStreams; ++i) {
    PAVISTREAM s = nullptr;
    AVISTREAMINFOA info{};
    // A stream that cannot be opened or described is passed over, so streamKinds can hold fewer
    // entries than streams counts.
    if (AVIFileGetStream(file.get(), &s, 0, static_cast<LONG>(i)) == AVIERR_OK && s &&
        AVIStreamInfoA(s, &info, sizeof info) == AVIERR_OK)
      m.streamKinds.push_back(StreamKind(info.fccType));
    (void)AVIStreamRelease(s);
  }
  PAVISTREAM videoStream = nullptr;
  AVISTREAMINFOA video{};
  *hr = AVIFileGetStream(file.get(), &videoStream, streamtypeVIDEO, 0);
  std::unique_ptr<IAVIStream, Releaser> videoPtr(videoStream);
  if (*hr == AVIERR_OK) *hr = AVIStreamInfoA(videoStream, &video, sizeof video);
  if (*hr != AVIERR_OK) {
    *reason = kelvor::AviLastErrorText();
    return std::nullopt;
  }
  // As the control derives them: rate (unsigned) / scale (signed) in
  // double, the length (signed) divided by that, kept as a float.
  m.frames = static_cast<std::int32_t>(video.dwLength);
  m.rate = video.dwRate;
  m.scale = video.dwScale;
  const auto scale = static_cast<LONG>(video.dwScale);
  constexpr double kInf = std::numeric_limits<double>::infinity(), kNaN = std::numeric_limits<double>::quiet_NaN();
  // A scale of 0 is handled without dividing. Otherwise a rate of 30000 and a scale of 1001 give
  // about 29.97, and 300 frames then last about 10.01 seconds.
  m.framesPerSecond = scale == 0 ? (m.rate == 0 ? kNaN : kInf) : static_cast<double>(m.rate) / scale;
  // A rate of 0 would mean dividing by zero next: with no frames the duration is NaN, with some it
  // is infinite. An infinite rate takes the other branch and gives 0 seconds.
  if (std::isnan(m.framesPerSecond) || m.framesPerSecond == 0.0)
    m.seconds = (m.frames == 0 || std::isnan(m.framesPerSecond)) ? std::numeric_limits<float>::quiet_NaN()
                                                                  : std::numeric_limits<float>::infinity();
  else
    m.seconds = static_cast<float>(static_cast<double>(m.frames) / m.framesPerSecond);

  const std::vector<std::uint8_t> format = ReadFormat(videoStream);
  if (format.size() >= sizeof(BITMAPINFOHEADER)) {
    BITMAPINFOHEADER bih{};
    // Copied rather than cast, because the byte block is not a BITMAPINFOHEADER object.
    std::memcpy(&bih, format.data(), sizeof bih);
    m.hasFormat = true;
    m.width = bih.biWidth;
    m.height = bih.biHeight;
    m.bitDepth = bih.biBitCount;
    m.compression = bih.biCompression;
    m.fourcc = FourCcText(bih.biCompression);
    if (const HIC ic = ICLocate(ICTYPE_VIDEO, bih.biCompression, &bih, nullptr, ICMODE_DECOMPRESS)) {
      ICINFO info{};
      (void)ICGetInfo(ic, &info, sizeof info);
      // The name sits in a fixed array, so the count stops at the array's end even if no
      // terminator is found.
      std::size_t chars = 0;
      while (chars < sizeof info.szName / sizeof(WCHAR) && info.szName[chars] != 0) ++chars;
      m.decoder = kelvor::Utf16ToUtf8(std::u16string_view(info.szName, chars));
      (void)ICClose(ic);
    }
  }
  if (fileInfo.dwStreams >= 2) {
    PAVISTREAM audio = nullptr;
    std::vector<std::uint8_t> wave;
    if (AVIFileGetStream(file.get(), &audio, streamtypeAUDIO, 0) == AVIERR_OK && audio) wave = ReadFormat(audio);
    (void)AVIStreamRelease(audio);
    // The bit depth occupies bytes 14 and 15, so 16 bytes are the least that the reads below need.
    // A shorter block leaves audio unset.
    if (wave.size() >= 16) {
      AudioFacts a;
      a.tag = U16(wave, 0);
      a.label = AudioLabel(a.tag);
      a.channels = U16(wave, 2);
      a.sampleRate = U32(wave, 4);
      a.bits = U16(wave, 14);
      m.audio = a;
    }
  }
  return m;
}

}  // namespace kelvor::host
