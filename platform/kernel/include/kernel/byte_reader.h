// A bounds-checked little-endian reader over a byte buffer it does not own.
// Every read fails (returns false, position unchanged) when fewer bytes remain
// than it needs, so parsers of untrusted data never read past the end.
// Not thread-safe; the buffer must outlive the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor {

class ByteReader {
 public:
  ByteReader(const void* data, std::size_t size)
      : m_data(static_cast<const std::uint8_t*>(data)), m_size(data ? size : 0) {}

  [[nodiscard]] std::size_t offset() const { return m_pos; }
  [[nodiscard]] std::size_t size() const { return m_size; }
  [[nodiscard]] std::size_t remaining() const { return m_size - m_pos; }
  [[nodiscard]] bool at_end() const { return m_pos == m_size; }

  [[nodiscard]] bool ReadU8(std::uint8_t& out) {
    if (remaining() < 1) return false;
    out = m_data[m_pos++];
    return true;
  }
  [[nodiscard]] bool ReadU16(std::uint16_t& out) {
    if (remaining() < 2) return false;
    out = static_cast<std::uint16_t>(m_data[m_pos] | (m_data[m_pos + 1] << 8));
    m_pos += 2;
    return true;
  }
  [[nodiscard]] bool ReadU32(std::uint32_t& out) {
    if (remaining() < 4) return false;
    out = static_cast<std::uint32_t>(m_data[m_pos]) |
          (static_cast<std::uint32_t>(m_data[m_pos + 1]) << 8) |
          (static_cast<std::uint32_t>(m_data[m_pos + 2]) << 16) |
          (static_cast<std::uint32_t>(m_data[m_pos + 3]) << 24);
    m_pos += 4;
    return true;
  }
  [[nodiscard]] bool ReadI16(std::int16_t& out) {
    std::uint16_t v = 0;
    if (!ReadU16(v)) return false;
    out = static_cast<std::int16_t>(v);
    return true;
  }
  [[nodiscard]] bool ReadI32(std::int32_t& out) {
    std::uint32_t v = 0;
    if (!ReadU32(v)) return false;
    out = static_cast<std::int32_t>(v);
    return true;
  }
  // A view of the next n bytes, valid as long as the buffer.
  [[nodiscard]] bool ReadBytes(std::size_t n, const std::uint8_t*& out) {
    if (remaining() < n) return false;
    out = m_data + m_pos;
    m_pos += n;
    return true;
  }
  [[nodiscard]] bool ReadString(std::size_t n, std::string_view& out) {
    const std::uint8_t* p = nullptr;
    if (!ReadBytes(n, p)) return false;
    out = std::string_view(reinterpret_cast<const char*>(p), n);
    return true;
  }
  // Reads each integer field in turn, little-endian, by its own width: all
  // of them, or none (position unchanged) when fewer bytes remain than they
  // need together. For whole on-disk header structs:
  // r.ReadFields(h.biSize, h.biWidth, ...).
  template <class... Fields>
  [[nodiscard]] bool ReadFields(Fields&... fields) {
    static_assert((std::is_integral_v<Fields> && ...), "fields are integers");
    constexpr std::size_t total = (sizeof(Fields) + ... + 0);
    if (remaining() < total) return false;
    (ReadField(fields), ...);
    return true;
  }

  [[nodiscard]] bool Skip(std::size_t n) {
    if (remaining() < n) return false;
    m_pos += n;
    return true;
  }
  [[nodiscard]] bool Seek(std::size_t offset) {
    if (offset > m_size) return false;
    m_pos = offset;
    return true;
  }

 private:
  template <class T>
  void ReadField(T& out) {
    std::make_unsigned_t<T> v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
      v = static_cast<std::make_unsigned_t<T>>(v | (static_cast<std::make_unsigned_t<T>>(m_data[m_pos + i]) << (8 * i)));
    m_pos += sizeof(T);
    out = static_cast<T>(v);
  }

  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

}  // namespace kelvor

#pragma GCC visibility pop
