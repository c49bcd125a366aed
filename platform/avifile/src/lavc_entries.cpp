// The libavcodec module's one export: its table of entry points.
#include "lavc_entries.h"

#include <memory>
#include <utility>

namespace kelvor::avi {
namespace {

// Gives up the unique_ptr so a raw pointer can cross the table; the caller then owns the decoder
// and must hand it to close or park exactly once.
Expected<LavcDecoder*> Open(const std::vector<std::uint8_t>& strf, std::uint32_t handler) {
  auto opened = LavcDecoder::Open(strf, handler);
  if (!opened) return opened.error();
  return opened->release();
}

const LavcModuleEntries kEntries = [] {
  LavcModuleEntries e;
  e.findCodec = &FindLavcCodec;
  e.noDecoderText = &NoDecoderText;
  e.open = &Open;
  e.close = [](LavcDecoder* d) noexcept { delete d; };
  e.width = [](const LavcDecoder& d) { return d.width(); };
  e.height = [](const LavcDecoder& d) { return d.height(); };
  e.stride = [](const LavcDecoder& d) { return d.stride(); };
  e.forget = [](LavcDecoder& d) noexcept { d.Forget(); };
  e.decode = [](LavcDecoder& d, const StreamIndex& index, const FileSource& file, std::size_t k,
                std::uint8_t* picture) { return d.Decode(index, file, k, picture); };
  // Ownership moves in with the call, so the caller must not close or use d afterwards.
  e.park = [](const FileIdentity& file, std::size_t stream, LavcDecoder* d) {
    ParkDecoder(file, stream, std::unique_ptr<LavcDecoder>(d));
  };
  // Null when nothing matches; otherwise the caller owns the decoder again, as after open.
  e.takeParked = [](const FileIdentity& file, std::size_t stream) {
    return TakeParkedDecoder(file, stream).release();
  };
  return e;
}();

}  // namespace
}  // namespace kelvor::avi

// C linkage keeps the symbol unmangled for lookup by name; the untyped result must be cast to
// const LavcModuleEntries*, with both sides built from the same struct layout.
extern "C" __attribute__((visibility("default"))) const void* kelvor_avifile_lavc_entries() {
  return &kelvor::avi::kEntries;
}
