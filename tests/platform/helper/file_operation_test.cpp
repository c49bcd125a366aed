/*
 * Checks that CSHFileOperation::ShellDeleteFile moves a file into a trash folder beside a matching
 * info file, and that a refused or failed call leaves the file in place. The fixture points HOME
 * and XDG_DATA_HOME into a fresh temporary folder, so the home trash seen here belongs to the
 * test. Trash at the top of a mount needs another device: one test uses /dev/shm, another forks a
 * child for each case, which mounts its own tmpfs and sends failed checks back as text through a
 * pipe.
 */
#include <helper/file_operation.h>

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <regex>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kernel/errors.h>

#include "helper_test_support.h"

namespace {

using helpertest::Exists;
using helpertest::List;
using helpertest::MakeDir;
using helpertest::ReadFile;
using helpertest::RealPath;
using helpertest::ScopedEnv;
using helpertest::TempDir;
using helpertest::WriteFile;

using Names = std::vector<std::string>;

// The effective user id in decimal, as it ends names such as .Trash-1000.
std::string Uid() { return std::to_string(::geteuid()); }

// The three lines of a trash info file, with the date checked for its form
// and for being about now (local time).
void ExpectInfo(const std::string& infoFile, const std::string& path) {
  const std::optional<std::string> text = ReadFile(infoFile);
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but runs
  // on.
  ASSERT_TRUE(text.has_value()) << infoFile;
  std::smatch m;
  // regex_match has to cover the whole text, so an extra line or a missing final newline fails.
  // The matches in m point into text, which therefore has to outlive them.
  ASSERT_TRUE(
      std::regex_match(*text, m,
                       std::regex("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=(\\d{4}-\\d\\d-"
                                  "\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n")))
      << *text;
  EXPECT_EQ(m[1].str(), path);
  std::tm tm{};
  ASSERT_NE(::strptime(m[2].str().c_str(), "%Y-%m-%dT%H:%M:%S", &tm), nullptr);
  // Lets mktime work out daylight saving itself. The 0 left by the initialiser would read a summer
  // time as standard time, one hour too late, and age would come out near -3600.
  tm.tm_isdst = -1;
  const double age = std::difftime(std::time(nullptr), std::mktime(&tm));
  EXPECT_GE(age, -5.0);
  EXPECT_LE(age, 300.0);
}

// Permission bits of the path itself, a final symlink not followed. A missing path gives 0, so a
// masked comparison with 0 proves nothing unless the file is known to exist.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class TrashTest : public ::testing::Test {
 protected:
  // The data folder is deliberately not created, so the first delete has to make the parent of
  // Trash as well.
  TrashTest() : m_home("HOME", m_root / "home"), m_data("XDG_DATA_HOME", m_root / "data") {
    MakeDir(m_root / "home");
    MakeDir(m_root / "work");
  }

  std::string Trash() const { return m_root / "data/Trash"; }
  std::string Work() const { return m_root / "work"; }
  std::string MakeFile(const std::string& name, const std::string& content) const {
    const std::string path = Work() + "/" + name;
    WriteFile(path, content);
    return path;
  }

  // Has to stay the first member: the two variables below are built from its path, and they are
  // restored before the folder is removed because members are destroyed in reverse order.
  TempDir m_root{"helper-trash"};
  ScopedEnv m_home;
  ScopedEnv m_data;
};

