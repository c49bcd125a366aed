// The safety check a held DIB passes before its rows are handed on.
#include "dib/dib_check.h"

#include <cstdint>

namespace {

// BITMAPINFOHEADER and the later versions (with RGB masks, with alpha
// mask, V4, V5): the ones whose first 40 bytes read alike.
constexpr DWORD kKnownHeaderSizes[] = {40, 52, 56, 108, 124};

bool KnownHeader(DWORD size) {
  for (DWORD known : kKnownHeaderSizes) {
    if (size == known) return true;
  }
  return false;
}

bool KnownLayout(WORD bits, DWORD compression) {
  switch (bits) {
    case 1: case 4: case 8: case 24: return compression == BI_RGB;
    case 16: case 32: return compression == BI_RGB || compression == BI_BITFIELDS;
    default: return false;
  }
}

}  // namespace

DibCheck CheckDibReadable(const CDibImage& dib) {
  if (!dib.m_hDib || !dib.m_lpbi || !dib.m_lpBits) return DibCheck::kNoBlock;
  const BITMAPINFOHEADER& bih = dib.m_bih;
  if (!KnownHeader(bih.biSize)) return DibCheck::kUnknownHeader;
  if (!KnownLayout(bih.biBitCount, bih.biCompression)) return DibCheck::kUnknownLayout;
  if (bih.biWidth < 0) return DibCheck::kBadSize;
  // 64-bit arithmetic: width 2^31-1 at 32 bits times 2^31 rows stays far
  // below 2^64.
  const std::uint64_t stride =
      (static_cast<std::uint64_t>(bih.biWidth) * bih.biBitCount + 31) / 32 * 4;
  const std::uint64_t rows = static_cast<std::uint64_t>(DibAbsoluteHeight(bih.biHeight));
  if (stride * rows > dib.GetPixelBytes()) return DibCheck::kRowsPastBlock;
  return DibCheck::kReadable;
}

const char* DibCheckName(DibCheck check) {
  switch (check) {
    case DibCheck::kReadable: return "readable";
    case DibCheck::kNoBlock: return "no block";
    case DibCheck::kUnknownHeader: return "unknown header";
    case DibCheck::kUnknownLayout: return "unknown depth or compression";
    case DibCheck::kBadSize: return "negative width";
    case DibCheck::kRowsPastBlock: return "rows past the block";
  }
  return "?";
}
