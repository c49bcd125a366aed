#include "placed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

namespace kelvor::host {
namespace {

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A name beside target that no other thread or process of ours picks.
std::string HiddenName(const std::filesystem::path& target) {
  static std::atomic<unsigned long> counter{0};
  return (target.parent_path() / ("." + target.filename().string() + ".kelvor-" + std::to_string(::getpid()) +
                                  "-" + std::to_string(counter.fetch_add(1)) + ".tmp"))
      .string();
}

Placement Failed(bool naming) { return Placement{errno ? errno : EIO, naming}; }

// The portable way: a hidden file written, then renamed over target.
Placement ThroughHiddenName(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                            std::optional<mode_t> mode) {
  const std::string temp = HiddenName(target);
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.value_or(0666));
  if (fd < 0) return Failed(false);
  bool ok = (!mode || ::fchmod(fd, *mode) == 0) && WriteAll(fd, bytes);
  int error = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    (void)::unlink(temp.c_str());
    errno = error;
    return Failed(false);
  }
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
    (void)::unlink(temp.c_str());
    errno = error;
    return Failed(true);
  }
  return {};
}

}  // namespace

Placement PlaceFile(const std::string& target, std::span<const std::uint8_t> bytes, std::optional<mode_t> mode) {
  const std::filesystem::path path(target);
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : std::string(".");
  // Without unnamed files (an old kernel, a file system without them) or
  // without /proc to link one by, the hidden name does the same job.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode.value_or(0666));
  if (fd < 0) return ThroughHiddenName(path, bytes, mode);
  if (!((!mode || ::fchmod(fd, *mode) == 0) && WriteAll(fd, bytes))) {
    const Placement failed = Failed(false);
    (void)::close(fd);
    return failed;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  struct stat st {};
  const bool exists = ::fstatat(AT_FDCWD, target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    (void)::close(fd);
    return {};
  }
  if (exists || errno == EEXIST) {
    // Replacing: linked under a hidden name, then renamed over the old file.
    const std::string temp = HiddenName(path);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      (void)::close(fd);
      if (std::rename(temp.c_str(), target.c_str()) == 0) return {};
      const Placement failed = Failed(true);
      (void)::unlink(temp.c_str());
      return failed;
    }
  }
  (void)::close(fd);
  return ThroughHiddenName(path, bytes, mode);
}

}  // namespace kelvor::host
