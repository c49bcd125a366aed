// The built-in decompressors: uncompressed RGB (1-32 bits, either row
// order), BI_BITFIELDS (16, 32) and the RLE8 / RLE4 codecs. Each writes one
// frame into a bottom-up picture in the decoder's default output format:
// paletted input becomes 8-bit indices, 16/24/32-bit RGB stays as stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kernel/expected.h>

namespace kelvor::avi {

// 16384 pixels a side is beyond any video an AVI carries (8K is 7680).
inline constexpr std::int32_t kMaxFrameDimension = 16384;
// The output picture, header and palette included; well under the global
// memory limit of 1 GiB.
inline constexpr std::uint64_t kMaxFrameBytes = 256u << 20;

enum class CodecKind { Rgb, Bitfields, Rle8, Rle4 };

// A video format (strf) as the decompressors need it.
struct VideoFormat {
  std::int32_t width = 0, height = 0;  // height as stored: negative is top-down
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;
  std::uint32_t masks[3] = {0, 0, 0};            // BI_BITFIELDS
  std::vector<std::uint8_t> palette;              // RGBQUADs, 4 bytes each
  CodecKind kind = CodecKind::Rgb;
};

// Which built-in decompressor handles a format of this compression and
// depth, with its short name; nullopt when none does.
struct BuiltinCodec {
  CodecKind kind;
  const char* name;  // at most 15 characters
  const char* description;
};
[[nodiscard]] std::optional<BuiltinCodec> FindBuiltin(std::uint32_t compression,
                                                      std::uint16_t bitCount);

// Parses and checks a strf block (dimensions, depth, palette) for decoding.
[[nodiscard]] Expected<VideoFormat> ParseVideoFormat(const std::vector<std::uint8_t>& strf);

// The output DIB's layout for a format.
struct OutputLayout {
  std::uint16_t bitCount = 0;
  std::uint32_t compression = 0;     // BI_RGB or BI_BITFIELDS
  std::uint32_t tableBytes = 0;      // colour table or masks after the header
  std::uint32_t stride = 0;          // bytes per output row
  std::uint32_t rows = 0;
  std::uint32_t paletteEntries = 0;  // colours in the table (8-bit output)
  [[nodiscard]] std::uint64_t PictureBytes() const { return std::uint64_t{stride} * rows; }
  [[nodiscard]] std::uint64_t TotalBytes() const { return 40u + tableBytes + PictureBytes(); }
};
[[nodiscard]] OutputLayout LayoutFor(const VideoFormat& f);

// Decodes one chunk into picture (PictureBytes() long, bottom-up). Never
// reads or writes outside either buffer: short data leaves the remaining
// rows as they were, RLE codes are clipped to the frame.
void DecodeFrame(const VideoFormat& f, const OutputLayout& out, const std::uint8_t* data,
                 std::size_t size, std::uint8_t* picture);

// Applies a palette-change chunk (first entry, count (0: 256), flags, then
// red-green-blue-flags entries) to a 256-entry RGBQUAD table.
void ApplyPaletteChange(const std::uint8_t* data, std::size_t size, std::uint8_t (&table)[256 * 4]);

}  // namespace kelvor::avi
