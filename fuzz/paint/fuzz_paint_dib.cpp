// PaintDib on a host block: the input is the whole packed DIB, put into a
// global block of exactly its size and painted into a small memory DC at
// the header's own size, as the control's paint handler does, once at the
// origin and once half outside. Besides the sanitizers' view of the block,
// checks that a block the header check refuses is not painted, that a
// refusal paints nothing, and that the block is left unlocked and
// unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <kernel/memory.h>

#include "dib/dib_paint.h"
#include "support/check.h"
#include "support/little_endian.h"

#define PAINTFUZZ_CHECK(cond) KELVOR_CHECK(cond)

namespace {

// Small enough that a run stays fast, big enough for every clipping case.
constexpr int kSurfaceSide = 48;
constexpr COLORREF kFill = RGB(1, 2, 3);

std::int32_t Le32(const std::uint8_t* p) { return static_cast<std::int32_t>(kelvor::test::Le32(p)); }

// The width and height the control would pass: the header's.
void HeaderSize(const std::uint8_t* data, std::size_t size, LONG* w, LONG* h) {
  *w = *h = 0;
  if (size >= 12 && Le32(data) == 12) {
    *w = data[4] | (data[5] << 8);
    *h = data[6] | (data[7] << 8);
  } else if (size >= 12) {
    *w = Le32(data + 4);
    *h = Le32(data + 8);
  }
}

bool Unchanged(HDC dc) {
  kelvor::gdi::SurfaceImage img;
  PAINTFUZZ_CHECK(kelvor::gdi::GetSurfacePixels(dc, &img));
  for (const std::uint32_t p : img.pixels)
    if (p != 0x010203u) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return 0;
  auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block));
  PAINTFUZZ_CHECK(bytes);
  if (size) std::memcpy(bytes, data, size);
  (void)GlobalUnlock(block);

  const auto check = CheckPaintableDib(data, size);
  if (check) {
    PAINTFUZZ_CHECK(*check <= size);
    // A whole header lies in the block: the header functions may read it.
    (void)DibNumColors(data);
    (void)DibPaletteSize(data);
  }
  LONG w = 0, h = 0;
  HeaderSize(data, size, &w, &h);
  const struct {
    LONG x, y;
  } places[] = {{0, 0}, {-kSurfaceSide / 2, kSurfaceSide / 3}};
  for (const auto& at : places) {
    const HDC dc = kelvor::gdi::CreateMemoryDC(kSurfaceSide, kSurfaceSide, kFill);
    PAINTFUZZ_CHECK(dc);
    const int painted = PaintDib(dc, at.x, at.y, w, h, block, 0, 0, SRCCOPY);
    PAINTFUZZ_CHECK(painted == 0 || painted == 1);
    if (!check) PAINTFUZZ_CHECK(painted == 0);
    // Every refusal comes before the first pixel is written.
    if (painted == 0) PAINTFUZZ_CHECK(Unchanged(dc));
    PAINTFUZZ_CHECK(DeleteDC(dc));
  }

  PAINTFUZZ_CHECK((GlobalFlags(block) & GMEM_LOCKCOUNT) == 0);
  bytes = static_cast<std::uint8_t*>(GlobalLock(block));
  PAINTFUZZ_CHECK(bytes && (size == 0 || std::memcmp(bytes, data, size) == 0));
  (void)GlobalUnlock(block);
  PAINTFUZZ_CHECK(GlobalFree(block) == 0);
  return 0;
}
