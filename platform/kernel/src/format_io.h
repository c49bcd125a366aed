// Shared pieces of the kernel's binary resource formats: the length-prefixed
// UTF-8 strings and a little-endian writer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kernel/byte_reader.h>
#include <kernel/text.h>

namespace kelvor::detail {

inline constexpr std::size_t kMaxFormatString = 0xFFFF;  // u16 length prefix

class ByteWriter {
 public:
  void U8(std::uint8_t v) { m_bytes.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void I16(std::int16_t v) { U16(static_cast<std::uint16_t>(v)); }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void Bytes(std::string_view s) { m_bytes.insert(m_bytes.end(), s.begin(), s.end()); }
  // False when s does not fit the u16 length prefix.
  [[nodiscard]] bool Str(std::string_view s) {
    if (s.size() > kMaxFormatString) return false;
    U16(static_cast<std::uint16_t>(s.size()));
    Bytes(s);
    return true;
  }
  [[nodiscard]] std::vector<std::uint8_t> Take() { return std::move(m_bytes); }

 private:
  std::vector<std::uint8_t> m_bytes;
};

// Reads a length-prefixed string; false when it is truncated or not UTF-8.
[[nodiscard]] inline bool ReadStr(ByteReader& r, std::string& out) {
  std::uint16_t n = 0;
  std::string_view s;
  if (!r.ReadU16(n) || !r.ReadString(n, s) || !IsValidUtf8(s)) return false;
  out.assign(s);
  return true;
}

}  // namespace kelvor::detail
