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
// (kernel/errors.h): ERROR_INVALID_PARAMETER for a bad argument or size (a
// null or uninitialised record, a header that is not the start of a global
// block, bits outside it, a depth other than the record's),
// ERROR_INVALID_DATA for a DIB the kit cannot read (unknown header or
// compression, absurd sizes, colour table or rows past the block),
// ERROR_NOT_ENOUGH_MEMORY; kelvor::imagekit::LastErrorText() says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <kernel/dib_types.h>
#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor::imagekit {

// Bytes of a settings record (IKGetSettings fills all of them).
inline constexpr std::size_t kSettingsBytes = 104;
// Bytes of a bitmap record.
inline constexpr std::size_t kBitmapRecordBytes = 120;
// Byte offset of the settings word "fast resize": non-zero when the kit is
// set to reduce bilinearly instead of by area (environment
// KELVOR_IMAGEKIT_FAST_RESIZE). Despite the name, the area reduction by
// whole factors is the faster of the two.
inline constexpr std::size_t kSettingsFastResizeOffset = 60;
// Byte offset of the record's flags word; bit 0 set means the record holds
// pixel data of the kit's that the next IKBitmapInit or IKBitmapFree frees.
// A caller clears bit 0 of a record fresh from uninitialised memory.
inline constexpr std::size_t kRecordFlagsOffset = 32;
inline constexpr std::uint32_t kRecordOwnsPixels = 1u;
// Byte offset of the record's quality word: 1 (any non-zero value) makes
// IKResize reduce with the area filter, 0 with the bilinear one. Set by the caller before
// the record's first kit call; the kit never changes it.
inline constexpr std::size_t kRecordQualityOffset = 116;

// The settings record as IKGetSettings writes it (little-endian 32-bit
// words; the caller's bytes need no alignment, the kit writes them in one
// copy).
struct Settings {
  std::uint32_t size;            //  0: kSettingsBytes
  std::uint32_t version;         //  4: kSettingsVersion; later versions only add words
  std::uint32_t swscaleVersion;  //  8: version of the libswscale the kit uses (major << 16 | minor << 8 | micro)
  std::uint32_t maxSide;         // 12: kMaxSide
  std::uint32_t maxPixels;       // 16: kMaxPixels
  std::uint32_t outputBitCount;  // 20: bits per pixel of every exported DIB (24)
  std::uint32_t inputDepths;     // 24: bit n-1 set when IKLoadDib reads n bits per pixel
  std::uint32_t defaultMode;     // 28: the mode callers should pass to IKResize (kResizeSmooth)
  std::uint32_t recordBytes;     // 32: kBitmapRecordBytes
  std::uint32_t reserved1[6];    // 36: 0
  std::uint32_t fastResize;      // 60: 1 when KELVOR_IMAGEKIT_FAST_RESIZE holds a non-zero number, else 0
  std::uint32_t reserved2[10];   // 64: 0
};
inline constexpr std::uint32_t kSettingsVersion = 1;
static_assert(sizeof(Settings) == kSettingsBytes, "the settings record is 104 bytes");
static_assert(offsetof(Settings, fastResize) == kSettingsFastResizeOffset,
              "callers read the fast-resize word at byte 60");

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

// Why the calling thread's last failed kit call failed ("load DIB: rows run
// past the block (offset 1078)"); empty before any failure. A copy owned by
// the caller. Any thread; each thread has its own.
[[nodiscard]] std::string LastErrorText();

}  // namespace kelvor::imagekit

extern "C" {

// (179) Fills the kit's settings (kelvor::imagekit::Settings) into the
// kelvor::imagekit::kSettingsBytes bytes at settings (the caller's memory).
// 0 for a null address. Any thread.
DWORD IKGetSettings(void* settings);

// (146) Makes record an empty bitmap of width x height at bitsPerPixel
// (1, 4, 8, 16, 24 or 32): pixel data is allocated, zero-filled (black),
// when both sides are positive, none when either is 0. Pixel data the
// record held (flags bit 0) is freed first. Reads nothing of the record
// but the flags word (and, when bit 0 is set, the kit's own words that
// bit 0 vouches for) and never writes its quality word. 0 for a null
// record, a negative size, one above the limits or another depth (the
// record then holds no data). The pixel data belongs to the record until
// IKBitmapFree or the next IKBitmapInit.
DWORD IKBitmapInit(void* record, LONG width, LONG height, DWORD bitsPerPixel);

// (114) Loads the packed DIB whose header is at header and whose pixel rows
// start at bits into record, replacing its picture; the record must have
// been made by IKBitmapInit with the DIB's depth. header must be the start
// of a global memory block (kernel/memory.h): the kit reads nothing
// outside that block, and refuses a DIB the kernel's DIB reader refuses
// under the host policy (kernel/dib.h: core headers, headers of 40 to 124
// bytes, BI_RGB, BI_BITFIELDS at 16 and 32 bits, BI_RLE8 and BI_RLE4),
// whose colour table or rows do not fit the block, whose rows overlap its
// header, masks or colour table (rows addressed at the masks of a 40-byte
// BI_BITFIELDS header are taken to follow them), or whose bits do not lie
// inside it. biSizeImage counts only for run-length codes. Top-down and bottom-up rows both load upright. Other depths
// are converted to 24-bit BGR here; 24-bit rows are read in place by the
// next IKResize or IKExportDib, so the DIB's block must live until then (a
// block freed in between is noticed and refused, never read). On failure
// the record's picture is unchanged.
DWORD IKLoadDib(void* record, const BITMAPINFOHEADER* header, const void* bits);

// (170) Resizes the record's picture to width x height (both at least 1,
// within kMaxSide and kMaxPixels). Mode kResizeNearest samples, mode
// kResizeBilinear interpolates, mode kResizeSmooth averages the covered
// area when either side shrinks (bilinear when the record's quality word
// is 0) and interpolates bicubically when enlarging. The same size keeps
// the pixels exactly, whatever the mode. 0 for a record without a picture,
// a size outside the limits or an unknown mode (the picture is then
// unchanged).
DWORD IKResize(void* record, LONG width, LONG height, DWORD mode);

// (115) Writes the record's picture as a new packed DIB: a 40-byte
// BITMAPINFOHEADER (biPlanes 1, biSizeImage filled, biClrUsed 0, no colour
// table) and 24-bit bottom-up BGR rows padded to 4 bytes, in a new movable,
// unlocked global block owned by the caller (GlobalFree). Returns the
// block's handle, or 0 for a record without a picture or when memory runs
// out. The record keeps its picture.
DWORD IKExportDib(void* record);

// (134) Frees the pixel data the record holds (flags bit 0), clears the
// bit and forgets the picture; the record's memory stays the caller's.
// Returns 1, also when there was nothing to free; 0 for a null record or
// one whose bit 0 vouches for data the kit did not make (nothing is freed).
DWORD IKBitmapFree(void* record);

}  // extern "C"

#pragma GCC visibility pop
