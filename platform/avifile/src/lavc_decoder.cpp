#include "lavc_decoder.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <kernel/byte_reader.h>
#include <kernel/dib.h>
#include <kernel/errors.h>

#include "decompress.h"
#include "lav_log.h"
#include "riff_tags.h"
#include "to_bgr.h"

namespace kelvor::avi {
namespace {

// Frames a decoder hands out past the one asked for, kept for the next
// request. H.264 reorders at most 16; more means a decoder gone wrong, and
// the excess is dropped rather than held.
constexpr std::size_t kMaxAheadFrames = 32;
// Starts one key frame earlier when a key frame's first picture lies past
// the position: open groups need one, a few more cover decoders with a
// longer run-in, and a stream that gives no picture at all is not retried
// from every key frame back to its start (quadratic on a hostile file).
constexpr int kMaxEarlierStarts = 3;
// Empty chunks right after the first key frame that a reordering stream
// closes over (an encoder's B-frame delay): H.264 reorders at most 16.
constexpr std::size_t kMaxDelayChunks = 16;
// Pictures that nothing references are not decoded while more than this
// many chunks lie between them and the requested frame: a picture that no
// other needs is shown at or before its own chunk, so none of them can be
// the one asked for (the margin covers decoders that reorder deeply).
constexpr std::int64_t kSkipMarginChunks = 16;
// MPEG-1, MPEG-2 and MPEG-4 part 2 reorder by at most one picture, fixed
// by the stream's header, and give at most one picture a chunk: a B-frame
// comes out as its own chunk goes in and is shown one position before it,
// so one fed at the target's chunk or earlier is never the target. Those
// of the target's chunk and the one before are decoded all the same.
constexpr std::int64_t kFixedReorderSkipMarginChunks = 1;
// Long runs from a key frame decode on libavcodec's frame threads, each
// picture on a thread of its own as soon as the rows it leans on are done.
// The threads hold back one packet each, so a picture comes out that many
// chunks later: a short run would pay those extra pictures in full, and
// decodes on one thread. At most this many threads, never more than the
// cores: more only hold back more packets for a picture a host asks for
// alone.
constexpr std::int64_t kThreadRunChunks = 24;
constexpr unsigned kMaxFrameThreads = 4;

// Whether frame threads gain on this codec's runs. Measured here: the
// middle frame of a 60-picture H.264 group at 640x480 went from 0.8 of a
// one-thread libav program's time to 0.53 on four threads; a middle frame
// of a 250-picture group at 1280x720 through `kelvor thumb` went from 79
// to 110 ms for MPEG-4 part 2 and from 80 to 95 for MPEG-2, whose pictures
// cost too little against waking the threads for every picture and every
// row they wait on.
bool FrameThreadsPay(AVCodecID id) { return id == AV_CODEC_ID_H264; }

bool FixedReorder(AVCodecID id) {
  return id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MPEG2VIDEO || id == AV_CODEC_ID_MPEG4;
}
// The pixels a decoder may allocate for one picture or scratch buffer,
// checked by libav before it allocates, so a bitstream cannot claim a huge
// picture behind a small format. Coded frames outgrow the declared one by
// their block padding and scratch rows: 16 times the declared area, at
// least 4 Mi pixels (what small frames' scratch buffers need), and never
// more than a 24-bit picture of the layer's frame limit.
constexpr std::int64_t kAreaSlack = 16;
constexpr std::int64_t kMinDecodePixels = 4 << 20;
constexpr std::int64_t kMaxDecodePixels = static_cast<std::int64_t>(kMaxFrameBytes / 3);

// The scaler's BGR writers handle up to 16 pixels a step and may write a
// whole step past a row's last pixel; widths of a multiple of 16 (640,
// 320, 1280, 1920, 352, ...) leave it no tail, so it can write the DIB's
// rows in place. Other widths go through a row buffer of its own.
constexpr std::uint32_t kDirectWidthMultiple = 16;
static_assert(kDirectWidthMultiple * 3 % 4 == 0, "rows written in place have no padding");

std::string FourccText(std::uint32_t tag) { return FourCC(tag).ToString(); }

std::uint32_t Upper(std::uint32_t tag) {
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(tag >> (8 * i));
    out |= static_cast<std::uint32_t>(std::toupper(c)) << (8 * i);
  }
  return out;
}

std::string AvText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  if (av_strerror(err, buf, sizeof buf) < 0) return "libav error " + std::to_string(err);
  return buf;
}

// libavformat's look-up, on its table taken at build time: the first
// entry of exactly that tag, else the first whose tag matches ignoring
// the letters' case.
AVCodecID CodecOfTag(std::uint32_t tag) {
  const RiffTag* found = nullptr;
  for (std::size_t i = 0; i < kRiffVideoTagCount && !found; ++i)
    if (kRiffVideoTags[i].tag == tag) found = &kRiffVideoTags[i];
  for (std::size_t i = 0; i < kRiffVideoTagCount && !found; ++i)
    if (Upper(kRiffVideoTags[i].tag) == Upper(tag)) found = &kRiffVideoTags[i];
  if (!found) return AV_CODEC_ID_NONE;
  const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(found->codec);
  return d ? d->id : AV_CODEC_ID_NONE;
}

std::optional<LavcCodec> Lookup(std::uint32_t tag) {
  if (tag < 256) return std::nullopt;  // BI_RGB, BI_RLE8, ...: not a FourCC
  const AVCodecID id = CodecOfTag(tag);
  if (id == AV_CODEC_ID_NONE) return std::nullopt;
  const AVCodec* dec = avcodec_find_decoder(id);
  if (!dec) return std::nullopt;
  LavcCodec c;
  c.tag = tag;
  c.codecId = static_cast<int>(id);
  switch (id) {
    case AV_CODEC_ID_MJPEG: c.name = "Kelvor MJPEG"; break;
    case AV_CODEC_ID_MPEG4: c.name = "Kelvor MPEG-4"; break;
    case AV_CODEC_ID_H264: c.name = "Kelvor H.264"; break;
    default: c.name = std::string("Kelvor ") + dec->name; break;
  }
  c.name.resize(std::min<std::size_t>(c.name.size(), 15));
  c.description = std::string("Kelvor ") + (dec->long_name ? dec->long_name : dec->name);
  c.description.resize(std::min<std::size_t>(c.description.size(), 127));
  return c;
}

