// Decompressors backed by libavcodec, for the compressed four-character
// codes of AVI files (MJPEG, MPEG-4 part 2, H.264, ...). The codes come from
// libavformat's table of AVI tags; the output is the decoder's default for
// compressed video: 24-bit bottom-up BGR. libav's headers stay in the .cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kernel/expected.h>

#include "index.h"
#include "source.h"

namespace kelvor::avi {

// A compressed code that libavcodec decodes here.
struct LavcCodec {
  std::uint32_t tag = 0;     // the FourCC that matched, as the decoder is told it
  int codecId = 0;           // AVCodecID
  std::string name;          // at most 15 characters, for ICINFO.szName
  std::string description;   // at most 127 characters
};

// The decoder for compression (biCompression), else for handler (the
// stream's fccHandler), matched case-insensitively; nullopt when neither is
// a compressed code that this libavcodec decodes. Values below 256 are the
// BI_* constants, left to the built-in decompressors.
[[nodiscard]] std::optional<LavcCodec> FindLavcCodec(std::uint32_t compression, std::uint32_t handler);

// "no decoder for the four-character code 'QQQQ'" (and the handler when
// it differs), for a person told why a stream cannot be decoded.
[[nodiscard]] std::string NoDecoderText(std::uint32_t compression, std::uint32_t handler);

class LavcDecoder {
 public:
  // Opens a decoder for a strf block (BITMAPINFOHEADER, then the codec's
  // extradata); fails with a text naming the fault.
  [[nodiscard]] static Expected<std::unique_ptr<LavcDecoder>> Open(const std::vector<std::uint8_t>& strf,
                                                                  std::uint32_t handler);
  ~LavcDecoder();
  LavcDecoder(const LavcDecoder&) = delete;
  LavcDecoder& operator=(const LavcDecoder&) = delete;

  [[nodiscard]] std::uint32_t width() const;
  [[nodiscard]] std::uint32_t height() const;
  // Bytes per output row (24-bit, padded to 4) and bytes of the picture.
  [[nodiscard]] std::uint32_t stride() const;
  [[nodiscard]] std::uint64_t pictureBytes() const { return std::uint64_t{stride()} * height(); }

  // Writes frame k of the stream (bottom-up BGR, pictureBytes() long) into
  // picture. Reuses the decoder's state when k lies ahead of the last frame
  // within the same group of pictures. Damaged chunks are concealed by the
  // decoder or skipped; fails only when no picture can be had.
  // Forgets where decoding stood (a request ended midway, by running out
  // of memory): the next request starts again at its key frame.
  void Forget() noexcept;
  [[nodiscard]] Expected<bool> Decode(const StreamIndex& index, const FileSource& file, std::size_t k,
                                      std::uint8_t* picture);

 private:
  struct State;
  explicit LavcDecoder(std::unique_ptr<State> state);
  std::unique_ptr<State> m_s;
};

// Decoders whose frame decoder was closed, kept for the next decoder of
// the same stream of the same file version (identity as FileSource gives
// it): a host that opens a decoder per frame (the control does) then steps
// forward through a group at one frame's decode per step. Kept per thread,
// taken only by the thread that parked them, and freed when it ends: two
// a thread, the longest parked goes first; a changed file never matches.
inline constexpr std::size_t kMaxParkedDecoders = 2;
void ParkDecoder(const FileIdentity& file, std::size_t stream, std::unique_ptr<LavcDecoder> decoder);
// The caller owns the decoder returned; null when none was parked for it.
[[nodiscard]] std::unique_ptr<LavcDecoder> TakeParkedDecoder(const FileIdentity& file, std::size_t stream);

}  // namespace kelvor::avi
