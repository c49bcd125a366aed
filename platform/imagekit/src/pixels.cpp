// Pixel buffers of the kit and its scaling: whole-number area reductions
// here, everything else through libswscale with per-thread contexts.

#include "pixels.h"

#include "box_average.h"

#include <cstring>
#include <string>
#include <vector>

#include <kernel/errors.h>

#include "sws_library.h"

namespace kelvor::imagekit::detail {

namespace {

// Without the full-chroma flags libswscale routes RGB through subsampled
// chroma and smears colour edges; without accurate rounding large
// reductions drift (a uniform 100 came out as 88 at 4096:1). Both are part
// of the filter, not an option.
constexpr int kExactRgbFlags = SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND;

int SwsFilter(Filter f) {
  switch (f) {
    case Filter::Point:
      return SWS_POINT;
    case Filter::Bilinear:
      return SWS_BILINEAR;
    case Filter::Bicubic:
      return SWS_BICUBIC;
    case Filter::Area:
      return SWS_AREA;
  }
  return SWS_AREA;
}

// Reductions by this factor or more may make libswscale chain inner
// contexts, which only take the whole picture in one call (a sliced call
// crashed it at 4096:1). Its filters stay far below the size that makes it
// chain under this factor, so only then is the last row fed as a slice of
// its own; beyond it the rows are copied whole into a padded buffer.
constexpr std::int64_t kSliceSafeRatio = 64;

// Contexts kept per thread. A control asks for one thumbnail size at a
// time, so a handful covers it changing sizes or filters back and forth;
// each context holds filter tables and line buffers for its sizes, so not
// more are kept.
constexpr std::size_t kCachedContexts = 4;
// Contexts for sides above this are made for the call and freed: their
// buffers grow with the sides and would stay held by the thread.
constexpr std::int32_t kMaxCachedSide = 8192;

// Frees a context of the scaler module's (none exist before it loaded).
void FreeContext(SwsContext* c) {
  if (c != nullptr) Sws()->sws_freeContext(c);
}

struct ContextKey {
  std::int32_t srcWidth, srcHeight, dstWidth, dstHeight;
  Filter filter;
  bool operator==(const ContextKey&) const = default;
};

// The thread's last few contexts, most recently used first; freed when the
// thread ends (for the main thread, at exit).
class ContextCache {
 public:
  ContextCache() = default;
  ContextCache(const ContextCache&) = delete;
  ContextCache& operator=(const ContextCache&) = delete;
  ~ContextCache() {
    for (std::size_t i = 0; i < used_; ++i) FreeContext(entries_[i].context);
  }

  // The context for key, made when missing (nullptr when libswscale can
  // make none); the cache keeps it.
  SwsContext* Get(const ContextKey& key) {
    for (std::size_t i = 0; i < used_; ++i)
      if (entries_[i].key == key) {
        const Entry hit = entries_[i];
        for (std::size_t j = i; j > 0; --j) entries_[j] = entries_[j - 1];
        entries_[0] = hit;
        return hit.context;
      }
    SwsContext* made = Make(key);
    if (made == nullptr) return nullptr;
    if (used_ == kCachedContexts) FreeContext(entries_[--used_].context);
    for (std::size_t j = used_; j > 0; --j) entries_[j] = entries_[j - 1];
    entries_[0] = Entry{key, made};
    ++used_;
    return made;
  }

  // Frees the context for key, so a scale that went wrong cannot leave a
  // context in an unknown state for the next one.
  void Drop(const ContextKey& key) {
    for (std::size_t i = 0; i < used_; ++i)
      if (entries_[i].key == key) {
        FreeContext(entries_[i].context);
        for (std::size_t j = i + 1; j < used_; ++j) entries_[j - 1] = entries_[j];
        --used_;
        return;
      }
  }

  // A context for key: libswscale turns some filters down for some
  // extreme shapes (bilinear for 514 x 1 to 5 x 63), the next filter in
  // quality order then does it. The caller owns it.
  static SwsContext* Make(const ContextKey& key) {
    const SwsLibrary* sws = Sws();
    if (sws == nullptr) return nullptr;
    for (const Filter f : {key.filter, Filter::Area, Filter::Bicubic, Filter::Point}) {
      SwsContext* c = sws->sws_getContext(key.srcWidth, key.srcHeight, AV_PIX_FMT_BGR24, key.dstWidth, key.dstHeight,
                                     AV_PIX_FMT_BGR24, SwsFilter(f) | kExactRgbFlags, nullptr, nullptr, nullptr);
      if (c != nullptr) return c;
    }
    return nullptr;
  }

