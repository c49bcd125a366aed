// Size limits of the store. Names follow Windows' own limits so that a tree
// made here can be carried to a real registry and back; data is bounded far
// below what SQLite allows because every query copies the whole value.
#pragma once

#include <cstddef>

namespace kelvor::registry::detail {

// Longest key name component, in UTF-16 units (Windows' limit).
inline constexpr std::size_t kMaxKeyNameChars = 255;
// Longest value name, in UTF-16 units (Windows' limit).
inline constexpr std::size_t kMaxValueNameChars = 16383;
// Largest value: the registry holds settings, not files, and a query reads
// the whole value into memory, so 1 MiB bounds every allocation it makes.
inline constexpr std::size_t kMaxValueDataBytes = std::size_t{1} << 20;
// Deepest key below a hive's root (Windows' limit); also bounds the
// recursion of export and tree deletion.
inline constexpr std::size_t kMaxKeyDepth = 512;
// Longest class string stored with a key; nobody reads classes, so they
// only need to round-trip what RegCreateKeyEx is given.
inline constexpr std::size_t kMaxClassChars = 255;

// Path lookups a connection keeps in memory between reads (each a few dozen
// bytes): the control's few paths many times over; a walk of a large tree
// starts the memory afresh rather than growing it.
inline constexpr std::size_t kMaxKeptLookups = 4096;

}  // namespace kelvor::registry::detail
