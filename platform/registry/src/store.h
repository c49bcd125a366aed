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

enum class HiveId : int { Machine = 0, User = 1 };
inline constexpr int kHiveCount = 2;

class Store {
 public:
  // The process-wide store; lives until exit.
  static Store& Get();

  // Held for the whole of every registry call.
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

  // Under the lock: notices a changed folder (closing the old connections)
  // and returns the generation open keys must carry to be valid.
  std::uint64_t Refresh();
  // Under the lock: the hive's open connection, opening it (and creating its
  // folder) on first use. Owned by the store.
  [[nodiscard]] LONG Open(HiveId id, Hive** hive);
  // Under the lock: closes both hives and invalidates every open key.
  void Reset();

 private:
  Store();
  static void BeforeFork();
  static void AfterForkParent();
  static void AfterForkChild();

  std::mutex mutex_;
  std::uint64_t generation_ = 1;
  std::string paths_[kHiveCount];  // where the open hives came from
  Hive hives_[kHiveCount];
};

// Where each hive lives according to the environment right now; empty when
// no folder can be found (no KELVOR_REGISTRY_DIR, XDG variable or HOME).
std::string HivePath(HiveId id);

}  // namespace kelvor::registry::detail
