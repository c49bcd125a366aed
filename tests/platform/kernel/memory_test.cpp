/*
 * Checks the Windows-style global memory calls: allocation, lock counting, finding a handle from
 * an address, and freeing. Blocks are reached through their handle by locking it, and the handle
 * is then given to GlobalFree, which returns 0 on success and the handle itself on failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <kernel/errors.h>
#include <kernel/memory.h>

namespace {

TEST(GlobalMemory, SizeIsAsAllocatedAndZeroInitWorks) {
  for (SIZE_T size : {SIZE_T{0}, SIZE_T{1}, SIZE_T{13}, SIZE_T{4096}, SIZE_T{1} << 20}) {
    HGLOBAL h = GlobalAlloc(GHND, size);
    ASSERT_NE(h, 0u) << size;
    EXPECT_EQ(GlobalSize(h), size);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (SIZE_T i = 0; i < size; ++i) ASSERT_EQ(p[i], 0) << "byte " << i << " of " << size;
    // False is the normal result here: it means the lock count has reached 0, not that the call
    // failed.
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GlobalFree(h), 0u);
  }
}

TEST(GlobalMemory, MoveableBlocksCountLocksAndNeverMove) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 64);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GlobalFlags(h), 0u);
  void* a = GlobalLock(h);
  void* b = GlobalLock(h);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_TRUE(GlobalUnlock(h));
  // A nonzero start value proves that the last unlock itself writes ERROR_SUCCESS. The count goes
  // 2, 1 (true), 0 (false, success), and a further unlock fails with ERROR_NOT_LOCKED.
  SetLastError(77);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "the last unlock reports success";
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  // The block was fully unlocked in between and still has the same address. This lock also leaves
  // the count at 1 for the free below.
  EXPECT_EQ(GlobalLock(h), a);
  EXPECT_EQ(GlobalFree(h), 0u) << "a locked block is still freed";
}

TEST(GlobalMemory, FixedBlocksHaveNoLockCount) {
  HGLOBAL h = GlobalAlloc(GPTR, 8);
  ASSERT_NE(h, 0u);
  EXPECT_NE(GlobalLock(h), nullptr);
  EXPECT_EQ(GlobalFlags(h), 0u);
  // With no count to bring down to 0, unlocking a fixed block reports true every time, unlike a
  // moveable one.
  EXPECT_TRUE(GlobalUnlock(h));
  EXPECT_EQ(GlobalFree(h), 0u);
}

TEST(GlobalMemory, GlobalHandleFindsOnlyBlockStarts) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 32);
  HGLOBAL other = GlobalAlloc(GMEM_FIXED, 0);
  ASSERT_NE(h, 0u);
  ASSERT_NE(other, 0u);
  auto* p = static_cast<std::uint8_t*>(GlobalLock(h));
  EXPECT_EQ(GlobalHandle(p), h);
  EXPECT_EQ(GlobalHandle(GlobalLock(other)), other) << "even an empty block has its own address";
  SetLastError(0);
  // Only the exact start address maps back; one byte in, or the last byte at 31, does not.
  EXPECT_EQ(GlobalHandle(p + 1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(GlobalHandle(p + 31), 0u);
  EXPECT_EQ(GlobalHandle(nullptr), 0u);
  int onStack = 0;
  EXPECT_EQ(GlobalHandle(&onStack), 0u);
  EXPECT_EQ(GlobalFree(h), 0u);
  // p is used purely as an address here and is not dereferenced.
  EXPECT_EQ(GlobalHandle(p), 0u) << "a freed block's address no longer maps";
  EXPECT_EQ(GlobalFree(other), 0u);
}

TEST(GlobalMemory, RefusesHugeSizesAndUnknownFlags) {
  // The first case is one byte over 1 GiB. SIZE_MAX and -5 as a size would wrap to small numbers
  // if anything were added to them before the check.
  struct Case {
    UINT flags;
    SIZE_T size;
    DWORD error;
  } cases[] = {
      {GMEM_MOVEABLE, (SIZE_T{1} << 30) + 1, ERROR_NOT_ENOUGH_MEMORY},
      {GMEM_FIXED, SIZE_MAX, ERROR_NOT_ENOUGH_MEMORY},
      {GMEM_FIXED, static_cast<SIZE_T>(-5), ERROR_NOT_ENOUGH_MEMORY},
      {0x80000000u, 16, ERROR_INVALID_PARAMETER},
      {0x0001, 16, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(GlobalAlloc(c.flags, c.size), 0u) << c.size;
    EXPECT_EQ(GetLastError(), c.error) << c.size;
  }
  // Flags Windows callers pass and that mean nothing here are accepted.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | 0x2000 | 0x0100, 4);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(GlobalFree(h), 0u);
}

TEST(GlobalMemory, FreeTwiceIsRefused) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 16);
  ASSERT_NE(h, 0u);
  EXPECT_EQ(GlobalFree(h), 0u);
  SetLastError(0);
  // The failed free hands the handle back, which tells it apart from the 0 of a successful one.
  EXPECT_EQ(GlobalFree(h), h);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
