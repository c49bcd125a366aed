// CDibImage on real global memory blocks: colour counts, where the rows
// start, copy, take and borrow mode, handing a block on, and blocks whose header
// announces more than they hold.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <kernel/errors.h>
#include <kernel/memory.h>

#include "dib/dib_image.h"

namespace {

// 40 bytes, the number the expected offsets below are written with.
constexpr SIZE_T kHeader = sizeof(BITMAPINFOHEADER);

// Fields not set here, biSizeImage among them, stay zero.
BITMAPINFOHEADER Header(LONG width, LONG height, WORD bitCount, DWORD clrUsed,
                        DWORD clrImportant = 0) {
  BITMAPINFOHEADER h{};
  h.biSize = static_cast<DWORD>(kHeader);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = bitCount;
  h.biClrUsed = clrUsed;
  h.biClrImportant = clrImportant;
  return h;
}

// A movable block holding the header followed by extra bytes counting
// 0, 1, 2, ... (so a copy can be checked byte for byte).
HGLOBAL MakeBlock(const BITMAPINFOHEADER& header, SIZE_T extra) {
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, kHeader + extra);
  if (!block) return 0;
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  std::memcpy(bytes, &header, kHeader);
  // The value wraps after 255, so longer blocks repeat the pattern. With no colour table, pixel
  // byte 5 therefore holds 5.
  for (SIZE_T i = 0; i < extra; ++i) bytes[kHeader + i] = static_cast<BYTE>(i);
  (void)GlobalUnlock(block);
  return block;
}

// The lock is given back at once, so a block that a holder keeps locked has the same count
// afterwards. If the lock fails, the result is all zeros.
std::vector<BYTE> BlockBytes(HGLOBAL block) {
  const SIZE_T size = GlobalSize(block);
  std::vector<BYTE> bytes(size);
  const void* data = GlobalLock(block);
  if (data) std::memcpy(bytes.data(), data, size);
  (void)GlobalUnlock(block);
  return bytes;
}

// GlobalFlags reports GMEM_INVALID_HANDLE for a freed handle, so ownership can be checked without
// reading the memory.
bool IsLiveBlock(HGLOBAL block) { return GlobalFlags(block) != GMEM_INVALID_HANDLE; }

// An empty holder shows no handle, pointer, flag or header value, so anything left from an earlier
// or refused block makes this fail.
void ExpectEmpty(const CDibImage& dib) {
  EXPECT_EQ(dib.m_hDib, 0u);
  EXPECT_EQ(dib.m_lpbi, nullptr);
  EXPECT_EQ(dib.m_lpBits, nullptr);
  EXPECT_FALSE(dib.m_bDetached);
  EXPECT_EQ(dib.m_bih.biWidth, 0);
  EXPECT_EQ(dib.m_bih.biHeight, 0);
  EXPECT_EQ(dib.m_bih.biBitCount, 0);
  EXPECT_EQ(dib.GetPixelBytes(), 0u);
}

TEST(DibImage, EmptyHolders) {
  CDibImage none;
  ExpectEmpty(none);
  CDibImage fromNull(0);
  ExpectEmpty(fromNull);
  CDibImage taken;
  taken.Attach(0, FALSE);
  ExpectEmpty(taken);
}

struct ColourCase {
  WORD bitCount;
  DWORD clrUsed;
  DWORD clrImportant;
  DWORD expectUsed;       // the header copy's biClrUsed
  DWORD expectImportant;  // and biClrImportant
  // Counted from the start of the header: header size plus four bytes for each colour.
  SIZE_T expectBitsOffset;
};

class DibColourTable : public ::testing::TestWithParam<ColourCase> {};

TEST_P(DibColourTable, CompletesTheCopyAndPlacesTheRows) {
  const ColourCase& c = GetParam();
  // Room for the largest table, 1024 bytes, with pixel bytes to spare.
  const SIZE_T extra = 2048;
  const HGLOBAL source = MakeBlock(Header(8, 8, c.bitCount, c.clrUsed, c.clrImportant), extra);
  ASSERT_NE(source, 0u);
  {
    CDibImage dib(source);
    ASSERT_NE(dib.m_hDib, 0u);
    EXPECT_EQ(dib.m_bih.biClrUsed, c.expectUsed);
    EXPECT_EQ(dib.m_bih.biClrImportant, c.expectImportant);
    const auto* start = reinterpret_cast<const BYTE*>(dib.m_lpbi);
    EXPECT_EQ(static_cast<SIZE_T>(dib.m_lpBits - start), c.expectBitsOffset);
    // Whatever follows the table counts as pixels. For the full 8-bit palette that is 40 + 2048 -
    // 1064 = 1024 bytes.
    EXPECT_EQ(dib.GetPixelBytes(), kHeader + extra - c.expectBitsOffset);
    // Only the copy of the header is completed; the block keeps its counts.
    EXPECT_EQ(dib.m_lpbi->biClrUsed, c.clrUsed);
    EXPECT_EQ(dib.m_lpbi->biClrImportant, c.clrImportant);
  }
  // GlobalFree returns 0 on success, which also shows that the holder had not freed the caller's
  // block.
  EXPECT_EQ(GlobalFree(source), 0u);
}

