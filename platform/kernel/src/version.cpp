/*
 * Converts version data between a VersionInfo and a compact binary record: a tag, a format number,
 * fixed numeric fields, counted string tables and counted translations. The fields carry no names
 * in the record, so ParseVersionInfo and WriteVersionInfo have to walk them in the same order and
 * widths; a change to one needs the same change in the other. Both return failures as Error
 * values, and the parser adds the offset where it stopped. FindString looks up a string in the
 * parsed tables without regard to case.
 */
#include <cctype>

#include <kernel/errors.h>
#include <kernel/version.h>

#include "format_io.h"

namespace kelvor {
namespace {

// Four characters with no terminator, which is why both uses pass the length 4.
constexpr char kMagic[4] = {'K', 'V', 'E', 'R'};
constexpr std::uint16_t kFormat = 1;

Error Fail(std::string message, std::size_t offset) {
  return Error{ERROR_INVALID_DATA, "parse version record", std::move(message), offset};
}

// Compares byte by byte. The casts are needed because std::tolower is undefined for negative
// values, which a plain char can hold for bytes from 0x80 up.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Returns a pointer into this object, so it is good only while the string tables stay unchanged.
// If several tables have the same language, a key missing from the first is still looked for in
// the later ones, and the first match wins.
const std::string* VersionInfo::FindString(std::string_view language, std::string_view key) const {
  for (const VersionStringTable& t : stringTables) {
    if (!EqualNoCase(t.language, language)) continue;
    for (const auto& [k, v] : t.values)
      if (EqualNoCase(k, key)) return &v;
  }
  return nullptr;
}

Expected<VersionInfo> ParseVersionInfo(const void* data, std::size_t size) {
  ByteReader r(data, size);
  std::string_view magic;
  std::uint16_t format = 0, reserved = 0, tables = 0, translations = 0;
  if (!r.ReadString(4, magic) || magic != std::string_view(kMagic, 4)) return Fail("not a version record", 0);
  if (!r.ReadU16(format) || format != kFormat) return Fail("unknown format " + std::to_string(format), 4);
  // Read only to step over it; the value is not checked. The writer puts 0 here.
  if (!r.ReadU16(reserved)) return Fail("header truncated", r.offset());
  VersionInfo v;
  for (WORD& w : v.fileVersion)
    if (!r.ReadU16(w)) return Fail("file version truncated", r.offset());
  for (WORD& w : v.productVersion)
    if (!r.ReadU16(w)) return Fail("product version truncated", r.offset());
  if (!r.ReadU32(v.fileFlagsMask) || !r.ReadU32(v.fileFlags) || !r.ReadU32(v.fileOS) || !r.ReadU32(v.fileType) ||
      !r.ReadU32(v.fileSubtype))
    return Fail("fixed part truncated", r.offset());
  // The count is compared with the bytes left before the loop starts, so a damaged count fails at
  // once. With 40 bytes left, 10 tables pass this test and 11 do not.
  if (!r.ReadU16(tables)) return Fail("string table count missing", r.offset());
  // Each table takes at least its two counts.
  if (tables > kMaxVersionTables || tables > r.remaining() / 4)
    return Fail(std::to_string(tables) + " string tables do not fit the record", r.offset());
  for (unsigned t = 0; t < tables; ++t) {
    VersionStringTable table;
    std::uint16_t values = 0;
    if (!detail::ReadStr(r, table.language) || !r.ReadU16(values))
      return Fail("string table " + std::to_string(t) + " truncated", r.offset());
    // A value is two strings and is held to the same minimum of four bytes, so 20 remaining bytes
    // admit at most 5 values.
    if (values > kMaxVersionValues || values > r.remaining() / 4)
      return Fail("string table " + std::to_string(t) + ": " + std::to_string(values) + " values do not fit",
                  r.offset());
    for (unsigned i = 0; i < values; ++i) {
      std::string key, value;
      if (!detail::ReadStr(r, key) || !detail::ReadStr(r, value))
        return Fail("string table " + std::to_string(t) + " value " + std::to_string(i) +
                        " truncated or not UTF-8",
                    r.offset());
      // Duplicate keys are kept in record order; FindString then returns the first.
      table.values.emplace_back(std::move(key), std::move(value));
    }
    v.stringTables.push_back(std::move(table));
  }
  if (!r.ReadU16(translations)) return Fail("translation count missing", r.offset());
  // Each translation is exactly two 16-bit fields, hence the division by 4.
  if (translations > kMaxVersionValues || translations > r.remaining() / 4)
    return Fail(std::to_string(translations) + " translations do not fit the record", r.offset());
  for (unsigned i = 0; i < translations; ++i) {
    VersionTranslation tr;
    if (!r.ReadU16(tr.language) || !r.ReadU16(tr.codePage)) return Fail("translation truncated", r.offset());
    v.translations.push_back(tr);
  }
  // The record must fill the given size exactly, so padding after it is an error too.
  if (!r.at_end()) return Fail(std::to_string(r.remaining()) + " bytes after the record", r.offset());
  return v;
}

Expected<std::vector<std::uint8_t>> WriteVersionInfo(const VersionInfo& v) {
  auto fail = [](std::string message) {
    return Error{ERROR_INVALID_PARAMETER, "write version record", std::move(message), 0};
  };
  // The limits are tested before the counts are cast to 16 bits below, and they are the ones the
  // parser applies. A failure at any point drops the bytes collected so far with w.
  if (v.stringTables.size() > kMaxVersionTables) return fail("too many string tables");
  if (v.translations.size() > kMaxVersionValues) return fail("too many translations");
  detail::ByteWriter w;
  w.Bytes(std::string_view(kMagic, 4));
  w.U16(kFormat);
  // The reserved word that the parser steps over; leaving it out would shift every later field by
  // two bytes.
  w.U16(0);
  for (WORD x : v.fileVersion) w.U16(x);
  for (WORD x : v.productVersion) w.U16(x);
  w.U32(v.fileFlagsMask);
  w.U32(v.fileFlags);
  w.U32(v.fileOS);
  w.U32(v.fileType);
  w.U32(v.fileSubtype);
  w.U16(static_cast<std::uint16_t>(v.stringTables.size()));
  for (const VersionStringTable& t : v.stringTables) {
    if (t.values.size() > kMaxVersionValues) return fail("too many values in block " + t.language);
    if (!w.Str(t.language)) return fail("block name longer than 65535 bytes");
    w.U16(static_cast<std::uint16_t>(t.values.size()));
    for (const auto& [key, value] : t.values)
      if (!w.Str(key) || !w.Str(value)) return fail("value " + key + " longer than 65535 bytes");
  }
  w.U16(static_cast<std::uint16_t>(v.translations.size()));
  for (const VersionTranslation& tr : v.translations) {
    w.U16(tr.language);
    w.U16(tr.codePage);
  }
  return w.Take();
}

}  // namespace kelvor
