// The binary type-library image ("KTLB") that kelvor-midl writes and the
// runtime loads. The layout is described in full in
// platform/ole/tools/midl/README.md; this header holds the numbers both
// sides must agree on. The writer refuses anything beyond these limits, so
// every image it produces loads; the loader refuses them because an image
// may come from anywhere.
//
// All integers are little-endian. Records are fixed-size and live in
// sections named by (offset, count) in the header; the string section is a
// sequence of (u32 byte length, UTF-8 bytes) entries addressed by ordinal.
#pragma once

#include <cstdint>

namespace kelvor::tlbfmt {

inline constexpr char kMagic[4] = {'K', 'T', 'L', 'B'};
inline constexpr std::uint16_t kFormatMajor = 1;  // a reader refuses any other major
inline constexpr std::uint16_t kFormatMinor = 0;  // informational; minors only append

// A string reference that names no string (an absent help string).
inline constexpr std::uint32_t kNoString = 0xFFFFFFFFu;

enum Section : unsigned {
  kSecStrings,
  kSecImports,
  kSecRefs,
  kSecTypes,
  kSecFuncs,
  kSecParams,
  kSecVars,
  kSecImpls,
  kSectionCount,
};

// Header: magic, format major/minor (u16 each), image size (u32), LIBID (16),
// library major/minor (u16 each), lcid (u32), library flags (u16), reserved
// (u16), name, doc string, help file (string refs), help context (u32), then
// kSectionCount (offset u32, count u32) pairs in Section order.
inline constexpr std::uint32_t kHeaderFixedSize = 56;
inline constexpr std::uint32_t kHeaderSize = kHeaderFixedSize + 8 * kSectionCount;

// Record sizes in bytes (see README.md for the fields of each).
inline constexpr std::uint32_t kTypeSpecSize = 8;  // vt u16, pointer depth u16, href u32
inline constexpr std::uint32_t kImportSize = 24;   // libid, major, minor, file name
inline constexpr std::uint32_t kRefSize = 12;      // kind, target, name
inline constexpr std::uint32_t kTypeSize = 72;
inline constexpr std::uint32_t kFuncSize = 40;
inline constexpr std::uint32_t kParamSize = 16;
inline constexpr std::uint32_t kVarSize = 32;
inline constexpr std::uint32_t kImplSize = 8;
inline constexpr std::uint32_t kStringEntryMin = 4;  // a length word and no bytes

// Reference kinds (Ref record): a type of this library by index, or a type
// of an imported library by name.
inline constexpr std::uint32_t kRefLocal = 0;
inline constexpr std::uint32_t kRefImported = 1;

// --- limits ------------------------------------------------------------------
// A control's library is a few KiB; 16 MiB is hundreds of times more than
// any real library and keeps a hostile size from exhausting memory.
inline constexpr std::uint32_t kMaxImageBytes = 16u * 1024 * 1024;
// Names and help strings are short; 16 KiB fits any help text a person
// would write while bounding one conversion.
inline constexpr std::uint32_t kMaxStringBytes = 16u * 1024;
// TYPEATTR counts are WORDs; 4096 members is ten times the largest
// automation interface we know of.
inline constexpr std::uint32_t kMaxMembersPerType = 4096;
// FUNCDESC.cParams is a SHORT; 128 is far past what automation callers
// pass and keeps one FUNCDESC block small.
inline constexpr std::uint32_t kMaxParams = 128;
// IPictureDisp** is the deepest real use; 4 bounds every TYPEDESC chain.
inline constexpr std::uint32_t kMaxPointerDepth = 4;
// A coclass names a handful of interfaces.
inline constexpr std::uint32_t kMaxImplTypes = 64;
// A library imports stdole2 and perhaps one or two others.
inline constexpr std::uint32_t kMaxImports = 64;
// Whole-library counts: far above real libraries (the control's has under
// 400 records in all). Every record must also fit in the image; the caps
// keep the tables a hostile 16 MiB image can make to tens of MiB.
inline constexpr std::uint32_t kMaxTypes = 16384;
inline constexpr std::uint32_t kMaxRecords = 1u << 18;  // strings, refs, funcs, params, vars, impls

}  // namespace kelvor::tlbfmt
