// One registry call: holds the store's lock, turns HKEYs into views of keys
// and carries the transactions that make the call's change atomic. A read
// session shares the lock with other threads' reads and reads through
// connections of its own; where it would have to change the store (open or
// replace a hive, follow a moved folder) it answers kRetryAlone and the call
// runs again in an exclusive session (see ReadCall).
//
// A view is either a plain key of one hive (by id) or a key of a merged
// root, kept as its path and looked up in each layer on every call, the
// first layer first:
//   HKEY_CLASSES_ROOT: Software\Classes of the user's hive, the machine
//     hive and the machine-wide (System) hive;
//   HKEY_LOCAL_MACHINE, while a machine-wide hive exists: the machine hive,
//     then the machine-wide one (else HKEY_LOCAL_MACHINE is a plain view).
// Changes go to one writable hive, never the machine-wide one: where the key
// exists, the user's first; a new key goes to the machine hive unless its
// nearest existing ancestor lives only in the user hive. Deleting what only
// the machine-wide hive holds is ERROR_ACCESS_DENIED.
#pragma once

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <registry/registry.h>

#include "hive.h"
#include "store.h"

namespace kelvor::registry::detail {

inline constexpr REGSAM kDeleteRight = 0x00010000;

// Not an error: a read session cannot go on without the store to itself.
inline constexpr LONG kRetryAlone = -1;

struct View {
  bool classes = false;           // a key of HKEY_CLASSES_ROOT
  bool machine = false;           // a key of HKEY_LOCAL_MACHINE over the machine-wide hive
  HiveId hive = HiveId::Machine;  // plain views
  KeyId id = kRootKey;            // plain views
  std::vector<std::string> path;  // merged views: components below the root (below
                                  // Software\Classes for classes)
  REGSAM sam = KEY_ALL_ACCESS;
  bool merged() const { return classes || machine; }
};

// A view found in one hive; a merged view has up to two, user's first.
struct Location {
  HiveId hiveId = HiveId::Machine;
  Hive* hive = nullptr;
  KeyId id = kNoKey;
};

struct ListedValue {
  ValueEntry value;
  Location where;  // to read the data later
};

// Splits a sub-key path at '\'. Null or empty gives no components; a leading
// '\' is ERROR_BAD_PATHNAME; empty components (doubled or trailing '\') are
// skipped; a component longer than the key name limit is refused.
[[nodiscard]] LONG SplitPath(LPCSTR subKey, std::vector<std::string>* components);
// Checks a value name against the value name limit.
[[nodiscard]] LONG CheckValueName(std::string_view name);
// Access rights as stored in a handle: generic rights mapped to key rights.
REGSAM NormalizeAccess(REGSAM sam);

// Frees what a handle carried, once the handle table has released it.
void DestroyOpenKey(void* open);

class Session {
 public:
  enum class Access { kExclusive, kRead };
  explicit Session(Access access = Access::kExclusive);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // The view of a predefined root or live key of this store, refusing it
  // unless it carries every right in need (any one of them when anyOf).
  [[nodiscard]] LONG Resolve(HKEY key, REGSAM need, View* view, bool anyOf = false);
  // A view of a root by its predefined handle, with all rights.
  [[nodiscard]] LONG RootView(HKEY root, View* view);
  // A new handle for view, owned by the caller until RegCloseKey.
  [[nodiscard]] LONG NewHandle(const View& view, HKEY* result);

  // Starts the call's transactions on the hives view touches (both for a
  // merged view, always machine before user so two processes take the
  // locks in the same order).
  [[nodiscard]] LONG Begin(const View& view, bool write);
  [[nodiscard]] LONG BeginBoth(bool write);
  [[nodiscard]] LONG Commit();

  // Where view exists; ERROR_KEY_DELETED when nowhere (except the merged
  // root, which exists even with no Software\Classes in either hive).
  [[nodiscard]] LONG Locate(const View& view, std::vector<Location>* where);
  // The existing key below view; ERROR_FILE_NOT_FOUND when missing.
  [[nodiscard]] LONG OpenSub(const View& view, std::span<const std::string> components,
                             View* sub);
  // Creates what is missing of components below view (class on the last).
  [[nodiscard]] LONG CreateSub(const View& view, std::span<const std::string> components,
                               std::string_view cls, View* sub, bool* created);
  // Deletes the key at components below view (view itself when empty):
  // refused while it has sub-keys unless tree; a tree with no components
  // keeps the key and removes its values and sub-keys.
  [[nodiscard]] LONG DeleteKey(const View& view, std::span<const std::string> components,
                               bool tree);

  // Sub-keys and values in folded-name order, merged without duplicates.
  [[nodiscard]] LONG ListKeys(const View& view, std::vector<KeyEntry>* keys);
  [[nodiscard]] LONG ListValues(const View& view, std::vector<ListedValue>* values);
  // The key's own record (class, time) where it is found first.
  [[nodiscard]] LONG ReadKey(const View& view, KeyEntry* key);
  [[nodiscard]] LONG GetValue(const View& view, std::string_view name, bool withData,
                              bool* found, ValueEntry* value);
  [[nodiscard]] LONG ReadData(const ListedValue& listed, std::vector<BYTE>* data);
  // Stores data as given, except that REG_SZ and REG_EXPAND_SZ get a
  // terminator when they lack one.
  [[nodiscard]] LONG SetValue(const View& view, std::string_view name, DWORD type,
                              std::span<const BYTE> data);
  [[nodiscard]] LONG DeleteValue(const View& view, std::string_view name, bool* found);

 private:
  [[nodiscard]] LONG HiveOf(HiveId id, Hive** hive);
  [[nodiscard]] LONG BeginOne(HiveId id, bool write);
  [[nodiscard]] LONG WriteTarget(const View& view, Location* target);
  // The hives a merged view is looked up in, first wins.
  std::vector<HiveId> Layers(const View& view) const;

  std::unique_lock<StoreLock> lock_;
  std::shared_lock<StoreLock> shared_;
  bool read_ = false;     // a read session
  bool current_ = true;   // the store's folder has not moved
  std::uint64_t generation_ = 0;
  bool systemPresent_ = false;
  Transaction txns_[kHiveCount];
  Hive* begun_[kHiveCount] = {};
  Hive* borrowed_[kHiveCount] = {};  // a read session's own connections
};

// Runs body (LONG(Session&), a read) in a read session, and again in an
// exclusive one when the read session could not finish it.
template <class Body>
[[nodiscard]] LONG ReadCall(Body body) {
  {
    Session s(Session::Access::kRead);
    const LONG e = body(s);
    if (e != kRetryAlone) return e;
  }
  Session s;
  return body(s);
}

}  // namespace kelvor::registry::detail