Error Fault(DWORD code, const std::string& message) { return Error{code, "video decoder", message, 0}; }

// What a scaler was made for: source size, format and colours, output size.
struct ScalerKey {
  int width = 0, height = 0, format = -1, colorspace = -1;
  bool full = false;
  int outWidth = 0, outHeight = 0;
  bool operator==(const ScalerKey&) const = default;
};

// Scalers outlive their decoder: the control opens a decoder for every
// frame it shows, and making a scaler (tables and filters) costs about a
// tenth of decoding a 640x480 MJPEG picture. A closed decoder leaves its
// scaler here, the next one of the same key takes it; a scaler is used by
// one decoder at a time. Four cover a host switching between a few files.
constexpr std::size_t kMaxIdleScalers = 4;

class IdleScalers {
 public:
  // The caller owns the scaler returned; null when none of that key waits.
  SwsContext* Take(const ScalerKey& key) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_idle.begin(); it != m_idle.end(); ++it)
      if (it->first == key) {
        SwsContext* c = it->second;
        m_idle.erase(it);
        return c;
      }
    return nullptr;
  }
  // Takes ownership of c; the longest idle goes when the list is full.
  // Never throws (decoders give theirs back as they are destroyed): without
  // memory for the list, c is freed instead of kept.
  void Give(const ScalerKey& key, SwsContext* c) noexcept {
    if (!c) return;
    std::lock_guard lock(m_mutex);
    if (m_idle.size() >= kMaxIdleScalers) {
      sws_freeContext(m_idle.front().second);
      m_idle.pop_front();
    }
    try {
      m_idle.emplace_back(key, c);
    } catch (const std::bad_alloc&) {
      sws_freeContext(c);
    }
  }

 private:
  std::mutex m_mutex;
  std::deque<std::pair<ScalerKey, SwsContext*>> m_idle;
};

IdleScalers& Idle() {
  static IdleScalers* idle = new IdleScalers;  // outlives decoders closed by static destructors
  return *idle;
}

// Large YUV pictures without one of the scaler's same-size special
// converters (it has them for 8-bit 4:2:0 and 4:2:2 of an even height)
// take its general path, which costs more than decoding them: a 1280x720
// 4:4:4 picture about 6 ms on one core. They are converted in horizontal
// bands on the scaler's own slice threads. Each output row comes from the
// same rows and arithmetic either way, so the result is the same to the
// byte. Small pictures, and the special converters, are faster than the
// threads start.
constexpr int kSliceThreadPixels = 640 * 480;
constexpr int kMaxSliceThreads = 4;

int SliceThreads(AVPixelFormat fmt, int w, int h) {
  if (static_cast<long long>(w) * h < kSliceThreadPixels) return 1;
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) || desc->nb_components < 3) return 1;
  const bool special =
      (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUV422P || fmt == AV_PIX_FMT_YUVA420P) && h % 2 == 0;
  if (special) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, static_cast<unsigned>(kMaxSliceThreads)));
}

// A scaler to BGR24 of the output size; the source's range (full for
// JPEG-style YUV) and the output's (full) are set before it initialises,
// with the default (BT.601) coefficients. Null on failure.
SwsContext* MakeScaler(int srcW, int srcH, AVPixelFormat fmt, int dstW, int dstH, bool full) {
  SwsContext* c = sws_alloc_context();
  if (!c) return nullptr;
  const bool set = av_opt_set_int(c, "srcw", srcW, 0) >= 0 && av_opt_set_int(c, "srch", srcH, 0) >= 0 &&
                   av_opt_set_pixel_fmt(c, "src_format", fmt, 0) >= 0 && av_opt_set_int(c, "dstw", dstW, 0) >= 0 &&
                   av_opt_set_int(c, "dsth", dstH, 0) >= 0 &&
                   av_opt_set_pixel_fmt(c, "dst_format", AV_PIX_FMT_BGR24, 0) >= 0 &&
                   av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0) >= 0 &&
                   av_opt_set_int(c, "src_range", full ? 1 : 0, 0) >= 0 && av_opt_set_int(c, "dst_range", 1, 0) >= 0 &&
                   av_opt_set_int(c, "threads", srcW == dstW && srcH == dstH ? SliceThreads(fmt, dstW, dstH) : 1, 0) >= 0;
  if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return nullptr;
  }
  return c;
}

