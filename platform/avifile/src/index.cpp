#include "index.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <mutex>
#include <utility>

#include <kernel/byte_reader.h>
#include <kernel/errors.h>

namespace kelvor::avi {
namespace {

constexpr std::uint32_t kIdx1KeyFrame = 0x10;  // AVIIF_KEYFRAME
constexpr std::uint32_t kIdx1List = 0x01;      // AVIIF_LIST: a rec list, not data
constexpr std::uint32_t kOdmlNotKey = 0x80000000u;

Error Fault(const FileSource& f, const std::string& what, const std::string& message,
            std::uint64_t offset) {
  return Error{ERROR_INVALID_DATA, "index " + f.path() + ": " + what, message,
               static_cast<std::size_t>(offset)};
}

bool IsPalette(std::uint32_t id) { return ((id >> 16) & 0xFFFF) == ('p' | ('c' << 8)); }

bool Fits(const FileSource& f, std::uint64_t offset, std::uint64_t size) {
  return offset <= f.size() && size <= f.size() - offset;
}

Expected<bool> Push(StreamIndex& ix, const IndexEntry& e, const FileSource& f) {
  if (ix.entries.size() >= kMaxIndexEntries)
    return Fault(f, "entries", "more than 8 Mi index entries", e.offset);
  if (!e.paletteChange) ix.frames.push_back(static_cast<std::uint32_t>(ix.entries.size()));
  ix.entries.push_back(e);
  return true;
}

// One standard index (ix##) body: an OpenDML index of chunks.
Expected<bool> ParseStandard(const FileSource& f, const std::uint8_t* body, std::size_t size,
                             std::uint64_t at, StreamIndex& ix) {
  ByteReader r(body, size);
  std::uint16_t longs = 0;
  std::uint8_t subType = 0, type = 0;
  std::uint32_t count = 0, chunkId = 0, reserved = 0;
  std::uint32_t baseLo = 0, baseHi = 0;
  if (!(r.ReadU16(longs) && r.ReadU8(subType) && r.ReadU8(type) && r.ReadU32(count) &&
        r.ReadU32(chunkId) && r.ReadU32(baseLo) && r.ReadU32(baseHi) && r.ReadU32(reserved)))
    return Fault(f, "standard index", "header cut off", at);
  if (type != 1 || longs != 2) return Fault(f, "standard index", "not an index of chunks", at);
  // The count must fit in the chunk that holds it, whatever the header says.
  if (count > r.remaining() / 8) return Fault(f, "standard index", "more entries than its chunk holds", at);
  const std::uint64_t base = (static_cast<std::uint64_t>(baseHi) << 32) | baseLo;
  const bool palette = IsPalette(chunkId);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t off = 0, sz = 0;
    (void)r.ReadU32(off);
    (void)r.ReadU32(sz);
    IndexEntry e;
    e.offset = base + off;
    e.size = sz & ~kOdmlNotKey;
    e.key = (sz & kOdmlNotKey) == 0;
    e.paletteChange = palette;
    if (e.offset < base || !Fits(f, e.offset, e.size))
      return Fault(f, "standard index", "entry points outside the file", at);
    auto ok = Push(ix, e, f);
    if (!ok) return ok.error();
  }
  return true;
}

Expected<StreamIndex> FromSuperIndex(const FileSource& f, const std::vector<std::uint8_t>& indx) {
  StreamIndex ix;
  ix.source = IndexSource::SuperIndex;
  ByteReader r(indx.data(), indx.size());
  std::uint16_t longs = 0;
  std::uint8_t subType = 0, type = 0;
  std::uint32_t count = 0, chunkId = 0;
  if (!(r.ReadU16(longs) && r.ReadU8(subType) && r.ReadU8(type) && r.ReadU32(count) &&
        r.ReadU32(chunkId) && r.Skip(12)))
    return Fault(f, "super index", "header cut off", 0);
  if (type == 1) {  // an index of chunks placed directly in the stream list
    auto ok = ParseStandard(f, indx.data(), indx.size(), 0, ix);
    if (!ok) return ok.error();
    return ix;
  }
  if (type != 0 || longs != 4) return Fault(f, "super index", "not an index of indexes", 0);
  if (count > r.remaining() / 16) return Fault(f, "super index", "more entries than its chunk holds", 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t lo = 0, hi = 0, sz = 0, duration = 0;
    (void)(r.ReadU32(lo) && r.ReadU32(hi) && r.ReadU32(sz) && r.ReadU32(duration));
    const std::uint64_t at = (static_cast<std::uint64_t>(hi) << 32) | lo;
    std::uint8_t hdr[8];
    auto got = f.ReadAt(at, hdr, 8, "standard index header");
    if (!got) return got.error();
    ByteReader h(hdr, 8);
    std::uint32_t id = 0, bodySize = 0;
    (void)(h.ReadU32(id) && h.ReadU32(bodySize));
    if (bodySize > kMaxChunkBytes) return Fault(f, "standard index", "larger than 64 MiB", at);
    auto body = f.ReadBlock(at + 8, bodySize, "standard index");
    if (!body) return body.error();
    auto ok = ParseStandard(f, body->data(), body->size(), at, ix);
    if (!ok) return ok.error();
  }
  return ix;
}

Expected<StreamIndex> FromIdx1(const FileSource& f, const AviHeaders& h, std::size_t stream) {
  if (h.idx1Size / 16 > kMaxIndexEntries)
    return Fault(f, "idx1", "more than 8 Mi index entries", h.idx1Offset);
  auto raw = f.ReadBlock(h.idx1Offset, h.idx1Size & ~15u, "idx1");
  if (!raw) return raw.error();
  // Offsets are relative to the "movi" four-character code, as the format
  // says, or (a common fault of writers) absolute: the first data entry's
  // chunk header tells which.
  const std::uint64_t moviBase = h.movi.front().begin - 4;
  std::uint64_t base = 0;
  bool decided = false, relative = true;
  ByteReader r(raw->data(), raw->size());
  StreamIndex ix;
  const std::size_t n = raw->size() / 16;
  // At most every entry is this stream's: reserved once, not grown by
  // doubling (a 10-hour file's index is a million entries).
  ix.entries.reserve(n);
  ix.frames.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t id = 0, flags = 0, off = 0, size = 0;
    (void)(r.ReadU32(id) && r.ReadU32(flags) && r.ReadU32(off) && r.ReadU32(size));
    if ((flags & kIdx1List) || StreamOfChunk(id) < 0) continue;
    if (!decided) {
      for (const std::uint64_t candidate : {moviBase, std::uint64_t{0}}) {
        std::uint8_t b[4];
        if (!f.ReadAt(candidate + off, b, 4, "idx1 target")) continue;
        ByteReader br(b, 4);
        std::uint32_t seen = 0;
        (void)br.ReadU32(seen);
        if (seen == id) {
          base = candidate;
          relative = candidate == moviBase;
          decided = true;
          break;
        }
      }
      if (!decided) return Fault(f, "idx1", "first entry points at no chunk of its id", h.idx1Offset);
    }
    if (static_cast<std::size_t>(StreamOfChunk(id)) != stream) continue;
    IndexEntry e;
    e.offset = base + off + 8;
    e.size = size;
    e.key = (flags & kIdx1KeyFrame) != 0;
    e.paletteChange = IsPalette(id);
    if (!Fits(f, e.offset, e.size))
      return Fault(f, "idx1", "entry points outside the file", h.idx1Offset + i * 16);
    auto ok = Push(ix, e, f);
    if (!ok) return ok.error();
  }
  ix.source = relative ? IndexSource::Idx1Relative : IndexSource::Idx1Absolute;
  // Reserved for every entry; a file of several streams gives the rest back.
  if (ix.entries.capacity() > 2 * ix.entries.size()) {
    ix.entries.shrink_to_fit();
    ix.frames.shrink_to_fit();
  }
  return ix;
}

