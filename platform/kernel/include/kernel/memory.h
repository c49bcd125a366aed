// Global memory blocks addressed by 32-bit handles. One table per process,
// shared by every module and its host. Thread-safe.
// Ownership: a block belongs to whoever holds its handle until GlobalFree.
// Blocks never move while they exist: GMEM_MOVEABLE only gives a block a
// lock count. Blocks above 1 GiB are refused (ERROR_NOT_ENOUGH_MEMORY).
#pragma once

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_MOVEABLE = 0x0002;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// A new block of bytes (0 allowed: it still has an address of its own); 0 on
// failure (last error set). Blocks larger than the platform's limit are
// refused rather than attempted; unknown flags give ERROR_INVALID_PARAMETER.
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Address of the block, raising its lock count; nullptr for a bad handle.
LPVOID GlobalLock(HGLOBAL h);
// Lowers the lock count; TRUE while the block stays locked, FALSE when the
// count reaches 0 (last error ERROR_SUCCESS) or for a bad handle
// (last error ERROR_INVALID_HANDLE) or an unlocked block (ERROR_NOT_LOCKED).
// A fixed block has no lock count: TRUE.
BOOL GlobalUnlock(HGLOBAL h);
// Size in bytes as allocated; 0 for a bad handle.
SIZE_T GlobalSize(HGLOBAL h);
// Frees the block; 0 on success, else h back (last error set).
HGLOBAL GlobalFree(HGLOBAL h);
// The handle of the block that starts at address; 0 if none does
// (ERROR_INVALID_ADDRESS), also for addresses inside a block.
HGLOBAL GlobalHandle(LPCVOID address);
// Lock count of a movable block (0 for fixed), or GMEM_INVALID_HANDLE.
UINT GlobalFlags(HGLOBAL h);
inline constexpr UINT GMEM_INVALID_HANDLE = 0x8000;
inline constexpr UINT GMEM_LOCKCOUNT = 0x00FF;
inline constexpr DWORD ERROR_NOT_LOCKED = 158;

namespace kelvor {

// Freed storage of large blocks that the kernel keeps for the next
// GlobalAlloc of a similar size, for diagnostics and tests. reuses is false
// where nothing is kept (sanitizer builds). Any thread.
struct KeptGlobalStorage {
  bool reuses;
  SIZE_T blocks;
  SIZE_T bytes;
};
KeptGlobalStorage GlobalKeptStorage();
// Returns every kept area to the system. Any thread.
void GlobalFlushKeptStorage();

}  // namespace kelvor

#pragma GCC visibility pop
