// kelvor copy and kelvor delete as people run them: against Kelvor.ocx,
// with the runtime registered in the test's registry and the trash in the
// test's folder (XDG_DATA_HOME); what they print, their exit status, and
// the files left where.
#include <cstdlib>
#include <optional>
#include <string>

#include "kelvor_process.h"
#include "tests/platform/avifile/avi_writer.h"

namespace {

using namespace kelvor_tool_test;

// Runs the copy and delete commands on a small AVI file built for each test and checks messages,
// exit status and the files on disk. Setup points XDG_DATA_HOME into the test's folder before the
// first child starts; Kelvor hands the environment on, so the trash lands there too. The original
// bytes are kept in memory to show afterwards that a file arrived whole or was left alone.
class FileCommands : public KelvorProcess {
 protected:
  void SetUp() override {
    KelvorProcess::SetUp();
    // Kept so that TearDown can put it back, as setenv changes the whole test process.
    if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
    fs::create_directory(dir_ / "data");
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    const Outcome r = Kelvor({"register-runtime"});
    ASSERT_EQ(r.status, 0) << r.err;
    avitest::Stream video;
    // A row of 4 pixels at 24 bits takes 12 bytes, already a multiple of four, so two rows fill
    // the 24 bytes given below.
    video.format = avitest::BitmapFormat(4, 2, 24, 0);
    ASSERT_TRUE(avitest::WriteFile((dir_ / "clip.avi").string(),
                                   avitest::BuildAvi({video}, {{0, "db", avitest::Bytes(24, 0x33), true}})));
    clip_ = ReadFile(dir_ / "clip.avi");
  }
  void TearDown() override {
    // An unset variable is unset again and not left empty; the optional tells the two apart.
    if (oldDataHome_) ::setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    KelvorProcess::TearDown();
  }
  Outcome Run(const std::string& command, std::vector<std::string> args) {
    // Run("copy", {"a", "b"}) becomes copy --module <path> a b: the options go before the file
    // names.
    args.insert(args.begin(), {command, "--module", KELVOR_OCX_PATH});
    return Kelvor(args);
  }

  std::string clip_;
  std::optional<std::string> oldDataHome_;
};

TEST_F(FileCommands, CopyWritesOrReplacesTheTarget) {
  Outcome o = Run("copy", {"clip.avi", "copy.avi"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "copied clip.avi to copy.avi\n");
  EXPECT_EQ(ReadFile(dir_ / "copy.avi"), clip_);

  WriteFile(dir_ / "old.avi", "older");
  o = Run("copy", {"clip.avi", "old.avi"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(ReadFile(dir_ / "old.avi"), clip_);
}

TEST_F(FileCommands, CopyFailuresSayWhichStepFailedAndWhy) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"clip.avi", "clip.avi"}, 1, "kelvor: copy: Save clip.avi failed: 0x800203F2 \"The file is in use"},
      {{"clip.avi", "nodir/x.avi"}, 1, "kelvor: copy: Save nodir/x.avi failed: 0x800203ED"},
      {{"missing.avi", "x.avi"}, 1, "kelvor: copy: Load missing.avi failed: 0x800203EB"},
      {{"clip.avi"}, 2, "kelvor: copy takes a source file and a target path"},
  };
  // Each message is searched for as a part of the errors, so the first may stop inside its quoted
  // text.
  for (const Case& c : cases) {
    const Outcome o = Run("copy", c.args);
    EXPECT_EQ(o.status, c.status) << c.message;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
  }
  // The system's reason follows the control's text.
  const Outcome o = Run("copy", {"clip.avi", "nodir/x.avi"});
  EXPECT_NE(o.err.find("(opening the folder nodir: No such file or directory)"), std::string::npos) << o.err;
  // Copying the file onto itself must not have emptied it.
  EXPECT_EQ(ReadFile(dir_ / "clip.avi"), clip_);
  EXPECT_FALSE(fs::exists(dir_ / "x.avi"));
}

TEST_F(FileCommands, DeleteMovesTheFileToTheTrashOrSaysWhyNot) {
  // A plain file where the trash belongs: nothing can be trashed.
  WriteFile(dir_ / "data" / "Trash", "not a folder");
  Outcome o = Run("delete", {"clip.avi"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("kelvor: delete: Delete failed: 0x800203F7"), std::string::npos) << o.err;
  // The control's text ends with the file's full path.
  EXPECT_NE(o.err.find("clip.avi\""), std::string::npos) << o.err;
  EXPECT_EQ(ReadFile(dir_ / "clip.avi"), clip_);
  // The blocking file has to go before the same delete can succeed.
  fs::remove(dir_ / "data" / "Trash");

  o = Run("delete", {"clip.avi"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "clip.avi: moved to the trash\n");
  EXPECT_FALSE(fs::exists(dir_ / "clip.avi"));
  // The trash keeps the file under files and its record under info.
  EXPECT_EQ(ReadFile(dir_ / "data" / "Trash" / "files" / "clip.avi"), clip_);
  EXPECT_TRUE(fs::exists(dir_ / "data" / "Trash" / "info" / "clip.avi.trashinfo"));

  // The file is gone now, so the command fails at GetFileInfo, before the Delete step of the first
  // case.
  o = Run("delete", {"clip.avi"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("kelvor: delete: GetFileInfo clip.avi failed: 0x800203EB"), std::string::npos) << o.err;
  o = Run("delete", {});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("kelvor: delete takes one file"), std::string::npos) << o.err;
}

}  // namespace
