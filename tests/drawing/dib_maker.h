// Packed DIBs of every format the control paints, written byte by byte
// from the format's own rules, each with the colour every pixel stands for
// (the reference the painted pixels are compared with). Shared by the
// drawing tests and the paint fuzzer's seed generator.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kernel/dib_types.h>
#include <kernel/memory.h>

#include "support/little_endian.h"

namespace drawtest {

using Bytes = std::vector<std::uint8_t>;
// 0x00RRGGBB.
using Rgb = std::uint32_t;

struct Format {
  const char* name;
  DWORD headerSize;  // 12 (core), 40, 52, 56, 64, 108, 124
  WORD bits;
  DWORD compression;  // BI_RGB or BI_BITFIELDS
  DWORD clrUsed;
  DWORD masks[3];  // red, green, blue, for BI_BITFIELDS
};

// Every layout the drawing layer paints, paletted ones with a full and a
// short table, and deeper ones with a table they do not use.
inline const std::vector<Format>& AllFormats() {
  static const std::vector<Format> formats = {
      {"core_1", 12, 1, BI_RGB, 0, {}},
      {"core_4", 12, 4, BI_RGB, 0, {}},
      {"core_8", 12, 8, BI_RGB, 0, {}},
      {"core_24", 12, 24, BI_RGB, 0, {}},
      {"info_1", 40, 1, BI_RGB, 0, {}},
      {"info_1_one_colour", 40, 1, BI_RGB, 1, {}},
      {"info_4", 40, 4, BI_RGB, 0, {}},
      {"info_4_five_colours", 40, 4, BI_RGB, 5, {}},
      {"info_8", 40, 8, BI_RGB, 0, {}},
      {"info_8_seventeen_colours", 40, 8, BI_RGB, 17, {}},
      {"rgb_555", 40, 16, BI_RGB, 0, {}},
      {"bitfields_565", 40, 16, BI_BITFIELDS, 0, {0xF800, 0x07E0, 0x001F}},
      {"bitfields_555_with_table", 40, 16, BI_BITFIELDS, 3, {0x7C00, 0x03E0, 0x001F}},
      {"rgb_24", 40, 24, BI_RGB, 0, {}},
      {"rgb_24_with_table", 40, 24, BI_RGB, 2, {}},
      {"rgb_32", 40, 32, BI_RGB, 0, {}},
      {"bitfields_32_bgr", 40, 32, BI_BITFIELDS, 0, {0x000000FF, 0x0000FF00, 0x00FF0000}},
      {"bitfields_32_ten_bits", 40, 32, BI_BITFIELDS, 0, {0x3FF00000, 0x000FFC00, 0x000003FF}},
      {"v3_565", 56, 16, BI_BITFIELDS, 0, {0xF800, 0x07E0, 0x001F}},
      {"v4_24", 108, 24, BI_RGB, 0, {}},
      {"v5_8", 124, 8, BI_RGB, 0, {}},
      // OS/2's 64-byte header: its first 40 bytes read as BITMAPINFOHEADER.
      {"os2_64_8", 64, 8, BI_RGB, 0, {}},
      {"os2_64_24", 64, 24, BI_RGB, 0, {}},
  };
  return formats;
}

// The format of that name in AllFormats (aborts for a name not there).
inline const Format& FormatNamed(const std::string& name) {
  for (const Format& f : AllFormats())
    if (name == f.name) return f;
  std::abort();
}

struct MadeDib {
  Bytes bytes;     // header, masks, colour table, rows
  LONG width = 0;  // pixels
  LONG rows = 0;
  std::vector<Rgb> expected;  // display order: row 0 is the top, width per row
  Rgb At(LONG x, LONG y) const { return expected[static_cast<std::size_t>(y * width + x)]; }
};

namespace detail {

using kelvor::test::SetU16;
using kelvor::test::SetU32;

// A channel value of `width` bits as an 8-bit intensity: wide fields keep
// their top 8 bits; narrow ones repeat their bits downwards, so that the
// maximum is 255 and 0 stays 0 (0b10110 -> 0b10110101).
inline std::uint32_t To8Bits(std::uint32_t v, int width) {
  if (width >= 8) return v >> (width - 8);
  std::uint32_t out = 0;
  for (int bit = 7; bit >= 0; --bit) {
    const int from = width - 1 - ((7 - bit) % width);
    out |= ((v >> from) & 1u) << bit;
  }
  return out;
}

inline int Shift(std::uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1u)) {
    mask >>= 1;
    ++s;
  }
  return s;
}
inline int Width(std::uint32_t mask) {
  int n = 0;
  for (; mask; mask &= mask - 1) ++n;
  return n;
}

