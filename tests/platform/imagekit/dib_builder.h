// Test pieces for the imaging kit: packed DIBs written byte by byte into
// global blocks from raw pixel values, a bitmap record as the control makes
// one, and a reader of exported blocks that checks what the kit promises.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <imagekit/imagekit.h>
#include <kernel/dib_types.h>
#include <kernel/errors.h>
#include <kernel/memory.h>

namespace iktest {

// A picture, top row first, 3 bytes (blue, green, red) a pixel, no padding.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgr;

  Picture() = default;
  Picture(int w, int h) : width(w), height(h), bgr(static_cast<std::size_t>(w) * h * 3) {}
  std::uint8_t* At(int x, int y) { return &bgr[(static_cast<std::size_t>(y) * width + x) * 3]; }
  const std::uint8_t* At(int x, int y) const { return &bgr[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Colour table entry i of every paletted test DIB.
inline RGBQUAD PaletteEntry(std::uint32_t i) {
  return RGBQUAD{static_cast<BYTE>(i * 7 + 3), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 13 + 1), 0x5A};
}

struct DibShape {
  std::uint32_t headerSize = 40;
  std::int32_t width = 4;
  std::int32_t height = 3;  // negative: top-down
  std::uint16_t bitCount = 24;
  std::uint32_t compression = BI_RGB;
  std::uint32_t clrUsed = 0;
  std::uint32_t sizeImage = 0;
  std::array<std::uint32_t, 3> masks{};  // red, green, blue, for BI_BITFIELDS
};

// Bytes of one stored row, padding included.
inline std::size_t DibStride(std::int64_t width, int bits) {
  return static_cast<std::size_t>((width * bits + 31) / 32 * 4);
}

// A packed DIB in its own global block: header, masks (40-byte header with
// BI_BITFIELDS), colour table, rows. Frees the block unless released.
class Dib {
 public:
  // raw(x, y) gives the stored value of the pixel at column x, row y counted
  // from the top; it is written at the DIB's depth. extra bytes follow the
  // rows (0 makes a block that ends with the last row).
  Dib(const DibShape& s, const std::function<std::uint32_t(int, int)>& raw, std::size_t extra = 0) {
    const std::int64_t rows = s.height < 0 ? -std::int64_t{s.height} : s.height;
    std::size_t table = 0;
    if (s.compression == BI_BITFIELDS && s.headerSize == 40) table = 12;
    if (s.bitCount <= 8) table = 4 * static_cast<std::size_t>(s.clrUsed ? s.clrUsed : (1u << s.bitCount));
    bitsOffset_ = s.headerSize + table;
    const std::size_t stride = DibStride(s.width, s.bitCount);
    size_ = bitsOffset_ + stride * static_cast<std::size_t>(rows) + extra;
    handle_ = GlobalAlloc(GMEM_MOVEABLE, size_);
    base_ = static_cast<std::uint8_t*>(GlobalLock(handle_));
    std::memset(base_, 0xC3, size_);  // padding and spare bytes hold noise
    std::vector<std::uint8_t> h(s.headerSize, 0);
    Put32(h.data(), 0, s.headerSize);
    Put32(h.data(), 4, static_cast<std::uint32_t>(s.width));
    Put32(h.data(), 8, static_cast<std::uint32_t>(s.height));
    Put16(h.data(), 12, 1);
    Put16(h.data(), 14, s.bitCount);
    Put32(h.data(), 16, s.compression);
    Put32(h.data(), 20, s.sizeImage);
    Put32(h.data(), 32, s.clrUsed);
    if (s.compression == BI_BITFIELDS && s.headerSize > 40)
      for (int i = 0; i < 3; ++i) Put32(h.data(), 40 + 4 * i, s.masks[static_cast<std::size_t>(i)]);
    std::memcpy(base_, h.data(), h.size());
    if (s.compression == BI_BITFIELDS && s.headerSize == 40)
      for (int i = 0; i < 3; ++i) Put32(base_, 40 + 4 * i, s.masks[static_cast<std::size_t>(i)]);
    if (s.bitCount <= 8)
      for (std::size_t i = 0; i < table / 4; ++i) {
        const RGBQUAD q = PaletteEntry(static_cast<std::uint32_t>(i));
        std::memcpy(base_ + s.headerSize + 4 * i, &q, 4);
      }
    for (std::int64_t y = 0; y < rows; ++y) {
      const std::int64_t stored = s.height < 0 ? y : rows - 1 - y;
      std::uint8_t* row = base_ + bitsOffset_ + static_cast<std::size_t>(stored) * stride;
      std::memset(row, 0, stride);
      for (int x = 0; x < s.width; ++x) {
        const std::uint32_t v = raw(x, static_cast<int>(y));
        switch (s.bitCount) {
          case 1:
            row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | ((v & 1) << (7 - x % 8)));
            break;
          case 4:
            row[x / 2] = static_cast<std::uint8_t>(row[x / 2] | ((v & 15) << (x % 2 ? 0 : 4)));
            break;
          case 8:
            row[x] = static_cast<std::uint8_t>(v);
            break;
          case 16:
            Put16(row, 2 * static_cast<std::size_t>(x), static_cast<std::uint16_t>(v));
            break;
          case 24:
            row[3 * x] = static_cast<std::uint8_t>(v);
            row[3 * x + 1] = static_cast<std::uint8_t>(v >> 8);
            row[3 * x + 2] = static_cast<std::uint8_t>(v >> 16);
            break;
          case 32:
            Put32(row, 4 * static_cast<std::size_t>(x), v);
            break;
          default:
            break;
        }
      }
    }
  }
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;
  ~Dib() {
    if (handle_) GlobalFree(handle_);
  }

  [[nodiscard]] const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(base_); }
  [[nodiscard]] const void* bits() const { return base_ + bitsOffset_; }
  [[nodiscard]] std::uint8_t* bytes() { return base_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] std::size_t bitsOffset() const { return bitsOffset_; }
  // Frees the block now (the kit must notice).
  void Free() {
    GlobalFree(handle_);
    handle_ = 0;
  }

