// Writes the seed corpus of the paint fuzzer: one small packed DIB per
// format the drawing layer paints, bottom-up and (where the header can say
// so) top-down, made by the drawing tests' generator.
// usage: make_seeds DIR
#include <cstdio>
#include <string>

#include "tests/drawing/dib_maker.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  int written = 0;
  for (const drawtest::Format& f : drawtest::AllFormats()) {
    for (const bool topDown : {false, true}) {
      if (topDown && f.headerSize == 12) continue;
      const drawtest::MadeDib dib = drawtest::MakeDib(f, 9, 4, topDown);
      const std::string path = std::string(argv[1]) + "/" + f.name + (topDown ? "_td" : "") + ".dib";
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (!out || std::fwrite(dib.bytes.data(), 1, dib.bytes.size(), out) != dib.bytes.size() ||
          std::fclose(out) != 0) {
        std::perror(path.c_str());
        return 1;
      }
      ++written;
    }
  }
  std::printf("%d seeds\n", written);
  return 0;
}