// A fixed, uneven value per pixel, so neighbouring pixels and rows differ.
inline std::uint32_t Noise(LONG x, LONG y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^ static_cast<std::uint32_t>(y) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return h;
}

}  // namespace detail

// A w x rows DIB of format f (top-down rows when topDown; a core header
// cannot say so and ignores it).
inline MadeDib MakeDib(const Format& f, LONG w, LONG rows, bool topDown = false) {
  using namespace detail;
  MadeDib d;
  d.width = w;
  d.rows = rows;
  d.expected.resize(static_cast<std::size_t>(w * rows));
  const bool core = f.headerSize == 12;
  const bool paletted = f.bits <= 8;
  const DWORD entryBytes = core ? 3 : 4;
  // Colour entries in the block: a paletted picture's (its biClrUsed, else
  // the full 2^bits), or the unused table a deeper one announces.
  const DWORD entries = paletted ? (!core && f.clrUsed ? f.clrUsed : (1u << f.bits)) : f.clrUsed;
  // Only a 40-byte header is followed by the masks.
  const DWORD masksAfter = f.compression == BI_BITFIELDS && f.headerSize == 40 ? 12 : 0;
  const std::size_t stride = static_cast<std::size_t>((w * f.bits + 31) / 32 * 4);
  const std::size_t rowsAt = f.headerSize + masksAfter + std::size_t{entries} * entryBytes;
  d.bytes.assign(rowsAt + stride * static_cast<std::size_t>(rows), 0);
  Bytes& b = d.bytes;

  SetU32(b, 0, f.headerSize);
  if (core) {
    SetU16(b, 4, static_cast<std::uint16_t>(w));
    SetU16(b, 6, static_cast<std::uint16_t>(rows));
    SetU16(b, 8, 1);
    SetU16(b, 10, f.bits);
  } else {
    SetU32(b, 4, static_cast<std::uint32_t>(w));
    SetU32(b, 8, static_cast<std::uint32_t>(topDown ? -rows : rows));
    SetU16(b, 12, 1);
    SetU16(b, 14, f.bits);
    SetU32(b, 16, f.compression);
    SetU32(b, 20, static_cast<std::uint32_t>(stride * static_cast<std::size_t>(rows)));
    SetU32(b, 32, f.clrUsed);
    // The longer headers carry the masks themselves, after the 40 bytes.
    if (f.headerSize >= 52)
      for (int i = 0; i < 3; ++i) SetU32(b, 40 + 4 * static_cast<std::size_t>(i), f.masks[i]);
  }
  for (int i = 0; i < 3 && masksAfter; ++i) SetU32(b, f.headerSize + 4 * static_cast<std::size_t>(i), f.masks[i]);

  std::vector<Rgb> palette(entries);
  for (DWORD i = 0; i < entries; ++i) {
    palette[i] = ((i * 37 + 11) & 0xFF) << 16 | ((i * 91 + 5) & 0xFF) << 8 | ((255 - i * 13) & 0xFF);
    std::uint8_t* e = b.data() + f.headerSize + masksAfter + std::size_t{i} * entryBytes;
    e[0] = static_cast<std::uint8_t>(palette[i]);
    e[1] = static_cast<std::uint8_t>(palette[i] >> 8);
    e[2] = static_cast<std::uint8_t>(palette[i] >> 16);
    if (!core) e[3] = 0x5A;  // reserved: never shown
  }

  const DWORD masks[3] = {
      f.compression == BI_BITFIELDS ? f.masks[0] : (f.bits == 16 ? 0x7C00u : 0xFF0000u),
      f.compression == BI_BITFIELDS ? f.masks[1] : (f.bits == 16 ? 0x03E0u : 0x00FF00u),
      f.compression == BI_BITFIELDS ? f.masks[2] : (f.bits == 16 ? 0x001Fu : 0x0000FFu)};
  for (LONG y = 0; y < rows; ++y) {
    const bool storedFirst = topDown && !core;
    std::uint8_t* row = b.data() + rowsAt + stride * static_cast<std::size_t>(storedFirst ? y : rows - 1 - y);
    for (LONG x = 0; x < w; ++x) {
      const std::uint32_t n = Noise(x, y);
      Rgb& out = d.expected[static_cast<std::size_t>(y * w + x)];
      if (paletted) {
        const std::uint32_t index = n % entries;
        out = palette[index];
        const int perByte = 8 / f.bits;
        const int shift = 8 - f.bits * (1 + x % perByte);
        row[x / perByte] = static_cast<std::uint8_t>(row[x / perByte] | (index << shift));
      } else if (f.bits == 24) {
        row[3 * x] = static_cast<std::uint8_t>(n);
        row[3 * x + 1] = static_cast<std::uint8_t>(n >> 8);
        row[3 * x + 2] = static_cast<std::uint8_t>(n >> 16);
        out = n & 0xFFFFFF;
      } else {
        std::uint32_t value = 0;
        Rgb colour = 0;
        for (int c = 0; c < 3; ++c) {
          const int width = Width(masks[c]);
          const std::uint32_t v = (n >> (8 * c)) & ((1u << width) - 1u);
          value |= v << Shift(masks[c]);
          colour |= To8Bits(v, width) << (16 - 8 * c);
        }
        // Bits no mask claims carry junk that must not show.
        const std::uint32_t all = f.bits == 32 ? 0xFFFFFFFFu : 0xFFFFu;
        value |= ~(masks[0] | masks[1] | masks[2]) & all & 0xA5A5A5A5u;
        out = colour;
        for (int i = 0; i < f.bits / 8; ++i)
          row[static_cast<std::size_t>(x * f.bits / 8 + i)] = static_cast<std::uint8_t>(value >> (8 * i));
      }
    }
  }
  return d;
}

