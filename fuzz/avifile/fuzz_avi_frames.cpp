// Reading frames through the decoder: the index (super index, idx1 or the
// movi scan), palette changes, the built-in decompressors and libavcodec.
#include <cstdint>
#include <vector>

#include <avifile/avifile.h>
#include <kernel/memory.h>

#include "fuzz_input.h"

namespace {

// Frames asked for per input: enough for the first, middle, last, the edges
// and a jump back, few enough that a long compressed stream stays fast.
constexpr int kMaxRequests = 12;

// Reads every byte of the returned DIB, so a block shorter than its header
// claims is an out-of-bounds read the sanitizer sees.
void CheckDib(LPVOID dib) {
  const HGLOBAL block = GlobalHandle(dib);
  AVIFUZZ_CHECK(block != HGLOBAL{});
  const SIZE_T size = GlobalSize(block);
  AVIFUZZ_CHECK(size >= 40);
  const auto* p = static_cast<const std::uint8_t*>(dib);
  AVIFUZZ_CHECK(avifuzz::Le32(p) == 40);
  const std::uint32_t width = avifuzz::Le32(p + 4), rows = avifuzz::Le32(p + 8);
  const unsigned bits = p[14] | (p[15] << 8);
  AVIFUZZ_CHECK(width >= 1 && width <= 16384 && rows >= 1 && rows <= 16384);
  AVIFUZZ_CHECK(bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const std::uint64_t stride = (std::uint64_t{width} * bits + 31) / 32 * 4;
  const std::uint64_t colours = avifuzz::Le32(p + 32);
  const std::uint64_t table = bits == 8 ? colours * 4 : (avifuzz::Le32(p + 16) == BI_BITFIELDS ? 12 : 0);
  AVIFUZZ_CHECK(colours <= 256);
  AVIFUZZ_CHECK(40 + table + stride * rows <= size);
  unsigned sum = 0;
  for (SIZE_T i = 0; i < size; ++i) sum += p[i];
  volatile unsigned sink = sum;
  (void)sink;
}

// Decodes a few frames of the stream. early: the caller's stream and file
// are released before decoding, which the decoder's own reference must
// survive.
void Frames(PAVIFILE& file, PAVISTREAM& s, bool early, const std::uint8_t* data, std::size_t size) {
  PGETFRAME g = AVIStreamGetFrameOpen(s, nullptr);
  if (!g) {
    AVIFUZZ_CHECK(!kelvor::AviLastErrorText().empty());
    return;
  }
  // 64-bit: a header's start and length may sit near the 32-bit limit.
  const std::int64_t start = AVIStreamStart(s), length = AVIStreamLength(s);
  if (early) {
    AVIFUZZ_CHECK(AVIStreamRelease(s) > 0);
    s = nullptr;
    AVIFUZZ_CHECK(AVIFileRelease(file) == 0);
    file = nullptr;
  }
  const std::int64_t last = start + length - 1;
  std::vector<std::int64_t> at = {start, start + length / 2, last, start + 1, last + 1, start - 1,
                                  start};
  // A few positions from the input's last bytes: jumps ahead and back
  // that reuse or restart the decoder.
  for (std::size_t i = 0; i < 4 && i < size; ++i)
    at.push_back(start + (length > 0 ? data[size - 1 - i] % (length + 1) : 0));
  at.push_back(last);
  int asked = 0;
  for (const std::int64_t pos : at) {
    if (++asked > kMaxRequests) break;
    if (pos < INT32_MIN || pos > INT32_MAX) continue;
    LPVOID dib = AVIStreamGetFrame(g, static_cast<LONG>(pos));
    if (dib) CheckDib(dib);
    else AVIFUZZ_CHECK(!kelvor::AviLastErrorText().empty());
  }
  AVIFUZZ_CHECK(AVIStreamGetFrameClose(g) == AVIERR_OK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static avifuzz::InputFile input;
  const std::string& path = input.Write(data, size);
  AVIFileInit();
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == AVIERR_OK) {
    // The first two video streams (a second one has an index of its own);
    // one input in two lets go of its file and stream before decoding.
    const bool early = (data[size / 2] & 1) != 0;
    for (LONG index = 0; index < 2 && file; ++index) {
      PAVISTREAM s = nullptr;
      if (AVIFileGetStream(file, &s, streamtypeVIDEO, index) != AVIERR_OK) break;
      Frames(file, s, early, data, size);
      if (s) AVIFUZZ_CHECK(AVIStreamRelease(s) == 0);
    }
    if (file) AVIFUZZ_CHECK(AVIFileRelease(file) == 0);
  }
  AVIFileExit();
  return 0;
}
