// One hive: a SQLite database holding a tree of keys and their values.
//
// Schema: keys(id, parent, depth, name, fold, class, written) with the root
// as id 1 (parent 0, depth 0); vals(key, name, fold, type, data). Ids come
// from AUTOINCREMENT so a deleted key's id is never given to a new key, which
// is what lets an open handle notice that its key went away.
//
// Every method runs on the connection as it stands: callers bracket a change
// in a Transaction (BEGIN IMMEDIATE) so it is applied whole or not at all.
// Not thread-safe: one thread at a time uses a connection (the store sees
// to it).
//
// Statements are prepared once per connection and kept until Close: the
// control reads the registry on every file it opens, and compiling the SQL
// cost more than running it.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <kernel/errors.h>
#include <kernel/types.h>

#include <sqlite3.h>

struct sqlite3;
struct sqlite3_stmt;

namespace kelvor::registry::detail {

using KeyId = std::int64_t;
inline constexpr KeyId kRootKey = 1;
inline constexpr KeyId kNoKey = 0;

struct KeyEntry {
  KeyId id = kNoKey;
  std::string name;
  std::string fold;
  std::string cls;
  std::int64_t written = 0;  // FILETIME: 100 ns units since 1601
};

struct ValueEntry {
  std::string name;
  std::string fold;
  DWORD type = 0;
  std::size_t size = 0;
  std::vector<BYTE> data;  // filled only when asked for
};

class Hive {
 public:
  Hive() = default;
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;
  ~Hive();

  enum class Mode {
    kWrite,          // opened or created, write-ahead log
    kWriteRollback,  // opened or created, rollback journal: readers without
                     // write access to the folder can still read it
    kReadOnly,       // an existing file, never written
    kEmpty,          // no file: an empty hive in memory, for reads only
    kReader,         // a second connection to an open hive's file, for reads
                     // only, so that threads read at once (see OpenReader)
  };
  // Opens or creates the database at path (its folder must exist) and
  // brings its schema up to date; kReadOnly opens an existing file as it is
  // and kEmpty ignores path.
  [[nodiscard]] LONG Open(const std::string& path, Mode mode = Mode::kWrite);
  // Closes the connection. A hive written through a log hands the log's
  // content to the database file first (as far as no reader holds it back),
  // so the file alone is the registry.
  void Close(bool checkpoint = true);
  // Opens a read connection beside main (open, not a reader itself): to the
  // same file without touching its schema or journal mode; a fresh empty
  // hive for an empty one; the same read-only open for a read-only one.
  [[nodiscard]] LONG OpenReader(const Hive& main);
  bool IsOpen() const { return db_ != nullptr; }
  // A transaction is open on the connection.
  bool InTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }
  Mode mode() const { return mode_; }
  bool writable() const { return mode_ == Mode::kWrite || mode_ == Mode::kWriteRollback; }
  const std::string& path() const { return path_; }
  sqlite3* db() const { return db_; }

  // Turns a SQLite result into a registry error with the operation and file.
  [[nodiscard]] LONG SqlFail(int rc, const char* operation) const;

  // The connection's prepared statement for sql (a string with static
  // storage), reset and without bindings, made on first use; a fresh one of
  // the caller's when the kept one is in use further up the stack. Returns a
  // SQLite result; on success hand *stmt back to ReleaseStatement with the
  // same *kept. The hive owns kept statements.
  [[nodiscard]] int AcquireStatement(const char* sql, sqlite3_stmt** stmt, bool* kept);
  // Ends a use of a statement from AcquireStatement: resets and clears a kept
  // one, finalizes any other.
  void ReleaseStatement(sqlite3_stmt* stmt, bool kept);

  [[nodiscard]] LONG KeyExists(KeyId id, bool* exists);
  // The key itself (name, class, time); ERROR_KEY_DELETED when gone.
  [[nodiscard]] LONG ReadKey(KeyId id, KeyEntry* out);
  [[nodiscard]] LONG KeyDepth(KeyId id, std::size_t* depth);
  // *child is kNoKey when parent has no child of that folded name.
  [[nodiscard]] LONG FindChild(KeyId parent, std::string_view fold, KeyEntry* child);
  // The same lookup for path walks, which need the id alone.
  [[nodiscard]] LONG FindChildId(KeyId parent, std::string_view fold, KeyId* child);
  [[nodiscard]] LONG CreateChild(KeyId parent, std::string_view name, std::string_view cls,
                                 KeyId* child);
  // Children in folded-name order.
  [[nodiscard]] LONG ListChildren(KeyId parent, std::vector<KeyEntry>* out);
  [[nodiscard]] LONG HasChildren(KeyId id, bool* has);
  // Deletes one key with its values (the caller has checked it is a leaf).
  [[nodiscard]] LONG DeleteKey(KeyId id);
  // Deletes everything below id; the key itself too unless keepKey.
  [[nodiscard]] LONG DeleteTree(KeyId id, bool keepKey);

  [[nodiscard]] LONG GetValue(KeyId key, std::string_view fold, bool withData, bool* found,
                              ValueEntry* out);
  // Values in folded-name order (the default value, empty name, first).
  [[nodiscard]] LONG ListValues(KeyId key, bool withData, std::vector<ValueEntry>* out);
  // Inserts or replaces; an existing value keeps the case of its name.
  [[nodiscard]] LONG SetValue(KeyId key, std::string_view name, DWORD type,
                              std::span<const BYTE> data);
  [[nodiscard]] LONG DeleteValue(KeyId key, std::string_view fold, bool* found);

  // Sets the key's last-write time to now.
  [[nodiscard]] LONG Touch(KeyId id);

  // Called by Transaction: inside a read transaction, path lookups are
  // answered from memory while the database is the one they were read from
  // (SQLite's data version, which any commit by any connection changes, is
  // checked once the transaction has its snapshot). Creating or deleting a
  // key on this connection forgets them all.
  void StartReads();
  void EndTransaction();

 private:
  [[nodiscard]] LONG Setup();
  [[nodiscard]] LONG OpenReadOnly(const std::string& path);

  struct KeptStatement {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
  };

  sqlite3* db_ = nullptr;
  std::string path_;
  Mode mode_ = Mode::kWrite;
  // By SQL text; the views point at string literals.
  std::unordered_map<std::string_view, KeptStatement> statements_;
  // When the current wait for another process's lock began.
  std::chrono::steady_clock::time_point busyStart_{};

  // Child ids found by FindChildId, by parent id (8 bytes) and folded name,
  // at the data version lookupsVersion_; kNoKey for a name that is absent.
  std::unordered_map<std::string, KeyId> lookups_;
  unsigned lookupsVersion_ = 0;
  enum class Reads { kNone, kUnchecked, kChecked };
  Reads reads_ = Reads::kNone;
  void Forget();
  void StartChange();
  [[nodiscard]] bool CheckedSnapshot();
};

// A transaction on one hive: BEGIN IMMEDIATE for a change (takes the write
// lock at once, so two writers queue instead of deadlocking on an upgrade),
// BEGIN DEFERRED for a consistent read. Rolls back unless committed.
class Transaction {
 public:
  Transaction() = default;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] LONG Begin(Hive* hive, bool write);
  [[nodiscard]] LONG Commit();
  void Rollback();
  bool active() const { return hive_ != nullptr; }

 private:
  Hive* hive_ = nullptr;
};

// Current time as a FILETIME count.
std::int64_t FileTimeNow();

}  // namespace kelvor::registry::detail