// A 4 x 3 picture coded as BI_RLE8 (bits 8) or BI_RLE4 (bits 4), with the
// colours its codes mean written out by hand: runs, a literal whose last
// pixel the width clips, a delta over two pixels no code reaches (colour 0)
// and the end of the picture.
inline MadeDib RunLengthDib(WORD bits) {
  using namespace detail;
  const Rgb palette[4] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  const Bytes codes = bits == 8
      ? Bytes{2, 1, 0, 3, 3, 2, 0, 0, 0, 0, 4, 2, 0, 0, 1, 3, 0, 2, 2, 0, 1, 2, 0, 1}
      : Bytes{2, 0x11, 0, 3, 0x32, 0x00, 0, 0, 4, 0x22, 0, 0, 1, 0x30, 0, 2, 2, 0, 1, 0x20, 0, 1};
  MadeDib d;
  d.width = 4;
  d.rows = 3;
  d.expected = {0x0000FF, 0x000000, 0x000000, 0x00FF00,   // top row, stored last
                0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00,   //
                0xFF0000, 0xFF0000, 0x0000FF, 0x00FF00};  // bottom row
  d.bytes.assign(40, 0);
  SetU32(d.bytes, 0, 40);
  SetU32(d.bytes, 4, 4);
  SetU32(d.bytes, 8, 3);
  SetU16(d.bytes, 12, 1);
  SetU16(d.bytes, 14, bits);
  SetU32(d.bytes, 16, bits == 8 ? BI_RLE8 : BI_RLE4);
  SetU32(d.bytes, 20, static_cast<std::uint32_t>(codes.size()));
  SetU32(d.bytes, 32, 4);
  for (const Rgb c : palette) {
    for (int k = 0; k < 3; ++k) d.bytes.push_back(static_cast<std::uint8_t>(c >> (8 * k)));
    d.bytes.push_back(0);
  }
  d.bytes.insert(d.bytes.end(), codes.begin(), codes.end());
  return d;
}

// The bytes in a new global block, owned by the caller; 0 on failure.
inline HGLOBAL ToBlock(const Bytes& bytes) {
  const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  void* p = GlobalLock(h);
  if (!p) {
    if (h) (void)GlobalFree(h);
    return 0;
  }
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  (void)GlobalUnlock(h);
  return h;
}

}  // namespace drawtest