// Rebuild: walk movi (and rec lists inside it) reading chunk headers only.
// Empty chunks other than frames (JUNK padding) are not counted against
// the budget: the window makes each a copy of 8 bytes, bounded by movi's size.
Expected<bool> ScanRange(WindowReader& w, std::uint64_t begin, std::uint64_t end,
                         std::size_t stream, int depth, std::size_t& budget, StreamIndex& ix) {
  const FileSource& f = w.file();
  if (depth > kMaxListDepth) return Fault(f, "movi", "lists nested too deep", begin);
  for (std::uint64_t pos = begin; pos + 8 <= end;) {
    std::uint8_t b[12] = {};
    auto got = w.ReadAt(pos, b, 8, "movi chunk header");
    if (!got) return got.error();
    ByteReader r(b, 8);
    std::uint32_t id = 0, size = 0;
    (void)(r.ReadU32(id) && r.ReadU32(size));
    if (size != 0 || StreamOfChunk(id) >= 0) {
      if (budget == 0) return Fault(f, "movi", "more chunks than a rebuild reads", pos);
      --budget;
    }
    const std::uint64_t bodyEnd = pos + 8 + size;
    if (bodyEnd > end) break;  // tolerates a last chunk cut off by a crashed capture
    if (id == Fcc("LIST") && size >= 4) {
      auto ok = ScanRange(w, pos + 12, bodyEnd, stream, depth + 1, budget, ix);
      if (!ok) return ok.error();
    } else if (StreamOfChunk(id) >= 0 && static_cast<std::size_t>(StreamOfChunk(id)) == stream) {
      IndexEntry e;
      e.offset = pos + 8;
      e.size = size;
      e.paletteChange = IsPalette(id);
      auto ok = Push(ix, e, f);
      if (!ok) return ok.error();
    }
    pos = bodyEnd + (size & 1);
  }
  return true;
}

}  // namespace

