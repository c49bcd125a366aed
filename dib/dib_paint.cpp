// PaintDib and the header functions. Host blocks are read only through a
// bounded reader; what the drawing layer will read of the header, its
// masks and its colour table is checked here against the block's size,
// and the rows by the checked transfer.
#include "dib/dib_paint.h"

#include <algorithm>
#include <cstdint>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <kernel/byte_reader.h>
#include <kernel/errors.h>
#include <kernel/memory.h>

namespace {

using kelvor::ByteReader;
using kelvor::Error;
using kelvor::Expected;

constexpr DWORD kCoreHeaderBytes = 12;
constexpr DWORD kInfoHeaderBytes = 40;
// The three 32-bit colour masks that follow a 40-byte BI_BITFIELDS header.
constexpr DWORD kMaskBytes = 12;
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
  if (h.size == kCoreHeaderBytes) {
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
  if (h.size != kCoreHeaderBytes && h.clrUsed != 0) return static_cast<WORD>(h.clrUsed);
  return h.bitCount <= kMaxPalettedBits ? static_cast<WORD>(1u << h.bitCount) : WORD{0};
}

WORD PaletteSize(const HeaderFields& h) {
  const unsigned n = NumColors(h);
  if (h.size == kCoreHeaderBytes) return static_cast<WORD>(n * kCoreEntryBytes);
  // Only a 40-byte header is followed by the three masks; the later header
  // versions hold them inside, and skipping 12 more bytes would shift the
  // picture by that much.
  if (h.compression == BI_BITFIELDS && h.size == kInfoHeaderBytes)
    return static_cast<WORD>(n * kEntryBytes + kMaskBytes);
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
  auto h = ReadHeader(lpbi, size == kCoreHeaderBytes ? kCoreHeaderBytes : kInfoHeaderBytes);
  return h ? *h : HeaderFields{};
}

bool KnownHeaderSize(DWORD size) {
  // Core, info and the V2 to V5 forms; OS/2's 64-byte header reuses the
  // fields with other meanings and is not painted.
  return size == kCoreHeaderBytes || size == kInfoHeaderBytes || size == 52 || size == 56 ||
         size == 108 || size == 124;
}

bool PaintableLayout(const HeaderFields& h) {
  if (h.size == kCoreHeaderBytes)
    return h.bitCount == 1 || h.bitCount == 4 || h.bitCount == 8 || h.bitCount == 24;
  if (h.compression == BI_RGB)
    return h.bitCount == 1 || h.bitCount == 4 || h.bitCount == 8 || h.bitCount == 16 ||
           h.bitCount == 24 || h.bitCount == 32;
  if (h.compression == BI_BITFIELDS) return h.bitCount == 16 || h.bitCount == 32;
  return false;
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
  auto fields = ReadHeader(block, bytes);
  if (!fields) return fields.error();
  const HeaderFields& h = *fields;
  if (!KnownHeaderSize(h.size)) return Refused("unknown header size", 0);
  if (h.size > bytes) return Refused("header runs past the block", bytes);
  if (!PaintableLayout(h))
    return Refused("depth or compression the drawing layer does not paint",
                   h.size == kCoreHeaderBytes ? 10 : 14);
  // What the drawing layer reads after the header: the masks of a 40-byte
  // BI_BITFIELDS header, and up to 2^bits colour entries (biClrUsed when
  // smaller), wherever the rows are said to start.
  std::uint64_t tableEnd = h.size;
  if (h.size == kInfoHeaderBytes && h.compression == BI_BITFIELDS) tableEnd += kMaskBytes;
  if (h.bitCount <= kMaxPalettedBits) {
    const std::uint64_t full = std::uint64_t{1} << h.bitCount;
    const std::uint64_t used = h.size == kCoreHeaderBytes || h.clrUsed == 0 ? full : h.clrUsed;
    tableEnd += std::min(used, full) * (h.size == kCoreHeaderBytes ? kCoreEntryBytes : kEntryBytes);
  }
  if (tableEnd > bytes) return Refused("masks or colour table run past the block", bytes);
  const std::size_t rows = static_cast<WORD>(h.size) + std::size_t{PaletteSize(h)};
  if (rows > bytes) return Refused("pixel rows start past the block", rows);
  return rows;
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
