// The process's registry store: the two hive connections, which folder they
// came from, and the lock that serialises every registry call.
//
// The folder is looked up from the environment on every call, so a process
// (a test) that points KELVOR_REGISTRY_DIR somewhere else gets the new store
// at its next call; open keys of the old store then fail as invalid handles.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "hive.h"

namespace kelvor::registry::detail {

// System is the machine-wide hive under HKEY_LOCAL_MACHINE's own: read-only
// here, present only when its file exists (see HivePath).
enum class HiveId : int { Machine = 0, User = 1, System = 2 };
inline constexpr int kHiveCount = 3;

class Store {
 public:
  // The process-wide store; lives until exit.
  static Store& Get();

  // Held for the whole of every registry call.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

  // Under the lock: notices a changed folder (closing the old connections)
  // and returns the generation open keys must carry to be valid.
  std::uint64_t Refresh();
  // Under the lock: the hive's open connection, opening it on first use.
  // For a read (write false) a hive whose file does not exist is an empty
  // one in memory and nothing is created, and a file that cannot be written
  // is read as it is. For a write the folder and file are created when
  // missing; ERROR_ACCESS_DENIED when the file cannot be written (and always
  // for the System hive). Owned by the store.
  [[nodiscard]] LONG Open(HiveId id, bool write, Hive** hive);
  // Under the lock: whether the hive's file exists and may be written, so
  // that a change through HKEY_CLASSES_ROOT that lands elsewhere neither
  // creates nor needs it.
  bool Writable(HiveId id);
  // Under the lock: whether the System hive's file exists, so that
  // HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT show it beneath the user's.
  bool SystemPresent();
  // Under the lock: closes every hive and invalidates every open key.
  void Reset();

 private:
  Store();
  static void BeforeFork();
  static void AfterForkParent();
  static void AfterForkChild();
  static void AtExit();
  void Close(bool checkpoint);

  std::mutex mutex_;
  std::uint64_t generation_ = 1;
  std::string paths_[kHiveCount];  // where the open hives came from
  Hive hives_[kHiveCount];
};

// Where each hive lives according to the environment right now; empty when
// no folder can be found (no KELVOR_REGISTRY_DIR, XDG variable or HOME), and
// for System when there is none:
//   System: $KELVOR_SYSTEM_REGISTRY_DIR/machine.db, else (unless
//     KELVOR_REGISTRY_DIR is set, which keeps a store to itself) the
//     build's machine-wide folder (/var/lib/kelvor by default).
//   With KELVOR_REGISTRY_SCOPE=system the Machine hive is that file itself
//     (written with a rollback journal, readable by everyone) and System is
//     empty: how an installer registers for every user.
std::string HivePath(HiveId id);
// Whether KELVOR_REGISTRY_SCOPE=system is in force.
bool SystemScope();

}  // namespace kelvor::registry::detail
