#include "trash.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <kernel/errors.h>

namespace kelvor::helper {
namespace {

// Names tried for one file: NAME, NAME.2, ... A trash holding this many
// files of one name is one to empty, not one to search further.
constexpr int kMaxNameAttempts = 1000;
// Bytes a stored name may keep so that ".1000" and ".trashinfo" still fit
// into one directory entry (NAME_MAX).
constexpr std::size_t kInfoSuffixLength = sizeof(".trashinfo") - 1;
constexpr std::size_t kCounterSuffixLength = sizeof(".1000") - 1;
constexpr std::size_t kMaxStoredNameBytes = NAME_MAX - kInfoSuffixLength - kCounterSuffixLength;
// Upper bound on the mount table read. A line is about 150 bytes, so this
// holds tens of thousands of mounts; a larger table is not read at all.
constexpr std::size_t kMaxMountTableBytes = std::size_t{8} << 20;
// Longest getpwuid_r record we allocate for.
constexpr std::size_t kMaxPasswdBuffer = 64 * 1024;

DWORD ErrorFromErrno(int e) {
  switch (e) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ELOOP: return ERROR_BAD_PATHNAME;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EIO: return ERROR_WRITE_FAULT;
    default: return ERROR_ACCESS_DENIED;
  }
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      m_fd = other.m_fd;
      other.m_fd = -1;
    }
    return *this;
  }
  ~Fd() { Reset(); }
  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  // Closes now and reports the close's own error (a write can fail there).
  int Close() {
    const int rc = m_fd >= 0 ? ::close(m_fd) : 0;
    m_fd = -1;
    return rc;
  }

 private:
  void Reset() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  int m_fd = -1;
};

// A trash folder opened for use: the folder itself with files/ and info/.
struct OpenTrash {
  Fd files;
  Fd info;
};

template <typename T>
struct Result {
  DWORD error = ERROR_SUCCESS;
  T value{};
};

std::string Dirname(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

bool IsUnder(const std::string& path, const std::string& dir) {
  if (dir == "/") return !path.empty() && path[0] == '/';
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

std::string Join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Percent-encoding as in a file URL's path: everything but RFC 3986's
// unreserved characters and the separator.
std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// A name cut to at most max bytes, never inside a UTF-8 sequence.
std::string TrimName(const std::string& name, std::size_t max) {
  if (name.size() <= max) return name;
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return name.substr(0, cut);
}

std::optional<std::string> HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t bufSize = size > 0 ? static_cast<std::size_t>(size) : 4096;
  while (bufSize <= kMaxPasswdBuffer) {
    std::vector<char> buf(bufSize);
    passwd pw{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE) {
      bufSize *= 2;
      continue;
    }
    if (rc != 0 || found == nullptr || pw.pw_dir == nullptr || pw.pw_dir[0] != '/')
      return std::nullopt;
    return std::string(pw.pw_dir);
  }
  return std::nullopt;
}

// $XDG_DATA_HOME/Trash; a relative XDG_DATA_HOME is invalid and ignored, as
// the base-directory specification says.
std::optional<std::string> HomeTrashPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return Join(data, "Trash");
  const std::optional<std::string> home = HomeFolder();
  if (!home) return std::nullopt;
  return Join(*home, ".local/share/Trash");
}

// The device a folder is or would be created on: that of its nearest
// existing ancestor.
std::optional<dev_t> DeviceOfFutureFolder(std::string path) {
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    if (errno != ENOENT || path == "/" || path == ".") return std::nullopt;
    path = Dirname(path);
  }
}

// mkdir -p with mode 0700 for the folders it creates (the trash holds the
// user's files; nobody else is to list them).
int MakeFolders(const std::string& path) {
  std::size_t pos = 1;
  for (;;) {
    const std::size_t next = path.find('/', pos);
    const std::string part = path.substr(0, next);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    if (next == std::string::npos) return 0;
    pos = next + 1;
  }
}

// A sub-folder of parent, created 0700 when missing, opened without
// following a symlink in its place.
Result<Fd> OpenSubfolder(int parent, const char* name) {
  Result<Fd> r;
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) {
    r.error = ErrorFromErrno(errno);
    return r;
  }
  r.value = Fd(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!r.value.Valid()) r.error = ErrorFromErrno(errno);
  return r;
}

