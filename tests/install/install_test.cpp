// The installed tree, for real: `cmake --install` into a temporary DESTDIR,
// the tree moved elsewhere, then run from there as people, file managers and
// hosts run it. Every process gets its environment spelled out (no registry
// folder of the build, no display), as a desktop session would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>

#include "tests/platform/avifile/avi_writer.h"

namespace {

namespace fs = std::filesystem;

// What Spawn collects from one finished process. A status of -1 also stands for a process that
// could not be started; out and err are then empty.
struct Outcome {
  int status = -1;  // -1: did not exit normally
  std::string out;
  std::string err;
};

// Reads the whole file as bytes. A file that cannot be opened gives an empty string and no test
// failure, so callers check the contents themselves.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a session passes on: a path, a locale, and the sanitizers' settings
// when the tree is built with them.
std::vector<std::string> BaseEnvironment() {
  // A fixed PATH and the C locale keep the caller's session out of the results; several tests
  // compare output text word for word.
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C"};
  // A variable that is not set is left out, not passed on as empty.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

// Runs argv (argv[0] a path) with exactly env, in cwd.
Outcome Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
            const fs::path& scratch) {
  // The same two files serve each run in a scratch folder and are truncated by the next one, so
  // Spawn copies their text into the Outcome before it returns.
  const fs::path out = scratch / "stdout", err = scratch / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output goes to files, not pipes: the child can write any amount without the test having to
  // drain it, so waiting first and reading afterwards cannot deadlock.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order they were added, so the files above are opened before the working
  // directory changes.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // posix_spawn takes null-terminated arrays of non-const char*, hence these own copies. The
  // pointers refer into the strings, so neither vector may change once they are taken.
  std::vector<std::string> envText = env, argvText = argv;
  std::vector<char*> envp, args;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (std::string& a : argvText) args.push_back(a.data());
  args.push_back(nullptr);
  Outcome o;
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] has to be a path. A failure comes back as the
  // return value, and the Outcome keeps its status of -1.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << argv[0];
  if (rc != 0) return o;
  int status = 0;
  // Blocks until the child ends, so what the child itself wrote is complete when the files are
  // read below.
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal leaves the status at -1, which matches neither the 0 nor the 1 the
  // tests expect.
  if (WIFEXITED(status)) o.status = WEXITSTATUS(status);
  o.out = ReadText(out);
  o.err = ReadText(err);
  return o;
}

