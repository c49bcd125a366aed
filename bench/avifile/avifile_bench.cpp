// The AVI reader against a peer doing the same jobs directly with
// libavformat and libavcodec:
//  - the information read behind GetFileInfo, on a 30-second and a 10-hour
//    file of the same kind (MJPEG 640x480 at 15 frames a second, OpenDML,
//    the same first 30 seconds of real frames; only the length differs);
//  - the first, middle and last frame of raw (BI_RGB 24-bit), MJPEG,
//    MPEG-4 and H.264 640x480 video through AVIStreamGetFrame, and the peer
//    seeking back to the key frame, decoding forward and converting to BGR24.
// Fixtures are made at start into a temporary folder (ffmpeg for the
// encodes, a small OpenDML writer here for the long file), removed at exit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <avifile/avifile.h>

#include "support/avi_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kWidth = 640, kHeight = 480, kRate = 15, kSeconds = 30;
// Ten hours at the same rate: the long file's frame count.
constexpr std::uint32_t kLongFrames = 10u * 3600u * kRate;
// Frame data per RIFF form of the long file: the 1 GiB that OpenDML writers
// (ffmpeg's among them) keep a form under.
constexpr std::uint64_t kFormBytes = 1ull << 30;
// Super index slots reserved in both information files, so their headers
// have the same size and only the filled count differs.
constexpr std::uint32_t kSuperSlots = 256;

std::string g_dir;  // the temporary folder of the fixtures

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_avifile: %s\n", what.c_str());
  std::error_code ec;
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
  std::exit(1);
}

// Runs ffmpeg with args (no shell); fails the run when it does not succeed.
void RunFfmpeg(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = KELVOR_BENCH_FFMPEG;
  argv.push_back(prog.data());
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) Fail("fork failed");
  if (pid == 0) {
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "bench_avifile: cannot run %s (install it: make setup)\n", argv[0]);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("ffmpeg failed making " + args.back());
}

std::string Encode(const std::string& name, const std::vector<std::string>& codec,
                   const std::string& size = "640x480", int seconds = kSeconds) {
  const std::string path = g_dir + "/" + name + ".avi";
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc=size=" + size + ":rate=15", "-t", std::to_string(seconds)};
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(path);
  RunFfmpeg(args);
  return path;
}

// --- The OpenDML writer for the information files --------------------------
// On the tests' RIFF writer (Buf): each form written in memory, the frame
// payloads of the continuation forms left as holes.

using avitest::Buf;

struct Packet {
  std::vector<std::uint8_t> data;
  bool key = true;
};

