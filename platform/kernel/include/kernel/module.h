// Shared objects as modules with handles (dlopen/dladdr underneath). One
// handle per loaded object, whichever way it was found: LoadLibraryA, a
// GetModuleHandleA or a ModuleFromAddress on an address inside it give the
// same value; it is retired when the object is unloaded. Thread-safe:
// LoadLibraryA and FreeLibrary are serialised, and an entry point may call
// them itself.
#pragma once

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// Loads (or adds a reference to) a shared object; 0 on failure, last error
// ERROR_MOD_NOT_FOUND. A path without a '/' is searched as dlopen does. The
// caller owns one reference, released by FreeLibrary.
HMODULE LoadLibraryA(LPCSTR path);
// Drops one reference; the object is unloaded when the last one goes. A
// module the caller holds no LoadLibraryA reference to (the program, the
// libraries it started with) is refused: FALSE, ERROR_INVALID_PARAMETER.
BOOL FreeLibrary(HMODULE module);
// Full path of the module (0 = the main program) into buffer; returns the
// length copied without the terminator; truncates to size-1 and sets
// ERROR_INSUFFICIENT_BUFFER when it does not fit.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
// Address of a function the module itself exports (not one of its
// dependencies), by name; nullptr (ERROR_PROC_NOT_FOUND) otherwise and for
// ordinals, which the dynamic loader does not have.
void* GetProcAddress(HMODULE module, LPCSTR name);
// The handle of an already loaded module by path or file name; 0 (nullptr)
// asks for the main program. No reference is added.
HMODULE GetModuleHandleA(LPCSTR name);
// The handle of the module whose code or data holds address; the module is
// not loaded again and gains no reference.
HMODULE ModuleFromAddress(const void* address);

// Process attach and detach of a shared object, as a DLL entry point has
// them. An object registers its entry from a static constructor; LoadLibraryA
// calls it with DLL_PROCESS_ATTACH once per real load (not for added
// references) and fails the load (unloads, returns 0, last error
// ERROR_DLL_INIT_FAILED) when it answers FALSE; the FreeLibrary that drops
// the last reference calls it with DLL_PROCESS_DETACH before unloading.
// A failed attach is not followed by a detach. Objects loaded otherwise
// (at start-up, by a plain dlopen) get no calls. The entry runs on the
// thread that calls LoadLibraryA or FreeLibrary.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;
using DllEntryProc = BOOL (*)(HINSTANCE instance, DWORD reason, void* reserved);
namespace kelvor {
// anchor: any address inside the registering object.
void RegisterModuleEntry(const void* anchor, DllEntryProc entry);
void UnregisterModuleEntry(const void* anchor);
}  // namespace kelvor

#pragma GCC visibility pop
