// The kit's six functions. Each copies the caller's record in, works on the
// copy and writes it back only once nothing can fail any more, so a failed
// call leaves the record as it was (Init aside, which always leaves a record
// it can tell apart from an uninitialised one).

#include <imagekit/imagekit.h>

#include <new>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

extern "C" {
#include <libswscale/version.h>
}

#include <kernel/errors.h>
#include <kernel/memory.h>

#include "dib_reader.h"
#include "pixels.h"
#include "record.h"

using kelvor::Error;
using kelvor::Expected;
using namespace kelvor::imagekit;
using namespace kelvor::imagekit::detail;

namespace {

// Bits per pixel a record can be made for.
constexpr DWORD kDepths[] = {1, 4, 8, 16, 24, 32};
constexpr std::uint32_t kOutputBitCount = 24;
constexpr std::uint32_t kDibHeaderBytes = sizeof(BITMAPINFOHEADER);
constexpr char kFastResizeVariable[] = "KELVOR_IMAGEKIT_FAST_RESIZE";

thread_local std::string t_lastError;

DWORD Fail(const Error& e) {
  t_lastError = e.ToString();
  SetLastError(e.code);
  return 0;
}

DWORD Fail(DWORD code, const char* operation, std::string message) {
  return Fail(Error{code, operation, std::move(message), 0});
}

bool KnownDepth(DWORD bits) {
  for (DWORD d : kDepths)
    if (d == bits) return true;
  return false;
}

bool WithinLimits(std::int64_t width, std::int64_t height) {
  return width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

std::uint8_t* PixelAddress(const RecordFields& f) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(f.pixels));
}

bool PixelsAreOurs(const RecordFields& f) { return f.magic == kRecordMagic && f.check == PixelCheck(f.pixels); }

// A record with no picture, as a successful Init without pixels leaves it.
RecordFields EmptyRecord(DWORD depth) {
  RecordFields f{};
  f.magic = kRecordMagic;
  f.check = PixelCheck(0);
  f.depth = depth;
  return f;
}

// The fields of a record IKBitmapInit made.
Expected<RecordFields> MadeRecord(const void* record, const char* operation) {
  if (record == nullptr) return Error{ERROR_INVALID_PARAMETER, operation, "no record", 0};
  RecordFields f = ReadFields(record);
  if (f.magic != kRecordMagic)
    return Error{ERROR_INVALID_PARAMETER, operation, "the record was not made by IKBitmapInit", 0};
  if ((f.flags & kFlagOwnsPixels) != 0 && !PixelsAreOurs(f))
    return Error{ERROR_INVALID_PARAMETER, operation, "the record's pixel address is not the kit's", 0};
  return f;
}

// The record's picture as rows; a view is re-checked against its block, so
// a DIB freed since IKLoadDib is refused instead of read.
Expected<Rows> PictureRows(const RecordFields& f, const char* operation) {
  if ((f.flags & kFlagOwnsPixels) != 0) {
    const std::uint8_t* p = PixelAddress(f);
    return Rows{p, static_cast<std::ptrdiff_t>(f.stride), f.width, f.height, p + f.pixelBytes};
  }
  if ((f.flags & kFlagView) != 0) {
    const auto* start = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(f.viewBlockStart));
    if (GlobalHandle(start) != f.viewBlock || GlobalSize(f.viewBlock) != f.viewBlockSize)
      return Error{ERROR_INVALID_DATA, operation, "the loaded DIB's block has been freed or replaced", 0};
    return Rows{reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(f.viewRow0)),
                static_cast<std::ptrdiff_t>(f.viewStride), f.width, f.height, start + f.viewBlockSize};
  }
  return Error{ERROR_INVALID_PARAMETER, operation, "the record holds no picture", 0};
}

// Drops the record's picture, freeing its pixels.
void ClearPicture(RecordFields& f) {
  if ((f.flags & kFlagOwnsPixels) != 0) std::free(PixelAddress(f));
  const DWORD depth = f.depth;
  f = EmptyRecord(depth);
}

// Makes b the record's picture (after dropping the old one).
void StorePixels(RecordFields& f, PixelBuffer&& b) {
  ClearPicture(f);
  f.width = b.width;
  f.height = b.height;
  f.stride = b.stride;
  f.pixelBytes = b.bytes;
  f.pixels = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(b.data.release()));
  f.check = PixelCheck(f.pixels);
  f.flags |= kFlagOwnsPixels;
}

