// Writes the seed corpora of the AVI fuzz targets, small files made with the
// tests' AVI writer: every layout the reader knows (idx1 relative, absolute
// and missing, rec lists, OpenDML with an AVIX continuation) and every
// built-in codec, with palette changes and dropped frames; and raw RLE
// inputs for the decompressor target.
// usage: make_seeds AVI_DIR RLE_DIR
#include <cstdio>
#include <string>
#include <vector>

#include "support/avi_writer.h"

using namespace avitest;

namespace {

// Values of a bitmap header's compression field. They are not the kind byte of RleInput, which
// indexes the RLE target's own table.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;

// Evenly spaced greys from black to white. n must be at least 2, because the step divides by n -
// 1: with n = 16, entry 1 is 255 / 15 = 17, giving 0x111111.
std::vector<std::uint32_t> Grey(unsigned n) {
  std::vector<std::uint32_t> t;
  for (unsigned i = 0; i < n; ++i) t.push_back((i * 255 / (n - 1)) * 0x010101u);
  return t;
}

Stream Video(Bytes format) {
  Stream v;
  v.format = std::move(format);
  return v;
}

Stream Audio() {
  Stream a;
  a.type = Fcc("auds");
  a.format = WaveFormat(1, 1, 8000);
  a.sampleSize = 2;
  a.rate = 8000;
  return a;
}

// Frames of w x h at depth bits (uncompressed, rows padded to 4 bytes).
std::vector<Chunk> RawFrames(int w, int h, int bits, int frames, int stream = 0) {
  // Six pixels at 24 bits are 144 bits: (144 + 31) / 32 = 5 words, so 20 bytes a row.
  const std::size_t stride = static_cast<std::size_t>((w * bits + 31) / 32 * 4);
  std::vector<Chunk> c;
  for (int f = 0; f < frames; ++f) {
    Bytes d(stride * static_cast<std::size_t>(h));
    // The cast wraps the pattern at 256; the frame term shifts it by 13, so consecutive frames
    // differ.
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 7 + f * 13);
    c.push_back({stream, "db", d, true});
  }
  return c;
}

// RLE8 frames: a key frame of runs and literals, then deltas.
std::vector<Chunk> Rle8Frames() {
  // 4, 1 is a run of four pixels of index 1; 0, 3 announces three literal indices, followed by a
  // zero that pads them to an even count; 0, 0 ends the row. In the third chunk 0, 2, 1, 1 moves
  // one right and one up before a run of two 9s. The empty chunk is a dropped frame.
  return {{0, "dc", {4, 1, 0, 3, 1, 2, 3, 0, 0, 0, 2, 7, 9, 0, 0, 4, 5, 0, 1}, true},
          {0, "pc", {0, 2, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0}, false},
          {0, "dc", {0, 2, 1, 1, 2, 9, 0, 1}, false},
          {0, "dc", {}, false},
          {0, "dc", {0, 2, 3, 0, 1, 8, 0, 0, 8, 3, 0, 1}, false},
          {0, "dc", {8, 5, 0, 0, 8, 6, 0, 0, 8, 7, 0, 0, 8, 4, 0, 1}, true}};
}

std::vector<Chunk> Rle4Frames() {
  // A run alternates the two nibbles of its byte, so 8, 0x12 gives 1 2 1 2 and so on. The literal
  // of five pixels takes three bytes, the last nibble unused, and a zero byte keeps the codes on
  // an even offset. The palette chunk changes one entry, number 1.
  return {{0, "dc", {8, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 0, 0, 2, 0x9A, 0, 1}, true},
          {0, "dc", {0, 2, 2, 1, 3, 0xFF, 0, 1}, false},
          {0, "pc", {1, 1, 0, 0, 10, 20, 30, 0}, false},
          {0, "dc", {}, false},
          {0, "dc", {16, 0x11, 0, 0, 16, 0x22, 0, 0, 16, 0x33, 0, 0, 16, 0x44, 0, 1}, true}};
}

// A failure is reported here and returned; main gathers the results with &=, so the remaining
// seeds are still written.
bool Save(const std::string& dir, const std::string& name, const Bytes& data) {
  const std::string path = dir + "/" + name;
  if (WriteFile(path, data)) return true;
  std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
  return false;
}

