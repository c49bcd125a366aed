// A small AVI writer for the tests, benchmarks and fuzz targets: AVI 1.0
// with or without idx1 (offsets relative to movi or absolute), rec lists,
// palette changes and dropped frames, and OpenDML files with super and
// standard indexes and an AVIX continuation. Files are built in memory,
// then written to a path; Buf alone writes any other RIFF layout.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "little_endian.h"

namespace avitest {

using Bytes = kelvor::test::Bytes;

// Packs four characters with the first in the low byte, so U32, which writes little-endian, puts
// them in the file in reading order: "RIFF" becomes 0x46464952. The unsigned char casts stop a
// character above 0x7F from sign-extending over the others. s must hold at least four characters.
inline std::uint32_t Fcc(const char* s) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24);
}

// A RIFF file being written: numbers, chunks and lists appended in order,
// sizes patched when a chunk ends.
class Buf {
 public:
  Bytes b;
  void U8(std::uint8_t v) { kelvor::test::PutU8(b, v); }
  void U16(std::uint16_t v) { kelvor::test::PutU16(b, v); }
  void U32(std::uint32_t v) { kelvor::test::PutU32(b, v); }
  void U64(std::uint64_t v) { kelvor::test::PutU64(b, v); }
  void F(const char* s) { U32(Fcc(s)); }
  void Put(const Bytes& d) { b.insert(b.end(), d.begin(), d.end()); }
  void Put(const std::uint8_t* p, std::size_t n) { b.insert(b.end(), p, p + n); }
  void Patch32(std::size_t at, std::uint32_t v) { kelvor::test::SetU32(b, at, v); }
  void Patch64(std::size_t at, std::uint64_t v) { kelvor::test::SetU64(b, at, v); }
  // Starts a chunk (or a list / RIFF form when type is given); returns the
  // position of its size field for End.
  std::size_t Begin(const char* id, const char* type = nullptr) {
    F(id);
    // A position rather than a pointer, because later appends may reallocate b.
    const std::size_t at = b.size();
    U32(0);
    if (type) F(type);
    return at;
  }
  void End(std::size_t sizeAt) {
    // The size leaves out the id and the size field itself but counts a list's type. Three data
    // bytes give size 3.
    Patch32(sizeAt, static_cast<std::uint32_t>(b.size() - sizeAt - 4));
    // RIFF chunks start on even offsets. The pad byte is not in this chunk's size, but an
    // enclosing list counts it because its own End runs later, so nested chunks must be ended
    // innermost first.
    if (b.size() & 1) U8(0);
  }
  void Chunk(const char* id, const Bytes& d) { const auto at = Begin(id); Put(d); End(at); }
};

// A BITMAPINFOHEADER with an optional colour table (RGBQUADs) or masks.
inline Bytes BitmapFormat(std::int32_t w, std::int32_t h, std::uint16_t bits, std::uint32_t compression,
                          const std::vector<std::uint32_t>& table = {}, std::uint32_t clrUsed = 0) {
  Buf f;
  // A negative height, meaning top-down rows, keeps its two's complement bits through the cast.
  f.U32(40); f.U32(static_cast<std::uint32_t>(w)); f.U32(static_cast<std::uint32_t>(h)); f.U16(1); f.U16(bits);
  // clrUsed is written as passed and not derived from table, so a test can make the two disagree.
  f.U32(compression); f.U32(0); f.U32(0); f.U32(0); f.U32(clrUsed); f.U32(0);
  for (std::uint32_t v : table) f.U32(v);  // 0x00RRGGBB as an RGBQUAD
  return f.b;
}

inline Bytes WaveFormat(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate) {
  Buf f;
  // Byte rate and block size assume 16-bit samples: two channels at 48000 Hz give 192000 bytes per
  // second and 4 bytes per block.
  f.U16(tag); f.U16(channels); f.U32(rate); f.U32(rate * channels * 2); f.U16(static_cast<std::uint16_t>(channels * 2));
  f.U16(16); f.U16(0);
  return f.b;
}

struct Stream {
  std::uint32_t type = Fcc("vids");
  std::uint32_t handler = 0;
  // Frames per second are rate / scale. Options::microSecPerFrame is set separately, so changing
  // the rate here leaves the main header at its own value.
  std::uint32_t scale = 1, rate = 25, start = 0, sampleSize = 0;
  std::int64_t length = -1;  // -1: the number of data chunks written
  Bytes format;
  std::string name;
};

struct Chunk {
  int stream = 0;
  std::string kind = "dc";  // dc, db, wb, pc
  // May be empty: the chunk is then a bare header that still counts as a frame and gets index
  // entries, which is how a dropped frame is written.
  Bytes data;
  bool key = true;
};

enum class Idx1 { None, Relative, Absolute };

