// What the layer's libavcodec module (libkelvor_avifile_lavc.so: the
// decoders of lavc_decoder.h and the libraries they need) hands the layer:
// one table of entry points, answered by its only exported function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kernel/expected.h>

#include "index.h"
#include "lavc_decoder.h"
#include "source.h"

namespace kelvor::avi {

inline constexpr char kLavcModuleFile[] = "libkelvor_avifile_lavc.so";
inline constexpr char kLavcModuleEntry[] = "kelvor_avifile_lavc_entries";

// Each as the function or member of lavc_decoder.h of the same name. A
// decoder handed out is the caller's until it goes back through close or
// park.
struct LavcModuleEntries {
  std::size_t size = sizeof(LavcModuleEntries);  // a module of another build has another table
  std::optional<LavcCodec> (*findCodec)(std::uint32_t compression, std::uint32_t handler) = nullptr;
  std::string (*noDecoderText)(std::uint32_t compression, std::uint32_t handler) = nullptr;
  Expected<LavcDecoder*> (*open)(const std::vector<std::uint8_t>& strf, std::uint32_t handler) = nullptr;
  void (*close)(LavcDecoder* decoder) noexcept = nullptr;
  std::uint32_t (*width)(const LavcDecoder& decoder) = nullptr;
  std::uint32_t (*height)(const LavcDecoder& decoder) = nullptr;
  std::uint32_t (*stride)(const LavcDecoder& decoder) = nullptr;
  void (*forget)(LavcDecoder& decoder) noexcept = nullptr;
  Expected<bool> (*decode)(LavcDecoder& decoder, const StreamIndex& index, const FileSource& file, std::size_t k,
                           std::uint8_t* picture) = nullptr;
  void (*park)(const FileIdentity& file, std::size_t stream, LavcDecoder* decoder) = nullptr;
  LavcDecoder* (*takeParked)(const FileIdentity& file, std::size_t stream) = nullptr;
};

}  // namespace kelvor::avi
