// Version records as kelvor-rc stores them in RT_VERSION resources, and the
// parser that reads them back.
//
// Binary layout (little-endian; str = u16 byte count + UTF-8 bytes, no
// terminator):
//   "KVER"  u16 format (1)  u16 reserved (0)
//   u16 fileVersion[4]  u16 productVersion[4]     (major, minor, build, revision)
//   u32 fileFlagsMask  u32 fileFlags  u32 fileOS  u32 fileType  u32 fileSubtype
//   u16 stringTableCount, then per table:
//     str language ("040904B0")  u16 valueCount, then per value: str key  str value
//   u16 translationCount, then per translation: u16 language  u16 codePage
// The data must end exactly after the last translation.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <kernel/expected.h>
#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

inline constexpr DWORD VS_FF_DEBUG = 0x01;
inline constexpr DWORD VS_FF_PRERELEASE = 0x02;
inline constexpr DWORD VS_FF_PATCHED = 0x04;
inline constexpr DWORD VS_FF_PRIVATEBUILD = 0x08;
inline constexpr DWORD VS_FF_INFOINFERRED = 0x10;
inline constexpr DWORD VS_FF_SPECIALBUILD = 0x20;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x3F;
inline constexpr DWORD VOS_UNKNOWN = 0x00000000;
inline constexpr DWORD VOS_DOS = 0x00010000;
inline constexpr DWORD VOS_NT = 0x00040000;
inline constexpr DWORD VOS__WINDOWS16 = 0x00000001;
inline constexpr DWORD VOS__WINDOWS32 = 0x00000004;
inline constexpr DWORD VOS_DOS_WINDOWS16 = 0x00010001;
inline constexpr DWORD VOS_DOS_WINDOWS32 = 0x00010004;
inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
inline constexpr DWORD VFT_UNKNOWN = 0;
inline constexpr DWORD VFT_APP = 1;
inline constexpr DWORD VFT_DLL = 2;
inline constexpr DWORD VFT_DRV = 3;
inline constexpr DWORD VFT_FONT = 4;
inline constexpr DWORD VFT_VXD = 5;
inline constexpr DWORD VFT_STATIC_LIB = 7;
inline constexpr DWORD VFT2_UNKNOWN = 0;
// The resource id version records conventionally have.
inline constexpr WORD VS_VERSION_INFO = 1;

namespace kelvor {

struct VersionStringTable {
  std::string language;  // the block's key: language and code page in hex, "040904B0"
  std::vector<std::pair<std::string, std::string>> values;  // in script order
};

struct VersionTranslation {
  WORD language = 0;
  WORD codePage = 0;
};

struct VersionInfo {
  std::array<WORD, 4> fileVersion{};
  std::array<WORD, 4> productVersion{};
  DWORD fileFlagsMask = 0;
  DWORD fileFlags = 0;
  DWORD fileOS = 0;
  DWORD fileType = 0;
  DWORD fileSubtype = 0;
  std::vector<VersionStringTable> stringTables;
  std::vector<VersionTranslation> translations;

  // The value of key in the table of language (case-insensitive, as
  // Windows' VerQueryValue), or nullptr; points into this record.
  [[nodiscard]] const std::string* FindString(std::string_view language, std::string_view key) const;
};

// Bounds on what a record may hold: far above real records (a handful of
// tables of a dozen values), they cap the work a hostile one can ask for.
inline constexpr std::size_t kMaxVersionTables = 64;
inline constexpr std::size_t kMaxVersionValues = 256;

// Reads a record; bounds-checked, strings must be UTF-8. The result belongs
// to the caller. Any thread.
[[nodiscard]] Expected<VersionInfo> ParseVersionInfo(const void* data, std::size_t size);

// The bytes of a record (what kelvor-rc stores); fails for strings longer
// than 65535 bytes or more tables/values than the limits. Any thread.
[[nodiscard]] Expected<std::vector<std::uint8_t>> WriteVersionInfo(const VersionInfo& version);

}  // namespace kelvor

#pragma GCC visibility pop
