// The libavcodec decoders as the layer reaches them: through the table of
// its module (lavc_entries.h), loaded the first time a stream needs one.
// libavcodec and the libraries it needs take a process tens of
// milliseconds to map; raw and RLE video, the reader and everything else
// of the layer never use them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kernel/expected.h>

#include "index.h"
#include "lavc_decoder.h"
#include "source.h"

namespace kelvor::avi {
struct LavcModuleEntries;
}

namespace kelvor::avi::lavc {

// As FindLavcCodec; nullopt also when the module cannot be loaded.
[[nodiscard]] std::optional<LavcCodec> FindCodec(std::uint32_t compression, std::uint32_t handler);
// As NoDecoderText, naming why the module could not be loaded if it could not.
[[nodiscard]] std::string NoDecoderText(std::uint32_t compression, std::uint32_t handler);

// One decoder of the module, owned; as LavcDecoder.
class Decoder {
 public:
  // As LavcDecoder::Open; fails with ERROR_MOD_NOT_FOUND, saying why, when
  // the module cannot be loaded.
  [[nodiscard]] static Expected<std::unique_ptr<Decoder>> Open(const std::vector<std::uint8_t>& strf,
                                                               std::uint32_t handler);
  // As ParkDecoder and TakeParkedDecoder; nothing is parked before the
  // module is loaded, so TakeParked never loads it.
  static void Park(const FileIdentity& file, std::size_t stream, std::unique_ptr<Decoder> decoder);
  [[nodiscard]] static std::unique_ptr<Decoder> TakeParked(const FileIdentity& file, std::size_t stream);

  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  [[nodiscard]] std::uint32_t width() const;
  [[nodiscard]] std::uint32_t height() const;
  [[nodiscard]] std::uint32_t stride() const;
  void Forget() noexcept;
  [[nodiscard]] Expected<bool> Decode(const StreamIndex& index, const FileSource& file, std::size_t k,
                                      std::uint8_t* picture);

 private:
  Decoder(const LavcModuleEntries& module, LavcDecoder* decoder) : m_module(module), m_decoder(decoder) {}
  [[nodiscard]] LavcDecoder* Release();
  const LavcModuleEntries& m_module;
  LavcDecoder* m_decoder;  // the module's, owned
};

}  // namespace kelvor::avi::lavc
