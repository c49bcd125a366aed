// Fault injection for the test build (CMake option KELVOR_FAULT_INJECTION).
// Each place where a resource can fail (an allocation, a read, a write, a
// sync) asks KELVOR_FAULT(kind) whether this call is the one to fail. A test
// arms the counter, runs a scenario, and learns how many points it passed;
// then it runs the scenario again once per point with that point failing.
// In any other build the macro is the constant false and nothing of this
// header's functions exists in the binaries.
#pragma once

#if defined(KELVOR_FAULT_INJECTION) && KELVOR_FAULT_INJECTION

#include <cstddef>
#include <cstdint>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor::fault {

enum class Kind : unsigned {
  GlobalMemory,  // GlobalAlloc, GlobalReAlloc
  CxxAlloc,      // operator new (replaced in the test binary)
  LibavAlloc,    // libavutil's allocators (interposed in the test binary)
  SqliteAlloc,   // SQLite's memory methods
  SqliteIo,      // SQLite's file reads, writes and syncs
  FileOpen,      // the layers' own opens of files
  FileRead,      // ... reads
  FileWrite,     // ... writes, syncs and renames
  Count_
};

// True when the calling point must fail now. While armed, every call counts
// as one point of the kinds enabled. Thread-safe; never allocates.
bool Hit(Kind kind) noexcept;

struct Plan {
  // 1-based number of the point that fails; 0 only counts.
  std::uint64_t failAt = 0;
  // Every point after failAt fails too (the resource stays gone).
  bool persistent = false;
  // Bit (1 << Kind) for each kind that counts; all by default.
  unsigned kinds = ~0u;
};

// Starts counting (and failing) from zero. Only the calling thread's points
// inside a Resume scope count, so the harness's own work and a library's
// worker threads are left alone (unless those call Watch()).
void Arm(const Plan& plan) noexcept;
// Stops counting; returns the number of points passed since Arm.
std::uint64_t Disarm() noexcept;
// Points passed and failures made since Arm.
std::uint64_t Passed() noexcept;
std::uint64_t Failed() noexcept;
// The kind of the point that failed first since Arm (Count_ when none).
Kind FirstFailedKind() noexcept;
// Lets the calling thread's points count while armed (worker threads of a
// decoder, say). Off by default for every thread but the one that armed.
// A watched thread other than the arming one counts outside Resume scopes.
void Watch(bool on) noexcept;
// A point that must not be counted right now (the harness's own
// allocations while armed): suspends counting on this thread.
class Pause {
 public:
  Pause() noexcept;
  ~Pause();
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

 private:
  bool was_;
};
// The code under test: counting on this thread for the scope.
class Resume {
 public:
  Resume() noexcept;
  ~Resume();
  Resume(const Resume&) = delete;
  Resume& operator=(const Resume&) = delete;

 private:
  bool was_;
};

const char* KindName(Kind kind) noexcept;

// Global memory blocks alive now, so that a harness sees a block that a
// failure path forgot (the handle table keeps it reachable, out of the leak
// checker's sight).
std::size_t LiveGlobalBlocks() noexcept;

}  // namespace kelvor::fault

#pragma GCC visibility pop

#define KELVOR_FAULT(kind) (::kelvor::fault::Hit(::kelvor::fault::Kind::kind))

#else

#define KELVOR_FAULT(kind) false

#endif
