// The keyboard layout the headless backend and TranslateMessage use: a US
// PC keyboard, scan-code set 1.
#pragma once

#include <string>

#include "core.h"

namespace kelvor::user::detail {

struct ScanCode {
  BYTE code = 0;          // 0: the key has none here
  bool extended = false;  // the key is one of the extended (E0-prefixed) keys
};

[[nodiscard]] ScanCode ScanCodeOf(UINT vk);
// The first virtual key with this (non-extended) scan code, else 0.
[[nodiscard]] UINT VirtualKeyOfScanCode(UINT scan);
// The character a key-down of vk makes with this key state (Shift, Ctrl,
// Alt, Caps Lock), 0 for none. Ctrl with a letter gives its control code;
// Ctrl with Alt gives nothing (no AltGr layer).
[[nodiscard]] char32_t LayoutChar(UINT vk, const KeyState& keys);
// The unshifted character of vk (upper case for letters), 0 for none.
[[nodiscard]] char32_t PlainChar(UINT vk);
// The key the messages name: VK_SHIFT, VK_CONTROL, VK_MENU for either side.
[[nodiscard]] UINT GenericKey(UINT vk);
// UTF-8 bytes of a code point; empty for surrogates and beyond U+10FFFF.
[[nodiscard]] std::string EncodeUtf8(char32_t ch);

}  // namespace kelvor::user::detail