struct Options {
  Idx1 idx1 = Idx1::Relative;
  bool recLists = false;  // each chunk inside its own LIST rec
  bool odml = false;      // super + standard indexes; chunks from avixFrom on go to RIFF AVIX
  // An index into the chunk list, used only with odml. Zero, or a value at or past the end of the
  // list, keeps everything in one RIFF form.
  std::size_t avixFrom = 0;
  std::uint32_t microSecPerFrame = 40000;
  std::uint32_t width = 0, height = 0;
};

// The stream number takes two decimal digits, so stream 12 with kind "wb" gives "12wb". It must
// lie in 0 to 99, and kind needs two characters.
inline std::string ChunkId(const Chunk& c) {
  std::string id(4, '0');
  id[0] = static_cast<char>('0' + c.stream / 10);
  id[1] = static_cast<char>('0' + c.stream % 10);
  id[2] = c.kind[0];
  id[3] = c.kind[1];
  return id;
}

// Writes headers first, then movi, idx1 and the optional AVIX form, going back to patch super
// index entries once the ix chunks have positions. Each chunk's stream must index streams, and
// odml needs at least one stream.
inline Bytes BuildAvi(const std::vector<Stream>& streams, const std::vector<Chunk>& chunks, const Options& o = {}) {
  Buf f;
  const auto riff = f.Begin("RIFF", "AVI ");
  const auto hdrl = f.Begin("LIST", "hdrl");
  std::vector<std::size_t> frameCount(streams.size(), 0);
  for (const Chunk& c : chunks)
    if (c.kind != "pc") ++frameCount[static_cast<std::size_t>(c.stream)];
  const auto avih = f.Begin("avih");
  f.U32(o.microSecPerFrame); f.U32(0); f.U32(0); f.U32(o.idx1 != Idx1::None ? 0x10 : 0);
  // The main header counts only stream 0's frames in the first form, while dmlh counts them all:
  // ten frames split at 6 give 6 here and 10 there.
  std::size_t firstRiffFrames = 0;
  for (std::size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].stream == 0 && chunks[i].kind != "pc" && (!o.odml || i < o.avixFrom || o.avixFrom == 0)) ++firstRiffFrames;
  f.U32(static_cast<std::uint32_t>(firstRiffFrames)); f.U32(0); f.U32(static_cast<std::uint32_t>(streams.size()));
  f.U32(0); f.U32(o.width); f.U32(o.height); for (int i = 0; i < 4; ++i) f.U32(0);
  f.End(avih);
  const bool twoForms = o.odml && o.avixFrom > 0 && o.avixFrom < chunks.size();
  const std::size_t forms = twoForms ? 2 : 1;
  std::vector<std::vector<std::size_t>> superEntryAt(streams.size());  // where each ix offset is patched
  for (std::size_t s = 0; s < streams.size(); ++s) {
    const auto strl = f.Begin("LIST", "strl");
    const Stream& st = streams[s];
    const auto strh = f.Begin("strh");
    f.U32(st.type); f.U32(st.handler); f.U32(0); f.U16(0); f.U16(0); f.U32(0);
    f.U32(st.scale); f.U32(st.rate); f.U32(st.start);
    // A negative length falls back to the counted chunks. Palette changes are left out of that
    // count, since they take no frame time.
    f.U32(static_cast<std::uint32_t>(st.length < 0 ? static_cast<std::int64_t>(frameCount[s]) : st.length));
    f.U32(0); f.U32(0xFFFFFFFFu); f.U32(st.sampleSize);
    f.U16(0); f.U16(0); f.U16(static_cast<std::uint16_t>(o.width)); f.U16(static_cast<std::uint16_t>(o.height));
    f.End(strh);
    f.Chunk("strf", st.format);
    if (!st.name.empty()) { Bytes n(st.name.begin(), st.name.end()); n.push_back(0); f.Chunk("strn", n); }
    if (o.odml) {
      const auto indx = f.Begin("indx");
      f.U16(4); f.U8(0); f.U8(0); f.U32(static_cast<std::uint32_t>(forms));
      f.U32(Fcc(ChunkId(Chunk{static_cast<int>(s), st.type == Fcc("auds") ? "wb" : "dc", {}, true}).c_str()));
      f.U32(0); f.U32(0); f.U32(0);
      for (std::size_t k = 0; k < forms; ++k) {
        superEntryAt[s].push_back(f.b.size());
        // One 16-byte entry per RIFF form: offset, size and duration, zero until writeMovi knows
        // where that form's ix chunk landed.
        f.U64(0); f.U32(0); f.U32(0);
      }
      f.End(indx);
    }
    f.End(strl);
  }
  if (o.odml) {
    const auto odml = f.Begin("LIST", "odml");
    Buf d; d.U32(static_cast<std::uint32_t>(frameCount[0]));
    f.Chunk("dmlh", d.b);
    f.End(odml);
  }
  f.End(hdrl);
  struct Placed { std::size_t header; std::size_t chunk; };
  std::vector<Placed> placed;
  std::size_t moviFourcc = 0;
  // Writes chunks [from, to) as one movi list; form selects the super index entry to patch. It
  // appends to placed, which idx1 reads later.
  auto writeMovi = [&](std::size_t from, std::size_t to, std::size_t form) {
    const auto movi = f.Begin("LIST", "movi");
    if (form == 0) moviFourcc = movi + 4;
    for (std::size_t i = from; i < to; ++i) {
      std::size_t rec = 0;
      if (o.recLists) rec = f.Begin("LIST", "rec ");
      // Taken after the rec list is opened, so the indexes point at the chunk's own header and not
      // at the list around it.
      placed.push_back({f.b.size(), i});
      f.Chunk(ChunkId(chunks[i]).c_str(), chunks[i].data);
      if (o.recLists) f.End(rec);
    }
    if (o.odml) {
      for (std::size_t s = 0; s < streams.size(); ++s) {
        std::vector<Placed> mine;
        // placed still holds the first form's chunks when the second is written, so the range test
        // keeps them out of its index.
        for (const Placed& p : placed)
          if (p.chunk >= from && p.chunk < to && chunks[p.chunk].stream == static_cast<int>(s) && chunks[p.chunk].kind != "pc")
            mine.push_back(p);
        const std::size_t ixAt = f.b.size();
        std::string id = "ix0" + std::to_string(s);
        const auto ix = f.Begin(id.c_str());
        const std::uint64_t base = mine.empty() ? 0 : mine.front().header;
        f.U16(2); f.U8(0); f.U8(1); f.U32(static_cast<std::uint32_t>(mine.size()));
        f.U32(Fcc(ChunkId(Chunk{static_cast<int>(s), streams[s].type == Fcc("auds") ? "wb" : "dc", {}, true}).c_str()));
        f.U64(base); f.U32(0);
        for (const Placed& p : mine) {
          // Standard index offsets point at the data, past the 8-byte chunk header, so the first
          // entry is always 8. Being relative to the 64-bit base, they fit in 32 bits.
          f.U32(static_cast<std::uint32_t>(p.header + 8 - base));
          // Bit 31 of the size marks a chunk that is not a key frame.
          f.U32(static_cast<std::uint32_t>(chunks[p.chunk].data.size()) | (chunks[p.chunk].key ? 0u : 0x80000000u));
        }
        f.End(ix);
        f.Patch64(superEntryAt[s][form], ixAt);
        // The size covers the whole ix chunk including its 8-byte header, so it must be taken
        // after End.
        f.Patch32(superEntryAt[s][form] + 8, static_cast<std::uint32_t>(f.b.size() - ixAt));
        f.Patch32(superEntryAt[s][form] + 12, static_cast<std::uint32_t>(mine.size()));
      }
    }
    f.End(movi);
  };
  writeMovi(0, twoForms ? o.avixFrom : chunks.size(), 0);
  // Must run before the AVIX form is written: placed then holds only first-form chunks, and idx1
  // lands inside the first RIFF.
  if (o.idx1 != Idx1::None) {
    const auto idx1 = f.Begin("idx1");
    for (const Placed& p : placed) {
      const Chunk& c = chunks[p.chunk];
      f.F(ChunkId(c).c_str());
      // 0x10 marks a key frame and 0x100 a chunk that takes no time. A palette change with the
      // default key carries both.
      f.U32((c.key ? 0x10u : 0u) | (c.kind == "pc" ? 0x100u : 0u));
      // Relative offsets count from the "movi" type code, so the first chunk is at 4, or at 16
      // when a rec list's 12-byte header precedes it.
      f.U32(static_cast<std::uint32_t>(o.idx1 == Idx1::Relative ? p.header - moviFourcc : p.header));
      f.U32(static_cast<std::uint32_t>(c.data.size()));
    }
    f.End(idx1);
  }
  // Closed before AVIX begins, because the two forms sit side by side at the top level of the
  // file.
  f.End(riff);
  if (twoForms) {
    const auto avix = f.Begin("RIFF", "AVIX");
    writeMovi(o.avixFrom, chunks.size(), 1);
    f.End(avix);
  }
  return f.b;
}

inline bool WriteFile(const std::string& path, const Bytes& data) {
  std::FILE* fp = std::fopen(path.c_str(), "wb");
  if (!fp) return false;
  const bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), fp) == data.size();
  // fclose comes first so that the file is closed even after a short write, and a failed final
  // flush also returns false.
  return std::fclose(fp) == 0 && ok;
}

}  // namespace avitest
