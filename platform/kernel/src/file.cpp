#include <kernel/file.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <kernel/errors.h>
#include <kernel/fault.h>

namespace {

thread_local std::string t_detail;

// Bytes of the target's name kept in a temporary name, so that the prefix
// and the suffix still fit into one directory entry.
constexpr std::size_t kMaxNameInTemporary = NAME_MAX - 64;
// One copy_file_range or read/write step; large enough that the system
// calls cost nothing next to the disk, small enough to allocate once.
constexpr std::size_t kCopyChunk = std::size_t{1} << 20;
// Temporary names tried before giving up (each is unique to the process
// already; a clash means another program chose the same name).
constexpr int kMaxTemporaryAttempts = 100;

std::atomic<unsigned> g_temporaryCounter{0};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  void Reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd = -1;
};

DWORD FromErrno(int e, bool writing) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_WRITE_FAULT;
    case EIO: return writing ? ERROR_WRITE_FAULT : ERROR_READ_FAULT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EEXIST:
    case ENOTEMPTY: return ERROR_ALREADY_EXISTS;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ELOOP: return ERROR_BAD_PATHNAME;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
  }
}

// Records what failed and sets the last error; FALSE for the caller to return.
BOOL Fail(DWORD code, const std::string& step, const std::string& path, int err) {
  t_detail = step + " " + path + ": " + (err != 0 ? std::strerror(err) : "refused");
  SetLastError(code);
  return FALSE;
}

struct Place {
  std::string folder;
  std::string name;
};

Place Split(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return {".", path};
  if (cut == 0) return {"/", path.substr(1)};
  return {path.substr(0, cut), path.substr(cut + 1)};
}