// Owners of libav's objects: each frees its object the way libav asks.
struct FreeCodecContext {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FreePacket {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FreeFrame {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct FreeAvMemory {
  void operator()(std::uint8_t* p) const { av_free(p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, FreeCodecContext>;
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;
using AvBufferPtr = std::unique_ptr<std::uint8_t, FreeAvMemory>;

// A scaler taken from the idle list, given back when its owner goes.
class ScalerSlot {
 public:
  ScalerSlot() = default;
  ScalerSlot(const ScalerSlot&) = delete;
  ScalerSlot& operator=(const ScalerSlot&) = delete;
  // A decoder that never made a scaler (its pictures needed none) leaves
  // the idle list alone: making the list may need memory.
  ~ScalerSlot() {
    if (m_sws) Idle().Give(m_key, m_sws);
  }
  [[nodiscard]] SwsContext* get() const { return m_sws; }
  [[nodiscard]] const ScalerKey& key() const { return m_key; }
  // Gives the current scaler back and takes one of key (null if none waits).
  void Switch(const ScalerKey& key) {
    Idle().Give(m_key, m_sws);
    m_key = key;
    m_sws = Idle().Take(key);
  }
  void Own(SwsContext* sws) { m_sws = sws; }

 private:
  SwsContext* m_sws = nullptr;
  ScalerKey m_key;
};

struct Output {
  FramePtr frame;
  std::int64_t index;  // the stream position it shows
};

}  // namespace

std::string NoDecoderText(std::uint32_t compression, std::uint32_t handler) {
  std::string text = "no decoder for the four-character code '" + FourccText(compression) + "'";
  if (handler != 0 && Upper(handler) != Upper(compression)) text += " (handler '" + FourccText(handler) + "')";
  return text;
}

std::optional<LavcCodec> FindLavcCodec(std::uint32_t compression, std::uint32_t handler) {
  InstallLavLog();
  if (auto c = Lookup(compression)) return c;
  return Lookup(handler);
}

struct LavcDecoder::State {
  // The decoder of short runs (one thread) and of long ones (frame
  // threads, opened when first needed); ctx is the one of the current run.
  CodecContextPtr single, threaded;
  AVCodecContext* ctx = nullptr;
  int frameThreads = 1;  // what a long run may use
  int threads = 1;       // of ctx
  bool threadedFailed = false;
  // Chunks given to ctx's frame threads whose output has not come back:
  // each thread holds one, and a later packet returns the oldest's.
  std::deque<std::int64_t> inflight;
  PacketPtr pkt;
  FramePtr recv;
  FramePtr current;  // the latest picture at or before the request
  bool haveCurrent = false;
  std::int64_t currentIndex = -1;
  std::deque<Output> ahead;  // pictures past the request, in display order
  ScalerSlot sws;
  // The own converter's table and the colour space and range it is for.
  YuvBgrTable yuvTable;
  int yuvTableKey = -1;
  AvBufferPtr rgb;  // top-down BGR, rgbStride per row; made only when needed
  int rgbStride = 0;

  LavcCodec codec;
  const AVCodec* dec = nullptr;
  std::vector<std::uint8_t> extradata;
  int bits = 0;
  bool intraOnly = false;
  std::int64_t skipMargin = kSkipMarginChunks;
  std::uint32_t width = 0, height = 0, outStride = 0;
  bool paletted = false;
  std::uint8_t basePalette[256 * 4] = {};
  std::uint8_t palette[256 * 4] = {};
  bool sendPalette = false;

  // Decoding run: fed from key frame `start` up to `next` - 1.
  bool active = false, drained = false, hadError = false;
  std::size_t start = 0, next = 0;
  std::int64_t lastIndex = -1, shown = -1;
  std::string lastError;
  // A resource ran out while decoding (memory, a read that failed): the
  // request has no trustworthy picture. Not damage, which is a dropped frame.
  DWORD fatal = ERROR_SUCCESS;
  // The chunk read for the decoder, with its zeroed padding; grown, never
  // cleared, since each read overwrites what the decoder is given.
  std::unique_ptr<std::uint8_t[]> chunk;
  std::size_t chunkCapacity = 0;
  // The stream's first chunk with data, and the empty chunks right after
  // it (see Position).
  std::size_t firstData = 0, delayChunks = 0;
  bool firstDataFound = false;

  ~State() { ahead.clear(); }

  bool SelfContained(const StreamIndex& ix, std::size_t k) const {
    const IndexEntry& e = ix.entries[ix.frames[k]];
    if (e.size == 0) return false;
    if (intraOnly) return true;
    return ix.keysKnown ? e.key : k == firstData;
  }
  std::size_t NearestKey(const StreamIndex& ix, std::size_t k) const {
    while (k > 0 && !SelfContained(ix, k)) --k;
    return k;
  }
  void FindFirstData(const StreamIndex& ix) {
    firstDataFound = true;
    firstData = 0;
    while (firstData + 1 < ix.frames.size() && ix.entries[ix.frames[firstData]].size == 0) ++firstData;
    delayChunks = 0;
    for (std::size_t c = firstData + 1;
         c < ix.frames.size() && ix.entries[ix.frames[c]].size == 0 && delayChunks < kMaxDelayChunks; ++c)
      ++delayChunks;
    // A run that reaches the end is dropped frames, not a delay.
    if (firstData + 1 + delayChunks >= ix.frames.size()) delayChunks = 0;
  }
  // The earliest position of a picture that comes out when chunk c goes
  // in. A decoder that reorders holds back has_b_frames pictures, so it is
  // shown at c - has_b_frames or later.
  // Tolerates the empty chunks that ffmpeg with libxvid writes right after
  // the first key frame for its B-frame delay: a reordering stream's
  // positions close over them, so frame n still shows picture n.
  [[nodiscard]] std::int64_t Position(std::int64_t c) const {
    const int reorder = ctx->has_b_frames;
    if (reorder > 0 && c > static_cast<std::int64_t>(firstData + delayChunks))
      c -= static_cast<std::int64_t>(delayChunks);
    return c - reorder;
  }
  // Whether libav said it ran out of memory since the last look: on this
  // thread, or on any while frame threads (which speak on libav's own
  // threads) decode.
  std::uint64_t outOfMemorySaid = 0;
  bool LavSaidOutOfMemory() {
    bool said = TakeLavOutOfMemory();
    const std::uint64_t count = LavOutOfMemoryCount();
    if (threads > 1 && count != outOfMemorySaid) said = true;
    outOfMemorySaid = count;
    return said;
  }
  void Note(const std::string& text) {
    hadError = true;
    lastError = text;
  }
  void Fatal(DWORD code, const std::string& text) {
    Note(text);
    fatal = code;
  }
  void ApplyPalettes(const StreamIndex& ix, const FileSource& file, std::size_t from, std::size_t to);
  void Restart(const StreamIndex& ix, const FileSource& file, std::size_t key, std::int64_t target);
  [[nodiscard]] Expected<CodecContextPtr> OpenContext(int threadCount) const;
  // The first chunk whose pictures may still come: the oldest one a frame
  // thread holds, else the next to feed.
  [[nodiscard]] std::int64_t Settled() const {
    return inflight.empty() ? static_cast<std::int64_t>(next) : inflight.front();
  }
  void Accept(std::int64_t index, std::int64_t target);
  void Receive(std::int64_t base, std::int64_t target);
  void Feed(const StreamIndex& ix, const FileSource& file, std::size_t c, std::int64_t target);
  // Feeds chunks until target's picture is out. drainAtTarget: once
  // target's chunk is in, the decoder is drained for its picture instead
  // of being fed the next reference pictures only to let it out through
  // the reordering delay; the run cannot go on after that.
  void Run(const StreamIndex& ix, const FileSource& file, std::int64_t target, bool drainAtTarget = false);
  // Ends the stream for the decoder, which gives up the pictures it held
  // back as if they came out when chunk base went in.
  void Drain(std::int64_t base, std::int64_t target);
  bool RunToFirstPicture(const StreamIndex& ix, const FileSource& file, std::int64_t target);
  // Whether the scaler may write the DIB's rows in place: it writes whole
  // groups of pixels, so a row must hold them (else it would spill into
  // the next row, or past the block at the top row). Such rows are a whole
  // number of 4-byte words, so they have no padding to clear.
  [[nodiscard]] bool DirectOutput() const { return width % kDirectWidthMultiple == 0; }
  Expected<bool> Convert(std::uint8_t* picture);
  [[nodiscard]] bool CopyPacked(const AVFrame& f, int format, std::uint8_t* picture) const;
};

void LavcDecoder::State::ApplyPalettes(const StreamIndex& ix, const FileSource& file, std::size_t from,
                                       std::size_t to) {
  if (!paletted) return;
  for (std::size_t i = from; i < to; ++i) {
    const IndexEntry& e = ix.entries[i];
    if (!e.paletteChange || e.size > kMaxChunkBytes) continue;
    std::vector<std::uint8_t> data(e.size);
    // A damaged palette chunk leaves the palette as it was.
    if (!file.ReadAt(e.offset, data.data(), data.size(), "palette chunk")) continue;
    ApplyPaletteChange(data.data(), data.size(), palette);
    sendPalette = true;
  }
}

void LavcDecoder::State::Restart(const StreamIndex& ix, const FileSource& file, std::size_t key,
                                 std::int64_t target) {
  fatal = ERROR_SUCCESS;
  ctx = single.get();
  threads = 1;
  if (frameThreads > 1 && target - static_cast<std::int64_t>(key) >= kThreadRunChunks && !threadedFailed) {
    if (!threaded) {
      // Without threads the run is slower, never wrong.
      if (auto opened = OpenContext(frameThreads)) threaded = std::move(*opened);
      else threadedFailed = true;
    }
    if (threaded) {
      ctx = threaded.get();
      threads = frameThreads;
    }
  }
  avcodec_flush_buffers(ctx);
  inflight.clear();
  ahead.clear();
  av_frame_unref(current.get());
  haveCurrent = false;
  currentIndex = -1;
  start = next = key;
  lastIndex = -1;
  active = true;
  drained = false;
  hadError = false;
  lastError.clear();
  std::memcpy(palette, basePalette, sizeof palette);
  sendPalette = paletted;
  ApplyPalettes(ix, file, 0, ix.frames[key]);
}

void LavcDecoder::State::Accept(std::int64_t index, std::int64_t target) {
  lastIndex = index;
  if (index <= target) {
    av_frame_unref(current.get());
    av_frame_move_ref(current.get(), recv.get());
    haveCurrent = true;
    currentIndex = index;
    return;
  }
  if (ahead.size() >= kMaxAheadFrames) {
    av_frame_unref(recv.get());
    return;
  }
  FramePtr f(av_frame_alloc());
  if (!f) {
    av_frame_unref(recv.get());
    Note("out of memory for a decoded frame");
    return;
  }
  av_frame_move_ref(f.get(), recv.get());
  ahead.push_back({std::move(f), index});
}

// A picture that comes out when chunk base goes in is shown at
// Position(base), or after the picture before it. Not the picture's own
// timestamp (which libavcodec carries through its reordering): that names
// the chunk the picture was coded in, which for a reference picture lies
// before the B-frames shown ahead of it, and for a packed B-frame is the
// chunk after its own; the decoder's output order is what is shown.
void LavcDecoder::State::Receive(std::int64_t base, std::int64_t target) {
  for (;;) {
    const int ret = avcodec_receive_frame(ctx, recv.get());
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF) return;
    if (ret < 0) {
      if (ret == AVERROR(ENOMEM) || LavSaidOutOfMemory()) Fatal(ERROR_NOT_ENOUGH_MEMORY, "decode: " + AvText(ret));
      else Note("decode: " + AvText(ret));
      return;
    }
    // A picture made while libav ran out of memory may be a concealed one.
    if (LavSaidOutOfMemory()) {
      Fatal(ERROR_NOT_ENOUGH_MEMORY, "decode: libav ran out of memory");
      return;
    }
    // A frame thread's picture is the output of the packet that thread
    // was given, which libavcodec names by its timestamp (none for what
    // the end of the stream gives up): the same packet a single thread
    // gives it out for.
    std::int64_t from = base;
    if (threads > 1) {
      if (recv->pkt_dts != AV_NOPTS_VALUE) from = recv->pkt_dts;
      while (!inflight.empty() && inflight.front() <= from) inflight.pop_front();
    }
    const std::int64_t index = std::max(Position(from), lastIndex + 1);
    Accept(index, target);
  }
}

void LavcDecoder::State::Feed(const StreamIndex& ix, const FileSource& file, std::size_t c,
                              std::int64_t target) {
  const std::size_t entry = ix.frames[c];
  if (c > start) ApplyPalettes(ix, file, ix.frames[c - 1] + 1, entry);
  const IndexEntry& e = ix.entries[entry];
  // A zero-length chunk is a dropped frame: nothing goes to the decoder
  // (an empty packet would end the stream), the previous picture stays.
  if (e.size == 0) return;
  if (e.size > kMaxChunkBytes) {
    Note("frame " + std::to_string(c) + ": chunk larger than 64 MiB");
    return;
  }
  const std::size_t need = std::size_t{e.size} + AV_INPUT_BUFFER_PADDING_SIZE;
  if (need > chunkCapacity) {
    chunk = std::make_unique_for_overwrite<std::uint8_t[]>(need);
    chunkCapacity = need;
  }
  if (auto ok = file.ReadAt(e.offset, chunk.get(), e.size, "frame chunk"); !ok) {
    if (ok.error().code == ERROR_READ_FAULT) Fatal(ERROR_READ_FAULT, ok.error().ToString());
    else Note(ok.error().ToString());
    return;
  }
  // The decoders' bit readers may read into the padding: it must be zero.
  std::memset(chunk.get() + e.size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // Not reference-counted: the decoder copies what it keeps.
  pkt->data = chunk.get();
  pkt->size = static_cast<int>(e.size);
  pkt->pts = pkt->dts = static_cast<std::int64_t>(c);
  if (e.key) pkt->flags |= AV_PKT_FLAG_KEY;
  ctx->skip_frame = static_cast<std::int64_t>(c) + skipMargin < target ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  if (sendPalette) {
    if (std::uint8_t* side = av_packet_new_side_data(pkt.get(), AV_PKT_DATA_PALETTE, AVPALETTE_SIZE)) {
      for (int i = 0; i < 256; ++i) {
        const std::uint8_t* q = &palette[i * 4];  // blue, green, red, unused
        const std::uint32_t argb = 0xFF000000u | (std::uint32_t{q[2]} << 16) | (std::uint32_t{q[1]} << 8) | q[0];
        std::memcpy(side + i * 4, &argb, 4);  // native-endian 32-bit words, as libav reads them
      }
      sendPalette = false;
    }
  }
  const int ret = avcodec_send_packet(ctx, pkt.get());
  av_packet_unref(pkt.get());
  // A packet goes to a frame thread even when the call reports an older
  // packet's failure; once every thread holds one, each new packet brings
  // back the oldest's output.
  if (threads > 1) {
    inflight.push_back(static_cast<std::int64_t>(c));
    while (inflight.size() > static_cast<std::size_t>(threads - 1)) inflight.pop_front();
  }
  // A damaged chunk the decoder refuses is a dropped frame; a decoder out
  // of memory is not.
  if (ret == AVERROR(ENOMEM) || LavSaidOutOfMemory())
    Fatal(ERROR_NOT_ENOUGH_MEMORY, "decode frame " + std::to_string(c) + ": " + AvText(ret));
  else if (ret < 0) Note("decode frame " + std::to_string(c) + ": " + AvText(ret));
  Receive(static_cast<std::int64_t>(c), target);
}

void LavcDecoder::State::Drain(std::int64_t base, std::int64_t target) {
  drained = true;
  const int ret = avcodec_send_packet(ctx, nullptr);
  if (ret < 0 && ret != AVERROR_EOF) Note("drain: " + AvText(ret));
  Receive(base, target);
}

void LavcDecoder::State::Run(const StreamIndex& ix, const FileSource& file, std::int64_t target,
                             bool drainAtTarget) {
  for (;;) {
    if (fatal != ERROR_SUCCESS) return;
    while (!ahead.empty() && ahead.front().index <= target) {
      av_frame_unref(current.get());
      av_frame_move_ref(current.get(), ahead.front().frame.get());
      haveCurrent = true;
      currentIndex = ahead.front().index;
      ahead.pop_front();
    }
    if (!ahead.empty() || (haveCurrent && currentIndex >= target) || drained) return;
    // Past the target nothing more can show it (counting from what the
    // frame threads still hold).
    if (Position(Settled()) > target) return;
    if (next >= ix.frames.size()) {
      Drain(static_cast<std::int64_t>(ix.frames.size()), target);  // the end of the stream
    } else if (drainAtTarget && static_cast<std::int64_t>(next) > target) {
      Drain(static_cast<std::int64_t>(next), target);
    } else {
      Feed(ix, file, next, target);
      ++next;
    }
  }
}

// A position before the stream's first picture (empty chunks at the start,
// or B-frames of the first group that nothing before can decode) shows
// that first picture: decoding goes on until one comes out. Each chunk is
// fed once, so the work is bounded by the stream.
bool LavcDecoder::State::RunToFirstPicture(const StreamIndex& ix, const FileSource& file, std::int64_t target) {
  while (!haveCurrent && ahead.empty() && !drained && fatal == ERROR_SUCCESS) {
    if (next < ix.frames.size()) {
      Feed(ix, file, next, target);
      ++next;
    } else {
      Drain(static_cast<std::int64_t>(ix.frames.size()), target);
    }
  }
  if (haveCurrent) return true;
  if (ahead.empty()) return false;
  av_frame_unref(current.get());
  av_frame_move_ref(current.get(), ahead.front().frame.get());
  haveCurrent = true;
  currentIndex = ahead.front().index;
  ahead.pop_front();
  return true;
}

// Pictures whose pixels are BGR already, or a palette away from it, are
// copied by a loop of our own: the scaler's general set-up and per-row
// passes cost more than the copy, and a lookup or a byte shuffle is exact,
// so the result is the scaler's to the byte. False for every other format
// (and a picture of another size than the output), left to the scaler.
bool LavcDecoder::State::CopyPacked(const AVFrame& f, int format, std::uint8_t* picture) const {
  if (f.width != static_cast<int>(width) || f.height != static_cast<int>(height)) return false;
  int step = 0;           // bytes per source pixel
  int blue = 0, red = 2;  // where blue and red sit in a source pixel
  switch (format) {
    case AV_PIX_FMT_BGR24: step = 3; break;
    case AV_PIX_FMT_RGB24: step = 3; blue = 2; red = 0; break;
    case AV_PIX_FMT_BGR0: case AV_PIX_FMT_BGRA: step = 4; break;
    case AV_PIX_FMT_RGB0: case AV_PIX_FMT_RGBA: step = 4; blue = 2; red = 0; break;
    case AV_PIX_FMT_PAL8: step = 1; break;
    default: return false;
  }
  if (!f.data[0] || (format == AV_PIX_FMT_PAL8 && !f.data[1])) return false;
  const std::size_t rowBytes = std::size_t{width} * 3;
  // A paletted pixel but a row's last is written as a 4-byte word whose
  // fourth byte the next pixel overwrites: a quarter of the stores, and
  // every byte ends the same. The last is written byte by byte, so nothing
  // lands past the row (the padding, or the next row in memory when there
  // is none).
  std::uint32_t table[256];  // PAL8: each entry's blue, green, red in memory order
  if (format == AV_PIX_FMT_PAL8)
    for (int i = 0; i < 256; ++i) {
      std::uint32_t argb = 0;  // native-endian 32-bit ARGB words
      std::memcpy(&argb, f.data[1] + std::size_t{4} * static_cast<std::size_t>(i), 4);
      const std::uint8_t bgr[4] = {static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 8),
                                   static_cast<std::uint8_t>(argb >> 16), 0};
      std::memcpy(&table[i], bgr, 4);
    }
  const bool swap = blue != 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = f.data[0] + static_cast<std::ptrdiff_t>(y) * f.linesize[0];
    std::uint8_t* out = picture + std::size_t{height - 1 - y} * outStride;  // bottom-up
    const std::uint32_t last = width - 1;
    if (format == AV_PIX_FMT_PAL8) {
      for (std::uint32_t x = 0; x < last; ++x) std::memcpy(out + 3 * std::size_t{x}, &table[in[x]], 4);
      std::memcpy(out + 3 * std::size_t{last}, &table[in[last]], 3);
    } else if (step == 3 && !swap) {
      std::memcpy(out, in, rowBytes);
    } else if (step == 4) {
      Bgr32RowToBgr24(in, static_cast<int>(width), swap, out);
    } else {
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t* px = in + std::size_t{x} * static_cast<std::size_t>(step);
        out[3 * x] = px[blue];
        out[3 * x + 1] = px[1];
        out[3 * x + 2] = px[red];
      }
    }
    std::memset(out + rowBytes, 0, outStride - rowBytes);
  }
  return true;
}

namespace {

// Converts f into the BGR rows at top (stride bytes apart, negative for a
// bottom-up DIB). A threaded scaler spreads its bands only through the
// frame interface, which takes its output as a frame with a buffer: ours
// is wrapped in one that frees nothing. False on failure.
bool ScaleTo(SwsContext* c, AVPixelFormat fmt, const AVFrame& f, std::uint8_t* top, int stride, int w, int h) {
  if (f.width == w && f.height == h && SliceThreads(fmt, w, h) > 1 && f.buf[0]) {
    struct FrameOwner {
      AVFrame* f = av_frame_alloc();
      ~FrameOwner() { av_frame_free(&f); }
    } in, out;
    if (!in.f || !out.f) return false;
    // The source as the scaler was made for it (the JPEG formats renamed).
    in.f->width = w;
    in.f->height = h;
    in.f->format = fmt;
    for (int i = 0; i < 4; ++i) {
      in.f->data[i] = f.data[i];
      in.f->linesize[i] = f.linesize[i];
    }
    in.f->buf[0] = av_buffer_ref(f.buf[0]);
    out.f->width = w;
    out.f->height = h;
    out.f->format = AV_PIX_FMT_BGR24;
    out.f->data[0] = top;
    out.f->linesize[0] = stride;
    out.f->buf[0] = av_buffer_create(top, 1, [](void*, std::uint8_t*) {}, nullptr, 0);
    if (!in.f->buf[0] || !out.f->buf[0]) return false;
    return sws_scale_frame(c, out.f, in.f) >= 0;
  }
  std::uint8_t* dst[4] = {top, nullptr, nullptr, nullptr};
  const int dstStride[4] = {stride, 0, 0, 0};
  return sws_scale(c, f.data, f.linesize, 0, f.height, dst, dstStride) == h;
}

}  // namespace

Expected<bool> LavcDecoder::State::Convert(std::uint8_t* picture) {
  const AVFrame* f = current.get();
  if (f->width <= 0 || f->height <= 0 || f->format < 0)
    return Fault(ERROR_INVALID_DATA, "decoder gave a picture without a size or format");
  auto fmt = static_cast<AVPixelFormat>(f->format);
  bool full = f->color_range == AVCOL_RANGE_JPEG;
  // The JPEG variants are the plain formats at full range; naming them so
  // keeps the scaler from warning about deprecated formats.
  switch (fmt) {
    case AV_PIX_FMT_YUVJ420P: fmt = AV_PIX_FMT_YUV420P; full = true; break;
    case AV_PIX_FMT_YUVJ422P: fmt = AV_PIX_FMT_YUV422P; full = true; break;
    case AV_PIX_FMT_YUVJ444P: fmt = AV_PIX_FMT_YUV444P; full = true; break;
    case AV_PIX_FMT_YUVJ440P: fmt = AV_PIX_FMT_YUV440P; full = true; break;
    case AV_PIX_FMT_YUVJ411P: fmt = AV_PIX_FMT_YUV411P; full = true; break;
    default: break;
  }
  if (CopyPacked(*f, fmt, picture)) return true;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  const int colorspace = f->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : static_cast<int>(f->colorspace);
  // The pictures libswscale's same-size 4:2:0 and 4:2:2 converter would
  // make (it takes even heights only), made by our own vector code with
  // its arithmetic, straight into the DIB.
  if (f->width == w && f->height == h && h % 2 == 0 && DirectOutput() && YuvBgrVectorPath() &&
      (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVA420P || fmt == AV_PIX_FMT_YUV422P)) {
    const int tableKey = 2 * colorspace + (full ? 1 : 0);
    if (tableKey != yuvTableKey) {
      yuvTable = MakeYuvBgrTable(sws_getCoefficients(colorspace), full);
      yuvTableKey = tableKey;
    }
    const std::uint8_t* const planes[3] = {f->data[0], f->data[1], f->data[2]};
    const int strides[3] = {f->linesize[0], f->linesize[1], f->linesize[2]};
    YuvToBgr24(yuvTable, planes, strides, w, h, fmt == AV_PIX_FMT_YUV422P ? 0 : 1,
               picture + std::size_t{height - 1} * outStride, -static_cast<std::ptrdiff_t>(outStride));
    return true;
  }
  // The scaler is made once per source size, format and colour
  // description, with its ranges set before it initialises, so its tables
  // are built once (setting colour details afterwards builds them again).
  // Not sws_getCachedContext: the scaler adjusts its own flags for some
  // formats, after which that remakes the context on every call.
  const ScalerKey key{f->width, f->height, static_cast<int>(fmt), static_cast<int>(f->colorspace), full, w, h};
  if (!sws.get() || !(key == sws.key())) sws.Switch(key);
  if (!sws.get()) {
    sws.Own(MakeScaler(f->width, f->height, fmt, w, h, full));
    if (!sws.get())
      return Fault(ERROR_NOT_SUPPORTED, std::string("no conversion to BGR from pixel format ") +
                                            (av_get_pix_fmt_name(fmt) ? av_get_pix_fmt_name(fmt) : "?"));
    const int* coefficients = sws_getCoefficients(colorspace);
    if (std::memcmp(coefficients, sws_getCoefficients(SWS_CS_DEFAULT), 4 * sizeof(int)) != 0)
      (void)sws_setColorspaceDetails(sws.get(), coefficients, full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                     0, 1 << 16, 1 << 16);
  }
  const std::size_t rowBytes = std::size_t{width} * 3;
  if (DirectOutput()) {
    // Straight into the DIB, bottom-up by a negative stride: its last row
    // in memory is the picture's first.
    if (!ScaleTo(sws.get(), fmt, *f, picture + std::size_t{height - 1} * outStride, -static_cast<int>(outStride), w, h))
      return Fault(ERROR_INVALID_DATA, "pixel conversion failed");
    return true;
  }
  if (!rgb) {
    rgb.reset(static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(rgbStride) * height)));
    if (!rgb) return Fault(ERROR_NOT_ENOUGH_MEMORY, "out of memory for the pixel conversion");
  }
  if (!ScaleTo(sws.get(), fmt, *f, rgb.get(), rgbStride, w, h))
    return Fault(ERROR_INVALID_DATA, "pixel conversion failed");
  // The scaler writes top-down; the DIB is bottom-up.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* out = picture + std::size_t{height - 1 - y} * outStride;
    std::memcpy(out, rgb.get() + std::size_t{y} * static_cast<std::size_t>(rgbStride), rowBytes);
    std::memset(out + rowBytes, 0, outStride - rowBytes);
  }
  return true;
}

