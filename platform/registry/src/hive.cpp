#include "hive.h"

#include <sqlite3.h>

#include <mutex>
#include <new>
#include <thread>

#include "fault_sqlite.h"
#include "fold.h"
#include "sqlite_mutex.h"
#include "status.h"
#include "store_limits.h"

namespace kelvor::registry::detail {

namespace {

// How long a change waits for another process's transaction to end before it
// fails. Changes are single statements' worth of work, so ten seconds means
// the other side is stuck, and an error beats hanging the host.
constexpr std::chrono::milliseconds kBusyTimeout{10000};
// Longest single sleep while waiting: short enough that two busy writers
// hand the lock back and forth quickly, long enough not to spin.
constexpr std::chrono::microseconds kMaxBusySleep{2000};

constexpr int kSchemaVersion = 1;

// Schema set-up is retried while another process holds the file: the
// journal mode switch reports busy at once, without calling the busy
// handler, so the retries themselves wait, for at most kBusyTimeout in all.

const BYTE kEmptyBlob[1] = {0};

int BusyHandler(void* arg, int count) {
  auto* start = static_cast<std::chrono::steady_clock::time_point*>(arg);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) *start = now;
  if (now - *start > kBusyTimeout) return 0;
  const int shift = count < 6 ? count : 6;
  auto sleep = std::chrono::microseconds(50) * (1 << shift);
  if (sleep > kMaxBusySleep) sleep = kMaxBusySleep;
  std::this_thread::sleep_for(sleep);
  return 1;
}

// One use of a prepared statement. A failed prepare or bind is kept and
// returned by Step, so call sites check one result. Kept statements come
// from the hive's cache; a one-off (schema set-up) is prepared and dropped.
class Stmt {
 public:
  enum Use { kKeep, kOnce };

