#include "probe.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <memory>

#include <avifile/avifile.h>
#include <cstring>

#include <kernel/text.h>
#include <ole/automation.h>

#include "control_calls.h"
#include "values.h"

namespace kelvor::host {
namespace {

kelvor::Error Usage(std::string message) {
  kelvor::Error e;
  e.code = 87;  // ERROR_INVALID_PARAMETER
  e.operation = "probe";
  e.message = std::move(message);
  return e;
}

// One field of a record in both forms: the JSON key and value, the plain
// label and text.
struct Field {
  std::string key, json, label, plain;
};

class Record {
 public:
  void Add(std::string key, std::string label, std::string json, std::string plain) {
    fields_.push_back({std::move(key), std::move(json), std::move(label), std::move(plain)});
  }
  void Number(std::string key, std::string label, long long v, const std::string& unit = {}) {
    Add(std::move(key), std::move(label), std::to_string(v), std::to_string(v) + unit);
  }
  void Text(std::string key, std::string label, const std::string& v) {
    Add(std::move(key), std::move(label), JsonString(v), v);
  }
  bool Empty() const { return fields_.empty(); }

  std::string Json() const {
    std::string s = "{";
    for (const Field& f : fields_) {
      if (s.size() > 1) s += ", ";
      s += JsonString(f.key) + ": " + f.json;
    }
    return s + "}";
  }
  // Aligned "label: value" lines.
  std::string Plain() const {
    std::size_t width = 0;
    for (const Field& f : fields_) width = std::max(width, f.label.size());
    std::string s;
    for (const Field& f : fields_) {
      if (f.label.empty()) continue;  // JSON only
      // An empty value shows as "-", so every line has one.
      s += f.label + ":" + std::string(width - f.label.size() + 1, ' ') + (f.plain.empty() ? "-" : f.plain) + "\n";
    }
    return s;
  }

 private:
  std::vector<Field> fields_;
};

// The shortest decimal that reads back as the same value.
template <class T>
std::string Shortest(T v) {
  if (!std::isfinite(v)) return std::isnan(v) ? "nan" : (v > 0 ? "inf" : "-inf");
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}
// JSON has no infinities or NaN: null stands for them.
template <class T>
std::string JsonNumber(T v) {
  return std::isfinite(v) ? Shortest(v) : "null";
}

// An automation DATE (a local clock reading) as ISO 8601 with the local
// offset in force at that moment: 2026-12-25T06:30:00+01:00.
std::string IsoDate(DATE d) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(d, &st)) return {};
  std::tm tm{};
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  tm.tm_isdst = -1;
  std::tm local = tm;
  const std::time_t t = std::mktime(&local);
  long offset = 0;
  std::tm again{};
  if (t != static_cast<std::time_t>(-1) && localtime_r(&t, &again)) offset = again.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  const long a = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", unsigned{st.wYear},
                unsigned{st.wMonth}, unsigned{st.wDay}, unsigned{st.wHour}, unsigned{st.wMinute},
                unsigned{st.wSecond}, sign, a / 3600, (a / 60) % 60);
  return buf;
}

// A four-character code as ffprobe spells it: letters, digits and " .-_"
// as they are, any other byte as [N] (BI_RGB is [0][0][0][0]).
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

// The control's labels of audio format tags, as its dialog shows them.
const char* AudioLabel(WORD tag) {
  switch (tag) {
    case 0x0001: return "PCM";
    case 0x0400: return "G.723";
    case 0x0402: return "VXA4";
    default: return "";
  }
}

// Frames per second and seconds as the control derives them: rate (unsigned)
// / scale (signed) in double, the length (signed) divided by that, the
// duration then kept as a 32-bit float.
double FramesPerSecond(DWORD rate, LONG scale) {
  if (scale == 0) return rate == 0 ? std::numeric_limits<double>::quiet_NaN()
                                   : std::numeric_limits<double>::infinity();
  return static_cast<double>(rate) / static_cast<double>(scale);
}
float Duration(LONG length, double fps) {
  if (std::isnan(fps) || fps == 0.0) return length == 0 || std::isnan(fps)
                                                ? std::numeric_limits<float>::quiet_NaN()
                                                : std::numeric_limits<float>::infinity();
  return static_cast<float>(static_cast<double>(length) / fps);
}

const char* IndexName(kelvor::AviIndexKind kind) {
  switch (kind) {
    case kelvor::AviIndexKind::SuperIndex: return "super index";
    case kelvor::AviIndexKind::Idx1: return "idx1";
    case kelvor::AviIndexKind::Scan: break;
  }
  return "rebuilt by scan";
}

const char* StreamKind(DWORD type) {
  if (type == streamtypeVIDEO) return "video";
  if (type == streamtypeAUDIO) return "audio";
  if (type == streamtypeMIDI) return "midi";
  if (type == streamtypeTEXT) return "text";
  return "other";
}

