// The frame decoder: index, decode state and the output DIB of one open.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <kernel/byte_reader.h>
#include <kernel/errors.h>
#include <kernel/memory.h>

#include "decompress.h"
#include "index.h"
#include "lavc_module.h"
#include "objects.h"

namespace kelvor::avi {
namespace {

// A little-endian 32-bit field of a block, 0 where the block is shorter.
std::uint32_t Le32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  if (b.size() < at + 4) return 0;
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

class FrameDecoder final : public ComObject<IGetFrame> {
 public:
  // lavc null: a built-in decompressor; else compressed video through
  // libavcodec, format then giving only the 24-bit output's size.
  FrameDecoder(AviStream* stream, VideoFormat format, std::unique_ptr<lavc::Decoder> lavc,
               std::shared_ptr<const StreamIndex> index,
               HGLOBAL block, std::uint8_t* dib)
      : m_stream(stream), m_format(std::move(format)), m_layout(LayoutFor(m_format)),
        m_lavc(std::move(lavc)), m_index(std::move(index)), m_block(block), m_dib(dib) {
    m_stream->AddRef();
    WriteHeader();
    while (m_firstData + 1 < m_index->frames.size() && m_index->entries[m_index->frames[m_firstData]].size == 0)
      ++m_firstData;
  }
  ~FrameDecoder() override {
    // The decoding state outlives this decoder: the next one of the same
    // stream of the same file version goes on from where this one stopped.
    if (m_lavc) lavc::Decoder::Park(m_stream->data()->source->identity(), m_stream->number(), std::move(m_lavc));
    (void)GlobalFree(m_block);
    m_stream->Release();
  }

  LPVOID Get(LONG pos);

 private:
  enum class State { Empty, Decoded };

  [[nodiscard]] std::uint8_t* Picture() { return m_dib + 40 + m_layout.tableBytes; }
  [[nodiscard]] bool Delta() const {
    return m_format.kind == CodecKind::Rle8 || m_format.kind == CodecKind::Rle4;
  }
  // Whether frame k alone gives the whole picture.
  [[nodiscard]] bool SelfContained(std::size_t k) const {
    const IndexEntry& e = m_index->entries[m_index->frames[k]];
    if (e.size == 0) return false;  // a dropped frame repeats the previous picture
    if (!Delta()) return true;
    return m_index->keysKnown ? e.key : k == 0;
  }
  // Whether frame k's chunk alone writes every byte of the picture: RGB of
  // 8 bits or more (copied row for row, padding included) and whole.
  [[nodiscard]] bool Covers(std::size_t k) const {
    return !Delta() && m_format.bitCount >= 8 &&
           m_index->entries[m_index->frames[k]].size >= m_layout.PictureBytes();
  }
  // Bottom-up RGB of 8 bits or more is stored as the DIB holds it.
  [[nodiscard]] bool StoredAsOutput() const { return !Delta() && m_format.bitCount >= 8 && m_format.height > 0; }
  void Reset(bool clearPicture);
  void ClearPicture();
  void DecodeChunk(const IndexEntry& e);
  void WriteHeader();
  void WritePalette();
  [[nodiscard]] bool ReadChunk(const IndexEntry& e);
 public:
  // After a request that ended midway: nothing shown counts as decoded.
  void Forget() noexcept {
    m_state = State::Empty;
    if (m_lavc) m_lavc->Forget();
  }

 private:
  // Set by ReadChunk and DecodeChunk when a read failed (not a chunk past
  // the end of the file, which is damage the decoder tolerates).
  bool m_readFailed = false;