// A picture read back from a PNG file: 0x00RRGGBB, rows top-down.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  // Row by row: in a picture 160 wide, (3, 2) is element 2 * 160 + 3 = 323. Nothing checks the
  // range, so x and y must lie inside the picture.
  std::uint32_t At(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// A file that cannot be read records a failure and gives a 0 x 0 picture; ExpectFrame stops on
// that width before it looks at a pixel.
Picture ReadPng(const fs::path& path) {
  Picture p;
  const HDC dc = kelvor::gdi::ReadSurfacePng(path.c_str());
  EXPECT_NE(dc, 0u) << path;
  if (!dc) return p;
  kelvor::gdi::SurfaceImage image;
  EXPECT_TRUE(kelvor::gdi::GetSurfacePixels(dc, &image));
  (void)DeleteDC(dc);
  p.width = image.width;
  p.height = image.height;
  p.rgb = image.pixels;
  return p;
}

// Frame k of the clips: four quadrants whose colours tell the frame; the
// first blank frames black.
std::uint32_t ClipColour(int frame, int quadrant) {
  // Red and blue tell the frame, green the quadrant: frame 2, quadrant 3 is red 12, green 190,
  // blue 192, or 0x0CBEC0. Neighbouring frames differ by 6 in red and 4 in blue, more than
  // ExpectFrame tolerates. Red stays within its byte up to frame 42; the longest clip here has 40.
  return (static_cast<std::uint32_t>(6 * frame) << 16) | (static_cast<std::uint32_t>(60 * quadrant + 10) << 8) |
         static_cast<std::uint32_t>(200 - 4 * frame);
}

void WriteClip(const fs::path& path, int width, int height, int frames, int blank) {
  avitest::Stream video;
  video.format = avitest::BitmapFormat(width, height, 24, 0);
  std::vector<avitest::Chunk> chunks;
  // Rows of a DIB are padded to a multiple of 4 bytes: 320 pixels take 960 bytes as they are,
  // while 5 pixels take 15 and are padded to 16.
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  // Frames count from 1 here, as the --frame option and the expected frame numbers do.
  for (int k = 1; k <= frames; ++k) {
    avitest::Chunk c;
    c.kind = "db";
    c.data.assign(stride * height, 0);
    // For a blank frame the condition fails at once, so the zeros assigned above remain and the
    // frame is black.
    for (int y = 0; y < height && k > blank; ++y) {
      // y counts from the top, but the last row is stored first: at a height of 240, y = 0 goes to
      // stored row 239.
      const std::size_t row = stride * static_cast<std::size_t>(height - 1 - y);  // bottom-up
      for (int x = 0; x < width; ++x) {
        // Quadrants 0 and 1 are the upper left and right, 2 and 3 the lower left and right;
        // ExpectFrame numbers them the same way.
        const int q = (y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0);
        const std::uint32_t rgb = ClipColour(k, q);
        // A 24-bit DIB pixel is stored blue, green, red, so the low byte of 0x00RRGGBB comes
        // first.
        c.data[row + 3 * x] = static_cast<std::uint8_t>(rgb);
        c.data[row + 3 * x + 1] = static_cast<std::uint8_t>(rgb >> 8);
        c.data[row + 3 * x + 2] = static_cast<std::uint8_t>(rgb >> 16);
      }
    }
    chunks.push_back(std::move(c));
  }
  avitest::Options o;
  o.width = static_cast<std::uint32_t>(width);
  o.height = static_cast<std::uint32_t>(height);
  ASSERT_TRUE(avitest::WriteFile(path.string(), avitest::BuildAvi({video}, chunks, o)));
}

// Checks one pixel in the middle of each quadrant, away from the borders where scaling may mix two
// colours. The size of the picture does not matter, so the same check serves each thumbnail size.
void ExpectFrame(const Picture& p, int frame, const std::string& what) {
  ASSERT_GT(p.width, 1) << what;
  for (int q = 0; q < 4; ++q) {
    // For a picture of 160 x 120 the samples lie at x = 40 and 120, y = 30 and 90.
    const int x = (q % 2) * p.width / 2 + p.width / 4;
    const int y = (q / 2) * p.height / 2 + p.height / 4;
    const std::uint32_t want = ClipColour(frame, q);
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>((p.At(x, y) >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF);
      // Each channel may be off by 2, which leaves room for rounding and still tells a frame from
      // its neighbours.
      EXPECT_LE(std::abs(d), 2) << what << ": quadrant " << q << " is " << std::hex << p.At(x, y) << ", not "
                                << want;
    }
  }
}

// Quoted for /bin/sh, as a file manager quotes what it substitutes.
std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  // Inside single quotes the shell treats nothing but the quote itself as special. So a quote
  // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Paths relative to dir, without the directories themselves. They are sorted because the iteration
// order is unspecified and the tests compare whole lists. The folder must exist, or the iterator
// throws.
std::vector<std::string> ListTree(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) found.push_back(fs::relative(e.path(), dir).string());
  std::sort(found.begin(), found.end());
  return found;
}

