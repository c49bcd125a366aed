// The store against real processes: a writer killed with SIGKILL in the
// middle of its changes, two processes writing the same hive at once, and a
// reader whose connection lives on while others write and checkpoint.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "registry_fixture.h"

namespace regtest {
namespace {

constexpr const char* kKeyPath = "Software\\Robust";
// Large enough that one write spans many database pages, so a torn write
// would show as a mix of two fill bytes.
constexpr std::size_t kBlobSize = 256 * 1024;

// The REGEDIT4 text of one generation: two strings and a blob that always
// change together, in one import (one transaction).
std::string GenerationText(unsigned n) {
  std::string text = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Robust]\n";
  text += "\"a\"=\"" + std::to_string(n) + "\"\n";
  char fill[8];
  std::snprintf(fill, sizeof(fill), "%02x", n & 0xFF);
  text += "\"pair\"=hex:";
  for (int i = 0; i < 512; ++i) text += std::string(i ? "," : "") + fill;
  text += "\n\"b\"=\"" + std::to_string(n) + "\"\n";
  return text;
}

// Child body: write generations until killed. Never returns.
[[noreturn]] void WriteForever(int readyFd) {
  std::vector<BYTE> blob(kBlobSize);
  for (unsigned n = 1;; ++n) {
    if (kelvor::registry::ImportText(GenerationText(n)) != ERROR_SUCCESS) _exit(2);
    HKEY k = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
      _exit(3);
    std::memset(blob.data(), static_cast<int>(n & 0xFF), blob.size());
    if (RegSetValueExA(k, "blob", 0, REG_BINARY, blob.data(), kBlobSize) != ERROR_SUCCESS)
      _exit(4);
    (void)RegCloseKey(k);
    if (n == 1) {
      const char c = 'r';
      if (write(readyFd, &c, 1) != 1) _exit(5);
      close(readyFd);
    }
    if (n > 1000000) _exit(6);  // never reached in practice; bounds a lost parent
  }
}

std::string IntegrityCheck(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open";
  }
  std::string result;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "null";
        return 0;
      },
      &result, nullptr);
  sqlite3_close(db);
  return result;
}

class Robustness : public RegistryTest {};

TEST_F(Robustness, KilledWriterLeavesOldOrNewState) {
  ASSERT_EQ(kelvor::registry::ImportText(GenerationText(0)), ERROR_SUCCESS);
  // Delays spread over a generation's write time so kills land at
  // different points of a transaction.
  const int delaysUs[] = {0, 150, 400, 900, 1500, 2500, 4000, 6500, 10000, 16000, 25000, 40000};
  for (int delay : delaysUs) {
    SCOPED_TRACE("kill after " + std::to_string(delay) + " us");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      WriteForever(fds[1]);
    }
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1) << "writer failed before its first change";
    close(fds[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer exited early with " << WEXITSTATUS(status);

    EXPECT_EQ(IntegrityCheck(dir_ + "/machine.db"), "ok");
    kelvor::registry::ResetStore();
    Key k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, k.out()), ERROR_SUCCESS);
    const std::string a = GetString(k.get(), "a");
    EXPECT_EQ(GetString(k.get(), "b"), a) << "a change was applied in part";
    DWORD type = 0;
    std::vector<BYTE> pair(512);
    DWORD size = static_cast<DWORD>(pair.size());
    ASSERT_EQ(RegQueryValueExA(k.get(), "pair", nullptr, &type, pair.data(), &size),
              ERROR_SUCCESS);
    const unsigned n = static_cast<unsigned>(std::stoul(a));
    EXPECT_EQ(pair, std::vector<BYTE>(512, static_cast<BYTE>(n & 0xFF)));

    std::vector<BYTE> blob(kBlobSize);
    size = kBlobSize;
    ASSERT_EQ(RegQueryValueExA(k.get(), "blob", nullptr, &type, blob.data(), &size),
              ERROR_SUCCESS);
    ASSERT_EQ(size, kBlobSize);
    // The blob is written after the import of the same generation, so it is
    // that generation's or the one before.
    const BYTE first = blob[0];
    EXPECT_TRUE(first == static_cast<BYTE>(n) || first == static_cast<BYTE>(n - 1))
        << "blob " << int(first) << " with generation " << n;
    EXPECT_EQ(blob, std::vector<BYTE>(kBlobSize, first)) << "torn blob";
  }
}

