// The fault build's hooks into SQLite: its memory methods and a VFS over the
// default one, both asking the fault counter before doing the real work, so
// that a test can make the Nth allocation, read, write or sync of the
// registry fail. Absent from every other build.
#include "fault_sqlite.h"

#if defined(KELVOR_FAULT_INJECTION) && KELVOR_FAULT_INJECTION

#include <sqlite3.h>

#include <cstring>
#include <mutex>

#include <kernel/fault.h>

namespace kelvor::registry {
namespace {

// SQLite's own allocator, to which the functions below forward. It must be filled before they are
// installed, since even a plain free calls through it.
sqlite3_mem_methods g_realMem{};

void* FaultMalloc(int n) { return KELVOR_FAULT(SqliteAlloc) ? nullptr : g_realMem.xMalloc(n); }
void FaultFree(void* p) { g_realMem.xFree(p); }
// A simulated failure returns before the real call, so the old block stays valid and still belongs
// to SQLite, as a failed realloc requires. It draws on the same fault point as FaultMalloc.
void* FaultRealloc(void* p, int n) {
  return KELVOR_FAULT(SqliteAlloc) ? nullptr : g_realMem.xRealloc(p, n);
}
int FaultSize(void* p) { return g_realMem.xSize(p); }
int FaultRoundup(int n) { return g_realMem.xRoundup(n); }
int FaultInit(void* a) { return g_realMem.xInit(a); }
void FaultShutdown(void* a) { g_realMem.xShutdown(a); }

// A file of the shim: the real VFS's file follows this header in the same
// allocation (szOsFile says how much room it needs).
struct ShimFile {
  // Must stay the first member: SQLite only knows a sqlite3_file*, and Real casts that pointer
  // back to the ShimFile.
  sqlite3_file base;
  // Points into the same allocation, just past this header, so it is not freed separately.
  sqlite3_file* real;
};

// The VFS that was the default before the shim. Calls pass g_real rather than the VFS argument
// they receive, because the real methods expect their own structure.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_shim{};
sqlite3_io_methods g_methods{};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

int ShimClose(sqlite3_file* f) {
  sqlite3_file* r = Real(f);
  // The real file has no methods when its open did not get far enough to need a close. Clearing
  // the shim's pointer afterwards marks the file as closed.
  const int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
  f->pMethods = nullptr;
  return rc;
}
int ShimRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  if (KELVOR_FAULT(SqliteIo)) return SQLITE_IOERR_READ;
  return Real(f)->pMethods->xRead(Real(f), buf, n, off);
}
int ShimWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  // The fault comes before the real call, so a failed write leaves the file as it was rather than
  // partly written. Truncate, sync and delete work the same way.
  if (KELVOR_FAULT(SqliteIo)) return SQLITE_IOERR_WRITE;
  return Real(f)->pMethods->xWrite(Real(f), buf, n, off);
}
int ShimTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (KELVOR_FAULT(SqliteIo)) return SQLITE_IOERR_TRUNCATE;
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int ShimSync(sqlite3_file* f, int flags) {
  if (KELVOR_FAULT(SqliteIo)) return SQLITE_IOERR_FSYNC;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
// Sizes, locks, file controls and shared memory are forwarded without a fault point, so they do
// not advance the count that picks the Nth operation.
int ShimFileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int ShimLock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int ShimUnlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int ShimCheckReserved(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int ShimFileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int ShimSectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int ShimDeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShimShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), page, size, extend, out);
}
int ShimShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShimShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShimShmUnmap(sqlite3_file* f, int deleteFlag) {
  return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
// Pages that SQLite reads through a memory mapping come this way and not through ShimRead, so they
// pass no fault point.
int ShimFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), off, n, out);
}
int ShimUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), off, p);
}

int ShimOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  auto* shim = reinterpret_cast<ShimFile*>(f);
  // Set before anything can fail, so that the check of the real file's methods below has a valid
  // pointer.
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  f->pMethods = nullptr;
  if (KELVOR_FAULT(SqliteIo)) return SQLITE_CANTOPEN;
  const int rc = g_real->xOpen(g_real, name, shim->real, flags, outFlags);
  // SQLite calls xClose after a failed open too if pMethods is set. When the real open fails but
  // leaves methods behind, the shim must therefore show its own, or the real file would not be
  // closed.
  if (rc == SQLITE_OK || shim->real->pMethods != nullptr) f->pMethods = &g_methods;
  return rc;
}
int ShimDelete(sqlite3_vfs*, const char* name, int syncDir) {
  if (KELVOR_FAULT(SqliteIo)) return SQLITE_IOERR_DELETE;
  return g_real->xDelete(g_real, name, syncDir);
}
int ShimAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int ShimFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
int ShimRandomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int ShimSleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int ShimCurrentTime(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int ShimGetLastError(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
int ShimCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
  return g_real->xCurrentTimeInt64(g_real, out);
}

}  // namespace

// Has to run before anything else uses SQLite, and works once per process: later calls do nothing,
// even if the first gave up early. The allocator is replaced first, then SQLite is initialised,
// then the VFS is wrapped and registered as the default, so that opens naming no VFS go through
// it.
void InstallFaultShims() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Memory methods can only change before SQLite initialises.
    if (sqlite3_config(SQLITE_CONFIG_GETMALLOC, &g_realMem) == SQLITE_OK) {
      // Starting from a copy keeps pAppData, which SQLite hands to xInit and xShutdown and which
      // the real allocator may need.
      sqlite3_mem_methods m = g_realMem;
      m.xMalloc = FaultMalloc;
      m.xFree = FaultFree;
      m.xRealloc = FaultRealloc;
      m.xSize = FaultSize;
      m.xRoundup = FaultRoundup;
      m.xInit = FaultInit;
      m.xShutdown = FaultShutdown;
      (void)sqlite3_config(SQLITE_CONFIG_MALLOC, &m);
    }
    if (sqlite3_initialize() != SQLITE_OK) return;
    g_real = sqlite3_vfs_find(nullptr);
    if (g_real == nullptr) return;
    // Version 3 tells SQLite that the shared-memory methods and xFetch/xUnfetch are present. The
    // shim forwards them unchecked, so the real file's methods must have them as well.
    g_methods.iVersion = 3;
    g_methods.xClose = ShimClose;
    g_methods.xRead = ShimRead;
    g_methods.xWrite = ShimWrite;
    g_methods.xTruncate = ShimTruncate;
    g_methods.xSync = ShimSync;
    g_methods.xFileSize = ShimFileSize;
    g_methods.xLock = ShimLock;
    g_methods.xUnlock = ShimUnlock;
    g_methods.xCheckReservedLock = ShimCheckReserved;
    g_methods.xFileControl = ShimFileControl;
    g_methods.xSectorSize = ShimSectorSize;
    g_methods.xDeviceCharacteristics = ShimDeviceCharacteristics;
    g_methods.xShmMap = ShimShmMap;
    g_methods.xShmLock = ShimShmLock;
    g_methods.xShmBarrier = ShimShmBarrier;
    g_methods.xShmUnmap = ShimShmUnmap;
    g_methods.xFetch = ShimFetch;
    g_methods.xUnfetch = ShimUnfetch;
    g_shim = *g_real;
    // Version 2 is what makes SQLite look at xCurrentTimeInt64; the system-call methods of version
    // 3 are not offered.
    g_shim.iVersion = 2;
    // SQLite allocates this many bytes per file. With a 16-byte header and a real file of 120
    // bytes it asks for 136, and ShimOpen places the real file at offset 16.
    g_shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile;
    g_shim.zName = "kelvor-fault";
    g_shim.pAppData = nullptr;
    g_shim.xOpen = ShimOpen;
    g_shim.xDelete = ShimDelete;
    g_shim.xAccess = ShimAccess;
    g_shim.xFullPathname = ShimFullPathname;
    g_shim.xRandomness = ShimRandomness;
    g_shim.xSleep = ShimSleep;
    g_shim.xCurrentTime = ShimCurrentTime;
    g_shim.xGetLastError = ShimGetLastError;
    g_shim.xCurrentTimeInt64 = ShimCurrentTimeInt64;
    // Without dlopen and syscall overrides the shim keeps the real ones.
    (void)sqlite3_vfs_register(&g_shim, 1);
  });
}

}  // namespace kelvor::registry

#endif
