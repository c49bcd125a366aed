// Size limits of the automation runtime, in one place.
#pragma once

#include <cstddef>

namespace kelvor {

// Largest text a BSTR may carry, in bytes. Automation strings here are paths,
// names, messages and at most one encoded picture handed back whole; 256 MiB
// is far above any of those and keeps a bogus length from asking for
// gigabytes.
inline constexpr std::size_t kMaxBstrBytes = std::size_t{256} << 20;

// Largest single task-memory block. Task memory carries descriptions and
// small arrays between objects; 1 GiB is well beyond them and refuses sizes
// computed from garbage before the allocator is asked.
inline constexpr std::size_t kMaxTaskMemBytes = std::size_t{1} << 30;

// Longest module path accepted from InprocServer32 (bytes, with the
// terminator): the longest path the file system resolves.
inline constexpr std::size_t kMaxServerPathBytes = 4096;

// Longest registry key or value name read back while enumerating the
// categories (the registry's own name limit, plus the terminator).
inline constexpr std::size_t kMaxRegistryNameBytes = 256;

}  // namespace kelvor
