// The control's whole use of the kit on one fuzz input, shared by the fuzz
// target and the test that replays the inputs it once stopped on.
//
// Input: byte 0 picks the target width (1-64), byte 1 the height (1-64),
// byte 2 the rest: bits 0-1 the mode (3 is no mode), bit 2 set makes the
// record's quality word 0, bit 3 exports once before resizing, bit 4 makes
// the record for 24 bits whatever the DIB says, bit 5 frees the DIB's block
// between load and resize. The remaining bytes are the packed DIB, copied
// into a global block of exactly their size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <imagekit/imagekit.h>
#include <kernel/dib_types.h>
#include <kernel/memory.h>

#include "../../support/check.h"

namespace iktest {

// Stops the run (libFuzzer keeps the input): a promise of the kit broke
// without a sanitizer seeing it.
#define IKFUZZ_CHECK(cond) KELVOR_CHECK(cond)

inline std::uint32_t FuzzLe32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Reads every byte of an exported block and checks its header against the
// size asked for (0 when any size will do); frees it.
inline void CheckExport(HGLOBAL block, LONG w, LONG h) {
  IKFUZZ_CHECK(block != 0);
  const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block));
  IKFUZZ_CHECK(p != nullptr);
  const SIZE_T size = GlobalSize(block);
  IKFUZZ_CHECK(size >= 40);
  const auto width = static_cast<std::int32_t>(FuzzLe32(p + 4));
  const auto height = static_cast<std::int32_t>(FuzzLe32(p + 8));
  IKFUZZ_CHECK(FuzzLe32(p) == 40 && width >= 1 && height >= 1);
  IKFUZZ_CHECK(w == 0 || (width == w && height == h));
  IKFUZZ_CHECK((p[14] | (p[15] << 8)) == 24);
  const std::uint64_t stride = (std::uint64_t(width) * 3 + 3) / 4 * 4;
  IKFUZZ_CHECK(FuzzLe32(p + 20) == stride * std::uint64_t(height));
  IKFUZZ_CHECK(size == 40 + stride * std::uint64_t(height));
  unsigned sum = 0;
  for (SIZE_T i = 0; i < size; ++i) sum += p[i];
  volatile unsigned sink = sum;
  (void)sink;
  GlobalUnlock(block);
  IKFUZZ_CHECK(GlobalFree(block) == 0);
}

inline void RunFuzzSequence(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return;
  const LONG w = 1 + data[0] % 64, h = 1 + data[1] % 64;
  const DWORD mode = data[2] & 3u;
  const std::uint32_t quality = (data[2] & 4u) ? 0 : 1;
  const bool exportFirst = (data[2] & 8u) != 0;
  const bool force24 = (data[2] & 16u) != 0;
  const bool freeEarly = (data[2] & 32u) != 0;
  const std::size_t dibBytes = size - 3;

  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dibBytes);
  if (block == 0) return;
  auto* dib = static_cast<std::uint8_t*>(GlobalLock(block));
  if (dibBytes) std::memcpy(dib, data + 3, dibBytes);

  // Where the control takes the rows to start: after the header and, up to
  // 8 bits, the colour table; after the masks of a 40-byte BI_BITFIELDS one.
  std::uint64_t bitsOffset = 0;
  std::uint16_t bitCount = 24;
  if (dibBytes >= 40) {
    bitCount = static_cast<std::uint16_t>(dib[14] | (dib[15] << 8));
    const std::uint64_t used = FuzzLe32(dib + 32);
    bitsOffset = FuzzLe32(dib);
    if (bitCount <= 8) bitsOffset += 4 * (used ? used : (std::uint64_t{1} << bitCount));
    if (FuzzLe32(dib + 16) == BI_BITFIELDS && FuzzLe32(dib) == 40) bitsOffset += 12;
  }
  const void* bits = dib + (dibBytes == 0 ? 0 : std::min<std::uint64_t>(bitsOffset, dibBytes - 1));

  std::uint8_t settings[kelvor::imagekit::kSettingsBytes];
  IKFUZZ_CHECK(IKGetSettings(settings) == 1);
  alignas(8) std::uint8_t record[kelvor::imagekit::kBitmapRecordBytes];
  std::memset(record, 0xEE, sizeof record);
  record[kelvor::imagekit::kRecordFlagsOffset] &= 0xFE;
  std::memcpy(record + kelvor::imagekit::kRecordQualityOffset, &quality, 4);

  IKBitmapInit(record, 1, 1, 1);
  if (IKBitmapInit(record, 0, 0, force24 ? 24 : bitCount) == 1) {
    if (IKLoadDib(record, reinterpret_cast<const BITMAPINFOHEADER*>(dib), bits) == 1) {
      if (exportFirst) CheckExport(IKExportDib(record), 0, 0);
      if (freeEarly) {
        GlobalFree(block);
        block = 0;
      }
      if (IKResize(record, w, h, mode) == 1) {
        IKFUZZ_CHECK(mode != 3);
        CheckExport(IKExportDib(record), w, h);
      } else {
        IKFUZZ_CHECK(mode == 3 || freeEarly);
      }
    }
    IKFUZZ_CHECK(IKBitmapFree(record) == 1);
    IKFUZZ_CHECK((record[kelvor::imagekit::kRecordFlagsOffset] & 1u) == 0);
  }
  std::uint32_t q = 0;
  std::memcpy(&q, record + kelvor::imagekit::kRecordQualityOffset, 4);
  IKFUZZ_CHECK(q == quality);
  if (block) GlobalFree(block);
}

}  // namespace iktest
