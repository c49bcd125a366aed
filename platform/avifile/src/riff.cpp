// The RIFF walk at open (headers of the first form only; index chunks are
// located, not read) and, when frames need it, the walk of the AVIX forms.
#include "riff.h"

#include <algorithm>

#include <kernel/byte_reader.h>
#include <kernel/dib.h>
#include <kernel/errors.h>

namespace kelvor::avi {
namespace {

Error Fault(const std::string& what, const std::string& message, std::uint64_t offset) {
  return Error{ERROR_INVALID_DATA, "parse " + what, message, static_cast<std::size_t>(offset)};
}

std::string FccText(std::uint32_t id) { return FourCC(id).ToString(); }

struct Chunk {
  std::uint32_t id = 0, size = 0;
  const std::uint8_t* body = nullptr;
  std::size_t offset = 0;  // of the body, within the parsed buffer
};

// What NextChunk found: a chunk (now in its Chunk) or the end of the list.
enum class ChunkStep { kChunk, kEnd };

// Next chunk of a list body held in memory; the chunk must fit in it.
// An Error when the chunk is cut off.
Expected<ChunkStep> NextChunk(ByteReader& r, Chunk& c, std::uint64_t base, const char* where) {
  if (r.remaining() < 8) return ChunkStep::kEnd;  // trailing padding of fewer than 8 bytes
  const std::size_t at = r.offset();
  if (!r.ReadFields(c.id, c.size)) return ChunkStep::kEnd;
  c.offset = r.offset();
  // Tolerates a LIST whose size runs past its parent (writers that patch
  // sizes wrongly): it is cut to its parent and the chunks that fit are read.
  if (c.id == Fcc("LIST") && c.size > r.remaining()) c.size = static_cast<std::uint32_t>(r.remaining());
  if (!r.ReadBytes(c.size, c.body))
    return Fault(where, "chunk '" + FccText(c.id) + "' runs past the end of its list", base + at);
  if ((c.size & 1) && r.remaining() > 0) (void)r.Skip(1);  // word alignment
  return ChunkStep::kChunk;
}

Status ParseStrh(const Chunk& c, std::uint64_t base, StreamHeader& h) {
  ByteReader r(c.body, c.size);
  // Old writers stop after dwSampleSize (48 bytes) and omit rcFrame.
  if (c.size < 48) return Fault("strh", "stream header shorter than 48 bytes", base + c.offset);
  std::uint32_t handler = 0;
  bool ok = r.ReadU32(h.fccType) && r.ReadU32(handler) && r.ReadU32(h.flags) &&
            r.ReadU16(h.priority) && r.ReadU16(h.language) && r.ReadU32(h.initialFrames) &&
            r.ReadU32(h.scale) && r.ReadU32(h.rate) && r.ReadU32(h.start) && r.ReadU32(h.length) &&
            r.ReadU32(h.suggestedBufferSize) && r.ReadU32(h.quality) && r.ReadU32(h.sampleSize);
  h.fccHandler = handler;
  if (ok && r.remaining() >= 8)
    ok = r.ReadI16(h.frameLeft) && r.ReadI16(h.frameTop) && r.ReadI16(h.frameRight) &&
         r.ReadI16(h.frameBottom);
  if (!ok) return Fault("strh", "stream header cut off", base + c.offset);
  return {};
}

Status ParseStrl(const Chunk& list, std::uint64_t base, AviHeaders& out) {
  if (out.streams.size() >= kMaxStreams)
    return Fault("hdrl", "more than 100 streams", base + list.offset);
  ByteReader r(list.body + 4, list.size - 4);
  StreamRecord s;
  bool haveHeader = false;
  Chunk c;
  for (;;) {
    auto step = NextChunk(r, c, base + list.offset + 4, "strl");
    if (!step) return step.error();
    if (*step == ChunkStep::kEnd) break;
    const std::uint64_t at = base + list.offset + 4;
    if (c.id == Fcc("strh")) {
      KELVOR_TRY(ParseStrh(c, at, s.header));
      haveHeader = true;
    } else if (c.id == Fcc("strf")) {
      if (c.size > kMaxFormatBytes)
        return Fault("strf", "format block larger than 1 MiB", at + c.offset);
      s.format.assign(c.body, c.body + c.size);
    } else if (c.id == Fcc("indx")) {
      s.superIndex.assign(c.body, c.body + c.size);
    } else if (c.id == Fcc("strn")) {
      const auto* end = std::find(c.body, c.body + c.size, std::uint8_t{0});
      s.name.assign(reinterpret_cast<const char*>(c.body), static_cast<std::size_t>(end - c.body));
    }
    // strd (codec data), vprp, JUNK and the rest carry nothing we read.
  }
  if (!haveHeader) return Fault("strl", "stream list without a stream header", base + list.offset);
  // Tolerates a format block shorter than its structure (BITMAPINFOHEADER
  // 40 bytes, WAVEFORMATEX 18): padded with zeros, so callers that read the
  // structure from a block of the size we report never read past it.
  const std::size_t least =
      s.header.fccType == Fcc("vids") ? kDibInfoHeaderBytes : s.header.fccType == Fcc("auds") ? 18 : 0;
  if (s.format.size() < least) s.format.resize(least, 0);
  out.streams.push_back(std::move(s));
  return {};
}

Status ParseHdrl(const std::vector<std::uint8_t>& body, std::uint64_t base, AviHeaders& out) {
  ByteReader r(body.data(), body.size());
  bool haveMain = false;
  Chunk c;
  for (;;) {
    auto step = NextChunk(r, c, base, "hdrl");
    if (!step) return step.error();
    if (*step == ChunkStep::kEnd) break;
    if (c.id == Fcc("avih")) {
      ByteReader h(c.body, c.size);
      MainHeader& m = out.main;
      if (!(h.ReadU32(m.microSecPerFrame) && h.ReadU32(m.maxBytesPerSec) &&
            h.ReadU32(m.paddingGranularity) && h.ReadU32(m.flags) && h.ReadU32(m.totalFrames) &&
            h.ReadU32(m.initialFrames) && h.ReadU32(m.streams) &&
            h.ReadU32(m.suggestedBufferSize) && h.ReadU32(m.width) && h.ReadU32(m.height)))
        return Fault("avih", "main header cut off", base + c.offset);
      haveMain = true;
    } else if (c.id == Fcc("LIST") && c.size >= 4) {
      ByteReader t(c.body, 4);
      std::uint32_t type = 0;
      (void)t.ReadU32(type);
      if (type == Fcc("strl")) {
        KELVOR_TRY(ParseStrl(c, base, out));
      } else if (type == Fcc("odml")) {
        ByteReader lr(c.body + 4, c.size - 4);
        Chunk d;
        for (;;) {
          auto inner = NextChunk(lr, d, base + c.offset + 4, "odml");
          if (!inner) return inner.error();
          if (*inner == ChunkStep::kEnd) break;
          if (d.id == Fcc("dmlh") && d.size >= 4) {
            ByteReader dr(d.body, d.size);
            (void)dr.ReadU32(out.odmlTotalFrames);
            out.hasOdml = true;
          }
        }
      }
    }
  }
  if (!haveMain) return Fault("hdrl", "no main header (avih)", base);
  return {};
}

struct RawHeader {
  std::uint32_t id = 0, size = 0, type = 0;
};

Expected<RawHeader> ReadListHeader(WindowReader& w, std::uint64_t at) {
  const FileSource& f = w.file();
  std::uint8_t b[12] = {};
  const std::size_t n = (f.size() - at >= 12) ? 12 : 8;
  KELVOR_TRY(w.ReadAt(at, b, n, "chunk header"));
  ByteReader r(b, n);
  RawHeader h;
  (void)r.ReadU32(h.id);
  (void)r.ReadU32(h.size);
  if (n == 12) (void)r.ReadU32(h.type);
  return h;
}

// Walks one RIFF form's top-level chunks [begin, end); first: the RIFF AVI
// (hdrl and idx1 are read from it alone). Each movi found goes to movi.
Status WalkForm(const FileSource& f, std::uint64_t begin, std::uint64_t end, bool first,
                AviHeaders& out, std::vector<MoviRange>& movi, std::size_t& budget) {
  bool sawHeaders = !first;
  WindowReader w(f);
  for (std::uint64_t pos = begin; pos + 8 <= end;) {
    auto h = ReadListHeader(w, pos);
    if (!h) return h.error();
    if (h->size != 0) {
      if (budget == 0) return Fault("RIFF", "too many top-level chunks", pos);
      --budget;
    }
    const std::uint64_t bodyEnd = pos + 8 + h->size;
    if (h->id == Fcc("LIST") && h->size >= 4 && h->type == Fcc("hdrl") && first) {
      if (h->size > kMaxHeaderListBytes)
        return Fault("hdrl", "header list larger than 16 MiB", pos);
      auto body = f.ReadBlock(pos + 12, h->size - 4, "hdrl");
      if (!body) return body.error();
      KELVOR_TRY(ParseHdrl(*body, pos + 12, out));
      sawHeaders = true;
    } else if (h->id == Fcc("LIST") && h->size >= 4 && h->type == Fcc("movi")) {
      // Tolerates a movi cut off by a crashed capture: its end is the file's.
      movi.push_back({pos + 12, std::min(bodyEnd, f.size())});
    } else if (h->id == Fcc("idx1") && first) {
      out.idx1Offset = pos + 8;
      // Tolerates an idx1 cut off at the end of the file: whole entries left.
      out.idx1Size = static_cast<std::uint32_t>(std::min<std::uint64_t>(h->size, f.size() - pos - 8));
    }
    // Tolerates JUNK ahead of hdrl (padding some writers put first).
    if (!sawHeaders && h->id != Fcc("JUNK"))
      return Fault("RIFF", "first chunk is not the header list", pos);
    pos = bodyEnd + (h->size & 1);
  }
  if (!sawHeaders) return Fault("RIFF", "no header list (hdrl)", begin);
  return {};
}

}  // namespace

std::uint64_t HeadersDigest(const AviHeaders& h) {
  std::uint64_t d = 0xCBF29CE484222325ull;
  auto bytes = [&d](const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) d = (d ^ b[i]) * 0x100000001B3ull;
  };
  auto number = [&bytes](std::uint64_t v) { bytes(&v, sizeof v); };
  for (std::uint32_t v : {h.main.microSecPerFrame, h.main.flags, h.main.totalFrames, h.main.streams, h.main.width,
                          h.main.height, h.odmlTotalFrames})
    number(v);
  for (const StreamRecord& s : h.streams) {
    for (std::uint32_t v : {s.header.fccType, s.header.fccHandler, s.header.scale, s.header.rate, s.header.start,
                            s.header.length, s.header.sampleSize})
      number(v);
    number(s.format.size());
    bytes(s.format.data(), s.format.size());
    number(s.superIndex.size());
    bytes(s.superIndex.data(), s.superIndex.size());
  }
  for (const MoviRange& m : h.movi) {
    number(m.begin);
    number(m.end);
  }
  number(h.idx1Offset);
  number(h.idx1Size);
  number(h.continuations);
  return d;
}

