// CDibImage: one picture as a packed device-independent bitmap in a single
// global memory block (kernel/memory.h): a BITMAPINFOHEADER, its colour
// table and the pixel rows. The form in which pictures travel between the
// control, the AVI decoder, the imaging kit and the host.
//
// A holder is Empty (no block), Owning (holds a block and frees it when
// destroyed or re-attached) or Detached (m_bDetached set: the block has been
// handed to someone else and survives the holder). While a block is held it
// stays locked, so m_lpbi and m_lpBits stay valid; both point inside the
// block, never past it.
//
// Threads: a holder belongs to one thread at a time; the global memory it
// uses is thread-safe.
#pragma once

#include <memory>

#include <kernel/dib_types.h>
#include <kernel/memory.h>
#include <kernel/types.h>

// Bytes of one colour table entry (blue, green, red, reserved).
inline constexpr DWORD kDibColorEntryBytes = 4;

class CDibImage {
 public:
  // An empty holder: every field zero or null.
  CDibImage();
  // An empty holder that then attaches hDib in copy mode; the caller keeps
  // its block. Empty when the block cannot be used (see Attach).
  explicit CDibImage(HGLOBAL hDib);
  // Frees the block unless the holder is detached.
  virtual ~CDibImage();
  CDibImage(const CDibImage&) = delete;
  CDibImage& operator=(const CDibImage&) = delete;

  // Holds hDib: bCopy non-zero makes a movable copy of it (the caller keeps
  // its block, unchanged); zero takes the block itself (the holder owns it
  // from now on, also when it turns out unusable: it is then freed). A block
  // held before, unless detached, is freed first. The holder is left empty
  // for a null hDib, a failed allocation or lock, and a block that cannot
  // hold what its header announces: fewer bytes than a header, a biSize below
  // 40, or a colour table reaching past the block's end. No result; callers
  // read the holder. Used on holders that are still empty.
  void Attach(HGLOBAL hDib, BOOL bCopy);

  // Reads hDib where it is, neither copied nor owned: the holder is
  // Detached from the start and unlocks the block when it lets it go. The
  // caller keeps the block alive and unchanged while the holder exists. The
  // checks of Attach apply; a block that fails them leaves the holder empty
  // and is never freed. Used on holders that are still empty.
  void Borrow(HGLOBAL hDib);

  // A new holder (owned by the caller) showing the whole picture reduced or
  // enlarged to fit w x h with its aspect kept (DibResizeTarget), made by
  // the imaging kit as a 24-bit bottom-up DIB; null when the holder is
  // empty or the kit refuses the block (a host's block may announce more
  // than it holds) or fails. This holder is left unchanged. Thread: the holder's.
  [[nodiscard]] std::unique_ptr<CDibImage> Resize(LONG w, LONG h) const;

  // Bytes from m_lpBits to the end of the block: all a reader of the pixel
  // rows may read (0 when empty). Readers that walk rows check against this.
  [[nodiscard]] SIZE_T GetPixelBytes() const;

  // Copy of the block's header taken at Attach, with biClrUsed and
  // biClrImportant completed for paletted pictures that leave them 0 (1 bit:
  // 2, 4 bits: 16, 8 bits: 256, other depths up to 8: 0); the block itself is
  // unchanged. All zero when empty. Readers take width, height and depth here.
  BITMAPINFOHEADER m_bih;
  // The header inside the held block; null when empty.
  LPBITMAPINFOHEADER m_lpbi;
  // The first byte of the pixel rows inside the held block: where the
  // kernel's DIB reader finds them (after the masks and the colour table,
  // also the optional table of a deeper picture) for a DIB it reads;
  // otherwise the header's biSize plus (WORD)biClrUsed entries for up to 8
  // bits per pixel and none above. Null when empty.
  BYTE* m_lpBits;
  // The held block; 0 when empty.
  HGLOBAL m_hDib;
  // Non-zero once the block has been handed on: the holder never frees it.
  BOOL m_bDetached;

 private:
  void Release();
  // Takes block, locked at address, as the held one and reads its header;
  // empty again when the block cannot hold what the header announces.
  void Read(HGLOBAL block, void* address);

  bool m_bBorrowed = false;  // held by Borrow: unlocked, never freed
};

// The size Resize asks the kit for when a W x H picture must fit w x h:
// the axis with the larger ratio governs, the other is rounded from the
// source, a side of 0 becomes 1, and neither exceeds the request.
struct DibSize {
  LONG cx;
  LONG cy;
};
[[nodiscard]] DibSize DibResizeTarget(LONG W, LONG H, LONG w, LONG h);

// The number of rows of a picture whose header height is biHeight: its
// absolute value, 2147483647 for the one height whose absolute value does
// not fit 32 bits.
[[nodiscard]] LONG DibAbsoluteHeight(LONG biHeight);