// With a zero count, depths 1, 4 and 8 imply 2, 16 and 256 colours, and both counts in the copy
// take that number; the third case loses its stored 7 this way. A stated count leaves both as they
// are. In the last case 0x10005 is read as 5 colours, giving 20 bytes, while the copy keeps the
// full value.
INSTANTIATE_TEST_SUITE_P(
    Depths, DibColourTable,
    ::testing::Values(
        ColourCase{8, 0, 0, 256, 256, 40 + 1024},  // full palette implied
        ColourCase{4, 5, 0, 5, 0, 40 + 20},        // the stated count, importance as stored
        ColourCase{4, 0, 7, 16, 16, 40 + 64},
        ColourCase{1, 0, 0, 2, 2, 40 + 8},
        ColourCase{2, 0, 0, 0, 0, 40},             // no standard palette for 2 bits
        ColourCase{24, 16, 3, 16, 3, 40 + 64},     // rows follow the optional table above 8 bits
        ColourCase{16, 0, 0, 0, 0, 40},
        ColourCase{32, 0, 0, 0, 0, 40},
        // No DIB the tree reads: only the low 16 bits count.
        ColourCase{8, 0x10005, 0, 0x10005, 0, 40 + 20}));

TEST(DibImage, RowsFollowALargerHeaderAsItsSizeSays) {
  BITMAPINFOHEADER h = Header(4, 4, 8, 2);
  // Rows start at 108 + 2 * 4 = 116. The block holds 240 bytes, so the larger header and its two
  // colours fit, with filler bytes standing in for the added header fields.
  h.biSize = 108;  // a version 4 header
  const HGLOBAL source = MakeBlock(h, 200);
  {
    CDibImage dib(source);
    ASSERT_NE(dib.m_hDib, 0u);
    EXPECT_EQ(dib.m_lpBits - reinterpret_cast<const BYTE*>(dib.m_lpbi), 108 + 8);
  }
  EXPECT_EQ(GlobalFree(source), 0u);
}

TEST(DibImage, CopyModeLeavesTheSourceWithItsOwner) {
  const HGLOBAL source = MakeBlock(Header(10, -120, 24, 0), 3600);
  ASSERT_NE(source, 0u);
  const std::vector<BYTE> before = BlockBytes(source);

  CDibImage dib(source);
  ASSERT_NE(dib.m_hDib, 0u);
  EXPECT_NE(dib.m_hDib, source);
  EXPECT_EQ(GlobalSize(dib.m_hDib), GlobalSize(source));
  // The holder keeps raw pointers into a movable block, and these stay valid only while it is
  // locked.
  EXPECT_EQ(GlobalFlags(dib.m_hDib) & GMEM_LOCKCOUNT, 1u);  // locked while held
  EXPECT_EQ(GlobalFlags(source) & GMEM_LOCKCOUNT, 0u);
  EXPECT_EQ(BlockBytes(source), before);
  EXPECT_EQ(BlockBytes(dib.m_hDib), before);
  // A top-down picture keeps its negative height in the copy.
  EXPECT_EQ(dib.m_bih.biHeight, -120);
  EXPECT_EQ(DibAbsoluteHeight(dib.m_bih.biHeight), 120);

  // The caller frees its block; the holder's copy is unaffected.
  EXPECT_EQ(GlobalFree(source), 0u);
  EXPECT_EQ(dib.m_lpbi->biWidth, 10);
  // At 24 bits with no table the rows begin right behind the header, where the filler starts at 0.
  EXPECT_EQ(dib.m_lpBits[5], 5);
}

TEST(DibImage, TakeModeOwnsTheBlockUntilItIsHandedOn) {
  const HGLOBAL first = MakeBlock(Header(2, 2, 24, 0), 16);
  {
    CDibImage dib;
    dib.Attach(first, FALSE);
    // The same handle means the block was taken over without a copy.
    EXPECT_EQ(dib.m_hDib, first);
    EXPECT_EQ(dib.m_bih.biWidth, 2);
  }
  EXPECT_FALSE(IsLiveBlock(first)) << "destroying the holder frees a taken block";

  const HGLOBAL second = MakeBlock(Header(3, 3, 24, 0), 36);
  {
    CDibImage dib;
    dib.Attach(second, FALSE);
    // Setting the flag makes the destructor leave the block alone. From then on the new owner has
    // to free it, as the test does below.
    dib.m_bDetached = TRUE;  // handed to a new owner
  }
  ASSERT_TRUE(IsLiveBlock(second));
  EXPECT_EQ(BlockBytes(second).size(), kHeader + 36);
  EXPECT_EQ(GlobalFree(second), 0u);
}