  Stmt(Hive& hive, const char* sql, Use use = kKeep) : hive_(hive) {
    if (use == kKeep) {
      rc_ = hive.AcquireStatement(sql, &stmt_, &kept_);
    } else {
      rc_ = sqlite3_prepare_v2(hive.db(), sql, -1, &stmt_, nullptr);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { hive_.ReleaseStatement(stmt_, kept_); }

  Stmt& Int(int index, std::int64_t v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, index, v);
    return *this;
  }
  Stmt& Text(int index, std::string_view v) {
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_text(stmt_, index, v.empty() ? "" : v.data(), static_cast<int>(v.size()),
                              SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Blob(int index, std::span<const BYTE> v) {
    // A null pointer would bind SQL NULL, which the NOT NULL column refuses.
    if (rc_ == SQLITE_OK)
      rc_ = sqlite3_bind_blob(stmt_, index, v.empty() ? kEmptyBlob : v.data(),
                              static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  [[nodiscard]] int Step() {
    if (rc_ != SQLITE_OK) return rc_;
    return sqlite3_step(stmt_);
  }
  std::int64_t ColInt(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string ColText(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
  }
  std::vector<BYTE> ColBlob(int col) const {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(stmt_, col));
    const int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
  }

 private:
  Hive& hive_;
  sqlite3_stmt* stmt_ = nullptr;
  bool kept_ = false;
  int rc_ = SQLITE_OK;
};

// Runs a statement that returns no rows.
[[nodiscard]] LONG Exec(const Hive& hive, Stmt& stmt, const char* operation) {
  const int rc = stmt.Step();
  if (rc != SQLITE_DONE) return hive.SqlFail(rc, operation);
  return ERROR_SUCCESS;
}

[[nodiscard]] LONG ExecOnce(Hive& hive, const char* sql, const char* operation) {
  Stmt stmt(hive, sql, Stmt::kOnce);
  return Exec(hive, stmt, operation);
}

DWORD CodeFor(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_SHARING_VIOLATION;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_SCHEMA:
      return ERROR_BADDB;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_CONSTRAINT:
      return ERROR_ALREADY_EXISTS;
    case SQLITE_IOERR:
      return ERROR_CANTWRITE;
    default:
      return ERROR_CANTREAD;
  }
}

}  // namespace

std::int64_t FileTimeNow() {
  // FILETIME counts 100 ns from 1601-01-01; the Unix epoch is this far in.
  constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000LL;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochAsFileTime +
         std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

Hive::~Hive() { Close(); }

void Hive::Close(bool checkpoint) {
  // A new connection counts data versions afresh.
  Forget();
  reads_ = Reads::kNone;
  for (auto& [sql, kept] : statements_) sqlite3_finalize(kept.stmt);
  statements_.clear();
  // Passive: copies what no other process's reader still needs and never
  // waits, so letting go of a hive cannot hang; the rest follows at the
  // next checkpoint of whoever writes.
  if (db_ != nullptr && checkpoint && mode_ == Mode::kWrite)
    (void)sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  path_.clear();
}

LONG Hive::OpenReader(const Hive& main) {
  switch (main.mode()) {
    case Mode::kEmpty:
      return Open(std::string(), Mode::kEmpty);
    case Mode::kReadOnly:
      return Open(main.path(), Mode::kReadOnly);
    default:
      return Open(main.path(), Mode::kReader);
  }
}

LONG Hive::SqlFail(int rc, const char* operation) const {
  std::string text = "registry: ";
  text += operation;
  text += " in ";
  text += path_;
  text += ": ";
  text += db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return Fail(CodeFor(rc), std::move(text));
}

int Hive::AcquireStatement(const char* sql, sqlite3_stmt** stmt, bool* kept) {
  *stmt = nullptr;
  *kept = false;
  auto it = statements_.find(std::string_view(sql));
  if (it == statements_.end()) {
    sqlite3_stmt* made = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &made, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(made);
      return rc;
    }
    try {
      it = statements_.emplace(std::string_view(sql), KeptStatement{made, false}).first;
    } catch (const std::bad_alloc&) {
      // No room to keep it: used once and finalised, so that a rollback
      // run from a destructor still gets its statement.
      *stmt = made;
      return SQLITE_OK;
    }
  }
  if (it->second.inUse) return sqlite3_prepare_v2(db_, sql, -1, stmt, nullptr);
  it->second.inUse = true;
  *stmt = it->second.stmt;
  *kept = true;
  return SQLITE_OK;
}

void Hive::ReleaseStatement(sqlite3_stmt* stmt, bool kept) {
  if (!kept) {
    sqlite3_finalize(stmt);
    return;
  }
  // Reset ends the statement's hold on the database (a read it left open
  // would block other processes' checkpoints); it repeats the last step's
  // error, which the caller has already seen.
  (void)sqlite3_reset(stmt);
  (void)sqlite3_clear_bindings(stmt);
  // Found by its text, the key it was kept under, rather than by a scan of
  // every kept statement on each use.
  const char* sql = sqlite3_sql(stmt);
  if (sql == nullptr) return;
  if (auto it = statements_.find(std::string_view(sql)); it != statements_.end() && it->second.stmt == stmt)
    it->second.inUse = false;
}

// SQLite's memory statistics take one process-wide mutex around every
// allocation and free, which threads reading the registry at once then
// queue on; nothing here reads those statistics. Settings only take
// before SQLite initialises: where the host has started SQLite already,
// its choice stands.
namespace {
void ConfigureSqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    InstallSqliteMutexes();
  });
}
}  // namespace

LONG Hive::Open(const std::string& path, Mode mode) {
  Close();
  ConfigureSqlite();
#if defined(KELVOR_FAULT_INJECTION) && KELVOR_FAULT_INJECTION
  InstallFaultShims();
#endif
  mode_ = mode;
  if (mode == Mode::kReadOnly) return OpenReadOnly(path);
  if (mode == Mode::kReader) {
    // The file exists and its schema is set up (the main connection did
    // that); this one only reads, so it neither creates nor writes.
    path_ = path;
    const int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      const LONG err = SqlFail(rc, "open");
      Close(false);
      return err;
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_handler(db_, BusyHandler, &busyStart_);
    return ERROR_SUCCESS;
  }
  path_ = mode == Mode::kEmpty ? std::string(":memory:") : path;
  const int rc = sqlite3_open_v2(path_.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    const LONG err = SqlFail(rc, "open");
    Close();
    return err;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, BusyHandler, &busyStart_);
  // A file the system will not let us write opens read-only without a word;
  // taking it for writable would fail later in the middle of a change.
  if (mode != Mode::kEmpty && sqlite3_db_readonly(db_, "main") == 1) {
    const std::string where = path_;
    Close(false);
    return Fail(ERROR_ACCESS_DENIED, "registry: " + where + " is read-only");
  }
  LONG err = ERROR_SUCCESS;
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  for (int attempt = 0;; ++attempt) {
    err = Setup();
    if (err != static_cast<LONG>(ERROR_SHARING_VIOLATION) ||
        std::chrono::steady_clock::now() >= deadline)
      break;
    const int shift = attempt < 6 ? attempt : 6;
    auto sleep = std::chrono::microseconds(50) * (1 << shift);
    if (sleep > kMaxBusySleep) sleep = kMaxBusySleep;
    std::this_thread::sleep_for(sleep);
  }
  if (err != ERROR_SUCCESS) Close();
  return err;
}

namespace {

// A file: URI for path, with what URIs reserve escaped.
std::string FileUri(const std::string& path, const char* query) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7F) {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    } else {
      uri += static_cast<char>(c);
    }
  }
  return uri + "?" + query;
}

}  // namespace

