// CDibImage::Resize: the target size is worked out here, the pixels are the
// imaging kit's. The source is read in place; the kit's exported block
// becomes the new holder's.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include <imagekit/imagekit.h>

#include "dib/dib_image.h"

namespace {

namespace kit = kelvor::imagekit;

// The kit's mode 2: area filter when reducing.
constexpr DWORD kResizeMode = kit::kResizeSmooth;

// a / b as IEEE arithmetic defines it (b = 0 gives a signed infinity, 0/0
// NaN), without executing a division by zero: a host that enabled
// floating-point traps gets the value, not a signal.
double QuietDivide(double a, double b) {
  if (b != 0.0 || std::isnan(b)) return a / b;
  if (std::isnan(a) || a == 0.0) return std::numeric_limits<double>::quiet_NaN();
  const bool negative = std::signbit(a) != std::signbit(b);
  return negative ? -std::numeric_limits<double>::infinity()
                  : std::numeric_limits<double>::infinity();
}

// Truncation toward zero into 32 bits. A ratio of a zero request is
// infinite and a 0/0 one NaN: they saturate (NaN reads 0) instead of being
// converted, which would be undefined and raise the invalid trap.
LONG TruncateToLong(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483648.0) return std::numeric_limits<LONG>::max();
  if (v <= -2147483649.0) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(v);
}

std::uint32_t ReadWord(const std::uint8_t* at) {
  std::uint32_t v = 0;
  std::memcpy(&v, at, sizeof v);
  return v;
}
void WriteWord(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, sizeof v); }

}  // namespace

DibSize DibResizeTarget(LONG W, LONG H, LONG w, LONG h) {
  const float fW = static_cast<float>(W);
  const float fH = static_cast<float>(H);
  // The width ratio keeps double precision, the height ratio and the scale
  // are floats: the pair decides ties, so the precisions are kept apart.
  const double rW = QuietDivide(fW, static_cast<double>(w));
  const float rH = static_cast<float>(QuietDivide(fH, static_cast<double>(h)));
  // A quiet comparison: NaN ratios must not raise the invalid trap. A tie
  // or an unordered pair takes rH.
  const float scale = std::isgreater(rW, static_cast<double>(rH)) ? static_cast<float>(rW) : rH;

  LONG cx = 0;
  LONG cy = 0;
  if (rH == scale) {
    cy = h;
    cx = TruncateToLong(QuietDivide(static_cast<double>(fW) + 0.5, scale));
  } else {
    cx = w;
    cy = TruncateToLong(QuietDivide(static_cast<double>(fH) + 0.5, scale));
  }
  if (cx == 0) cx = 1;
  if (cy == 0) cy = 1;
  // After the 0 → 1 step: a request of 0 on one axis ends at 0 there.
  if (cx > w) cx = w;
  if (cy > h) cy = h;
  return {cx, cy};
}

std::unique_ptr<CDibImage> CDibImage::Resize(LONG w, LONG h) const {
  const DibSize target = DibResizeTarget(m_bih.biWidth, DibAbsoluteHeight(m_bih.biHeight), w, h);

  // The record is the caller's memory; the kit hangs its pixel data on it.
  // Zero-filled, so no word of it is read uninitialised; the ownership flag
  // is what the kit looks at.
  std::unique_ptr<std::uint8_t[]> record(new (std::nothrow) std::uint8_t[kit::kBitmapRecordBytes]());
  if (!record) return nullptr;
  std::uint8_t* const rec = record.get();
  WriteWord(rec + kit::kRecordFlagsOffset, ReadWord(rec + kit::kRecordFlagsOffset) & ~kit::kRecordOwnsPixels);

  std::array<std::uint8_t, kit::kSettingsBytes> settings{};
  (void)IKGetSettings(settings.data());
  const bool fast = ReadWord(settings.data() + kit::kSettingsFastResizeOffset) != 0;
  WriteWord(rec + kit::kRecordQualityOffset, fast ? 0u : 1u);

  (void)IKBitmapInit(rec, 1, 1, 1);  // the result is not looked at

  std::unique_ptr<CDibImage> result;
  // An empty holder has nothing to hand over; the kit checks a held block
  // against its own size (a host's block may announce more than it holds).
  if (m_lpbi != nullptr &&
      IKBitmapInit(rec, 0, 0, m_bih.biBitCount) == 1 &&
      IKLoadDib(rec, m_lpbi, m_lpBits) == 1 &&
      IKResize(rec, target.cx, target.cy, kResizeMode) == 1) {
    std::unique_ptr<CDibImage> holder(new (std::nothrow) CDibImage);
    // No holder: nothing is exported, so no block can be stranded.
    if (holder) {
      const HGLOBAL exported = static_cast<HGLOBAL>(IKExportDib(rec));
      if (exported) {
        holder->Attach(exported, FALSE);
        result = std::move(holder);
      }
    }
  }
  // On every path: IKBitmapFree does nothing to a record without data, and
  // the 1x1 bitmap made above would otherwise outlive a refused source.
  (void)IKBitmapFree(rec);
  return result;
}
