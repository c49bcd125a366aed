#include "store.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "status.h"

namespace kelvor::registry::detail {

namespace {

std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string HomeDir() {
  std::string home = EnvDir("HOME");
  if (!home.empty()) return home;
  const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

// An XDG base folder: the variable when it holds an absolute path (the
// specification says to ignore relative ones), else HOME plus the fallback.
std::string XdgDir(const char* variable, const char* fallback) {
  std::string dir = EnvDir(variable);
  if (!dir.empty() && dir[0] == '/') return dir;
  std::string home = HomeDir();
  if (home.empty()) return {};
  return home + "/" + fallback;
}

// mkdir -p, private to the user: the registry holds the user's settings.
[[nodiscard]] LONG MakeFolders(const std::string& dir) {
  std::string part;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    std::size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    part = dir.substr(0, next);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return Fail(ERROR_PATH_NOT_FOUND,
                  "registry: cannot create folder " + part + ": " + std::strerror(errno));
    pos = next + 1;
  }
  struct stat st{};
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Fail(ERROR_PATH_NOT_FOUND, "registry: " + dir + " is not a folder");
  return ERROR_SUCCESS;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string HivePath(HiveId id) {
  const char* file = id == HiveId::Machine ? "machine.db" : "user.db";
  std::string dir = EnvDir("KELVOR_REGISTRY_DIR");
  if (!dir.empty()) return dir + "/" + file;
  dir = id == HiveId::Machine ? XdgDir("XDG_DATA_HOME", ".local/share")
                              : XdgDir("XDG_CONFIG_HOME", ".config");
  if (dir.empty()) return {};
  return dir + "/kelvor/" + file;
}

Store& Store::Get() {
  // Never destroyed: keys may be closed by static destructors of other
  // libraries after this one's would have run.
  static Store* store = new Store();
  return *store;
}

Store::Store() { pthread_atfork(&Store::BeforeFork, &Store::AfterForkParent, &Store::AfterForkChild); }

// A fork in the middle of a registry call would hand the child a connection
// in mid-transaction; holding the lock across fork rules that out.
void Store::BeforeFork() { Get().mutex_.lock(); }
void Store::AfterForkParent() { Get().mutex_.unlock(); }
void Store::AfterForkChild() {
  // A SQLite connection must not be used on both sides of a fork. The child
  // closes its copies (the parent's locks are its own and stay) and opens
  // fresh connections on its next call.
  Store& s = Get();
  s.Reset();
  s.mutex_.unlock();
}

std::uint64_t Store::Refresh() {
  for (int i = 0; i < kHiveCount; ++i) {
    if (hives_[i].IsOpen() && HivePath(static_cast<HiveId>(i)) != paths_[i]) {
      Reset();
      break;
    }
  }
  return generation_;
}

LONG Store::Open(HiveId id, Hive** hive) {
  const int i = static_cast<int>(id);
  if (!hives_[i].IsOpen()) {
    std::string path = HivePath(id);
    if (path.empty())
      return Fail(ERROR_PATH_NOT_FOUND,
                  "registry: no folder for the store (set KELVOR_REGISTRY_DIR or HOME)");
    if (LONG e = MakeFolders(FolderOf(path))) return e;
    if (LONG e = hives_[i].Open(path)) return e;
    paths_[i] = path;
  }
  *hive = &hives_[i];
  return ERROR_SUCCESS;
}

void Store::Reset() {
  for (int i = 0; i < kHiveCount; ++i) {
    hives_[i].Close();
    paths_[i].clear();
  }
  ++generation_;
}

}  // namespace kelvor::registry::detail