bool LooksLikeAvi(const FileSource& file) {
  std::uint8_t b[12] = {};
  if (!file.ReadAt(0, b, 12, "RIFF header")) return false;
  ByteReader r(b, 12);
  std::uint32_t riff = 0, size = 0, form = 0;
  (void)r.ReadU32(riff);
  (void)r.ReadU32(size);
  (void)r.ReadU32(form);
  return riff == Fcc("RIFF") && form == Fcc("AVI ");
}

std::string NotAviReason(const FileSource& file) {
  if (file.size() == 0) return "an empty file, not a RIFF file";
  std::uint8_t b[12] = {};
  const std::size_t n = file.size() < 12 ? static_cast<std::size_t>(file.size()) : 12;
  if (!file.ReadAt(0, b, n, "RIFF header")) return "unreadable";
  ByteReader r(b, n);
  std::uint32_t riff = 0, size = 0, form = 0;
  (void)r.ReadU32(riff);
  if (riff != Fcc("RIFF")) return "not a RIFF file";
  if (n < 12) return "a RIFF file cut off in its header (the data ends at byte " + std::to_string(file.size()) + ")";
  (void)r.ReadU32(size);
  (void)r.ReadU32(form);
  return "a RIFF file of form '" + FccText(form) + "', not AVI";
}

