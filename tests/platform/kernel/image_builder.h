// Builds .ico and .bmp bytes for tests and for the fixture generator, so
// the expected pixels are written in one place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/little_endian.h"

namespace kelvor::test {

// Describes one image for the builders. pixel has no default, and calling an empty std::function
// throws, so set it unless png is true. Depths up to 8 bits also need a palette that covers every
// index pixel returns.
struct IcoImage {
  int width = 32;
  int height = 32;
  int bits = 32;  // 1, 4, 8, 24, 32
  // Top-down pixel: B | G<<8 | R<<16 | A<<24 for 24/32 bits, a palette index
  // otherwise.
  std::function<std::uint32_t(int x, int y)> pixel;
  std::vector<std::uint32_t> palette;  // BGRx for <= 8 bits
  // Feeds only the AND mask; it never changes the colour data written for a pixel.
  std::function<bool(int x, int y)> transparent = [](int, int) { return false; };
  bool png = false;       // store a PNG signature instead of a BMP entry
  bool omitMask = false;  // leave out the AND mask (some 32-bit writers do)
};

// Bytes per row, rounded up to a multiple of 4 as DIB rows require. 33 pixels at 1 bit: (33 + 31)
// / 32 * 4 = 8. 5 pixels at 24 bits: (120 + 31) / 32 * 4 = 16.
inline std::size_t Stride(int width, int bits) {
  return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 31) / 32 * 4;
}

