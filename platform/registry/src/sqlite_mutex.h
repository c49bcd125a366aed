// SQLite's mutexes as adaptive pthread mutexes. Threads reading the
// registry at once meet on a few of SQLite's mutexes (a database's shared
// memory index, the file system's table) for a few instructions each; the
// default mutexes then put the late thread to sleep and wake it again,
// which costs far more than the wait.
#pragma once

namespace kelvor::registry::detail {

// Installs the mutexes; only takes effect before SQLite initialises (where
// the host started SQLite first, its mutexes stay).
void InstallSqliteMutexes();

}  // namespace kelvor::registry::detail