bool IsFolderName(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// A missing file, or a missing (or not a) folder above it: Windows tells
// them apart, and hosts report them differently.
DWORD MissingError(const std::string& path) {
  const Place place = Split(path);
  struct stat st {};
  if (::stat(place.folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

std::string TemporaryName(const std::string& name) {
  std::string kept = name.substr(0, kMaxNameInTemporary);
  // Never end inside a UTF-8 sequence.
  while (kept.size() < name.size() && !kept.empty() &&
         (static_cast<unsigned char>(name[kept.size()]) & 0xC0) == 0x80)
    kept.pop_back();
  return "." + kept + ".kelvor-" + std::to_string(::getpid()) + "-" +
         std::to_string(g_temporaryCounter.fetch_add(1));
}

struct IoError {
  int err = 0;
  bool writing = false;
};

IoError WriteAll(int out, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = KELVOR_FAULT(FileWrite) ? (errno = EIO, -1) : ::write(out, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, true};
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Everything from in's position to its end, appended to out.
IoError CopyData(int in, int out) {
  bool plain = false;
  bool copiedAny = false;
  while (!plain) {
    const ssize_t n = KELVOR_FAULT(FileWrite) ? (errno = EIO, -1)
                                              : ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
    if (n > 0) {
      copiedAny = true;
      continue;
    }
    // Some file systems answer 0 for files whose size they do not know
    // (procfs and the like): let read say whether it is the end.
    if (n == 0 && copiedAny) return {};
    if (n == 0) {
      plain = true;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EBADF) {
      plain = true;
      break;
    }
    return {errno, true};
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyChunk]);
  if (!buffer) return {ENOMEM, false};
  for (;;) {
    const ssize_t n = KELVOR_FAULT(FileRead) ? (errno = EIO, -1) : ::read(in, buffer.get(), kCopyChunk);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, false};
    }
    if (const IoError e = WriteAll(out, buffer.get(), static_cast<std::size_t>(n)); e.err != 0)
      return e;
  }
}

// The data, then the source's permission bits and modification time, then
// flushed: what a copy is before it is given its name.
IoError FillCopy(int src, const struct stat& srcStat, int out) {
  if (const IoError e = CopyData(src, out); e.err != 0) return e;
  // Set-id bits are not carried over: the copy belongs to whoever copies.
  if (::fchmod(out, srcStat.st_mode & 0777) != 0) return {errno, true};
  const timespec times[2] = {{0, UTIME_OMIT}, srcStat.st_mtim};
  if (::futimens(out, times) != 0) return {errno, true};
  if (KELVOR_FAULT(FileWrite)) return {EIO, true};
  if (::fsync(out) != 0) return {errno, true};
  return {};
}

enum class Put { kReplace, kNoReplace };

struct PutResult {
  DWORD code = ERROR_SUCCESS;
  int err = 0;
  std::string step;
};

PutResult Failed(DWORD code, int err, std::string step) { return {code, err, std::move(step)}; }

PutResult FromIo(const IoError& e) {
  return Failed(FromErrno(e.err, e.writing), e.err, e.writing ? "writing a copy in" : "reading");
}

// Gives the finished copy at temporary its real name. kNoReplace: only
// where nothing is; kReplace: in one rename over what is there.
PutResult NameCopy(int dir, const std::string& temporary, const std::string& name, Put put) {
  int rc = 0;
  if (KELVOR_FAULT(FileWrite)) {
    errno = EIO;
    rc = -1;
  } else if (put == Put::kReplace) {
    rc = ::renameat(dir, temporary.c_str(), dir, name.c_str());
  } else {
    rc = ::renameat2(dir, temporary.c_str(), dir, name.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // No RENAME_NOREPLACE here: a hard link never replaces either.
      rc = ::linkat(dir, temporary.c_str(), dir, name.c_str(), 0);
      if (rc == 0) (void)::unlinkat(dir, temporary.c_str(), 0);
    }
  }
  if (rc == 0) return {};
  const int e = errno;
  (void)::unlinkat(dir, temporary.c_str(), 0);
  return Failed(e == EEXIST ? ERROR_ALREADY_EXISTS : FromErrno(e, true), e, "naming the copy in");
}

// The unnamed way: the copy has no name until it is complete, so a crash
// or a kill at any point leaves nothing behind. unsupported is set when
// this file system or process cannot do it (nothing is written then).
PutResult PutUnnamed(int src, const struct stat& srcStat, int dir, const std::string& name,
                     Put put, bool* unsupported) {
  *unsupported = false;
  Fd out(::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!out.Valid()) {
    const int e = errno;
    if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL) {
      *unsupported = true;
      return {};
    }
    return Failed(FromErrno(e, true), e, "creating a copy in");
  }
  if (const IoError e = FillCopy(src, srcStat, out.Get()); e.err != 0) return FromIo(e);

  const std::string self = "/proc/self/fd/" + std::to_string(out.Get());
  const auto link = [&](const std::string& to) {
    int rc = ::linkat(AT_FDCWD, self.c_str(), dir, to.c_str(), AT_SYMLINK_FOLLOW);
    if (rc != 0 && errno == ENOENT) rc = ::linkat(out.Get(), "", dir, to.c_str(), AT_EMPTY_PATH);
    return rc;
  };
  if (put == Put::kNoReplace) {
    if (link(name) == 0) return {};
    const int e = errno;
    if (e == EEXIST) return Failed(ERROR_ALREADY_EXISTS, e, "naming the copy in");
    if (e == ENOENT || e == EPERM) {
      *unsupported = true;  // neither /proc nor the capability AT_EMPTY_PATH needs
      return {};
    }
    return Failed(FromErrno(e, true), e, "naming the copy in");
  }
  for (int attempt = 0; attempt < kMaxTemporaryAttempts; ++attempt) {
    const std::string temporary = TemporaryName(name);
    if (link(temporary) == 0) return NameCopy(dir, temporary, name, put);
    const int e = errno;
    if (e == EEXIST) continue;
    if (e == ENOENT || e == EPERM) {
      *unsupported = true;
      return {};
    }
    return Failed(FromErrno(e, true), e, "naming the copy in");
  }
  return Failed(ERROR_ALREADY_EXISTS, EEXIST, "naming the copy in");
}

// The named way, for file systems without unnamed files: a temporary name
// in the same folder, removed again on every failure.
PutResult PutNamed(int src, const struct stat& srcStat, int dir, const std::string& name, Put put) {
  for (int attempt = 0; attempt < kMaxTemporaryAttempts; ++attempt) {
    const std::string temporary = TemporaryName(name);
    Fd out(::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600));
    if (!out.Valid()) {
      const int e = errno;
      if (e == EEXIST) continue;
      return Failed(FromErrno(e, true), e, "creating a copy in");
    }
    if (const IoError e = FillCopy(src, srcStat, out.Get()); e.err != 0) {
      (void)::unlinkat(dir, temporary.c_str(), 0);
      return FromIo(e);
    }
    return NameCopy(dir, temporary, name, put);
  }
  return Failed(ERROR_ALREADY_EXISTS, EEXIST, "creating a copy in");
}