Expected<AviHeaders> ParseHeaders(const FileSource& file) {
  if (!LooksLikeAvi(file)) return Fault("RIFF", "not a RIFF AVI file", 0);
  WindowReader w(file);
  auto first = ReadListHeader(w, 0);
  if (!first) return first.error();
  AviHeaders out;
  std::size_t budget = kMaxTopChunks;
  // Tolerates a RIFF size of 0 or past the end (capture stopped before the
  // header was patched): the form ends with the file.
  std::uint64_t end = 8ull + first->size;
  if (first->size == 0 || end > file.size()) end = file.size();
  KELVOR_TRY(WalkForm(file, 12, end, true, out, out.movi, budget));
  if (out.streams.empty()) return Fault("hdrl", "no streams", 12);
  if (out.movi.empty()) return Fault("RIFF", "no movi list", 12);
  out.continuations = end + (end & 1);
  out.topChunksLeft = budget;
  return out;
}

Expected<std::vector<MoviRange>> ReadContinuations(const FileSource& file, const AviHeaders& headers) {
  std::vector<MoviRange> movi;
  AviHeaders unused;  // a continuation holds no headers of its own
  // The budget is shared with the first form, as if the whole file were
  // one walk: the AVIX forms and their chunks together stay under it.
  std::size_t budget = headers.topChunksLeft;
  WindowReader w(file);
  for (std::uint64_t pos = headers.continuations; pos + 12 <= file.size();) {
    if (budget == 0) return Fault("AVIX", "too many continuation forms", pos);
    --budget;
    auto h = ReadListHeader(w, pos);
    if (!h) return h.error();
    if (h->id != Fcc("RIFF") || h->type != Fcc("AVIX")) break;  // trailing junk ends the file
    const std::uint64_t formEnd = std::min<std::uint64_t>(pos + 8 + h->size, file.size());
    KELVOR_TRY(WalkForm(file, pos + 12, formEnd, false, unused, movi, budget));
    pos = formEnd + (formEnd & 1);
  }
  return movi;
}

}  // namespace kelvor::avi
