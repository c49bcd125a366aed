// The own YUV to BGR converter against libswscale itself, configured as
// the decoder configures it: every (Y, U, V) triple in 4:2:0, limited and
// full range, BT.601 and BT.709; 4:2:2 and widths the vector loop leaves a
// tail of on pseudo-random pictures; a bottom-up destination. And the
// 4-byte RGB row copy.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "to_bgr.h"

namespace {

using kelvor::avi::Bgr32RowToBgr24;
using kelvor::avi::MakeYuvBgrTable;
using kelvor::avi::YuvToBgr24;

struct Planes {
  int width = 0, height = 0, chromaShift = 1;
  std::vector<std::uint8_t> y, u, v;
  int ChromaWidth() const { return width / 2; }
  int ChromaHeight() const { return height >> chromaShift; }
  void Size(int w, int h, int shift) {
    width = w;
    height = h;
    chromaShift = shift;
    y.assign(static_cast<std::size_t>(w) * h, 0);
    u.assign(static_cast<std::size_t>(ChromaWidth()) * ChromaHeight(), 0);
    v.assign(u.size(), 0);
  }
};

// libswscale's picture of p, as the decoder's scaler is made.
std::vector<std::uint8_t> Swscale(const Planes& p, bool full, int colorspace, bool bottomUp) {
  const AVPixelFormat fmt = p.chromaShift ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV422P;
  SwsContext* c = sws_alloc_context();
  EXPECT_NE(c, nullptr);
  av_opt_set_int(c, "srcw", p.width, 0);
  av_opt_set_int(c, "srch", p.height, 0);
  av_opt_set_pixel_fmt(c, "src_format", fmt, 0);
  av_opt_set_int(c, "dstw", p.width, 0);
  av_opt_set_int(c, "dsth", p.height, 0);
  av_opt_set_pixel_fmt(c, "dst_format", AV_PIX_FMT_BGR24, 0);
  av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(c, "src_range", full ? 1 : 0, 0);
  av_opt_set_int(c, "dst_range", 1, 0);
  EXPECT_GE(sws_init_context(c, nullptr, nullptr), 0);
  if (colorspace != SWS_CS_DEFAULT)
    sws_setColorspaceDetails(c, sws_getCoefficients(colorspace), full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT),
                             1, 0, 1 << 16, 1 << 16);
  const int rowBytes = 3 * p.width;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(rowBytes) * p.height);
  const std::uint8_t* src[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
  const int srcStride[4] = {p.width, p.ChromaWidth(), p.ChromaWidth(), 0};
  std::uint8_t* dst[4] = {bottomUp ? out.data() + out.size() - rowBytes : out.data(), nullptr, nullptr, nullptr};
  const int dstStride[4] = {bottomUp ? -rowBytes : rowBytes, 0, 0, 0};
  EXPECT_EQ(sws_scale(c, src, srcStride, 0, p.height, dst, dstStride), p.height);
  sws_freeContext(c);
  return out;
}

std::vector<std::uint8_t> Ours(const Planes& p, bool full, int colorspace, bool bottomUp) {
  const std::ptrdiff_t rowBytes = 3 * p.width;
  // One byte of guard after the picture: a row written long shows there.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(rowBytes) * p.height + 1, 0xA5);
  const std::uint8_t* planes[3] = {p.y.data(), p.u.data(), p.v.data()};
  const int strides[3] = {p.width, p.ChromaWidth(), p.ChromaWidth()};
  YuvToBgr24(MakeYuvBgrTable(sws_getCoefficients(colorspace), full), planes, strides, p.width, p.height,
             p.chromaShift, bottomUp ? out.data() + out.size() - 1 - rowBytes : out.data(),
             bottomUp ? -rowBytes : rowBytes);
  EXPECT_EQ(out.back(), 0xA5) << "written past the picture";
  out.pop_back();
  return out;
}

// The first differing byte, or -1.
long long FirstDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<long long>(i);
  return -1;
}

struct Matrix {
  const char* name;
  int colorspace;
};
constexpr Matrix kMatrices[] = {{"BT.601", SWS_CS_DEFAULT}, {"BT.709", SWS_CS_ITU709}};

