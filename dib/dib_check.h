// Whether a held packed DIB is one the imaging kit may be handed: a header
// kind it knows, a pixel layout it reads, and rows that lie inside the
// block. Blocks from hosts (SetDib) are outside input; the holder's Attach
// only makes sure its header and colour table fit.
//
// Threads: any; reads the holder and its block only.
#pragma once

#include "dib/dib_image.h"

enum class DibCheck {
  kReadable,
  kNoBlock,            // an empty holder
  kUnknownHeader,      // biSize is no BITMAPINFOHEADER version
  kUnknownLayout,      // a depth or compression the kit does not read
  kBadSize,            // a negative width
  kRowsPastBlock,      // the announced rows reach past the block's end
};

// Why dib cannot be read from its m_lpBits, or kReadable. Looks only at the
// header copy and the bytes GetPixelBytes allows.
[[nodiscard]] DibCheck CheckDibReadable(const CDibImage& dib);

// A short name of a result, for messages and test output (static text).
[[nodiscard]] const char* DibCheckName(DibCheck check);