// Gives each test its own installed tree in a fresh temporary folder, so a test may delete modules
// from it or register the control without touching another test. SetUp installs and moves the
// tree; Kelvor runs the program in it, and Spawn any other process.
class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("KELVOR_TEST_TMP");
    const fs::path top = base ? base : fs::temp_directory_path();
    fs::create_directories(top);
    std::string pattern = (top / "install-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so pattern holds the real folder name only
    // after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "scratch");
    Install(root_ / "stage", "/usr/local");
    // Moved away from where it was installed: only relative paths still hold.
    tree_ = root_ / "moved";
    // Source and target both lie under root_, so this is a plain rename. The stage is then
    // deleted, so that nothing at the old place can still be found.
    fs::rename(root_ / "stage/usr/local", tree_);
    fs::remove_all(root_ / "stage");
  }
  void TearDown() override {
    std::error_code ignored;
    // The thumbnailer test takes the write permission from this folder; giving it back lets
    // anything inside be deleted. In the other tests the folder does not exist, and the error is
    // ignored.
    fs::permissions(root_ / "home", fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }

  // CMake puts DESTDIR in front of the prefix: stage and /usr/local give stage/usr/local, while
  // the program is installed as if for /usr/local.
  void Install(const fs::path& destdir, const std::string& prefix) {
    std::vector<std::string> env = BaseEnvironment();
    env.push_back("DESTDIR=" + destdir.string());
    const Outcome o = Spawn({KELVOR_CMAKE, "--install", KELVOR_BUILD_DIR, "--prefix", prefix}, env, root_,
                          root_ / "scratch");
    ASSERT_EQ(o.status, 0) << o.out << o.err;
  }

  // Runs the program through its link in bin, with root_ as working directory, so plain names such
  // as clip.avi mean files there. env holds additions to the base environment; no registry folder
  // is set unless the test passes one.
  Outcome Kelvor(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {(tree_ / "bin/kelvor").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    for (const std::string& e : BaseEnvironment()) env.push_back(e);
    return Spawn(argv, env, root_, root_ / "scratch");
  }

  // The test's own folder: clips, results, registry and scratch files. TearDown removes it whole.
  fs::path root_;
  // The moved prefix, the folder that holds bin, lib and share.
  fs::path tree_;
};

TEST_F(InstalledTree, RunsFromWhereverItIsMoved) {
  // read_symlink gives the stored target without following it. It has to be relative, or the link
  // would still point to the place of installation.
  EXPECT_EQ(fs::read_symlink(tree_ / "bin/kelvor"), "../lib/kelvor/kelvor");
  // Every object finds its neighbours through $ORIGIN and nothing else, so
  // the build tree's libraries (still there) cannot stand in for them.
  for (const auto& e : fs::directory_iterator(tree_ / "lib/kelvor")) {
    const Outcome d = Spawn({"/usr/bin/readelf", "-d", e.path().string()}, BaseEnvironment(), root_, root_ / "scratch");
    ASSERT_EQ(d.status, 0) << e.path() << d.err;
    // The closing bracket and newline are part of the match, so a run path with a second folder
    // after $ORIGIN fails.
    EXPECT_NE(d.out.find("Library runpath: [$ORIGIN]\n"), std::string::npos) << e.path() << "\n" << d.out;
    EXPECT_EQ(d.out.find(KELVOR_BUILD_DIR), std::string::npos) << e.path() << "\n" << d.out;
  }
  // With this variable set, the dynamic loader prints the libraries it resolved and exits without
  // running the program, as ldd does.
  const Outcome libs = Kelvor({}, {"LD_TRACE_LOADED_OBJECTS=1"});
  std::istringstream lines(libs.out);
  int ours = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("libkelvor_") == std::string::npos) continue;
    ++ours;
    EXPECT_NE(line.find("=> " + (tree_ / "lib/kelvor/libkelvor_").string()), std::string::npos) << line;
  }
  // Without this count the loop would also pass if no line named one of the libraries.
  EXPECT_GT(ours, 0) << libs.out;

  WriteClip(root_ / "clip.avi", 320, 240, 3, 0);
  const std::vector<std::string> store = {"KELVOR_REGISTRY_DIR=" + (root_ / "registry").string()};
  const Outcome thumb = Kelvor({"thumb", "clip.avi", "clip.png", "--frame", "2"}, store);
  ASSERT_EQ(thumb.status, 0) << thumb.err;
  EXPECT_EQ(thumb.out, "clip.png: 160 x 120, 24 bits, frame 2 of clip.avi\n");
  ExpectFrame(ReadPng(root_ / "clip.png"), 2, "clip.png");
  // The module's texts come from its language library beside it.
  const Outcome missing = Kelvor({"thumb", "missing.avi", "missing.png"}, store);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("\"File not found: missing.avi\""), std::string::npos) << missing.err;
}

