// Opening files and the information the control reads from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "test_support.h"

using namespace avitest;

namespace {

// Builds small AVI files in memory, writes them to a temporary folder and checks what the AVIFile
// and codec calls report about them. VideoAndAudio gives the stream headers and RgbFrames the
// interleaved chunks; BuildAvi joins the two into the bytes that TempDir writes out. A test then
// opens the path, takes streams by type and index, and compares records, formats and lengths with
// what went in. Tests that open a file declare Library ahead of their references, so its
// AVIFileExit runs after those have been released.
std::vector<Stream> VideoAndAudio() {
  Stream v;
  v.scale = 1001;
  v.rate = 30000;
  v.format = BitmapFormat(4, 2, 24, 0);
  v.name = "Camera";
  Stream a;
  a.type = Fcc("auds");
  a.scale = 1;
  a.rate = 22050;
  a.sampleSize = 4;
  a.format = WaveFormat(1, 2, 22050);
  return {v, a};
}

// Each round appends a video chunk for stream 0 and an audio chunk for stream 1, so n frames give
// 2n chunks in the order dc, wb, dc, wb. The stream numbers follow the order of the vector from
// VideoAndAudio.
std::vector<Chunk> RgbFrames(int n, std::size_t bytes) {
  std::vector<Chunk> c;
  for (int i = 0; i < n; ++i) {
    // Frame i is filled with the byte i + 1, so a single pixel byte tells which frame was decoded.
    // A 4 x 2 picture at 24 bits has rows of 4 * 3 = 12 bytes, already a multiple of four, hence
    // the 24 bytes the tests pass.
    c.push_back({0, "dc", Bytes(bytes, static_cast<std::uint8_t>(i + 1)), true});
    c.push_back({1, "wb", Bytes(16, 0), true});
  }
  return c;
}

TEST(AviReader, InformationRecordsCarryTheHeaders) {
  Library lib;
  TempDir dir;
  Options o;
  o.width = 4;
  o.height = 2;
  const auto path = dir.Write("va.avi", BuildAvi(VideoAndAudio(), RgbFrames(3, 24), o));
  FileRef f;
  ASSERT_EQ(AVIFileOpenA(&f.p, path.c_str(), OF_READ, nullptr), AVIERR_OK) << kelvor::AviLastErrorText();

  AVIFILEINFOA fi{};
  ASSERT_EQ(AVIFileInfoA(f.p, &fi, sizeof fi), AVIERR_OK);
  EXPECT_EQ(fi.dwStreams, 2u);
  EXPECT_EQ(fi.dwLength, 3u);
  EXPECT_EQ(fi.dwWidth, 4u);
  // The file's rate is kept apart from the stream's: 1000000 / 40000 is 25 frames a second, while
  // the video stream below reports 30000 / 1001, about 29.97. Filling one record from the other
  // would break one of the two pairs.
  EXPECT_EQ(fi.dwScale, 40000u);
  EXPECT_EQ(fi.dwRate, 1000000u);
  EXPECT_EQ(fi.dwFlags & AVIFILEINFO_HASINDEX, AVIFILEINFO_HASINDEX);

  StreamRef v;
  ASSERT_EQ(AVIFileGetStream(f.p, &v.p, streamtypeVIDEO, 0), AVIERR_OK);
  AVISTREAMINFOA si{};
  ASSERT_EQ(AVIStreamInfoA(v.p, &si, sizeof si), AVIERR_OK);
  EXPECT_EQ(si.fccType, streamtypeVIDEO);
  EXPECT_EQ(si.dwScale, 1001u);
  EXPECT_EQ(si.dwRate, 30000u);
  EXPECT_EQ(si.dwLength, 3u);
  EXPECT_EQ(si.rcFrame.right, 4);
  EXPECT_STREQ(si.szName, "Camera");
  EXPECT_EQ(AVIStreamStart(v.p), 0);
  EXPECT_EQ(AVIStreamLength(v.p), 3);

  LONG size = 0;
  // Without a buffer the call only reports the size; the second call fills a buffer of that size.
  // 40 bytes are a bare BITMAPINFOHEADER, as 24-bit BI_RGB needs no palette.
  ASSERT_EQ(AVIStreamReadFormat(v.p, 0, nullptr, &size), AVIERR_OK);
  EXPECT_EQ(size, 40);
  std::vector<std::uint8_t> fmt(static_cast<std::size_t>(size));
  ASSERT_EQ(AVIStreamReadFormat(v.p, 0, fmt.data(), &size), AVIERR_OK);
  EXPECT_EQ(Le32(fmt.data(), 4), 4u);   // biWidth
  EXPECT_EQ(Le32(fmt.data(), 8), 2u);   // biHeight
  EXPECT_EQ(Le16(fmt.data(), 14), 24u);  // biBitCount

  StreamRef a;
  ASSERT_EQ(AVIFileGetStream(f.p, &a.p, streamtypeAUDIO, 0), AVIERR_OK);
  // size still holds the video's 40 here. With no buffer passed it must be overwritten, not taken
  // as a capacity. The 18 bytes are a WAVEFORMATEX with its cbSize field and nothing after it.
  ASSERT_EQ(AVIStreamReadFormat(a.p, 0, nullptr, &size), AVIERR_OK);
  EXPECT_EQ(size, 18);
  std::vector<std::uint8_t> wf(static_cast<std::size_t>(size));
  ASSERT_EQ(AVIStreamReadFormat(a.p, 0, wf.data(), &size), AVIERR_OK);
  EXPECT_EQ(Le16(wf.data(), 0), 1u);  // PCM
  EXPECT_EQ(Le16(wf.data(), 2), 2u);  // channels

  StreamRef none;
  // The index counts within the requested type. The file does have a stream 1, but that is the
  // audio, so a second video stream is not found and the pointer stays null.
  EXPECT_EQ(AVIFileGetStream(f.p, &none.p, streamtypeVIDEO, 1), AVIERR_NODATA);
  EXPECT_EQ(none.p, nullptr);
}

TEST(AviReader, ShortRecordSizesFillOnlyThatMuch) {
  Library lib;
  TempDir dir;
  const auto path = dir.Write("a.avi", BuildAvi(VideoAndAudio(), RgbFrames(1, 24)));
  FileRef f;
  ASSERT_EQ(AVIFileOpenA(&f.p, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  AVIFILEINFOA fi;
  // The pattern marks bytes the call has not written, which a zeroed record could not show.
  std::memset(&fi, 0xAB, sizeof fi);
  // Sixteen bytes cover the first four 32-bit fields, the last of them dwStreams. dwWidth starts
  // at byte 20, past the cut, and must keep the pattern.
  ASSERT_EQ(AVIFileInfoA(f.p, &fi, 16), AVIERR_OK);
  EXPECT_EQ(fi.dwStreams, 2u);
  EXPECT_EQ(fi.dwWidth, 0xABABABABu);
}

// The last argument of the open names a handler by class identifier. The reader's own identifier
// works as null does in the other tests; an unrelated one is refused although the file is
// readable.
TEST(AviReader, HandlerChoice) {
  Library lib;
  TempDir dir;
  const auto path = dir.Write("a.avi", BuildAvi(VideoAndAudio(), RgbFrames(1, 24)));
  {
    FileRef f;
    EXPECT_EQ(AVIFileOpenA(&f.p, path.c_str(), OF_READ, &CLSID_KelvorAviReader), AVIERR_OK);
    EXPECT_NE(f.p, nullptr);
  }
  const CLSID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  FileRef f;
  EXPECT_EQ(AVIFileOpenA(&f.p, path.c_str(), OF_READ, &other), AVIERR_UNSUPPORTED);
  EXPECT_EQ(f.p, nullptr);
  // The error code alone does not say what was unsupported, so the text has to name it.
  EXPECT_NE(kelvor::AviLastErrorText().find("class identifier"), std::string::npos);
}

TEST(AviReader, OpenFailuresAreClean) {
  Library lib;
  TempDir dir;
  // The ofstream is a temporary, destroyed and so flushed and closed at the end of this statement;
  // the text is on disk before the first case opens it.
  std::ofstream(dir.File("text.avi")) << "This is not a video, just text that is long enough.\n";
  const auto good = dir.Write("a.avi", BuildAvi(VideoAndAudio(), RgbFrames(1, 24)));
  // The last two cases use a readable file, so the mode alone must bring the refusal. In every
  // case the out pointer stays null and an error text is left behind.
  struct Case {
    std::string path;
    UINT mode;
    HRESULT expected;
  } cases[] = {
      {dir.File("text.avi"), OF_READ, AVIERR_BADFORMAT},
      {dir.File("missing.avi"), OF_READ, AVIERR_FILEOPEN},
      {dir.File(""), OF_READ, AVIERR_FILEOPEN},  // a folder
      {good, OF_WRITE, AVIERR_READONLY},
      {good, OF_CREATE, AVIERR_READONLY},
  };
  for (const Case& c : cases) {
    FileRef f;
    EXPECT_EQ(AVIFileOpenA(&f.p, c.path.c_str(), c.mode, nullptr), c.expected) << c.path;
    EXPECT_EQ(f.p, nullptr);
    EXPECT_FALSE(kelvor::AviLastErrorText().empty());
  }
  FileRef f;
  // A sharing flag added to OF_READ must not be mistaken for a write or create mode.
  EXPECT_EQ(AVIFileOpenA(&f.p, good.c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr), AVIERR_OK);
  EXPECT_EQ(AVIFileOpenA(nullptr, good.c_str(), OF_READ, nullptr), AVIERR_BADPARAM);
}

TEST(AviReader, AudioOnlyFileHasNoVideoStream) {
  Library lib;
  TempDir dir;
  // Only the audio stream is taken, which makes it stream 0 of this file; the chunk below is
  // numbered 0 to match.
  std::vector<Stream> s = {VideoAndAudio()[1]};
  const auto path = dir.Write("audio.avi", BuildAvi(s, {{0, "wb", Bytes(64, 0), true}}));
  FileRef f;
  ASSERT_EQ(AVIFileOpenA(&f.p, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  StreamRef v;
  EXPECT_EQ(AVIFileGetStream(f.p, &v.p, streamtypeVIDEO, 0), AVIERR_NODATA);
  EXPECT_EQ(v.p, nullptr);
  StreamRef a;
  EXPECT_EQ(AVIFileGetStream(f.p, &a.p, streamtypeAUDIO, 0), AVIERR_OK);
}

TEST(AviReader, StreamOutlivesItsFileReference) {
  Library lib;
  TempDir dir;
  const auto path = dir.Write("a.avi", BuildAvi(VideoAndAudio(), RgbFrames(2, 24)));
  // A plain pointer instead of a FileRef, because the test releases the file itself half way; a
  // FileRef would release it again at the end.
  PAVIFILE f = nullptr;
  ASSERT_EQ(AVIFileOpenA(&f, path.c_str(), OF_READ, nullptr), AVIERR_OK);
  StreamRef v;
  ASSERT_EQ(AVIFileGetStream(f, &v.p, streamtypeVIDEO, 0), AVIERR_OK);
  // The count reaches 0 although a stream is still out, so the stream's hold on the file is not
  // part of this count. The stream has to keep what it reads from alive by itself.
  EXPECT_EQ(AVIFileRelease(f), 0u);
  EXPECT_EQ(AVIStreamLength(v.p), 2);
}

TEST(AviReader, OpenDmlTotalFramesComeFromDmlh) {
  Library lib;
  TempDir dir;
  Options o;
  o.odml = true;
  o.avixFrom = 4;  // two of the six frames of stream 0 in the first RIFF
  const auto path = dir.Write("odml.avi", BuildAvi(VideoAndAudio(), RgbFrames(6, 24), o));
  FileRef f;
  ASSERT_EQ(AVIFileOpenA(&f.p, path.c_str(), OF_READ, nullptr), AVIERR_OK) << kelvor::AviLastErrorText();
  AVIFILEINFOA fi{};
  ASSERT_EQ(AVIFileInfoA(f.p, &fi, sizeof fi), AVIERR_OK);
  // avixFrom counts chunks, and video and audio alternate, so four chunks make two frames. A
  // length of 2 would mean only the first RIFF was counted.
  EXPECT_EQ(fi.dwLength, 6u);
}

// The information calls and a decoder served by the super index never walk
// the AVIX forms: more continuation forms than a walk accepts leave them
// working. Without a super index the walk happens and refuses them.
TEST(AviReader, ContinuationFormsAreWalkedOnlyForFramesWithoutSuperIndex) {
  constexpr std::size_t kTopChunkLimit = 65536;  // the reader's, across all forms
  Library lib;
  TempDir dir;
  Options o;
  o.odml = true;
  o.avixFrom = 4;
  Bytes b = BuildAvi(VideoAndAudio(), RgbFrames(6, 24), o);
  // Runs 65536 + 1 times, so the appended forms alone exceed the limit, whatever BuildAvi has
  // already written.
  for (std::size_t i = 0; i <= kTopChunkLimit; ++i) {
    Buf form;
    // Begin is evaluated first and its result goes straight to End, which closes the form with no
    // content after its type.
    form.End(form.Begin("RIFF", "AVIX"));
    b.insert(b.end(), form.b.begin(), form.b.end());
  }
  for (const bool superIndex : {true, false}) {
    Bytes file = b;
    if (!superIndex) {
      const std::string tag = "indx";
      // Every indx tag becomes JUNK, a chunk readers skip. Both have four letters, so no size or
      // offset in the file moves. The next search may start at the same place, since the
      // overwritten tag no longer matches.
      for (auto it = std::search(file.begin(), file.end(), tag.begin(), tag.end()); it != file.end();
           it = std::search(it, file.end(), tag.begin(), tag.end()))
        std::copy_n("JUNK", 4, it);
    }
    FileRef f;
    ASSERT_EQ(AVIFileOpenA(&f.p, dir.Write("many-forms.avi", file).c_str(), OF_READ, nullptr), AVIERR_OK)
        << kelvor::AviLastErrorText();
    AVIFILEINFOA fi{};
    ASSERT_EQ(AVIFileInfoA(f.p, &fi, sizeof fi), AVIERR_OK);
    EXPECT_EQ(fi.dwLength, 6u);
    StreamRef v;
    ASSERT_EQ(AVIFileGetStream(f.p, &v.p, streamtypeVIDEO, 0), AVIERR_OK);
    AVISTREAMINFOA si{};
    ASSERT_EQ(AVIStreamInfoA(v.p, &si, sizeof si), AVIERR_OK);
    EXPECT_EQ(si.dwLength, 6u);
    LONG size = 0;
    ASSERT_EQ(AVIStreamReadFormat(v.p, 0, nullptr, &size), AVIERR_OK);
    EXPECT_EQ(size, 40);
    EXPECT_EQ(AVIStreamLength(v.p), 6);
    // Declared after f and v, so the decoder is closed before the stream and the file are
    // released, also when the round ends early.
    FrameRef g;
    g.p = AVIStreamGetFrameOpen(v.p, nullptr);
    if (!superIndex) {
      EXPECT_EQ(g.p, nullptr);
      EXPECT_NE(kelvor::AviLastErrorText().find("too many continuation forms"), std::string::npos)
          << kelvor::AviLastErrorText();
      continue;
    }
    ASSERT_NE(g.p, nullptr) << kelvor::AviLastErrorText();
    // The order jumps between the parts of the file: frames 5 and 3 lie in a continuation form,
    // frame 0 in the first RIFF.
    for (LONG pos : {5, 0, 3}) {
      const auto* dib = static_cast<const std::uint8_t*>(AVIStreamGetFrame(g.p, pos));
      ASSERT_NE(dib, nullptr) << pos;
      // Byte 40 is the first pixel byte after the 40-byte header. RgbFrames filled frame pos with
      // pos + 1, so frame 5 must show 6.
      EXPECT_EQ(dib[40], pos + 1);
    }
  }
}

// A decoder is chosen by compression and bit depth together: BI_RLE8 is found at 8 bits but not at
// 4, BI_BITFIELDS at 16 but not at 24.
TEST(CodecManager, LocatesBuiltinsAndNamesThem) {
  struct Case {
    std::uint32_t compression;
    std::uint16_t bits;
    const char16_t* name;  // null: nothing here decodes it
  } cases[] = {
      {BI_RGB, 24, u"Kelvor RGB"},   {BI_RGB, 8, u"Kelvor RGB"},      {BI_BITFIELDS, 16, u"Kelvor RGB"},
      {BI_RLE8, 8, u"Kelvor RLE8"},  {BI_RLE4, 4, u"Kelvor RLE4"},    {Fcc("DIB "), 32, u"Kelvor RGB"},
      {BI_RGB, 12, nullptr},         {BI_RLE8, 4, nullptr},           {Fcc("MJPG"), 24, u"Kelvor MJPEG"},
      {Fcc("ZZZZ"), 24, nullptr},
      {BI_BITFIELDS, 24, nullptr},
  };
  for (const Case& c : cases) {
    const Bytes fmt = BitmapFormat(8, 8, c.bits, c.compression);
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(fmt.data());
    const HIC hic = ICLocate(ICTYPE_VIDEO, c.compression, bih, nullptr, ICMODE_DECOMPRESS);
    if (!c.name) {
      EXPECT_EQ(hic, 0u) << c.compression << "/" << c.bits;
      continue;
    }
    ASSERT_NE(hic, 0u) << c.compression << "/" << c.bits;
    ICINFO info{};
    // The result is the number of bytes filled in: six 32-bit fields make 24, and the texts of 16,
    // 128 and 128 two-byte characters add 32 + 256 + 256, together 568.
    EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), 568);
    EXPECT_EQ(std::u16string(info.szName), c.name);
    EXPECT_EQ(info.dwSize, 568u);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
    // A closed handle must stay dead: a second close is refused and the information call reports 0
    // bytes.
    EXPECT_EQ(ICClose(hic), ICERR_BADHANDLE);
    EXPECT_EQ(ICGetInfo(hic, &info, sizeof info), 0);
  }
  const Bytes fmt = BitmapFormat(8, 8, 24, 0);
  const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(fmt.data());
  // The same format was accepted above for video decompression, so only the type here, and only
  // the mode in the next call, can cause the refusal.
  EXPECT_EQ(ICLocate(Fcc("audc"), 0, bih, nullptr, ICMODE_DECOMPRESS), 0u);
  EXPECT_EQ(ICLocate(ICTYPE_VIDEO, 0, bih, nullptr, ICMODE_COMPRESS), 0u);
}

}  // namespace

// The open reads the file's first 16 KiB at once and answers header reads
// from that copy: a header list ending just before, at or after that
// boundary, and chunks straddling it, must read exactly as from the file.
TEST(AviReader, HeaderListsAroundTheHeadCopyReadWhole) {
  Library lib;
  // 16 KiB is 16384 bytes. A 40-byte format keeps the headers well inside the copy, the sizes near
  // 16384 move the end of the list across the boundary, and 40000 makes the format alone larger
  // than the copy.
  for (const std::size_t formatBytes : {40u, 16000u, 16300u, 16344u, 16384u, 16400u, 40000u}) {
    SCOPED_TRACE(formatBytes);
    TempDir dir;
    auto streams = VideoAndAudio();
    Bytes& format = streams[0].format;
    // Filling starts at the 40 bytes already there, so the first size adds nothing. i * 7 taken as
    // a byte repeats only every 256 positions, so data read from a slightly wrong offset does not
    // compare equal.
    for (std::size_t i = format.size(); i < formatBytes; ++i) format.push_back(static_cast<std::uint8_t>(i * 7));
    const auto path = dir.Write("big.avi", BuildAvi(streams, RgbFrames(3, 24)));
    FileRef f;
    ASSERT_EQ(AVIFileOpenA(&f.p, path.c_str(), OF_READ, nullptr), AVIERR_OK) << kelvor::AviLastErrorText();
    StreamRef v, a;
    ASSERT_EQ(AVIFileGetStream(f.p, &v.p, streamtypeVIDEO, 0), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(f.p, &a.p, streamtypeAUDIO, 0), AVIERR_OK);
    LONG size = 0;
    ASSERT_EQ(AVIStreamReadFormat(v.p, 0, nullptr, &size), AVIERR_OK);
    std::vector<std::uint8_t> got(static_cast<std::size_t>(size));
    ASSERT_EQ(AVIStreamReadFormat(v.p, 0, got.data(), &size), AVIERR_OK);
    EXPECT_EQ(got, format);
    AVISTREAMINFOA si{};
    ASSERT_EQ(AVIStreamInfoA(v.p, &si, sizeof si), AVIERR_OK);
    EXPECT_STREQ(si.szName, "Camera");
    EXPECT_EQ(AVIStreamLength(v.p), 3);
    EXPECT_EQ(AVIStreamLength(a.p), 3);
  }
}
