// Where the hives live, what happens when that changes, and a damaged file.
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "registry_fixture.h"

namespace regtest {
namespace {

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

// Saves an environment variable and puts it back at the end of scope.
class EnvGuard {
 public:
  // Only the pointer to the name is kept, so it must outlive the guard, as the literals used here
  // do. The value is copied because a later setenv may invalidate what getenv returned.
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    // Unset and set-but-empty are kept apart, so the destructor removes a variable that was not
    // there before.
    had_ = v != nullptr;
    if (had_) value_ = v;
  }
  ~EnvGuard() {
    if (had_)
      setenv(name_, value_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string value_;
};

class StoreFolders : public RegistryTest {};

TEST_F(StoreFolders, HivesLiveInTheRegistryFolder) {
  Key m(Create(HKEY_LOCAL_MACHINE, "Software\\Here"));
  Key u(Create(HKEY_CURRENT_USER, "Software\\Here"));
  EXPECT_TRUE(Exists(dir_ + "/machine.db"));
  EXPECT_TRUE(Exists(dir_ + "/user.db"));
}

// SetUp has already pointed the store at dir_; the variable now moves on with no reset, and Create
// has to make three missing levels, a, b and c, before the hive.
TEST_F(StoreFolders, FolderIsCreatedWhenMissing) {
  const std::string nested = dir_ + "/a/b/c";
  setenv("KELVOR_REGISTRY_DIR", nested.c_str(), 1);
  Key k(Create(HKEY_CURRENT_USER, "Software\\Nested"));
  EXPECT_TRUE(Exists(nested + "/user.db"));
}

TEST_F(StoreFolders, WithoutTheVariableXdgFoldersAreUsed) {
  // The guards come before the first change and restore all four variables when the body ends,
  // ahead of TearDown.
  EnvGuard reg("KELVOR_REGISTRY_DIR"), data("XDG_DATA_HOME"), config("XDG_CONFIG_HOME"),
      home("HOME");
  unsetenv("KELVOR_REGISTRY_DIR");
  setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
  setenv("HOME", (dir_ + "/home").c_str(), 1);
  {
    Key m(Create(HKEY_LOCAL_MACHINE, "Software\\Xdg"));
    Key u(Create(HKEY_CURRENT_USER, "Software\\Xdg"));
  }
  EXPECT_TRUE(Exists(dir_ + "/data/kelvor/machine.db"));
  EXPECT_TRUE(Exists(dir_ + "/config/kelvor/user.db"));

  // Unset (or relative, which the XDG rules ignore): under HOME.
  unsetenv("XDG_DATA_HOME");
  setenv("XDG_CONFIG_HOME", "relative/config", 1);
  {
    Key m(Create(HKEY_LOCAL_MACHINE, "Software\\Xdg"));
    Key u(Create(HKEY_CURRENT_USER, "Software\\Xdg"));
  }
  EXPECT_TRUE(Exists(dir_ + "/home/.local/share/kelvor/machine.db"));
  EXPECT_TRUE(Exists(dir_ + "/home/.config/kelvor/user.db"));
  // Reset while the variables still name these folders; the guards put the old values back
  // afterwards.
  kelvor::registry::ResetStore();
}

TEST_F(StoreFolders, ResetStoreInvalidatesOpenKeys) {
  Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Reset"));
  ASSERT_EQ(SetString(k.get(), "v", "before"), ERROR_SUCCESS);
  kelvor::registry::ResetStore();
  EXPECT_EQ(SetString(k.get(), "v", "after"), ERROR_INVALID_HANDLE);
  // Closing the stale handle still succeeds. release() empties k first, so its destructor does not
  // close the same handle twice.
  EXPECT_EQ(RegCloseKey(k.release()), ERROR_SUCCESS);
  Key again;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Reset", 0, KEY_READ, again.out()),
            ERROR_SUCCESS);
  // The reset drops handles, not data: the value is read back through a new key.
  EXPECT_EQ(GetString(again.get(), "v"), "before");
}

TEST_F(StoreFolders, AChangedFolderIsNoticedWithoutReset) {
  Key k(Create(HKEY_LOCAL_MACHINE, "Software\\First"));
  ASSERT_EQ(SetString(k.get(), "v", "first"), ERROR_SUCCESS);
  const std::string second = MakeTempDir("registry-second");
  setenv("KELVOR_REGISTRY_DIR", second.c_str(), 1);
  Key probe;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\First", 0, KEY_READ, probe.out()),
            ERROR_FILE_NOT_FOUND);
  // k was opened under the first folder, so it must not write "stale" into either one; the read of
  // "first" further down confirms that dir_ kept its value.
  EXPECT_EQ(SetString(k.get(), "v", "stale"), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(Exists(second + "/machine.db"));  // a read creates nothing
  setenv("KELVOR_REGISTRY_DIR", dir_.c_str(), 1);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\First", 0, KEY_READ, probe.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(GetString(probe.get(), "v"), "first");
  kelvor::registry::ResetStore();
  RemoveTree(second);
}

TEST_F(StoreFolders, DamagedFileIsAnErrorNotACrash) {
  {
    std::FILE* f = std::fopen((dir_ + "/machine.db").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // A SQLite file starts with a fixed header string, so 8192 bytes of J are rejected as not
    // being a database. The file is in place before the hive is first opened.
    const std::string junk(8192, 'J');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  Key k;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, k.out()), ERROR_BADDB);
  EXPECT_NE(kelvor::registry::LastErrorDetail().find("machine.db"), std::string::npos)
      << kelvor::registry::LastErrorDetail();
  // The other hive is unaffected.
  Key u(Create(HKEY_CURRENT_USER, "Software\\Fine"));
  EXPECT_EQ(SetString(u.get(), "v", "x"), ERROR_SUCCESS);
}

TEST_F(StoreFolders, SchemaFromANewerBuildIsRefused) {
  {
    Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Old"));
  }
  // Reset first, so the next open goes back to the file and meets the changed version. Only
  // user_version is altered, so the refusal rests on that number alone.
  kelvor::registry::ResetStore();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ + "/machine.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  Key k;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Old", 0, KEY_READ, k.out()),
            ERROR_BADDB);
}