// A raw input of the RLE target: kind, width, height, flags, chunk.
Bytes RleInput(std::uint8_t kind, std::uint16_t w, std::uint16_t h, const Bytes& chunk) {
  // Sides are stored less one, low byte first, because the target adds 1 back: 16 is stored as 15,
  // 0. Flags 0 means bottom-up rows and no colours-used count.
  Bytes b = {kind, static_cast<std::uint8_t>(w - 1), static_cast<std::uint8_t>((w - 1) >> 8),
             static_cast<std::uint8_t>(h - 1), static_cast<std::uint8_t>((h - 1) >> 8), 0};
  b.insert(b.end(), chunk.begin(), chunk.end());
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds AVI_DIR RLE_DIR\n");
    return 2;
  }
  const std::string avi = argv[1], rle = argv[2];
  bool ok = true;
  Options plain;
  Options absolute;
  absolute.idx1 = Idx1::Absolute;
  Options none;
  none.idx1 = Idx1::None;
  Options rec;
  rec.recLists = true;
  Options odml;
  odml.odml = true;
  odml.avixFrom = 2;

  const Stream rgb24 = Video(BitmapFormat(6, 4, 24, kRgb));
  // This file and the next two hold the same frames and differ only in their idx1 option.
  ok &= Save(avi, "rgb24.avi", BuildAvi({rgb24}, RawFrames(6, 4, 24, 3), plain));
  ok &= Save(avi, "rgb24-absolute.avi", BuildAvi({rgb24}, RawFrames(6, 4, 24, 3), absolute));
  ok &= Save(avi, "rgb24-no-idx1.avi", BuildAvi({rgb24}, RawFrames(6, 4, 24, 3), none));
  // The negative height in the format marks top-down rows; RawFrames needs the positive count, as
  // it sizes the buffer from it.
  ok &= Save(avi, "rgb24-topdown.avi", BuildAvi({Video(BitmapFormat(5, -3, 24, kRgb))}, RawFrames(5, 3, 24, 2)));
  ok &= Save(avi, "rgb32-rec.avi", BuildAvi({Video(BitmapFormat(3, 3, 32, kRgb))}, RawFrames(3, 3, 32, 3), rec));
  ok &= Save(avi, "rgb16-bitfields.avi",
             BuildAvi({Video(BitmapFormat(4, 2, 16, kBitfields, {0xF800, 0x07E0, 0x001F}))}, RawFrames(4, 2, 16, 2)));
  // Nine pixels at 1 bit need two bytes, the second nearly empty, so the row ends inside a byte
  // before its padding.
  ok &= Save(avi, "rgb1.avi", BuildAvi({Video(BitmapFormat(9, 2, 1, kRgb, Grey(2)))}, RawFrames(9, 2, 1, 2)));
  ok &= Save(avi, "rgb4.avi", BuildAvi({Video(BitmapFormat(5, 2, 4, kRgb, Grey(16)))}, RawFrames(5, 2, 4, 2)));
  {
    auto frames = RawFrames(4, 4, 8, 3);
    // Puts the palette change between the first and second frames, not marked as a key frame.
    frames.insert(frames.begin() + 1, Chunk{0, "pc", {0, 0, 0, 0, 1, 2, 3, 0}, false});
    ok &= Save(avi, "rgb8-palette.avi", BuildAvi({Video(BitmapFormat(4, 4, 8, kRgb, Grey(256)))}, frames));
  }
  const Stream rle8 = Video(BitmapFormat(8, 4, 8, kRle8, Grey(256)));
  ok &= Save(avi, "rle8.avi", BuildAvi({rle8}, Rle8Frames(), plain));
  ok &= Save(avi, "rle8-no-idx1.avi", BuildAvi({rle8}, Rle8Frames(), none));
  ok &= Save(avi, "rle8-odml.avi", BuildAvi({rle8}, Rle8Frames(), odml));
  const Stream rle4 = Video(BitmapFormat(16, 4, 4, kRle4, Grey(16), 16));
  ok &= Save(avi, "rle4.avi", BuildAvi({rle4}, Rle4Frames(), plain));
  ok &= Save(avi, "rle4-rec-absolute.avi", BuildAvi({rle4}, Rle4Frames(), [] {
               Options o;
               o.recLists = true;
               o.idx1 = Idx1::Absolute;
               return o;
             }()));
  {
    auto c = RawFrames(6, 4, 24, 4);
    std::vector<Chunk> mixed;
    for (const Chunk& v : c) {
      mixed.push_back(v);
      // One audio chunk follows each picture, so four frames become eight chunks. Stream 1 must
      // match Audio()'s place in the list given to BuildAvi.
      mixed.push_back({1, "wb", Bytes(16, 0x80), true});
    }
    ok &= Save(avi, "rgb24-audio.avi", BuildAvi({rgb24, Audio()}, mixed, plain));
    ok &= Save(avi, "rgb24-audio-odml.avi", BuildAvi({rgb24, Audio()}, mixed, [] {
                 Options o;
                 o.odml = true;
                 o.avixFrom = 4;
                 return o;
               }()));
  }
  {
    auto c = RawFrames(6, 4, 24, 2);
    // The second stream's frames come after all of the first's, not interleaved, and carry stream
    // number 1 to match their format's place in the list.
    for (Chunk& x : RawFrames(4, 2, 16, 2, 1)) c.push_back(x);
    ok &= Save(avi, "two-video.avi", BuildAvi({rgb24, Video(BitmapFormat(4, 2, 16, kRgb))}, c));
  }
  {
    // With no video stream, a request for one fails, while audio and untyped requests still find a
    // stream.
    Stream a = Audio();
    ok &= Save(avi, "audio-only.avi", BuildAvi({a}, {{0, "wb", Bytes(32, 1), true}}));
  }

  // The first argument picks an entry of the target's kKinds: 0 is RLE8, 1 RLE4, 4 and 5
  // uncompressed at 1 and 4 bits. Reordering that table changes what these seeds exercise. Only
  // the chunk's data is stored, since the target builds the AVI around it.
  ok &= Save(rle, "rle8-runs", RleInput(0, 8, 4, Rle8Frames()[0].data));
  ok &= Save(rle, "rle8-delta", RleInput(0, 8, 4, Rle8Frames()[2].data));
  ok &= Save(rle, "rle8-literal", RleInput(0, 8, 4, Rle8Frames()[4].data));
  ok &= Save(rle, "rle4-runs", RleInput(1, 16, 4, Rle4Frames()[0].data));
  ok &= Save(rle, "rle4-delta", RleInput(1, 16, 4, Rle4Frames()[1].data));
  ok &= Save(rle, "rgb4", RleInput(5, 5, 2, RawFrames(5, 2, 4, 1)[0].data));
  ok &= Save(rle, "rgb1", RleInput(4, 9, 2, RawFrames(9, 2, 1, 1)[0].data));
  // 1 means at least one seed could not be written; 2 is kept for wrong usage.
  return ok ? 0 : 1;
}