  AviStream* m_stream;  // one reference held
  VideoFormat m_format;
  OutputLayout m_layout;
  std::unique_ptr<lavc::Decoder> m_lavc;
  std::shared_ptr<const StreamIndex> m_index;  // shared with the cache of parsed indexes
  HGLOBAL m_block;
  std::uint8_t* m_dib;
  std::uint8_t m_palette[256 * 4] = {};
  std::vector<std::uint8_t> m_chunk;
  State m_state = State::Empty;
  // The last reset left the picture as it was, for its first frame to
  // cover; cleared if that frame cannot be read.
  bool m_clearPending = false;
  std::size_t m_last = 0;    // frame shown, when Decoded
  std::size_t m_firstData = 0;  // the first frame whose chunk has data
};

void FrameDecoder::WriteHeader() {
  std::uint8_t* p = m_dib;
  auto put32 = [&p](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto put16 = [&p](std::uint16_t v) {
    *p++ = static_cast<std::uint8_t>(v);
    *p++ = static_cast<std::uint8_t>(v >> 8);
  };
  put32(40);
  put32(static_cast<std::uint32_t>(m_format.width));
  put32(m_layout.rows);  // the output is always bottom-up
  put16(1);
  put16(m_layout.bitCount);
  put32(m_layout.compression);
  put32(static_cast<std::uint32_t>(m_layout.PictureBytes()));
  put32(0);
  put32(0);
  put32(m_layout.paletteEntries);
  put32(0);
  if (m_format.kind == CodecKind::Bitfields)
    for (std::uint32_t mask : m_format.masks) put32(mask);
}

void FrameDecoder::WritePalette() {
  if (m_layout.paletteEntries) std::memcpy(m_dib + 40, m_palette, m_layout.paletteEntries * 4);
}

void FrameDecoder::ClearPicture() {
  std::memset(Picture(), 0, static_cast<std::size_t>(m_layout.PictureBytes()));
  m_clearPending = false;
}

// clearPicture false: the first frame decoded covers the picture, so
// clearing it first would be wasted (the block is not zero-filled either).
void FrameDecoder::Reset(bool clearPicture) {
  m_clearPending = !clearPicture;
  if (clearPicture) ClearPicture();
  std::memset(m_palette, 0, sizeof m_palette);
  if (!m_format.palette.empty())
    std::memcpy(m_palette, m_format.palette.data(), std::min(sizeof m_palette, m_format.palette.size()));
  m_state = State::Empty;
}

// An unreadable chunk decodes as a dropped frame. A read in place that
// fails midway would leave half a picture, so the picture is cleared then.
void FrameDecoder::DecodeChunk(const IndexEntry& e) {
  if (StoredAsOutput() && e.size >= m_layout.PictureBytes()) {
    // The chunk's first bytes are the picture: read them in place.
    auto ok = m_stream->data()->source->ReadAt(e.offset, Picture(),
                                               static_cast<std::size_t>(m_layout.PictureBytes()), "frame chunk");
    if (!ok && ok.error().code == ERROR_READ_FAULT) m_readFailed = true;
    if (ok)
      m_clearPending = false;
    else
      ClearPicture();
    return;
  }
  if (ReadChunk(e)) {
    DecodeFrame(m_format, m_layout, m_chunk.data(), m_chunk.size(), Picture());
    m_clearPending = false;
  } else if (m_clearPending) {
    ClearPicture();
  }
}

bool FrameDecoder::ReadChunk(const IndexEntry& e) {
  if (e.size > kMaxChunkBytes) return false;
  m_chunk.resize(e.size);
  auto ok = m_stream->data()->source->ReadAt(e.offset, m_chunk.data(), e.size, "frame chunk");
  if (!ok && ok.error().code == ERROR_READ_FAULT) m_readFailed = true;
  return ok.has_value();
}

LPVOID FrameDecoder::Get(LONG pos) {
  const std::int64_t k64 = static_cast<std::int64_t>(pos) - m_stream->record().header.start;
  const std::uint64_t counted = std::max<std::uint64_t>(m_stream->record().header.length, m_index->frames.size());
  if (k64 < 0 || static_cast<std::uint64_t>(k64) >= counted) {
    (void)Fail(AVIERR_BADPARAM, "get frame: position outside the stream");
    return nullptr;
  }
  if (m_index->frames.empty()) {
    (void)Fail(AVIERR_NODATA, "get frame " + m_stream->data()->source->path() +
                                  ": the stream has no frames (the data ends at byte " +
                                  std::to_string(m_stream->data()->source->size()) + ")");
    return nullptr;
  }
  // A position the header counts but the file lacks (a file cut short, an
  // index shorter than the header) shows the last picture that exists, as
  // a dropped frame repeats the one before it.
  auto k = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(k64), m_index->frames.size() - 1));
  // Before the first chunk with data, the first picture.
  if (!m_lavc && k < m_firstData) k = m_firstData;
  if (m_lavc) {
    if (m_state == State::Decoded && m_last == k) {
      Succeed();
      return m_dib;
    }
    auto ok = m_lavc->Decode(*m_index, *m_stream->data()->source, k, Picture());
    if (!ok) {
      m_state = State::Empty;
      (void)Fail(AVIERR_ERROR, "get frame " + m_stream->data()->source->path() + ": " + ok.error().ToString());
      return nullptr;
    }
    m_state = State::Decoded;
    m_last = k;
    Succeed();
    return m_dib;
  }
  std::size_t start = k;
  while (start > 0 && !SelfContained(start)) --start;
  // Resume from the picture shown when the request lies ahead of it: the
  // frames between are deltas on it (or are skipped when a later frame is
  // whole); palette changes between are applied either way.
  std::size_t entry = 0, frame = 0;
  if (m_state == State::Decoded && m_last < k) {
    entry = m_index->frames[m_last] + 1;
    frame = m_last + 1;
  } else if (!(m_state == State::Decoded && m_last == k)) {
    Reset(!Covers(start));
  } else {
    Succeed();
    return m_dib;
  }
  m_readFailed = false;
  for (const std::size_t end = m_index->frames[k]; entry <= end; ++entry) {
    const IndexEntry& e = m_index->entries[entry];
    if (e.paletteChange) {
      // A damaged palette chunk leaves the palette as it was.
      if (ReadChunk(e)) ApplyPaletteChange(m_chunk.data(), m_chunk.size(), m_palette);
      continue;
    }
    if (frame >= start && e.size > 0) DecodeChunk(e);
    ++frame;
  }
  // A damaged file's chunk is a dropped frame, but a read that failed says
  // nothing of the picture: no picture rather than a wrong one, and the
  // next request starts afresh.
  if (m_readFailed) {
    m_state = State::Empty;
    (void)Fail(AVIERR_FILEREAD, "get frame " + m_stream->data()->source->path() + ": a frame chunk could not be read");
    return nullptr;
  }
  m_state = State::Decoded;
  m_last = k;
  WritePalette();
  Succeed();
  return m_dib;
}

}  // namespace
}  // namespace kelvor::avi

