/*
 * Turns the bytes of a video format block and its frame chunks into bottom-up DIB pictures.
 * FindBuiltin picks a codec from the compression code and depth; ParseVideoFormat relies on it to
 * reject bad headers and fill a VideoFormat. LayoutFor derives the output's shape from that, and
 * DecodeFrame needs both to agree when it writes a picture. ApplyPaletteChange edits a colour
 * table apart from the pixels, which hold only indices. No state is kept between calls; the caller
 * owns the picture and the table.
 */
#include "decompress.h"

#include <algorithm>
#include <cstring>
#include <span>

#include <kernel/byte_reader.h>
#include <kernel/dib.h>
#include <kernel/errors.h>

namespace kelvor::avi {
namespace {

Error Fault(const std::string& message) {
  return Error{ERROR_INVALID_DATA, "video format", message, 0};
}

// DIB rows are padded to 4 bytes: 5 pixels at 24 bits take 15 bytes, so 16. Widths that
// ParseVideoFormat accepts give at most 16384 * 4 = 65536, which fits 32 bits.
std::uint32_t Stride(std::int64_t width, unsigned bits) {
  return static_cast<std::uint32_t>(DibStride(static_cast<std::uint64_t>(width), bits));
}

}  // namespace

std::optional<BuiltinCodec> FindBuiltin(std::uint32_t compression, std::uint16_t bitCount) {
  // Writers name uncompressed video by several codes besides BI_RGB.
  const bool rgbCode = compression == BI_RGB || compression == FourCC("DIB ").value() ||
                       compression == FourCC("RGB ").value() || compression == FourCC("raw ").value();
  if (rgbCode) {
    switch (bitCount) {
      case 1: case 4: case 8: case 16: case 24: case 32:
        return BuiltinCodec{CodecKind::Rgb, "Kelvor RGB", "Kelvor uncompressed RGB"};
      default:
        return std::nullopt;
    }
  }
  if (compression == BI_BITFIELDS && (bitCount == 16 || bitCount == 32))
    return BuiltinCodec{CodecKind::Bitfields, "Kelvor RGB", "Kelvor RGB bit fields"};
  if ((compression == BI_RLE8 || compression == FourCC("RLE8").value() || compression == FourCC("mrle").value()) &&
      bitCount == 8)
    return BuiltinCodec{CodecKind::Rle8, "Kelvor RLE8", "Kelvor run-length 8 bits"};
  if ((compression == BI_RLE4 || compression == FourCC("RLE4").value()) && bitCount == 4)
    return BuiltinCodec{CodecKind::Rle4, "Kelvor RLE4", "Kelvor run-length 4 bits"};
  return std::nullopt;
}

// Any error from here makes AVIStreamGetFrameOpen try libavcodec, so a refusal need not end the
// open.
Expected<VideoFormat> ParseVideoFormat(const std::vector<std::uint8_t>& strf) {
  ByteReader r(strf.data(), strf.size());
  std::uint32_t size = 0, compression = 0, imageSize = 0, clrUsed = 0, clrImportant = 0;
  std::int32_t width = 0, height = 0, xppm = 0, yppm = 0;
  std::uint16_t planes = 0, bits = 0;
  if (!(r.ReadU32(size) && r.ReadI32(width) && r.ReadI32(height) && r.ReadU16(planes) &&
        r.ReadU16(bits) && r.ReadU32(compression) && r.ReadU32(imageSize) && r.ReadI32(xppm) &&
        r.ReadI32(yppm) && r.ReadU32(clrUsed) && r.ReadU32(clrImportant)))
    return Fault("shorter than a BITMAPINFOHEADER");
  // The block states its own header size, so it is bounded by the real length before being used as
  // an offset.
  if (size < kDibInfoHeaderBytes || size > strf.size()) return Fault("header size out of range");
  const auto codec = FindBuiltin(compression, bits);
  if (!codec) return Fault("no built-in decompressor");
  if (width <= 0 || width > kMaxFrameDimension || height == 0 || height < -kMaxFrameDimension ||
      height > kMaxFrameDimension)
    return Fault("frame size out of range");
  // Top-down storage exists only for uncompressed formats.
  if (height < 0 && (codec->kind == CodecKind::Rle8 || codec->kind == CodecKind::Rle4))
    return Fault("top-down RLE");
  VideoFormat f;
  f.width = width;
  f.height = height;
  f.bitCount = bits;
  f.compression = compression;
  f.kind = codec->kind;
  // Moves to the header's end, where the palette read below starts.
  if (!r.Seek(size)) return Fault("header size out of range");
  if (codec->kind == CodecKind::Bitfields) {
    // Masks follow a 40-byte header, or sit inside a V4/V5 header.
    ByteReader m(strf.data(), strf.size());
    if (!m.Seek(size >= kDibMasksInsideFrom ? kDibInfoHeaderBytes : size) || !m.ReadU32(f.masks[0]) || !m.ReadU32(f.masks[1]) ||
        !m.ReadU32(f.masks[2]))
      return Fault("bit-field masks missing");
  }
  if (bits <= 8) {
    // FindBuiltin leaves only 1, 4 or 8 here, so max is 2, 16 or 256. At 4 bits, a clrUsed of 0 or
    // 20 gives 16 colours and 10 gives 10.
    const std::uint32_t max = 1u << bits;
    // Tolerates a colour count above what the depth can index: the excess is unused.
    const std::uint32_t n = clrUsed == 0 ? max : std::min(clrUsed, max);
    // Tolerates a palette cut short by the format block: missing colours are black.
    f.palette.assign(std::size_t{n} * 4, 0);
    const std::size_t have = std::min<std::size_t>(r.remaining(), f.palette.size());
    const std::uint8_t* p = nullptr;
    if (have && r.ReadBytes(have, p)) std::memcpy(f.palette.data(), p, have);
    // The fourth RGBQUAD byte is reserved; zeroing it matches what ApplyPaletteChange writes.
    for (std::size_t i = 3; i < f.palette.size(); i += 4) f.palette[i] = 0;
  }
  // The side limits alone are not enough: 16384 x 16384 at 8 bits is exactly 256 MiB before the
  // header. Runs after the palette is set because its size counts too.
  if (LayoutFor(f).TotalBytes() > kMaxFrameBytes) return Fault("frame larger than 256 MiB");
  return f;
}

OutputLayout LayoutFor(const VideoFormat& f) {
  OutputLayout o;
  // Widened before negation, since the lowest 32-bit value has no positive counterpart.
  o.rows = static_cast<std::uint32_t>(f.height < 0 ? -static_cast<std::int64_t>(f.height) : f.height);
  if (f.bitCount <= 8) {
    o.bitCount = 8;
    o.paletteEntries = static_cast<std::uint32_t>(f.palette.size() / 4);
    o.tableBytes = o.paletteEntries * 4;
  } else {
    o.bitCount = f.bitCount;
  }
  o.compression = f.kind == CodecKind::Bitfields ? BI_BITFIELDS : BI_RGB;
  if (f.kind == CodecKind::Bitfields) o.tableBytes = kDibMaskBytes;
  // Uses the output depth: 10 pixels at 4 bits are stored in 8 bytes a row but come out in 12.
  o.stride = Stride(f.width, o.bitCount);
  return o;
}

void DecodeFrame(const VideoFormat& f, const OutputLayout& out, const std::uint8_t* data,
                 std::size_t size, std::uint8_t* picture) {
  const auto width = static_cast<std::uint32_t>(f.width);
  if (f.kind == CodecKind::Rle8 || f.kind == CodecKind::Rle4) {
    DecodeDibRunLength(f.kind == CodecKind::Rle4, std::span(data, size), picture, out.stride, width, out.rows);
    return;
  }
  const std::uint32_t inStride = Stride(f.width, f.bitCount);
  const bool topDown = f.height < 0;
  for (std::uint32_t row = 0; row < out.rows; ++row) {
    const std::uint64_t at = std::uint64_t{row} * inStride;
    if (at + inStride > size) break;  // short chunk: the rest keeps the last picture
    const std::uint8_t* src = data + at;
    // Top-down input is flipped: of 3 rows, stored row 0 lands in picture row 2.
    std::uint8_t* dst = picture + std::size_t{topDown ? out.rows - 1 - row : row} * out.stride;
    switch (f.bitCount) {
      case 1:
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
        for (std::uint32_t x = 0; x < width; ++x) dst[x] = (src[x / 8] >> (7 - x % 8)) & 1;
        break;
      case 4:
        for (std::uint32_t x = 0; x < width; ++x)
          dst[x] = (x & 1) ? (src[x / 2] & 0x0F) : (src[x / 2] >> 4);
        break;
      default:  // 8, 16, 24, 32: same depth, same stride
        std::memcpy(dst, src, out.stride);
        break;
    }
  }
}

void ApplyPaletteChange(const std::uint8_t* data, std::size_t size, std::uint8_t (&table)[256 * 4]) {
  ByteReader r(data, size);
  std::uint8_t first = 0, count = 0;
  std::uint16_t flags = 0;
  if (!r.ReadU8(first) || !r.ReadU8(count) || !r.ReadU16(flags)) return;
  const unsigned n = count == 0 ? 256u : count;
  // Entries past 255 are dropped: first 250 with count 10 sets 250 to 255.
  for (unsigned i = 0; i < n && first + i < 256; ++i) {
    std::uint8_t red = 0, green = 0, blue = 0, peFlags = 0;
    // A chunk cut short keeps the colours already set.
    if (!(r.ReadU8(red) && r.ReadU8(green) && r.ReadU8(blue) && r.ReadU8(peFlags))) return;
    std::uint8_t* q = &table[(first + i) * 4];
    // The chunk stores red first, an RGBQUAD blue first.
    q[0] = blue;
    q[1] = green;
    q[2] = red;
    q[3] = 0;
  }
}

}  // namespace kelvor::avi