LONG Hive::OpenReadOnly(const std::string& path) {
  path_ = path;
  // A plain read-only open first, which sees other processes' changes; a
  // log-mode file in a folder we cannot write may refuse that (its index
  // file cannot be made), and is then read as a file nobody changes.
  const char* const queries[] = {"mode=ro", "immutable=1"};
  int rc = SQLITE_CANTOPEN;
  for (const char* query : queries) {
    const std::string uri = FileUri(path, query);
    rc = sqlite3_open_v2(uri.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(db_, 1);
      sqlite3_busy_handler(db_, BusyHandler, &busyStart_);
      Stmt stmt(*this, "PRAGMA user_version", Stmt::kOnce);
      rc = stmt.Step();
      if (rc == SQLITE_ROW) {
        const std::int64_t version = stmt.ColInt(0);
        if (version == kSchemaVersion) return ERROR_SUCCESS;
        rc = version > kSchemaVersion ? SQLITE_NOTADB : SQLITE_EMPTY;
      }
    }
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
    if (rc == SQLITE_EMPTY || rc == SQLITE_NOTADB) break;
  }
  const LONG err =
      rc == SQLITE_EMPTY
          ? Fail(ERROR_BADDB, "registry: " + path + " holds no registry")
          : Fail(CodeFor(rc), "registry: cannot read " + path + ": " + sqlite3_errstr(rc));
  path_.clear();
  return err;
}

LONG Hive::Setup() {
  // WAL keeps every committed transaction and never a torn one across a
  // kill -9; synchronous=NORMAL only risks the newest commits on power loss,
  // never consistency, and spares an fsync per change.
  // A hive that people without write access read (the machine-wide one)
  // keeps a rollback journal instead: reading a log needs its index file,
  // which such readers cannot create.
  if (mode_ != Mode::kEmpty) {
    Stmt mode(*this, mode_ == Mode::kWriteRollback ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL",
              Stmt::kOnce);
    const int rc = mode.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SqlFail(rc, "set journal mode");
  }
  if (LONG e = ExecOnce(*this, "PRAGMA synchronous=NORMAL", "set synchronous mode")) return e;
  // Checkpoints as the log grows past this many pages (256 KiB at the
  // default page size), well before SQLite's own 1000: registry changes are
  // small, and a log that holds everything makes the database file alone
  // useless as a backup.
  if (mode_ == Mode::kWrite) {
    Stmt limit(*this, "PRAGMA wal_autocheckpoint=64", Stmt::kOnce);
    const int rc = limit.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SqlFail(rc, "set checkpoint limit");
  }

  Transaction txn;
  if (LONG e = txn.Begin(this, true)) return e;
  std::int64_t version = 0;
  {
    Stmt stmt(*this, "PRAGMA user_version", Stmt::kOnce);
    const int rc = stmt.Step();
    if (rc != SQLITE_ROW) return SqlFail(rc, "read schema version");
    version = stmt.ColInt(0);
  }
  if (version > kSchemaVersion)
    return Fail(ERROR_BADDB, "registry: " + path_ + " has schema version " +
                                 std::to_string(version) + ", newer than this build knows");
  if (version < kSchemaVersion) {
    static const char* const kSchema[] = {
        "CREATE TABLE IF NOT EXISTS keys("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " parent INTEGER NOT NULL,"
        " depth INTEGER NOT NULL,"
        " name TEXT NOT NULL,"
        " fold TEXT NOT NULL,"
        " class TEXT NOT NULL DEFAULT '',"
        " written INTEGER NOT NULL DEFAULT 0,"
        " UNIQUE(parent, fold))",
        "CREATE TABLE IF NOT EXISTS vals("
        " key INTEGER NOT NULL,"
        " name TEXT NOT NULL,"
        " fold TEXT NOT NULL,"
        " type INTEGER NOT NULL,"
        " data BLOB NOT NULL,"
        " PRIMARY KEY(key, fold)) WITHOUT ROWID",
        "INSERT OR IGNORE INTO keys(id, parent, depth, name, fold) VALUES(1, 0, 0, '', '')",
        "PRAGMA user_version=1",  // kSchemaVersion
    };
    for (const char* sql : kSchema)
      if (LONG e = ExecOnce(*this, sql, "create schema")) return e;
  }
  return txn.Commit();
}