// The layers' private modules (libavcodec's decoders, FLTK, FreeType,
// libswscale) are found beside the layers in a moved tree. Without the
// libavcodec one, compressed video fails saying why, and raw video is made
// as before.
TEST_F(InstalledTree, PrivateModulesAreFoundBesideTheLayersAndTheirLossIsSaid) {
  // Checked by name first, so that a module missing from the installation is reported as such and
  // not as a failing thumbnail.
  for (const char* module : {"libkelvor_avifile_lavc.so", "libkelvor_user_fltk.so", "libkelvor_gdi_fonts.so",
                             "libkelvor_imagekit_sws.so"})
    EXPECT_TRUE(fs::exists(tree_ / "lib/kelvor" / module)) << module;
  fs::copy_file(KELVOR_SOURCE_DIR "/samples/sample.avi", root_ / "sample.avi");
  WriteClip(root_ / "clip.avi", 320, 240, 3, 0);
  const std::vector<std::string> store = {"KELVOR_REGISTRY_DIR=" + (root_ / "registry").string()};
  // Made once with the module in place, so the failure after its removal can be put down to the
  // removal.
  const Outcome mpeg4 = Kelvor({"thumb", "sample.avi", "sample.png"}, store);
  ASSERT_EQ(mpeg4.status, 0) << mpeg4.err;
  // rfind from position 0 tests for a prefix; the rest of the line is left open.
  EXPECT_EQ(mpeg4.out.rfind("sample.png: 160 x 120, 24 bits, frame 1 of sample.avi", 0), 0u) << mpeg4.out;

  fs::remove(tree_ / "lib/kelvor/libkelvor_avifile_lavc.so");
  const Outcome lost = Kelvor({"thumb", "sample.avi", "lost.png"}, store);
  EXPECT_EQ(lost.status, 1);
  EXPECT_NE(lost.err.find("kelvor: thumb: AVI layer: "), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find("libavcodec's decoders cannot be loaded"), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find("libkelvor_avifile_lavc.so"), std::string::npos) << lost.err;
  EXPECT_FALSE(fs::exists(root_ / "lost.png"));
  const Outcome raw = Kelvor({"thumb", "clip.avi", "clip.png", "--frame", "2"}, store);
  ASSERT_EQ(raw.status, 0) << raw.err;
  ExpectFrame(ReadPng(root_ / "clip.png"), 2, "clip.png");

  // Without the FLTK one there is no desktop window, and the viewer says why.
  fs::remove(tree_ / "lib/kelvor/libkelvor_user_fltk.so");
  std::vector<std::string> desktop = store;
  // Names the backend outright, so the viewer has to try the removed module whatever it would
  // choose by itself.
  desktop.push_back("KELVOR_WINDOW_BACKEND=fltk");
  const Outcome view = Kelvor({"view", "clip.avi"}, desktop);
  EXPECT_EQ(view.status, 1);
  EXPECT_NE(view.err.find("the window layer's FLTK backend cannot be loaded ("), std::string::npos) << view.err;
  EXPECT_NE(view.err.find("libkelvor_user_fltk.so"), std::string::npos) << view.err;
}

