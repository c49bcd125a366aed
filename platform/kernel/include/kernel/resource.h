// Resources stored inside a shared object, addressed by number, found
// through the module's handle. A resource script (text, in the repository)
// is compiled at build time by kelvor-rc into a table linked into the
// object; the object registers that table with the kernel when it is loaded
// and withdraws it when unloaded, so no symbol has to be exported.
// Module 0 means the main program. Resources have numbers, not string
// names; a string name other than "#123" is never found. Thread-safe.
//
// Language choice: the thread locale's language exactly, else one with the
// same primary language, else a neutral one, else any.
#pragma once

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// Resource types. Custom types are named by string ("TYPELIB").
inline constexpr WORD RT_BITMAP_ID = 2;
inline constexpr WORD RT_ICON_ID = 3;
inline constexpr WORD RT_DIALOG_ID = 5;
inline constexpr WORD RT_STRING_ID = 6;
inline constexpr WORD RT_GROUP_ICON_ID = 14;
inline constexpr WORD RT_VERSION_ID = 16;
// inline, not constexpr: a reinterpret_cast can never be a constant.
inline LPCSTR MAKEINTRESOURCEA(WORD id) {
  return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(id));
}
inline bool IS_INTRESOURCE(LPCSTR p) {
  return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0;
}
#define RT_BITMAP MAKEINTRESOURCEA(RT_BITMAP_ID)
#define RT_ICON MAKEINTRESOURCEA(RT_ICON_ID)
#define RT_DIALOG MAKEINTRESOURCEA(RT_DIALOG_ID)
#define RT_STRING MAKEINTRESOURCEA(RT_STRING_ID)
#define RT_GROUP_ICON MAKEINTRESOURCEA(RT_GROUP_ICON_ID)
#define RT_VERSION MAKEINTRESOURCEA(RT_VERSION_ID)

// Finds a resource by type and name (both numbers via MAKEINTRESOURCEA or
// strings); 0 when the module has none such (last error
// ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND).
// A HRSRC (kind ResourceInfo) needs no freeing: one per resource, valid
// while the module stays loaded.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
// language 0 chooses as FindResourceA; another chooses that language, else
// its primary language, else neutral, else fails with
// ERROR_RESOURCE_LANG_NOT_FOUND.
HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
// Data of a found resource. The returned handle (kind Resource, never
// freed) stands for read-only bytes that live as long as the module stays
// loaded. module 0 accepts a resource of any module; another module than
// the resource's is refused with ERROR_INVALID_HANDLE.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL resourceData);
DWORD SizeofResource(HMODULE module, HRSRC resource);

// Copies string resource id into buffer (UTF-8, always terminated when size
// > 0); returns its length, 0 when it is missing (last error
// ERROR_RESOURCE_NAME_NOT_FOUND). size 0 makes buffer receive a const char*
// to the stored text and returns its length.
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);

// An icon from an icon resource (RT_GROUP_ICON, the .ico file; its 32x32
// entry when present): a new handle of kind Icon owned by the module (freed
// when the module unloads, or by DestroyIcon); 0 when missing (the
// FindResourceA errors) or not decodable (ERROR_INVALID_DATA,
// ERROR_NOT_SUPPORTED for PNG-only icons).
HICON LoadIconA(HINSTANCE module, LPCSTR name);
BOOL DestroyIcon(HICON icon);

// Pixels of an icon: width, height and top-down 32-bit BGRA rows, valid while
// the icon lives.
struct IconPixels {
  int width;
  int height;
  const std::uint32_t* bgra;
};
BOOL GetIconPixels(HICON icon, IconPixels* out);

// Registration hook the resource compiler's generated source calls from a
// static constructor. anchor is any address inside the registering object.
// The table and its bytes stay the object's; they must live until
// UnregisterModuleResources, which retires every handle issued for them and
// the icons made from the object's resources. String entries hold UTF-8
// without terminator (size excludes it; kelvor-rc puts a 0 byte after).
namespace kelvor {
struct ResourceEntry {
  const char* type;  // "#6" for numeric types, else the custom type name
  std::uint32_t id;
  std::uint16_t language;
  const std::uint8_t* data;
  std::uint32_t size;
};
struct ResourceTable {
  const ResourceEntry* entries;
  std::uint32_t count;
};
void RegisterModuleResources(const void* anchor, const ResourceTable* table);
void UnregisterModuleResources(const void* anchor, const ResourceTable* table);
}  // namespace kelvor

#pragma GCC visibility pop
