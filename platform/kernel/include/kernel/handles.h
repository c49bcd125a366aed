// Process-wide handle table. Every handle that crosses a layer's interface is
// a 32-bit value issued here, tagged with its kind; look-ups refuse values
// that were never issued, were released, or belong to another kind, so a
// bogus handle is an error and never a dereference.
// Thread-safe; objects are owned by whoever allocated the handle.
#pragma once

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor {

// Kind ranges are reserved per layer so layers never collide.
enum class HandleKind : std::uint16_t {
  None = 0,
  // kernel 1-15
  GlobalMemory = 1,
  Module = 2,
  Resource = 3,
  Icon = 4,
  ResourceInfo = 5,  // HRSRC; Resource is the data handle LoadResource gives
  // registry 16-31
  RegistryKey = 16,
  // ole 32-47
  // gdi 48-63
  DeviceContext = 48,
  Pen = 49,
  Brush = 50,
  Bitmap = 51,
  Palette = 52,
  Region = 53,
  Font = 54,
  // user 64-79
  Window = 64,
  Menu = 65,
  Cursor = 66,
  // avifile 80-95
  Codec = 80,
};

// Issues a new handle for object; never 0, never a value in use, never
// 0xFFFFFFFF nor >= 0x80000000 (the registry's predefined roots). Returns 0
// when the table is full (ERROR_NOT_ENOUGH_MEMORY) or for a null object or
// kind None (ERROR_INVALID_PARAMETER).
[[nodiscard]] HANDLE HandleAllocate(HandleKind kind, void* object);

// The object behind h when h is live and of this kind, else nullptr
// (and the thread's last error becomes ERROR_INVALID_HANDLE).
[[nodiscard]] void* HandleLookup(HANDLE h, HandleKind kind);

// The kind of a live handle, or HandleKind::None.
[[nodiscard]] HandleKind HandleKindOf(HANDLE h);

// Retires h; later look-ups of the same value fail. Returns the object so
// the caller can destroy it, or nullptr when h was not live of this kind.
void* HandleRelease(HANDLE h, HandleKind kind);

}  // namespace kelvor

#pragma GCC visibility pop