TEST_F(InstalledTree, ThumbnailerEntryRunsAsAFileManagerRunsIt) {
  const std::string entry = ReadText(tree_ / "share/thumbnailers/kelvor.thumbnailer");
  EXPECT_EQ(entry.rfind("[Thumbnailer Entry]\n", 0), 0u) << entry;
  EXPECT_NE(entry.find("\nMimeType=video/x-msvideo;video/avi;video/msvideo;\n"), std::string::npos) << entry;
  const std::size_t at = entry.find("\nExec=");
  ASSERT_NE(at, std::string::npos) << entry;
  // Skips the 6 characters of the newline and "Exec=", and takes the rest of that line.
  const std::string exec = entry.substr(at + 6, entry.find('\n', at + 6) - at - 6);

  // A home the thumbnailer may not write to, and no registry store at all.
  const fs::path home = root_ / "home";
  fs::create_directories(home);
  fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec);
  const fs::path output = root_ / "thumbnails";
  fs::create_directories(output);
  // The moved bin folder comes first, so a bare command name in the Exec line finds the program
  // under test.
  const std::vector<std::string> session = {"PATH=" + (tree_ / "bin").string() + ":/usr/bin:/bin", "LANG=C",
                                            "HOME=" + home.string()};

  // The spaces and the apostrophe make the run fail if the name is not quoted correctly on its way
  // through the shell.
  WriteClip(root_ / "it's a clip.avi", 320, 240, 3, 0);
  WriteClip(root_ / "starts black.avi", 320, 240, 40, 12);  // 1.6 s, the first 0.48 s black
  std::ofstream(root_ / "not a clip.avi") << "RIFF....WAVEfmt ";
  struct Case {
    const char* input;
    int size;
    const char* output;
    int width, height;
    int frame;  // the frame the picture shows; 0: none may be written
  };
  // 320 x 240 fitted into a square of 128 is 128 x 96, and into 256 it is 256 x 192. For the clip
  // that starts black, half of 40 frames is 20 frames in, which is frame 21 when counted from 1.
  const Case cases[] = {
      {"it's a clip.avi", 128, "a.png", 128, 96, 1},
      {"it's a clip.avi", 256, "b.png", 256, 192, 1},
      {"starts black.avi", 128, "c.png", 128, 96, 21},  // frames 1 to 12 are black: the one at 50 %
      {"not a clip.avi", 128, "d.png", 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string line;
    for (std::size_t i = 0; i < exec.size(); ++i) {
      // A % at the very end has no code after it and is copied as it stands.
      if (exec[i] != '%' || i + 1 == exec.size()) {
        line += exec[i];
        continue;
      }
      // Steps over the code letter as well, so the loop goes on behind it.
      const char code = exec[++i];
      if (code == 's') line += std::to_string(c.size);
      else if (code == 'i') line += ShellQuote((root_ / c.input).string());
      else if (code == 'o') line += ShellQuote((output / c.output).string());
      else if (code == '%') line += '%';
      else ADD_FAILURE() << "the entry uses %" << code << ", which this test does not give";
    }
    // Started in /, so a path that relies on the working directory would not be found.
    const Outcome o = Spawn({"/bin/sh", "-c", line}, session, "/", root_ / "scratch");
    const fs::path made = output / c.output;
    if (c.frame == 0) {
      EXPECT_NE(o.status, 0) << line;
      EXPECT_FALSE(fs::exists(made)) << line;
      continue;
    }
    ASSERT_EQ(o.status, 0) << line << "\n" << o.err;
    const Picture p = ReadPng(made);
    EXPECT_EQ(p.width, c.width) << line;
    EXPECT_EQ(p.height, c.height) << line;
    ExpectFrame(p, c.frame, line);
  }
  // Neither the successful runs nor the failed one may leave a file in the home folder.
  EXPECT_EQ(ListTree(home), std::vector<std::string>{});
  // The exact list also rules out d.png and leftover temporary files.
  EXPECT_EQ(ListTree(output), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
}

TEST_F(InstalledTree, ManualPageReads) {
  const Outcome man = Spawn({"/usr/bin/man", "--warnings", "-l", (tree_ / "share/man/man1/kelvor.1").string()},
                          {"PATH=/usr/bin:/bin", "LANG=C", "MANWIDTH=80", "HOME=" + root_.string()}, root_,
                          root_ / "scratch");
  EXPECT_EQ(man.status, 0) << man.err;
  // With --warnings, formatting problems are written to stderr and need not change the exit
  // status, so the empty text is checked as well.
  EXPECT_EQ(man.err, "");
  for (const char* text : {"NAME", "drive the Kelvor AVI media-file-type control", "SYNOPSIS", "thumb",
                           "--frame", "EXIT STATUS", "KELVOR_REGISTRY_DIR"})
    EXPECT_NE(man.out.find(text), std::string::npos) << text << "\n" << man.out;
}

TEST_F(InstalledTree, HostBuiltWithPkgConfigCreatesTheControlAlsoByProgId) {
  std::vector<std::string> env = BaseEnvironment();
  env.push_back("PKG_CONFIG_PATH=" + (tree_ / "lib/pkgconfig").string());
  const Outcome flags = Spawn({"/usr/bin/pkg-config", "--cflags", "--libs", "kelvor"}, env, root_, root_ / "scratch");
  ASSERT_EQ(flags.status, 0) << flags.err;
  const Outcome module = Spawn({"/usr/bin/pkg-config", "--variable=module", "kelvor"}, env, root_, root_ / "scratch");
  ASSERT_EQ(module.status, 0) << module.err;
  // The paths are the moved tree's own.
  const std::size_t include = flags.out.find("-I");
  ASSERT_NE(include, std::string::npos) << flags.out;
  const std::string includeDir = flags.out.substr(include + 2, flags.out.find(' ', include) - include - 2);
  // Compares the folders themselves, not their spelling, so a path that goes through .. still
  // counts as the same.
  EXPECT_TRUE(fs::equivalent(includeDir, tree_ / "include/kelvor")) << flags.out;
  const std::string modulePath = module.out.substr(0, module.out.find('\n'));
  EXPECT_TRUE(fs::equivalent(modulePath, tree_ / "lib/kelvor/Kelvor.ocx")) << modulePath;

  std::vector<std::string> compile = {KELVOR_CXX, KELVOR_SOURCE_DIR "/tests/install/host_program.cpp", "-o",
                                      (root_ / "host").string()};
  // Split at white space, so the paths in the flags must not contain any. The words follow the
  // source file, since a linker may drop a library named before the code that needs it.
  std::istringstream words(flags.out + " " KELVOR_SANITIZE_FLAGS);
  for (std::string w; words >> w;) compile.push_back(w);
  const Outcome built = Spawn(compile, env, root_, root_ / "scratch");
  ASSERT_EQ(built.status, 0) << built.err;
  env.push_back("KELVOR_REGISTRY_DIR=" + (root_ / "registry").string());
  // The host appends a remark to a line whose DISPID differs from the installed header, so
  // equality checks the header too. The last value is the raw VARIANT_BOOL: 1 here, where
  // VARIANT_TRUE would print as -1.
  const std::string expected = "Load = 12\nGetDib = 14\nIsValidBitsPerPixel = 1\nIsValidBitsPerPixel(8) = 1\n";
  // Given the module's path, the host asks its class object directly, so this works before
  // anything is registered.
  const Outcome host = Spawn({(root_ / "host").string(), modulePath}, env, root_, root_ / "scratch");
  EXPECT_EQ(host.status, 0) << host.err;
  EXPECT_EQ(host.out, expected) << host.err;

  // Registered by the installed program (the runtime, then its module by
  // default), the
  // control is made by its ProgID: by the host, and by kelvor run --progid.
  const std::string progId = "Kelvor.MediaFileTypeCtrl.1";
  // Must fail first: that shows the later success by ProgID comes from the registration done in
  // between.
  const Outcome unknown = Spawn({(root_ / "host").string(), "--progid", progId}, env, root_, root_ / "scratch");
  EXPECT_NE(unknown.status, 0) << "created before it was registered";
  const std::vector<std::string> store = {"KELVOR_REGISTRY_DIR=" + (root_ / "registry").string()};
  const Outcome runtime = Kelvor({"register-runtime"}, store);  // as the package does first
  ASSERT_EQ(runtime.status, 0) << runtime.err;
  const Outcome registered = Kelvor({"register"}, store);
  ASSERT_EQ(registered.status, 0) << registered.out << registered.err;
  EXPECT_NE(registered.out.find("DllRegisterServer \"" + (tree_ / "lib/kelvor/Kelvor.ocx").string() + "\" -> 0x00000000"),
            std::string::npos)
      << registered.out;
  const Outcome byName = Spawn({(root_ / "host").string(), "--progid", progId}, env, root_, root_ / "scratch");
  EXPECT_EQ(byName.status, 0) << byName.err;
  EXPECT_EQ(byName.out, expected) << byName.err;
  std::ofstream(root_ / "identity.kvs") << "!identity\nIsValidBitsPerPixel 8 ?\n";
  const Outcome run = Kelvor({"run", "--progid", progId, "identity.kvs"}, store);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  progid = \"" + progId + "\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  pIsValid = 1"), std::string::npos) << run.out;
}