TEST_F(TrashTest, MovesTheFileIntoTheHomeTrashWithItsInfo) {
  // The space and the percent sign show where escaping applies: the names in files/ and info/ stay
  // as they are, while Path= must carry %20 and %25.
  const std::string path = MakeFile("clip avi%.avi", "frames");
  CSHFileOperation op;
  // A new object already asks for a delete with undo; the flags below are added to that, not put
  // in its place.
  EXPECT_EQ(op.m_shfo.wFunc, FO_DELETE);
  EXPECT_EQ(op.m_shfo.fFlags, FOF_ALLOWUNDO);
  op.m_shfo.hwnd = 42;
  op.m_shfo.fFlags |= FOF_SILENT | FOF_NOCONFIRMATION;

  ASSERT_NE(op.ShellDeleteFile(path), FALSE) << GetLastError();
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(ReadFile(Trash() + "/files/clip avi%.avi"), "frames");
  EXPECT_EQ(List(Trash() + "/info"), Names{"clip avi%.avi.trashinfo"});
  // The expected folder goes through RealPath because the temporary folder may itself be reached
  // through a symlink, which Path= would have resolved.
  ExpectInfo(Trash() + "/info/clip avi%.avi.trashinfo", RealPath(Work()) + "/clip%20avi%25.avi");
  // Created for the user alone.
  EXPECT_EQ(ModeOf(Trash()), 0700u);
  EXPECT_EQ(ModeOf(Trash() + "/files"), 0700u);
  EXPECT_EQ(ModeOf(Trash() + "/info"), 0700u);
  EXPECT_EQ(ModeOf(Trash() + "/info/clip avi%.avi.trashinfo") & 077, 0u);

  // The structure records the call; the caller's settings stay.
  ASSERT_NE(op.m_shfo.pFrom, nullptr);
  // pFrom is a list of zero-terminated names closed by one more zero. For a path of length 1 the
  // name ends at index 1 and the list at index 2, hence size() + 1 below.
  EXPECT_EQ(std::string(op.m_shfo.pFrom), path);
  EXPECT_EQ(op.m_shfo.pFrom[path.size() + 1], '\0');  // list end
  EXPECT_EQ(op.m_shfo.hwnd, 42u);
  EXPECT_EQ(op.m_shfo.fFlags, FOF_ALLOWUNDO | FOF_SILENT | FOF_NOCONFIRMATION);
  EXPECT_EQ(op.m_shfo.fAnyOperationsAborted, FALSE);
}

TEST_F(TrashTest, HomeTrashIsUnderLocalShareWithoutAnAbsoluteDataHome) {
  for (const std::optional<std::string>& data :
       {std::optional<std::string>(), std::optional<std::string>("relative/data")}) {
    SCOPED_TRACE(data.value_or("(unset)"));
    // Hides the fixture's value for one pass; the destructor puts it back before the next.
    ScopedEnv env("XDG_DATA_HOME", data);
    const std::string path = MakeFile("a.avi", "x");
    CSHFileOperation op;
    ASSERT_NE(op.ShellDeleteFile(path), FALSE) << GetLastError();
    const std::string trash = m_root / "home/.local/share/Trash";
    EXPECT_EQ(List(trash + "/files"), Names{"a.avi"});
    // Both parts have to go, or the second pass would find the name taken and store the file as
    // a.avi.2.
    ASSERT_EQ(::unlink((trash + "/files/a.avi").c_str()), 0);
    ASSERT_EQ(::unlink((trash + "/info/a.avi.trashinfo").c_str()), 0);
  }
  // The fixture's own data folder must not have been used in either pass.
  EXPECT_FALSE(Exists(Trash()));
}

TEST_F(TrashTest, NameCollisionsTakeTheNextNumber) {
  // One object serves all the deletes, so this also shows that a call leaves it fit for the next.
  CSHFileOperation op;
  std::vector<std::string> sources;
  for (int i = 0; i < 3; ++i) {
    const std::string dir = Work() + "/d" + std::to_string(i);
    MakeDir(dir);
    sources.push_back(dir + "/clip.avi");
    WriteFile(sources.back(), "copy" + std::to_string(i));
    ASSERT_NE(op.ShellDeleteFile(sources.back()), FALSE) << GetLastError();
  }
  // A file left in files/ without its info (another program's crash) keeps
  // its place too.
  WriteFile(Trash() + "/files/clip.avi.4", "orphan");
  // clip.avi.4.trashinfo is free but clip.avi.4 in files/ is not, so the file has to move on to
  // number 5; taking 4 would overwrite the orphan.
  const std::string last = MakeFile("clip.avi", "copy3");
  ASSERT_NE(op.ShellDeleteFile(last), FALSE) << GetLastError();

  EXPECT_EQ(List(Trash() + "/files"),
            (Names{"clip.avi", "clip.avi.2", "clip.avi.3", "clip.avi.4", "clip.avi.5"}));
  // List sorts by character and digits come before letters, which puts the unnumbered
  // clip.avi.trashinfo last.
  EXPECT_EQ(List(Trash() + "/info"), (Names{"clip.avi.2.trashinfo", "clip.avi.3.trashinfo",
                                            "clip.avi.5.trashinfo", "clip.avi.trashinfo"}));
  EXPECT_EQ(ReadFile(Trash() + "/files/clip.avi.4"), "orphan");
  EXPECT_EQ(ReadFile(Trash() + "/files/clip.avi.3"), "copy2");
  EXPECT_EQ(ReadFile(Trash() + "/files/clip.avi.5"), "copy3");
  ExpectInfo(Trash() + "/info/clip.avi.2.trashinfo", RealPath(Work()) + "/d1/clip.avi");
  ExpectInfo(Trash() + "/info/clip.avi.5.trashinfo", RealPath(Work()) + "/clip.avi");
}

