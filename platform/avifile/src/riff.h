// The headers of an AVI file (AVI 1.0 and OpenDML), parsed at open without
// touching any index: the main header, one record per stream with its raw
// format block, and where the first form's movi and idx1 lie. The OpenDML
// continuation forms (RIFF AVIX) are walked only when frames need them, so
// an information read costs the same on a 10-hour file as on a short one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kernel/dib.h>
#include <kernel/expected.h>

#include "source.h"

namespace kelvor::avi {

// Two decimal digits name a stream in chunk ids ("01dc"), so no file can
// address more than 100 streams.
inline constexpr std::size_t kMaxStreams = 100;
// hdrl holds the headers, formats and OpenDML super indexes (16 bytes per
// index chunk); 16 MiB covers a super index of a million standard indexes.
inline constexpr std::uint32_t kMaxHeaderListBytes = 16u << 20;
// A format block is a BITMAPINFOHEADER with at most 256 colours or a
// WAVEFORMATEX with its codec data; real ones are a few KiB.
inline constexpr std::uint32_t kMaxFormatBytes = 1u << 20;
// RIFF > LIST movi > LIST rec > chunk is depth 3; hdrl > strl is 2. Eight
// allows odd writers their extra lists and stops runaway nesting.
inline constexpr int kMaxListDepth = 8;
// Top-level chunks with data across the RIFF AVI and its AVIX
// continuations: one AVIX per gigabyte, so 65536 reaches 64 TiB. Empty
// chunks (JUNK padding, placeholders) do not count: each is 8 bytes of the
// file, read through a window, so their work is bounded by the file's size.
inline constexpr std::size_t kMaxTopChunks = 65536;
// Chunks inside hdrl and each strl are not counted: the list is held in
// memory (at most kMaxHeaderListBytes), so walking it is bounded by its
// bytes, and real files carry thousands of empty padding chunks there.

struct MainHeader {  // avih
  std::uint32_t microSecPerFrame = 0, maxBytesPerSec = 0, paddingGranularity = 0, flags = 0,
                totalFrames = 0, initialFrames = 0, streams = 0, suggestedBufferSize = 0,
                width = 0, height = 0;
};

struct StreamHeader {  // strh
  std::uint32_t fccType = 0, fccHandler = 0, flags = 0;
  std::uint16_t priority = 0, language = 0;
  std::uint32_t initialFrames = 0, scale = 0, rate = 0, start = 0, length = 0,
                suggestedBufferSize = 0, quality = 0, sampleSize = 0;
  std::int16_t frameLeft = 0, frameTop = 0, frameRight = 0, frameBottom = 0;
};

struct StreamRecord {
  StreamHeader header;
  std::vector<std::uint8_t> format;     // strf as stored
  std::vector<std::uint8_t> superIndex; // indx chunk body, parsed only when frames are read
  std::string name;                     // strn
};

// A LIST movi body: [begin, end) in the file, begin just after "movi".
struct MoviRange {
  std::uint64_t begin = 0, end = 0;
};

struct AviHeaders {
  MainHeader main;
  std::uint32_t odmlTotalFrames = 0;  // dmlh, 0 when absent
  bool hasOdml = false;
  std::vector<StreamRecord> streams;
  std::vector<MoviRange> movi;         // the first RIFF's
  std::uint64_t idx1Offset = 0;        // idx1 body, 0 when absent
  std::uint32_t idx1Size = 0;
  std::uint64_t continuations = 0;     // where RIFF AVIX forms would begin
  std::size_t topChunksLeft = 0;       // of kMaxTopChunks, after the first form
};

// A digest (FNV-1a) of everything ParseHeaders read: headers, formats,
// super indexes and where movi and idx1 lie.
[[nodiscard]] std::uint64_t HeadersDigest(const AviHeaders& headers);

// True when the first 12 bytes say RIFF....AVI (the content test of a null
// handler).
[[nodiscard]] bool LooksLikeAvi(const FileSource& file);
// Why a file that LooksLikeAvi refuses is not one, for a person: "not a
// RIFF file", "a RIFF file of form 'WAVE', not AVI", "empty".
[[nodiscard]] std::string NotAviReason(const FileSource& file);

// Reads the headers of the first RIFF form; fails with the offset of the
// first fault.
[[nodiscard]] Expected<AviHeaders> ParseHeaders(const FileSource& file);

// The movi lists of the RIFF AVIX forms after the first form, in file
// order (empty for an AVI 1.0 file); fails with the offset of the first
// fault. Reads one chunk header per top-level chunk of each form.
[[nodiscard]] Expected<std::vector<MoviRange>> ReadContinuations(const FileSource& file,
                                                                 const AviHeaders& headers);

// Chunk ids of stream n: "nn" + two letters.
[[nodiscard]] inline std::uint32_t StreamChunkId(std::size_t n, char a, char b) {
  return static_cast<std::uint32_t>('0' + n / 10) | (static_cast<std::uint32_t>('0' + n % 10) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 24);
}
// The stream number of a chunk id "nnxx", or -1.
[[nodiscard]] inline int StreamOfChunk(std::uint32_t id) {
  const int d0 = static_cast<int>(id & 0xFF) - '0', d1 = static_cast<int>((id >> 8) & 0xFF) - '0';
  if (d0 < 0 || d0 > 9 || d1 < 0 || d1 > 9) return -1;
  return d0 * 10 + d1;
}
[[nodiscard]] constexpr std::uint32_t Fcc(const char (&s)[5]) { return FourCC(s).value(); }

}  // namespace kelvor::avi
