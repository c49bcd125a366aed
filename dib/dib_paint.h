// Painting a packed DIB block into a device context, and the two header
// functions that find its pixel rows: the control's paint handler and the
// information dialog's preview share them.
//
// The header functions keep the 16-bit arithmetic of the DIB format's
// classic helpers (counts and sizes are WORDs; sums wrap at 65536). Unlike
// the holder's own rule (CDibImage), they honour biClrUsed at every depth
// and skip the three BI_BITFIELDS masks.
//
// Threads: any; a DC is used by one thread at a time.
#pragma once

#include <cstddef>

#include <kernel/dib_types.h>
#include <kernel/expected.h>
#include <kernel/types.h>

// Colour-table entries of the header at lpbi: for a 12-byte core header
// 2^bcBitCount up to 8 bits; otherwise the low 16 bits of biClrUsed when it
// is not 0, else 2^biBitCount up to 8 bits; 0 above 8 bits. lpbi must point
// at a whole header of its kind (12 bytes when its size field says 12, else
// 40); nothing is returned to own.
[[nodiscard]] WORD DibNumColors(const void* lpbi);

// Bytes between the header at lpbi and its pixel rows: DibNumColors x 3 for
// a core header, x 4 plus the 12 bytes of masks for BI_BITFIELDS, x 4
// otherwise, wrapped to 16 bits. Same precondition as DibNumColors.
[[nodiscard]] WORD DibPaletteSize(const void* lpbi);

// Why the packed DIB of bytes bytes at block cannot be handed to the
// drawing layer, or the offset of its pixel rows from block: the kernel's
// DIB reader under the host policy (kernel/dib.h), rows included, so the
// header, masks, colour table and rows all lie inside the bytes. Every
// refusal is ERROR_INVALID_DATA. Reads nothing outside [block, block + bytes).
[[nodiscard]] kelvor::Expected<std::size_t> CheckPaintableDib(const void* block, std::size_t bytes);

// Paints the packed DIB in block hDib 1:1 with its top-left pixel at
// (x, y): nWidth x nHeight pixels from (xSrc, ySrc) of the DIB, taking
// nHeight scan lines from its first, through SetDIBitsToDeviceChecked with
// DIB_RGB_COLORS and the bytes left after the colour table. A block is
// outside input: it is painted only when CheckPaintableDib accepts it and
// the scan lines fit in the block. Returns 1 after painting; 0 when the
// block cannot be locked, is refused (ERROR_INVALID_DATA) or the drawing
// layer refuses the transfer (a bogus DC, say), painting nothing; without a
// block (hDib 0) the result of PatBlt of the destination rectangle with
// dwRop. The block stays its owner's and is unlocked before the return.
[[nodiscard]] int PaintDib(HDC hDC, LONG x, LONG y, LONG nWidth, LONG nHeight, HGLOBAL hDib,
                           LONG xSrc, LONG ySrc, DWORD dwRop);