PutResult PutCopy(int src, const struct stat& srcStat, int dir, const std::string& name, Put put) {
  bool unsupported = false;
  PutResult r = PutUnnamed(src, srcStat, dir, name, put, &unsupported);
  if (!unsupported) return r;
  if (::lseek(src, 0, SEEK_SET) != 0) return Failed(FromErrno(errno, false), errno, "reading");
  return PutNamed(src, srcStat, dir, name, put);
}

// The source opened for reading, checked to be a regular file. A pipe or a
// device would block the open or never end, so neither is copied.
BOOL OpenSource(const std::string& path, Fd* fd, struct stat* st) {
  fd->Reset(KELVOR_FAULT(FileOpen) ? (errno = EIO, -1)
                                    : ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd->Valid()) {
    const int e = errno;
    return Fail(e == ENOENT ? MissingError(path) : FromErrno(e, false), "opening", path, e);
  }
  if (::fstat(fd->Get(), st) != 0) return Fail(FromErrno(errno, false), "reading", path, errno);
  if (!S_ISREG(st->st_mode)) return Fail(ERROR_ACCESS_DENIED, "copying (not a file)", path, 0);
  if (::fcntl(fd->Get(), F_SETFL, 0) != 0) return Fail(FromErrno(errno, false), "reading", path, errno);
  return TRUE;
}

