// kelvor probe run as people run it, compared with what ffprobe (and
// ffprobe's table of the committed fixtures) sees in the same files:
// size, streams, frame size, codec tag, frames, time base, duration, audio
// tag, channels, rate and bits, and with --index the key frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>

#include "kelvor_process.h"
#include "tests/fixtures/fixture_data.h"

namespace {

using namespace kelvor_tool_test;
using fixtures::ExpectedFile;

// The values of one JSON record of probe's, as their JSON text (strings
// keep their quotes, objects and arrays their brackets). Reads only the
// form probe writes: one flat object, nested values one level deep.
std::map<std::string, std::string> Fields(const std::string& line) {
  std::map<std::string, std::string> out;
  std::size_t i = 1;
  auto skipString = [&](std::size_t at) {
    for (++at; at < line.size() && line[at] != '"'; ++at)
      if (line[at] == '\\') ++at;
    return at + 1;
  };
  while (i < line.size() && line[i] != '}') {
    while (line[i] == ' ' || line[i] == ',') ++i;
    const std::size_t keyEnd = skipString(i);
    const std::string key = line.substr(i + 1, keyEnd - i - 2);
    i = keyEnd + 2;  // ": "
    const std::size_t start = i;
    int depth = 0;
    while (i < line.size()) {
      const char c = line[i];
      if (c == '"') { i = skipString(i); continue; }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') { if (depth == 0) break; --depth; }
      if (c == ',' && depth == 0) break;
      ++i;
    }
    out[key] = line.substr(start, i - start);
  }
  return out;
}
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// ffprobe's one-line answer for a stream's entries (csv, no keys).
std::string Ffprobe(const std::string& args) {
  std::string out;
  if (FILE* p = popen(("ffprobe -v error " + args + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

class ProbeTest : public KelvorProcess {
 protected:
  void SetUp() override {
    KelvorProcess::SetUp();
    ASSERT_EQ(fixtures::LoadTables().error, "");
    ASSERT_EQ(Kelvor({"register-runtime"}).status, 0);
  }
  Outcome Probe(std::vector<std::string> args) {
    args.insert(args.begin(), {"probe", "--module", KELVOR_OCX_PATH});
    return Kelvor(args);
  }
};

TEST_F(ProbeTest, EveryFixtureAsFfprobeSeesIt) {
  const auto& files = fixtures::LoadTables().files;
  std::vector<std::string> args = {"--json", "--index"};
  for (const ExpectedFile& f : files) args.push_back(fixtures::AviPath(f.name));
  const Outcome o = Probe(args);
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), files.size()) << o.out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ExpectedFile& want = files[i];
    SCOPED_TRACE(want.name);
    const std::string path = fixtures::AviPath(want.name);
    auto got = Fields(lines[i]);
    EXPECT_EQ(got["file"], Quoted(path));
    EXPECT_EQ(got["name"], Quoted(want.name + ".avi"));
    EXPECT_EQ(got["size"], std::to_string(want.bytes));
    EXPECT_EQ(got["streams"], std::to_string(want.streams));
    EXPECT_EQ(got["stream_kinds"], want.streams == 1 ? "[\"video\"]" : "[\"video\", \"audio\"]");
    EXPECT_EQ(got["width"], std::to_string(want.width));
    EXPECT_EQ(std::abs(std::stol(got["height"])), want.height);
    EXPECT_EQ(got["video_fourcc"], Quoted(want.videoTag));
    EXPECT_NE(got["decoder"], "\"\"");
    EXPECT_EQ(got["frames"], std::to_string(want.headerFrames));
    // ffprobe's time base is seconds per frame, reduced: scale / rate.
    const long rate = std::stol(got["rate"]), scale = std::stol(got["scale"]);
    const long g = std::gcd(rate, scale);
    EXPECT_EQ(scale / g, want.timeBaseNum);
    EXPECT_EQ(rate / g, want.timeBaseDen);
    EXPECT_NEAR(std::stod(got["duration"]), want.duration, 1e-6);
    EXPECT_NEAR(std::stod(got["frame_rate"]), static_cast<double>(want.timeBaseDen) / want.timeBaseNum, 1e-9);
    EXPECT_EQ(got["open_dml"], "false");
    EXPECT_EQ(got["index"], "\"idx1\"");
    EXPECT_EQ(got["error"], "null");
    if (want.audioChannels == 0) {
      EXPECT_EQ(got["audio_format_tag"], "null");
      EXPECT_EQ(got["audio_channels"], "0");
    } else {
      EXPECT_EQ(got["audio_format_tag"], std::to_string(want.audioTag));
      EXPECT_EQ(got["audio_channels"], std::to_string(want.audioChannels));
      EXPECT_EQ(got["audio_format_name"], want.audioTag == 1 ? "\"PCM\"" : "\"\"");
      const std::string rateAndBits = Ffprobe(
          "-select_streams a:0 -show_entries stream=sample_rate,bits_per_sample -of csv=p=0 '" + path + "'");
      const std::size_t comma = rateAndBits.find(',');
      ASSERT_NE(comma, std::string::npos) << rateAndBits;
      EXPECT_EQ(got["audio_sample_rate"], rateAndBits.substr(0, comma));
      // ffprobe tells no bits for compressed audio (MP3, AC-3), where the
      // stored field is only what the writer put there.
      if (rateAndBits.substr(comma + 1) != "0") {
        EXPECT_EQ(got["audio_bits"], rateAndBits.substr(comma + 1));
      }
    }
    // Key frames and the longest run from one to the next, from the
    // packets' flags as ffprobe reads them from the index.
    std::vector<std::string> flags;
    for (const std::string& f : Lines(Ffprobe("-select_streams v:0 -show_entries packet=flags -of csv=p=0 '" + path + "'")))
      if (!f.empty()) flags.push_back(f);  // a palette's side data comes as an empty line
    long keys = 0, run = 0, longest = 0;
    for (const std::string& f : flags) {
      if (f.find('K') != std::string::npos) {
        ++keys;
        run = 1;
      } else if (run > 0) {
        ++run;
      }
      longest = std::max(longest, run);
    }
    EXPECT_EQ(got["index_frames"], std::to_string(flags.size()));
    EXPECT_EQ(got["key_frames"], std::to_string(keys));
    EXPECT_EQ(got["largest_key_gap"], std::to_string(longest));
  }
}

TEST_F(ProbeTest, WithoutAnIndexTheFramesAreFoundByAScanAndKeyFramesAreUnknown) {
  // rgb24.avi with its idx1 chunk renamed: the reader must scan movi.
  std::string bytes = ReadFile(fixtures::AviPath("rgb24"));
  const std::size_t at = bytes.rfind("idx1");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 4, "JUNK");
  const fs::path copy = dir_ / "noindex.avi";
  WriteFile(copy, bytes);
  const Outcome plain = Probe({copy.string()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("\nindex:             rebuilt by scan\n"), std::string::npos) << plain.out;
  const Outcome o = Probe({"--json", "--index", copy.string()});
  ASSERT_EQ(o.status, 0) << o.err;
  auto got = Fields(o.out);
  EXPECT_EQ(got["index"], "\"rebuilt by scan\"");
  EXPECT_EQ(got["index_frames"], "10");
  EXPECT_EQ(got["key_frames"], "null");
  EXPECT_EQ(got["largest_key_gap"], "null");
}

TEST_F(ProbeTest, AFailingFileGivesItsErrorAndTheStatusWhileTheOthersAreDescribed) {
  const fs::path text = dir_ / "notes.avi";
  WriteFile(text, "not a RIFF file at all");
  const std::string good = fixtures::AviPath("h264");
  const Outcome o = Probe({"--json", (dir_ / "missing.avi").string(), text.string(), good});
  EXPECT_EQ(o.status, 1);
  const std::vector<std::string> lines = Lines(o.out);
  ASSERT_EQ(lines.size(), 3u) << o.out;
  auto missing = Fields(lines[0]);
  EXPECT_EQ(Fields(missing["error"])["control_code"], "1003") << lines[0];
  EXPECT_EQ(Fields(missing["error"])["code"], "\"0x800203EB\"");
  EXPECT_EQ(missing.count("size"), 0u) << "a missing file has no size";
  auto bad = Fields(lines[1]);
  auto error = Fields(bad["error"]);
  EXPECT_EQ(error["control_code"], "1006") << lines[1];
  EXPECT_NE(error["text"].find("notes.avi"), std::string::npos);
  EXPECT_NE(error["reason"].find("not an AVI file"), std::string::npos) << "the AVI layer's reason";
  EXPECT_EQ(bad["size"], "22") << "the control still tells what it found";
  EXPECT_EQ(Fields(lines[2])["error"], "null");

  // Plain: aligned name: value lines, one block per file.
  const Outcome p = Probe({good, text.string()});
  EXPECT_EQ(p.status, 1);
  std::size_t column = std::string::npos;
  for (const std::string& line : Lines(p.out)) {
    if (line.empty()) {
      column = std::string::npos;
      continue;
    }
    const std::size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    const std::size_t value = line.find_first_not_of(' ', colon + 1);
    if (column == std::string::npos) column = value;
    EXPECT_EQ(value, column) << line;
  }
  EXPECT_NE(p.out.find("\nerror:    0x800203EE \""), std::string::npos) << p.out;
}

TEST_F(ProbeTest, DatesAreLocalIsoTimesWithTheirOffset) {
  const fs::path copy = dir_ / "dated.avi";
  WriteFile(copy, ReadFile(fixtures::AviPath("rgb24")));
  // 2021-06-15 12:00:00 UTC; in a zone of +02:00 in summer.
  const std::string touch = "TZ=UTC touch -m -d '2021-06-15 12:00:00' '" + copy.string() + "'";
  ASSERT_EQ(std::system(touch.c_str()), 0);
  setenv("TZ", "Europe/Berlin", 1);
  const Outcome o = Probe({"--json", copy.string()});
  unsetenv("TZ");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Fields(o.out)["modified"], "\"2021-06-15T14:00:00+02:00\"") << o.out;
}

}  // namespace
