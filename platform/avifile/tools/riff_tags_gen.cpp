// Build-time generator: writes libavformat's table of AVI video tags as a
// source file of the layer, so that the layer never loads libavformat at
// run time (it costs a process about 10 MiB and 20 ms of start-up for
// this table alone). Codecs are named by libavcodec's codec names, which
// the layer turns back into identifiers at run time, so the table does not
// depend on the numbering of AVCodecID.
//   riff_tags_gen OUT.cpp
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: riff_tags_gen OUT.cpp\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string temp = out + ".tmp";
  std::FILE* f = std::fopen(temp.c_str(), "w");
  if (!f) {
    std::perror(temp.c_str());
    return 1;
  }
  const AVCodecTag* const table[] = {avformat_get_riff_video_tags(), nullptr};
  std::fprintf(f, "// Generated at build time by riff_tags_gen from libavformat %s: do not edit.\n",
               AV_STRINGIFY(LIBAVFORMAT_VERSION));
  std::fprintf(f, "#include \"riff_tags.h\"\n\nnamespace kelvor::avi {\n\nconst RiffTag kRiffVideoTags[] = {\n");
  // libavformat exposes the table only as an opaque array ending in
  // AV_CODEC_ID_NONE; its entries are an identifier and a tag. That layout
  // is checked against the public look-ups for every entry, so a libavformat
  // that changed it fails the build here instead of naming codes wrongly.
  struct Entry {
    enum AVCodecID id;
    unsigned int tag;
  };
  const auto* entries = reinterpret_cast<const Entry*>(table[0]);
  std::size_t n = 0;
  for (; entries[n].id != AV_CODEC_ID_NONE; ++n) {
    unsigned int first = 0;
    if (n > 100000 || av_codec_get_id(table, entries[n].tag) == AV_CODEC_ID_NONE ||
        !av_codec_get_tag2(table, entries[n].id, &first)) {
      std::fprintf(stderr, "riff_tags_gen: libavformat's tag table is not laid out as expected (entry %zu)\n", n);
      std::fclose(f);
      std::remove(temp.c_str());
      return 1;
    }
    // The table's order is kept: the first entry of a tag wins, as in libavformat.
    std::fprintf(f, "    {0x%08Xu, \"%s\"},\n", entries[n].tag, avcodec_get_name(entries[n].id));
  }
  std::fprintf(f, "};\n\nconst std::size_t kRiffVideoTagCount = %zu;\n\n}  // namespace kelvor::avi\n", n);
  if (std::fclose(f) != 0 || std::rename(temp.c_str(), out.c_str()) != 0) {
    std::perror(out.c_str());
    return 1;
  }
  return 0;
}
