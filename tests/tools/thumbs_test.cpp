// kelvor thumbs run as people run it: folders searched by content, --out
// mirrors with the control's frames, --cache entries that a freedesktop.org
// cache reader (ffprobe's PNG reader for the text chunks, MD5 of the URI
// for the name) accepts, failure entries, up-to-date entries skipped, the
// progress line on a terminal only, and a clean stop on SIGINT.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <gdi/gdi.h>
#include <kernel/memory.h>

#include "kelvor_process.h"
#include "tests/fixtures/fixture_data.h"

namespace {

using namespace kelvor_tool_test;

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// The MD5 of a PNG's pixels as top-down BGR24 rows, as frames.tsv holds
// ffmpeg's frames.
std::string PngMd5(const fs::path& png) {
  const HDC dc = kelvor::gdi::ReadSurfacePng(png.c_str());
  if (!dc) return "unreadable " + png.string();
  kelvor::gdi::SurfaceImage image;
  const bool ok = kelvor::gdi::GetSurfacePixels(dc, &image);
  (void)DeleteDC(dc);
  if (!ok) return "no pixels";
  std::vector<std::uint8_t> rows;
  for (const std::uint32_t p : image.pixels) {
    rows.push_back(static_cast<std::uint8_t>(p));
    rows.push_back(static_cast<std::uint8_t>(p >> 8));
    rows.push_back(static_cast<std::uint8_t>(p >> 16));
  }
  return fixtures::Md5Hex(rows.data(), rows.size());
}

class ThumbsTest : public KelvorProcess {
 protected:
  void SetUp() override {
    KelvorProcess::SetUp();
    ASSERT_EQ(fixtures::LoadTables().error, "");
    ASSERT_EQ(Kelvor({"register-runtime"}).status, 0);
    in_ = dir_ / "in";
    fs::create_directories(in_ / "a" / "b");
    fs::copy_file(fixtures::AviPath("rgb24"), in_ / "rgb24.avi");
    fs::copy_file(fixtures::AviPath("h264"), in_ / "a" / "h264.avi");
    // Found by content, whatever the name says.
    fs::copy_file(fixtures::AviPath("mjpeg"), in_ / "a" / "b" / "clip.dat");
    WriteFile(in_ / "a" / "notes.avi", "not a RIFF file");
    cache_ = dir_ / "cache";
    setenv("XDG_CACHE_HOME", cache_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CACHE_HOME");
    KelvorProcess::TearDown();
  }
  Outcome Thumbs(std::vector<std::string> args) {
    args.insert(args.begin(), {"thumbs", "--module", KELVOR_OCX_PATH});
    return Kelvor(args);
  }
  // A file that is an AVI by its first bytes and nothing more.
  fs::path Broken() {
    const fs::path p = in_ / "broken.avi";
    WriteFile(p, std::string("RIFF\x20\0\0\0AVI LIST\x04\0\0\0hdrl", 24) + std::string(12, '\x7f'));
    return p;
  }

  fs::path in_, cache_;
};

TEST_F(ThumbsTest, OutMirrorsTheFoldersWithTheFramesTheControlDecodes) {
  const Outcome o = Thumbs({"--out", (dir_ / "out").string(), "--frame", "1", "--size", "160x120", "--jobs", "2",
                            in_.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(Lines(o.out).size(), 3u) << o.out << "only AVI files by content: notes.avi is none";
  const struct {
    const char* name;
    fs::path png;
  } cases[] = {{"rgb24", "rgb24.png"}, {"h264", "a/h264.png"}, {"mjpeg", "a/b/clip.png"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Frame sizes fit in 160 x 120, so each picture is ffmpeg's first frame.
    EXPECT_EQ(PngMd5(dir_ / "out" / c.png), fixtures::FramesOf(c.name).front().md5);
  }
  EXPECT_NE(o.out.find(" -> " + (dir_ / "out" / "a" / "b" / "clip.png").string() + ": 160 x 120, frame 1, "),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find('\033'), std::string::npos) << "no progress line in a pipe";
  EXPECT_EQ(o.err, "");

  // Two files that would share NAME.png keep their whole names instead.
  fs::copy_file(fixtures::AviPath("h264"), in_ / "rgb24.AVI");
  const Outcome both = Thumbs({"--out", (dir_ / "both").string(), "--frame", "1", in_.string()});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(PngMd5(dir_ / "both" / "rgb24.avi.png"), fixtures::FramesOf("rgb24").front().md5);
  EXPECT_EQ(PngMd5(dir_ / "both" / "rgb24.AVI.png"), fixtures::FramesOf("h264").front().md5);
  EXPECT_TRUE(fs::exists(dir_ / "both" / "a" / "h264.png"));
}

TEST_F(ThumbsTest, FrameChoicesAndUsageErrors) {
  // rgb24: 10 frames at 10 a second.
  const struct {
    const char* frame;
    const char* chosen;
  } cases[] = {{"3", "3"}, {"-2", "-2"}, {"50%", "6"}, {"100%", "10"}, {"0.5s", "6"}, {"0:00.75", "8"},
               {"auto", "2"}, {"90s", "10"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    const Outcome o = Thumbs({"--json", "--out", (dir_ / "f").string(), "--frame", c.frame, (in_ / "rgb24.avi").string()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find(std::string("\"frame\": ") + c.chosen + ","), std::string::npos) << o.out;
  }
  for (const char* bad : {"1.5", "101%", "1:2:3:4", "x", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Thumbs({"--frame", bad, in_.string()}).status, 2);
  }
  EXPECT_EQ(Thumbs({"--out", "x", "--cache", in_.string()}).status, 2);
  EXPECT_EQ(Thumbs({"--jobs", "0", in_.string()}).status, 2);
  EXPECT_EQ(Thumbs({"--size", "0", in_.string()}).status, 2);
  EXPECT_EQ(Thumbs({}).status, 2);
}

TEST_F(ThumbsTest, CacheEntriesAreWhatAFreedesktopReaderExpects) {
  const fs::path broken = Broken();
  const Outcome o = Thumbs({"--cache", "--json", in_.string(), (dir_ / "missing").string()});
  EXPECT_EQ(o.status, 1) << "two failures";
  EXPECT_NE(o.err.find("2 of 5 files failed:"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(broken.string() + ": 0x800203EE"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find((dir_ / "missing").string() + ": 0x80070002"), std::string::npos) << o.err;
  EXPECT_EQ(Lines(o.out).size(), 5u) << o.out;

  const fs::path root = cache_ / "thumbnails";
  EXPECT_EQ(fs::status(root).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const fs::path& file : {in_ / "rgb24.avi", in_ / "a" / "h264.avi", in_ / "a" / "b" / "clip.dat"}) {
    SCOPED_TRACE(file.string());
    const std::string uri = "file://" + file.string();  // the test folder needs no escapes
    const fs::path png = root / "normal" / (fixtures::Md5Hex(uri) + ".png");
    ASSERT_TRUE(fs::exists(png)) << o.out;
    EXPECT_NE(o.out.find("\"output\": \"" + png.string() + "\", \"status\": \"made\""), std::string::npos);
    EXPECT_EQ(fs::status(png).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    const std::string tags = Shell("ffprobe -v error -show_frames -of default " + Quote(png));
    EXPECT_NE(tags.find("TAG:Thumb::URI=" + uri + "\n"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:Thumb::MTime=" + std::to_string(st.st_mtime) + "\n"), std::string::npos) << tags;
  }
  // The mjpeg clip is 160 x 120: fitted into the normal size's 128 x 128.
  EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                Quote(root / "normal" / (fixtures::Md5Hex("file://" + (in_ / "a/b/clip.dat").string()) + ".png"))),
            "128,96\n");
  const fs::path failEntry = root / "fail" / "kelvor" / (fixtures::Md5Hex("file://" + broken.string()) + ".png");
  ASSERT_TRUE(fs::exists(failEntry));
  EXPECT_NE(Shell("ffprobe -v error -show_frames -of default " + Quote(failEntry)).find("TAG:Thumb::URI=file://" + broken.string()),
            std::string::npos);

  // Again: every entry is up to date, the failure is not tried again.
  const Outcome again = Thumbs({"--cache", "--json", in_.string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Lines(again.out).size(), 4u);
  for (const std::string& line : Lines(again.out))
    EXPECT_TRUE(line.find("\"status\": \"up to date\"") != std::string::npos ||
                line.find("\"status\": \"failed before\"") != std::string::npos)
        << line;
  // A changed file is made anew.
  const fs::path changed = in_ / "rgb24.avi";
  fs::last_write_time(changed, fs::last_write_time(changed) + std::chrono::seconds(5));
  const Outcome third = Thumbs({"--cache", "--json", changed.string()});
  EXPECT_NE(third.out.find("\"status\": \"made\""), std::string::npos) << third.out;
  // A larger size goes to the large folder.
  const Outcome large = Thumbs({"--cache", "--size", "256", changed.string()});
  EXPECT_NE(large.out.find((root / "large").string() + "/"), std::string::npos) << large.out;
}

TEST_F(ThumbsTest, EveryWorkerGivesTheControlsOwnErrorTexts) {
  // Each worker's control has a window, so its texts come from the
  // language library whichever worker meets a bad file.
  for (int i = 0; i < 12; ++i) WriteFile(in_ / ("bad" + std::to_string(i) + ".avi"),
                                         std::string("RIFF\x20\0\0\0AVI LIST\x04\0\0\0hdrl", 24) + "xxxxxxxxxxxx");
  // The workers start together, so a few runs give each a chance to be first.
  for (int run = 0; run < 4; ++run) {
    const Outcome o = Thumbs({"--json", "--jobs", "6", "--out", (dir_ / "w").string(), in_.string()});
    EXPECT_EQ(o.status, 1);
    int failed = 0;
    for (const std::string& line : Lines(o.out)) {
      if (line.find("\"status\": \"failed\"") == std::string::npos) continue;
      ++failed;
      EXPECT_NE(line.find("\"text\": \"Not a readable AVI file: "), std::string::npos) << line;
    }
    EXPECT_EQ(failed, 12);
  }
}

TEST_F(ThumbsTest, TheProgressLineIsDrawnOnATerminal) {
  // script(1) gives the program a pseudo-terminal as standard output.
  const std::string command = "script -qec \"" + std::string(KELVOR_PROGRAM) + " thumbs --module " +
                              KELVOR_OCX_PATH + " --jobs 1 --out " + (dir_ / "t").string() + " " + in_.string() +
                              "\" /dev/null";
  setenv("KELVOR_REGISTRY_DIR", registry_.c_str(), 1);
  const std::string out = Shell(command);
  unsetenv("KELVOR_REGISTRY_DIR");
  EXPECT_NE(out.find("\r\033[K"), std::string::npos) << out;
  EXPECT_NE(out.find("1/3 files, "), std::string::npos) << out;
  EXPECT_NE(out.find("2/3 files, "), std::string::npos) << out;
  EXPECT_NE(out.find(" s left"), std::string::npos) << out;
  // The line is cleared at the end, so the terminal shows results only.
  EXPECT_EQ(out.substr(out.size() - 4), "\r\033[K") << out;
}

TEST_F(ThumbsTest, AnInterruptStopsCleanlyWithoutPartialFiles) {
  // Many hard links to one small file: a run long enough to be interrupted.
  const fs::path many = dir_ / "many";
  fs::create_directories(many);
  for (int i = 0; i < 3000; ++i) fs::create_hard_link(in_ / "rgb24.avi", many / ("f" + std::to_string(i) + ".avi"));
  const fs::path out = dir_ / "many-out", log = dir_ / "log";
  setenv("KELVOR_REGISTRY_DIR", registry_.c_str(), 1);
  const pid_t pid = fork();
  if (pid == 0) {
    freopen(log.c_str(), "w", stdout);
    execl(KELVOR_PROGRAM, KELVOR_PROGRAM, "thumbs", "--module", KELVOR_OCX_PATH, "--jobs", "2", "--out", out.c_str(),
          many.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  unsetenv("KELVOR_REGISTRY_DIR");
  ASSERT_GT(pid, 0);
  // Interrupted once it is under way.
  for (int i = 0; i < 2000 && Lines(ReadFile(log)).size() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(kill(pid, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  std::size_t pngs = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name[0], '.') << "a file left half-written: " << name;
    const std::string bytes = ReadFile(entry.path());
    EXPECT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND") << name;
    ++pngs;
  }
  EXPECT_GT(pngs, 0u);
  EXPECT_LT(pngs, 3000u);
  EXPECT_EQ(Lines(ReadFile(log)).size(), pngs) << "one result line per finished file";
}

}  // namespace
