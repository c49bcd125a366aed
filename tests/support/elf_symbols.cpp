/*
 * Loads a whole file into memory and walks its ELF64 section headers to each dynamic symbol table,
 * collecting names through the string table that section links to. Reads go through Image, which
 * returns nullopt past the end, so a truncated file becomes an error. Failure discards names
 * already gathered. Success leaves *error untouched, so a caller must clear it beforehand to tell
 * an object with no names from a failure.
 */
#include "support/elf_symbols.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace kelvor::testsupport {

namespace {

// Bounds-checked little-endian reads from a file image.
class Image {
 public:
  explicit Image(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  template <class T>
  std::optional<T> Read(std::uint64_t offset) const {
    // The first test keeps the subtraction from wrapping when offset lies past the end.
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    // memcpy because offset need not be aligned for T.
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  // The NUL-terminated text at offset, within [0, limit).
  std::optional<std::string> Text(std::uint64_t offset, std::uint64_t limit) const {
    limit = std::min<std::uint64_t>(limit, bytes_.size());
    std::string text;
    for (std::uint64_t i = offset; i < limit; ++i) {
      if (bytes_[i] == 0) return text;
      text += static_cast<char>(bytes_[i]);
    }
    // Reached when no NUL comes before the limit, or when offset already lies at or past it.
    return std::nullopt;
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

constexpr std::uint32_t kSectionDynSym = 11;  // SHT_DYNSYM
constexpr std::uint16_t kUndefinedSection = 0;
constexpr unsigned kBindLocal = 0;
constexpr std::uint64_t kSectionHeaderBytes = 64;
constexpr std::uint64_t kSymbolBytes = 24;

// The defined, non-local names of an ELF64 little-endian object's dynamic
// symbol table; empty with *error set when the file cannot be read as one.
}  // namespace

std::set<std::string> DefinedDynamicSymbols(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  // A path that cannot be opened gives an empty image, which the magic check below then rejects.
  Image image(std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {}));
  const auto magic = image.Read<std::uint32_t>(0);
  const auto cls = image.Read<std::uint8_t>(4);
  // The magic is the bytes 7F 'E' 'L' 'F' read as a little-endian number; class 2 means 64-bit.
  if (!magic || *magic != 0x464C457Fu || !cls || *cls != 2) {
    *error = "not an ELF64 file";
    return {};
  }
  const auto shoff = image.Read<std::uint64_t>(0x28);
  const auto shnum = image.Read<std::uint16_t>(0x3C);
  if (!shoff || !shnum) {
    *error = "no section headers";
    return {};
  }
  auto section = [&](std::uint64_t index, std::uint64_t field) {
    return *shoff + index * kSectionHeaderBytes + field;
  };
  std::set<std::string> names;
  for (std::uint16_t i = 0; i < *shnum; ++i) {
    const auto type = image.Read<std::uint32_t>(section(i, 0x04));
    // A section header that cannot be read is skipped like one of another type, not reported.
    if (!type || *type != kSectionDynSym) continue;
    const auto offset = image.Read<std::uint64_t>(section(i, 0x18));
    const auto size = image.Read<std::uint64_t>(section(i, 0x20));
    const auto link = image.Read<std::uint32_t>(section(i, 0x28));
    // link is the section index of the symbol table's string table, so it must be below the
    // section count.
    if (!offset || !size || !link || *link >= *shnum) {
      *error = "bad dynamic symbol section";
      return {};
    }
    const auto strOffset = image.Read<std::uint64_t>(section(*link, 0x18));
    const auto strSize = image.Read<std::uint64_t>(section(*link, 0x20));
    if (!strOffset || !strSize) {
      *error = "bad dynamic string section";
      return {};
    }
    // A size of 72 bytes holds three entries, of which 1 and 2 are read; an empty table reads
    // none.
    for (std::uint64_t s = 1; s < *size / kSymbolBytes; ++s) {  // entry 0 is the null symbol
      const std::uint64_t at = *offset + s * kSymbolBytes;
      const auto nameAt = image.Read<std::uint32_t>(at);
      const auto info = image.Read<std::uint8_t>(at + 4);
      const auto shndx = image.Read<std::uint16_t>(at + 6);
      if (!nameAt || !info || !shndx) {
        *error = "symbol table runs past the file";
        return {};
      }
      // The high four bits of info are the binding: 0x12 has binding 1, global, and is kept, as
      // are weak symbols.
      if (*shndx == kUndefinedSection || (*info >> 4) == kBindLocal) continue;
      const auto name = image.Text(*strOffset + *nameAt, *strOffset + *strSize);
      if (!name) {
        *error = "symbol name runs past its table";
        return {};
      }
      // The set folds together repeated names, such as one symbol exported under several versions.
      names.insert(*name);
    }
  }
  return names;
}

}  // namespace kelvor::testsupport