using namespace kelvor::avi;

PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM pavi, LPBITMAPINFOHEADER wanted) try {
  if (!pavi) {
    (void)Fail(AVIERR_BADHANDLE, "frame decoder: no stream");
    return nullptr;
  }
  if (wanted) {
    (void)Fail(AVIERR_UNSUPPORTED, "frame decoder: only the default output format is offered");
    return nullptr;
  }
  auto* stream = AsStream(pavi);
  const std::string where = "frame decoder " + stream->data()->source->path();
  if (stream->record().header.fccType != streamtypeVIDEO) {
    (void)Fail(AVIERR_BADFORMAT, where + ": not a video stream");
    return nullptr;
  }
  auto format = ParseVideoFormat(stream->record().format);
  std::unique_ptr<lavc::Decoder> lavc;
  if (!format) {
    std::unique_ptr<lavc::Decoder> parked = lavc::Decoder::TakeParked(stream->data()->source->identity(), stream->number());
    kelvor::Expected<std::unique_ptr<lavc::Decoder>> opened =
        parked ? kelvor::Expected<std::unique_ptr<lavc::Decoder>>(std::move(parked))
               : lavc::Decoder::Open(stream->record().format, stream->record().header.fccHandler);
    if (!opened) {
      // Nothing here knows the code. A BI_* code (below 256) is the
      // built-ins' own, so their reason says what is wrong with the format;
      // a four-character code has no decoder here, or none can be loaded
      // (the libavcodec module is missing).
      const bool unknown = opened.error().code == ERROR_NOT_SUPPORTED || opened.error().code == ERROR_MOD_NOT_FOUND;
      const bool builtinCode = Le32At(stream->record().format, 16) < 256;
      (void)Fail(unknown ? AVIERR_NOCOMPRESSOR : AVIERR_BADFORMAT,
                 where + ": " + (unknown && builtinCode ? format.error() : opened.error()).ToString());
      return nullptr;
    }
    lavc = std::move(*opened);
    VideoFormat out;
    out.width = static_cast<std::int32_t>(lavc->width());
    out.height = static_cast<std::int32_t>(lavc->height());
    out.bitCount = 24;
    out.kind = CodecKind::Rgb;
    format = std::move(out);
  }
  // The index is read here, the first time frames are asked for.
  auto index = CachedIndex(*stream->data()->source, stream->data()->headers, stream->number());
  if (!index) {
    (void)Fail(AVIERR_FILEREAD, where + ": " + index.error().ToString());
    return nullptr;
  }
  const OutputLayout layout = LayoutFor(*format);
  // Not zero-filled: the header is written now, and the table and picture
  // before the first frame is handed out (a decoder clears what a frame
  // does not cover).
  const HGLOBAL block = GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(layout.TotalBytes()));
  auto* dib = block ? static_cast<std::uint8_t*>(GlobalLock(block)) : nullptr;
  if (!dib) {
    if (block) (void)GlobalFree(block);
    (void)Fail(AVIERR_MEMORY, where + ": no memory for the frame");
    return nullptr;
  }
  auto* decoder = new (std::nothrow) FrameDecoder(stream, std::move(*format), std::move(lavc), std::move(*index), block, dib);
  if (!decoder) {
    (void)GlobalFree(block);
    (void)Fail(AVIERR_MEMORY, where + ": out of memory");
    return nullptr;
  }
  Succeed();
  return decoder;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return nullptr;
}

LPVOID AVIStreamGetFrame(PGETFRAME pgf, LONG pos) try {
  if (!pgf) {
    (void)Fail(AVIERR_BADHANDLE, "get frame: no decoder");
    return nullptr;
  }
  return static_cast<FrameDecoder*>(pgf)->Get(pos);
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface; the request ended midway, so
  // the decoder starts afresh at the next one.
  static_cast<FrameDecoder*>(pgf)->Forget();
  return nullptr;
}

HRESULT AVIStreamGetFrameClose(PGETFRAME pgf) {
  if (!pgf) return Fail(AVIERR_BADHANDLE, "frame decoder close: no decoder");
  pgf->Release();
  Succeed();
  return AVIERR_OK;
}
