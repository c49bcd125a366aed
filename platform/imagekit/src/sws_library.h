// libswscale as the imaging kit reaches it: from the kit's scaler module
// (libkelvor_imagekit_sws.so, which links it), loaded the first time a
// resize needs it, so a process whose pictures are only copied or reduced
// by whole numbers (most thumbnails) never maps libswscale, libavutil and
// the libraries libavutil needs. The module answers this table of
// libswscale's own functions, each named as the function it is.
#pragma once

#include <cstddef>

extern "C" {
#include <libswscale/swscale.h>
}

namespace kelvor::imagekit::detail {

inline constexpr char kSwsModuleFile[] = "libkelvor_imagekit_sws.so";
inline constexpr char kSwsModuleEntry[] = "kelvor_imagekit_sws_entries";

struct SwsLibrary {
  std::size_t size = sizeof(SwsLibrary);  // a module of another build has another table
  decltype(&::sws_getContext) sws_getContext = nullptr;
  decltype(&::sws_freeContext) sws_freeContext = nullptr;
  decltype(&::sws_scale) sws_scale = nullptr;
};

// The table, the module loaded by the first call; null when it cannot be
// loaded (why then in *failure when given). Any thread.
[[nodiscard]] const SwsLibrary* Sws(const char** failure = nullptr);

}  // namespace kelvor::imagekit::detail
