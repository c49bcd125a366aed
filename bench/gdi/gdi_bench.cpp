// bench_gdi: painting a 640x480 24-bit bottom-up DIB into a memory DC
// against copying the same number of surface bytes with memcpy, the bound
// a row-wise conversion should stay within a factor of two of.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include <gdi/gdi.h>
#include <gdi/wingdi.h>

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