 private:
  struct Entry {
    ContextKey key;
    SwsContext* context;
  };
  Entry entries_[kCachedContexts] = {};
  std::size_t used_ = 0;
};

thread_local ContextCache t_contexts;

bool Cacheable(const ContextKey& k) {
  return k.srcWidth <= kMaxCachedSide && k.srcHeight <= kMaxCachedSide && k.dstWidth <= kMaxCachedSide &&
         k.dstHeight <= kMaxCachedSide;
}

// A context for key, from the thread's cache or made for this call alone.
class ScaleContext {
 public:
  explicit ScaleContext(const ContextKey& key)
      : key_(key), cached_(Cacheable(key)), context_(cached_ ? t_contexts.Get(key) : ContextCache::Make(key)) {}
  ScaleContext(const ScaleContext&) = delete;
  ScaleContext& operator=(const ScaleContext&) = delete;
  ~ScaleContext() {
    if (!cached_) FreeContext(context_);
  }
  [[nodiscard]] SwsContext* get() const { return context_; }
  void Discard() {
    if (cached_) t_contexts.Drop(key_);
    cached_ = false;
    context_ = nullptr;
  }

 private:
  ContextKey key_;
  bool cached_;
  SwsContext* context_;
};

}  // namespace

Expected<PixelBuffer> AllocatePixels(std::int32_t width, std::int32_t height, bool zero) {
  PixelBuffer b;
  b.width = width;
  b.height = height;
  b.stride = static_cast<std::uint32_t>(Bgr24Stride(width));
  const std::size_t rowsBytes = std::size_t{b.stride} * static_cast<std::size_t>(height);
  b.bytes = rowsBytes + kScaleReadSlack;
  auto* p = static_cast<std::uint8_t*>(zero ? std::calloc(1, b.bytes) : std::malloc(b.bytes));
  if (p == nullptr)
    return Error{ERROR_NOT_ENOUGH_MEMORY, "allocate pixels",
                 "no memory for " + std::to_string(width) + " x " + std::to_string(height) + " pixels", 0};
  if (!zero) std::memset(p + rowsBytes, 0, kScaleReadSlack);
  b.data.reset(p);
  return b;
}

void CopyRows(const Rows& src, PixelBuffer& dst) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(src.width);
  for (std::int32_t y = 0; y < src.height; ++y)
    std::memcpy(dst.data.get() + std::size_t{dst.stride} * static_cast<std::size_t>(y), src.top + src.stride * y,
                rowBytes);
}

Expected<bool> Scale(const Rows& src, PixelBuffer& dst, Filter filter) {
  const auto what = [&] {
    return std::to_string(src.width) + " x " + std::to_string(src.height) + " to " + std::to_string(dst.width) +
           " x " + std::to_string(dst.height);
  };
  if (filter == Filter::Area && BoxAverageFits(src, dst)) return BoxAverage(src, dst);
  if (const char* failure = nullptr; Sws(&failure) == nullptr)
    return Error{ERROR_NOT_SUPPORTED, "resize", std::string(failure) + ", so it cannot scale " + what(), 0};
  ScaleContext ctx(ContextKey{src.width, src.height, dst.width, dst.height, filter});
  if (ctx.get() == nullptr) return Error{ERROR_NOT_ENOUGH_MEMORY, "resize", "libswscale cannot scale " + what(), 0};

  std::uint8_t* dstPlanes[4] = {dst.data.get(), nullptr, nullptr, nullptr};
  const int dstStrides[4] = {static_cast<int>(dst.stride), 0, 0, 0};
  const int srcStride = static_cast<int>(src.stride);  // |stride| <= 4 * kMaxSide
  int produced = 0;
  auto slice = [&](const std::uint8_t* first, int stride, int y, int rows) {
    const std::uint8_t* planes[4] = {first, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    const int n = Sws()->sws_scale(ctx.get(), planes, strides, y, rows, dstPlanes, dstStrides);
    if (n > 0) produced += n;
  };

  const std::size_t rowBytes = 3 * static_cast<std::size_t>(src.width);
  const std::uint8_t* lastInMemory = src.stride > 0 ? src.top + src.stride * (src.height - 1) : src.top;
  const bool mayChain = std::int64_t{src.width} >= kSliceSafeRatio * dst.width ||
                        std::int64_t{src.height} >= kSliceSafeRatio * dst.height;
  if (static_cast<std::size_t>(src.end - lastInMemory) >= rowBytes + kScaleReadSlack) {
    slice(src.top, srcStride, 0, src.height);
  } else if (mayChain) {
    auto copy = AllocatePixels(src.width, src.height, /*zero=*/false);
    if (!copy) return copy.error();
    CopyRows(src, *copy);
    slice(copy->data.get(), static_cast<int>(copy->stride), 0, src.height);
  } else {
    // The rows of a packed DIB end with its block: the row stored last is
    // scaled from a copy with room after it, as its own slice.
    std::vector<std::uint8_t> padded(rowBytes + kScaleReadSlack);
    std::memcpy(padded.data(), lastInMemory, rowBytes);
    if (src.stride > 0) {
      if (src.height > 1) slice(src.top, srcStride, 0, src.height - 1);
      slice(padded.data(), srcStride, src.height - 1, 1);
    } else {
      slice(padded.data(), srcStride, 0, 1);
      if (src.height > 1) slice(src.top + src.stride, srcStride, 1, src.height - 1);
    }
  }
  if (produced != dst.height) {
    ctx.Discard();
    return Error{ERROR_NOT_ENOUGH_MEMORY, "resize",
                 "libswscale made " + std::to_string(produced) + " rows scaling " + what(), 0};
  }
  return true;
}

}  // namespace kelvor::imagekit::detail
