// The freedesktop.org thumbnail cache as file managers read it: a file's
// URI, the MD5 of that URI as the thumbnail's name, the folders by size
// (normal 128, large 256, x-large 512, xx-large 1024 pixels), PNG text
// chunks Thumb::URI and Thumb::MTime that tell whether a thumbnail is up to
// date, and failure entries under fail/kelvor/. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <kernel/expected.h>

namespace kelvor::host {

// $XDG_CACHE_HOME/thumbnails, else $HOME/.cache/thumbnails.
[[nodiscard]] std::filesystem::path ThumbnailCacheRoot();

// The smallest folder whose pictures are at least `pixels` a side, and its
// side: "normal" 128, "large" 256, "x-large" 512, "xx-large" 1024 (the
// largest for anything above).
struct CacheFlavour {
  std::string folder;
  int side = 128;
};
[[nodiscard]] CacheFlavour FlavourFor(int pixels);

// file:// and the absolute path, its bytes outside the characters URIs
// allow in a path percent-encoded (upper-case hex), as GLib writes them.
[[nodiscard]] std::string FileUri(const std::filesystem::path& absolute);

// PNG text chunks (tEXt), keyword to text, as the file holds them;
// nullopt when it is not a PNG that can be read.
[[nodiscard]] std::optional<std::map<std::string, std::string>> ReadPngText(const std::filesystem::path& png);

// A PNG's bytes with tEXt chunks for each pair inserted after IHDR; the
// error says what is wrong with the PNG.
[[nodiscard]] kelvor::Expected<std::string> WithPngText(const std::string& png,
                                                       const std::vector<std::pair<std::string, std::string>>& text);

// True when the cache entry at png names uri and mtime (the file's
// modification time in whole seconds), so it need not be made again.
[[nodiscard]] bool EntryIsUpToDate(const std::filesystem::path& png, const std::string& uri, std::int64_t mtime);

}  // namespace kelvor::host
