// Packed DIBs in global memory blocks to and from files, for the kelvor
// host's thumbnails and script helpers: BMP written and read here, PNG
// through the drawing layer (a memory DC and its PNG writer), so the tree
// keeps one PNG writer. A block is checked against its own size before any
// byte of it is used, and a file against what it holds. Files are written
// beside their target and renamed over it, so a failure leaves the target
// as it was. Single-threaded use; the layers below are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <kernel/dib.h>
#include <kernel/expected.h>
#include <kernel/types.h>

namespace kelvor::host {

// Largest DIB taken in or out: a 16384 x 4096 picture at 32 bits, far above
// any frame or thumbnail, and small enough that a hostile BMP cannot make
// the host allocate without bound.
inline constexpr std::size_t kMaxDibBytes = std::size_t{256} << 20;
// Largest side of a DIB: the kernel's DIB reader's bound.
inline constexpr std::int64_t kMaxDibFileSide = kelvor::kMaxDibSide;

enum class PictureFormat { Bmp, Png };

// The format a path's extension names (.bmp, .png, any letter case);
// nullopt for anything else.
std::optional<PictureFormat> FormatOfPath(const std::string& path);

// What a packed DIB's header says about the bytes that follow it.
struct DibLayout {
  std::uint32_t headerBytes = 0;  // 12 (BITMAPCOREHEADER), 40, or a V2-V5 size
  std::uint32_t maskBytes = 0;    // 12 for BI_BITFIELDS after a 40-byte header
  std::uint32_t tableBytes = 0;   // the colour table
  std::size_t imageBytes = 0;     // the pixel rows (biSizeImage for RLE)
  std::int32_t width = 0;
  std::int32_t height = 0;  // as stored: negative for top-down rows
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  // Bytes from the header's start to the first pixel row in a packed DIB.
  std::size_t BitsOffset() const { return std::size_t{headerBytes} + maskBytes + tableBytes; }
  std::size_t PackedBytes() const { return BitsOffset() + imageBytes; }
};

// Reads and checks a DIB header at the start of bytes (size bytes
// available) through the kernel's DIB reader: what a host may hand the
// control, within kMaxDibBytes in all. The header, masks and colour table
// must lie within size; the caller checks the rows against where it
// expects them.
[[nodiscard]] kelvor::Expected<DibLayout> MeasureDib(const void* bytes, std::size_t size);

// The layout of the packed DIB in block, checked against the block's size.
[[nodiscard]] kelvor::Expected<DibLayout> MeasureBlock(HGLOBAL block);

// Writes the packed DIB in block to path in format (the block stays the
// caller's). The error names the operation, the path and the cause.
[[nodiscard]] kelvor::Expected<DibLayout> WriteDibFile(HGLOBAL block, const std::string& path,
                                                      PictureFormat format);

// WriteDibFile onto standard output (a pipe or a file): BMP as written to
// files, PNG through the drawing layer's writer on /dev/stdout.
[[nodiscard]] kelvor::Expected<DibLayout> WriteDibToStandardOutput(HGLOBAL block, PictureFormat format);

// Reads a BMP file into a new movable global block holding its packed DIB
// (header, masks, colour table, rows); the block belongs to the caller.
[[nodiscard]] kelvor::Expected<HGLOBAL> ReadBmpFile(const std::string& path);

// ReadBmpFile on a file's bytes already in memory (size bytes at bytes,
// which stay the caller's); name stands for the file in errors. The new
// block belongs to the caller.
[[nodiscard]] kelvor::Expected<HGLOBAL> ReadBmpBytes(const void* bytes, std::size_t size,
                                                    const std::string& name);

// Writes what the memory DC of the drawing layer holds to path as PNG.
[[nodiscard]] kelvor::Status WriteDcPng(HDC dc, const std::string& path);

// What the memory DC of the drawing layer holds as a PNG file's bytes; what
// names the operation in errors.
[[nodiscard]] kelvor::Expected<std::vector<std::uint8_t>> EncodeDcPng(HDC dc, const std::string& what);

// The packed DIB in block as a PNG file's bytes (the block stays the
// caller's); *layout, when given, gets the DIB's layout.
[[nodiscard]] kelvor::Expected<std::vector<std::uint8_t>> EncodeDibPng(HGLOBAL block, DibLayout* layout = nullptr);

}  // namespace kelvor::host