// Descriptors this process has open on path (its connections to a hive).
int OpenDescriptors(const std::string& path) {
  // The links in /proc/self/fd hold resolved paths, so path is resolved too; canonical throws if
  // the file does not exist, so the hive must have been created. The exact match leaves out
  // SQLite's side files such as machine.db-wal.
  const std::filesystem::path target = std::filesystem::canonical(path);
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A link that cannot be read gives an empty path, which matches nothing.
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path(), ec) == target) ++n;
  }
  return n;
}

// Reads from one thread at a time go through the hive's own connection: a
// process that only reads (a thumbnailer) opens each hive once, and an
// absent hive is set up in memory once. Reads of both hives, plain and
// merged, before and after a change.
TEST_F(StoreFolders, ReadsFromOneThreadUseTheHivesOwnConnection) {
  {
    Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\Once"));
    ASSERT_EQ(SetString(k.get(), "v", "1"), ERROR_SUCCESS);
  }
  kelvor::registry::ResetStore();
  const std::string db = dir_ + "/machine.db";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int i = 0; i < 3; ++i) {
      Key m, c;
      ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Classes\\Once", 0, KEY_READ, m.out()),
                ERROR_SUCCESS);
      // Round 0 reads 1; the write at the end of that round stores 2, which round 1 must read
      // through both roots.
      EXPECT_EQ(GetString(m.get(), "v"), std::to_string(round + 1));
      ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Once", 0, KEY_READ, c.out()), ERROR_SUCCESS);
      EXPECT_EQ(GetString(c.get(), "v"), std::to_string(round + 1));
      Key u;
      // The user hive has no file yet: the open reports the key as missing, and the check after
      // the loop shows that no user.db was made.
      EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Once", 0, KEY_READ, u.out()),
                ERROR_FILE_NOT_FOUND);
    }
    EXPECT_EQ(OpenDescriptors(db), 1);
    EXPECT_FALSE(Exists(dir_ + "/user.db"));
    Key k(Create(HKEY_LOCAL_MACHINE, "Software\\Classes\\Once"));
    ASSERT_EQ(SetString(k.get(), "v", "2"), ERROR_SUCCESS);
  }
}