// A decoder of the stream on threadCount frame threads (1: none).
Expected<CodecContextPtr> LavcDecoder::State::OpenContext(int threadCount) const {
  CodecContextPtr c(avcodec_alloc_context3(dec));
  if (!c) return Fault(ERROR_NOT_ENOUGH_MEMORY, "out of memory opening the decoder");
  c->width = static_cast<int>(width);
  c->height = static_cast<int>(height);
  c->codec_tag = codec.tag;
  c->bits_per_coded_sample = bits;
  c->thread_count = threadCount;
  c->thread_type = threadCount > 1 ? FF_THREAD_FRAME : 0;
  c->max_pixels = std::min(kMaxDecodePixels,
                           std::max(kMinDecodePixels, kAreaSlack * std::int64_t{width} * std::int64_t{height}));
  if (!extradata.empty()) {
    c->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c->extradata) return Fault(ERROR_NOT_ENOUGH_MEMORY, "out of memory for the codec data");
    std::memcpy(c->extradata, extradata.data(), extradata.size());
    c->extradata_size = static_cast<int>(extradata.size());
  }
  InstallLavLog();
  if (const int ret = avcodec_open2(c.get(), dec, nullptr); ret < 0)
    return Fault(ERROR_INVALID_DATA,
                 "open " + std::string(dec->name) + " for '" + FourccText(codec.tag) + "': " + AvText(ret));
  return c;
}

