// Save as a host sees it: the copy and its one event, the order of the
// checks, every copy failure this platform can produce with its code and
// text, and a copy killed halfway that leaves the old target whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "fileops_host.h"

namespace {

using namespace fileops_test;
using namespace MEDIAFTLib;
namespace fs = std::filesystem;

class SaveHost : public FileOpsHost {
 protected:
  void SetUp() override {
    FileOpsHost::SetUp();
    if (HasFatalFailure()) return;
    source_ = WriteClip("clip.avi");
    ASSERT_EQ(Load(source_), S_OK);
    sink_->events.clear();
  }
  // The control still represents the source, with its picture.
  void ExpectStillTheSource() {
    EXPECT_EQ(Property(ids::Pathname), source_);
    EXPECT_EQ(Property(ids::FileName), "clip.avi");
    EXPECT_EQ(Long(control_.get(), ids::FrameCount), 3);
  }
  std::string source_;
};

TEST_F(SaveHost, CopiesOntoANewAndAnExistingTargetWithOneEventNamingTheTargetAsPassed) {
  const std::string clip = ReadAll(source_);
  // Spelled with a doubled separator: the event repeats it as passed.
  const std::string fresh = folder_.string() + "//copy.avi";
  DispatchArgs args = SaveArgs(fresh.c_str());
  EXPECT_EQ(Call(ids::Save, args), S_OK);
  EXPECT_EQ(ReadAll(folder_ / "copy.avi"), clip);
  ASSERT_EQ(sink_->events.size(), 1u);
  EXPECT_EQ(sink_->events[0].id, event_ids::PercentSaveComplete);
  EXPECT_EQ(sink_->events[0].text, fresh);
  EXPECT_EQ(sink_->events[0].number, 100);
  ExpectStillTheSource();

  const fs::path existing = folder_ / "existing.avi";
  std::ofstream(existing) << "an older file, longer than nothing";
  DispatchArgs again = SaveArgs(existing.c_str());
  EXPECT_EQ(Call(ids::Save, again), S_OK);
  EXPECT_EQ(ReadAll(existing), clip);
  ASSERT_EQ(sink_->events.size(), 2u);
  EXPECT_EQ(sink_->events[1].text, existing.string());
  ExpectStillTheSource();
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"clip.avi", "copy.avi", "existing.avi"}));
}

TEST_F(FileOpsHost, SaveNeedsAPictureFirstAndThenFactorZero) {
  const std::string clip = WriteClip("clip.avi");
  const std::string target = (folder_ / "copy.avi").string();
  struct Case {
    const char* what;
    bool loaded;  // Load, else GetFileInfo only (a file but no picture)
    LONG factor;
    SCODE scode;
    UINT message;
  } cases[] = {
      {"no picture, factor 1", false, 1, Scode(MFT_NO_IMAGE_LOADED), IDS_ERR_NO_IMAGE_LOADED},
      {"no picture, factor 0", false, 0, Scode(MFT_NO_IMAGE_LOADED), IDS_ERR_NO_IMAGE_LOADED},
      {"factor 1", true, 1, Scode(MFT_INVALID_FARAMETER), IDS_ERR_INVALID_PARAMETER},
      {"factor -1", true, -1, Scode(MFT_INVALID_FARAMETER), IDS_ERR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.loaded ? Load(clip) : GetFileInfo(clip), S_OK) << c.what;
    sink_->events.clear();
    DispatchArgs args = SaveArgs(target.c_str(), c.factor);
    const Failure f = Failed(ids::Save, args);
    EXPECT_EQ(f.scode, c.scode) << c.what;
    EXPECT_EQ(f.description, Message(c.message)) << c.what;
    EXPECT_EQ(Property(ids::Pathname), clip) << c.what;
    EXPECT_FALSE(fs::exists(target)) << c.what;
    EXPECT_TRUE(sink_->events.empty()) << c.what;
    EXPECT_EQ(Call(ids::Clear), S_OK);
  }
}

