// Opening a file and every information call the control makes on it: the
// path that reads headers only.
#include <cstdint>
#include <vector>

#include <avifile/avifile.h>

#include "fuzz_input.h"

namespace {

// Asks for video, audio and then type 0, which matches a stream of whatever type, with at most two
// indexes for each. The first refusal ends the type, as a higher index cannot exist then. Each
// stream opened is released in the same pass, so on return the caller holds the file's last
// reference again.
void Streams(PAVIFILE file) {
  for (const DWORD type : {streamtypeVIDEO, streamtypeAUDIO, DWORD{0}}) {
    for (LONG index = 0; index < 2; ++index) {
      PAVISTREAM s = nullptr;
      if (AVIFileGetStream(file, &s, type, index) != AVIERR_OK) {
        AVIFUZZ_CHECK(s == nullptr);
        break;
      }
      AVIFUZZ_CHECK(s != nullptr);
      AVISTREAMINFOA si{};
      AVIFUZZ_CHECK(AVIStreamInfoA(s, &si, sizeof si) == AVIERR_OK);
      AVIFUZZ_CHECK(type == 0 || si.fccType == type);
      LONG size = 0;
      // A null buffer asks for the size alone.
      AVIFUZZ_CHECK(AVIStreamReadFormat(s, 0, nullptr, &size) == AVIERR_OK);
      AVIFUZZ_CHECK(size >= 0 && size <= (1 << 20));
      // Exactly the size reported, so a copy past it is seen.
      std::vector<std::uint8_t> fmt(static_cast<std::size_t>(size));
      LONG got = size;
      AVIFUZZ_CHECK(AVIStreamReadFormat(s, 0, fmt.data(), &got) == AVIERR_OK);
      AVIFUZZ_CHECK(got == size);
      // A buffer shorter than the format must still give success: a 40-byte format is asked for
      // again with room for 20.
      LONG half = size / 2;
      AVIFUZZ_CHECK(AVIStreamReadFormat(s, 0, fmt.data(), &half) == AVIERR_OK);
      (void)AVIStreamStart(s);
      (void)AVIStreamLength(s);
      if (si.fccType == streamtypeVIDEO) {
        AVIFUZZ_CHECK(size >= 40);  // the control reads a whole BITMAPINFOHEADER
        const HIC hic = ICLocate(ICTYPE_VIDEO, si.fccHandler,
                                 reinterpret_cast<const BITMAPINFOHEADER*>(fmt.data()), nullptr,
                                 ICMODE_DECOMPRESS);
        // Finding no decompressor is a valid answer for a fuzzed handler; one that is found must
        // describe itself and close.
        if (hic) {
          ICINFO info{};
          AVIFUZZ_CHECK(ICGetInfo(hic, &info, sizeof info) > 0);
          AVIFUZZ_CHECK(ICClose(hic) == ICERR_OK);
        }
      }
      AVIFUZZ_CHECK(AVIStreamRelease(s) == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so one memory file serves every run of the process; Write empties it before each
  // input.
  static avifuzz::InputFile input;
  const std::string& path = input.Write(data, size);
  AVIFileInit();
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK) {
    AVIFUZZ_CHECK(file == nullptr);
    AVIFUZZ_CHECK(!kelvor::AviLastErrorText().empty());
  } else {
    AVIFUZZ_CHECK(file != nullptr);
    AVIFILEINFOA fi{};
    AVIFUZZ_CHECK(AVIFileInfoA(file, &fi, sizeof fi) == AVIERR_OK);
    AVIFUZZ_CHECK(fi.dwStreams >= 1 && fi.dwStreams <= 100);
    AVIFILEINFOA part{};
    // Room for only 7 bytes of the structure must also give success.
    AVIFUZZ_CHECK(AVIFileInfoA(file, &part, 7) == AVIERR_OK);
    Streams(file);
    // Every stream was released above: the file's reference is the last.
    AVIFUZZ_CHECK(AVIFileRelease(file) == 0);
  }
  AVIFileExit();
  return 0;
}
