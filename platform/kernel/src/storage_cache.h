// Freed storage of large global blocks, kept for the next allocation of a
// similar size. A video frame's blocks are allocated and freed on every
// frame; returning ~1 MiB to the system each time means the next one
// page-faults in fresh zeroed pages, which costs more than the work on the
// frame itself. Internal to the kernel layer (tests use it directly).
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include <kernel/adaptive_mutex.h>

namespace kelvor::detail {

// Storage smaller than this comes from the allocator's own free lists, so
// keeping it here would only hold memory without saving a page fault.
inline constexpr std::size_t kCachedStorageMinBytes = std::size_t{64} << 10;
// A handful of frames' worth: a decode step keeps about three frame-sized
// blocks alive at once, and more would only hold memory nobody asks for.
inline constexpr std::size_t kCachedStorageMaxBlocks = 8;
// What the cache may hold back from the system in all; a few full-HD
// frames, small next to what a video host uses anyway.
inline constexpr std::size_t kCachedStorageMaxBytes = std::size_t{64} << 20;
// A cached area is given out only when it is at most this many times the
// request, so reuse wastes at most half of what it hands out.
inline constexpr std::size_t kCachedStorageMaxSlack = 2;

// Areas of malloc'd storage, each with its capacity. Thread-safe.
class StorageCache {
 public:
  StorageCache(std::size_t maxBlocks, std::size_t maxBytes)
      : maxBlocks_(maxBlocks), maxBytes_(maxBytes) {
    areas_.reserve(maxBlocks);
  }
  StorageCache(const StorageCache&) = delete;
  StorageCache& operator=(const StorageCache&) = delete;
  ~StorageCache() { Flush(); }

  // The smallest cached area of at least bytes and at most kCachedStorageMaxSlack
  // times bytes, removed from the cache, with its capacity in *capacity; nullptr
  // when none fits. The caller owns the area (std::free, or Put back). Its
  // contents are whatever the last owner left.
  [[nodiscard]] void* Take(std::size_t bytes, std::size_t* capacity);
  // Takes ownership of a malloc'd area of capacity bytes: keeps it, evicting
  // the oldest areas to stay within the bounds, or frees it when it is below
  // kCachedStorageMinBytes or larger than the whole budget.
  void Put(void* data, std::size_t capacity);
  // Frees every cached area.
  void Flush();
  // Flushes and keeps nothing from now on: the library is being unloaded,
  // and blocks freed after that must not be held by a cache nobody frees.
  void Close();

  std::size_t blocks() const;
  std::size_t bytes() const;

 private:
  struct Area {
    void* data;
    std::size_t capacity;
  };

  const std::size_t maxBlocks_;
  const std::size_t maxBytes_;
  mutable kelvor::AdaptiveMutex mutex_;
  std::vector<Area> areas_;  // oldest first
  std::size_t bytes_ = 0;
  bool closed_ = false;
};

// The process's cache behind GlobalAlloc; nullptr when storage is not kept
// (sanitizer builds, so that AddressSanitizer sees every use after
// GlobalFree). Lives until exit.
StorageCache* GlobalStorageCache();

}  // namespace kelvor::detail