// Writes one entry's data in the order the format fixes: 40-byte header, palette, colour rows,
// then mask rows.
inline std::vector<std::uint8_t> BuildIcoEntry(const IcoImage& im) {
  std::vector<std::uint8_t> v;
  if (im.png) {
    // Just the PNG signature and the start of an IHDR chunk, zero-filled to 64 bytes. It is enough
    // to be recognised as PNG but holds no image.
    const std::uint8_t sig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    v.assign(sig, sig + sizeof sig);
    v.resize(64, 0);
    return v;
  }
  PutU32(v, 40);
  PutU32(v, static_cast<std::uint32_t>(im.width));
  // An icon's header counts colour and mask rows together, so a 16-pixel icon stores 32. The
  // doubling stays even when the mask is left out.
  PutU32(v, static_cast<std::uint32_t>(im.height * 2));
  PutU16(v, 1);
  PutU16(v, static_cast<std::uint32_t>(im.bits));
  PutU32(v, 0);  // BI_RGB
  PutU32(v, 0);
  PutU32(v, 0);
  PutU32(v, 0);
  PutU32(v, static_cast<std::uint32_t>(im.palette.size()));
  PutU32(v, 0);
  for (std::uint32_t c : im.palette) PutU32(v, c);
  const std::size_t stride = Stride(im.width, im.bits);
  for (int row = im.height - 1; row >= 0; --row) {  // bottom-up
    // Starts at zero because the 4-bit and 1-bit cases OR into shared bytes, and so that the
    // padding is 0.
    std::vector<std::uint8_t> line(stride, 0);
    for (int x = 0; x < im.width; ++x) {
      std::uint32_t p = im.pixel(x, row);
      std::size_t ux = static_cast<std::size_t>(x);
      switch (im.bits) {
        case 32:
          // Lowest byte first: 0xC0400203 is stored as 03 02 40 C0, that is B, G, R, A.
          for (int k = 0; k < 4; ++k) line[4 * ux + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(p >> (8 * k));
          break;
        case 24:
          for (int k = 0; k < 3; ++k) line[3 * ux + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(p >> (8 * k));
          break;
        case 8: line[ux] = static_cast<std::uint8_t>(p); break;
        // The left pixel of a pair takes the high nibble, so indices 1 and 2 pack to 0x12.
        case 4: line[ux / 2] |= static_cast<std::uint8_t>((p & 0xF) << (ux % 2 ? 0 : 4)); break;
        // The leftmost pixel is the highest bit: x = 9 lands in byte 1, shifted by 6.
        case 1: line[ux / 8] |= static_cast<std::uint8_t>((p & 1) << (7 - ux % 8)); break;
      }
    }
    v.insert(v.end(), line.begin(), line.end());
  }
  if (!im.omitMask) {
    // Mask rows are padded to 4 bytes as well, so 16 pixels take 4 bytes although 2 would hold
    // them. A set bit means transparent.
    const std::size_t maskStride = Stride(im.width, 1);
    for (int row = im.height - 1; row >= 0; --row) {
      std::vector<std::uint8_t> line(maskStride, 0);
      for (int x = 0; x < im.width; ++x)
        if (im.transparent(x, row)) line[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      v.insert(v.end(), line.begin(), line.end());
    }
  }
  return v;
}

// Offset of entry i's data in BuildIco's output.
inline std::size_t IcoEntryOffset(const std::vector<std::uint8_t>& ico, std::size_t i) {
  // The data offset is the last field of a 16-byte directory entry after the 6-byte header, so
  // entry 0 has it at 18. The index is not checked, so ico must contain entry i.
  std::size_t at = 6 + 16 * i + 12;
  return static_cast<std::size_t>(ico[at]) | (static_cast<std::size_t>(ico[at + 1]) << 8) |
         (static_cast<std::size_t>(ico[at + 2]) << 16) | (static_cast<std::size_t>(ico[at + 3]) << 24);
}

// Entries are built first because the directory, which precedes them, records their sizes and
// offsets.
inline std::vector<std::uint8_t> BuildIco(const std::vector<IcoImage>& images) {
  std::vector<std::vector<std::uint8_t>> entries;
  for (const IcoImage& im : images) entries.push_back(BuildIcoEntry(im));
  std::vector<std::uint8_t> v;
  PutU16(v, 0);
  PutU16(v, 1);
  PutU16(v, static_cast<std::uint32_t>(images.size()));
  // Data begins right after the directory: 22 for one image, 38 for two.
  std::size_t offset = 6 + 16 * images.size();
  for (std::size_t i = 0; i < images.size(); ++i) {
    // Sizes have one byte here, so 256 is stored as 0, which the format reads as 256. A 256-colour
    // palette likewise becomes 0 below.
    v.push_back(static_cast<std::uint8_t>(images[i].width & 0xFF));
    v.push_back(static_cast<std::uint8_t>(images[i].height & 0xFF));
    v.push_back(images[i].bits <= 8 ? static_cast<std::uint8_t>(images[i].palette.size() & 0xFF) : 0);
    v.push_back(0);
    PutU16(v, 1);
    PutU16(v, static_cast<std::uint32_t>(images[i].bits));
    PutU32(v, static_cast<std::uint32_t>(entries[i].size()));
    PutU32(v, static_cast<std::uint32_t>(offset));
    // Must advance in the same order in which the entries are appended below, or the offsets would
    // point into the wrong image.
    offset += entries[i].size();
  }
  for (const auto& e : entries) v.insert(v.end(), e.begin(), e.end());
  return v;
}

// A 24-bit bottom-up BMP file; gap bytes between the headers and the pixels
// (bfOffBits past the header) exercise the repacking into a packed DIB.
inline std::vector<std::uint8_t> BuildBmp24(int width, int height, const std::function<std::uint32_t(int, int)>& bgr,
                                            std::size_t gap = 0) {
  const std::size_t stride = Stride(width, 24);
  std::vector<std::uint8_t> v;
  // Little-endian, so the bytes come out as 'B', 'M'.
  PutU16(v, 0x4D42);
  PutU32(v, static_cast<std::uint32_t>(14 + 40 + gap + stride * static_cast<std::size_t>(height)));
  PutU32(v, 0);
  PutU32(v, static_cast<std::uint32_t>(14 + 40 + gap));
  PutU32(v, 40);
  PutU32(v, static_cast<std::uint32_t>(width));
  PutU32(v, static_cast<std::uint32_t>(height));
  PutU16(v, 1);
  PutU16(v, 24);
  // Six zero fields complete the 40-byte header: compression, image size, two resolutions and two
  // colour counts.
  for (int i = 0; i < 6; ++i) PutU32(v, 0);
  // The filler is not zero, so reading the gap as pixels gives visibly wrong colours.
  v.resize(v.size() + gap, 0xEE);
  for (int row = height - 1; row >= 0; --row) {
    std::vector<std::uint8_t> line(stride, 0);
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k)
        line[3 * static_cast<std::size_t>(x) + static_cast<std::size_t>(k)] =
            static_cast<std::uint8_t>(bgr(x, row) >> (8 * k));
    v.insert(v.end(), line.begin(), line.end());
  }
  return v;
}

// The fixture icons' pixels, shared by the generator and the tests.
inline std::uint32_t Fixture32(int x, int y) {
  return static_cast<std::uint32_t>(x * 8) | (static_cast<std::uint32_t>(y * 8) << 8) | (0x80u << 16) |
         (static_cast<std::uint32_t>((x + y) % 2 ? 0xFF : 0x80) << 24);
}
inline std::uint32_t FixtureBitmap(int x, int y) {
  return static_cast<std::uint32_t>(x * 40) | (static_cast<std::uint32_t>(y * 60) << 8) | (0x11u << 16);
}
// 5 pixels of 3 bytes make 15, so each row carries one padding byte. The largest channel values
// are 4 * 40 = 160 and 2 * 60 = 120.
inline constexpr int kFixtureBitmapWidth = 5;
inline constexpr int kFixtureBitmapHeight = 3;

// Spreads n grays evenly from black to white; n must be at least 2 because the step divides by n -
// 1. With n = 16, entry 1 is 255 / 15 = 17, or 0x111111.
inline std::vector<std::uint32_t> GrayPalette(int n) {
  std::vector<std::uint32_t> p;
  for (int i = 0; i < n; ++i) {
    std::uint32_t g = static_cast<std::uint32_t>(i * 255 / (n - 1));
    p.push_back(g | (g << 8) | (g << 16));
  }
  return p;
}

}  // namespace kelvor::test
