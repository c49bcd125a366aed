// Truncated, corrupted and hostile files: each fails cleanly or decodes
// safely (AddressSanitizer watches the reads), never hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>

#include "test_support.h"

using namespace avitest;

namespace {

// Everything the control does with a file; returns the open's result.
HRESULT Exercise(const std::string& path) {
  FileRef f;
  const HRESULT hr = AVIFileOpenA(&f.p, path.c_str(), OF_READ, nullptr);
  // A refused open has two duties checked here: the out pointer stays null, so FileRef has nothing
  // to release, and an error text is left for the user.
  if (hr != AVIERR_OK) {
    EXPECT_EQ(f.p, nullptr);
    EXPECT_FALSE(kelvor::AviLastErrorText().empty());
    return hr;
  }
  AVIFILEINFOA fi{};
  EXPECT_EQ(AVIFileInfoA(f.p, &fi, sizeof fi), AVIERR_OK);
  for (const DWORD type : {streamtypeVIDEO, streamtypeAUDIO}) {
    // Only the first stream of each type is looked at. A missing one is no failure, since a
    // damaged file may have lost it and still open.
    StreamRef s;
    if (AVIFileGetStream(f.p, &s.p, type, 0) != AVIERR_OK) continue;
    AVISTREAMINFOA si{};
    EXPECT_EQ(AVIStreamInfoA(s.p, &si, sizeof si), AVIERR_OK);
    // The call with a null buffer asks for the size alone; the second call then fills a buffer of
    // exactly that size, so a write past it shows up under AddressSanitizer.
    LONG size = 0;
    EXPECT_EQ(AVIStreamReadFormat(s.p, 0, nullptr, &size), AVIERR_OK);
    std::vector<std::uint8_t> fmt(static_cast<std::size_t>(size));
    EXPECT_EQ(AVIStreamReadFormat(s.p, 0, fmt.data(), &size), AVIERR_OK);
    if (type != streamtypeVIDEO) continue;
    EXPECT_GE(size, 40);  // the control reads a whole BITMAPINFOHEADER
    // A null result is fine here, because a damaged format may name a codec nobody handles. Le32
    // reads bytes 16 to 19 of the block, which is why the 40-byte minimum matters first.
    const HIC hic = ICLocate(ICTYPE_VIDEO, Le32(fmt.data(), 16),
                             reinterpret_cast<const BITMAPINFOHEADER*>(fmt.data()), nullptr, ICMODE_DECOMPRESS);
    if (hic) {
      EXPECT_EQ(ICClose(hic), ICERR_OK);
    }
    FrameRef g;
    g.p = AVIStreamGetFrameOpen(s.p, nullptr);
    if (!g.p) continue;
    // The length comes from the file's header and can be as large as 0x7FFFFFFF, so the cap of 64
    // keeps the loops short.
    const LONG n = std::min<LONG>(AVIStreamLength(s.p), 64);
    // Going down from one past the end to -1 asks for each delta frame before the frames it builds
    // on; the pass upwards then covers plain playback. Null results are ignored, as a damaged
    // frame or an outside position may give one.
    for (LONG pos = n + 1; pos >= -1; --pos) (void)AVIStreamGetFrame(g.p, pos);
    for (LONG pos = 0; pos <= n; ++pos) (void)AVIStreamGetFrame(g.p, pos);
  }
  return AVIERR_OK;
}

// A small file with one of each thing the reader handles: a key frame with rows of 1s and 2s,
// audio, a palette change for colours 0 and 1, a delta frame and a dropped frame. The delta's
// codes 0 2 1 1 move right 1 and up 1, and 1 9 then sets that single pixel to 9.
Bytes GoodFile(Options o = {}) {
  Stream v;
  v.format = BitmapFormat(4, 2, 8, BI_RLE8, std::vector<std::uint32_t>(256, 0x123456));
  Stream a;
  a.type = Fcc("auds");
  a.format = WaveFormat(1, 2, 8000);
  std::vector<Chunk> c = {{0, "dc", {4, 1, 0, 0, 4, 2, 0, 1}, true}, {1, "wb", Bytes(8, 0), true},
                          {0, "pc", {0, 2, 0, 0, 1, 2, 3, 0, 4, 5, 6, 0}, false},
                          {0, "dc", {0, 2, 1, 1, 1, 9, 0, 1}, false}, {0, "dc", {}, false}};
  return BuildAvi({v, a}, c, o);
}

TEST(HostileInput, EveryTruncationFailsOrDecodesSafely) {
  Library lib;
  TempDir dir;
  Options odml;
  odml.odml = true;
  odml.avixFrom = 3;
  for (const Bytes& whole : {GoodFile(), GoodFile(odml)}) {
    // The uncut file must open first; otherwise the cuts would exercise nothing but the refusal
    // path.
    ASSERT_EQ(Exercise(dir.Write("whole.avi", whole)), AVIERR_OK);
    // The cuts start at 0 bytes, so the empty file is covered too. Either result of the open is
    // accepted; what counts is that the checks in Exercise hold and no read leaves its buffer.
    for (std::size_t n = 0; n < whole.size(); ++n) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
      (void)Exercise(dir.Write("cut.avi", cut));
    }
  }
}

