// The cache of freed large storage behind GlobalAlloc: which area a request
// gets, the bounds on what it keeps, and that reuse changes nothing a
// caller of the global memory functions can see.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <kernel/errors.h>
#include <kernel/memory.h>

#include "storage_cache.h"

namespace {

using kelvor::detail::kCachedStorageMaxBlocks;
using kelvor::detail::kCachedStorageMaxBytes;
using kelvor::detail::StorageCache;

constexpr std::size_t kKiB = 1024;

void* Area(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p == nullptr) std::abort();
  return p;
}

TEST(StorageCache, TakesTheSmallestAreaThatFitsWithinTwiceTheRequest) {
  struct Case {
    std::size_t request;
    std::size_t expected;  // capacity handed out, 0 for none
  } cases[] = {
      {100 * kKiB, 100 * kKiB},  // exact
      {90 * kKiB, 100 * kKiB},   // smallest that fits, not the first
      {101 * kKiB, 200 * kKiB},  // the exact one is too small
      {150 * kKiB, 200 * kKiB},
      {520 * kKiB, 1024 * kKiB},  // just above half of the area
      {400 * kKiB, 0},            // the 1 MiB area would waste more than half
      {2048 * kKiB, 0},           // nothing is large enough
      {40 * kKiB, 0},             // small requests never use the cache
  };
  for (const Case& c : cases) {
    StorageCache cache(8, 64 << 20);
    for (std::size_t cap : {1024 * kKiB, 200 * kKiB, 100 * kKiB}) cache.Put(Area(cap), cap);
    std::size_t capacity = 0;
    void* p = cache.Take(c.request, &capacity);
    if (c.expected == 0) {
      EXPECT_EQ(p, nullptr) << c.request;
      EXPECT_EQ(cache.blocks(), 3u) << c.request;
    } else {
      ASSERT_NE(p, nullptr) << c.request;
      EXPECT_EQ(capacity, c.expected) << c.request;
      EXPECT_EQ(cache.blocks(), 2u) << c.request;
      EXPECT_EQ(cache.bytes(), 1324 * kKiB - c.expected) << c.request;
      std::memset(p, 0x5A, c.request);  // the area really is that large
      std::free(p);
    }
  }
}

