// The counter behind KELVOR_FAULT. Compiled to nothing outside the fault
// build, so that release binaries carry no trace of it.
#include <kernel/fault.h>

#if defined(KELVOR_FAULT_INJECTION) && KELVOR_FAULT_INJECTION

#include <atomic>

namespace kelvor::fault {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_passed{0};
std::atomic<std::uint64_t> g_failed{0};
// Counted from 1; at 0 Hit() still counts passes but fails none.
std::atomic<std::uint64_t> g_failAt{0};
std::atomic<bool> g_persistent{false};
// One bit per Kind, at the position of its enum value.
std::atomic<unsigned> g_kinds{~0u};
std::atomic<unsigned> g_firstKind{static_cast<unsigned>(Kind::Count_)};

// Only threads that asked to be watched count; a thread-local flag keeps
// Hit() free of locks and allocations (it runs inside operator new).
thread_local bool t_watched = false;
thread_local bool t_paused = false;

}  // namespace

bool Hit(Kind kind) noexcept {
  // The acquire pairs with the release store that ends Arm(), so a thread that sees true also sees
  // the plan stored before it.
  if (!g_armed.load(std::memory_order_acquire) || !t_watched || t_paused) return false;
  // Kinds outside the mask leave before the count, so they do not shift the number failAt refers
  // to.
  if ((g_kinds.load(std::memory_order_relaxed) & (1u << static_cast<unsigned>(kind))) == 0) return false;
  // fetch_add returns the old count, hence the + 1. With failAt 3, passes 1 and 2 succeed and 3
  // fails; 4 onwards fail only if persistent.
  const std::uint64_t n = g_passed.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::uint64_t at = g_failAt.load(std::memory_order_relaxed);
  if (at == 0 || n < at) return false;
  if (n > at && !g_persistent.load(std::memory_order_relaxed)) return false;
  // Only the first failure finds 0 here, so later ones do not overwrite the kind.
  if (g_failed.fetch_add(1, std::memory_order_relaxed) == 0)
    g_firstKind.store(static_cast<unsigned>(kind), std::memory_order_relaxed);
  return true;
}

void Arm(const Plan& plan) noexcept {
  g_armed.store(false, std::memory_order_release);
  g_passed.store(0);
  g_failed.store(0);
  g_failAt.store(plan.failAt);
  g_persistent.store(plan.persistent);
  g_kinds.store(plan.kinds);
  g_firstKind.store(static_cast<unsigned>(Kind::Count_));
  t_watched = true;
  // The arming thread starts paused: its calls count only once a Resume is in scope.
  t_paused = true;
  g_armed.store(true, std::memory_order_release);
}

// Leaves the counters and plan alone, so Failed() and FirstFailedKind() still answer until the
// next Arm().
std::uint64_t Disarm() noexcept {
  g_armed.store(false, std::memory_order_release);
  return g_passed.load();
}

std::uint64_t Passed() noexcept { return g_passed.load(); }
std::uint64_t Failed() noexcept { return g_failed.load(); }
Kind FirstFailedKind() noexcept { return static_cast<Kind>(g_firstKind.load()); }
void Watch(bool on) noexcept { t_watched = on; }

// Keeps the earlier state instead of assuming one, so Pause and Resume scopes can nest.
Pause::Pause() noexcept : was_(t_paused) { t_paused = true; }
Pause::~Pause() { t_paused = was_; }
Resume::Resume() noexcept : was_(t_paused) { t_paused = false; }
Resume::~Resume() { t_paused = was_; }

const char* KindName(Kind kind) noexcept {
  switch (kind) {
    case Kind::GlobalMemory: return "global memory";
    case Kind::CxxAlloc: return "operator new";
    case Kind::LibavAlloc: return "libav allocation";
    case Kind::SqliteAlloc: return "SQLite allocation";
    case Kind::SqliteIo: return "SQLite I/O";
    case Kind::FileOpen: return "file open";
    case Kind::FileRead: return "file read";
    case Kind::FileWrite: return "file write";
    // FirstFailedKind() gives this value when nothing has failed.
    case Kind::Count_: break;
  }
  return "none";
}

}  // namespace kelvor::fault

#endif