std::vector<Packet> ReadPackets(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) Fail("cannot open " + path);
  std::vector<Packet> out;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    out.push_back({std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return out;
}

// Writes an OpenDML MJPEG file of total frames: the first RIFF form holds
// the real frames (with idx1 and a standard index); further frames cycle
// through the same sizes in RIFF AVIX forms whose frame payloads are holes
// of a sparse file (an information read never reads them) and whose
// standard indexes are real. Frame headers inside the holes are not written
// either: writing them would allocate a block per frame.
void WriteOpenDml(const std::string& path, const std::vector<Packet>& frames, std::uint32_t total) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Fail("cannot create " + path);
  std::uint32_t maxSize = 0;
  for (const Packet& p : frames) maxSize = std::max(maxSize, static_cast<std::uint32_t>(p.data.size()));
  const std::uint32_t first = static_cast<std::uint32_t>(frames.size());
  std::uint64_t firstBytes = 0;
  for (const Packet& p : frames) firstBytes += 8 + p.data.size() + (p.data.size() & 1);
  const std::uint32_t framesPerForm = static_cast<std::uint32_t>(kFormBytes * first / firstBytes);
  const std::uint32_t forms = 1 + (total - first + framesPerForm - 1) / framesPerForm;
  if (forms > kSuperSlots) Fail("too many forms");

  Buf f;
  const auto riff = f.Begin("RIFF", "AVI ");
  const auto hdrl = f.Begin("LIST", "hdrl");
  const auto avih = f.Begin("avih");
  f.U32(1000000u / kRate); f.U32(maxSize * kRate); f.U32(0); f.U32(0x10 | 0x100);
  f.U32(first); f.U32(0); f.U32(1); f.U32(maxSize); f.U32(kWidth); f.U32(kHeight);
  for (int i = 0; i < 4; ++i) f.U32(0);
  f.End(avih);
  const auto strl = f.Begin("LIST", "strl");
  const auto strh = f.Begin("strh");
  f.F("vids"); f.F("MJPG"); f.U32(0); f.U16(0); f.U16(0); f.U32(0);
  f.U32(1); f.U32(kRate); f.U32(0); f.U32(total); f.U32(maxSize); f.U32(0xFFFFFFFFu); f.U32(0);
  f.U16(0); f.U16(0); f.U16(kWidth); f.U16(kHeight);
  f.End(strh);
  const auto strf = f.Begin("strf");
  f.U32(40); f.U32(kWidth); f.U32(kHeight); f.U16(1); f.U16(24); f.F("MJPG");
  f.U32(kWidth * kHeight * 3); f.U32(0); f.U32(0); f.U32(0); f.U32(0);
  f.End(strf);
  const auto indx = f.Begin("indx");
  f.U16(4); f.U8(0); f.U8(0); f.U32(forms); f.F("00dc"); f.U32(0); f.U32(0); f.U32(0);
  const std::size_t slots = f.b.size();
  for (std::uint32_t i = 0; i < kSuperSlots; ++i) { f.U64(0); f.U32(0); f.U32(0); }
  f.End(indx);
  f.End(strl);
  const auto odml = f.Begin("LIST", "odml");
  const auto dmlh = f.Begin("dmlh");
  f.U32(total);
  for (int i = 0; i < 61; ++i) f.U32(0);
  f.End(dmlh);
  f.End(odml);
  f.End(hdrl);

  // One standard index over frames [from, to) whose payloads start at data.
  auto standardIndex = [&](Buf& o, std::uint32_t from, std::uint32_t to, const std::vector<std::uint64_t>& data) {
    const auto ix = o.Begin("ix00");
    o.U16(2); o.U8(0); o.U8(1); o.U32(to - from); o.F("00dc"); o.U64(data.front()); o.U32(0);
    for (std::uint32_t k = from; k < to; ++k) {
      const Packet& p = frames[k % first];
      o.U32(static_cast<std::uint32_t>(data[k - from] - data.front()));
      o.U32(static_cast<std::uint32_t>(p.data.size()) | (p.key ? 0u : 0x80000000u));
    }
    o.End(ix);
  };

  // First form: real frames.
  const auto movi = f.Begin("LIST", "movi");
  const std::size_t moviFcc = movi + 4;
  std::vector<std::uint64_t> data;
  std::vector<std::size_t> headers;
  for (const Packet& p : frames) {
    headers.push_back(f.b.size());
    const auto c = f.Begin("00dc");
    data.push_back(f.b.size());
    f.Put(p.data.data(), p.data.size());
    f.End(c);
  }
  const std::size_t ixAt = f.b.size();
  standardIndex(f, 0, first, data);
  f.Patch64(slots, ixAt);
  f.Patch32(slots + 8, static_cast<std::uint32_t>(f.b.size() - ixAt));
  f.Patch32(slots + 12, first);
  f.End(movi);
  const auto idx1 = f.Begin("idx1");
  for (std::uint32_t k = 0; k < first; ++k) {
    f.F("00dc"); f.U32(frames[k].key ? 0x10u : 0u);
    f.U32(static_cast<std::uint32_t>(headers[k] - moviFcc)); f.U32(static_cast<std::uint32_t>(frames[k].data.size()));
  }
  f.End(idx1);
  f.End(riff);

  // Continuation forms: sizes and indexes real, payloads holes.
  std::uint64_t pos = f.b.size();
  std::vector<std::pair<std::uint64_t, Buf>> pieces;  // (file offset, bytes)
  std::uint32_t form = 1;
  for (std::uint32_t from = first; from < total; from += framesPerForm, ++form) {
    const std::uint32_t to = std::min(total, from + framesPerForm);
    std::uint64_t payload = 0;
    std::vector<std::uint64_t> at;
    const std::uint64_t formStart = pos;
    const std::uint64_t moviData = formStart + 24;  // RIFF size AVIX LIST size movi
    for (std::uint32_t k = from; k < to; ++k) {
      at.push_back(moviData + payload + 8);
      const std::uint64_t n = frames[k % first].data.size();
      payload += 8 + n + (n & 1);
    }
    Buf ix;
    standardIndex(ix, from, to, at);
    const std::uint64_t ixOffset = moviData + payload;
    const std::uint64_t moviSize = 4 + payload + ix.b.size();
    Buf head;
    head.F("RIFF"); head.U32(static_cast<std::uint32_t>(moviSize + 8 + 4)); head.F("AVIX");
    head.F("LIST"); head.U32(static_cast<std::uint32_t>(moviSize)); head.F("movi");
    pieces.emplace_back(formStart, std::move(head));
    pieces.emplace_back(ixOffset, std::move(ix));
    const std::size_t slot = slots + std::size_t{form} * 16;
    f.Patch64(slot, ixOffset);
    f.Patch32(slot + 8, static_cast<std::uint32_t>(pieces.back().second.b.size()));
    f.Patch32(slot + 12, to - from);
    pos = ixOffset + pieces.back().second.b.size();
  }
  auto put = [&](std::uint64_t offset, const Buf& bytes) {
    if (::pwrite(fd, bytes.b.data(), bytes.b.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.b.size()))
      Fail("cannot write " + path);
  };
  put(0, f);
  for (const auto& [offset, bytes] : pieces) put(offset, bytes);
  if (::ftruncate(fd, static_cast<off_t>(pos)) != 0 || ::close(fd) != 0) Fail("cannot finish " + path);
}

