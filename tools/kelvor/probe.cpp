/*
 * Turns probe's arguments into a request, then describes the requested files one after another as
 * JSON objects or aligned text. For each file a Record collects fields in output order: first what
 * the control says, then what the AVI file library says of streams, format, audio and index. A
 * step that cannot go on adds an error field and returns false, so the fields gathered before it
 * are still printed. GetFileInfo has to run before the control's properties are read. One failed
 * file does not stop the next, but it turns the exit status to 1.
 */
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
#include "media_facts.h"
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
  // json is finished JSON text and goes into the output unescaped, so strings must pass through
  // JsonString first. An empty label keeps the field out of the plain form.
  std::string key, json, label, plain;
};

class Record {
 public:
  // The parameters come as key, label, json, plain, but Field holds key, json, label, plain. All
  // four are strings, so a swapped pair here would compile and put the label where the JSON value
  // belongs.
  void Add(std::string key, std::string label, std::string json, std::string plain) {
    fields_.push_back({std::move(key), std::move(json), std::move(label), std::move(plain)});
  }
  // The unit reaches the plain form alone and brings its own leading space: 1024 with " bytes"
  // gives 1024 in JSON and "1024 bytes" in the text.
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
    // The widest label sets the column: with "name" and "duration" the width is 8, so name is
    // padded with 5 spaces and duration with 1. JSON-only fields have a label of length 0 and
    // cannot widen it.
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
  // tm counts years from 1900 and months from 0, so December 2026 becomes 126 and 11.
  tm.tm_year = st.wYear - 1900;
  tm.tm_mon = st.wMonth - 1;
  tm.tm_mday = st.wDay;
  tm.tm_hour = st.wHour;
  tm.tm_min = st.wMinute;
  tm.tm_sec = st.wSecond;
  // -1 makes mktime work out whether summer time holds on that date; a fixed 0 or 1 could give the
  // wrong offset for part of the year.
  tm.tm_isdst = -1;
  std::tm local = tm;
  const std::time_t t = std::mktime(&local);
  long offset = 0;
  std::tm again{};
  // mktime reports failure as -1; the offset then stays 0 and prints as +00:00.
  if (t != static_cast<std::time_t>(-1) && localtime_r(&t, &again)) offset = again.tm_gmtoff;
  // The sign is split off so that hours and minutes divide as positive numbers: -12600 seconds
  // gives '-', 12600 / 3600 = 3 and 210 % 60 = 30, printed -03:30.
  const char sign = offset < 0 ? '-' : '+';
  const long a = offset < 0 ? -offset : offset;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u%c%02ld:%02ld", unsigned{st.wYear},
                unsigned{st.wMonth}, unsigned{st.wDay}, unsigned{st.wHour}, unsigned{st.wMinute},
                unsigned{st.wSecond}, sign, a / 3600, (a / 60) % 60);
  return buf;
}

const char* IndexName(kelvor::AviIndexKind kind) {
  switch (kind) {
    case kelvor::AviIndexKind::SuperIndex: return "super index";
    case kelvor::AviIndexKind::Idx1: return "idx1";
    case kelvor::AviIndexKind::Scan: break;
  }
  return "rebuilt by scan";
}

// unique_ptr skips the deleter for a null pointer, so a failed open or stream lookup can be
// wrapped as well.
struct Releaser {
  void operator()(IAVIFile* f) const { (void)AVIFileRelease(f); }
  void operator()(IAVIStream* s) const { (void)AVIStreamRelease(s); }
};
using FilePtr = std::unique_ptr<IAVIFile, Releaser>;
using StreamPtr = std::unique_ptr<IAVIStream, Releaser>;