Expected<StreamIndex> LoadIndex(const FileSource& file, const AviHeaders& headers,
                                std::size_t stream) {
  if (stream >= headers.streams.size()) return Fault(file, "stream", "no such stream", 0);
  // Damaged indexes are not fatal: the movi scan below recovers the frames.
  if (!headers.streams[stream].superIndex.empty()) {
    auto ix = FromSuperIndex(file, headers.streams[stream].superIndex);
    if (ix && !ix->frames.empty()) return ix;
  }
  // The AVIX forms are walked only here, past a usable super index: an
  // OpenDML file's frames and an information read never need them.
  auto continuations = ReadContinuations(file, headers);
  if (!continuations) return continuations.error();
  // idx1 covers only the first RIFF; with AVIX continuations it would lose
  // every later frame, so only the scan can stand in for the super index.
  if (headers.idx1Offset != 0 && headers.idx1Size >= 16 && headers.movi.size() == 1 &&
      continuations->empty()) {
    auto ix = FromIdx1(file, headers, stream);
    if (ix && !ix->frames.empty()) return ix;
  }
  StreamIndex ix;
  ix.source = IndexSource::Scan;
  ix.keysKnown = false;
  std::size_t budget = kMaxScanChunks;
  WindowReader window(file);
  for (const std::vector<MoviRange>* ranges : {&headers.movi, &std::as_const(*continuations)})
    for (const MoviRange& m : *ranges) {
      auto ok = ScanRange(window, m.begin, m.end, stream, 1, budget, ix);
      if (!ok) return ok.error();
    }
  return ix;
}

namespace {

struct CachedEntry {
  FileIdentity identity;
  std::size_t stream = 0;
  std::shared_ptr<const StreamIndex> index;
  std::uint64_t bytes = 0;
};

std::uint64_t IndexBytes(const StreamIndex& ix) {
  return ix.entries.capacity() * sizeof(IndexEntry) + ix.frames.capacity() * sizeof(std::uint32_t);
}

class IndexCache {
 public:
  std::shared_ptr<const StreamIndex> Find(const FileIdentity& id, std::size_t stream) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
      if (it->identity == id && it->stream == stream) {
        m_entries.splice(m_entries.begin(), m_entries, it);  // most recently used first
        return it->index;
      }
    return nullptr;
  }
  void Add(const FileIdentity& id, std::size_t stream, std::shared_ptr<const StreamIndex> index) {
    const std::uint64_t bytes = IndexBytes(*index);
    if (bytes > kMaxCachedIndexBytes) return;
    // Dropped entries are freed after the lock is let go: a large index
    // takes a while to free, and other threads' lookups would wait on it.
    std::list<CachedEntry> dropped;
    std::lock_guard lock(m_mutex);
    m_entries.push_front({id, stream, std::move(index), bytes});
    m_bytes += bytes;
    while (m_entries.size() > kMaxCachedIndexes || m_bytes > kMaxCachedIndexBytes) {
      m_bytes -= m_entries.back().bytes;
      dropped.splice(dropped.begin(), m_entries, std::prev(m_entries.end()));
    }
  }

 private:
  std::mutex m_mutex;
  std::list<CachedEntry> m_entries;
  std::uint64_t m_bytes = 0;
};

IndexCache& Cache() {
  static IndexCache* cache = new IndexCache;  // outlives decoders closed by static destructors
  return *cache;
}

}  // namespace

Expected<std::shared_ptr<const StreamIndex>> CachedIndex(const FileSource& file, const AviHeaders& headers,
                                                         std::size_t stream) {
  if (auto found = Cache().Find(file.identity(), stream)) return found;
  auto loaded = LoadIndex(file, headers, stream);
  if (!loaded) return loaded.error();
  auto shared = std::make_shared<const StreamIndex>(std::move(*loaded));
  Cache().Add(file.identity(), stream, shared);
  return shared;
}

}  // namespace kelvor::avi
