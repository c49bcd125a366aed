// System error codes that only the window layer reports (the Win32 numbers),
// next to the kernel's shared ones. The thread's last error carries them.
#pragma once

#include <kernel/errors.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// A message sent while this thread was already that many sends deep.
inline constexpr DWORD ERROR_STACK_OVERFLOW = 1001;
// A handle that is not a live window: never issued, destroyed, or of
// another kind.
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
// WS_CHILD without a parent window.
inline constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;
// No window class of that name (for that instance, or global).
inline constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
// The call would have to run the window's procedure on the thread that owns
// it; this layer does not marshal calls between threads.
inline constexpr DWORD ERROR_WINDOW_OF_OTHER_THREAD = 1408;
inline constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
inline constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
// UnregisterClassA while windows of the class are alive.
inline constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;
// A GetWindowLong/SetWindowLong index that is not a field nor inside the
// window's extra bytes.
inline constexpr DWORD ERROR_INVALID_INDEX = 1413;
// GetDlgItem found no child with that id.
inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
// A thread's message queue is full.
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;

#pragma GCC visibility pop
