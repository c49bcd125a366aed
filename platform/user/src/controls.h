// The predefined dialog controls (controls.cpp).
#pragma once

#include <user/winuser.h>

namespace kelvor::user::detail {

// Registers STATIC, EDIT and BUTTON as global classes where they are
// missing; false when that failed.
[[nodiscard]] bool EnsureControlClasses();
// A BUTTON window of push-button style (plain or default).
[[nodiscard]] bool IsPushButtonWindow(HWND hwnd);

}  // namespace kelvor::user::detail