// --- Our side ----------------------------------------------------------------

// Everything the control's information read asks of the library; false on
// any failure.
bool OurInfo(const std::string& path) {
  PAVIFILE file = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK) return false;
  AVIFILEINFOA fi{};
  bool ok = AVIFileInfoA(file, &fi, sizeof fi) == AVIERR_OK;
  PAVISTREAM stream = nullptr;
  ok = ok && AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == AVIERR_OK;
  AVISTREAMINFOA si{};
  ok = ok && AVIStreamInfoA(stream, &si, sizeof si) == AVIERR_OK;
  LONG size = 0;
  ok = ok && AVIStreamReadFormat(stream, 0, nullptr, &size) == AVIERR_OK && size > 0;
  std::vector<std::uint8_t> format(ok ? static_cast<std::size_t>(size) : 0);
  ok = ok && AVIStreamReadFormat(stream, 0, format.data(), &size) == AVIERR_OK;
  benchmark::DoNotOptimize(fi);
  benchmark::DoNotOptimize(si);
  benchmark::DoNotOptimize(format.data());
  AVIStreamRelease(stream);
  AVIFileRelease(file);
  return ok;
}

struct OurStream {
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  explicit OurStream(const std::string& path) {
    if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK ||
        AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) != AVIERR_OK)
      Fail("open " + path + ": " + kelvor::AviLastErrorText());
  }
  ~OurStream() {
    AVIStreamRelease(stream);
    AVIFileRelease(file);
  }
  OurStream(const OurStream&) = delete;
  OurStream& operator=(const OurStream&) = delete;
};

// A fresh decoder (which reads the index) and one frame, as the control's
// Load does; copies the packed DIB into out when given.
bool OurFrame(PAVISTREAM stream, LONG pos, std::vector<std::uint8_t>* out) {
  PGETFRAME gf = AVIStreamGetFrameOpen(stream, nullptr);
  if (!gf) return false;
  const auto* dib = static_cast<const std::uint8_t*>(AVIStreamGetFrame(gf, pos));
  benchmark::DoNotOptimize(dib);
  if (dib && out) out->assign(dib, dib + 40 + std::size_t{kWidth} * 3 * kHeight);
  const bool ok = dib != nullptr;
  (void)AVIStreamGetFrameClose(gf);
  return ok;
}

// --- The peer ----------------------------------------------------------------

