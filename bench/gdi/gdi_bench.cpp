// bench_gdi: painting a 640x480 24-bit bottom-up DIB into a memory DC,
// directly and as the control does (PaintDib from a global block, with its
// checks), against copying the same number of surface bytes with memcpy,
// the bound a row-wise conversion should stay within a factor of two of.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>
#include <kernel/memory.h>

#include "dib/dib_paint.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

struct Picture {
  BITMAPINFO info{};
  std::vector<BYTE> bits;
  Picture() {
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = kWidth;
    info.bmiHeader.biHeight = kHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    bits.resize(static_cast<std::size_t>(kWidth) * 3 * kHeight);
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 7);
  }
};

void BM_SetDIBitsToDevice24(benchmark::State& state) {
  const Picture p;
  HDC dc = kelvor::gdi::CreateMemoryDC(kWidth, kHeight, 0);
  for (auto _ : state) {
    const int lines = SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, p.bits.data(), &p.info,
                                        DIB_RGB_COLORS);
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
  (void)DeleteDC(dc);
}
BENCHMARK(BM_SetDIBitsToDevice24);

// The control's way: the packed DIB in a global block, locked, checked and
// transferred on every paint.
void BM_PaintDib24(benchmark::State& state) {
  const Picture p;
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + p.bits.size());
  auto* bytes = static_cast<BYTE*>(GlobalLock(block));
  if (!bytes) {
    state.SkipWithError("no global block");
    return;
  }
  std::memcpy(bytes, &p.info.bmiHeader, sizeof(BITMAPINFOHEADER));
  std::memcpy(bytes + sizeof(BITMAPINFOHEADER), p.bits.data(), p.bits.size());
  (void)GlobalUnlock(block);
  HDC dc = kelvor::gdi::CreateMemoryDC(kWidth, kHeight, 0);
  for (auto _ : state) {
    const int painted = PaintDib(dc, 0, 0, kWidth, kHeight, block, 0, 0, SRCCOPY);
    benchmark::DoNotOptimize(painted);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
  (void)DeleteDC(dc);
  (void)GlobalFree(block);
}
BENCHMARK(BM_PaintDib24);

// The peer: copying the surface's worth of 32-bit pixels.
void BM_MemcpySurface(benchmark::State& state) {
  std::vector<std::uint32_t> src(static_cast<std::size_t>(kWidth) * kHeight, 0x123456u), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size() * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * kHeight * 4);
}
BENCHMARK(BM_MemcpySurface);

}  // namespace

BENCHMARK_MAIN();