LONG Hive::KeyExists(KeyId id, bool* exists) {
  Stmt stmt(*this, "SELECT 1 FROM keys WHERE id=?1");
  stmt.Int(1, id);
  const int rc = stmt.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SqlFail(rc, "look up key");
  *exists = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

LONG Hive::ReadKey(KeyId id, KeyEntry* out) {
  Stmt stmt(*this, "SELECT name, fold, class, written FROM keys WHERE id=?1");
  stmt.Int(1, id);
  const int rc = stmt.Step();
  if (rc == SQLITE_DONE) return Fail(ERROR_KEY_DELETED, "registry: key was deleted");
  if (rc != SQLITE_ROW) return SqlFail(rc, "read key");
  out->id = id;
  out->name = stmt.ColText(0);
  out->fold = stmt.ColText(1);
  out->cls = stmt.ColText(2);
  out->written = stmt.ColInt(3);
  return ERROR_SUCCESS;
}

LONG Hive::KeyDepth(KeyId id, std::size_t* depth) {
  Stmt stmt(*this, "SELECT depth FROM keys WHERE id=?1");
  stmt.Int(1, id);
  const int rc = stmt.Step();
  if (rc == SQLITE_DONE) return Fail(ERROR_KEY_DELETED, "registry: key was deleted");
  if (rc != SQLITE_ROW) return SqlFail(rc, "read key depth");
  *depth = static_cast<std::size_t>(stmt.ColInt(0));
  return ERROR_SUCCESS;
}

LONG Hive::FindChild(KeyId parent, std::string_view fold, KeyEntry* child) {
  Stmt stmt(*this, "SELECT id, name, class, written FROM keys WHERE parent=?1 AND fold=?2");
  stmt.Int(1, parent).Text(2, fold);
  const int rc = stmt.Step();
  if (rc == SQLITE_DONE) {
    child->id = kNoKey;
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_ROW) return SqlFail(rc, "find key");
  child->id = stmt.ColInt(0);
  child->name = stmt.ColText(1);
  child->fold = std::string(fold);
  child->cls = stmt.ColText(2);
  child->written = stmt.ColInt(3);
  return ERROR_SUCCESS;
}

void Hive::Forget() {
  lookups_.clear();
  lookupsVersion_ = 0;
}

void Hive::StartReads() { reads_ = Reads::kUnchecked; }

void Hive::StartChange() {
  Forget();
  reads_ = Reads::kNone;
}

void Hive::EndTransaction() { reads_ = Reads::kNone; }

bool Hive::CheckedSnapshot() {
  if (reads_ != Reads::kUnchecked) return reads_ == Reads::kChecked;
  unsigned version = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
    reads_ = Reads::kNone;
    return false;
  }
  if (version != lookupsVersion_) {
    lookups_.clear();
    lookupsVersion_ = version;
  }
  reads_ = Reads::kChecked;
  return true;
}

LONG Hive::FindChildId(KeyId parent, std::string_view fold, KeyId* child) {
  // Only reads keep lookups, so changes build no key. The shortcut never
  // fails a lookup: without memory for its key the query runs alone.
  std::string name;
  if (reads_ != Reads::kNone) {
    try {
      name.assign(reinterpret_cast<const char*>(&parent), sizeof parent).append(fold);
    } catch (const std::bad_alloc&) {
      name.clear();
    }
  }
  if (reads_ == Reads::kChecked && !name.empty()) {
    if (auto it = lookups_.find(name); it != lookups_.end()) {
      *child = it->second;
      return ERROR_SUCCESS;
    }
  }
  {
    Stmt stmt(*this, "SELECT id FROM keys WHERE parent=?1 AND fold=?2");
    stmt.Int(1, parent).Text(2, fold);
    const int rc = stmt.Step();
    if (rc == SQLITE_DONE) {
      *child = kNoKey;
    } else if (rc == SQLITE_ROW) {
      *child = stmt.ColInt(0);
    } else {
      return SqlFail(rc, "find key");
    }
  }
  // The first statement of a read transaction took its snapshot: only now
  // does the data version say which database the answers belong to.
  if (!name.empty() && CheckedSnapshot()) {
    try {
      if (lookups_.size() >= kMaxKeptLookups) lookups_.clear();
      lookups_.insert_or_assign(std::move(name), *child);
    } catch (const std::bad_alloc&) {
      // Only the shortcut is lost.
    }
  }
  return ERROR_SUCCESS;
}

