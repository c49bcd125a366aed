// The peer of a `kelvor thumb` process: a plain libav program that opens a
// file, decodes one frame (counted from 0), reduces it to 160x120 BGR24
// and writes it as a binary PPM. Only libavformat, libavcodec and
// libswscale are linked, as such a program would be.
//   bench_peer_thumb FILE FRAME OUT.ppm
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "peer.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_peer_thumb FILE FRAME OUT.ppm\n");
    return 2;
  }
  av_log_set_level(AV_LOG_QUIET);
  std::vector<std::uint8_t> out;
  if (!peer::PeerFrame(argv[1], std::atoll(argv[2]), out)) return 1;
  std::FILE* f = std::fopen(argv[3], "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", peer::kOutWidth, peer::kOutHeight);
  // PPM holds RGB; the peer's rows are BGR.
  for (std::size_t i = 0; i + 2 < out.size(); i += 3) std::swap(out[i], out[i + 2]);
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok ? 0 : 1;
}
