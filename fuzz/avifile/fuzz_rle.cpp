// The built-in decompressors, RLE8 and RLE4 above all, reached the way a
// host reaches them: a fuzzed format (bounded frame size) and a fuzzed chunk
// become a small AVI (frame, the same bytes as a palette change, the frame
// again as a delta on the first picture) opened and decoded through the
// layer's interface. Besides the sanitizers' view of the buffers, checks
// that every format made here is decoded, that the returned DIB is the
// header's layout, that RLE codes never write the row padding (clipped to
// the frame), that RLE4 writes only nibbles, and that a palette change
// leaves the table's reserved bytes zero.
#include <cstdint>
#include <vector>

#include <avifile/avifile.h>
#include <kernel/dib.h>
#include <kernel/memory.h>

#include "fuzz_input.h"
#include "support/avi_writer.h"

namespace {

// Frame sides up to 512 reach every clipping case; bigger frames only make
// each run slower.
constexpr std::uint32_t kMaxSide = 512;

struct Kind {
  std::uint32_t compression;
  std::uint16_t bits;
};
// RLE first and twice, so most inputs exercise the run-length codecs.
constexpr Kind kKinds[] = {{BI_RLE8, 8}, {BI_RLE4, 4}, {BI_RLE8, 8}, {BI_RLE4, 4}, {BI_RGB, 1},
                           {BI_RGB, 4},  {BI_RGB, 8},  {BI_RGB, 16}, {BI_RGB, 24},  {BI_RGB, 32},
                           {BI_BITFIELDS, 16}, {BI_BITFIELDS, 32}};

// The frame's format: a colour table for paletted depths, masks for bit fields.
avitest::Bytes Format(const Kind& kind, std::int32_t width, std::int32_t height, std::uint32_t clrUsed) {
  std::vector<std::uint32_t> table;
  if (kind.compression == BI_BITFIELDS)
    table = {0xF800u, 0x07E0u, 0x001Fu};
  else if (kind.bits <= 8)
    for (std::uint32_t i = 0; i < (1u << kind.bits); ++i) table.push_back(i * 0x010101u);
  return avitest::BitmapFormat(width, height, kind.bits, kind.compression, table, clrUsed);
}

// Checks one decoded picture of a width-pixel frame; rle: the codec is RLE8
// or RLE4, nibbles: RLE4.
void CheckPicture(LPVOID dib, std::uint32_t width, std::uint32_t rows, bool rle, bool nibbles) {
  const HGLOBAL block = GlobalHandle(dib);
  AVIFUZZ_CHECK(block != HGLOBAL{});
  const auto* p = static_cast<const std::uint8_t*>(dib);
  AVIFUZZ_CHECK(avifuzz::Le32(p) == 40 && avifuzz::Le32(p + 4) == width && avifuzz::Le32(p + 8) == rows);
  const unsigned bits = p[14] | (p[15] << 8);
  const std::uint32_t colours = avifuzz::Le32(p + 32);
  AVIFUZZ_CHECK(colours <= 256);
  const std::uint64_t table = bits <= 8 ? std::uint64_t{colours} * 4 : (avifuzz::Le32(p + 16) == BI_BITFIELDS ? 12 : 0);
  const std::uint64_t stride = kelvor::DibStride(width, bits);
  AVIFUZZ_CHECK(40 + table + stride * rows <= GlobalSize(block));
  if (bits <= 8)
    for (std::uint32_t i = 0; i < colours; ++i) AVIFUZZ_CHECK(p[40 + 4 * i + 3] == 0);
  if (!rle) return;
  // RLE pictures start cleared and come out as 8-bit indices.
  AVIFUZZ_CHECK(bits == 8);
  const std::uint8_t* pixels = p + 40 + table;
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = pixels + std::size_t{y} * stride;
    for (std::uint64_t x = width; x < stride; ++x) AVIFUZZ_CHECK(row[x] == 0);  // clipped to the frame
    if (nibbles)
      for (std::uint32_t x = 0; x < width; ++x) AVIFUZZ_CHECK(row[x] <= 15);
  }
}

}  // namespace

// Input: kind, width (16 bits), height (16 bits), flags (bit 7: top-down,
// low bits: colours used), then the chunk.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const Kind kind = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
  const auto width = static_cast<std::int32_t>(1 + (data[1] | (data[2] << 8)) % kMaxSide);
  std::int32_t height = static_cast<std::int32_t>(1 + (data[3] | (data[4] << 8)) % kMaxSide);
  if (data[5] & 0x80) height = -height;
  const std::uint32_t clrUsed = data[5] & 0x7F;
  const bool rle = kind.compression == BI_RLE8 || kind.compression == BI_RLE4;

  avitest::Stream video;
  video.format = Format(kind, width, height, clrUsed);
  const avitest::Bytes chunk(data + 6, data + size);
  const std::vector<avitest::Chunk> chunks = {
      {0, "dc", chunk, true}, {0, "pc", chunk, false}, {0, "dc", chunk, false}};
  avitest::Options options;
  options.width = static_cast<std::uint32_t>(width);
  options.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
  const avitest::Bytes file = avitest::BuildAvi({video}, chunks, options);

  static avifuzz::InputFile input;
  const std::string& path = input.Write(file.data(), file.size());
  AVIFileInit();
  PAVIFILE avi = nullptr;
  AVIFUZZ_CHECK(AVIFileOpenA(&avi, path.c_str(), OF_READ, nullptr) == AVIERR_OK);
  PAVISTREAM stream = nullptr;
  AVIFUZZ_CHECK(AVIFileGetStream(avi, &stream, streamtypeVIDEO, 0) == AVIERR_OK);
  PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr);
  // Top-down RLE is no DIB the built-ins decode; every other format here is.
  AVIFUZZ_CHECK(frames || (rle && height < 0));
  if (frames) {
    for (LONG pos : {0, 1}) {
      LPVOID dib = AVIStreamGetFrame(frames, pos);
      AVIFUZZ_CHECK(dib);
      if (!(rle && height < 0))
        CheckPicture(dib, static_cast<std::uint32_t>(width), options.height, rle, kind.compression == BI_RLE4);
    }
    AVIFUZZ_CHECK(AVIStreamGetFrameClose(frames) == AVIERR_OK);
  }
  AVIFUZZ_CHECK(AVIStreamRelease(stream) == 0);
  AVIFUZZ_CHECK(AVIFileRelease(avi) == 0);
  AVIFileExit();
  return 0;
}