// 4096 x 4096 4:2:0: chroma sample k is one of 64 for the pair (U, V) =
// (k / 64 % 256, k / 64 / 256), and its four pixels take Y = 4 * (k % 64) +
// 0..3, so every triple appears once.
TEST(YuvBgr, EveryTripleIsLibswscalesToTheByte) {
  Planes p;
  p.Size(4096, 4096, 1);
  const int cw = p.ChromaWidth();
  for (int r = 0; r < p.ChromaHeight(); ++r)
    for (int c = 0; c < cw; ++c) {
      const std::size_t k = static_cast<std::size_t>(r) * cw + c;
      const std::size_t pair = k / 64;
      p.u[k] = static_cast<std::uint8_t>(pair & 0xFF);
      p.v[k] = static_cast<std::uint8_t>(pair >> 8);
    }
  for (int r = 0; r < p.height; ++r)
    for (int c = 0; c < p.width; ++c) {
      const std::size_t k = static_cast<std::size_t>(r / 2) * cw + c / 2;
      p.y[static_cast<std::size_t>(r) * p.width + c] = static_cast<std::uint8_t>(4 * (k % 64) + 2 * (r % 2) + c % 2);
    }
  for (const Matrix& m : kMatrices)
    for (const bool full : {false, true}) {
      SCOPED_TRACE(std::string(m.name) + (full ? " full range" : " limited range"));
      EXPECT_EQ(FirstDifference(Ours(p, full, m.colorspace, false), Swscale(p, full, m.colorspace, false)), -1);
    }
}

// Random pictures: 4:2:2 and 4:2:0, widths with and without a tail for the
// 32-pixel steps, top-down and bottom-up.
TEST(YuvBgr, ChromaLayoutsWidthsAndRowOrderMatch) {
  struct Case {
    int width, height, chromaShift;
  };
  std::mt19937 random(12);
  for (const Case& c : {Case{1024, 512, 0}, Case{80, 6, 0}, Case{80, 6, 1}, Case{48, 2, 1}, Case{16, 4, 0}}) {
    Planes p;
    p.Size(c.width, c.height, c.chromaShift);
    for (auto* plane : {&p.y, &p.u, &p.v})
      for (std::uint8_t& b : *plane) b = static_cast<std::uint8_t>(random());
    for (const Matrix& m : kMatrices)
      for (const bool full : {false, true})
        for (const bool bottomUp : {false, true}) {
          SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) +
                       (c.chromaShift ? " 4:2:0 " : " 4:2:2 ") + m.name + (full ? " full" : " limited") +
                       (bottomUp ? " bottom-up" : " top-down"));
          EXPECT_EQ(FirstDifference(Ours(p, full, m.colorspace, bottomUp), Swscale(p, full, m.colorspace, bottomUp)),
                    -1);
        }
  }
}

// 4-byte pixels in both channel orders, every width up to a few vector
// steps with its tail: each pixel's three bytes in place, nothing past them.
TEST(Bgr32Rows, EveryWidthKeepsItsBytesAndStaysInTheRow) {
  std::mt19937 random(7);
  for (int width = 1; width <= 70; ++width)
    for (const bool swap : {false, true}) {
      SCOPED_TRACE(std::to_string(width) + (swap ? " RGB0" : " BGR0"));
      std::vector<std::uint8_t> in(4 * static_cast<std::size_t>(width));
      for (std::uint8_t& b : in) b = static_cast<std::uint8_t>(random());
      std::vector<std::uint8_t> out(3 * static_cast<std::size_t>(width) + 16, 0xA5);
      Bgr32RowToBgr24(in.data(), width, swap, out.data());
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* px = &in[4 * static_cast<std::size_t>(x)];
        const std::uint8_t want[3] = {px[swap ? 2 : 0], px[1], px[swap ? 0 : 2]};
        ASSERT_EQ(std::memcmp(&out[3 * static_cast<std::size_t>(x)], want, 3), 0) << "pixel " << x;
      }
      for (std::size_t i = 3 * static_cast<std::size_t>(width); i < out.size(); ++i)
        ASSERT_EQ(out[i], 0xA5) << "written past the row at " << i;
    }
}

}  // namespace