TEST_F(TrashTest, SymlinkGoesItselfAndRelativePathsAreAbsoluteInTheInfo) {
  const std::string target = MakeFile("target.avi", "data");
  // The link's text is relative, so it can be compared unchanged after the move.
  ASSERT_EQ(::symlink("target.avi", (Work() + "/link.avi").c_str()), 0);
  // Through a symlinked folder, Path= names the real one.
  ASSERT_EQ(::symlink(Work().c_str(), (m_root / "alias").c_str()), 0);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(m_root.Path().c_str()), 0);
  CSHFileOperation op;
  // The result is kept and checked only after the working folder is back. An ASSERT returning in
  // between would leave later tests in a folder that is about to be removed.
  const BOOL ok = op.ShellDeleteFile("alias/link.avi");
  ASSERT_EQ(::chdir(cwd), 0);
  ASSERT_NE(ok, FALSE) << GetLastError();

  EXPECT_FALSE(Exists(Work() + "/link.avi"));
  EXPECT_EQ(ReadFile(target), "data");
  char link[256] = {};
  // readlink writes no terminating zero; reading one byte less than the zero-filled buffer holds
  // leaves one in place.
  ASSERT_GT(::readlink((Trash() + "/files/link.avi").c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "target.avi");
  // Only the folder part is resolved: alias becomes the real work folder, but link.avi is not
  // replaced by target.avi.
  ExpectInfo(Trash() + "/info/link.avi.trashinfo", RealPath(Work()) + "/link.avi");
}