TEST_F(Robustness, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kWriters = 2;
  constexpr int kEach = 300;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t children[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      close(gate[1]);
      char c;
      (void)read(gate[0], &c, 1);  // returns 0 when the parent opens the gate
      int failures = 0;
      for (int i = 0; i < kEach; ++i) {
        // Both race to create the same key over and over.
        HKEY k = 0;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &k, nullptr) != ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
        const DWORD v = static_cast<DWORD>(i);
        if (RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v),
                           sizeof(v)) != ERROR_SUCCESS)
          ++failures;
        if (kelvor::registry::IncrementDword(k, "counter", 1) != ERROR_SUCCESS) ++failures;
        (void)RegCloseKey(k);
      }
      _exit(failures == 0 ? 0 : 1);
    }
  }
  close(gate[0]);
  close(gate[1]);  // both start now
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer saw failures";
  }

  Key k;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_READ, k.out()), ERROR_SUCCESS);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) {
      const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
      DWORD v = 0;
      DWORD size = sizeof(v);
      ASSERT_EQ(RegQueryValueExA(k.get(), name.c_str(), nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(&v), &size),
                ERROR_SUCCESS)
          << name;
      EXPECT_EQ(v, static_cast<DWORD>(i));
    }
  }
  DWORD counter = 0;
  DWORD size = sizeof(counter);
  ASSERT_EQ(RegQueryValueExA(k.get(), "counter", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&counter), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(counter, static_cast<DWORD>(kWriters * kEach));
  Key parent;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, parent.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(SubKeys(parent.get()), std::vector<std::string>{"Robust"});
  EXPECT_EQ(IntegrityCheck(dir_ + "/machine.db"), "ok");
}

// The store keeps its statements prepared between calls. A kept statement
// that still held its last read would pin this connection to an old
// snapshot (another process's writes unseen) and stop checkpoints.
TEST_F(Robustness, AReaderSeesOtherProcessesWritesAndNeverBlocksCheckpoints) {
  Key k(Create(HKEY_LOCAL_MACHINE, kKeyPath));
  ASSERT_EQ(SetString(k.get(), "v", "0"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(k.get(), "w", "x"), ERROR_SUCCESS);
  Key sub(Create(k.get(), "sub"));
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("round " + std::to_string(n));
    // Reads of every shape: a single row, a list, a lookup that finds nothing.
    EXPECT_EQ(GetString(k.get(), "v"), std::to_string(n - 1));
    EXPECT_EQ(ValueNames(k.get()), (std::vector<std::string>{"v", "w"}));
    EXPECT_EQ(SubKeys(k.get()), std::vector<std::string>{"sub"});
    EXPECT_EQ(GetString(k.get(), "missing"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HKEY c = 0;
      if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKeyPath, 0, KEY_ALL_ACCESS, &c) != ERROR_SUCCESS)
        _exit(2);
      _exit(SetString(c, "v", std::to_string(n)) == ERROR_SUCCESS ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    EXPECT_EQ(GetString(k.get(), "v"), std::to_string(n));

    // No busy handler here: any reader the store left behind fails this at once.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2((dir_ + "/machine.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
              SQLITE_OK);
    int logFrames = -1, done = -1;
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &done),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
}

// A path read again and again is answered from memory until anyone
// changes the database. Another process deletes the key, makes a new one
// of the same name (a new id), and makes a path that was missing; the
// reader's next open of each path shows the change, under HKEY_CLASSES_ROOT
// (two hives merged) as well.
TEST_F(Robustness, RepeatedPathReadsFollowOtherProcessesChanges) {
  struct Case {
    HKEY root;
    const char* path;
  };
  for (const Case& c : {Case{HKEY_LOCAL_MACHINE, "Software\\Kept\\Deep\\Leaf"},
                        Case{HKEY_CLASSES_ROOT, "Kept\\Deep\\Leaf"}}) {
    SCOPED_TRACE(c.path);
    {
      Key k(Create(c.root, c.path));
      ASSERT_EQ(SetString(k.get(), "v", "old"), ERROR_SUCCESS);
    }
    auto read = [&](const char* path) {
      HKEY h = 0;
      const LONG e = RegOpenKeyExA(c.root, path, 0, KEY_READ, &h);
      if (e != ERROR_SUCCESS) return "error " + std::to_string(e);
      std::string text = GetString(h, "v");
      (void)RegCloseKey(h);
      return text;
    };
    const std::string missing = std::string(c.path) + "\\Below";
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(read(c.path), "old");
      ASSERT_EQ(read(missing.c_str()), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    }
    auto inChild = [&](auto body) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) _exit(body() ? 0 : 3);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer failed";
    };
    inChild([&] { return RegDeleteKeyA(c.root, c.path) == ERROR_SUCCESS; });
    EXPECT_EQ(read(c.path), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    inChild([&] {
      HKEY h = 0;
      if (RegCreateKeyExA(c.root, missing.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr) !=
          ERROR_SUCCESS)
        return false;
      const bool ok = SetString(h, "v", "below") == ERROR_SUCCESS;
      (void)RegCloseKey(h);
      return ok && RegOpenKeyExA(c.root, c.path, 0, KEY_ALL_ACCESS, &h) == ERROR_SUCCESS &&
             SetString(h, "v", "new") == ERROR_SUCCESS && RegCloseKey(h) == ERROR_SUCCESS;
    });
    EXPECT_EQ(read(c.path), "new");
    EXPECT_EQ(read(missing.c_str()), "below");
  }
}

}  // namespace
}  // namespace regtest
