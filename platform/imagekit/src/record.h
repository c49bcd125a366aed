// The kit's view of a caller's bitmap record. The record is the caller's
// plain memory, possibly unaligned and, before the first IKBitmapInit,
// uninitialised: it is only ever copied in and out with memcpy, and nothing
// but the flags word is read before bit 0 of it (or a successful Init) says
// the rest is ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <imagekit/imagekit.h>

namespace kelvor::imagekit::detail {

// Flags word bits. kRecordOwnsPixels (bit 0) is the caller-visible one.
inline constexpr std::uint32_t kFlagOwnsPixels = kRecordOwnsPixels;
// The picture is the caller's 24-bit rows, read in place (no pixel data).
inline constexpr std::uint32_t kFlagView = 1u << 1;
inline constexpr std::uint32_t kPictureFlags = kFlagOwnsPixels | kFlagView;

// Written by IKBitmapInit; the other calls refuse a record without it.
inline constexpr std::uint32_t kRecordMagic = 0x52424B49;  // "IKBR"

// The kit's words, below the quality word. Pointers are kept as 64-bit numbers so
// the layout is the same on every build and has no padding.
struct RecordFields {
  std::uint32_t magic;           //   0: kRecordMagic
  std::uint32_t check;           //   4: PixelCheck(pixels), so a stale pointer is never freed
  std::uint64_t pixels;          //   8: the kit's BGR24 rows, top row first (kFlagOwnsPixels)
  std::uint64_t pixelBytes;      //  16: bytes allocated there, read slack included
  std::int32_t width;            //  24: of the picture, 0 when there is none
  std::int32_t height;           //  28
  std::uint32_t flags;           //  32: kFlag*
  std::uint32_t depth;           //  36: bits per pixel given to Init: the depth Load accepts
  std::uint32_t stride;          //  40: bytes from one row of pixels to the next
  std::uint32_t viewBlock;       //  44: HGLOBAL of the caller's DIB a view reads (kFlagView)
  std::uint64_t viewRow0;        //  48: address of the view's top row
  std::int64_t viewStride;       //  56: bytes from one view row to the one below (negative: bottom-up)
  std::uint64_t viewBlockStart;  //  64: the block's address and size when loaded, checked before
  std::uint64_t viewBlockSize;   //  72: every read so a block freed in between is never read
  std::uint8_t reserved[32];     //  80: 0; bytes 112-115 are unused, 116 is the caller's quality word
};
static_assert(sizeof(RecordFields) == 112, "the kit's words end before the quality word");
static_assert(offsetof(RecordFields, flags) == kRecordFlagsOffset, "the flags word is at byte 32");
static_assert(offsetof(RecordFields, pixels) == 8 && offsetof(RecordFields, viewRow0) == 48 &&
                  offsetof(RecordFields, viewBlockSize) == 72,
              "no padding: the layout is fixed by the offsets written beside the fields");
static_assert(kRecordQualityOffset + sizeof(std::uint32_t) <= kBitmapRecordBytes,
              "the quality word lies inside the record");

inline std::uint32_t PixelCheck(std::uint64_t pixels) {
  return kRecordMagic ^ static_cast<std::uint32_t>(pixels) ^ static_cast<std::uint32_t>(pixels >> 32) ^
         0xA5A5A5A5u;
}

inline std::uint32_t ReadFlags(const void* record) {
  std::uint32_t v = 0;
  std::memcpy(&v, static_cast<const std::uint8_t*>(record) + kRecordFlagsOffset, sizeof v);
  return v;
}

inline std::uint32_t ReadQuality(const void* record) {
  std::uint32_t v = 0;
  std::memcpy(&v, static_cast<const std::uint8_t*>(record) + kRecordQualityOffset, sizeof v);
  return v;
}

inline RecordFields ReadFields(const void* record) {
  RecordFields f;
  std::memcpy(&f, record, sizeof f);
  return f;
}

// Writes the kit's words; the quality word after them is never touched.
static_assert(sizeof(RecordFields) <= kRecordQualityOffset, "writing the kit's words keeps the quality word");
inline void WriteFields(void* record, const RecordFields& f) { std::memcpy(record, &f, sizeof f); }

}  // namespace kelvor::imagekit::detail