// The JSON form nests the four parts in one object under "error"; the plain form leaves the
// control code out and drops the brackets when there is no reason. Callers pass control code 0
// when the AVI file library, not the control, failed.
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
  HRESULT hr = S_OK;
  std::string reason;
  const std::optional<MediaFacts> facts = ReadMediaFacts(path, &hr, &reason);
  if (!facts) {
    AddError(r, HexCode(hr), 0, "the AVI file library cannot read the file's video", reason);
    return false;
  }
  const MediaFacts& m = *facts;
  std::string kindsJson = "[", kindsPlain;
  for (const std::string& k : m.streamKinds) {
    kindsJson += (kindsJson.size() > 1 ? ", " : "") + JsonString(k);
    kindsPlain += (kindsPlain.empty() ? "" : ", ") + k;
  }
  r.Number("streams", "streams", m.streams);
  r.Add("stream_kinds", "stream kinds", kindsJson + "]", kindsPlain);
  r.Number("frames", "frames", m.frames);
  // The plain text shows the sum behind the value: 250 frames with scale 1, rate 25 and 10 seconds
  // read "10 s (250 x 1/25 s)".
  r.Add("duration", "duration", JsonNumber(m.seconds),
        Shortest(m.seconds) + " s (" + std::to_string(m.frames) + " x " + std::to_string(m.scale) + "/" +
            std::to_string(m.rate) + " s)");
  r.Number("rate", "rate", m.rate);
  r.Number("scale", "scale", m.scale);
  r.Add("frame_rate", "frame rate", JsonNumber(m.framesPerSecond), Shortest(m.framesPerSecond) + " frames/s");
  if (m.hasFormat) {
    r.Number("width", "width", m.width);
    r.Number("height", "height", m.height);
    r.Number("bit_depth", "bit depth", m.bitDepth);
    r.Text("video_fourcc", "video fourcc", m.fourcc);
    r.Text("decoder", "decoder", m.decoder);
  }
  if (m.audio) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04X", unsigned{m.audio->tag});
    r.Add("audio_format_tag", "audio format tag", std::to_string(m.audio->tag), hex);
    r.Text("audio_format_name", "audio format", m.audio->label);
    r.Number("audio_channels", "audio channels", m.audio->channels);
    r.Number("audio_sample_rate", "audio sample rate", m.audio->sampleRate, " Hz");
    r.Number("audio_bits", "audio bits", m.audio->bits);
  } else {
    r.Add("audio_format_tag", "audio format tag", "null", "none");
    r.Add("audio_format_name", "audio format", "null", "");
    r.Number("audio_channels", "audio channels", 0);
    r.Add("audio_sample_rate", "audio sample rate", "null", "");
    r.Add("audio_bits", "audio bits", "null", "");
  }

  // The layout queries need the file and its video stream open again.
  PAVIFILE opened = nullptr;
  PAVISTREAM videoStream = nullptr;
  hr = AVIFileOpenA(&opened, path.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
  // Ownership is taken before hr is looked at, so the returns below release what was opened. The
  // stream's pointer is declared after the file's and is therefore released first.
  FilePtr file(opened);
  if (hr == AVIERR_OK) hr = AVIFileGetStream(file.get(), &videoStream, streamtypeVIDEO, 0);
  StreamPtr videoPtr(videoStream);
  if (hr != AVIERR_OK) {
    AddError(r, HexCode(hr), 0, "the AVI file library cannot read the file", kelvor::AviLastErrorText());
    return false;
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
    // keys is read only after success, so the kind comes from the headers here; the record then
    // carries both the index kind and the error.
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
  // A failure with 1003 leaves just the file and error fields; another failure still adds name,
  // path, size and dates before the error.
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
  // With an empty label this shows in JSON alone: a JSON record has an "error" key either way,
  // null on success.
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
      // The next argument is taken as the path whatever it looks like, and ++i keeps the loop from
      // reading it again as a file.
      r.module = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not come here, as the test asks for more than one character; it is taken
      // as a file name.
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
    // JSON gives one object to a line; plain records are parted by a blank line, which goes before
    // all but the first.
    const std::string text = request.json ? r.Json() + "\n" : (first ? "" : "\n") + r.Plain();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    first = false;
  }
  return allDescribed ? 0 : 1;
}

}  // namespace kelvor::host
