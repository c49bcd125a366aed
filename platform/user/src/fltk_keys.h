// FLTK's key codes as the window layer's virtual keys, and the character a
// key event's text carries.
#pragma once

#include <user/winuser.h>

namespace kelvor::user::detail {

// The virtual key of keys that carry only a character.
inline constexpr UINT kVkPacket = 0xE7;

// The virtual key of an FLTK key code (Fl::event_key()), 0 for keys this
// layer has no virtual key for.
[[nodiscard]] UINT VirtualKeyOfFltkKey(int key);
// The first code point of a UTF-8 key text, 0 when it is empty, malformed
// or a control character (the layout then supplies the character).
[[nodiscard]] char32_t FirstCharOfUtf8(const char* text, int length);

}  // namespace kelvor::user::detail