// files/ and info/ of an opened trash folder, checked to be on dev.
Result<OpenTrash> OpenTrashContents(int trash, dev_t dev) {
  Result<OpenTrash> r;
  Result<Fd> files = OpenSubfolder(trash, "files");
  if (files.error != ERROR_SUCCESS) {
    r.error = files.error;
    return r;
  }
  Result<Fd> info = OpenSubfolder(trash, "info");
  if (info.error != ERROR_SUCCESS) {
    r.error = info.error;
    return r;
  }
  struct stat st {};
  if (::fstat(files.value.Get(), &st) != 0) {
    r.error = ErrorFromErrno(errno);
    return r;
  }
  // rename(2) cannot cross devices, and a copy is never made instead.
  if (st.st_dev != dev) {
    r.error = ERROR_NOT_SAME_DEVICE;
    return r;
  }
  r.value.files = std::move(files.value);
  r.value.info = std::move(info.value);
  return r;
}

// A top-folder trash must belong to us: another user's folder (or a symlink
// planted in its place, refused by O_NOFOLLOW) could read what we trash.
DWORD CheckOwnFolder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = {};
  if (::localtime_r(&now, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0)
    return "1970-01-01T00:00:00";
  return text;
}

int WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// Moves the file at source into files/NAME of the trash, after writing
// info/NAME.trashinfo with pathField; on any failure after the info file
// exists, it is removed again.
DWORD MoveInto(OpenTrash& trash, const std::string& source, const std::string& name,
               const std::string& pathField) {
  const std::string base = TrimName(name, kMaxStoredNameBytes);
  const std::string info =
      "[Trash Info]\nPath=" + PercentEncode(pathField) + "\nDeletionDate=" + DeletionDate() + "\n";
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const std::string stored = attempt == 1 ? base : base + "." + std::to_string(attempt);
    const std::string infoName = stored + ".trashinfo";
    // O_EXCL reserves the name against every other program that follows the
    // specification: whoever creates the info file owns the name.
    Fd out(::openat(trash.info.Get(), infoName.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.Valid()) {
      if (errno == EEXIST) continue;
      return ErrorFromErrno(errno);
    }
    int err = WriteAll(out.Get(), info);
    if (out.Close() != 0 && err == 0) err = errno;
    if (err != 0) {
      (void)::unlinkat(trash.info.Get(), infoName.c_str(), 0);
      return ErrorFromErrno(err);
    }
    int rc =
        ::renameat2(AT_FDCWD, source.c_str(), trash.files.Get(), stored.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: look first. The info file we
      // hold keeps cooperating programs off this name meanwhile.
      struct stat st {};
      if (::fstatat(trash.files.Get(), stored.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
      } else {
        rc = ::renameat(AT_FDCWD, source.c_str(), trash.files.Get(), stored.c_str());
      }
    }
    if (rc == 0) return ERROR_SUCCESS;
    const int renameErr = errno;
    (void)::unlinkat(trash.info.Get(), infoName.c_str(), 0);
    // An orphan in files/ without its info file: take the next name.
    if (renameErr == EEXIST) continue;
    return ErrorFromErrno(renameErr);
  }
  return ERROR_FILE_EXISTS;
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// Mount points in /proc/self/mountinfo (fifth field, with "\040"-style
// escapes of three octal digits for spaces and the like).
std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (f == nullptr) return points;
  std::string table;
  char chunk[4096];
  std::size_t n = 0;
  bool tooLarge = false;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    if (table.size() + n > kMaxMountTableBytes) {
      tooLarge = true;
      break;
    }
    table.append(chunk, n);
  }
  std::fclose(f);
  if (tooLarge) return points;
  std::size_t lineStart = 0;
  while (lineStart < table.size()) {
    std::size_t lineEnd = table.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = table.size();
    std::size_t pos = lineStart;
    for (int field = 0; field < 4 && pos < lineEnd; ++field) {
      const std::size_t space = table.find(' ', pos);
      pos = space == std::string::npos || space > lineEnd ? lineEnd : space + 1;
    }
    std::size_t end = table.find(' ', pos);
    if (end == std::string::npos || end > lineEnd) end = lineEnd;
    std::string point;
    for (std::size_t i = pos; i < end; ++i) {
      const char c = table[i];
      if (c == '\\' && i + 3 < end && table[i + 1] <= '3' && IsOctal(table[i + 1]) &&
          IsOctal(table[i + 2]) && IsOctal(table[i + 3])) {
        point.push_back(static_cast<char>(((table[i + 1] - '0') << 6) |
                                          ((table[i + 2] - '0') << 3) | (table[i + 3] - '0')));
        i += 3;
      } else {
        point.push_back(c);
      }
    }
    if (!point.empty() && point[0] == '/') points.push_back(point);
    lineStart = lineEnd + 1;
  }
  return points;
}

// The top folder of the mount that holds folder (canonical) on dev: the
// deepest mount point above it, else the highest ancestor still on dev.
std::string TopFolder(const std::string& folder, dev_t dev) {
  std::string best;
  for (const std::string& point : MountPoints()) {
    if (IsUnder(folder, point) && point.size() > best.size()) best = point;
  }
  struct stat st {};
  if (!best.empty() && ::stat(best.c_str(), &st) == 0 && st.st_dev == dev) return best;
  std::string top = folder;
  while (top != "/") {
    const std::string up = Dirname(top);
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != dev) break;
    top = up;
  }
  return top;
}