TEST_F(StoreFolders, ThreadsShareTheStore) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  Key k(Create(HKEY_CURRENT_USER, "Software\\Threads"));
  std::vector<std::thread> threads;
  // Each thread writes only its own slot and the slots are read after the joins, so no lock is
  // needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Key own(Create(HKEY_CURRENT_USER, "Software\\Threads"));
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (SetDword(own.get(), name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS)
          ++failures[t];
        // All threads raise the same value, so a lost update would leave the total below 4 * 50 =
        // 200.
        if (kelvor::registry::IncrementDword(own.get(), "counter", 1) != ERROR_SUCCESS)
          ++failures[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
  // 200 distinct names, t0_0 to t3_49, plus the shared counter make 201.
  EXPECT_EQ(ValueNames(k.get()).size(), static_cast<std::size_t>(kThreads * kEach + 1));
  DWORD counter = 0;
  DWORD size = sizeof(counter);
  ASSERT_EQ(RegQueryValueExA(k.get(), "counter", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&counter), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(counter, static_cast<DWORD>(kThreads * kEach));
}

// Reads from many threads run beside changes: each thread's reads never go
// back to an older change than one it has seen, through the hive's own view
// and the merged classes view, and once the changes are made every thread's
// next read sees the last one.
TEST_F(StoreFolders, ReadsBesideChangesSeeWholeChanges) {
  constexpr int kReaders = 6;
  constexpr int kGenerations = 60;
  auto importGeneration = [](int n) {
    // Fixed width: the helper reads a value's size and data in two calls.
    const std::string v = std::to_string(1000 + n);
    return kelvor::registry::ImportText("REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Classes\\Pair]\n\"a\"=\"" +
                                        v + "\"\n\"b\"=\"" + v + "\"\n");
  };
  // Generation 0 exists before any reader starts, so a reader can treat a failed open as a fault.
  ASSERT_EQ(importGeneration(0), ERROR_SUCCESS);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  std::vector<std::string> faults(kReaders);
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      int last = 0;
      while (!done.load()) {
        // Even readers use the machine root and odd ones the merged root. With the name chosen by
        // t % 3 below, readers 0 to 3 cover every pairing: machine a, merged b, machine b, merged
        // a.
        const HKEY root = t % 2 == 0 ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT;
        Key k;
        const char* path = root == HKEY_CLASSES_ROOT ? "Pair" : "Software\\Classes\\Pair";
        if (RegOpenKeyExA(root, path, 0, KEY_READ, k.out()) != ERROR_SUCCESS) {
          faults[t] = "open failed";
          return;
        }
        const std::string a = GetString(k.get(), t % 3 == 0 ? "a" : "b");
        // GetString returns failures as text such as "error 2"; the letters are caught here,
        // before std::stoi would throw on them inside the thread.
        if (a.empty() || a.find_first_not_of("0123456789") != std::string::npos) {
          faults[t] = "read " + a;
          return;
        }
        const int n = std::stoi(a);
        if (n < last) {
          faults[t] = "went back from " + std::to_string(last) + " to " + a;
          return;
        }
        last = n;
      }
    });
  }
  // EXPECT rather than ASSERT: an early return would destroy threads that are still joinable,
  // which ends the process.
  for (int n = 1; n <= kGenerations; ++n) EXPECT_EQ(importGeneration(n), ERROR_SUCCESS);
  done = true;
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kReaders; ++t) EXPECT_EQ(faults[t], "") << "reader " << t;
  // Every thread's next read sees the last change.
  std::vector<std::string> seen(kReaders);
  std::vector<std::thread> after;
  for (int t = 0; t < kReaders; ++t)
    after.emplace_back([&, t] {
      // A failed open leaves seen[t] empty, which cannot equal the expected 1060.
      Key k;
      if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "Pair", 0, KEY_READ, k.out()) == ERROR_SUCCESS)
        seen[t] = GetString(k.get(), "b");
    });
  for (std::thread& th : after) th.join();
  for (int t = 0; t < kReaders; ++t) EXPECT_EQ(seen[t], std::to_string(1000 + kGenerations)) << "reader " << t;
}

}  // namespace
}  // namespace regtest
