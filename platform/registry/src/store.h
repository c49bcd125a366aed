// The process's registry store: the hive connections, which folder they
// came from, and the lock that orders registry calls: a change (or a read
// that has to open or replace a hive) holds it alone; reads that find their
// hives open share it, each on a read connection of its own.
//
// The folder is looked up from the environment on every call, so a process
// (a test) that points KELVOR_REGISTRY_DIR somewhere else gets the new store
// at its next call; open keys of the old store then fail as invalid handles.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "hive.h"

namespace kelvor::registry::detail {

// System is the machine-wide hive under HKEY_LOCAL_MACHINE's own: read-only
// here, present only when its file exists (see HivePath).
enum class HiveId : int { Machine = 0, User = 1, System = 2 };
inline constexpr int kHiveCount = 3;

// A reader-writer lock that lets a waiting writer in before new readers, so
// a change is not held off for good by a stream of reads from other threads.
// Locking never allocates (closing a key relies on that). Made of a mutex and
// condition variables rather than a pthread rwlock so that a fork made while
// it is held can hand the child a usable lock (see the fork hooks).
class StoreLock {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();
  // Around fork, by the thread that holds the lock alone: keeps the inner
  // mutex too, so the child gets it free of other threads' hands; the child
  // then starts from a fresh, unlocked state (the parent's waiters do not
  // exist there).
  void HoldForFork() { m_.lock(); }
  void ReleaseInParent();
  void ReleaseInChild();

 private:
  std::mutex m_;
  std::condition_variable readersCv_;
  std::condition_variable writersCv_;
  int readers_ = 0;         // holding it shared
  int writersWaiting_ = 0;
  bool writer_ = false;     // held alone
};

class Store {
 public:
  // The process-wide store; lives until exit.
  static Store& Get();

  // Held for the whole of every registry call: alone for a change, shared
  // for a read (see Session).
  std::unique_lock<StoreLock> Lock() { return std::unique_lock<StoreLock>(mutex_); }
  std::shared_lock<StoreLock> LockShared() { return std::shared_lock<StoreLock>(mutex_); }
  // Guards the handles' contents between a call reading one and RegCloseKey
  // freeing it; never allocates.
  std::mutex& KeysMutex() { return keysMutex_; }

  // Under the shared lock: whether the folder is still the one the open
  // hives came from (else the next exclusive call resets the store).
  bool Current() const;
  std::uint64_t generation() const { return generation_; }
  // Under the shared lock: whether a read of the hive can run without
  // changing the store: the hive is open and would not be replaced.
  bool Settled(HiveId id) const;
  // Under the shared lock, for a settled hive: a read connection to the
  // same database for this caller alone, until handed back: the hive's own
  // connection while no other read has it, else one opened on first need
  // and kept for later reads.
  [[nodiscard]] LONG BorrowReader(HiveId id, Hive** reader);
  void ReturnReader(HiveId id, Hive* reader);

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
  // Under the lock: closes the hive's idle read connections.
  void DropReaders(int i);

  StoreLock mutex_;
  std::mutex keysMutex_;
  std::mutex readersMutex_;  // the idle lists and mainLent_
  std::vector<std::unique_ptr<Hive>> idle_[kHiveCount];
  // A read has the hive's own connection (only ever while the lock is
  // shared, so no change or reopening can use it meanwhile).
  bool mainLent_[kHiveCount] = {};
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