TEST_F(SaveHost, EachCopyFailureReportsItsRowAndKeepsEverything) {
  fs::create_directory(folder_ / "folder");
  const std::string hard = (folder_ / "hard.avi").string();
  ASSERT_EQ(::link(source_.c_str(), hard.c_str()), 0);
  const std::string clip = ReadAll(source_);
  struct Case {
    const char* what;
    std::string target;
    SCODE scode;
    UINT message;
  } cases[] = {
      {"a folder that does not exist", (folder_ / "none" / "copy.avi").string(),
       Scode(MFT_INVALID_FILENAME), IDS_ERR_INVALID_FILENAME},
      {"onto itself", source_, Scode(MFT_FILE_IN_USE), IDS_ERR_FILE_IN_USE},
      {"onto itself by another name", hard, Scode(MFT_FILE_IN_USE), IDS_ERR_FILE_IN_USE},
      {"onto a folder", (folder_ / "folder").string(), Scode(MFT_FAILURE), IDS_ERR_FAILURE},
  };
  for (const Case& c : cases) {
    DispatchArgs args = SaveArgs(c.target.c_str());
    const Failure f = Failed(ids::Save, args);
    EXPECT_EQ(f.scode, c.scode) << c.what;
    // No path appended to any of these.
    EXPECT_EQ(f.description, Message(c.message)) << c.what;
    EXPECT_EQ(ReadAll(source_), clip) << c.what;
    ExpectStillTheSource();
  }
  // No target at all is a failure of the copy like any other.
  DispatchArgs none = SaveArgs(nullptr);
  EXPECT_EQ(Failed(ids::Save, none).scode, Scode(MFT_FAILURE));

  // The file the control represents has gone: the copy cannot open it.
  const fs::path moved = folder_ / "moved.avi";
  fs::rename(source_, moved);
  DispatchArgs gone = SaveArgs((folder_ / "copy.avi").c_str());
  const Failure f = Failed(ids::Save, gone);
  EXPECT_EQ(f.scode, Scode(MFT_FILE_OPEN_FAILED));
  EXPECT_EQ(f.description, Message(IDS_ERR_FILE_OPEN_FAILED));
  ExpectStillTheSource();

  EXPECT_TRUE(sink_->events.empty());
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"folder", "hard.avi", "moved.avi"}));
  EXPECT_TRUE(fs::is_empty(folder_ / "folder"));
}

// Runs Save from a child process (the control comes along with fork) and
// gives the parent the child's pid; the child exits with 0 when Save failed
// with `expected`, 1 when it succeeded, 2 otherwise.
pid_t SaveInChild(IDispatch* control, const std::string& target, SCODE expected,
                  void (*prepare)()) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  prepare();
  DispatchArgs args = SaveArgs(target.c_str());
  EXCEPINFO excep{};
  VARIANT result;
  VariantInit(&result);
  const HRESULT hr = kelvor::InvokeDispatch(control, ids::Save, DISPATCH_METHOD, args, &result, &excep);
  if (hr == S_OK) ::_exit(1);
  ::_exit(hr == DISP_E_EXCEPTION && excep.scode == expected ? 0 : 2);
}

// A full disk and a file size limit fail the same write; the limit is what
// a test can set.
TEST_F(SaveHost, AWriteTheSystemStopsIsAFileWriteFailureAndTheOldTargetStays) {
  const fs::path target = folder_ / "target.avi";
  std::ofstream(target) << "old target";
  const pid_t child = SaveInChild(control_.get(), target.string(), Scode(MFT_FILE_WRITE), [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64, 64};  // bytes: less than the clip
    (void)::setrlimit(RLIMIT_FSIZE, &limit);
  });
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(target), "old target");
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"clip.avi", "target.avi"}));
}

// Bytes the unnamed copy that `pid` is writing into `folder` holds, or -1
// while it has none open.
long long CopyInProgress(pid_t pid, const fs::path& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return -1;
  long long size = -1;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string fd = fds + "/" + entry->d_name;
    char link[4096] = {};
    const ssize_t n = ::readlink(fd.c_str(), link, sizeof link - 1);
    // An unnamed file shows as "<folder>/#<inode> (deleted)".
    if (n <= 0 || std::string(link).rfind(folder.string() + "/#", 0) != 0) continue;
    struct stat st {};
    if (::stat(fd.c_str(), &st) == 0) size = st.st_size;
  }
  ::closedir(dir);
  return size;
}

TEST_F(SaveHost, ACopyKilledHalfwayLeavesTheOldTargetWholeAndNoTemporaryFile) {
  // Where the file system has no unnamed files (overlayfs before Linux 6.6)
  // the copy has a hidden name while it is written, which a kill leaves.
  const int probe = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (probe < 0) GTEST_SKIP() << "no unnamed files in " << folder_;
  ::close(probe);
  // Made large after Load (the picture is already read): a sparse tail of
  // 2 GiB that the copy must read and write out.
  constexpr off_t kLarge = off_t{2} << 30;
  ASSERT_EQ(::truncate(source_.c_str(), kLarge), 0);
  const fs::path target = folder_ / "target.avi";
  std::ofstream(target) << "old target";
  const pid_t child = SaveInChild(control_.get(), target.string(), 0, [] {});
  ASSERT_GT(child, 0);

  long long seen = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    seen = CopyInProgress(child, folder_);
    if (seen >= (1 << 20)) break;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      // A file system that shares blocks between copies is done at once.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
          fs::file_size(target) == static_cast<std::uintmax_t>(kLarge))
        GTEST_SKIP() << "the copy was complete before it could be seen";
      FAIL() << "the copy ended before it was seen";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_GE(seen, 1 << 20) << "no copy in progress was seen";
  EXPECT_LT(seen, kLarge);
  EXPECT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(ReadAll(target), "old target");
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"clip.avi", "target.avi"}));
  EXPECT_EQ(fs::file_size(source_), static_cast<std::uintmax_t>(kLarge));
}

}  // namespace