bool PeerInfo(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  const bool ok = avformat_find_stream_info(fmt, nullptr) >= 0 &&
                  av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
  avformat_close_input(&fmt);
  return ok;
}

// The peer's open alone (headers and index, no stream probing): how much of
// its information read is the index.
bool PeerOpenOnly(const std::string& path) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return false;
  avformat_close_input(&fmt);
  return true;
}

struct PeerFile {
  AVFormatContext* fmt = nullptr;
  int index = -1;
  explicit PeerFile(const std::string& path) {
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(fmt, nullptr) < 0 ||
        (index = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)) < 0)
      Fail("peer cannot open " + path);
  }
  ~PeerFile() { avformat_close_input(&fmt); }
  PeerFile(const PeerFile&) = delete;
  PeerFile& operator=(const PeerFile&) = delete;
};

// A decoder of the peer's: libavcodec's, single-threaded as ours run, with
// its BGR24 converter kept from one picture to the next as ours keeps it.
struct PeerDecoder {
  AVCodecContext* ctx = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  SwsContext* sws = nullptr;
  std::vector<std::uint8_t> bgr;  // the last picture, top-down BGR24
  explicit PeerDecoder(const PeerFile& pf) {
    const AVCodecParameters* par = pf.fmt->streams[pf.index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx || !pkt || !frame || avcodec_parameters_to_context(ctx, par) < 0) Fail("peer: no decoder");
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) Fail("peer: the decoder does not open");
  }
  ~PeerDecoder() {
    sws_freeContext(sws);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  }
  PeerDecoder(const PeerDecoder&) = delete;
  PeerDecoder& operator=(const PeerDecoder&) = delete;
};

