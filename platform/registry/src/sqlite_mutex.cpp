/*
 * Supplies SQLite with a table of mutex functions built on pthread mutexes. MutexInit prepares the
 * static ones in g_static; MutexAlloc then hands out a slot of that array or a new heap Mutex,
 * cast to SQLite's opaque pointer, which the other functions cast back. InstallSqliteMutexes
 * registers the table.
 */
#include "sqlite_mutex.h"

#include <pthread.h>
#include <sqlite3.h>

#include <array>
#include <new>

namespace kelvor::registry::detail {
namespace {

struct Mutex {
  pthread_mutex_t m;
};

// SQLite's static mutexes, by type (SQLITE_MUTEX_STATIC_MAIN and on); the
// same one for a type every time it is asked for.
constexpr int kFirstStatic = SQLITE_MUTEX_STATIC_MAIN;
constexpr int kStaticCount = 16;
std::array<Mutex, kStaticCount> g_static;

bool Init(pthread_mutex_t* m, int kind) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  const bool ok = pthread_mutexattr_settype(&attr, kind) == 0 && pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

int MutexInit() {
  for (Mutex& s : g_static)
    if (!Init(&s.m, PTHREAD_MUTEX_ADAPTIVE_NP)) return SQLITE_NOMEM;
  return SQLITE_OK;
}
int MutexEnd() { return SQLITE_OK; }

sqlite3_mutex* MutexAlloc(int type) {
  if (type == SQLITE_MUTEX_FAST || type == SQLITE_MUTEX_RECURSIVE) {
    auto* m = new (std::nothrow) Mutex;
    if (m == nullptr) return nullptr;
    if (!Init(&m->m, type == SQLITE_MUTEX_RECURSIVE ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ADAPTIVE_NP)) {
      delete m;
      return nullptr;
    }
    return reinterpret_cast<sqlite3_mutex*>(m);
  }
  // SQLITE_MUTEX_STATIC_MAIN is 2, so types 2 to 17 map to slots 0 to 15; a type beyond that gets
  // null.
  const int i = type - kFirstStatic;
  if (i < 0 || i >= kStaticCount) return nullptr;
  return reinterpret_cast<sqlite3_mutex*>(&g_static[static_cast<std::size_t>(i)]);
}

// Tells the two kinds apart by address alone, so g_static must stay one contiguous array.
bool IsStatic(sqlite3_mutex* p) {
  auto* m = reinterpret_cast<Mutex*>(p);
  return m >= g_static.data() && m < g_static.data() + kStaticCount;
}

void MutexFree(sqlite3_mutex* p) {
  // Static mutexes were not made with new and are shared by type, so they must not be destroyed
  // here.
  if (p == nullptr || IsStatic(p)) return;
  auto* m = reinterpret_cast<Mutex*>(p);
  pthread_mutex_destroy(&m->m);
  delete m;
}
void MutexEnter(sqlite3_mutex* p) { pthread_mutex_lock(&reinterpret_cast<Mutex*>(p)->m); }
int MutexTry(sqlite3_mutex* p) {
  return pthread_mutex_trylock(&reinterpret_cast<Mutex*>(p)->m) == 0 ? SQLITE_OK : SQLITE_BUSY;
}
void MutexLeave(sqlite3_mutex* p) { pthread_mutex_unlock(&reinterpret_cast<Mutex*>(p)->m); }

// The two null entries are the held and not-held checks, which SQLite uses only in assertions.
const sqlite3_mutex_methods kMethods = {MutexInit, MutexEnd,   MutexAlloc, MutexFree, MutexEnter,
                                        MutexTry,  MutexLeave, nullptr,    nullptr};

}  // namespace

void InstallSqliteMutexes() { (void)sqlite3_config(SQLITE_CONFIG_MUTEX, &kMethods); }

}  // namespace kelvor::registry::detail
