// bench_imagekit: reducing a 640x480 24-bit bottom-up DIB to 160x120 with
// the area filter, through the kit (Init, Load, Resize, Export, Free: the
// control's resize step) and through libswscale directly with the same
// filter on the same rows, writing a packed DIB into a new global block.
// The kit should stay within 10% of the direct call.

#include <benchmark/benchmark.h>

#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include <imagekit/imagekit.h>
#include <kernel/memory.h>

namespace {

constexpr int kWidth = 640, kHeight = 480, kTargetWidth = 160, kTargetHeight = 120;
constexpr int kStride = kWidth * 3, kTargetStride = kTargetWidth * 3;
// The flags the kit uses with its area filter.
constexpr int kAreaFlags = SWS_AREA | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND;

// A packed 24-bit DIB in a global block, as the decoder hands it over.
struct Source {
  HGLOBAL block;
  std::uint8_t* base;
  Source() {
    block = GlobalAlloc(GMEM_MOVEABLE, 40 + std::size_t{kStride} * kHeight);
    base = static_cast<std::uint8_t*>(GlobalLock(block));
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = kWidth;
    h.biHeight = kHeight;
    h.biPlanes = 1;
    h.biBitCount = 24;
    std::memcpy(base, &h, sizeof h);
    for (std::size_t i = 0; i < std::size_t{kStride} * kHeight; ++i)
      base[40 + i] = static_cast<std::uint8_t>(i * 7 + i / kStride);
  }
  ~Source() { GlobalFree(block); }
  const BITMAPINFOHEADER* header() const { return reinterpret_cast<const BITMAPINFOHEADER*>(base); }
  const std::uint8_t* bits() const { return base + 40; }
};

void BM_KitResizeStep(benchmark::State& state) {
  const Source src;
  alignas(8) std::uint8_t record[kelvor::imagekit::kBitmapRecordBytes] = {};
  const std::uint32_t quality = 1;
  std::memcpy(record + kelvor::imagekit::kRecordQualityOffset, &quality, 4);
  for (auto _ : state) {
    IKBitmapInit(record, 0, 0, 24);
    IKLoadDib(record, src.header(), src.bits());
    IKResize(record, kTargetWidth, kTargetHeight, kelvor::imagekit::kResizeSmooth);
    const HGLOBAL out = IKExportDib(record);
    benchmark::DoNotOptimize(out);
    if (out == 0) state.SkipWithError("the kit failed");
    GlobalFree(out);
    IKBitmapFree(record);
  }
}
BENCHMARK(BM_KitResizeStep)->Unit(benchmark::kMicrosecond);

void BM_SwscaleDirect(benchmark::State& state) {
  const Source src;
  for (auto _ : state) {
    SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kTargetWidth, kTargetHeight,
                                     AV_PIX_FMT_BGR24, kAreaFlags, nullptr, nullptr, nullptr);
    const HGLOBAL out = GlobalAlloc(GMEM_MOVEABLE, 40 + std::size_t{kTargetStride} * kTargetHeight);
    auto* p = static_cast<std::uint8_t*>(GlobalLock(out));
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = kTargetWidth;
    h.biHeight = kTargetHeight;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biSizeImage = kTargetStride * kTargetHeight;
    std::memcpy(p, &h, sizeof h);
    // Bottom-up in and out: negative strides from the top rows.
    const std::uint8_t* in[4] = {src.bits() + std::size_t{kStride} * (kHeight - 1)};
    const int inStride[4] = {-kStride};
    std::uint8_t* dst[4] = {p + 40 + std::size_t{kTargetStride} * (kTargetHeight - 1)};
    const int dstStride[4] = {-kTargetStride};
    benchmark::DoNotOptimize(sws_scale(ctx, in, inStride, 0, kHeight, dst, dstStride));
    GlobalUnlock(out);
    sws_freeContext(ctx);
    GlobalFree(out);
  }
}
BENCHMARK(BM_SwscaleDirect)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