Filter ChooseFilter(DWORD mode, bool quality, const Rows& src, LONG width, LONG height) {
  if (mode == kResizeNearest) return Filter::Point;
  if (mode == kResizeBilinear) return Filter::Bilinear;
  // Averaging what each target pixel covers is what keeps fine detail from
  // aliasing into patterns when a side shrinks; bicubic is the sharper
  // choice for enlarging, where there is nothing to average.
  if (width < src.width || height < src.height) return quality ? Filter::Area : Filter::Bilinear;
  return Filter::Bicubic;
}

// "Set to a non-zero number": "1", "2", "0.5" count; "0", "", "yes" do not.
bool FastResizeRequested() {
  const char* v = std::getenv(kFastResizeVariable);
  if (v == nullptr || *v == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const double d = std::strtod(v, &end);
  return end != nullptr && *end == '\0' && errno == 0 && std::isfinite(d) && d != 0.0;
}

}  // namespace

namespace kelvor::imagekit {

std::string LastErrorText() { return t_lastError; }

}  // namespace kelvor::imagekit

extern "C" {

DWORD IKGetSettings(void* settings) try {
  if (settings == nullptr) return Fail(ERROR_INVALID_PARAMETER, "get settings", "no settings record");
  Settings s{};
  s.size = kSettingsBytes;
  s.version = kSettingsVersion;
  // The libswscale the kit was built for, which its scaler module loads;
  // asking the library itself would load it for every resize.
  s.swscaleVersion = LIBSWSCALE_VERSION_INT;
  s.maxSide = static_cast<std::uint32_t>(kMaxSide);
  s.maxPixels = static_cast<std::uint32_t>(kMaxPixels);
  s.outputBitCount = kOutputBitCount;
  for (DWORD d : kDepths) s.inputDepths |= 1u << (d - 1);
  s.defaultMode = kResizeSmooth;
  s.recordBytes = kBitmapRecordBytes;
  s.fastResize = FastResizeRequested() ? 1 : 0;
  std::memcpy(settings, &s, sizeof s);
  return 1;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

DWORD IKBitmapInit(void* record, LONG width, LONG height, DWORD bitsPerPixel) try {
  static constexpr char kOp[] = "init bitmap";
  if (record == nullptr) return Fail(ERROR_INVALID_PARAMETER, kOp, "no record");
  // Only bit 0 may be trusted in a record fresh from the caller; when it is
  // set, the words it vouches for must still check out before a free.
  if ((ReadFlags(record) & kFlagOwnsPixels) != 0) {
    const RecordFields old = ReadFields(record);
    if (PixelsAreOurs(old)) std::free(PixelAddress(old));
  }
  // Until this call succeeds the record is one the other calls refuse.
  WriteFields(record, RecordFields{});
  if (width < 0 || height < 0)
    return Fail(ERROR_INVALID_PARAMETER, kOp,
                "negative size " + std::to_string(width) + " x " + std::to_string(height));
  if (!WithinLimits(width, height))
    return Fail(ERROR_INVALID_PARAMETER, kOp,
                std::to_string(width) + " x " + std::to_string(height) + " is above the kit's limits");
  if (!KnownDepth(bitsPerPixel))
    return Fail(ERROR_INVALID_PARAMETER, kOp, std::to_string(bitsPerPixel) + " bits per pixel");

  RecordFields f = EmptyRecord(bitsPerPixel);
  if (width > 0 && height > 0) {
    auto pixels = AllocatePixels(width, height, /*zero=*/true);
    if (!pixels) return Fail(pixels.error());
    StorePixels(f, std::move(*pixels));
  }
  WriteFields(record, f);
  return 1;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

DWORD IKLoadDib(void* record, const BITMAPINFOHEADER* header, const void* bits) try {
  static constexpr char kOp[] = "load DIB";
  auto made = MadeRecord(record, kOp);
  if (!made) return Fail(made.error());
  RecordFields f = *made;
  auto dib = ReadDib(header, bits);
  if (!dib) return Fail(dib.error());
  if (static_cast<DWORD>(dib->bitCount) != f.depth)
    return Fail(ERROR_INVALID_PARAMETER, kOp,
                "a " + std::to_string(dib->bitCount) + "-bit DIB into a record made for " +
                    std::to_string(f.depth) + " bits");

  if (dib->bitCount == 24) {
    // Already the kit's format: the rows are read where they are.
    const Rows rows = RowsInPlace(*dib);
    ClearPicture(f);
    f.width = rows.width;
    f.height = rows.height;
    f.flags |= kFlagView;
    f.viewBlock = dib->block;
    f.viewRow0 = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(rows.top));
    f.viewStride = rows.stride;
    f.viewBlockStart = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(dib->blockStart));
    f.viewBlockSize = dib->blockSize;
  } else {
    auto pixels = AllocatePixels(dib->width, dib->height, /*zero=*/false);
    if (!pixels) return Fail(pixels.error());
    ConvertToBgr(*dib, pixels->data.get(), pixels->stride);
    StorePixels(f, std::move(*pixels));
  }
  WriteFields(record, f);
  return 1;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

DWORD IKResize(void* record, LONG width, LONG height, DWORD mode) try {
  static constexpr char kOp[] = "resize";
  auto made = MadeRecord(record, kOp);
  if (!made) return Fail(made.error());
  RecordFields f = *made;
  if (width < 1 || height < 1 || !WithinLimits(width, height))
    return Fail(ERROR_INVALID_PARAMETER, kOp,
                "target size " + std::to_string(width) + " x " + std::to_string(height));
  if (mode != kResizeNearest && mode != kResizeBilinear && mode != kResizeSmooth)
    return Fail(ERROR_INVALID_PARAMETER, kOp, "unknown mode " + std::to_string(mode));
  auto rows = PictureRows(f, kOp);
  if (!rows) return Fail(rows.error());

  const bool sameSize = width == rows->width && height == rows->height;
  if (sameSize && (f.flags & kFlagOwnsPixels) != 0) return 1;  // already the kit's own exact copy
  auto target = AllocatePixels(width, height, /*zero=*/false);
  if (!target) return Fail(target.error());
  if (sameSize) {
    CopyRows(*rows, *target);
  } else {
    const Filter filter = ChooseFilter(mode, ReadQuality(record) != 0, *rows, width, height);
    if (auto scaled = Scale(*rows, *target, filter); !scaled) return Fail(scaled.error());
  }
  StorePixels(f, std::move(*target));
  WriteFields(record, f);
  return 1;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

DWORD IKExportDib(void* record) try {
  static constexpr char kOp[] = "export DIB";
  auto made = MadeRecord(record, kOp);
  if (!made) return Fail(made.error());
  auto rows = PictureRows(*made, kOp);
  if (!rows) return Fail(rows.error());

  const std::size_t stride = static_cast<std::size_t>(Bgr24Stride(rows->width));
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(rows->width);
  const std::size_t imageBytes = stride * static_cast<std::size_t>(rows->height);
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, kDibHeaderBytes + imageBytes);
  if (block == 0) return Fail(ERROR_NOT_ENOUGH_MEMORY, kOp, "no memory for the exported DIB");
  auto* out = static_cast<std::uint8_t*>(GlobalLock(block));
  if (out == nullptr) {
    GlobalFree(block);
    return Fail(ERROR_NOT_ENOUGH_MEMORY, kOp, "the new block cannot be locked");
  }
  BITMAPINFOHEADER h{};
  h.biSize = kDibHeaderBytes;
  h.biWidth = rows->width;
  h.biHeight = rows->height;  // bottom-up
  h.biPlanes = 1;
  h.biBitCount = kOutputBitCount;
  h.biCompression = BI_RGB;
  h.biSizeImage = static_cast<DWORD>(imageBytes);
  std::memcpy(out, &h, sizeof h);
  std::uint8_t* pixels = out + kDibHeaderBytes;
  for (std::int32_t y = 0; y < rows->height; ++y) {
    std::uint8_t* d = pixels + stride * static_cast<std::size_t>(rows->height - 1 - y);
    std::memcpy(d, rows->top + rows->stride * y, rowBytes);
    std::memset(d + rowBytes, 0, stride - rowBytes);
  }
  GlobalUnlock(block);
  return block;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

DWORD IKBitmapFree(void* record) try {
  static constexpr char kOp[] = "free bitmap";
  if (record == nullptr) return Fail(ERROR_INVALID_PARAMETER, kOp, "no record");
  const std::uint32_t flags = ReadFlags(record);
  if ((flags & kPictureFlags) == 0) return 1;  // nothing to free or forget
  RecordFields f = ReadFields(record);
  if ((flags & kFlagOwnsPixels) != 0 && !PixelsAreOurs(f))
    return Fail(ERROR_INVALID_PARAMETER, kOp, "bit 0 is set but the pixel address is not the kit's");
  if (f.magic != kRecordMagic) return 1;  // a stray view bit in a record the kit never made
  ClearPicture(f);
  WriteFields(record, f);
  return 1;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

}  // extern "C"
