#include "fold.h"

#include <cstdint>

namespace kelvor::registry::detail {

namespace {

// One decoded code point and the bytes it took; length 0 marks a byte that
// does not start a valid sequence (overlong forms and surrogates included).
struct Decoded {
  char32_t cp;
  std::size_t length;
};

Decoded DecodeAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return {0, 0};
  }
  if (s.size() - i < n) return {0, 0};
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<std::uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, n};
}

void Encode(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Ranges where capital and small letters alternate: the capital sits on the
// even code point when capitalEven, else on the odd one.
constexpr char32_t PairUpper(char32_t c, bool capitalEven) {
  const bool even = (c % 2) == 0;
  if (capitalEven) return even ? c : c - 1;
  return even ? c - 1 : c;
}

}  // namespace

char32_t FoldChar(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
  if (c < 0x100) {
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
    if (c == 0xFF) return 0x178;
    if (c == 0xB5) return 0x39C;  // micro sign is the Greek mu's small form
    return c;
  }
  if (c <= 0x17F) {
    // Dotted/dotless i, kra, n-apostrophe and long s have no one-to-one
    // partner here; folding them to ASCII would merge unrelated names.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F || c == 0x178)
      return c;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return PairUpper(c, false);
    return PairUpper(c, true);
  }
  if (c >= 0x370 && c <= 0x3FF) {
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 0x20;
    if (c == 0x3C2) return 0x3A3;  // final sigma
    if (c == 0x3AC) return 0x386;
    if (c >= 0x3AD && c <= 0x3AF) return c - 0x25;
    if (c == 0x3CC) return 0x38C;
    if (c == 0x3CD || c == 0x3CE) return c - 0x3F;
    return c;
  }
  if (c >= 0x400 && c <= 0x52F) {
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;
    if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F))
      return PairUpper(c, true);
    if (c >= 0x4C1 && c <= 0x4CE) return PairUpper(c, false);
    if (c == 0x4CF) return 0x4C0;
    return c;
  }
  if ((c >= 0x1E00 && c <= 0x1E95) || (c >= 0x1EA0 && c <= 0x1EFF)) return PairUpper(c, true);
  if (c >= 0xFF41 && c <= 0xFF5A) return c - 0x20;
  return c;
}

std::string FoldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const Decoded d = DecodeAt(name, i);
    if (d.length == 0) {
      out.push_back(name[i]);
      ++i;
      continue;
    }
    Encode(FoldChar(d.cp), &out);
    i += d.length;
  }
  return out;
}

std::size_t Utf16Length(std::string_view name) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < name.size()) {
    const Decoded d = DecodeAt(name, i);
    if (d.length == 0) {
      ++units;
      ++i;
      continue;
    }
    units += d.cp >= 0x10000 ? 2 : 1;
    i += d.length;
  }
  return units;
}

}  // namespace kelvor::registry::detail
