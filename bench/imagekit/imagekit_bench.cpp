// bench_imagekit: reducing a 640x480 24-bit bottom-up DIB to 160x120,
// through the kit (Init, Load, Resize, Export, Free: the control's resize
// step) and through libswscale directly on the same rows, writing a packed
// DIB into a new global block. Argument 0 is the area reduction (the kit's
// own block mean, this being exactly 4:1), argument 1 the bilinear one
// (libswscale in the kit too). The direct calls make a new context per
// frame, as a plain caller does, or reuse one, as the kit does; the planar
// one is the GBRP route the kit does not take (it measured slower). The
// kit should stay within 10% of the direct call with a reused context.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include <imagekit/imagekit.h>
#include <kernel/memory.h>

namespace {

constexpr int kWidth = 640, kHeight = 480, kTargetWidth = 160, kTargetHeight = 120;
constexpr int kStride = kWidth * 3, kTargetStride = kTargetWidth * 3;
// The flags the kit uses with its area filter (quality word 1) and its
// bilinear one (quality word 0); benchmark argument 1 picks the second.
constexpr int kExactRgbFlags = SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND;
constexpr int kAreaFlags = SWS_AREA | kExactRgbFlags;
constexpr int kFilterFlags[2] = {kAreaFlags, SWS_BILINEAR | kExactRgbFlags};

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
  const std::uint32_t quality = state.range(0) == 0 ? 1 : 0;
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
BENCHMARK(BM_KitResizeStep)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SwscaleDirect(benchmark::State& state) {
  const Source src;
  for (auto _ : state) {
    SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kTargetWidth, kTargetHeight,
                                     AV_PIX_FMT_BGR24, kFilterFlags[state.range(0)], nullptr, nullptr, nullptr);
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
BENCHMARK(BM_SwscaleDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A new DIB block with a 40-byte header for the target; its pixels start 40 bytes in.
HGLOBAL NewTargetDib(std::uint8_t** pixels) {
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
  *pixels = p + 40;
  return out;
}

// The same call with one context made before the loop, as the kit keeps
// its contexts between calls.
void BM_SwscaleDirectReusedContext(benchmark::State& state) {
  const Source src;
  SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kTargetWidth, kTargetHeight,
                                   AV_PIX_FMT_BGR24, kFilterFlags[state.range(0)], nullptr, nullptr, nullptr);
  for (auto _ : state) {
    std::uint8_t* p = nullptr;
    const HGLOBAL out = NewTargetDib(&p);
    const std::uint8_t* in[4] = {src.bits() + std::size_t{kStride} * (kHeight - 1)};
    const int inStride[4] = {-kStride};
    std::uint8_t* dst[4] = {p + std::size_t{kTargetStride} * (kTargetHeight - 1)};
    const int dstStride[4] = {-kTargetStride};
    benchmark::DoNotOptimize(sws_scale(ctx, in, inStride, 0, kHeight, dst, dstStride));
    GlobalUnlock(out);
    GlobalFree(out);
  }
  sws_freeContext(ctx);
}
BENCHMARK(BM_SwscaleDirectReusedContext)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The planar route: BGR24 unpacked into three planes, scaled GBRP to GBRP
// (no colour conversion inside libswscale) with a reused context, packed
// back into the DIB.
void BM_SwscalePlanarRgb(benchmark::State& state) {
  const Source src;
  SwsContext* ctx = sws_getContext(kWidth, kHeight, AV_PIX_FMT_GBRP, kTargetWidth, kTargetHeight, AV_PIX_FMT_GBRP,
                                   kAreaFlags, nullptr, nullptr, nullptr);
  constexpr std::size_t kPlane = std::size_t{kWidth} * kHeight;
  constexpr std::size_t kTargetPlane = std::size_t{kTargetWidth} * kTargetHeight;
  std::vector<std::uint8_t> planes(3 * kPlane + 64), scaled(3 * kTargetPlane + 64);
  for (auto _ : state) {
    // GBRP plane order: green, blue, red.
    std::uint8_t* g = planes.data();
    std::uint8_t* b = g + kPlane;
    std::uint8_t* r = b + kPlane;
    for (int y = 0; y < kHeight; ++y) {
      const std::uint8_t* row = src.bits() + std::size_t{kStride} * (kHeight - 1 - y);
      const std::size_t at = std::size_t{kWidth} * y;
      for (int x = 0; x < kWidth; ++x) {
        b[at + x] = row[3 * x];
        g[at + x] = row[3 * x + 1];
        r[at + x] = row[3 * x + 2];
      }
    }
    const std::uint8_t* in[4] = {g, b, r, nullptr};
    const int inStride[4] = {kWidth, kWidth, kWidth, 0};
    std::uint8_t* sg = scaled.data();
    std::uint8_t* sb = sg + kTargetPlane;
    std::uint8_t* sr = sb + kTargetPlane;
    std::uint8_t* outPlanes[4] = {sg, sb, sr, nullptr};
    const int outStride[4] = {kTargetWidth, kTargetWidth, kTargetWidth, 0};
    benchmark::DoNotOptimize(sws_scale(ctx, in, inStride, 0, kHeight, outPlanes, outStride));
    std::uint8_t* p = nullptr;
    const HGLOBAL out = NewTargetDib(&p);
    for (int y = 0; y < kTargetHeight; ++y) {
      std::uint8_t* row = p + std::size_t{kTargetStride} * (kTargetHeight - 1 - y);
      const std::size_t at = std::size_t{kTargetWidth} * y;
      for (int x = 0; x < kTargetWidth; ++x) {
        row[3 * x] = sb[at + x];
        row[3 * x + 1] = sg[at + x];
        row[3 * x + 2] = sr[at + x];
      }
    }
    GlobalUnlock(out);
    GlobalFree(out);
  }
  sws_freeContext(ctx);
}
BENCHMARK(BM_SwscalePlanarRgb)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