TEST(HostileInput, EveryWordOverwrittenWithHostileValues) {
  Library lib;
  TempDir dir;
  Options odml;
  odml.odml = true;
  odml.avixFrom = 3;
  for (const Bytes& whole : {GoodFile(), GoodFile(odml)}) {
    // Steps of 2 with a 4-byte write make neighbouring writes overlap, so 32-bit fields that start
    // on any even offset are replaced whole, and 16-bit fields are hit from both sides.
    for (std::size_t at = 0; at + 4 <= whole.size(); at += 2) {
      // The values are the edges of unsigned and signed 32-bit arithmetic, zero for divisors and
      // sizes, and 16 Mi, which looks plausible but is far larger than the file.
      for (const std::uint32_t v : {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0u, 0x01000000u}) {
        Bytes b = whole;
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        (void)Exercise(dir.Write("poke.avi", b));
      }
    }
  }
}

// A hand-built file: RIFF AVI, then the given hdrl and movi bodies.
Bytes Handmade(const std::function<void(Buf&)>& hdrlBody, const std::function<void(Buf&)>& moviBody) {
  // Begin returns a mark that End needs to fill in the size, so lists close in reverse order of
  // opening. No index is written, which leaves walking movi as the way to find the frames.
  Buf f;
  const auto riff = f.Begin("RIFF", "AVI ");
  const auto hdrl = f.Begin("LIST", "hdrl");
  hdrlBody(f);
  f.End(hdrl);
  const auto movi = f.Begin("LIST", "movi");
  moviBody(f);
  f.End(movi);
  f.End(riff);
  return f.b;
}

void MainHeader(Buf& f) {
  const auto at = f.Begin("avih");
  // The header is 14 DWORDs, 56 bytes. Number 6 is the stream count, and it stays 1 however many
  // stream lists a case adds.
  for (int i = 0; i < 14; ++i) f.U32(i == 6 ? 1 : 0);
  f.End(at);
}

void VideoList(Buf& f, const Bytes& format, std::uint32_t strhSize = 56,
               const std::function<void(Buf&)>& extra = {}) {
  const auto strl = f.Begin("LIST", "strl");
  const auto strh = f.Begin("strh");
  f.F("vids");
  // i is the byte offset in the stream header and starts at 4 because the type is already written.
  // Offsets 20, 24 and 32 are scale 1, rate 25 and length 3, matching the three frames the tests
  // add. A strhSize of 40 ends the header before its later fields.
  for (std::uint32_t i = 4; i < strhSize; i += 4) f.U32(i == 20 ? 1u : i == 24 ? 25u : i == 32 ? 3u : 0u);
  f.End(strh);
  f.Chunk("strf", format);
  if (extra) extra(f);
  f.End(strl);
}

