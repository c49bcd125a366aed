#include "store.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <registry/registry.h>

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

// mkdir -p, private to the user (the registry holds the user's settings),
// or readable by everyone for the machine-wide store.
[[nodiscard]] LONG MakeFolders(const std::string& dir, mode_t mode) {
  std::string part;
  std::size_t pos = 0;
  while (pos <= dir.size()) {
    std::size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    part = dir.substr(0, next);
    if (!part.empty() && mkdir(part.c_str(), mode) != 0 && errno != EEXIST)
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

#ifndef KELVOR_SYSTEM_REGISTRY_DEFAULT_DIR
#define KELVOR_SYSTEM_REGISTRY_DEFAULT_DIR "/var/lib/kelvor"
#endif

bool FileExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The machine-wide hive's file, whether or not it is in use.
std::string SystemHiveFile() {
  std::string dir = EnvDir("KELVOR_SYSTEM_REGISTRY_DIR");
  if (dir.empty()) dir = KELVOR_SYSTEM_REGISTRY_DEFAULT_DIR;
  return dir + "/machine.db";
}

}  // namespace

bool SystemScope() { return EnvDir("KELVOR_REGISTRY_SCOPE") == "system"; }

std::string HivePath(HiveId id) {
  if (id == HiveId::System) {
    if (SystemScope()) return {};
    if (EnvDir("KELVOR_SYSTEM_REGISTRY_DIR").empty() && !EnvDir("KELVOR_REGISTRY_DIR").empty()) return {};
    return SystemHiveFile();
  }
  if (id == HiveId::Machine && SystemScope()) return SystemHiveFile();
  const char* file = id == HiveId::Machine ? "machine.db" : "user.db";
  std::string dir = EnvDir("KELVOR_REGISTRY_DIR");
  if (!dir.empty()) return dir + "/" + file;
  dir = id == HiveId::Machine ? XdgDir("XDG_DATA_HOME", ".local/share")
                              : XdgDir("XDG_CONFIG_HOME", ".config");
  if (dir.empty()) return {};
  return dir + "/kelvor/" + file;
}

void StoreLock::lock() {
  std::unique_lock<std::mutex> l(m_);
  ++writersWaiting_;
  writersCv_.wait(l, [this] { return !writer_ && readers_ == 0; });
  --writersWaiting_;
  writer_ = true;
}

void StoreLock::unlock() {
  std::unique_lock<std::mutex> l(m_);
  writer_ = false;
  if (writersWaiting_ > 0) {
    writersCv_.notify_one();
  } else {
    readersCv_.notify_all();
  }
}

void StoreLock::lock_shared() {
  std::unique_lock<std::mutex> l(m_);
  readersCv_.wait(l, [this] { return !writer_ && writersWaiting_ == 0; });
  ++readers_;
}

void StoreLock::unlock_shared() {
  std::unique_lock<std::mutex> l(m_);
  if (--readers_ == 0 && writersWaiting_ > 0) writersCv_.notify_one();
}

void StoreLock::ReleaseInParent() {
  m_.unlock();
  unlock();
}

void StoreLock::ReleaseInChild() {
  // Only this thread exists here: waiters counted in the parent are gone,
  // and the condition variables may still list them, so both are made anew.
  readers_ = 0;
  writersWaiting_ = 0;
  writer_ = false;
  new (&readersCv_) std::condition_variable();
  new (&writersCv_) std::condition_variable();
  m_.unlock();
}

Store& Store::Get() {
  // Never destroyed: keys may be closed by static destructors of other
  // libraries after this one's would have run.
  static Store* store = new Store();
  return *store;
}

Store::Store() {
  pthread_atfork(&Store::BeforeFork, &Store::AfterForkParent, &Store::AfterForkChild);
  std::atexit(&Store::AtExit);
}

// A process that ends lets go of its hives: their logs are checkpointed into
// the database files. Keys stay valid (the files are the same), so a
// registry call made later, from another library's static destructor,
// opens them again and goes on.
void Store::AtExit() {
  Store& s = Get();
  std::lock_guard<StoreLock> lock(s.mutex_);
  s.Close(true);
}

// A fork in the middle of a registry call would hand the child a connection
// in mid-transaction; holding the lock across fork rules that out.
void Store::BeforeFork() {
  Get().mutex_.lock();
  Get().keysMutex_.lock();
  Get().mutex_.HoldForFork();
}
void Store::AfterForkParent() {
  Get().keysMutex_.unlock();
  Get().mutex_.ReleaseInParent();
}
void Store::AfterForkChild() {
  // A SQLite connection must not be used on both sides of a fork. The child
  // closes its copies (the parent's locks are its own and stay) and opens
  // fresh connections on its next call.
  Store& s = Get();
  // No checkpoint: the connections are the parent's, still in its use.
  s.Close(false);
  ++s.generation_;
  s.keysMutex_.unlock();
  s.mutex_.ReleaseInChild();
}

bool Store::Current() const {
  for (int i = 0; i < kHiveCount; ++i)
    if (hives_[i].IsOpen() && HivePath(static_cast<HiveId>(i)) != paths_[i]) return false;
  return true;
}

bool Store::Settled(HiveId id) const {
  const int i = static_cast<int>(id);
  const Hive& h = hives_[i];
  return h.IsOpen() && !(h.mode() == Hive::Mode::kEmpty && FileExists(paths_[i]));
}

LONG Store::BorrowReader(HiveId id, Hive** reader) {
  const int i = static_cast<int>(id);
  {
    std::lock_guard<std::mutex> lock(readersMutex_);
    // The hive's own connection first: a process that reads from one thread
    // at a time (a thumbnailer, most hosts) then never pays for a second
    // connection, its schema read and, for an empty hive, its set-up.
    // Changes and reopenings wait for the lock alone, so they never meet a
    // read on it.
    if (!mainLent_[i] && hives_[i].IsOpen()) {
      mainLent_[i] = true;
      *reader = &hives_[i];
      return ERROR_SUCCESS;
    }
    if (!idle_[i].empty()) {
      *reader = idle_[i].back().release();
      idle_[i].pop_back();
      return ERROR_SUCCESS;
    }
  }
  auto made = std::make_unique<Hive>();
  if (LONG e = made->OpenReader(hives_[i])) return e;
  *reader = made.release();
  return ERROR_SUCCESS;
}

void Store::ReturnReader(HiveId id, Hive* reader) {
  if (reader == &hives_[static_cast<int>(id)]) {
    std::lock_guard<std::mutex> lock(readersMutex_);
    mainLent_[static_cast<int>(id)] = false;
    return;
  }
  std::unique_ptr<Hive> owned(reader);
  // A connection closed by a failed rollback is not worth keeping.
  if (!owned->IsOpen()) return;
  std::lock_guard<std::mutex> lock(readersMutex_);
  try {
    idle_[static_cast<int>(id)].push_back(std::move(owned));
  } catch (const std::bad_alloc&) {
    // Closed instead of kept.
  }
}

void Store::DropReaders(int i) {
  std::lock_guard<std::mutex> lock(readersMutex_);
  idle_[i].clear();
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

LONG Store::Open(HiveId id, bool write, Hive** hive) {
  const int i = static_cast<int>(id);
  Hive& h = hives_[i];
  if (id == HiveId::System && write)
    return Fail(ERROR_ACCESS_DENIED, "registry: the machine-wide registry " + HivePath(id) +
                                         " is read-only here (KELVOR_REGISTRY_SCOPE=system writes it)");
  // An empty or read-only stand-in is replaced once the file can be used
  // as asked: it appeared meanwhile, or a change needs it written.
  if (h.IsOpen() && !h.writable()) {
    const bool replace = write || (h.mode() == Hive::Mode::kEmpty && FileExists(paths_[i]));
    if (replace) h.Close();
  }
  if (!h.IsOpen()) {
    // Read connections follow the hive they were opened beside.
    DropReaders(i);
    std::string path = HivePath(id);
    if (path.empty())
      return Fail(ERROR_PATH_NOT_FOUND,
                  id == HiveId::System ? std::string("registry: no machine-wide registry")
                                       : std::string("registry: no folder for the store (set KELVOR_REGISTRY_DIR or HOME)"));
    const bool systemFile = id == HiveId::System || (id == HiveId::Machine && SystemScope());
    if (write) {
      if (LONG e = MakeFolders(FolderOf(path), systemFile ? 0755 : 0700)) return e;
      if (LONG e = h.Open(path, systemFile ? Hive::Mode::kWriteRollback : Hive::Mode::kWrite)) return e;
    } else if (!FileExists(path)) {
      if (LONG e = h.Open(path, Hive::Mode::kEmpty)) return e;
    } else if (id == HiveId::System || access(path.c_str(), W_OK) != 0 ||
               access(FolderOf(path).c_str(), W_OK) != 0) {
      if (LONG e = h.Open(path, Hive::Mode::kReadOnly)) return e;
    } else {
      if (LONG e = h.Open(path, systemFile ? Hive::Mode::kWriteRollback : Hive::Mode::kWrite)) return e;
    }
    paths_[i] = path;
  }
  *hive = &h;
  return ERROR_SUCCESS;
}

bool Store::Writable(HiveId id) {
  if (id == HiveId::System) return false;
  const std::string path = HivePath(id);
  return FileExists(path) && access(path.c_str(), W_OK) == 0 && access(FolderOf(path).c_str(), W_OK) == 0;
}

bool Store::SystemPresent() {
  const int i = static_cast<int>(HiveId::System);
  if (hives_[i].IsOpen()) return true;
  return FileExists(HivePath(HiveId::System));
}

void Store::Close(bool checkpoint) {
  for (int i = 0; i < kHiveCount; ++i) {
    // Readers first, so the hive's own close can checkpoint the whole log.
    DropReaders(i);
    hives_[i].Close(checkpoint);
    paths_[i].clear();
  }
}

void Store::Reset() {
  Close(true);
  ++generation_;
}

}  // namespace kelvor::registry::detail

namespace kelvor::registry {

std::string MachineWideHivePath(bool* exists) {
  const std::string path = detail::HivePath(detail::HiveId::System);
  if (exists) *exists = detail::FileExists(path);
  return path;
}

}  // namespace kelvor::registry
