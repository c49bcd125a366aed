/*
 * Finds where a file's thumbnail belongs in the shared cache, and reads and writes the PNG text
 * that ties a thumbnail to its file. The URI from FileUri is both the source of the entry's name
 * and a value stored inside it, so one changed byte in its encoding makes existing entries
 * unreachable. WithPngText puts the text in and ReadPngText gets it back; EntryIsUpToDate compares
 * it with the file as it is now.
 */
#include "thumbnail_cache.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kelvor::host {
namespace {

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";
// A thumbnail is a few hundred KiB at most; a larger "PNG" in the cache is
// not one of ours and is not read whole.
constexpr std::uintmax_t kMaxThumbnailBytes = std::uintmax_t{64} << 20;

// The CRC that PNG chunks carry, a byte at a time through a table that is built once, on the first
// call; the language makes that initialisation thread-safe.
std::uint32_t Crc32(const std::string& bytes) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string U32Be(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
// The caller makes sure that at + 4 is within s. Going through unsigned char keeps bytes from 0x80
// up from being sign-extended into the higher ones.
std::uint32_t ReadU32Be(const std::string& s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The 25 bytes are the whole IHDR chunk: length 4, type 4, data 13, CRC 4. A true result therefore
// also promises that the first 33 bytes exist, which WithPngText relies on.
bool StartsAsPng(const std::string& png) {
  return png.size() >= 8 + 25 && png.compare(0, 8, kPngSignature, 8) == 0 && png.compare(12, 4, "IHDR") == 0 &&
         ReadU32Be(png, 8) == 13;
}

}  // namespace

std::filesystem::path ThumbnailCacheRoot() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, as if it were unset.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / "thumbnails";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : "/tmp") / ".cache" / "thumbnails";
}

CacheFlavour FlavourFor(int pixels) {
  if (pixels <= 128) return {"normal", 128};
  if (pixels <= 256) return {"large", 256};
  if (pixels <= 512) return {"x-large", 512};
  return {"xx-large", 1024};
}

std::string FileUri(const std::filesystem::path& absolute) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char ch : absolute.string()) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::strchr("-._~!$&'()*+,=:@/", c) != nullptr;
    // strchr also finds the terminating zero of its string, hence the separate test for c. A space
    // becomes %20, and a UTF-8 letter is encoded byte by byte.
    if (plain && c != 0) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::optional<std::map<std::string, std::string>> ReadPngText(const std::filesystem::path& png) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(png, ec);
  if (ec || size > kMaxThumbnailBytes) return std::nullopt;
  std::ifstream in(png, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  const std::string bytes = s.str();
  if (!StartsAsPng(bytes)) return std::nullopt;
  std::map<std::string, std::string> text;
  std::size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = ReadU32Be(bytes, at);
    // The loop condition keeps this subtraction from wrapping below zero. Chunk CRCs are not
    // checked.
    if (length > bytes.size() - at - 12) return std::nullopt;
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "tEXt") {
      const std::string body = bytes.substr(at + 8, length);
      const std::size_t nul = body.find('\0');
      // emplace keeps the first text when a keyword occurs twice; a chunk without the separating
      // zero is passed over.
      if (nul != std::string::npos) text.emplace(body.substr(0, nul), body.substr(nul + 1));
    }
    if (type == "IEND") return text;
    at += 12 + length;
  }
  return std::nullopt;  // no IEND: cut off
}

kelvor::Expected<std::string> WithPngText(const std::string& png,
                                         const std::vector<std::pair<std::string, std::string>>& text) {
  if (!StartsAsPng(png)) return kelvor::Error{13 /*ERROR_INVALID_DATA*/, "add PNG text", "not a PNG with IHDR first"};
  constexpr std::size_t kAfterIhdr = 8 + 12 + 13;
  std::string out = png.substr(0, kAfterIhdr);
  for (const auto& [key, value] : text) {
    const std::string chunk = "tEXt" + key + std::string(1, '\0') + value;
    // The length field counts the data alone, so the 4 type bytes come off, while the CRC covers
    // type and data. "Software" with "kelvor thumbs" is 8 + 1 + 13 = 22 bytes of data in a 26-byte
    // chunk.
    out += U32Be(static_cast<std::uint32_t>(chunk.size() - 4)) + chunk + U32Be(Crc32(chunk));
  }
  out += png.substr(kAfterIhdr);
  return out;
}

bool EntryIsUpToDate(const std::filesystem::path& png, const std::string& uri, std::int64_t mtime) {
  const auto text = ReadPngText(png);
  if (!text) return false;
  const auto u = text->find("Thumb::URI");
  const auto m = text->find("Thumb::MTime");
  // The time must be equal, not merely newer, so a file put back with an older time also gets a
  // new thumbnail.
  return u != text->end() && m != text->end() && u->second == uri && m->second == std::to_string(mtime);
}

}  // namespace kelvor::host