TEST_F(TrashTest, RefusesWhatIsNotAFile) {
  MakeDir(Work() + "/folder");
  WriteFile(Work() + "/folder/inside", "x");
  struct Case {
    std::string path;
    DWORD error;
  };
  // A folder is denied however it is spelled, with a trailing slash or through "..". A missing
  // last name and a missing folder on the way give different codes.
  const Case cases[] = {
      {Work() + "/folder", ERROR_ACCESS_DENIED},
      {Work() + "/folder/", ERROR_ACCESS_DENIED},
      {Work() + "/folder/..", ERROR_ACCESS_DENIED},
      {Work() + "/missing.avi", ERROR_FILE_NOT_FOUND},
      {Work() + "/nofolder/x.avi", ERROR_PATH_NOT_FOUND},
      {"", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CSHFileOperation op;
    SetLastError(0);
    EXPECT_EQ(op.ShellDeleteFile(c.path), FALSE);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(ReadFile(Work() + "/folder/inside"), "x");
  // Refusal must come before any trash folder is made.
  EXPECT_FALSE(Exists(Trash()));
}

TEST_F(TrashTest, FileStaysWhenTheHomeTrashCannotTakeIt) {
  const std::string path = MakeFile("keep.avi", "data");
  CSHFileOperation op;

  // A file where the trash folder belongs.
  MakeDir(m_root / "data");
  // WriteFile creates no parent folders, so data has to exist before a plain file can take the
  // name Trash.
  WriteFile(Trash(), "not a folder");
  SetLastError(0);
  EXPECT_EQ(op.ShellDeleteFile(path), FALSE);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(ReadFile(path), "data");
  EXPECT_EQ(ReadFile(Trash()), "not a folder");

  // files/ is a file: nothing may be left in info/ either.
  ASSERT_EQ(::unlink(Trash().c_str()), 0);
  MakeDir(Trash(), 0700);
  MakeDir(Trash() + "/info", 0700);
  // Here Trash and info/ are usable and only files/ is not, so an info file written first would
  // have to be taken back.
  WriteFile(Trash() + "/files", "not a folder");
  EXPECT_EQ(op.ShellDeleteFile(path), FALSE);
  EXPECT_EQ(ReadFile(path), "data");
  EXPECT_EQ(List(Trash() + "/info"), Names{});
}

TEST_F(TrashTest, FailedMoveRemovesItsInfoAgain) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  const std::string path = MakeFile("keep.avi", "data");
  // Cuts the last name off, so .../data/Trash gives .../data, and only Trash itself is left for
  // the call to create.
  MakeDir(Trash().substr(0, Trash().rfind('/')));
  CSHFileOperation op;
  // Renaming removes an entry from the source folder and needs write permission there, so the
  // failure comes from the move and not from preparing the trash.
  ASSERT_EQ(::chmod(Work().c_str(), 0555), 0);  // the name cannot leave this folder
  SetLastError(0);
  EXPECT_EQ(op.ShellDeleteFile(path), FALSE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Write permission has to return before the second half, where the trash alone must be the cause
  // of the failure.
  ASSERT_EQ(::chmod(Work().c_str(), 0755), 0);
  EXPECT_EQ(ReadFile(path), "data");
  EXPECT_EQ(List(Trash() + "/info"), Names{});

  // Trash and info/ exist because the failed call above made them. That these chmod calls succeed
  // also shows that the empty list was not that of a missing folder.
  ASSERT_EQ(::chmod(Trash().c_str(), 0500), 0);
  ASSERT_EQ(::chmod((Trash() + "/info").c_str(), 0500), 0);
  EXPECT_EQ(op.ShellDeleteFile(path), FALSE);
  EXPECT_EQ(ReadFile(path), "data");
}

// A file on another device than the home trash goes to the trash at the top
// of its own mount; /dev/shm is one such mount on most machines.
TEST_F(TrashTest, FileOnAnotherDeviceGoesToItsMountsTrash) {
  struct stat shm {
  }, here{};
  if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no writable /dev/shm";
  ASSERT_EQ(::stat(m_root.Path().c_str(), &here), 0);
  // On the same device the home trash could take the file by a plain rename, and the mount's trash
  // would not be tested.
  if (shm.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm is on the test folder's device";

  std::string path = "/dev/shm/kelvor-helper-XXXXXX";
  // mkstemp writes the final name over the X characters, so path holds the real name from here on.
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "shm", 3), 3);
  ::close(fd);
  const std::string name = path.substr(path.rfind('/') + 1);
  struct stat shared {};
  // Works out which folder to expect: a shared .Trash counts only as a real folder with the sticky
  // bit, and lstat keeps a symlink from passing as one. For user 1000 the result is
  // /dev/shm/.Trash/1000 or else /dev/shm/.Trash-1000.
  const bool useShared = ::lstat("/dev/shm/.Trash", &shared) == 0 && S_ISDIR(shared.st_mode) &&
                         (shared.st_mode & S_ISVTX) != 0;
  const std::string trash = useShared ? "/dev/shm/.Trash/" + Uid() : "/dev/shm/.Trash-" + Uid();
  const bool trashExisted = Exists(trash);

  CSHFileOperation op;
  const BOOL ok = op.ShellDeleteFile(path);
  // Everything to be checked is read before the clean-up and asserted after it, since an ASSERT in
  // between would return and leave files in /dev/shm.
  const std::optional<std::string> moved = ReadFile(trash + "/files/" + name);
  const std::string info = trash + "/info/" + name + ".trashinfo";
  if (ok) ExpectInfo(info, name);  // relative to the top folder
  // Leave the shared trash as it was found, whatever happened.
  ::unlink((trash + "/files/" + name).c_str());
  ::unlink(info.c_str());
  ::unlink(path.c_str());
  // A trash that was there before is kept. rmdir also fails on a folder with entries, so files put
  // there meanwhile by others survive.
  if (!trashExisted) {
    ::rmdir((trash + "/files").c_str());
    ::rmdir((trash + "/info").c_str());
    ::rmdir(trash.c_str());
  }
  ASSERT_NE(ok, FALSE) << GetLastError();
  EXPECT_EQ(moved, "shm");
  EXPECT_FALSE(Exists(Trash() + "/files/" + name));
}

// Runs body in a child process that has a tmpfs of its own mounted at
// mountPoint, so that the top folder of a mount is ours to arrange. The child
// reports failed checks as text; exit code 77 means no private mount could
// be made, 78 that the case does not apply to this user.
constexpr int kNoNamespace = 77;
constexpr int kNotApplicable = 78;

// Opens an existing file and passes the text in one write, as the kernel requires for the id maps;
// a short write counts as failure.
bool WriteText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Returns the child's exit code, or -1 when the pipe, the fork or the wait fails or a signal ends
// the child. The mounts go with the child's namespace, so the parent sees mountPoint as an empty
// folder throughout.
int RunWithPrivateMount(const std::string& mountPoint, const std::function<int(std::string&)>& body,
                        std::string* failures) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -1;
  // Both ids are read before unshare, because inside a new user namespace they read as the
  // overflow id until the maps are written.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    if (uid == 0) {
      // _exit skips the exit handlers and stdio buffers that fork copied from the parent, which
      // would otherwise run or be flushed twice.
      if (::unshare(CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
    } else {
      // Without root, a new user namespace is what gives the child the right to mount.
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(kNoNamespace);
      // Map ourselves to ourselves, so file owners read the same inside.
      (void)WriteText("/proc/self/setgroups", "deny");
      // A map line holds the inside id, the outside id and a count, so "1000 1000 1" maps one user
      // to itself. The kernel takes an unprivileged gid_map only after setgroups was set to deny,
      // hence the order.
      if (!WriteText("/proc/self/uid_map",
                     std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
          !WriteText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        ::_exit(kNoNamespace);
    }
    // The existing mounts are made private first; under shared propagation the new tmpfs could
    // appear outside the child too.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("kelvor-test", mountPoint.c_str(), "tmpfs", 0, "mode=0755") != 0)
      ::_exit(kNoNamespace);
    std::string text;
    const int code = body(text);
    (void)!::write(pipeFds[1], text.data(), text.size());
    ::_exit(code);
  }
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n = 0;
  // Reads to the end before waiting. A child with more text than the pipe holds would block in
  // write while the parent blocked in waitpid. The end is reached only because the parent closed
  // its own write end.
  while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0)
    failures->append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Appends to a string named out, which has to be in scope, and carries on after a failure. An
// EXPECT would record its result in the child's copy of memory, where the parent cannot see it.
#define CHILD_CHECK(cond)                                                                  \
  do {                                                                                     \
    if (!(cond)) out += std::string("line ") + std::to_string(__LINE__) + ": " #cond "\n"; \
  } while (0)

// prepare is a plain function pointer, so the lambdas in the table cannot capture. It runs in the
// child after "my sub/clip.avi" was written, which the busy-file case relies on.
struct TopCase {
  const char* what;
  // Arranges the mount's top folder; false when it cannot apply here.
  bool (*prepare)(const std::string& top);
  // The trash folder that must take the file, relative to the top, with
  // UID for the user's number; nullptr when none may.
  const char* trash;
};

std::string WithUid(std::string text) {
  const std::size_t at = text.find("UID");
  if (at != std::string::npos) text.replace(at, 3, Uid());
  return text;
}

// Each row starts on an empty tmpfs of its own, so no row sees what another arranged.
const TopCase kTopCases[] = {
    {"no shared trash: the user's own folder is made", [](const std::string&) { return true; },
     ".Trash-UID"},
    {"sticky shared trash",
     [](const std::string& top) {
       MakeDir(top + "/.Trash", 01777);
       return true;
     },
     ".Trash/UID"},
    {"shared trash without the sticky bit is passed over",
     [](const std::string& top) {
       MakeDir(top + "/.Trash", 0777);
       return true;
     },
     ".Trash-UID"},
    {"symlinked shared trash is passed over",
     [](const std::string& top) {
       // The target has the sticky bit and would qualify if the link were followed, so the link
       // alone is the reason to pass it over.
       MakeDir(top + "/elsewhere", 01777);
       return ::symlink("elsewhere", (top + "/.Trash").c_str()) == 0;
     },
     ".Trash-UID"},
    {"symlinked shared trash and a file as the user's folder: nothing takes it",
     [](const std::string& top) {
       MakeDir(top + "/elsewhere", 01777);
       // With the shared trash passed over, a plain file also blocks the fallback name, and no
       // candidate is left.
       WriteFile(top + "/.Trash-" + Uid(), "file");
       return ::symlink("elsewhere", (top + "/.Trash").c_str()) == 0;
     },
     nullptr},
    {"the user's folder as a symlink is refused",
     [](const std::string& top) {
       // The target belongs to the user and has mode 0700, so only being a symlink rules it out.
       MakeDir(top + "/elsewhere", 0700);
       return ::symlink("elsewhere", (top + "/.Trash-" + Uid()).c_str()) == 0;
     },
     nullptr},
    {"files/ as a symlink is refused",
     [](const std::string& top) {
       const std::string own = top + "/.Trash-" + Uid();
       MakeDir(own, 0700);
       MakeDir(own + "/info", 0700);
       MakeDir(top + "/elsewhere", 0700);
       // The link is resolved from the user's folder, so ../elsewhere leads to top/elsewhere,
       // which must stay empty.
       return ::symlink("../elsewhere", (own + "/files").c_str()) == 0;
     },
     nullptr},
    {"another user's folder is refused",
     [](const std::string& top) {
       const std::string own = top + "/.Trash-" + Uid();
       // Mode 0777 would let this user write there, so ownership has to decide. Where chown to a
       // foreign id is not permitted, the row counts as not applicable.
       MakeDir(own, 0777);
       return ::chown(own.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) == 0;
     },
     nullptr},
    {"a busy file: the move fails after the info is written",
     [](const std::string& top) {
       // A file mounted over the one to trash cannot be renamed (EBUSY).
       WriteFile(top + "/cover", "cover");
       return ::mount((top + "/cover").c_str(), (top + "/my sub/clip.avi").c_str(), nullptr,
                      MS_BIND, nullptr) == 0;
     },
     nullptr},
};

TEST_F(TrashTest, MountTopFolderTrashFollowsTheRules) {
  int ran = 0;
  for (const TopCase& c : kTopCases) {
    SCOPED_TRACE(c.what);
    const std::string top = m_root / ("mnt" + std::to_string(ran++));
    MakeDir(top);
    std::string failures;
    const int code = RunWithPrivateMount(
        top,
        [&](std::string& out) {
          MakeDir(top + "/my sub");
          const std::string file = top + "/my sub/clip.avi";
          WriteFile(file, "frames");
          if (!c.prepare(top)) return kNotApplicable;
          CSHFileOperation op;
          const BOOL ok = op.ShellDeleteFile(file);
          if (c.trash == nullptr) {
            CHILD_CHECK(ok == FALSE);
            CHILD_CHECK(GetLastError() != 0);
            // Asks only for readable content, because in the busy-file case the bind mount shows
            // the text of cover in place of "frames".
            CHILD_CHECK(ReadFile(file).has_value());
            const std::string own = top + "/.Trash-" + Uid();
            // Both an absent info/ and an empty one are fine; a leftover info file would describe
            // a file that was not moved.
            CHILD_CHECK(!Exists(own + "/info") || List(own + "/info").empty());
            CHILD_CHECK(!Exists(top + "/elsewhere") || List(top + "/elsewhere").empty());
            return 0;
          }
          const std::string trash = top + "/" + WithUid(c.trash);
          CHILD_CHECK(ok != FALSE);
          CHILD_CHECK(!Exists(file));
          CHILD_CHECK(ReadFile(trash + "/files/clip.avi") == std::optional<std::string>("frames"));
          const std::optional<std::string> info = ReadFile(trash + "/info/clip.avi.trashinfo");
          // Path= is relative to the mount's top folder, and the slash between the escaped parts
          // stays a slash.
          CHILD_CHECK(info.has_value() &&
                      info->find("\nPath=my%20sub/clip.avi\n") != std::string::npos);
          CHILD_CHECK(ModeOf(trash) == 0700u);
          CHILD_CHECK(!Exists(top + "/elsewhere") || List(top + "/elsewhere").empty());
          CHILD_CHECK(!Exists(m_root / "data/Trash/files/clip.avi"));
          return 0;
        },
        &failures);
    // Every row needs the same kind of mount, so the first refusal ends the whole test.
    if (code == kNoNamespace) GTEST_SKIP() << "no private mount namespace for this user";
    if (code == kNotApplicable) continue;
    // The body returns 0 even when checks failed, since failures reports those; the code catches a
    // child that crashed or was not started.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(failures, "");
  }
}

}  // namespace
