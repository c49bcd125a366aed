// kelvor view on a real X server: the window's pixels as the server holds
// them against ffmpeg's decode of the fixture, input synthesized by
// xdotool reaching the control as its events, resizing, and the control's
// error message box. Each test starts from a fresh registry store and a
// copy of the fixture, so what the viewer writes stays in the test's folder.

#include "tests/fixtures/fixture_data.h"
#include "xserver.h"

#include <map>

namespace {

namespace fs = std::filesystem;
using namespace desktop_test;

// The viewer's background around a smaller frame (its SetBackColor).
constexpr std::uint32_t kViewBackground = 0x303030;

// The initializer runs before main, so the environment is registered by the time the tests start,
// and gtest owns and deletes it. Its SetUp fills g_server or g_skipReason, which the fixture below
// reads.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new desktop_test::Environment);

class DesktopTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, but gtest still calls
  // TearDown, which must therefore cope with an empty dir_ and no viewer.
  void SetUp() override {
    if (!g_server) GTEST_SKIP() << "no X server could be started: " << g_skipReason;
    const char* base = std::getenv("KELVOR_TEST_TMP");
    const fs::path root = base ? base : fs::temp_directory_path();
    fs::create_directories(root);
    // mkdtemp replaces the X's in place, so it needs a writable string; dir_ takes the result only
    // once the folder exists.
    std::string pattern = (root / "kelvor-desktop-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "registry");
  }
  void TearDown() override {
    // The check matters: kill with -1 would signal every process the user may signal. The viewer
    // is also waited for before the folder goes, so it no longer writes there.
    if (viewer_ > 0) {
      kill(viewer_, SIGTERM);
      waitpid(viewer_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Both settings are dropped from what the test run inherited, so the viewer opens real windows
  // and uses the store in dir_. The prefixes include the equals sign, so a longer variable name
  // that starts alike is kept.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (std::string& e : XEnvironment())
      if (e.rfind("KELVOR_REGISTRY_DIR=", 0) != 0 && e.rfind("KELVOR_WINDOW_BACKEND=", 0) != 0) env.push_back(e);
    env.push_back("KELVOR_REGISTRY_DIR=" + (dir_ / "registry").string());
    return env;
  }

  // Starts kelvor view with args; its output goes to out_, errors to err_.
  void StartViewer(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // posix_spawn takes the path as it stands and does not search PATH, hence the absolute path,
    // which also serves as argv[0].
    std::vector<std::string> argv = {fs::absolute(KELVOR_PROGRAM).string(), "view"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = Environment();
    // The pointers lead into the strings of argv and env, so neither vector may change between
    // here and the spawn.
    std::vector<char*> a = Pointers(argv), e = Pointers(env);
    ASSERT_EQ(posix_spawn(&viewer_, a[0], &actions, nullptr, a.data(), e.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  std::string Out() const { return ReadFile(dir_ / "out"); }
  std::string Err() const { return ReadFile(dir_ / "err"); }
  // The viewer's exit status once it ends by itself, -1 when it does not.
  int WaitForExit() {
    int status = 0;
    // WNOHANG lets WaitFor poll until its patience ends. The successful call also reaps the
    // process, so viewer_ must be reset below: TearDown would otherwise signal a pid that may
    // belong to another process by then.
    const bool ended = WaitFor([&] { return waitpid(viewer_, &status, WNOHANG) == viewer_; });
    if (!ended) return -1;
    viewer_ = -1;
    // Death by a signal gives -1 too, so a caller expecting an exit code sees a crash as a
    // mismatch.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ::Window WaitForWindow(const std::string& name) const {
    ::Window w = 0;
    // The lambda stores each lookup in w, so the last one outlives the wait: the window, or 0 when
    // time ran out.
    WaitFor([&] { return (w = FindWindowNamed(g_server->X(), name)) != 0; });
    return w;
  }
  std::vector<std::uint32_t> Capture(::Window window, int width, int height) const {
    return desktop_test::Capture(g_server->X(), window, width, height);
  }
  static std::string Md5OfBgr24(const std::vector<std::uint32_t>& rgb) {
    std::vector<std::uint8_t> bgr;
    // The low byte goes first, so 0xRRGGBB becomes blue, green, red: 0x804020 is hashed as 20 40
    // 80. Rows follow each other without padding, and the hashes in frames.tsv must be taken over
    // the same layout.
    for (std::uint32_t p : rgb) {
      bgr.push_back(static_cast<std::uint8_t>(p));
      bgr.push_back(static_cast<std::uint8_t>(p >> 8));
      bgr.push_back(static_cast<std::uint8_t>(p >> 16));
    }
    return fixtures::Md5Hex(bgr.data(), bgr.size());
  }
  // Waits until the window shows the ffmpeg frame at position (from 0).
  bool ShowsFrame(::Window window, const fixtures::ExpectedFile& file, std::int32_t position) const {
    std::string want;
    for (const fixtures::ExpectedFrame& f : fixtures::FramesOf(file.name))
      if (f.position == position) want = f.md5;
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns bool.
    EXPECT_FALSE(want.empty()) << "frames.tsv has no frame " << position << " of " << file.name;
    // Only the frame's own rectangle at the top left is hashed, so the window may be larger. It is
    // polled because the title can change before the pixels do.
    return WaitFor([&] { return Md5OfBgr24(Capture(window, file.width, file.height)) == want; });
  }
  bool OutHas(const std::string& line) const {
    // The newline put in front lets the first line match as well, and the one after keeps a
    // half-written line from matching. The output is never cleared, so an equal line from an
    // earlier step also counts.
    return WaitFor([&] { return ("\n" + Out()).find("\n" + line + "\n") != std::string::npos; });
  }

  fs::path dir_;
  pid_t viewer_ = -1;
};

// The result points into the tables' own list and is good only while that lives; null means no
// fixture has the name, which the tests assert against.
const fixtures::ExpectedFile* FixtureFile(const std::string& name) {
  for (const fixtures::ExpectedFile& f : fixtures::LoadTables().files)
    if (f.name == name) return &f;
  return nullptr;
}

TEST_F(DesktopTest, ViewShowsFramesAndTheControlHearsTheMouseAndKeys) {
  const fixtures::ExpectedFile* file = FixtureFile("rgb24");
  ASSERT_NE(file, nullptr);
  const fs::path avi = dir_ / "rgb24.avi";
  fs::copy_file(fixtures::AviPath("rgb24"), avi);
  StartViewer({avi.string(), "--events"});
  // Titles count frames from 1 and ShowsFrame counts positions from 0: "frame 1" is position 0,
  // and the last frame is headerFrames - 1.
  const std::string count = std::to_string(file->headerFrames);
  const ::Window window = WaitForWindow("rgb24.avi - frame 1 of " + count);
  ASSERT_NE(window, 0u) << Err();
  // Smaller than the window: at its own size in the top-left corner.
  EXPECT_TRUE(ShowsFrame(window, *file, 0)) << "the first frame is not what ffmpeg decodes";
  // One row, one pixel wider than the frame: for a width of 64 the last value is x = 64, y = 0,
  // the first pixel to the right of the picture.
  EXPECT_EQ(Capture(window, file->width + 1, 1).back(), kViewBackground);

  // The move is relative to the window, which is why 10 and 12 come back in the events. It must
  // precede the click, which goes to whatever is under the pointer.
  ASSERT_TRUE(Xdotool({"mousemove", "--window", std::to_string(window), "10", "12", "click", "1"}));
  EXPECT_TRUE(OutHas("event MouseDown(1, 0, 10, 12)")) << Out();
  EXPECT_TRUE(OutHas("event MouseUp(1, 0, 10, 12)")) << Out();
  EXPECT_TRUE(OutHas("event Click()")) << Out();
  // The pointer still rests at 10, 12; 80 ms between the clicks is meant to be short enough for a
  // double click.
  ASSERT_TRUE(Xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
  EXPECT_TRUE(OutHas("event DblClick()")) << Out();

  ASSERT_TRUE(Xdotool({"key", "Right"}));
  // KeyDown and KeyUp carry the virtual key code, 39 for the right arrow, while KeyPress further
  // down carries the character, 115 for "s".
  EXPECT_TRUE(OutHas("event KeyDown(39, 0)")) << Out();
  EXPECT_TRUE(OutHas("event KeyUp(39, 0)")) << Out();
  EXPECT_NE(WaitForWindow("rgb24.avi - frame 2 of " + count), 0u);
  ASSERT_TRUE(Xdotool({"key", "End"}));
  EXPECT_NE(WaitForWindow("rgb24.avi - frame " + count + " of " + count), 0u);
  // Xvfb draws the pointer into what it hands out: out of the way for a
  // look, and back for keys, which go where the pointer is.
  ASSERT_TRUE(Xdotool({"mousemove", "790", "590"}));
  EXPECT_TRUE(ShowsFrame(window, *file, static_cast<std::int32_t>(file->headerFrames - 1)))
      << "the last frame is not what ffmpeg decodes";

  ASSERT_TRUE(Xdotool({"mousemove", "--window", std::to_string(window), "10", "12", "key", "s"}));
  EXPECT_TRUE(OutHas("event KeyPress(115)")) << Out();
  const fs::path png = dir_ / ("rgb24-frame" + count + ".png");
  EXPECT_TRUE(OutHas(png.string() + ": 64 x 48, frame " + count + " of " + avi.string())) << Out() << Err();
  // Checked without waiting, so this relies on the viewer printing its line only after the file is
  // written.
  EXPECT_TRUE(fs::exists(png));

  // Half the size: the frame is loaded again, reduced to fill it.
  ASSERT_TRUE(Xdotool({"mousemove", "790", "590"}));
  // The same top-left quarter as it looks at full size, to tell a repaint from old pixels left in
  // place.
  const std::vector<std::uint32_t> before = Capture(window, file->width / 2, file->height / 2);
  ASSERT_TRUE(Xdotool({"windowsize", std::to_string(window), std::to_string(file->width / 2), std::to_string(file->height / 2)}));
  EXPECT_TRUE(WaitFor([&] {
    const std::vector<std::uint32_t> now = Capture(window, file->width / 2, file->height / 2);
    // Three conditions: the window could be read, the pixels changed, and no background is left,
    // which means the reduced frame covers the whole window.
    return !now.empty() && now != before && std::find(now.begin(), now.end(), kViewBackground) == now.end();
  })) << "no repaint at the new size";
}

// Runs kelvor with args headless, to completion; its standard output.
std::string HeadlessKelvor(const std::vector<std::string>& env, std::vector<std::string> args) {
  std::vector<std::string> e;
  // An inherited backend setting is removed rather than followed by a second one, since with a
  // name given twice it is up to the reader which value wins.
  for (const std::string& v : env)
    if (v.rfind("KELVOR_WINDOW_BACKEND=", 0) != 0) e.push_back(v);
  e.push_back("KELVOR_WINDOW_BACKEND=headless");
  args.insert(args.begin(), fs::absolute(KELVOR_PROGRAM).string());
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> a = Pointers(args), ep = Pointers(e);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), ep.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to be closed before reading, or the loop below would
  // never see the end of the output.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  // Reading comes before waitpid: a child that fills the pipe blocks until someone reads, and
  // waiting for it first would hang both. When the spawn failed, the loop does not start.
  for (ssize_t n; rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  if (rc == 0) waitpid(pid, nullptr, 0);
  return out;
}

TEST_F(DesktopTest, InformationDialogFromViewShowsTheTextsAndPreviewAndRenames) {
  const fixtures::ExpectedFile* file = FixtureFile("rgb24");
  ASSERT_NE(file, nullptr);
  const fs::path avi = dir_ / "rgb24.avi";
  fs::copy_file(fixtures::AviPath("rgb24"), avi);
  // The same dialog headless: the texts the desktop one must show.
  const std::string props = HeadlessKelvor(Environment(), {"props", avi.string()});
  std::map<std::string, std::string> expected;
  for (const std::string& line : [&] {
         std::vector<std::string> lines;
         std::istringstream in(props);
         for (std::string l; std::getline(in, l);) lines.push_back(l);
         return lines;
       }()) {
    // In name = "rgb24.avi" the separator is found at 4, so the text starts at 8 and has 18 - 4 -
    // 5 = 9 characters, without the closing quote.
    const std::size_t eq = line.find(" = \"");
    if (eq != std::string::npos && line.back() == '"')
      expected[line.substr(0, eq)] = line.substr(eq + 4, line.size() - eq - 5);
  }
  // Twelve is also the length of the id table below. A missing key would otherwise turn into an
  // empty expectation at expected[name].
  ASSERT_EQ(expected.size(), 12u) << props;

  StartViewer({avi.string(), "--events"});
  const ::Window window = WaitForWindow("rgb24.avi - frame 1 of " + std::to_string(file->headerFrames));
  ASSERT_NE(window, 0u) << Err();
  ASSERT_TRUE(Xdotool({"mousemove", "--window", std::to_string(window), "10", "12", "key", "i"}));
  const ::Window dialog = WaitForWindow("File Information");
  ASSERT_NE(dialog, 0u) << Out() << Err();

  // The dialog's items by control id, as the server's windows show them.
  const std::vector<std::pair<const char*, const char*>> ids = {
      {"name", "201"},          {"size", "202"},           {"dimensions", "203"},    {"frames", "204"},
      {"duration", "205"},      {"frame_rate", "213"},     {"video_streams", "215"}, {"audio_channels", "216"},
      {"codec", "218"},         {"audio_format", "220"},   {"folder", "219"},        {"modified", "206"}};
  std::map<std::string, std::pair<::Window, std::string>> items;
  // The result is not checked, because the comparisons after it report each item by name. Two
  // filled texts are taken as the sign that the dialog is ready.
  WaitFor([&] {
    items = ChildrenByClassName(g_server->X(), dialog);
    return items["201"].second == "rgb24.avi" && items["218"].second == expected["codec"];
  });
  // A missing item is inserted here with an empty text and shows up as a mismatch. 207 is not in
  // the table, so the count below still tells whether that child exists.
  for (const auto& [name, id] : ids) EXPECT_EQ(items[id].second, expected[name]) << name << " (item " << id << ")";

  // The first frame, centred in the preview item.
  ASSERT_TRUE(items.count("207"));
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(g_server->X(), items["207"].first, &attributes));
  // Integer division puts an odd pixel to the right and below: 101 - 64 = 37 leaves 18 on the left
  // and 19 on the right.
  const int left = (attributes.width - file->width) / 2, top = (attributes.height - file->height) / 2;
  ASSERT_TRUE(Xdotool({"mousemove", "790", "590"}));
  std::string want;
  for (const fixtures::ExpectedFrame& f : fixtures::FramesOf(file->name))
    if (f.position == 0) want = f.md5;
  EXPECT_TRUE(WaitFor([&] {
    // The whole item is read and the frame cut out of it. The size check comes first because a
    // failed capture is empty and must not be indexed.
    const std::vector<std::uint32_t> all = Capture(items["207"].first, attributes.width, attributes.height);
    if (all.size() != static_cast<std::size_t>(attributes.width) * static_cast<std::size_t>(attributes.height))
      return false;
    std::vector<std::uint32_t> inner;
    for (int y = 0; y < file->height; ++y)
      for (int x = 0; x < file->width; ++x)
        inner.push_back(all[static_cast<std::size_t>(top + y) * static_cast<std::size_t>(attributes.width) +
                            static_cast<std::size_t>(left + x)]);
    return Md5OfBgr24(inner) == want;
  })) << "the preview is not the first frame centred in a " << attributes.width << " x " << attributes.height
      << " item";

  // The name box has the focus with its text selected: the typed name
  // replaces it, and OK (Enter) renames the file.
  ASSERT_TRUE(Xdotool({"mousemove", "--window", std::to_string(dialog), "5", "5"}));
  ASSERT_TRUE(Xdotool({"type", "--delay", "30", "Bärchen"}));
  // Enter is sent after the box holds the complete name, so that a slow dialog does not rename to
  // part of it.
  WaitFor([&] { return ChildrenByClassName(g_server->X(), dialog)["201"].second == "Bärchen"; });
  ASSERT_TRUE(Xdotool({"key", "Return"}));
  // The typed name has no extension, yet the title shows .avi: the file keeps its own, and the
  // viewer follows the rename.
  EXPECT_NE(WaitForWindow("Bärchen.avi - frame 1 of " + std::to_string(file->headerFrames)), 0u) << Err();
  EXPECT_TRUE(fs::exists(dir_ / "Bärchen.avi"));
  EXPECT_FALSE(fs::exists(avi));
}

TEST_F(DesktopTest, ViewShowsALoadFailureInTheControlsMessageBox) {
  StartViewer({(dir_ / "missing.avi").string()});
  const ::Window box = WaitForWindow("Kelvor");
  ASSERT_NE(box, 0u) << Err();
  ASSERT_TRUE(Xdotool({"mousemove", "--window", std::to_string(box), "5", "5", "key", "Return"}));
  EXPECT_EQ(WaitForExit(), 1);
  // Read after the exit, when nothing more can be added to the error output.
  EXPECT_NE(Err().find("File not found"), std::string::npos) << Err();
}

}  // namespace