// Adds delta to the size of the first LIST of that type.
void GrowList(Bytes& b, const char* type, std::uint32_t delta) {
  const std::string t(type, 4);
  const auto it = std::search(b.begin(), b.end(), t.begin(), t.end());
  ASSERT_NE(it, b.end());
  // In a LIST the type follows the size, so the size field sits 4 bytes before the match. Only
  // that number changes: no bytes move and the parent's size stays, so the list claims data that
  // belongs to what follows it.
  const auto at = static_cast<std::size_t>(it - b.begin()) - 4;
  const std::uint32_t size = Le32(b.data(), at) + delta;
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
}

TEST(HostileInput, StructuralFaults) {
  Library lib;
  TempDir dir;
  // A row is 2 x 3 = 6 bytes padded to 8, so a frame is the 16 bytes each chunk carries.
  const Bytes fmt = BitmapFormat(2, 2, 24, BI_RGB);
  auto frames = [](Buf& f) {
    for (int i = 0; i < 3; ++i) f.Chunk("00dc", Bytes(16, static_cast<std::uint8_t>(i)));
  };
  struct Case {
    const char* name;
    Bytes file;
    bool opens;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", Handmade([&](Buf& f) { MainHeader(f); VideoList(f, fmt); }, frames), true});
  cases.push_back({"no main header", Handmade([&](Buf& f) { VideoList(f, fmt); }, frames), false});
  cases.push_back({"no streams", Handmade([&](Buf& f) { MainHeader(f); }, frames), false});
  cases.push_back({"stream header too short",
                   Handmade([&](Buf& f) { MainHeader(f); VideoList(f, fmt, 40); }, frames), false});
  // The main header still says one stream, so the refusal must come from the lists actually found.
  cases.push_back({"101 streams", Handmade([&](Buf& f) {
                     MainHeader(f);
                     for (int i = 0; i < 101; ++i) VideoList(f, fmt);
                   }, frames), false});
  cases.push_back({"format block of 2 MiB",
                   Handmade([&](Buf& f) { MainHeader(f); VideoList(f, Bytes(2u << 20, 0)); }, frames), false});
  // This one opens, and Exercise then expects the format read back to be at least 40 bytes long.
  cases.push_back({"format block of 4 bytes (padded)",
                   Handmade([&](Buf& f) { MainHeader(f); VideoList(f, {40, 0, 0, 0}); }, frames), true});
  // The picture would need 16384 x 16384 x 4 bytes, 1 GiB, while each chunk holds 16. Only the
  // open must succeed; Exercise accepts a decoder that refuses such a size.
  cases.push_back({"frame of 16384 x 16384 x 32 bits",
                   Handmade([&](Buf& f) { MainHeader(f); VideoList(f, BitmapFormat(16384, 16384, 32, 0)); }, frames),
                   true});
  cases.push_back({"lists nested 20 deep", Handmade([&](Buf& f) { MainHeader(f); VideoList(f, fmt); },
                                                    [](Buf& f) {
                                                      std::vector<std::size_t> open;
                                                      for (int i = 0; i < 20; ++i) open.push_back(f.Begin("LIST", "rec "));
                                                      f.Chunk("00dc", Bytes(16, 1));
                                                      while (!open.empty()) { f.End(open.back()); open.pop_back(); }
                                                    }), true});
  cases.push_back({"a thousand empty chunks", Handmade([&](Buf& f) { MainHeader(f); VideoList(f, fmt); },
                                                       [](Buf& f) {
                                                         for (int i = 0; i < 1000; ++i) f.Chunk("JUNK", {});
                                                       }), true});
  // Begin and End would write a true size, so this list is spelled out by hand. It holds nothing
  // but its type, so cutting it to hdrl leaves no stream header, unlike the overlong lists in the
  // next test, which keep their contents.
  Buf cutList;  // a stream list whose size runs past hdrl
  {
    const auto riff = cutList.Begin("RIFF", "AVI ");
    const auto hdrl = cutList.Begin("LIST", "hdrl");
    MainHeader(cutList);
    cutList.F("LIST");
    cutList.U32(5000);
    cutList.F("strl");
    cutList.End(hdrl);
    cutList.End(riff);
  }
  cases.push_back({"stream list past its parent", cutList.b, false});
  for (const Case& c : cases) {
    const HRESULT hr = Exercise(dir.Write("case.avi", c.file));
    EXPECT_EQ(hr == AVIERR_OK, c.opens) << c.name << ": " << kelvor::AviLastErrorText();
  }
}

// Faults that careful readers accept: the file opens and its frames are
// exact. Sizes past the parent list are cut to it; runs of empty chunks
// far beyond any count limit cost only their bytes.
TEST(HostileInput, ToleratedHeaderFaultsKeepTheFramesExact) {
  Library lib;
  TempDir dir;
  const Bytes fmt = BitmapFormat(2, 2, 24, BI_RGB);
  auto frames = [](Buf& f) {
    // The fill byte tells the frames apart: 0x40, 0x41 and 0x42 for positions 0 to 2.
    for (int i = 0; i < 3; ++i) f.Chunk("00dc", Bytes(16, static_cast<std::uint8_t>(0x40 + i)));
  };
  auto empties = [](int n) {
    // n is captured by value because the returned function outlives this call.
    return [n](Buf& f) {
      for (int i = 0; i < n; ++i) f.Chunk("JUNK", {});
    };
  };
  auto odml = [](Buf& f) {
    const auto l = f.Begin("LIST", "odml");
    f.Chunk("dmlh", {3, 0, 0, 0});
    f.End(l);
  };
  struct Case {
    const char* name;
    Bytes file;
  };
  std::vector<Case> cases;
  cases.push_back({"stream list past hdrl", Handmade([&](Buf& f) { MainHeader(f); VideoList(f, fmt); }, frames)});
  // The whole file is under 1000 bytes, so the enlarged list runs past the end of the file as well
  // as past hdrl.
  GrowList(cases.back().file, "strl", 1000);
  cases.push_back({"odml list past hdrl", Handmade([&](Buf& f) { MainHeader(f); VideoList(f, fmt); odml(f); }, frames)});
  GrowList(cases.back().file, "odml", 70000);
  cases.push_back({"20000 empty chunks in hdrl",
                   Handmade([&](Buf& f) { MainHeader(f); empties(20000)(f); VideoList(f, fmt); }, frames)});
  cases.push_back({"20000 empty chunks in strl",
                   Handmade([&](Buf& f) { MainHeader(f); VideoList(f, fmt, 56, empties(20000)); }, frames)});
  cases.push_back({"100000 empty chunks at the start of movi",
                   Handmade([&](Buf& f) { MainHeader(f); VideoList(f, fmt); },
                            [&](Buf& f) { empties(100000)(f); frames(f); })});
  {
    // Handmade opens movi right after closing hdrl, so this layout has to be built here.
    Buf f;  // empty chunks between hdrl and movi, past the top-level count
    const auto riff = f.Begin("RIFF", "AVI ");
    const auto hdrl = f.Begin("LIST", "hdrl");
    MainHeader(f);
    VideoList(f, fmt);
    f.End(hdrl);
    empties(100000)(f);
    const auto movi = f.Begin("LIST", "movi");
    frames(f);
    f.End(movi);
    f.End(riff);
    cases.push_back({"100000 empty chunks before movi", f.b});
  }
  for (const Case& c : cases) {
    Decoder d(dir.Write("case.avi", c.file));
    ASSERT_NE(d.frame.p, nullptr) << c.name << ": " << kelvor::AviLastErrorText();
    // The order 2, 0, 1 makes each request a seek, so a frame cannot be right merely by following
    // the one before.
    for (const LONG pos : {2, 0, 1}) {
      const auto* dib = d.Get(pos);
      ASSERT_NE(dib, nullptr) << c.name << ": " << kelvor::AviLastErrorText();
      EXPECT_EQ(dib[40], 0x40 + pos) << c.name << " frame " << pos;
    }
  }
}

TEST(HostileInput, DamagedIndexesFallBackToTheScan) {
  Library lib;
  TempDir dir;
  Stream v;
  v.format = BitmapFormat(1, 1, 24, BI_RGB);
  std::vector<Chunk> c;
  for (int i = 0; i < 4; ++i) c.push_back({0, "dc", {static_cast<std::uint8_t>(i + 1), 0, 0, 0}, true});
  for (const bool odml : {false, true}) {
    Options o;
    o.odml = odml;
    o.avixFrom = odml ? 2 : 0;
    Bytes b = BuildAvi({v}, c, o);
    // Point every index entry far outside the file.
    const std::string tag = odml ? "ix00" : "idx1";
    const auto it = std::search(b.begin(), b.end(), tag.begin(), tag.end());
    ASSERT_NE(it, b.end());
    const std::size_t at = static_cast<std::size_t>(it - b.begin());
    if (odml) {
      // The count becomes at least 0xFFFF, which at 8 bytes an entry needs about 512 KiB. The
      // entries themselves stay as written.
      b[at + 8 + 4] = 0xFF;  // nEntriesInUse: far more than the chunk holds
      b[at + 8 + 5] = 0xFF;
    } else {
      // Entries are 16 bytes with the offset at byte 8, so byte 11 is its top byte and 0x7F puts
      // the offset near 2 GiB. The loop runs to the end of the buffer and so relies on idx1 being
      // the last chunk.
      for (std::size_t e = at + 8; e + 16 <= b.size(); e += 16) b[e + 11] = 0x7F;
    }
    FileRef f;
    ASSERT_EQ(AVIFileOpenA(&f.p, dir.Write("ix.avi", b).c_str(), OF_READ, nullptr), AVIERR_OK);
    StreamRef s;
    ASSERT_EQ(AVIFileGetStream(f.p, &s.p, streamtypeVIDEO, 0), AVIERR_OK);
    FrameRef g;
    g.p = AVIStreamGetFrameOpen(s.p, nullptr);
    ASSERT_NE(g.p, nullptr) << kelvor::AviLastErrorText();
    for (LONG pos = 3; pos >= 0; --pos) {
      const auto* dib = static_cast<const std::uint8_t*>(AVIStreamGetFrame(g.p, pos));
      ASSERT_NE(dib, nullptr) << odml;
      EXPECT_EQ(dib[40], pos + 1) << odml;
    }
  }
}

TEST(HostileInput, RandomRleNeverEscapesTheFrame) {
  Library lib;
  TempDir dir;
  // The fixed seed gives the same files on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (const std::uint32_t codec : {BI_RLE8, BI_RLE4}) {
    Stream v;
    // The odd width of 7 leaves a padding byte in each 8-bit output row, and the 16 colours are
    // fewer than the values RLE8 data can hold.
    v.format = BitmapFormat(7, 5, codec == BI_RLE8 ? 8 : 4, codec, std::vector<std::uint32_t>(16, 0));
    std::vector<Chunk> c;
    for (int i = 0; i < 200; ++i) {
      Bytes d(rng() % 64);
      // A quarter of the bytes are drawn from 0, 1 and 2, the escape byte and the codes for end of
      // line, end of picture and delta. Evenly random bytes would seldom form those sequences.
      for (auto& x : d) x = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 3 : rng());
      c.push_back({0, "dc", d, i % 10 == 0});
    }
    EXPECT_EQ(Exercise(dir.Write("rle.avi", BuildAvi({v}, c))), AVIERR_OK);
  }
}

// Files that once broke the reader or the sanitizers, kept as regressions.
TEST(HostileInput, KeptMalformedFiles) {
  Library lib;
  std::size_t seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(KELVOR_AVI_MALFORMED_DIR)) {
    if (e.path().extension() != ".avi") continue;
    ++seen;
    (void)Exercise(e.path().string());
  }
  // Without a minimum count, an empty directory would let the test pass with nothing read.
  EXPECT_GE(seen, 3u) << "the kept files are missing from " << KELVOR_AVI_MALFORMED_DIR;
}

}  // namespace
