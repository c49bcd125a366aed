// Draws the pictures of the language libraries at build time, so that the
// repository holds their design as code rather than as binary files:
//   filetype.ico  the AVI file-type icon: a strip of film with two frames
//                 of a little landscape (32x32 and 16x16, 32-bit with alpha)
//   toolbox.bmp   the control's toolbox picture, the same strip on the
//                 toolbox grey (16x15, 24-bit)
//
// Usage: kelvor_lang_art <output folder>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <kernel/dib.h>

namespace {

// The design is drawn in a square of this many units whatever the output
// size; every coordinate below is in these units.
constexpr double kDesign = 32.0;
// Samples per pixel side: enough for smooth edges on shapes this simple.
constexpr int kSamples = 4;

struct Rgba {  // straight colour, alpha 0..1
  double r = 0, g = 0, b = 0, a = 0;
};

Rgba Opaque(double r, double g, double b) { return {r, g, b, 1.0}; }

Rgba Mix(const Rgba& p, const Rgba& q, double t) {
  return {p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

bool InRoundedRect(double x, double y, double left, double top, double right, double bottom, double radius) {
  if (x < left || x >= right || y < top || y >= bottom) return false;
  const double cx = std::clamp(x, left + radius, right - radius);
  const double cy = std::clamp(y, top + radius, bottom - radius);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// One frame of the film: sky, a rolling hill and the sun. u and v run from
// 0 to 1 across the frame; sunX moves the sun between frames, so the strip
// reads as motion.
Rgba FramePicture(double u, double v, double sunX) {
  const double sunY = 0.32;
  const double sunR = 0.16;
  const double horizon = 0.64 - 0.10 * std::sin(3.14159265358979 * (u * 1.4 + 0.15));
  if (v >= horizon) {
    const double depth = std::clamp((v - horizon) / (1.0 - horizon + 1e-9), 0.0, 1.0);
    return Mix(Opaque(92, 178, 74), Opaque(40, 112, 48), depth);
  }
  if ((u - sunX) * (u - sunX) + (v - sunY) * (v - sunY) <= sunR * sunR) return Opaque(255, 214, 64);
  return Mix(Opaque(66, 132, 222), Opaque(170, 212, 248), std::clamp(v / horizon, 0.0, 1.0));
}

// The colour of the design at a point. small selects the 16-pixel variant:
// fewer, larger sprocket holes and one frame, since finer detail would
// blur into grey at that size.
Rgba Sample(double x, double y, bool small) {
  constexpr double kLeft = 1.5, kRight = 30.5, kTop = 5.0, kBottom = 27.0;
  if (!InRoundedRect(x, y, kLeft, kTop, kRight, kBottom, 2.5)) return {};

  // Sprocket holes are punched through: transparent.
  // The small variant keeps its holes and frame on whole pixels (2 units
  // each) so that they stay crisp.
  const double holeW = 2.0;
  const double holeH = small ? 2.0 : 2.5;
  const double period = small ? 6.0 : 4.0;
  const int holes = small ? 4 : 7;
  // Centred along the strip.
  const double firstHole = kLeft + (kRight - kLeft - (holes - 1) * period - holeW) / 2.0;
  const double topHoles = small ? 6.0 : kTop + 2.0;
  const double bottomHoles = small ? 24.0 : kBottom - 2.0 - holeH;
  for (const double holeTop : {topHoles, bottomHoles}) {
    for (int i = 0; i < holes; ++i) {
      const double hl = firstHole + i * period;
      if (InRoundedRect(x, y, hl, holeTop, hl + holeW, holeTop + holeH, 0.6)) return {};
    }
  }

  struct Frame {
    double left, top, right, bottom, sunX;
  };
  const std::array<Frame, 2> frames = small ? std::array<Frame, 2>{{{4.0, 10.0, 28.0, 22.0, 0.3}, {0, 0, 0, 0, 0}}}
                                            : std::array<Frame, 2>{{{4.5, 11.0, 15.5, 21.0, 0.3},
                                                                    {16.5, 11.0, 27.5, 21.0, 0.62}}};
  for (const Frame& f : frames) {
    if (f.right <= f.left) continue;
    if (x >= f.left && x < f.right && y >= f.top && y < f.bottom)
      return FramePicture((x - f.left) / (f.right - f.left), (y - f.top) / (f.bottom - f.top), f.sunX);
  }

  // The film itself, a shade lighter along its edge so that it stands out
  // on dark backgrounds too.
  if (!InRoundedRect(x, y, kLeft + 0.8, kTop + 0.8, kRight - 0.8, kBottom - 0.8, 1.8)) return Opaque(96, 96, 108);
  return Opaque(38, 38, 44);
}

// Top-down rows of B | G<<8 | R<<16 | A<<24.
std::vector<std::uint32_t> Render(int side) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(side) * side);
  const double scale = kDesign / side;
  const bool small = side < 24;
  for (int py = 0; py < side; ++py) {
    for (int px = 0; px < side; ++px) {
      // Average premultiplied samples, then back to straight colour.
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Rgba c = Sample((px + (sx + 0.5) / kSamples) * scale, (py + (sy + 0.5) / kSamples) * scale, small);
          r += c.r * c.a;
          g += c.g * c.a;
          b += c.b * c.a;
          a += c.a;
        }
      }
      std::uint32_t out = 0;
      if (a > 0) {
        auto channel = [](double v) { return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 255.0))); };
        const double alpha = a / (kSamples * kSamples);
        out = channel(b / a) | channel(g / a) << 8 | channel(r / a) << 16 | channel(alpha * 255.0) << 24;
      }
      pixels[static_cast<std::size_t>(py) * side + px] = out;
    }
  }
  return pixels;
}