// The folder that will hold path, and the name in it.
BOOL OpenTargetFolder(const std::string& path, Fd* dir, Place* place) {
  *place = Split(path);
  if (IsFolderName(place->name)) {
    struct stat st {};
    const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return Fail(folder ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND, "writing (a folder)", path, 0);
  }
  dir->Reset(::open(place->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir->Valid()) {
    const int e = errno;
    return Fail(e == ENOENT || e == ENOTDIR ? ERROR_PATH_NOT_FOUND : FromErrno(e, true),
                "opening the folder", place->folder, e);
  }
  return TRUE;
}

void FlushFolder(int dir) { (void)::fsync(dir); }

bool SameEntry(const std::string& a, const std::string& b) {
  const Place pa = Split(a);
  const Place pb = Split(b);
  if (pa.name != pb.name) return false;
  char* ra = ::realpath(pa.folder.c_str(), nullptr);
  char* rb = ::realpath(pb.folder.c_str(), nullptr);
  const bool same = ra != nullptr && rb != nullptr && std::strcmp(ra, rb) == 0;
  std::free(ra);
  std::free(rb);
  return same;
}

// A move between file systems: a copy put where nothing is, then the
// source removed; when it cannot be removed, the copy goes again.
BOOL MoveAcross(const std::string& from, const std::string& to, const struct stat& fromStat) {
  Fd dir;
  Place place;
  if (!OpenTargetFolder(to, &dir, &place)) return FALSE;
  if (S_ISLNK(fromStat.st_mode)) {
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return Fail(FromErrno(errno, false), "reading", from, errno);
    target.resize(static_cast<std::size_t>(n));
    if (::symlinkat(target.c_str(), dir.Get(), place.name.c_str()) != 0) {
      const int e = errno;
      return Fail(e == EEXIST ? ERROR_ALREADY_EXISTS : FromErrno(e, true), "writing", to, e);
    }
  } else if (S_ISREG(fromStat.st_mode)) {
    Fd src;
    struct stat st {};
    if (!OpenSource(from, &src, &st)) return FALSE;
    const PutResult r = PutCopy(src.Get(), st, dir.Get(), place.name, Put::kNoReplace);
    if (r.code != ERROR_SUCCESS) return Fail(r.code, r.step, place.folder, r.err);
  } else {
    return Fail(S_ISDIR(fromStat.st_mode) ? ERROR_NOT_SAME_DEVICE : ERROR_ACCESS_DENIED,
                "moving to another file system", from, EXDEV);
  }
  FlushFolder(dir.Get());
  if (::unlink(from.c_str()) != 0) {
    const int e = errno;
    (void)::unlinkat(dir.Get(), place.name.c_str(), 0);
    FlushFolder(dir.Get());
    return Fail(FromErrno(e, true), "removing", from, e);
  }
  return TRUE;
}

}  // namespace

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  t_detail.clear();
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr)
    return Fail(ERROR_INVALID_PARAMETER, "copying", "(no path)", EINVAL);
  const std::string from = lpExistingFileName;
  Fd src;
  struct stat srcStat {};
  if (!OpenSource(from, &src, &srcStat)) return FALSE;

  // Through a symbolic link to a file: that file is replaced, the link stays.
  std::string to = lpNewFileName;
  struct stat linkStat {};
  if (::lstat(to.c_str(), &linkStat) == 0 && S_ISLNK(linkStat.st_mode)) {
    if (char* resolved = ::realpath(to.c_str(), nullptr)) {
      to = resolved;
      std::free(resolved);
    }
  }
  Fd dir;
  Place place;
  if (!OpenTargetFolder(to, &dir, &place)) return FALSE;

  struct stat targetStat {};
  if (::fstatat(dir.Get(), place.name.c_str(), &targetStat, 0) == 0) {
    if (targetStat.st_dev == srcStat.st_dev && targetStat.st_ino == srcStat.st_ino)
      return Fail(ERROR_SHARING_VIOLATION, "copying onto itself", to, 0);
    if (bFailIfExists) return Fail(ERROR_FILE_EXISTS, "writing", to, EEXIST);
    if (!S_ISREG(targetStat.st_mode)) return Fail(ERROR_ACCESS_DENIED, "replacing (not a file)", to, 0);
    // A rename would pass over the file's own protection; a copy does not.
    if (::faccessat(dir.Get(), place.name.c_str(), W_OK, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
      return Fail(ERROR_ACCESS_DENIED, "replacing", to, errno);
  } else if (errno != ENOENT) {
    return Fail(FromErrno(errno, true), "writing", to, errno);
  }

  const PutResult r = PutCopy(src.Get(), srcStat, dir.Get(), place.name,
                              bFailIfExists ? Put::kNoReplace : Put::kReplace);
  if (r.code != ERROR_SUCCESS) {
    const DWORD code = bFailIfExists && r.code == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : r.code;
    return Fail(code, r.step, place.folder, r.err);
  }
  FlushFolder(dir.Get());
  return TRUE;
}

BOOL MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  t_detail.clear();
  if (lpExistingFileName == nullptr || lpNewFileName == nullptr)
    return Fail(ERROR_INVALID_PARAMETER, "moving", "(no path)", EINVAL);
  const std::string from = lpExistingFileName;
  const std::string to = lpNewFileName;
  struct stat fromStat {};
  if (::lstat(from.c_str(), &fromStat) != 0) {
    const int e = errno;
    return Fail(e == ENOENT ? MissingError(from) : FromErrno(e, false), "moving", from, e);
  }
  int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  int e = rc == 0 ? 0 : errno;
  if (rc != 0 && (e == EINVAL || e == ENOSYS)) {
    // No RENAME_NOREPLACE on this file system. A hard link never replaces,
    // so a file is linked and then unlinked; what cannot be linked (a
    // folder, a file system without links) is renamed after a look, and
    // only a program racing us for the same new name can slip in between.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
      e = EEXIST;
    } else if (!S_ISDIR(fromStat.st_mode) && ::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return TRUE;
      e = errno;
      (void)::unlink(to.c_str());
      return Fail(FromErrno(e, true), "removing", from, e);
    } else if (errno == EEXIST || errno == EXDEV) {
      e = errno;
    } else {
      rc = ::rename(from.c_str(), to.c_str());
      e = rc == 0 ? 0 : errno;
    }
  }
  if (e == 0) return TRUE;
  if (e == EEXIST) {
    if (SameEntry(from, to)) return TRUE;
    return Fail(ERROR_ALREADY_EXISTS, "moving onto", to, e);
  }
  if (e == EXDEV) return MoveAcross(from, to, fromStat);
  // The source is there, so a missing piece is the new name's folder.
  if (e == ENOENT) return Fail(ERROR_PATH_NOT_FOUND, "moving to", to, e);
  return Fail(FromErrno(e, true), "moving to", to, e);
}

namespace kelvor {

std::string LastFileErrorDetail() { return t_detail; }

}  // namespace kelvor
