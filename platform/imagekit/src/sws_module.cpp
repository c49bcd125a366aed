// The scaler module's one export: the libswscale functions the imaging kit
// resizes with.
#include <cstdlib>
#include <cstring>

#include "sws_library.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

const kelvor::imagekit::detail::SwsLibrary kLibrary = [] {
  kelvor::imagekit::detail::SwsLibrary l;
  l.sws_getContext = &::sws_getContext;
  l.sws_freeContext = &::sws_freeContext;
  l.sws_scale = &::sws_scale;
  return l;
}();

// libswscale's own remarks (an unaligned stride, say) are nothing a user
// of the kit acts on: libav's default sink stays silent unless
// KELVOR_LOG=debug asks for every message. Only the level is set, which
// libav's default sink reads and a sink of another layer's (the AVI
// layer's, which keeps its decoders' messages) does not.
[[maybe_unused]] const bool g_quiet = [] {
  const char* setting = std::getenv("KELVOR_LOG");
  if (!setting || std::strcmp(setting, "debug") != 0) av_log_set_level(AV_LOG_QUIET);
  return true;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* kelvor_imagekit_sws_entries() { return &kLibrary; }