LavcDecoder::LavcDecoder(std::unique_ptr<State> state) : m_s(std::move(state)) {}
LavcDecoder::~LavcDecoder() = default;

std::uint32_t LavcDecoder::width() const { return m_s->width; }
std::uint32_t LavcDecoder::height() const { return m_s->height; }
std::uint32_t LavcDecoder::stride() const { return m_s->outStride; }

Expected<std::unique_ptr<LavcDecoder>> LavcDecoder::Open(const std::vector<std::uint8_t>& strf,
                                                         std::uint32_t handler) {
  ByteReader r(strf.data(), strf.size());
  std::uint32_t size = 0, compression = 0, imageSize = 0, clrUsed = 0, clrImportant = 0;
  std::int32_t width = 0, height = 0, xppm = 0, yppm = 0;
  std::uint16_t planes = 0, bits = 0;
  if (!(r.ReadU32(size) && r.ReadI32(width) && r.ReadI32(height) && r.ReadU16(planes) &&
        r.ReadU16(bits) && r.ReadU32(compression) && r.ReadU32(imageSize) && r.ReadI32(xppm) &&
        r.ReadI32(yppm) && r.ReadU32(clrUsed) && r.ReadU32(clrImportant)))
    return Fault(ERROR_INVALID_DATA, "shorter than a BITMAPINFOHEADER");
  if (size < kDibInfoHeaderBytes || size > strf.size()) return Fault(ERROR_INVALID_DATA, "header size out of range");
  const auto codec = FindLavcCodec(compression, handler);
  if (!codec)
    return Fault(ERROR_NOT_SUPPORTED, NoDecoderText(compression, handler));
  // Compressed frames are coded top to bottom whatever the sign says.
  const std::int64_t rows = height < 0 ? -static_cast<std::int64_t>(height) : height;
  if (width <= 0 || width > kMaxFrameDimension || rows == 0 || rows > kMaxFrameDimension)
    return Fault(ERROR_INVALID_DATA, "frame size out of range");
  const auto stride = static_cast<std::uint32_t>(DibStride(static_cast<std::uint64_t>(width), 24));
  if (kDibInfoHeaderBytes + std::uint64_t{stride} * static_cast<std::uint64_t>(rows) > kMaxFrameBytes)
    return Fault(ERROR_INVALID_DATA, "frame larger than 256 MiB");

  auto s = std::make_unique<State>();
  s->codec = *codec;
  s->width = static_cast<std::uint32_t>(width);
  s->height = static_cast<std::uint32_t>(rows);
  s->outStride = stride;
  const auto id = static_cast<AVCodecID>(codec->codecId);
  const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
  s->intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
  if (FixedReorder(id)) s->skipMargin = kFixedReorderSkipMarginChunks;
  if (bits <= 8 && bits > 0) {
    s->paletted = true;
    const std::uint32_t max = 1u << bits;
    const std::uint32_t n = clrUsed == 0 ? max : std::min(clrUsed, max);
    const std::size_t have = std::min<std::size_t>(strf.size() - size, std::size_t{n} * 4);
    std::memcpy(s->basePalette, strf.data() + size, have);
  }
  s->dec = avcodec_find_decoder(id);
  s->bits = bits;
  s->pkt.reset(av_packet_alloc());
  s->recv.reset(av_frame_alloc());
  s->current.reset(av_frame_alloc());
  s->rgbStride = static_cast<int>((std::int64_t{width} * 3 + 63) / 64 * 64);
  if (!s->dec || !s->pkt || !s->recv || !s->current)
    return Fault(ERROR_NOT_ENOUGH_MEMORY, "out of memory opening the decoder");
  // The codec data is everything after the 40-byte structure: writers
  // (ffmpeg among them) count it in biSize as often as they leave it out.
  s->extradata.assign(strf.begin() + kDibInfoHeaderBytes, strf.end());
  if (FrameThreadsPay(id) && (s->dec->capabilities & AV_CODEC_CAP_FRAME_THREADS))
    s->frameThreads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxFrameThreads));
  auto single = s->OpenContext(1);
  if (!single) return single.error();
  s->single = std::move(*single);
  s->ctx = s->single.get();
  return std::unique_ptr<LavcDecoder>(new LavcDecoder(std::move(s)));
}

