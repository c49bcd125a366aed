// The handle table. A handle is (generation << kIndexBits) | (slot + 1):
// the slot part is never 0, so no handle is 0; the generation stays below
// 2^11, so every handle is below 0x80000000 where the registry's predefined
// roots live, and 0xFFFFFFFF (INVALID_HANDLE_VALUE) is never issued.
//
// A freed value must not come back soon, or a stale copy would silently
// reach a new object. Freed slots wait in a FIFO queue and are reused only
// once kMinFreeBeforeReuse of them are waiting, and each reuse bumps the
// slot's generation, so the same value returns only after at least
// kMinFreeBeforeReuse * 2^11 allocations.

#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include <kernel/errors.h>
#include <kernel/handles.h>

#include <kernel/adaptive_mutex.h>

namespace kelvor {
namespace {

constexpr unsigned kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;
constexpr unsigned kGenerationBits = 31 - kIndexBits;
constexpr std::uint32_t kGenerationLimit = 1u << kGenerationBits;
// About a million live handles: far more than this system ever holds (a few
// hundred), and the table then takes at most ~16 MiB.
constexpr std::uint32_t kMaxSlots = kIndexMask;  // slot + 1 must fit the mask
// Enough distance between a release and the reuse of its slot that a stale
// value held by buggy code is still refused for a long time.
constexpr std::size_t kMinFreeBeforeReuse = 1024;

struct Slot {
  void* object = nullptr;
  HandleKind kind = HandleKind::None;
  // Starts at 1 so that small integers (1, 2, 3...) are never live handles.
  std::uint16_t generation = 1;
};

struct Table {
  // Taken for every handle call of every layer, each time very briefly.
  AdaptiveMutex mutex;
  std::vector<Slot> slots;
  std::deque<std::uint32_t> freeSlots;
};

Table& table() {
  // Never destroyed: handles may be released by static destructors of other
  // objects that run after this library's own.
  static Table* t = new Table;
  return *t;
}

HANDLE Encode(std::uint32_t index, std::uint16_t generation) {
  return (static_cast<std::uint32_t>(generation) << kIndexBits) | (index + 1);
}

// The live slot behind h, or nullptr. Caller holds the mutex.
Slot* Find(Table& t, HANDLE h) {
  if (h == 0 || h >= 0x80000000u) return nullptr;
  std::uint32_t low = h & kIndexMask;
  if (low == 0) return nullptr;
  std::uint32_t index = low - 1;
  if (index >= t.slots.size()) return nullptr;
  Slot& s = t.slots[index];
  if (s.kind == HandleKind::None) return nullptr;
  if ((h >> kIndexBits) != s.generation) return nullptr;
  return &s;
}

}  // namespace

HANDLE HandleAllocate(HandleKind kind, void* object) {
  if (kind == HandleKind::None || object == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table& t = table();
  std::lock_guard lock(t.mutex);
  std::uint32_t index = 0;
  if (t.freeSlots.size() >= kMinFreeBeforeReuse || (t.slots.size() >= kMaxSlots && !t.freeSlots.empty())) {
    index = t.freeSlots.front();
    t.freeSlots.pop_front();
  } else if (t.slots.size() < kMaxSlots) {
    index = static_cast<std::uint32_t>(t.slots.size());
    // Growing the table can run out of memory: that is a full table to the
    // caller, not an exception through a C-shaped call.
    try {
      t.slots.emplace_back();
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
  } else {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  Slot& s = t.slots[index];
  s.object = object;
  s.kind = kind;
  return Encode(index, s.generation);
}

void* HandleLookup(HANDLE h, HandleKind kind) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Slot* s = Find(t, h);
  if (s == nullptr || s->kind != kind || kind == HandleKind::None) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return s->object;
}

HandleKind HandleKindOf(HANDLE h) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Slot* s = Find(t, h);
  return s ? s->kind : HandleKind::None;
}

void* HandleRelease(HANDLE h, HandleKind kind) {
  Table& t = table();
  std::lock_guard lock(t.mutex);
  Slot* s = Find(t, h);
  if (s == nullptr || s->kind != kind || kind == HandleKind::None) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* object = s->object;
  s->object = nullptr;
  s->kind = HandleKind::None;
  // Generation 0 is skipped for the same reason it never starts there.
  const std::uint32_t next = s->generation + 1u;
  s->generation = static_cast<std::uint16_t>(next >= kGenerationLimit ? 1u : next);
  // Out of memory for the queue, the slot is simply never reused; the
  // handle is retired either way.
  try {
    t.freeSlots.push_back(static_cast<std::uint32_t>(s - t.slots.data()));
  } catch (const std::bad_alloc&) {
  }
  return object;
}

}  // namespace kelvor
