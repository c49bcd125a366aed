/*
 * Checks how handles are issued, looked up and released, and that the last error belongs to one
 * thread. The objects are addresses in a small static array, so a returned pointer can be compared
 * with the one registered and nothing needs freeing. Where an error code matters, the last error
 * is set to 0 first and read right after the failing call, so a stale code cannot pass.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <kernel/errors.h>
#include <kernel/handles.h>

using kelvor::HandleAllocate;
using kelvor::HandleKind;
using kelvor::HandleKindOf;
using kelvor::HandleLookup;
using kelvor::HandleRelease;

namespace {

int g_objects[4];

TEST(Handles, ValuesStayOutOfReservedRanges) {
  std::vector<HANDLE> live;
  for (int i = 0; i < 3000; ++i) {
    HANDLE h = HandleAllocate(HandleKind::GlobalMemory, &g_objects[0]);
    ASSERT_NE(h, 0u);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_LT(h, 0x80000000u);
    live.push_back(h);
    if (i % 3 == 0) {  // churn so reused slots are covered too
      // The oldest handle goes first: i = 0 frees its own handle, i = 3 frees the one from i = 1.
      // One release per three allocations leaves 2000 live at the end, so fresh and reused slots
      // are both met.
      EXPECT_EQ(HandleRelease(live.front(), HandleKind::GlobalMemory), &g_objects[0]);
      live.erase(live.begin());
    }
  }
  for (HANDLE h : live) (void)HandleRelease(h, HandleKind::GlobalMemory);
}

TEST(Handles, LookupChecksKindAndLiveness) {
  HANDLE h = HandleAllocate(HandleKind::Icon, &g_objects[1]);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(HandleLookup(h, HandleKind::Icon), &g_objects[1]);
  EXPECT_EQ(HandleKindOf(h), HandleKind::Icon);

  SetLastError(0);
  EXPECT_EQ(HandleLookup(h, HandleKind::GlobalMemory), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  // Release checks the kind before it retires anything, which is why the correct release below
  // still gets the object back.
  EXPECT_EQ(HandleRelease(h, HandleKind::Module), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(HandleLookup(h, HandleKind::Icon), &g_objects[1]) << "a wrong-kind release must not retire it";

  EXPECT_EQ(HandleRelease(h, HandleKind::Icon), &g_objects[1]);
  SetLastError(0);
  EXPECT_EQ(HandleLookup(h, HandleKind::Icon), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(HandleKindOf(h), HandleKind::None);
  EXPECT_EQ(HandleRelease(h, HandleKind::Icon), nullptr);
}

TEST(Handles, NeverIssuedValuesAreRefused) {
  for (HANDLE h : {0u, 1u, 2u, 3u, 0x100u, 0x7FFFFFFFu, 0x80000000u, 0x80000002u, INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_EQ(HandleLookup(h, HandleKind::GlobalMemory), nullptr) << std::hex << h;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(HandleKindOf(h), HandleKind::None);
  }
  // A dead value reports kind None, so comparing kinds alone would let this lookup match. None has
  // to be refused as a requested kind.
  EXPECT_EQ(HandleLookup(12345, HandleKind::None), nullptr);
}

TEST(Handles, AllocateRefusesNullObjectAndKindNone) {
  SetLastError(0);
  EXPECT_EQ(HandleAllocate(HandleKind::Icon, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(HandleAllocate(HandleKind::None, &g_objects[0]), 0u);
}

TEST(Handles, FreedValueIsNotReissuedSoon) {
  HANDLE first = HandleAllocate(HandleKind::Pen, &g_objects[2]);
  ASSERT_NE(first, 0u);
  (void)HandleRelease(first, HandleKind::Pen);
  std::set<HANDLE> seen;
  for (int i = 0; i < 20000; ++i) {
    HANDLE h = HandleAllocate(HandleKind::Pen, &g_objects[2]);
    ASSERT_NE(h, first) << "reissued after " << i << " allocations";
    seen.insert(h);
    (void)HandleRelease(h, HandleKind::Pen);
  }
  // Guards against the loop passing on a handful of recycled values, or on failed allocations,
  // which would all be 0.
  EXPECT_GT(seen.size(), 1000u);
}

TEST(Handles, ConcurrentUseKeepsLiveValuesDistinct) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::mutex mutex;
  std::set<HANDLE> everLive;
  std::vector<std::thread> threads;
  // Also set when an allocation fails or a lookup or release returns the wrong object, not just
  // for a repeated value.
  std::atomic<bool> duplicate{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<HANDLE> mine;
      for (int i = 0; i < kRounds; ++i) {
        HANDLE h = HandleAllocate(HandleKind::Brush, &g_objects[t % 4]);
        if (h == 0 || HandleLookup(h, HandleKind::Brush) != &g_objects[t % 4]) duplicate = true;
        mine.push_back(h);
      }
      {
        // Values are merged while this thread still holds them. The set is never pruned, so a
        // value reissued after another thread released it counts as a repeat too: all 8 * 2000 =
        // 16000 must differ.
        std::lock_guard lock(mutex);
        for (HANDLE h : mine)
          if (!everLive.insert(h).second) duplicate = true;
      }
      for (HANDLE h : mine)
        if (HandleRelease(h, HandleKind::Brush) != &g_objects[t % 4]) duplicate = true;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(duplicate.load());
}

TEST(LastError, IsPerThread) {
  SetLastError(1234);
  DWORD other = 0;
  std::thread([&] {
    other = GetLastError();
    SetLastError(99);
  }).join();
  // A new thread starts at 0 rather than inheriting 1234, and its 99 does not reach this thread.
  // The join makes reading other here well ordered.
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), 1234u);
}

}  // namespace