DWORD TrashAtHome(const std::string& trashPath, const std::string& source, const std::string& name,
                  dev_t dev) {
  // The home trash may be a symlink the user made; only files/ and info/
  // inside it are opened without following one.
  const int made = MakeFolders(trashPath);
  if (made != 0) return ErrorFromErrno(made);
  Fd trash(::open(trashPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!trash.Valid()) return ErrorFromErrno(errno);
  Result<OpenTrash> contents = OpenTrashContents(trash.Get(), dev);
  if (contents.error != ERROR_SUCCESS) return contents.error;
  return MoveInto(contents.value, source, name, source);
}

// $topdir/.Trash/$uid: only when .Trash is a real folder with the sticky bit,
// so that nobody else can remove or replace our folder in it.
DWORD TrashInSharedFolder(int top, const std::string& uid, const std::string& source,
                          const std::string& name, const std::string& relative, dev_t dev) {
  Fd shared(::openat(top, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!shared.Valid()) return ErrorFromErrno(errno);
  struct stat st {};
  if (::fstat(shared.Get(), &st) != 0) return ErrorFromErrno(errno);
  if (!S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) == 0) return ERROR_ACCESS_DENIED;
  Result<Fd> own = OpenSubfolder(shared.Get(), uid.c_str());
  if (own.error != ERROR_SUCCESS) return own.error;
  if (const DWORD e = CheckOwnFolder(own.value.Get()); e != ERROR_SUCCESS) return e;
  Result<OpenTrash> contents = OpenTrashContents(own.value.Get(), dev);
  if (contents.error != ERROR_SUCCESS) return contents.error;
  return MoveInto(contents.value, source, name, relative);
}

// $topdir/.Trash-$uid, created when missing.
DWORD TrashInOwnFolder(int top, const std::string& uid, const std::string& source,
                       const std::string& name, const std::string& relative, dev_t dev) {
  const std::string folder = ".Trash-" + uid;
  Result<Fd> own = OpenSubfolder(top, folder.c_str());
  if (own.error != ERROR_SUCCESS) return own.error;
  if (const DWORD e = CheckOwnFolder(own.value.Get()); e != ERROR_SUCCESS) return e;
  Result<OpenTrash> contents = OpenTrashContents(own.value.Get(), dev);
  if (contents.error != ERROR_SUCCESS) return contents.error;
  return MoveInto(contents.value, source, name, relative);
}

DWORD TrashAtTop(const std::string& parent, const std::string& source, const std::string& name,
                 dev_t dev) {
  const std::string top = TopFolder(parent, dev);
  Fd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!topFd.Valid()) return ErrorFromErrno(errno);
  const std::string relative = source.substr(top == "/" ? 1 : top.size() + 1);
  const std::string uid = std::to_string(::geteuid());
  const DWORD shared = TrashInSharedFolder(topFd.Get(), uid, source, name, relative, dev);
  if (shared == ERROR_SUCCESS) return shared;
  return TrashInOwnFolder(topFd.Get(), uid, source, name, relative, dev);
}

}  // namespace

DWORD MoveToTrash(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return ERROR_INVALID_PARAMETER;
  const std::size_t cut = path.rfind('/');
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") {
    // Names a folder ("dir/", "a/.."); tell a missing one from a present one.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return ErrorFromErrno(errno);
    return ERROR_ACCESS_DENIED;
  }
  const std::string parentText = cut == std::string::npos ? "."
                                 : cut == 0               ? "/"
                                                          : path.substr(0, cut);
  char* resolved = ::realpath(parentText.c_str(), nullptr);
  if (resolved == nullptr) {
    return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno);
  }
  const std::string parent = resolved;
  std::free(resolved);
  // The folder is canonical, the name is not followed: a symlink goes to the
  // trash itself, and Path= names where it can be restored to.
  const std::string source = Join(parent, name);

  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return ERROR_ACCESS_DENIED;

  const std::optional<std::string> home = HomeTrashPath();
  if (home) {
    const std::optional<dev_t> homeDev = DeviceOfFutureFolder(*home);
    if (homeDev && *homeDev == st.st_dev) {
      const DWORD e = TrashAtHome(*home, source, name, st.st_dev);
      // Same device but another mount (a bind mount): the top folder's
      // trash may still take it.
      if (e != ERROR_NOT_SAME_DEVICE) return e;
    }
  }
  return TrashAtTop(parent, source, name, st.st_dev);
}

}  // namespace kelvor::helper
