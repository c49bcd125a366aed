#include "storage_cache.h"

#include <cstdlib>

namespace kelvor::detail {

void* StorageCache::Take(std::size_t bytes, std::size_t* capacity) {
  if (bytes < kCachedStorageMinBytes) return nullptr;
  std::lock_guard lock(mutex_);
  auto best = areas_.end();
  for (auto it = areas_.begin(); it != areas_.end(); ++it) {
    if (it->capacity < bytes || it->capacity > bytes * kCachedStorageMaxSlack) continue;
    if (best == areas_.end() || it->capacity < best->capacity) best = it;
  }
  if (best == areas_.end()) return nullptr;
  void* data = best->data;
  *capacity = best->capacity;
  bytes_ -= best->capacity;
  areas_.erase(best);
  return data;
}

void StorageCache::Put(void* data, std::size_t capacity) {
  if (data == nullptr) return;
  if (capacity < kCachedStorageMinBytes || capacity > maxBytes_ || maxBlocks_ == 0) {
    std::free(data);
    return;
  }
  // What leaves is freed after the lock is dropped: returning a large area
  // to the system can take a while, and other threads allocate.
  std::vector<void*> unwanted;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      unwanted.push_back(data);
    } else {
      std::size_t drop = 0;
      while (drop < areas_.size() &&
             (areas_.size() - drop + 1 > maxBlocks_ || bytes_ + capacity > maxBytes_)) {
        unwanted.push_back(areas_[drop].data);
        bytes_ -= areas_[drop].capacity;
        ++drop;
      }
      areas_.erase(areas_.begin(), areas_.begin() + static_cast<std::ptrdiff_t>(drop));
      areas_.push_back(Area{data, capacity});
      bytes_ += capacity;
    }
  }
  for (void* p : unwanted) std::free(p);
}

void StorageCache::Flush() {
  std::vector<Area> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(areas_);
    areas_.reserve(maxBlocks_);
    bytes_ = 0;
  }
  for (const Area& a : all) std::free(a.data);
}

void StorageCache::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  Flush();
}

std::size_t StorageCache::blocks() const {
  std::lock_guard lock(mutex_);
  return areas_.size();
}

std::size_t StorageCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

#ifndef KELVOR_SANITIZE
namespace {
// Empties the cache when the library goes (dlclose or exit) so that a host
// that unloads the plug-in gets its memory back.
struct CloseAtUnload {
  ~CloseAtUnload() { GlobalStorageCache()->Close(); }
} g_closeAtUnload;
}  // namespace
#endif

StorageCache* GlobalStorageCache() {
#ifdef KELVOR_SANITIZE
  return nullptr;
#else
  // Never destroyed, only closed: blocks are freed by static destructors of
  // other libraries after this one's would have run.
  static StorageCache* cache = new StorageCache(kCachedStorageMaxBlocks, kCachedStorageMaxBytes);
  return cache;
#endif
}

}  // namespace kelvor::detail
