// Files put in place whole: a new name, a replaced file (never written in
// place: a second link to the old file keeps the old bytes), the exact mode
// asked for, and a folder that is not there (nothing left behind).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/kelvor/placed_file.h"

namespace {

namespace fs = std::filesystem;
using kelvor::host::PlaceFile;

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string Read(const fs::path& p) {
  std::string s;
  if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
  }
  return s;
}

class PlacedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("KELVOR_TEST_TMP");
    std::string pattern = (fs::path(base ? base : fs::temp_directory_path().string()) / "placed-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Every name in the folder: no hidden file may stay behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(PlacedFile, NewAndReplacedFilesAppearWholeUnderTheirName) {
  const fs::path target = dir_ / "a.png";
  ASSERT_TRUE(PlaceFile(target.string(), Bytes("first")));
  EXPECT_EQ(Read(target), "first");
  ASSERT_EQ(::link(target.c_str(), (dir_ / "old").c_str()), 0);
  ASSERT_TRUE(PlaceFile(target.string(), Bytes("second, longer")));
  EXPECT_EQ(Read(target), "second, longer");
  EXPECT_EQ(Read(dir_ / "old"), "first");  // a new file took the name
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.png", "old"}));
}

TEST_F(PlacedFile, TakesTheModeAskedForOrTheUmasks) {
  const mode_t old = ::umask(022);
  ASSERT_TRUE(PlaceFile((dir_ / "private").string(), Bytes("x"), 0600));
  ASSERT_TRUE(PlaceFile((dir_ / "plain").string(), Bytes("x")));
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "private").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((dir_ / "plain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(PlacedFile, AMissingFolderFailsWithItsReasonAndLeavesNothing) {
  const auto placed = PlaceFile((dir_ / "no" / "a.png").string(), Bytes("x"));
  EXPECT_FALSE(placed);
  EXPECT_EQ(placed.error, ENOENT);
  EXPECT_TRUE(Names().empty());
  // A folder where the file should go: refused, the folder untouched.
  fs::create_directory(dir_ / "taken");
  EXPECT_FALSE(PlaceFile((dir_ / "taken").string(), Bytes("x")));
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  EXPECT_EQ(Names(), (std::vector<std::string>{"taken"}));
}

}  // namespace
