// CopyFileA and MoveFileA on real files: what ends up where, what is left
// untouched when they refuse, the error each failure reports, and that no
// temporary file is ever left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

#include <kernel/errors.h>
#include <kernel/file.h>

#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using kelvor::test::TempDir;

void Write(const fs::path& p, const std::string& text) { kelvor::test::WriteText(p, text); }
std::string Read(const fs::path& p) { return kelvor::test::ReadText(p); }

// A set, because directory iteration has no fixed order. Comparing the whole set also exposes a
// leftover file whose name the test could not predict.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Follows symbolic links, so it describes the file a link names. On failure it records a test
// failure and returns a zeroed struct, so the caller continues with zeros.
struct stat Stat(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own dir_ and the
// exact folder listings are not disturbed by other tests.
class FileOps : public ::testing::Test {
 protected:
  fs::path Path(const char* name) const { return dir_.path() / name; }
  TempDir dir_;
};

TEST_F(FileOps, CopyReplacesTheTargetInOneStepWithTheSourcesModeAndTime) {
  Write(Path("src"), "new contents");
  ASSERT_EQ(::chmod(Path("src").c_str(), 0640), 0);
  // The first entry is the access time and the second the modification time. The 500 nanoseconds
  // reveal a copy that keeps whole seconds only.
  const timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, Path("src").c_str(), times, 0), 0);
  Write(Path("dst"), "old contents, longer than the new");
  // A second name of the old target: a copy written into the target in
  // place would change what it shows too.
  ASSERT_EQ(::link(Path("dst").c_str(), Path("old").c_str()), 0);

  ASSERT_TRUE(CopyFileA(Path("src").c_str(), Path("dst").c_str(), FALSE));
  EXPECT_EQ(Read(Path("dst")), "new contents");
  // The second name still shows the old text, so the copy became a new file that took over the
  // name dst, and the old file's data was not written to.
  EXPECT_EQ(Read(Path("old")), "old contents, longer than the new");
  const struct stat st = Stat(Path("dst"));
  // The mask drops the file-type bits that st_mode also carries and keeps the permission and
  // set-id bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
  EXPECT_EQ(Read(Path("src")), "new contents");
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"src", "dst", "old"}));
  // A successful copy leaves no detail text; the failure cases further down expect some.
  EXPECT_EQ(kelvor::LastFileErrorDetail(), "");

  // A new target, by a relative path, and an empty source.
  Write(Path("empty"), "");
  // The working directory belongs to the whole process, so it is put back before anything else is
  // checked. The copy uses EXPECT rather than ASSERT because an early return would leave later
  // tests in this folder.
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  EXPECT_TRUE(CopyFileA("empty", "fresh", TRUE));
  fs::current_path(previous);
  EXPECT_TRUE(fs::exists(Path("fresh")));
  EXPECT_EQ(fs::file_size(Path("fresh")), 0u);
}

TEST_F(FileOps, CopyOntoTheSameFileIsRefusedWhateverItsName) {
  Write(Path("a"), "keep me");
  fs::create_directory(Path("sub"));
  ASSERT_EQ(::link(Path("a").c_str(), Path("hard").c_str()), 0);
  fs::create_symlink(Path("a"), Path("soft"));
  // The four targets are the same name, a detour through a folder, a hard link and a symbolic
  // link. Comparing path strings would catch only the first, and a hard link can be recognised
  // only by the identity of the file.
  for (const fs::path& target :
       {Path("a"), dir_.path() / "sub" / ".." / "a", Path("hard"), Path("soft")}) {
    // Clearing the last error first means the expected code must have been set by this call and
    // not by the previous round.
    SetLastError(0);
    EXPECT_FALSE(CopyFileA(Path("a").c_str(), target.c_str(), FALSE)) << target;
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION) << target;
    EXPECT_EQ(Read(Path("a")), "keep me");
  }
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"a", "sub", "hard", "soft"}));
}

TEST_F(FileOps, CopyThroughALinkReplacesTheFileItNames) {
  Write(Path("src"), "new");
  Write(Path("real"), "old");
  // A relative link is resolved from the folder that holds it, not from the working directory. The
  // copy has to find "real" that way.
  fs::create_symlink("real", Path("link"));
  ASSERT_TRUE(CopyFileA(Path("src").c_str(), Path("link").c_str(), FALSE));
  // Renaming a finished copy over the link's own name would turn the link into a plain file and
  // leave "real" with its old text.
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_EQ(Read(Path("real")), "new");
}

