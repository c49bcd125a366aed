// The imaging kit: a bitmap record that a caller allocates and the kit
// fills, loading a packed DIB into it, resizing it, and writing it out as a
// new packed DIB in a movable global block. The kit numbers its functions
// (the number follows each name below); on this platform callers link them
// by name.
//
// Records are plain memory of the caller's: the kit never allocates or
// frees a record itself, only the pixel data it hangs on one. A record is
// used by one thread at a time; different records on different threads are
// independent.
//
// Every function returns a 32-bit value: 1 for success and 0 for failure
// unless it says otherwise. A failure sets the thread's last error
// (kernel/errors.h): ERROR_INVALID_PARAMETER for a bad argument or size,
// ERROR_INVALID_DATA for a DIB the kit cannot read, ERROR_NOT_ENOUGH_MEMORY.
#pragma once

#include <cstddef>
#include <cstdint>

#include <kernel/dib_types.h>
#include <kernel/types.h>

namespace kelvor::imagekit {

// Bytes of a settings record (IKGetSettings fills all of them).
inline constexpr std::size_t kSettingsBytes = 104;
// Bytes of a bitmap record.
inline constexpr std::size_t kBitmapRecordBytes = 120;
// Byte offset of the settings word "fast resize": non-zero when the kit is
// set to trade quality for speed (environment KELVOR_IMAGEKIT_FAST_RESIZE).
inline constexpr std::size_t kSettingsFastResizeOffset = 60;
// Byte offset of the record's flags word; bit 0 set means the record holds
// pixel data of the kit's that the next IKBitmapInit or IKBitmapFree frees.
// A caller clears bit 0 of a record fresh from uninitialised memory.
inline constexpr std::size_t kRecordFlagsOffset = 32;
inline constexpr std::uint32_t kRecordOwnsPixels = 1u;
// Byte offset of the record's quality word: 1 makes IKResize reduce with
// the area filter, 0 with the faster bilinear one. Set by the caller before
// the record's first kit call; the kit never changes it.
inline constexpr std::size_t kRecordQualityOffset = 116;

// Resize modes of IKResize.
inline constexpr std::uint32_t kResizeNearest = 0;
inline constexpr std::uint32_t kResizeBilinear = 1;
inline constexpr std::uint32_t kResizeSmooth = 2;  // area when reducing, bicubic when enlarging

// Largest side of a bitmap the kit accepts, in or out: more than any video
// frame, and small enough that row arithmetic cannot overflow.
inline constexpr std::int64_t kMaxSide = 65536;
// Largest bitmap in pixels (the 24-bit copy is then at most 384 MiB, below
// the global memory limit), so a hostile size cannot exhaust memory.
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 27;

}  // namespace kelvor::imagekit

extern "C" {

// (179) Fills the kit's settings into the kelvor::imagekit::kSettingsBytes
// bytes at settings (the caller's memory). 0 for a null address.
DWORD IKGetSettings(void* settings);

// (146) Makes record an empty bitmap of width x height at bitsPerPixel
// (1, 4, 8, 16, 24 or 32): pixel data is allocated, zero-filled, when both
// sides are positive, none when either is 0. Pixel data the record held
// (flags bit 0) is freed first. Reads nothing else of the record but its
// quality word, which it keeps. 0 for a null record, a negative size, one
// above the limits or another depth (the record then holds no data).
DWORD IKBitmapInit(void* record, LONG width, LONG height, DWORD bitsPerPixel);

// (114) Loads the packed DIB whose header is at header and whose pixel rows
// start at bits into record, replacing its picture; the record must have
// been made by IKBitmapInit with the DIB's depth. header must be the start
// of a locked global memory block (kernel/memory.h): the kit reads nothing
// outside that block, and refuses a DIB whose header is not one it knows
// (BITMAPINFOHEADER or a later version; BI_RGB, or BI_BITFIELDS at 16 and
// 32 bits), whose colour table or rows do not fit the block, or whose bits
// do not lie inside it. Top-down and bottom-up rows both load upright.
DWORD IKLoadDib(void* record, const BITMAPINFOHEADER* header, const void* bits);

// (170) Resizes the record's picture to width x height (both at least 1)
// with the given mode. 0 for a record without a picture, a size outside the
// limits or an unknown mode (the picture is then unchanged).
DWORD IKResize(void* record, LONG width, LONG height, DWORD mode);

// (115) Writes the record's picture as a new packed DIB: a 40-byte
// BITMAPINFOHEADER (biSizeImage filled) and 24-bit bottom-up BGR rows
// padded to 4 bytes, in a new movable global block owned by the caller
// (GlobalFree). Returns the block's handle, or 0 for a record without a
// picture or when memory runs out.
DWORD IKExportDib(void* record);

// (134) Frees the pixel data the record holds (flags bit 0) and clears the
// bit; the record's memory stays the caller's. Returns 1, also when there
// was nothing to free; 0 for a null record.
DWORD IKBitmapFree(void* record);

}  // extern "C"