void LavcDecoder::Forget() noexcept { m_s->active = false; }

Expected<bool> LavcDecoder::Decode(const StreamIndex& index, const FileSource& file, std::size_t k,
                                   std::uint8_t* picture) {
  State& s = *m_s;
  if (!s.firstDataFound) s.FindFirstData(index);
  const auto target = static_cast<std::int64_t>(k);
  const std::size_t key = s.NearestKey(index, k);
  // Go on from where the last request left off when k lies ahead within
  // the same run of pictures; else start again at the key frame.
  const bool resume = s.active && target > s.shown && key >= s.start && key < s.next;
  if (!resume) s.Restart(index, file, key, target);
  ClearLavMessage();
  (void)s.LavSaidOutOfMemory();
  // A thumbnail is mostly of the first frame, which a key frame opens and
  // nothing shown before it can lean on.
  if (!resume && target == static_cast<std::int64_t>(key) && key == s.firstData && s.threads == 1) {
    s.Run(index, file, target, true);
    // Nothing came of it (an undecodable first chunk): the usual way, which
    // feeds on until a picture comes out.
    if (!s.haveCurrent && s.fatal == ERROR_SUCCESS) s.Restart(index, file, key, target);
  }
  for (int earlier = 0;; ++earlier) {
    s.Run(index, file, target);
    if (s.haveCurrent || s.fatal != ERROR_SUCCESS || s.start <= s.firstData || earlier == kMaxEarlierStarts)
      break;
    // The key frame's first picture lies past k: B-frames shown before it
    // lean on the previous group, so start one group earlier.
    s.Restart(index, file, s.NearestKey(index, s.start - 1), target);
  }
  if (!s.haveCurrent && s.start <= s.firstData && s.fatal == ERROR_SUCCESS)
    (void)s.RunToFirstPicture(index, file, target);
  if (s.fatal != ERROR_SUCCESS) {
    s.active = false;
    return Fault(s.fatal, "'" + FourccText(s.codec.tag) + "' frame " + std::to_string(k) + ": " + s.lastError);
  }
  s.shown = target;
  if (!s.haveCurrent) {
    s.active = false;
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on the chain of operator+.
    std::string text = "'";
    text += FourccText(s.codec.tag);
    text += "' frame ";
    text += std::to_string(k);
    text += ": no picture (";
    text += s.hadError ? s.lastError : std::string("the decoder gave none");
    if (const std::string said = LastLavMessage(); !said.empty()) {
      text += "; ";
      text += said;
    }
    text += ")";
    return Fault(ERROR_INVALID_DATA, text);
  }
  // A decoder drained before the stream's end takes no more packets: the
  // next request starts anew.
  if (s.drained && s.next < index.frames.size()) s.active = false;
  auto ok = s.Convert(picture);
  if (!ok) s.active = false;
  return ok;
}

namespace {

struct Parked {
  FileIdentity file;
  std::size_t stream = 0;
  std::unique_ptr<LavcDecoder> decoder;
};

// Each thread parks in slots of its own: a control lives on the thread
// that made it, so a decoder parked by one thread is of no use to another,
// and a decoder freed on the thread that made it spares the allocator's
// cross-thread frees. What a thread parked goes with the thread.
thread_local std::deque<Parked> t_parked;

}  // namespace

void ParkDecoder(const FileIdentity& file, std::size_t stream, std::unique_ptr<LavcDecoder> decoder) {
  if (!decoder) return;
  if (t_parked.size() >= kMaxParkedDecoders) t_parked.pop_front();
  t_parked.push_back({file, stream, std::move(decoder)});
}

std::unique_ptr<LavcDecoder> TakeParkedDecoder(const FileIdentity& file, std::size_t stream) {
  for (auto it = t_parked.begin(); it != t_parked.end(); ++it)
    if (it->file == file && it->stream == stream) {
      std::unique_ptr<LavcDecoder> d = std::move(it->decoder);
      t_parked.erase(it);
      return d;
    }
  return nullptr;
}

}  // namespace kelvor::avi