TEST_F(FileOps, CopyFailuresReportTheirErrorAndLeaveEverythingAsItWas) {
  Write(Path("src"), "source");
  Write(Path("dst"), "target");
  fs::create_directory(Path("folder"));
  // A pipe exists and is neither a regular file nor a folder, so it tests that the copy looks at
  // the file type, both as source and as target.
  ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
  const std::string src = Path("src").string();
  // Each case pairs a call with the one error it must report. A missing last component of the
  // source gives ERROR_FILE_NOT_FOUND and a missing folder on the way gives ERROR_PATH_NOT_FOUND.
  // The 300-character name exceeds the usual limit of 255 and counts as a path error too.
  struct Case {
    const char* what;
    std::string from, to;
    BOOL failIfExists;
    DWORD error;
  } cases[] = {
      {"missing source", Path("nothing").string(), Path("x").string(), FALSE, ERROR_FILE_NOT_FOUND},
      {"source in a missing folder", Path("no/src").string(), Path("x").string(), FALSE,
       ERROR_PATH_NOT_FOUND},
      {"target in a missing folder", src, Path("no/x").string(), FALSE, ERROR_PATH_NOT_FOUND},
      {"target below a file", src, Path("dst/x").string(), FALSE, ERROR_PATH_NOT_FOUND},
      {"target is a folder", src, Path("folder").string(), FALSE, ERROR_ACCESS_DENIED},
      {"target names a folder", src, Path("folder").string() + "/", FALSE, ERROR_ACCESS_DENIED},
      {"target is a pipe", src, Path("pipe").string(), FALSE, ERROR_ACCESS_DENIED},
      {"source is a folder", Path("folder").string(), Path("x").string(), FALSE, ERROR_ACCESS_DENIED},
      // Opened without blocking: a pipe without a writer would hang here.
      {"source is a pipe", Path("pipe").string(), Path("x").string(), FALSE, ERROR_ACCESS_DENIED},
      {"existing target refused", src, Path("dst").string(), TRUE, ERROR_FILE_EXISTS},
      {"name too long", src, Path("").string() + std::string(300, 'n'), FALSE, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(CopyFileA(c.from.c_str(), c.to.c_str(), c.failIfExists)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_NE(kelvor::LastFileErrorDetail(), "") << c.what;
  }
  SetLastError(0);
  // Null names are checked apart from the table, since its std::string fields cannot hold a null
  // pointer.
  EXPECT_FALSE(CopyFileA(nullptr, src.c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CopyFileA(src.c_str(), nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  EXPECT_EQ(Read(Path("src")), "source");
  EXPECT_EQ(Read(Path("dst")), "target");
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"src", "dst", "folder", "pipe"}));
  // The two cases aimed at the folder must not have put a copy, or a temporary file, inside it.
  EXPECT_TRUE(fs::is_empty(Path("folder")));
}

TEST_F(FileOps, CopyOntoAReadOnlyTargetIsRefused) {
  // Permission bits do not stop root, so the refusal could not be told apart from a missing check.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
  Write(Path("src"), "source");
  Write(Path("dst"), "target");
  // Replacing a file by rename needs write permission on its folder, not on the file. Mode 0444
  // alone would not stop that, so the copy has to check the target itself.
  ASSERT_EQ(::chmod(Path("dst").c_str(), 0444), 0);
  EXPECT_FALSE(CopyFileA(Path("src").c_str(), Path("dst").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(Path("dst")), "target");
}

// A write that the system stops halfway (the file size limit stands in for
// a full disk: both fail the write) is a write fault, and the old target
// and the folder stay as they were.
TEST_F(FileOps, AWriteStoppedHalfwayIsAWriteFaultAndLeavesTheOldTarget) {
  Write(Path("src"), std::string(256 * 1024, 'x'));
  Write(Path("dst"), "target");
  // The size limit applies to the whole process, and a lowered hard limit cannot be raised again
  // without privilege. A child takes the limit with it when it ends, and the parent can still
  // write its files.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process. When it is ignored, the write that passes the limit
    // fails with an error the copy can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The source is 256 KiB and the limit 64 KiB, so the copy begins normally and fails after
    // about a quarter of the data.
    const rlimit limit{64 * 1024, 64 * 1024};
    // The exit status tells the parent what happened: 100 if the limit could not be set, 101 if
    // the copy succeeded, 102 for a wrong error code and 0 for the expected fault. The child
    // leaves through _exit so that it does not run the rest of the test and the fixture's clean-up
    // on the parent's folder.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
    const BOOL ok = CopyFileA(Path("src").c_str(), Path("dst").c_str(), FALSE);
    ::_exit(ok ? 101 : GetLastError() == ERROR_WRITE_FAULT ? 0 : 102);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The exit status means something only after a normal exit; a child killed by a signal fails
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(Path("dst")), "target");
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"src", "dst"}));
}