  static void Put16(std::uint8_t* p, std::size_t at, std::uint16_t v) {
    p[at] = static_cast<std::uint8_t>(v);
    p[at + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  static void Put32(std::uint8_t* p, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }

 private:
  HGLOBAL handle_ = 0;
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t bitsOffset_ = 0;
};

// A bitmap record as the control makes one: uninitialised memory (noise
// here), bit 0 of the flags word cleared, the quality word set. Placed one
// byte off alignment, since the caller's memory promises none. Freed with
// IKBitmapFree when the test ends.
class Record {
 public:
  explicit Record(std::uint32_t quality = 1) {
    std::memset(storage_, 0xEE, sizeof storage_);
    SetWord(kelvor::imagekit::kRecordFlagsOffset, Word(kelvor::imagekit::kRecordFlagsOffset) & ~1u);
    SetWord(kelvor::imagekit::kRecordQualityOffset, quality);
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record() { IKBitmapFree(get()); }

  void* get() { return storage_ + 1; }
  [[nodiscard]] std::uint32_t Word(std::size_t offset) const {
    std::uint32_t v = 0;
    std::memcpy(&v, storage_ + 1 + offset, 4);
    return v;
  }
  void SetWord(std::size_t offset, std::uint32_t v) { std::memcpy(storage_ + 1 + offset, &v, 4); }

 private:
  alignas(8) std::uint8_t storage_[kelvor::imagekit::kBitmapRecordBytes + 8];
};

// Reads a block IKExportDib made, checking the header it promises (40
// bytes, 24-bit BI_RGB bottom-up, biPlanes 1, biSizeImage filled, no colour
// table, a block exactly that large); frees the block.
inline Picture TakeExport(HGLOBAL block) {
  Picture p;
  if (block == 0) {
    ADD_FAILURE() << "no exported block, last error " << GetLastError() << ": "
                  << kelvor::imagekit::LastErrorText();
    return p;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(block));
  BITMAPINFOHEADER h{};
  std::memcpy(&h, bytes, sizeof h);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_GT(h.biHeight, 0);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biCompression, BI_RGB);
  EXPECT_EQ(h.biClrUsed, 0u);
  const std::size_t stride = DibStride(h.biWidth, 24);
  EXPECT_EQ(h.biSizeImage, stride * static_cast<std::size_t>(h.biHeight));
  EXPECT_EQ(GlobalSize(block), 40 + stride * static_cast<std::size_t>(h.biHeight));
  if (h.biWidth > 0 && h.biHeight > 0 && GlobalSize(block) == 40 + stride * static_cast<std::size_t>(h.biHeight)) {
    p = Picture(h.biWidth, h.biHeight);
    for (int y = 0; y < p.height; ++y)
      std::memcpy(p.At(0, y), bytes + 40 + stride * static_cast<std::size_t>(p.height - 1 - y),
                  3 * static_cast<std::size_t>(p.width));
  }
  GlobalUnlock(block);
  EXPECT_EQ(GlobalFree(block), 0u);
  return p;
}

// The control's whole sequence on one DIB: settings, Init 1x1x1, Init at
// the DIB's depth, Load, Resize to w x h, Export, Free. The exported block
// (the caller's) or 0.
inline HGLOBAL ControlSequence(const BITMAPINFOHEADER* header, const void* bits, LONG w, LONG h,
                               DWORD mode = kelvor::imagekit::kResizeSmooth) {
  std::uint8_t settings[kelvor::imagekit::kSettingsBytes];
  if (IKGetSettings(settings) != 1) return 0;
  std::uint32_t fast = 0;
  std::memcpy(&fast, settings + kelvor::imagekit::kSettingsFastResizeOffset, 4);
  Record record(fast == 0 ? 1 : 0);
  IKBitmapInit(record.get(), 1, 1, 1);
  if (IKBitmapInit(record.get(), 0, 0, header->biBitCount) != 1) return 0;
  if (IKLoadDib(record.get(), header, bits) != 1) return 0;
  if (IKResize(record.get(), w, h, mode) != 1) return 0;
  return IKExportDib(record.get());
}

inline int MaxDifference(const Picture& a, const Picture& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.bgr.size() && i < b.bgr.size(); ++i)
    worst = std::max(worst, std::abs(int{a.bgr[i]} - int{b.bgr[i]}));
  return worst;
}

}  // namespace iktest
