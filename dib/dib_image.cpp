// CDibImage: attaching, copying and releasing a packed-DIB block.
#include "dib/dib_image.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

#include <kernel/dib.h>

namespace {

constexpr SIZE_T kHeaderBytes = sizeof(BITMAPINFOHEADER);

// The colour counts a paletted header means when it leaves them 0; other
// depths of 8 bits or less (2, 3, ...) have no standard table.
void CompleteColorCounts(BITMAPINFOHEADER& bih) {
  if (bih.biBitCount > 8 || bih.biClrUsed != 0) return;
  DWORD colors = 0;
  switch (bih.biBitCount) {
    case 1: colors = 2; break;
    case 4: colors = 16; break;
    case 8: colors = 256; break;
    default: colors = 0; break;
  }
  bih.biClrUsed = colors;
  bih.biClrImportant = colors;
}

// Entries of the colour table between header and rows. Only the low 16 bits
// of biClrUsed count, and only paletted depths have a table here.
DWORD ColorTableEntries(const BITMAPINFOHEADER& bih) {
  return bih.biBitCount <= 8 ? static_cast<WORD>(bih.biClrUsed) : 0;
}

// A new movable block with source's bytes, locked once (*address), or 0
// when the source is no block, or allocation or a lock fails.
HGLOBAL LockedCopyOf(HGLOBAL source, void** address) {
  *address = nullptr;
  const SIZE_T size = GlobalSize(source);
  if (size == 0) return 0;  // no block, or one that cannot hold a header
  const HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!copy) return 0;
  void* target = GlobalLock(copy);
  if (!target) {
    (void)GlobalFree(copy);
    return 0;
  }
  const void* from = GlobalLock(source);
  if (!from) {
    (void)GlobalUnlock(copy);
    (void)GlobalFree(copy);
    return 0;
  }
  std::memcpy(target, from, size);
  (void)GlobalUnlock(source);
  *address = target;
  return copy;
}

}  // namespace

CDibImage::CDibImage() : m_bih{}, m_lpbi(nullptr), m_lpBits(nullptr), m_hDib(0), m_bDetached(FALSE) {}

CDibImage::CDibImage(HGLOBAL hDib) : CDibImage() { Attach(hDib, TRUE); }

CDibImage::~CDibImage() { Release(); }

void CDibImage::Release() {
  if (m_hDib && !m_bDetached) {
    (void)GlobalUnlock(m_hDib);
    (void)GlobalFree(m_hDib);
  } else if (m_hDib && m_bBorrowed) {
    (void)GlobalUnlock(m_hDib);
  }
  m_bBorrowed = false;
  m_bih = {};
  m_lpbi = nullptr;
  m_lpBits = nullptr;
  m_hDib = 0;
  m_bDetached = FALSE;
}

void CDibImage::Attach(HGLOBAL hDib, BOOL bCopy) {
  // The copy is made before the held block goes: the argument may be that
  // very block.
  void* address = nullptr;
  const HGLOBAL copy = (hDib && bCopy) ? LockedCopyOf(hDib, &address) : 0;

  if (!bCopy && hDib && hDib == m_hDib && !m_bDetached) {
    // Taking the block the holder already owns: keep it, read it afresh.
    (void)GlobalUnlock(m_hDib);
    m_hDib = 0;
  }
  Release();
  if (!hDib) return;

  HGLOBAL block = hDib;
  if (bCopy) {
    if (!copy) return;
    block = copy;
  } else {
    address = GlobalLock(block);
    if (!address) {
      // Ours now, though unusable: a handle that is no block is refused here.
      (void)GlobalFree(block);
      return;
    }
  }
  Read(block, address);
}

void CDibImage::Borrow(HGLOBAL hDib) {
  Release();
  if (!hDib) return;
  void* address = GlobalLock(hDib);
  if (!address) return;
  // Detached from the start: whatever happens, the block stays the caller's.
  m_bDetached = TRUE;
  m_bBorrowed = true;
  Read(hDib, address);
}

void CDibImage::Read(HGLOBAL block, void* address) {
  m_hDib = block;
  m_lpbi = static_cast<LPBITMAPINFOHEADER>(address);

  // The header's counts come from whoever made the block: the holder must
  // not point past it, so a block that cannot hold what they announce is
  // let go.
  const SIZE_T size = GlobalSize(block);
  if (size < kHeaderBytes) {
    Release();
    return;
  }
  std::memcpy(&m_bih, address, kHeaderBytes);
  if (m_bih.biSize < kHeaderBytes) {
    Release();
    return;
  }
  CompleteColorCounts(m_bih);
  const std::uint64_t bitsOffset =
      std::uint64_t{m_bih.biSize} + std::uint64_t{kDibColorEntryBytes} * ColorTableEntries(m_bih);
  if (bitsOffset > size) {
    Release();
    return;
  }
  m_lpBits = static_cast<BYTE*>(address) + bitsOffset;
  // A DIB the tree reads has its rows where the kernel's reader finds them:
  // after the optional table of a deeper picture and after the bit-field
  // masks, which the rule above would take as the first pixels.
  auto layout = kelvor::MeasureDib(std::span(static_cast<const std::uint8_t*>(address), size),
                                   kelvor::kHostDibHeaderPolicy);
  if (layout && layout->pixelOffset <= size) m_lpBits = static_cast<BYTE*>(address) + layout->pixelOffset;
}

SIZE_T CDibImage::GetPixelBytes() const {
  if (!m_hDib || !m_lpbi || !m_lpBits) return 0;
  const SIZE_T size = GlobalSize(m_hDib);  // 0 once a new owner freed it
  const SIZE_T offset = static_cast<SIZE_T>(m_lpBits - reinterpret_cast<const BYTE*>(m_lpbi));
  return size > offset ? size - offset : 0;
}

LONG DibAbsoluteHeight(LONG biHeight) {
  if (biHeight == std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::max();
  return biHeight < 0 ? -biHeight : biHeight;
}
