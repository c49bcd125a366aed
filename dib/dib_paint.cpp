// PaintDib and the header functions. Host blocks are measured by the
// kernel's DIB reader under the host policy, rows included, before the
// checked transfer paints them.
#include "dib/dib_paint.h"

#include <algorithm>
#include <cstdint>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <kernel/byte_reader.h>
#include <kernel/dib.h>
#include <kernel/errors.h>
#include <kernel/memory.h>

namespace {

using kelvor::ByteReader;
using kelvor::Error;
using kelvor::Expected;

using kelvor::kDibCoreHeaderBytes;
using kelvor::kDibInfoHeaderBytes;
// The three 32-bit colour masks that follow a 40-byte BI_BITFIELDS header.
using kelvor::kDibMaskBytes;
// Colour entries: RGBTRIPLE after a core header, RGBQUAD after the others.
constexpr DWORD kCoreEntryBytes = 3;
constexpr DWORD kEntryBytes = 4;
// Deepest paletted picture: above this, pixels carry their colour.
constexpr WORD kMaxPalettedBits = 8;

// What the header functions and the checks read of a header.
struct HeaderFields {
  DWORD size = 0;
  WORD bitCount = 0;
  DWORD compression = BI_RGB;
  DWORD clrUsed = 0;
};

Error Refused(const char* message, std::size_t offset) {
  return Error{ERROR_INVALID_DATA, "paint DIB", message, offset};
}

// The fields, read from at most `bytes` bytes: the size field decides how
// much of a header there must be.
Expected<HeaderFields> ReadHeader(const void* lpbi, std::size_t bytes) {
  HeaderFields h;
  ByteReader r(lpbi, bytes);
  if (!r.ReadU32(h.size)) return Refused("block shorter than a header's size field", 0);
  if (h.size == kDibCoreHeaderBytes) {
    if (!r.Seek(10) || !r.ReadU16(h.bitCount)) return Refused("core header runs past the block", 0);
    return h;
  }
  if (!r.Seek(14) || !r.ReadU16(h.bitCount) || !r.ReadU32(h.compression) || !r.Seek(32) ||
      !r.ReadU32(h.clrUsed))
    return Refused("header runs past the block", 0);
  return h;
}

WORD NumColors(const HeaderFields& h) {
  // Only the low 16 bits count: a biClrUsed of 0x10000 means no entries.
  if (h.size != kDibCoreHeaderBytes && h.clrUsed != 0) return static_cast<WORD>(h.clrUsed);
  return h.bitCount <= kMaxPalettedBits ? static_cast<WORD>(1u << h.bitCount) : WORD{0};
}

WORD PaletteSize(const HeaderFields& h) {
  const unsigned n = NumColors(h);
  if (h.size == kDibCoreHeaderBytes) return static_cast<WORD>(n * kCoreEntryBytes);
  // Only a 40-byte header is followed by the three masks; the later header
  // versions hold them inside, and skipping 12 more bytes would shift the
  // picture by that much.
  if (h.compression == BI_BITFIELDS && h.size == kDibInfoHeaderBytes)
    return static_cast<WORD>(n * kEntryBytes + kDibMaskBytes);
  return static_cast<WORD>(n * kEntryBytes);
}

// The header of a caller that promises a whole one (see the header file):
// the size field first, then as many bytes as that kind has.
HeaderFields TrustedHeader(const void* lpbi) {
  DWORD size = 0;
  {
    ByteReader first(lpbi, 4);
    (void)first.ReadU32(size);
  }
  auto h = ReadHeader(lpbi, size == kDibCoreHeaderBytes ? kDibCoreHeaderBytes : kDibInfoHeaderBytes);
  return h ? *h : HeaderFields{};
}

// Unlocks on every way out.
class BlockLock {
 public:
  explicit BlockLock(HGLOBAL h) : m_h(h), m_p(GlobalLock(h)) {}
  ~BlockLock() {
    if (m_p) (void)GlobalUnlock(m_h);
  }
  BlockLock(const BlockLock&) = delete;
  BlockLock& operator=(const BlockLock&) = delete;
  const BYTE* get() const { return static_cast<const BYTE*>(m_p); }

 private:
  HGLOBAL m_h;
  void* m_p;
};

}  // namespace

WORD DibNumColors(const void* lpbi) { return NumColors(TrustedHeader(lpbi)); }

WORD DibPaletteSize(const void* lpbi) { return PaletteSize(TrustedHeader(lpbi)); }

Expected<std::size_t> CheckPaintableDib(const void* block, std::size_t bytes) {
  auto layout = kelvor::MeasureDib(std::span(static_cast<const std::uint8_t*>(block), bytes), kelvor::kHostDibPolicy);
  if (!layout) {
    Error e = layout.error().Within("paint DIB");
    e.code = ERROR_INVALID_DATA;
    return e;
  }
  return layout->pixelOffset;
}

int PaintDib(HDC hDC, LONG x, LONG y, LONG nWidth, LONG nHeight, HGLOBAL hDib, LONG xSrc,
             LONG ySrc, DWORD dwRop) {
  if (!hDib) return PatBlt(hDC, x, y, nWidth, nHeight, dwRop);
  const SIZE_T bytes = GlobalSize(hDib);
  const BlockLock lock(hDib);
  if (!lock.get()) return 0;
  const auto rows = CheckPaintableDib(lock.get(), bytes);
  if (!rows) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  // Negative sizes become huge DWORDs, which the transfer clips to the DIB.
  const int lines = kelvor::gdi::SetDIBitsToDeviceChecked(
      hDC, x, y, static_cast<DWORD>(nWidth), static_cast<DWORD>(nHeight), xSrc, ySrc, 0,
      static_cast<UINT>(nHeight), lock.get() + *rows, bytes - *rows,
      static_cast<const BITMAPINFO*>(static_cast<const void*>(lock.get())), DIB_RGB_COLORS);
  return lines > 0 ? 1 : 0;
}