// A seek back to the key frame at or before pos, decoding forward to pos,
// and the picture converted to top-down BGR24 into d.bgr.
bool PeerFrame(PeerFile& pf, PeerDecoder& d, std::int64_t pos) {
  avcodec_flush_buffers(d.ctx);
  if (av_seek_frame(pf.fmt, pf.index, pos, AVSEEK_FLAG_BACKWARD) < 0) return false;
  bool draining = false;
  std::int64_t shown = -1;  // the display number of the last picture out
  for (;;) {
    if (!draining) {
      int r = av_read_frame(pf.fmt, d.pkt);
      if (r < 0) {
        draining = true;
        r = avcodec_send_packet(d.ctx, nullptr);
      } else {
        if (d.pkt->stream_index == pf.index) r = avcodec_send_packet(d.ctx, d.pkt);
        av_packet_unref(d.pkt);
      }
      if (r < 0 && r != AVERROR(EAGAIN) && r != AVERROR_EOF) return false;
    }
    for (;;) {
      const int r = avcodec_receive_frame(d.ctx, d.frame);
      if (r == AVERROR(EAGAIN)) break;
      if (r < 0) return false;
      // In AVI only decode times are stored (a chunk's number), so the
      // picture that leaves a decoder holding back has_b_frames pictures
      // is the one shown has_b_frames chunks earlier; what the drain
      // gives follows the last one shown.
      shown = d.frame->pkt_dts != AV_NOPTS_VALUE ? d.frame->pkt_dts - d.ctx->has_b_frames : shown + 1;
      if (shown < pos) continue;
      const AVFrame* f = d.frame;
      d.sws = sws_getCachedContext(d.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                   f->height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
      d.bgr.resize(std::size_t{static_cast<unsigned>(f->width)} * 3 * static_cast<unsigned>(f->height));
      std::uint8_t* planes[1] = {d.bgr.data()};
      const int strides[1] = {f->width * 3};
      const bool ok = d.sws && sws_scale(d.sws, f->data, f->linesize, 0, f->height, planes, strides) > 0;
      benchmark::DoNotOptimize(d.bgr.data());
      av_frame_unref(d.frame);
      return ok;
    }
    if (draining) return false;
  }
}

// --- Benchmarks --------------------------------------------------------------

struct Video {
  std::string name;
  std::string path;
};
std::vector<Video> g_videos;
std::vector<Video> g_formats;  // one 1280x720 file per family of pixel formats decoders give
std::string g_info30, g_info10h;
LONG g_shortFrames = 0;  // frames of the 30-second information file

void BM_OurInfo(benchmark::State& state, const std::string* path) {
  for (auto _ : state)
    if (!OurInfo(*path)) state.SkipWithError(("our information read failed: " + kelvor::AviLastErrorText()).c_str());
}

void BM_PeerInfo(benchmark::State& state, const std::string* path) {
  for (auto _ : state)
    if (!PeerInfo(*path)) state.SkipWithError("the peer's information read failed");
}

void BM_PeerOpenOnly(benchmark::State& state, const std::string* path) {
  for (auto _ : state)
    if (!PeerOpenOnly(*path)) state.SkipWithError("the peer's open failed");
}

LONG FramePos(PAVISTREAM stream, int which) {
  const LONG n = AVIStreamLength(stream);
  return which == 0 ? 0 : which == 1 ? n / 2 : n - 1;
}

// cold: a decoder opened for each frame (ours then also reads the index);
// warm: one decoder, and before each timed frame (untimed) another far from
// it, so the timed one is a fresh seek and decode from its key frame, not
// the previous picture again.
LONG OtherPos(PAVISTREAM stream, int which) { return FramePos(stream, which == 0 ? 2 : 0); }

void BM_OurFrame(benchmark::State& state, const Video* v, int which, bool cold) {
  OurStream s(v->path);
  const LONG pos = FramePos(s.stream, which);
  PGETFRAME warm = cold ? nullptr : AVIStreamGetFrameOpen(s.stream, nullptr);
  const LONG other = OtherPos(s.stream, which);
  for (auto _ : state) {
    if (warm) {
      state.PauseTiming();
      const bool away = AVIStreamGetFrame(warm, other) != nullptr;
      state.ResumeTiming();
      if (!away) {
        state.SkipWithError(("our frame failed: " + kelvor::AviLastErrorText()).c_str());
        break;
      }
    }
    const bool ok = cold ? OurFrame(s.stream, pos, nullptr) : AVIStreamGetFrame(warm, pos) != nullptr;
    if (!ok) {
      state.SkipWithError(("our frame failed: " + kelvor::AviLastErrorText()).c_str());
      break;
    }
  }
  if (warm) (void)AVIStreamGetFrameClose(warm);
  state.counters["frame"] = static_cast<double>(pos);
}

// Our decoder's open and close alone (index read, decoder, output block):
// what a cold frame pays on top of a warm one.
void BM_OurFrameOpen(benchmark::State& state, const Video* v) {
  OurStream s(v->path);
  for (auto _ : state) {
    PGETFRAME gf = AVIStreamGetFrameOpen(s.stream, nullptr);
    if (!gf) {
      state.SkipWithError(("our decoder does not open: " + kelvor::AviLastErrorText()).c_str());
      break;
    }
    (void)AVIStreamGetFrameClose(gf);
  }
}

// A host stepping forward one frame per call, a decoder opened and closed
// for each (as the control's Load does), from the middle of the stream:
// with the decoding state kept between decoders, one frame's decode a step.
void BM_OurStep(benchmark::State& state, const Video* v) {
  OurStream s(v->path);
  const LONG n = AVIStreamLength(s.stream);
  LONG pos = n / 2;
  for (auto _ : state) {
    if (!OurFrame(s.stream, pos, nullptr)) {
      state.SkipWithError(("our frame failed: " + kelvor::AviLastFailureText()).c_str());
      break;
    }
    pos = pos + 1 < n ? pos + 1 : n / 2;
  }
}

// The same frame (the 30-second file's last, which both hold) of the
// 30-second and the 10-hour information files, a decoder opened for each
// call: the parsed index is kept between calls, so the 10-hour file's
// costs about what the short one's does.
void BM_OurLongLast(benchmark::State& state, const std::string* path) {
  OurStream s(*path);
  const LONG pos = g_shortFrames - 1;
  for (auto _ : state) {
    if (!OurFrame(s.stream, pos, nullptr)) {
      state.SkipWithError(("our frame failed: " + kelvor::AviLastFailureText()).c_str());
      break;
    }
  }
}

void BM_PeerFrame(benchmark::State& state, const Video* v, int which, bool cold) {
  LONG pos = 0, other = 0;
  {
    OurStream s(v->path);
    pos = FramePos(s.stream, which);
    other = OtherPos(s.stream, which);
  }
  PeerFile pf(v->path);
  std::unique_ptr<PeerDecoder> warm = cold ? nullptr : std::make_unique<PeerDecoder>(pf);
  for (auto _ : state) {
    bool ok = false;
    if (cold) {
      PeerDecoder d(pf);
      ok = PeerFrame(pf, d, pos);
    } else {
      state.PauseTiming();
      const bool away = PeerFrame(pf, *warm, other);
      state.ResumeTiming();
      ok = away && PeerFrame(pf, *warm, pos);
    }
    if (!ok) {
      state.SkipWithError("the peer's frame failed");
      break;
    }
  }
  state.counters["frame"] = static_cast<double>(pos);
}

// Checks once that both sides decode the same picture for each position
// measured (mean absolute difference per byte), so the timings compare
// the same work.
void CheckParity() {
  for (const Video& v : g_videos) {
    OurStream s(v.path);
    PeerFile pf(v.path);
    for (int which = 0; which < 3; ++which) {
      const LONG pos = FramePos(s.stream, which);
      std::vector<std::uint8_t> ours;
      PeerDecoder d(pf);
      if (!OurFrame(s.stream, pos, &ours)) Fail(v.name + ": our frame failed: " + kelvor::AviLastErrorText());
      if (!PeerFrame(pf, d, pos)) Fail(v.name + ": the peer's frame failed");
      const std::vector<std::uint8_t>& peer = d.bgr;
      const std::size_t row = std::size_t{kWidth} * 3;
      if (peer.size() != row * kHeight) Fail(v.name + ": the peer's frame has another size");
      std::uint64_t sum = 0;
      for (int y = 0; y < kHeight; ++y) {
        const std::uint8_t* a = ours.data() + 40 + std::size_t(kHeight - 1 - y) * row;
        const std::uint8_t* b = peer.data() + std::size_t(y) * row;
        for (std::size_t x = 0; x < row; ++x) sum += static_cast<std::uint64_t>(std::abs(int{a[x]} - int{b[x]}));
      }
      const double mean = static_cast<double>(sum) / static_cast<double>(row * kHeight);
      std::fprintf(stderr, "parity %-6s frame %3ld: mean |ours - peer| = %.3f per byte\n", v.name.c_str(),
                   static_cast<long>(pos), mean);
      // Both sides run the same libavcodec decoders and libswscale, so the
      // same frame is the same picture; anything else means the timings
      // would compare different work.
      if (mean > 0.5) Fail(v.name + ": ours and the peer decode different pictures");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  av_log_set_level(AV_LOG_ERROR);

  std::filesystem::path root = std::filesystem::temp_directory_path();
  std::string templ = (root / "kelvor-bench-avifile-XXXXXX").string();
  if (!::mkdtemp(templ.data())) Fail("cannot make a temporary folder");
  g_dir = templ;

  // 30 seconds of 640x480 at 15 frames a second; MPEG-4 with 4-second groups
  // and two B-frames, so the middle and last frames lie deep in a group.
  g_videos.push_back({"raw", Encode("raw", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"})});
  g_videos.push_back({"mjpeg", Encode("mjpeg", {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"})});
  g_videos.push_back({"mpeg4", Encode("mpeg4", {"-c:v", "mpeg4", "-q:v", "3", "-g", "60", "-bf", "2"})});
  // H.264 in the same groups: its long runs decode on frame threads.
  g_videos.push_back({"h264", Encode("h264", {"-c:v", "libx264", "-preset", "fast", "-g", "60", "-bf", "2",
                                              "-pix_fmt", "yuv420p"})});
  // The conversion to BGR of each family of pixel formats that decoders
  // give, at 1280x720: YUV 4:2:0, 4:2:2 and 4:4:4 (MJPEG), RGB (FFV1 in
  // bgr0) and paletted (PNG in pal8).
  g_formats.push_back({"format-420", Encode("f420", {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj420p"}, "1280x720", 1)});
  g_formats.push_back({"format-422", Encode("f422", {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj422p"}, "1280x720", 1)});
  g_formats.push_back({"format-444", Encode("f444", {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj444p"}, "1280x720", 1)});
  g_formats.push_back({"format-rgb", Encode("frgb", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}, "1280x720", 1)});
  g_formats.push_back({"format-pal8", Encode("fpal", {"-c:v", "png", "-pix_fmt", "pal8"}, "1280x720", 1)});
  const std::vector<Packet> mjpeg = ReadPackets(g_videos[1].path);
  if (mjpeg.empty()) Fail("no frames in the MJPEG fixture");
  g_info30 = g_dir + "/info-30s.avi";
  g_info10h = g_dir + "/info-10h.avi";
  WriteOpenDml(g_info30, mjpeg, static_cast<std::uint32_t>(mjpeg.size()));
  WriteOpenDml(g_info10h, mjpeg, kLongFrames);
  g_shortFrames = static_cast<LONG>(mjpeg.size());

  AVIFileInit();
  CheckParity();
  // What each side sees of the information files: the same length.
  for (const std::string* path : {&g_info30, &g_info10h}) {
    OurStream s(*path);
    PeerFile pf(*path);
    AVStream* st = pf.fmt->streams[pf.index];
    std::fprintf(stderr, "%s: %.1f GB apparent; ours %ld frames; peer %.0f s, %d index entries\n",
                 std::filesystem::path(*path).filename().c_str(),
                 static_cast<double>(std::filesystem::file_size(*path)) / 1e9, static_cast<long>(AVIStreamLength(s.stream)),
                 static_cast<double>(pf.fmt->duration) / AV_TIME_BASE, avformat_index_get_entries_count(st));
  }

  benchmark::RegisterBenchmark("Info/ours/30s", BM_OurInfo, &g_info30);
  benchmark::RegisterBenchmark("Info/ours/10h", BM_OurInfo, &g_info10h);
  benchmark::RegisterBenchmark("Info/peer/30s", BM_PeerInfo, &g_info30);
  benchmark::RegisterBenchmark("Info/peer/10h", BM_PeerInfo, &g_info10h);
  benchmark::RegisterBenchmark("Info/peer-open-only/30s", BM_PeerOpenOnly, &g_info30);
  benchmark::RegisterBenchmark("Info/peer-open-only/10h", BM_PeerOpenOnly, &g_info10h);
  const char* names[3] = {"first", "middle", "last"};
  for (const Video& v : g_videos)
    benchmark::RegisterBenchmark(("Frame/ours/open-close-only/" + v.name).c_str(), BM_OurFrameOpen, &v)
        ->Unit(benchmark::kMillisecond);
  for (const bool cold : {true, false})
    for (const Video& v : g_videos)
      for (int which = 0; which < 3; ++which) {
        const std::string tail = std::string(cold ? "cold/" : "warm/") + v.name + "/" + names[which];
        benchmark::RegisterBenchmark(("Frame/ours/" + tail).c_str(), BM_OurFrame, &v, which, cold)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Frame/peer/" + tail).c_str(), BM_PeerFrame, &v, which, cold)
            ->Unit(benchmark::kMillisecond);
      }
  for (const Video& v : g_formats) {
    benchmark::RegisterBenchmark(("Frame/ours/cold/" + v.name).c_str(), BM_OurFrame, &v, 0, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Frame/peer/cold/" + v.name).c_str(), BM_PeerFrame, &v, 0, true)
        ->Unit(benchmark::kMillisecond);
  }
  for (const Video& v : g_videos)
    benchmark::RegisterBenchmark(("Frame/ours/step-forward/" + v.name).c_str(), BM_OurStep, &v)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Frame/ours/cold/info-30s/same-frame", BM_OurLongLast, &g_info30)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Frame/ours/cold/info-10h/same-frame", BM_OurLongLast, &g_info10h)
      ->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  AVIFileExit();

  std::error_code ec;
  std::filesystem::remove_all(g_dir, ec);
  return 0;
}