TEST(DibImage, AttachReplacesWhatWasHeld) {
  const HGLOBAL first = MakeBlock(Header(2, 2, 24, 0), 16);
  // The first 1024 extra bytes are the 256 colours that 8 bits imply; a block too short for them
  // would be refused.
  const HGLOBAL second = MakeBlock(Header(5, 6, 8, 0), 1024 + 40);
  CDibImage dib;
  dib.Attach(first, FALSE);
  dib.Attach(second, FALSE);
  // Both blocks exist before the first is freed, so the second cannot have been given the first
  // one's handle value.
  EXPECT_FALSE(IsLiveBlock(first));
  EXPECT_EQ(dib.m_hDib, second);
  EXPECT_EQ(dib.m_bih.biWidth, 5);
  EXPECT_EQ(dib.m_bih.biClrUsed, 256u);

  // A failed attach leaves no trace of the picture before.
  dib.Attach(0, FALSE);
  EXPECT_FALSE(IsLiveBlock(second));
  ExpectEmpty(dib);
}

TEST(DibImage, AttachingTheHeldBlockAgainKeepsIt) {
  const HGLOBAL block = MakeBlock(Header(7, 7, 24, 0), 160);
  CDibImage dib;
  dib.Attach(block, FALSE);
  // Letting go of the old block before looking at the new one would free the very block being
  // attached. The lock count of 1 shows it is not locked a second time either.
  dib.Attach(block, FALSE);  // take what it owns already
  ASSERT_EQ(dib.m_hDib, block);
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 1u);
  EXPECT_EQ(dib.m_bih.biWidth, 7);

  // The copy has to be made while the old block is still alive; only then may that block be freed.
  dib.Attach(block, TRUE);  // copy of its own block
  ASSERT_NE(dib.m_hDib, 0u);
  EXPECT_NE(dib.m_hDib, block);
  EXPECT_FALSE(IsLiveBlock(block));
  EXPECT_EQ(dib.m_bih.biWidth, 7);
}

TEST(DibImage, BorrowReadsInPlaceAndNeverFrees) {
  // Two colours of four bytes, then three rows of four bytes each.
  const HGLOBAL block = MakeBlock(Header(4, 3, 8, 2), 2 * 4 + 12);
  const std::vector<BYTE> before = BlockBytes(block);
  {
    CDibImage dib;
    dib.Borrow(block);
    ASSERT_EQ(dib.m_hDib, block);
    EXPECT_TRUE(dib.m_bDetached);
    EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 1u);
    // This second lock yields the same address because the block is already locked in place. The
    // unlock that follows brings the count back to the holder's one.
    EXPECT_EQ(reinterpret_cast<const BYTE*>(dib.m_lpbi), GlobalLock(block));
    (void)GlobalUnlock(block);
    EXPECT_EQ(dib.m_lpBits, reinterpret_cast<BYTE*>(dib.m_lpbi) + kHeader + 2 * 4);
    EXPECT_EQ(dib.m_bih.biClrUsed, 2u);
    // The resized picture has a block of its own, so ending the borrow does not affect it, and it
    // leaves the borrowed bytes unchanged.
    const std::unique_ptr<CDibImage> smaller = dib.Resize(2, 2);
    ASSERT_NE(smaller, nullptr);
    EXPECT_NE(smaller->m_hDib, block);
  }
  ASSERT_TRUE(IsLiveBlock(block)) << "a borrowed block stays its owner's";
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u) << "and unlocked again";
  EXPECT_EQ(BlockBytes(block), before);

  // Taking a block afterwards ends the borrow the same way.
  CDibImage dib;
  dib.Borrow(block);
  // The borrowed block is unlocked but not freed. The flag must be cleared as well, or the
  // destructor would leave the newly taken block unfreed.
  dib.Attach(MakeBlock(Header(2, 2, 24, 0), 16), FALSE);
  EXPECT_TRUE(IsLiveBlock(block));
  EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u);
  EXPECT_FALSE(dib.m_bDetached);
  EXPECT_EQ(GlobalFree(block), 0u);
}

// Blocks whose header promises more than they hold never leave the holder
// pointing past them.
struct HostileCase {
  // Becomes part of the test's name, so it must be made of characters googletest accepts there,
  // such as letters and digits.
  const char* name;
  BITMAPINFOHEADER header;
  // May be smaller than the header itself, down to zero.
  SIZE_T blockBytes;  // what the block really holds
};