TEST(StorageCache, EvictsTheOldestAreasToStayWithinItsBounds) {
  // The count bound: ten areas into room for eight keeps the last eight.
  {
    StorageCache cache(8, 64 << 20);
    std::vector<void*> areas;
    for (int i = 0; i < 10; ++i) {
      areas.push_back(Area(100 * kKiB));
      cache.Put(areas.back(), 100 * kKiB);
      EXPECT_LE(cache.blocks(), 8u);
    }
    EXPECT_EQ(cache.bytes(), 8 * 100 * kKiB);
    std::set<void*> taken;
    std::size_t capacity = 0;
    while (void* p = cache.Take(100 * kKiB, &capacity)) taken.insert(p);
    EXPECT_EQ(taken, std::set<void*>(areas.begin() + 2, areas.end()));
    for (void* p : taken) std::free(p);
    EXPECT_EQ(cache.blocks(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
  }
  // The byte bound: 400 KiB areas into 1 MiB keep two; an area larger than
  // the whole budget, or below the size worth keeping, is not kept at all.
  {
    StorageCache cache(8, 1024 * kKiB);
    for (int i = 0; i < 3; ++i) cache.Put(Area(400 * kKiB), 400 * kKiB);
    EXPECT_EQ(cache.blocks(), 2u);
    EXPECT_EQ(cache.bytes(), 800 * kKiB);
    cache.Put(Area(1025 * kKiB), 1025 * kKiB);
    cache.Put(Area(16 * kKiB), 16 * kKiB);
    EXPECT_EQ(cache.blocks(), 2u);
    EXPECT_EQ(cache.bytes(), 800 * kKiB);
    cache.Put(Area(1024 * kKiB), 1024 * kKiB);  // fills the budget alone
    EXPECT_EQ(cache.blocks(), 1u);
    EXPECT_EQ(cache.bytes(), 1024 * kKiB);
    cache.Flush();
    EXPECT_EQ(cache.blocks(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
  }
}

TEST(StorageCache, KeepsNothingOnceClosed) {
  // What the library does when it is unloaded: blocks freed afterwards go
  // straight back to the system (LeakSanitizer would report any kept).
  StorageCache cache(8, 64 << 20);
  cache.Put(Area(100 * kKiB), 100 * kKiB);
  cache.Close();
  EXPECT_EQ(cache.blocks(), 0u);
  cache.Put(Area(100 * kKiB), 100 * kKiB);
  EXPECT_EQ(cache.blocks(), 0u);
  EXPECT_EQ(cache.bytes(), 0u);
  std::size_t capacity = 0;
  EXPECT_EQ(cache.Take(100 * kKiB, &capacity), nullptr);
}

// The tests below run through GlobalAlloc. Sanitizer builds keep no storage
// (GlobalKeptStorage().reuses is false): the checks of what a caller sees still
// hold there, only the reuse itself is not asserted.
class GlobalStorageReuse : public ::testing::Test {
 protected:
  void SetUp() override { kelvor::GlobalFlushKeptStorage(); }
  static bool Reuses() { return kelvor::GlobalKeptStorage().reuses; }
};

TEST_F(GlobalStorageReuse, AFreedBlockStaysDeadWhenItsStorageIsReused) {
  constexpr SIZE_T kFirst = 1024 * kKiB, kSecond = 700 * kKiB;
  HGLOBAL first = GlobalAlloc(GMEM_MOVEABLE, kFirst);
  ASSERT_NE(first, 0u);
  void* old = GlobalLock(first);
  ASSERT_NE(GlobalLock(first), nullptr);
  ASSERT_NE(GlobalLock(first), nullptr);  // freed while locked three times
  ASSERT_EQ(GlobalFree(first), 0u);

  HGLOBAL second = GlobalAlloc(GMEM_MOVEABLE, kSecond);
  ASSERT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_EQ(GlobalFlags(second), 0u) << "the new block starts unlocked";
  EXPECT_EQ(GlobalSize(second), kSecond) << "the size asked for, not the storage's";
  void* now = GlobalLock(second);
  ASSERT_NE(now, nullptr);
  if (Reuses()) {
    EXPECT_EQ(now, old);
  }
  EXPECT_EQ(GlobalHandle(now), second);

  SetLastError(0);
  EXPECT_EQ(GlobalLock(first), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GlobalSize(first), 0u);
  EXPECT_EQ(GlobalFlags(first), GMEM_INVALID_HANDLE);
  EXPECT_FALSE(GlobalUnlock(first));
  SetLastError(0);
  EXPECT_EQ(GlobalFree(first), first);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  EXPECT_EQ(GlobalFree(second), 0u);
  EXPECT_EQ(GlobalHandle(now), 0u);
}

TEST_F(GlobalStorageReuse, ZeroInitClearsReusedStorage) {
  // Requests the old storage serves: the same size, and a smaller one whose
  // zeroed bytes must reach exactly to its own end.
  for (SIZE_T request : {SIZE_T{900 * kKiB}, SIZE_T{600 * kKiB + 3}}) {
    HGLOBAL dirty = GlobalAlloc(GMEM_FIXED, 900 * kKiB);
    ASSERT_NE(dirty, 0u);
    auto* d = static_cast<std::uint8_t*>(GlobalLock(dirty));
    std::memset(d, 0xA5, 900 * kKiB);
    ASSERT_EQ(GlobalFree(dirty), 0u);

    for (UINT flags : {GHND, GPTR}) {
      HGLOBAL h = GlobalAlloc(flags, request);
      ASSERT_NE(h, 0u);
      auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
      ASSERT_NE(p, nullptr);
      if (Reuses()) {
        EXPECT_EQ(p, d) << request;
      }
      SIZE_T nonzero = 0;
      for (SIZE_T i = 0; i < request; ++i) nonzero += p[i] != 0;
      EXPECT_EQ(nonzero, 0u) << request << " flags " << flags;
      std::memset(p, 0xA5, request);  // dirty again for the next flags
      ASSERT_EQ(GlobalFree(h), 0u);
    }
  }
}

TEST_F(GlobalStorageReuse, TheProcessCacheStaysWithinItsBounds) {
  if (!Reuses()) GTEST_SKIP() << "sanitizer build: freed storage is not kept";
  // More blocks than it keeps, then blocks that together exceed its bytes.
  for (SIZE_T size : {SIZE_T{128 * kKiB}, SIZE_T{30} << 20}) {
    std::vector<HGLOBAL> blocks;
    for (std::size_t i = 0; i < kCachedStorageMaxBlocks + 2; ++i) {
      blocks.push_back(GlobalAlloc(GMEM_MOVEABLE, size));
      ASSERT_NE(blocks.back(), 0u);
    }
    for (HGLOBAL h : blocks) ASSERT_EQ(GlobalFree(h), 0u);
    const kelvor::KeptGlobalStorage kept = kelvor::GlobalKeptStorage();
    EXPECT_LE(kept.blocks, kCachedStorageMaxBlocks) << size;
    EXPECT_LE(kept.bytes, kCachedStorageMaxBytes) << size;
    EXPECT_GT(kept.blocks, 0u) << size;
  }
}

TEST_F(GlobalStorageReuse, ThreadsNeverShareStorage) {
  // Each thread stamps its block and checks the stamp survives while the
  // others allocate and free: one area handed to two blocks shows here.
  constexpr int kThreads = 6, kRounds = 200;
  constexpr SIZE_T kSize = 256 * kKiB;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &faults] {
      const auto stamp = static_cast<std::uint8_t>(t + 1);
      for (int r = 0; r < kRounds; ++r) {
        HGLOBAL h = GlobalAlloc(GHND, kSize + static_cast<SIZE_T>(r % 7) * 4096);
        auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
        if (p == nullptr) {
          ++faults;
          return;
        }
        if (p[0] != 0 || p[kSize - 1] != 0) ++faults;
        std::memset(p, stamp, kSize);
        std::this_thread::yield();
        if (p[0] != stamp || p[kSize / 2] != stamp || p[kSize - 1] != stamp) ++faults;
        if (GlobalFree(h) != 0) ++faults;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(faults.load(), 0);
}

}  // namespace