// A stream's format block whole; empty when it cannot be read.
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
using FilePtr = std::unique_ptr<IAVIFile, Releaser>;
using StreamPtr = std::unique_ptr<IAVIStream, Releaser>;

void AddError(Record& r, const std::string& code, long controlCode, const std::string& text,
              const std::string& reason) {
  r.Add("error", "error",
        "{\"code\": " + JsonString(code) + ", \"control_code\": " + std::to_string(controlCode) +
            ", \"text\": " + JsonString(text) + ", \"reason\": " + JsonString(reason) + "}",
        code + " " + QuotedText(text) + (reason.empty() ? "" : " (" + reason + ")"));
}

// What the AVI file library tells of the file, read as the control reads
// it. False after an error field when the file cannot be read.
bool AddMedia(Record& r, const std::string& path, bool readIndex) {
  PAVIFILE opened = nullptr;
  HRESULT hr = AVIFileOpenA(&opened, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
  FilePtr file(opened);
  AVIFILEINFOA fileInfo{};
  if (hr == AVIERR_OK) hr = AVIFileInfoA(file.get(), &fileInfo, sizeof fileInfo);
  if (hr != AVIERR_OK) {
    AddError(r, HexCode(hr), 0, "the AVI file library cannot read the file", kelvor::AviLastErrorText());
    return false;
  }
  std::vector<std::string> kinds;
  for (DWORD i = 0; i < fileInfo.dwStreams; ++i) {
    PAVISTREAM s = nullptr;
    AVISTREAMINFOA info{};
    if (AVIFileGetStream(file.get(), &s, 0, static_cast<LONG>(i)) == AVIERR_OK && s &&
        AVIStreamInfoA(s, &info, sizeof info) == AVIERR_OK)
      kinds.push_back(StreamKind(info.fccType));
    (void)AVIStreamRelease(s);
  }
  std::string kindsJson = "[", kindsPlain;
  for (const std::string& k : kinds) {
    kindsJson += (kindsJson.size() > 1 ? ", " : "") + JsonString(k);
    kindsPlain += (kindsPlain.empty() ? "" : ", ") + k;
  }
  r.Number("streams", "streams", fileInfo.dwStreams);
  r.Add("stream_kinds", "stream kinds", kindsJson + "]", kindsPlain);

  PAVISTREAM videoStream = nullptr;
  AVISTREAMINFOA video{};
  hr = AVIFileGetStream(file.get(), &videoStream, streamtypeVIDEO, 0);
  StreamPtr videoPtr(videoStream);
  if (hr == AVIERR_OK) hr = AVIStreamInfoA(videoStream, &video, sizeof video);
  if (hr != AVIERR_OK) {
    AddError(r, HexCode(hr), 0, "no readable video stream", kelvor::AviLastErrorText());
    return false;
  }
  const LONG length = static_cast<LONG>(video.dwLength);
  const auto scale = static_cast<LONG>(video.dwScale);
  const double fps = FramesPerSecond(video.dwRate, scale);
  const float seconds = Duration(length, fps);
  r.Number("frames", "frames", length);
  r.Add("duration", "duration", JsonNumber(seconds),
        Shortest(seconds) + " s (" + std::to_string(length) + " x " + std::to_string(video.dwScale) +
            "/" + std::to_string(video.dwRate) + " s)");
  r.Number("rate", "rate", video.dwRate);
  r.Number("scale", "scale", video.dwScale);
  r.Add("frame_rate", "frame rate", JsonNumber(fps), Shortest(fps) + " frames/s");

  const std::vector<std::uint8_t> format = ReadFormat(videoStream);
  if (format.size() >= sizeof(BITMAPINFOHEADER)) {
    BITMAPINFOHEADER bih{};
    std::memcpy(&bih, format.data(), sizeof bih);
    r.Number("width", "width", bih.biWidth);
    r.Number("height", "height", bih.biHeight);
    r.Number("bit_depth", "bit depth", bih.biBitCount);
    r.Text("video_fourcc", "video fourcc", FourCcText(bih.biCompression));
    std::string decoder;
    if (const HIC ic = ICLocate(ICTYPE_VIDEO, bih.biCompression, &bih, nullptr, ICMODE_DECOMPRESS)) {
      ICINFO info{};
      (void)ICGetInfo(ic, &info, sizeof info);
      std::size_t chars = 0;
      while (chars < sizeof info.szName / sizeof(WCHAR) && info.szName[chars] != 0) ++chars;
      decoder = kelvor::Utf16ToUtf8(std::u16string_view(info.szName, chars));
      (void)ICClose(ic);
    }
    r.Text("decoder", "decoder", decoder);
  }

  // The first audio stream, as the control finds it (only with a second stream).
  std::vector<std::uint8_t> wave;
  if (fileInfo.dwStreams >= 2) {
    PAVISTREAM audio = nullptr;
    if (AVIFileGetStream(file.get(), &audio, streamtypeAUDIO, 0) == AVIERR_OK && audio) wave = ReadFormat(audio);
    (void)AVIStreamRelease(audio);
  }
  if (wave.size() >= 16) {
    const std::uint16_t tag = U16(wave, 0);
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", unsigned{tag});
    r.Add("audio_format_tag", "audio format tag", std::to_string(tag), hex);
    r.Text("audio_format_name", "audio format", AudioLabel(tag));
    r.Number("audio_channels", "audio channels", U16(wave, 2));
    r.Number("audio_sample_rate", "audio sample rate", U32(wave, 4), " Hz");
    r.Number("audio_bits", "audio bits", U16(wave, 14));
  } else {
    r.Add("audio_format_tag", "audio format tag", "null", "none");
    r.Add("audio_format_name", "audio format", "null", "");
    r.Number("audio_channels", "audio channels", 0);
    r.Add("audio_sample_rate", "audio sample rate", "null", "");
    r.Add("audio_bits", "audio bits", "null", "");
  }

  const bool odml = kelvor::AviFileIsOpenDml(file.get());
  r.Add("open_dml", "OpenDML", odml ? "true" : "false", odml ? "yes" : "no");
  if (!readIndex) {
    r.Text("index", "index", IndexName(kelvor::AviStreamIndexKindFromHeaders(videoStream)));
    return true;
  }
  kelvor::AviKeyFrameSummary keys;
  hr = kelvor::AviStreamKeyFrames(videoStream, &keys);
  if (hr != AVIERR_OK) {
    r.Text("index", "index", IndexName(kelvor::AviStreamIndexKindFromHeaders(videoStream)));
    AddError(r, HexCode(hr), 0, "the index cannot be read", kelvor::AviLastErrorText());
    return false;
  }
  r.Text("index", "index", IndexName(keys.kind));
  r.Number("index_frames", "index frames", keys.frames);
  if (keys.keysKnown) {
    r.Number("key_frames", "key frames", keys.keyFrames);
    r.Number("largest_key_gap", "largest key gap", keys.largestKeyGap, " frames");
  } else {
    r.Add("key_frames", "key frames", "null", "unknown (no key-frame flags)");
    r.Add("largest_key_gap", "largest key gap", "null", "unknown");
  }
  return true;
}

// One file's record; false when anything failed (the record says what).
bool Describe(IDispatch* control, const std::string& file, bool readIndex, Record& r) {
  r.Text("file", "file", file);
  std::vector<VARIANT> args = {TextArg(file)};
  const CallAnswer info = CallMethod(control, "GetFileInfo", args);
  VariantClear(&args[0]);
  // The layer's reason belongs to this thread's last failed reader call,
  // which GetFileInfo made.
  const std::string reason = info.Failed() ? kelvor::AviLastErrorText() : std::string();
  // A file the control found but cannot read still has its name, size and
  // dates; a missing one leaves the previous file's, which are not shown.
  const bool found = !info.Failed() || info.ControlCode() != 1003;
  if (found) {
    std::string name;
    LONG size = 0;
    DATE created = 0, modified = 0;
    (void)GetText(control, "FileName", &name);
    r.Text("name", "name", name);
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    r.Text("path", "path", ec ? file : absolute.lexically_normal().string());
    if (!GetLong(control, "FileSize", &size).Failed()) r.Number("size", "size", size, " bytes");
    if (!GetDate(control, "CreationDate", &created).Failed()) r.Text("created", "created", IsoDate(created));
    if (!GetDate(control, "ModificationDate", &modified).Failed())
      r.Text("modified", "modified", IsoDate(modified));
  }
  if (info.Failed()) {
    AddError(r, HexCode(info.code), info.ControlCode(), info.text, reason);
    return false;
  }
  if (!AddMedia(r, file, readIndex)) return false;
  r.Add("error", "", "null", "");
  return true;
}

}  // namespace

kelvor::Expected<ProbeRequest> ParseProbeArguments(const std::vector<std::string>& args) {
  ProbeRequest r;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      r.json = true;
    } else if (a == "--index") {
      r.index = true;
    } else if (a == "--module") {
      if (i + 1 >= args.size()) return Usage("--module needs a path");
      r.module = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return Usage("unknown option '" + a + "'");
    } else {
      r.files.push_back(a);
    }
  }
  if (r.files.empty()) return Usage("takes one or more media files");
  return r;
}

int Probe(Host& host, const ProbeRequest& request) {
  IDispatch* control = host.Control();
  if (!control) return 1;
  // A window selects the language library, so error texts are the ones a
  // person reads in a host.
  (void)host.GiveWindow(160, 120);
  bool allDescribed = true;
  bool first = true;
  for (const std::string& file : request.files) {
    Record r;
    const bool ok = Describe(control, file, request.index, r);
    (void)host.TakeEvents();
    allDescribed = allDescribed && ok;
    const std::string text = request.json ? r.Json() + "\n" : (first ? "" : "\n") + r.Plain();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    first = false;
  }
  return allDescribed ? 0 : 1;
}

}  // namespace kelvor::host