BITMAPINFOHEADER WithSize(BITMAPINFOHEADER h, DWORD size) {
  h.biSize = size;
  return h;
}

class DibHostileBlock : public ::testing::TestWithParam<HostileCase> {};

// The modes run in this order because taking frees the block even when it is refused, so it has to
// come last.
TEST_P(DibHostileBlock, IsRefusedInEveryMode) {
  const HostileCase& c = GetParam();
  const HGLOBAL source = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, c.blockBytes);
  ASSERT_NE(source, 0u);
  void* data = GlobalLock(source);
  // Copies no more than the block can hold: 20 bytes in the first case and none in the second.
  std::memcpy(data, &c.header, std::min(c.blockBytes, kHeader));
  (void)GlobalUnlock(source);

  {
    CDibImage copy(source);
    ExpectEmpty(copy);
  }
  EXPECT_TRUE(IsLiveBlock(source)) << "copy mode never touches the caller's block";

  {
    CDibImage borrowed;
    borrowed.Borrow(source);
    ExpectEmpty(borrowed);
  }
  EXPECT_TRUE(IsLiveBlock(source)) << "a borrowed block stays the caller's, usable or not";
  EXPECT_EQ(GlobalFlags(source) & GMEM_LOCKCOUNT, 0u);

  CDibImage taken;
  taken.Attach(source, FALSE);
  ExpectEmpty(taken);
  EXPECT_FALSE(IsLiveBlock(source)) << "a taken block is the holder's to free, usable or not";
}

// Each block fails at one point. A header size of 12 is below the 40 bytes required, and
// 0xFFFFFFFF is far past the block's 200. The implied palette needs 1024 bytes where 1000 are
// left, and the stated one needs 65535 * 4 = 262140 where 4096 are left.
INSTANTIATE_TEST_SUITE_P(
    Blocks, DibHostileBlock,
    ::testing::Values(
        HostileCase{"ShorterThanAHeader", Header(1, 1, 24, 0), 20},
        HostileCase{"Empty", Header(1, 1, 24, 0), 0},
        HostileCase{"HeaderSizeTooSmall", WithSize(Header(1, 1, 24, 0), 12), 200},
        HostileCase{"HeaderSizeBeyondTheBlock", WithSize(Header(1, 1, 24, 0), 0xFFFFFFFFu), 200},
        HostileCase{"PaletteBeyondTheBlock", Header(16, 16, 8, 0), kHeader + 1000},
        HostileCase{"StatedPaletteBeyondTheBlock", Header(16, 16, 4, 0xFFFF), kHeader + 4096}),
    [](const ::testing::TestParamInfo<HostileCase>& param) { return std::string(param.param.name); });

// The limit case next to the refused blocks: 40 + 2 * 4 = 48 bytes fill the block exactly. It is
// accepted, and the row pointer stands at the block's end with nothing to read there.
TEST(DibImage, APictureWithoutPixelBytesIsHeldWithRowsAtTheEnd) {
  const HGLOBAL source = MakeBlock(Header(0, 0, 4, 2), 8);  // header and two colours only
  {
    CDibImage dib(source);
    ASSERT_NE(dib.m_hDib, 0u);
    EXPECT_EQ(dib.m_lpBits - reinterpret_cast<const BYTE*>(dib.m_lpbi), 48);
    EXPECT_EQ(dib.GetPixelBytes(), 0u);
  }
  EXPECT_EQ(GlobalFree(source), 0u);
}

TEST(DibImage, HandlesThatAreNoBlocksLeaveItEmpty) {
  // Not zero, so a plain check for null does not catch it; the holder has to notice that no block
  // stands behind the handle. The test relies on the allocator not having issued this value.
  constexpr HGLOBAL kNeverIssued = 0x7FFFFF01u;
  CDibImage copy(kNeverIssued);
  ExpectEmpty(copy);
  CDibImage taken;
  taken.Attach(kNeverIssued, FALSE);
  ExpectEmpty(taken);
}

TEST(DibImage, AbsoluteHeightOfEveryHeight) {
  EXPECT_EQ(DibAbsoluteHeight(120), 120);
  EXPECT_EQ(DibAbsoluteHeight(-120), 120);
  EXPECT_EQ(DibAbsoluteHeight(0), 0);
  // The lowest LONG, -2147483648, has no positive counterpart in 32 bits, so the result stops at
  // 2147483647 instead of overflowing.
  EXPECT_EQ(DibAbsoluteHeight(std::numeric_limits<LONG>::min()), std::numeric_limits<LONG>::max());
}

}  // namespace