class Bytes {
 public:
  void U8(unsigned v) { m_data.push_back(static_cast<std::uint8_t>(v)); }
  void U16(unsigned v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void Append(const Bytes& other) { m_data.insert(m_data.end(), other.m_data.begin(), other.m_data.end()); }
  [[nodiscard]] std::size_t Size() const { return m_data.size(); }
  [[nodiscard]] const std::vector<std::uint8_t>& Data() const { return m_data; }

 private:
  std::vector<std::uint8_t> m_data;
};

void InfoHeader(Bytes& out, int width, int height, int bits, std::uint32_t imageSize) {
  out.U32(kelvor::kDibInfoHeaderBytes);
  out.U32(static_cast<std::uint32_t>(width));
  out.U32(static_cast<std::uint32_t>(height));
  out.U16(1);
  out.U16(static_cast<unsigned>(bits));
  out.U32(BI_RGB);
  out.U32(imageSize);
  out.U32(0);
  out.U32(0);
  out.U32(0);
  out.U32(0);
}

// One .ico image: 32-bit colour rows bottom-up, then the AND mask, which
// readers that ignore alpha use for transparency.
Bytes IconImage(int side) {
  const std::vector<std::uint32_t> pixels = Render(side);
  const auto maskStride = static_cast<std::size_t>(kelvor::DibStride(static_cast<std::uint64_t>(side), 1));
  const auto colourBytes = static_cast<std::uint32_t>(side * side * 4);
  const auto maskBytes = static_cast<std::uint32_t>(maskStride * side);
  Bytes out;
  InfoHeader(out, side, side * 2, 32, colourBytes + maskBytes);
  for (int row = side - 1; row >= 0; --row)
    for (int x = 0; x < side; ++x) out.U32(pixels[static_cast<std::size_t>(row) * side + x]);
  for (int row = side - 1; row >= 0; --row) {
    std::vector<std::uint8_t> mask(maskStride, 0);
    for (int x = 0; x < side; ++x)
      if ((pixels[static_cast<std::size_t>(row) * side + x] >> 24) == 0) mask[x / 8] |= 0x80 >> (x % 8);
    for (const std::uint8_t b : mask) out.U8(b);
  }
  return out;
}

Bytes IconFile() {
  const std::array<int, 2> sides = {32, 16};
  std::vector<Bytes> images;
  for (const int side : sides) images.push_back(IconImage(side));
  Bytes out;
  out.U16(0);  // reserved
  out.U16(1);  // icon
  out.U16(static_cast<unsigned>(sides.size()));
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(sides.size());
  for (std::size_t i = 0; i < sides.size(); ++i) {
    out.U8(static_cast<unsigned>(sides[i]));
    out.U8(static_cast<unsigned>(sides[i]));
    out.U8(0);  // no palette
    out.U8(0);
    out.U16(1);   // planes
    out.U16(32);  // bits
    out.U32(static_cast<std::uint32_t>(images[i].Size()));
    out.U32(offset);
    offset += static_cast<std::uint32_t>(images[i].Size());
  }
  for (const Bytes& image : images) out.Append(image);
  return out;
}

// The classic toolbox picture: 16x15, opaque, on the toolbox's light grey.
Bytes ToolboxBitmap() {
  constexpr int kWidth = 16, kHeight = 15;
  const std::vector<std::uint32_t> pixels = Render(16);  // the last row is empty; it is dropped
  constexpr auto stride = static_cast<std::size_t>(kelvor::DibStride(kWidth, 24));
  const auto imageBytes = static_cast<std::uint32_t>(stride * kHeight);
  Bytes out;
  out.U8('B');
  out.U8('M');
  out.U32(14 + kelvor::kDibInfoHeaderBytes + imageBytes);
  out.U32(0);
  out.U32(14 + kelvor::kDibInfoHeaderBytes);
  InfoHeader(out, kWidth, kHeight, 24, imageBytes);
  constexpr double kGrey = 192.0;
  for (int row = kHeight - 1; row >= 0; --row) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(row) * kWidth + x];
      const double alpha = (p >> 24) / 255.0;
      for (const int shift : {0, 8, 16})
        out.U8(static_cast<unsigned>(std::lround(((p >> shift) & 0xFF) * alpha + kGrey * (1.0 - alpha))));
    }
    for (std::size_t pad = kWidth * 3; pad < stride; ++pad) out.U8(0);
  }
  return out;
}

bool Write(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.Data().data()), static_cast<std::streamsize>(bytes.Size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "kelvor_lang_art: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvor_lang_art <output folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  const bool ok = Write(folder + "/filetype.ico", IconFile()) && Write(folder + "/toolbox.bmp", ToolboxBitmap());
  return ok ? 0 : 1;
}