LONG Hive::CreateChild(KeyId parent, std::string_view name, std::string_view cls,
                       KeyId* child) {
  StartChange();
  std::size_t depth = 0;
  if (LONG e = KeyDepth(parent, &depth)) return e;
  Stmt stmt(*this,
            "INSERT INTO keys(parent, depth, name, fold, class, written) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  stmt.Int(1, parent)
      .Int(2, static_cast<std::int64_t>(depth + 1))
      .Text(3, name)
      .Text(4, FoldName(name))
      .Text(5, cls)
      .Int(6, FileTimeNow());
  if (LONG e = Exec(*this, stmt, "create key")) return e;
  *child = sqlite3_last_insert_rowid(db_);
  return Touch(parent);
}

LONG Hive::ListChildren(KeyId parent, std::vector<KeyEntry>* out) {
  out->clear();
  Stmt stmt(*this,
            "SELECT id, name, fold, class, written FROM keys WHERE parent=?1 ORDER BY fold");
  stmt.Int(1, parent);
  for (;;) {
    const int rc = stmt.Step();
    if (rc == SQLITE_DONE) return ERROR_SUCCESS;
    if (rc != SQLITE_ROW) return SqlFail(rc, "list keys");
    KeyEntry e;
    e.id = stmt.ColInt(0);
    e.name = stmt.ColText(1);
    e.fold = stmt.ColText(2);
    e.cls = stmt.ColText(3);
    e.written = stmt.ColInt(4);
    out->push_back(std::move(e));
  }
}

LONG Hive::HasChildren(KeyId id, bool* has) {
  Stmt stmt(*this, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1");
  stmt.Int(1, id);
  const int rc = stmt.Step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return SqlFail(rc, "look up sub-keys");
  *has = rc == SQLITE_ROW;
  return ERROR_SUCCESS;
}

LONG Hive::DeleteKey(KeyId id) {
  StartChange();
  KeyId parent = kNoKey;
  {
    Stmt stmt(*this, "SELECT parent FROM keys WHERE id=?1");
    stmt.Int(1, id);
    const int rc = stmt.Step();
    if (rc == SQLITE_DONE) return Fail(ERROR_KEY_DELETED, "registry: key was deleted");
    if (rc != SQLITE_ROW) return SqlFail(rc, "delete key");
    parent = stmt.ColInt(0);
  }
  {
    Stmt stmt(*this, "DELETE FROM vals WHERE key=?1");
    stmt.Int(1, id);
    if (LONG e = Exec(*this, stmt, "delete values")) return e;
  }
  {
    Stmt stmt(*this, "DELETE FROM keys WHERE id=?1");
    stmt.Int(1, id);
    if (LONG e = Exec(*this, stmt, "delete key")) return e;
  }
  return parent != kNoKey ? Touch(parent) : ERROR_SUCCESS;
}

LONG Hive::DeleteTree(KeyId id, bool keepKey) {
  StartChange();
  {
    Stmt stmt(*this,
              "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION ALL "
              " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
              "DELETE FROM vals WHERE key IN sub");
    stmt.Int(1, id);
    if (LONG e = Exec(*this, stmt, "delete values of tree")) return e;
  }
  {
    Stmt stmt(*this,
              "WITH RECURSIVE sub(id) AS (SELECT id FROM keys WHERE parent=?1 UNION ALL "
              " SELECT k.id FROM keys k JOIN sub ON k.parent = sub.id) "
              "DELETE FROM keys WHERE id IN sub");
    stmt.Int(1, id);
    if (LONG e = Exec(*this, stmt, "delete tree")) return e;
  }
  if (keepKey) return Touch(id);
  return DeleteKey(id);
}

LONG Hive::GetValue(KeyId key, std::string_view fold, bool withData, bool* found,
                    ValueEntry* out) {
  Stmt stmt(*this, withData
                       ? "SELECT name, type, length(data), data FROM vals WHERE key=?1 AND fold=?2"
                       : "SELECT name, type, length(data) FROM vals WHERE key=?1 AND fold=?2");
  stmt.Int(1, key).Text(2, fold);
  const int rc = stmt.Step();
  if (rc == SQLITE_DONE) {
    *found = false;
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_ROW) return SqlFail(rc, "read value");
  *found = true;
  out->name = stmt.ColText(0);
  out->fold = std::string(fold);
  out->type = static_cast<DWORD>(stmt.ColInt(1));
  out->size = static_cast<std::size_t>(stmt.ColInt(2));
  if (withData) out->data = stmt.ColBlob(3);
  return ERROR_SUCCESS;
}

LONG Hive::ListValues(KeyId key, bool withData, std::vector<ValueEntry>* out) {
  out->clear();
  Stmt stmt(*this, withData ? "SELECT name, fold, type, length(data), data FROM vals "
                              "WHERE key=?1 ORDER BY fold"
                            : "SELECT name, fold, type, length(data) FROM vals "
                              "WHERE key=?1 ORDER BY fold");
  stmt.Int(1, key);
  for (;;) {
    const int rc = stmt.Step();
    if (rc == SQLITE_DONE) return ERROR_SUCCESS;
    if (rc != SQLITE_ROW) return SqlFail(rc, "list values");
    ValueEntry v;
    v.name = stmt.ColText(0);
    v.fold = stmt.ColText(1);
    v.type = static_cast<DWORD>(stmt.ColInt(2));
    v.size = static_cast<std::size_t>(stmt.ColInt(3));
    if (withData) v.data = stmt.ColBlob(4);
    out->push_back(std::move(v));
  }
}

LONG Hive::SetValue(KeyId key, std::string_view name, DWORD type, std::span<const BYTE> data) {
  Stmt stmt(*this,
            "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
  stmt.Int(1, key).Text(2, name).Text(3, FoldName(name)).Int(4, type).Blob(5, data);
  if (LONG e = Exec(*this, stmt, "write value")) return e;
  return Touch(key);
}

LONG Hive::DeleteValue(KeyId key, std::string_view fold, bool* found) {
  Stmt stmt(*this, "DELETE FROM vals WHERE key=?1 AND fold=?2");
  stmt.Int(1, key).Text(2, fold);
  if (LONG e = Exec(*this, stmt, "delete value")) return e;
  *found = sqlite3_changes(db_) > 0;
  return *found ? Touch(key) : ERROR_SUCCESS;
}

LONG Hive::Touch(KeyId id) {
  Stmt stmt(*this, "UPDATE keys SET written=?2 WHERE id=?1");
  stmt.Int(1, id).Int(2, FileTimeNow());
  return Exec(*this, stmt, "update key time");
}

Transaction::~Transaction() { Rollback(); }

LONG Transaction::Begin(Hive* hive, bool write) {
  Rollback();
  Stmt begin(*hive, write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  const int rc = begin.Step();
  if (rc != SQLITE_DONE) return hive->SqlFail(rc, write ? "begin change" : "begin read");
  hive_ = hive;
  if (!write) hive->StartReads();
  return ERROR_SUCCESS;
}

LONG Transaction::Commit() {
  if (hive_ == nullptr) return ERROR_SUCCESS;
  int rc = SQLITE_OK;
  LONG err = ERROR_SUCCESS;
  {
    Stmt commit(*hive_, "COMMIT");
    rc = commit.Step();
    if (rc != SQLITE_DONE) err = hive_->SqlFail(rc, "commit");
  }
  if (rc != SQLITE_DONE) {
    Rollback();
    return err;
  }
  hive_->EndTransaction();
  hive_ = nullptr;
  return ERROR_SUCCESS;
}

void Transaction::Rollback() {
  if (hive_ == nullptr) return;
  hive_->EndTransaction();
  // Fails only when SQLite already rolled back on its own (I/O error, full
  // disk); either way nothing of this transaction remains.
  {
    Stmt rollback(*hive_, "ROLLBACK");
    (void)rollback.Step();
  }
  // Out of memory, even ROLLBACK cannot run; closing the connection rolls
  // back instead (the store reopens the hive when it is next used), so no
  // transaction outlives its session holding the database's lock.
  if (hive_->InTransaction()) hive_->Close(false);
  hive_ = nullptr;
}

}  // namespace kelvor::registry::detail