TEST_F(InstalledTree, BashCompletesCommandsAndOptions) {
  // Plays the part of bash: splits each line into COMP_WORDS, points COMP_CWORD at the last word,
  // calls the completion function and prints its answers on one line. For "kelvor reg ex" the
  // index is 2, and the word to complete is "ex".
  const std::string script = "source " + ShellQuote((tree_ / "share/bash-completion/completions/kelvor").string()) +
                             "\nfor line in 'kelvor th' 'kelvor thumb --fr' 'kelvor reg ex'; do\n"
                             "  read -ra COMP_WORDS <<<\"$line\"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                             "  _kelvor; echo \"${COMPREPLY[*]}\"\ndone\n";
  const Outcome o = Spawn({"/bin/bash", "-c", script}, BaseEnvironment(), root_, root_ / "scratch");
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "thumb thumbs\n--frame\nexport\n") << o.err;
}

TEST_F(InstalledTree, UninstallLeavesNothingBehind) {
  const fs::path destdir = root_ / "again";
  // A second installation, left where it was put: the tree from SetUp has been moved, so its
  // DESTDIR and prefix no longer lead to it.
  Install(destdir, "/opt/kelvor");
  // Shows there is something to remove; otherwise the empty list at the end would prove nothing.
  ASSERT_TRUE(fs::exists(destdir / "opt/kelvor/lib/kelvor/Kelvor.ocx"));
  std::vector<std::string> env = BaseEnvironment();
  env.push_back("DESTDIR=" + destdir.string());
  // The prefix and DESTDIR must be those of the installation. The -D definition has to stand
  // before -P for the script to see it.
  const Outcome o = Spawn({KELVOR_CMAKE, "-DPREFIX=/opt/kelvor", "-P", KELVOR_SOURCE_DIR "/cmake/Uninstall.cmake"}, env,
                        root_, root_ / "scratch");
  ASSERT_EQ(o.status, 0) << o.err;
  // ListTree leaves out directories, so this is about files and links.
  EXPECT_EQ(ListTree(destdir), std::vector<std::string>{});
}

}  // namespace
