// Global memory blocks. A block is one malloc'd area that never moves while
// it exists: GMEM_MOVEABLE only means that it keeps a lock count, as callers
// written for Windows expect. GlobalHandle needs the way back from address to
// handle, so block starts are indexed here as well. Freed storage of large
// blocks goes to a small cache for the next block of about the same size
// (storage_cache.h says why); the handle itself always dies with GlobalFree.

#include <cstdlib>
#include <new>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <kernel/errors.h>
#include <kernel/fault.h>
#include <kernel/handles.h>
#include <kernel/memory.h>

#include <kernel/adaptive_mutex.h>
#include "storage_cache.h"

namespace {

// The largest block this system makes is a packed DIB of one video frame;
// even 16384 x 16384 at 32 bits is 1 GiB. Anything larger is a bogus size
// (a hostile header, a negative count cast to unsigned) and is refused
// before it can exhaust the machine's memory.
constexpr SIZE_T kMaxGlobalBlockBytes = SIZE_T{1} << 30;

// Flags that Windows callers pass and that mean nothing here (no
// discarding, no banks, no DDE); anything else is a caller's mistake.
constexpr UINT kIgnoredFlags = 0x0010 /*NOCOMPACT*/ | 0x0020 /*NODISCARD*/ |
                               0x0100 /*DISCARDABLE*/ | 0x1000 /*NOT_BANKED*/ |
                               0x2000 /*SHARE, DDESHARE*/ | 0x4000 /*NOTIFY*/;
constexpr UINT kKnownFlags = GMEM_MOVEABLE | GMEM_ZEROINIT | kIgnoredFlags;

// Windows keeps at most this many locks in the flags word; the count itself
// is kept exactly so that unbalanced callers still unlock correctly.
constexpr unsigned kMaxReportedLocks = GMEM_LOCKCOUNT;

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  SIZE_T capacity = 0;  // of the storage, which may be a reused larger area
  bool moveable = false;
  unsigned locks = 0;
};

// Held only for lookups and bookkeeping, never while block storage is
// allocated or freed, so that threads allocating at once hardly ever wait.
struct Blocks {
  kelvor::AdaptiveMutex mutex;
  std::unordered_map<const void*, HGLOBAL> byAddress;
};

Blocks& blocks() {
  static Blocks* b = new Blocks;  // outlives every static destructor
  return *b;
}

// Storage of a block that is gone: kept for reuse when large, else freed.
void ReleaseStorage(void* data, SIZE_T capacity) {
  if (kelvor::detail::StorageCache* cache = kelvor::detail::GlobalStorageCache())
    cache->Put(data, capacity);
  else
    std::free(data);
}

}  // namespace

kelvor::KeptGlobalStorage kelvor::GlobalKeptStorage() {
  const detail::StorageCache* cache = detail::GlobalStorageCache();
  if (cache == nullptr) return {false, 0, 0};
  return {true, cache->blocks(), cache->bytes()};
}

void kelvor::GlobalFlushKeptStorage() {
  if (detail::StorageCache* cache = detail::GlobalStorageCache()) cache->Flush();
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if ((flags & ~kKnownFlags) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (bytes > kMaxGlobalBlockBytes || KELVOR_FAULT(GlobalMemory)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // A zero-byte block still gets its own address so that it can be locked
  // and found by GlobalHandle like any other.
  SIZE_T capacity = bytes == 0 ? 1 : bytes;
  const bool zero = (flags & GMEM_ZEROINIT) != 0;
  kelvor::detail::StorageCache* cache = kelvor::detail::GlobalStorageCache();
  void* data = cache ? cache->Take(bytes, &capacity) : nullptr;
  if (data != nullptr) {
    if (zero) std::memset(data, 0, bytes);
  } else {
    data = zero ? std::calloc(1, capacity) : std::malloc(capacity);
  }
  if (data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // The bookkeeping allocates too; running out there must read as a failed
  // allocation, never as an exception through this C-shaped call.
  auto* block = new (std::nothrow) Block{data, bytes, capacity, (flags & GMEM_MOVEABLE) != 0, 0};
  if (block == nullptr) {
    ReleaseStorage(data, capacity);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  Blocks& b = blocks();
  HGLOBAL h = 0;
  {
    std::lock_guard lock(b.mutex);
    try {
      h = kelvor::HandleAllocate(kelvor::HandleKind::GlobalMemory, block);
      if (h != 0) b.byAddress.emplace(data, h);
    } catch (const std::bad_alloc&) {
      if (h != 0) (void)kelvor::HandleRelease(h, kelvor::HandleKind::GlobalMemory);
      h = 0;
    }
  }
  if (h == 0) {
    ReleaseStorage(data, capacity);
    delete block;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return h;
}

LPVOID GlobalLock(HGLOBAL h) {
  Blocks& b = blocks();
  std::lock_guard lock(b.mutex);
  auto* block = static_cast<Block*>(kelvor::HandleLookup(h, kelvor::HandleKind::GlobalMemory));
  if (block == nullptr) return nullptr;
  if (block->moveable) ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
  Blocks& b = blocks();
  std::lock_guard lock(b.mutex);
  auto* block = static_cast<Block*>(kelvor::HandleLookup(h, kelvor::HandleKind::GlobalMemory));
  if (block == nullptr) return FALSE;
  // A fixed block has no lock count; unlocking it is harmless, as on Windows.
  if (!block->moveable) return TRUE;
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--block->locks == 0) {
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  }
  return TRUE;
}

SIZE_T GlobalSize(HGLOBAL h) {
  Blocks& b = blocks();
  std::lock_guard lock(b.mutex);
  auto* block = static_cast<Block*>(kelvor::HandleLookup(h, kelvor::HandleKind::GlobalMemory));
  return block ? block->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL h) {
  Blocks& b = blocks();
  Block* block = nullptr;
  decltype(Blocks::byAddress)::node_type entry;  // freed after the lock
  {
    std::lock_guard lock(b.mutex);
    block = static_cast<Block*>(kelvor::HandleRelease(h, kelvor::HandleKind::GlobalMemory));
    if (block == nullptr) return h;  // last error set by the table
    entry = b.byAddress.extract(block->data);
  }
  ReleaseStorage(block->data, block->capacity);
  delete block;
  return 0;
}

HGLOBAL GlobalHandle(LPCVOID address) {
  Blocks& b = blocks();
  std::lock_guard lock(b.mutex);
  auto it = address ? b.byAddress.find(address) : b.byAddress.end();
  if (it == b.byAddress.end()) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return 0;
  }
  return it->second;
}

UINT GlobalFlags(HGLOBAL h) {
  Blocks& b = blocks();
  std::lock_guard lock(b.mutex);
  auto* block = static_cast<Block*>(kelvor::HandleLookup(h, kelvor::HandleKind::GlobalMemory));
  if (block == nullptr) return GMEM_INVALID_HANDLE;
  if (!block->moveable) return 0;
  return block->locks > kMaxReportedLocks ? kMaxReportedLocks : block->locks;
}

#if defined(KELVOR_FAULT_INJECTION) && KELVOR_FAULT_INJECTION
std::size_t kelvor::fault::LiveGlobalBlocks() noexcept {
  Blocks& b = blocks();
  std::lock_guard lock(b.mutex);
  return b.byAddress.size();
}
#endif
