// libavformat's table of AVI video tags, generated at build time (see
// tools/riff_tags_gen.cpp): the FourCCs AVI writers put in biCompression or
// fccHandler, each with the libavcodec codec that decodes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvor::avi {

struct RiffTag {
  std::uint32_t tag;
  const char* codec;  // libavcodec's codec name ("mpeg4", "h264", ...)
};

extern const RiffTag kRiffVideoTags[];
extern const std::size_t kRiffVideoTagCount;

}  // namespace kelvor::avi