TEST_F(FileOps, MoveRenamesButNeverReplaces) {
  Write(Path("a"), "a");
  Write(Path("b"), "b");
  EXPECT_FALSE(MoveFileA(Path("a").c_str(), Path("b").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Read(Path("a")), "a");
  EXPECT_EQ(Read(Path("b")), "b");

  // Its own name, also spelled another way: nothing to do.
  fs::create_directory(Path("sub"));
  // A move onto itself succeeds, although the target name exists. The existence check must
  // therefore recognise the same file before it refuses.
  EXPECT_TRUE(MoveFileA(Path("a").c_str(), Path("a").c_str()));
  EXPECT_TRUE(MoveFileA(Path("a").c_str(), (dir_.path() / "sub" / ".." / "a").c_str()));
  EXPECT_EQ(Read(Path("a")), "a");

  // A change of case only is a real rename here. The check that "a" is gone relies on a
  // case-sensitive file system.
  ASSERT_TRUE(MoveFileA(Path("a").c_str(), Path("A").c_str()));
  EXPECT_EQ(Read(Path("A")), "a");
  EXPECT_FALSE(fs::exists(Path("a")));

  // Moving onto a folder reports ERROR_ALREADY_EXISTS, where copying onto one reports
  // ERROR_ACCESS_DENIED. The sources use "A" because "a" no longer exists at this point.
  struct Case {
    const char* what;
    std::string from, to;
    DWORD error;
  } cases[] = {
      {"missing source", Path("nothing").string(), Path("x").string(), ERROR_FILE_NOT_FOUND},
      {"source in a missing folder", Path("no/a").string(), Path("x").string(), ERROR_PATH_NOT_FOUND},
      {"target in a missing folder", Path("A").string(), Path("no/x").string(), ERROR_PATH_NOT_FOUND},
      {"onto a folder", Path("A").string(), Path("sub").string(), ERROR_ALREADY_EXISTS},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(MoveFileA(c.from.c_str(), c.to.c_str())) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  EXPECT_FALSE(MoveFileA(nullptr, Path("x").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Names(dir_.path()), (std::set<std::string>{"A", "b", "sub"}));
}

// /dev/shm is a memory file system on every Linux we run on: a move there
// from the test folder crosses file systems.
class CrossDeviceMove : public FileOps {
 protected:
  void SetUp() override {
    struct stat shm {};
    // A different device number proves that the two folders are on different file systems. On the
    // same one a plain rename would work and the copying path would go untested, so the test is
    // skipped.
    if (::stat("/dev/shm", &shm) != 0 || shm.st_dev == Stat(dir_.path()).st_dev)
      GTEST_SKIP() << "no second file system at /dev/shm";
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/dev/shm/kelvor-move-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    other_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // TearDown also runs after a skip or a failed SetUp, when other_ is still empty and there is
    // nothing to remove. The error_code overload keeps a failed removal from throwing.
    if (!other_.empty()) fs::remove_all(other_, ec);
  }
  fs::path other_;
};

TEST_F(CrossDeviceMove, AFileIsCopiedThenRemovedAndNeverReplacesAnything) {
  Write(Path("clip"), "frames");
  // An unusual mode that the common umasks would not produce, so finding it on the moved file
  // shows that it was carried over.
  ASSERT_EQ(::chmod(Path("clip").c_str(), 0604), 0);
  Write(other_ / "taken", "theirs");
  // The refusal must leave both sides whole: the source is still there and the other file keeps
  // its contents.
  EXPECT_FALSE(MoveFileA(Path("clip").c_str(), (other_ / "taken").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Read(Path("clip")), "frames");
  EXPECT_EQ(Read(other_ / "taken"), "theirs");

  ASSERT_TRUE(MoveFileA(Path("clip").c_str(), (other_ / "clip").c_str()));
  EXPECT_FALSE(fs::exists(Path("clip")));
  EXPECT_EQ(Read(other_ / "clip"), "frames");
  EXPECT_EQ(Stat(other_ / "clip").st_mode & 0777, 0604u);

  // The link itself has to move, not the file it names. Its text stays "clip", which names nothing
  // in the new folder because that file was moved away. is_symlink and read_symlink look at the
  // link only, so the checks work on a dangling one.
  fs::create_symlink("clip", other_ / "link");
  ASSERT_TRUE(MoveFileA((other_ / "link").c_str(), Path("link").c_str()));
  EXPECT_TRUE(fs::is_symlink(Path("link")));
  EXPECT_EQ(fs::read_symlink(Path("link")), "clip");

  // A copy across file systems replaces its target just the same.
  Write(Path("new"), "newer");
  ASSERT_TRUE(CopyFileA(Path("new").c_str(), (other_ / "taken").c_str(), FALSE));
  EXPECT_EQ(Read(other_ / "taken"), "newer");

  fs::create_directory(Path("folder"));
  // A folder is not copied across file systems: the move is refused and the folder stays.
  EXPECT_FALSE(MoveFileA(Path("folder").c_str(), (other_ / "folder").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(fs::is_directory(Path("folder")));
  // "link" has left this folder and no "folder" or temporary file has appeared in it.
  EXPECT_EQ(Names(other_), (std::set<std::string>{"clip", "taken"}));
}

}  // namespace
