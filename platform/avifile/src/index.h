// A stream's frame index, loaded only when frames are read: from the
// OpenDML super index, else idx1, else by scanning movi.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <kernel/expected.h>

#include "riff.h"

namespace kelvor::avi {

// 8 Mi entries (16 bytes each, 128 MiB) is 77 hours at 30 frames a second;
// more is refused rather than allocated.
inline constexpr std::size_t kMaxIndexEntries = 8u << 20;
// A rebuild reads at most this many chunk headers of movi that are frames
// or carry data (empty padding chunks are not counted).
inline constexpr std::size_t kMaxScanChunks = 4u << 20;
// One chunk of data, and one OpenDML standard index chunk, are read whole.
inline constexpr std::uint32_t kMaxChunkBytes = 64u << 20;

struct IndexEntry {
  std::uint64_t offset = 0;  // of the chunk's data, absolute
  std::uint32_t size = 0;
  bool key = false;
  bool paletteChange = false;  // an "nnpc" chunk, applied before the next frame
};

enum class IndexSource { SuperIndex, Idx1Relative, Idx1Absolute, Scan };

struct StreamIndex {
  std::vector<IndexEntry> entries;  // frames and palette changes in stream order
  std::vector<std::uint32_t> frames;  // entries[] position of each frame
  IndexSource source = IndexSource::Scan;
  bool keysKnown = true;  // false for a rebuilt index: no flags to go by
};

[[nodiscard]] Expected<StreamIndex> LoadIndex(const FileSource& file, const AviHeaders& headers,
                                              std::size_t stream);

// Parsed indexes of the last few files are kept, keyed by the file's
// identity and the stream, so that a host opening a decoder for every frame
// (the control does) parses a long file's index once, not on every call.
// No file is held open: only what was parsed. 8 indexes and 256 MiB of
// entries at most; the longest unused goes first.
inline constexpr std::size_t kMaxCachedIndexes = 8;
inline constexpr std::uint64_t kMaxCachedIndexBytes = 256u << 20;

// LoadIndex through that cache. The index is shared and never changes.
[[nodiscard]] Expected<std::shared_ptr<const StreamIndex>> CachedIndex(const FileSource& file,
                                                                       const AviHeaders& headers,
                                                                       std::size_t stream);

}  // namespace kelvor::avi
