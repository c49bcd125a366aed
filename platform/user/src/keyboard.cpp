/*
 * Translates between virtual keys, scan codes and characters for a fixed keyboard layout, and
 * encodes characters as UTF-8. Letters and digits are computed or taken from small arrays indexed
 * by the key, while the other keys come from one table searched in order. The functions keep no
 * state: whatever depends on held or toggled keys is read from the KeyState the caller passes in.
 * That state must have the generic modifier names filled in, because the side-specific ones are
 * not consulted here.
 */
#include "keyboard.h"

namespace kelvor::user::detail {

namespace {

// One key of the table. The extended flag separates keys that share a scan code: 0x47 is
// VK_NUMPAD7 without it and VK_HOME with it.
struct KeyDef {
  UINT vk;
  BYTE scan;
  bool extended;
  char plain;    // 0: none
  char shifted;  // 0: none
};

// Letters and digits are handled apart; every other key with a scan code.
constexpr KeyDef kKeys[] = {
    {VK_ESCAPE, 0x01, false, 0x1B, 0x1B},
    {VK_OEM_MINUS, 0x0C, false, '-', '_'},
    {VK_OEM_PLUS, 0x0D, false, '=', '+'},
    {VK_BACK, 0x0E, false, 0x08, 0x08},
    {VK_TAB, 0x0F, false, '\t', '\t'},
    {VK_OEM_4, 0x1A, false, '[', '{'},
    {VK_OEM_6, 0x1B, false, ']', '}'},
    {VK_RETURN, 0x1C, false, '\r', '\r'},
    {VK_CONTROL, 0x1D, false, 0, 0},
    {VK_LCONTROL, 0x1D, false, 0, 0},
    {VK_RCONTROL, 0x1D, true, 0, 0},
    {VK_OEM_1, 0x27, false, ';', ':'},
    {VK_OEM_7, 0x28, false, '\'', '"'},
    {VK_OEM_3, 0x29, false, '`', '~'},
    {VK_SHIFT, 0x2A, false, 0, 0},
    {VK_LSHIFT, 0x2A, false, 0, 0},
    {VK_OEM_5, 0x2B, false, '\\', '|'},
    {VK_OEM_COMMA, 0x33, false, ',', '<'},
    {VK_OEM_PERIOD, 0x34, false, '.', '>'},
    {VK_OEM_2, 0x35, false, '/', '?'},
    {VK_RSHIFT, 0x36, false, 0, 0},
    {VK_MULTIPLY, 0x37, false, '*', '*'},
    {VK_MENU, 0x38, false, 0, 0},
    {VK_LMENU, 0x38, false, 0, 0},
    {VK_RMENU, 0x38, true, 0, 0},
    {VK_SPACE, 0x39, false, ' ', ' '},
    {VK_CAPITAL, 0x3A, false, 0, 0},
    {VK_F1, 0x3B, false, 0, 0},
    {VK_F2, 0x3C, false, 0, 0},
    {VK_F3, 0x3D, false, 0, 0},
    {VK_F4, 0x3E, false, 0, 0},
    {VK_F5, 0x3F, false, 0, 0},
    {VK_F6, 0x40, false, 0, 0},
    {VK_F7, 0x41, false, 0, 0},
    {VK_F8, 0x42, false, 0, 0},
    {VK_F9, 0x43, false, 0, 0},
    {VK_F10, 0x44, false, 0, 0},
    {VK_NUMLOCK, 0x45, true, 0, 0},
    {VK_SCROLL, 0x46, false, 0, 0},
    {VK_NUMPAD7, 0x47, false, '7', '7'},
    {VK_NUMPAD8, 0x48, false, '8', '8'},
    {VK_NUMPAD9, 0x49, false, '9', '9'},
    {VK_SUBTRACT, 0x4A, false, '-', '-'},
    {VK_NUMPAD4, 0x4B, false, '4', '4'},
    {VK_NUMPAD5, 0x4C, false, '5', '5'},
    {VK_NUMPAD6, 0x4D, false, '6', '6'},
    {VK_ADD, 0x4E, false, '+', '+'},
    {VK_NUMPAD1, 0x4F, false, '1', '1'},
    {VK_NUMPAD2, 0x50, false, '2', '2'},
    {VK_NUMPAD3, 0x51, false, '3', '3'},
    {VK_NUMPAD0, 0x52, false, '0', '0'},
    {VK_DECIMAL, 0x53, false, '.', '.'},
    {VK_F11, 0x57, false, 0, 0},
    {VK_F12, 0x58, false, 0, 0},
    {VK_DIVIDE, 0x35, true, '/', '/'},
    {VK_SNAPSHOT, 0x37, true, 0, 0},
    {VK_HOME, 0x47, true, 0, 0},
    {VK_UP, 0x48, true, 0, 0},
    {VK_PRIOR, 0x49, true, 0, 0},
    {VK_LEFT, 0x4B, true, 0, 0},
    {VK_RIGHT, 0x4D, true, 0, 0},
    {VK_END, 0x4F, true, 0, 0},
    {VK_DOWN, 0x50, true, 0, 0},
    {VK_NEXT, 0x51, true, 0, 0},
    {VK_INSERT, 0x52, true, 0, 0},
    {VK_DELETE, 0x53, true, 0, 0},
    {VK_LWIN, 0x5B, true, 0, 0},
    {VK_RWIN, 0x5C, true, 0, 0},
    {VK_APPS, 0x5D, true, 0, 0},
};

// Scan codes of 'A'..'Z' and of '0'..'9' on the main block.
constexpr BYTE kLetterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                  0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                  0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// Indexed by the digit, so '0' comes first although its scan code, 0x0B, follows that of '9'.
constexpr BYTE kDigitScan[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
// Also indexed by the digit: '0' with Shift gives ')', '2' gives '@'.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

// Returns null for letters and digits, which are not in the table, so callers must handle those
// first.
const KeyDef* Find(UINT vk) {
  for (const KeyDef& k : kKeys)
    if (k.vk == vk) return &k;
  return nullptr;
}

bool Down(const KeyState& keys, UINT vk) { return (keys[vk] & 0x80) != 0; }

}  // namespace

// An unknown key yields a default ScanCode.
ScanCode ScanCodeOf(UINT vk) {
  if (vk >= 'A' && vk <= 'Z') return {kLetterScan[vk - 'A'], false};
  if (vk >= '0' && vk <= '9') return {kDigitScan[vk - '0'], false};
  if (const KeyDef* k = Find(vk)) return {k->scan, k->extended};
  return {};
}

// The first match wins, so table order matters: 0x1D gives VK_CONTROL because it stands before
// VK_LCONTROL. Extended keys are skipped, so 0x5B, which only VK_LWIN has, gives 0.
UINT VirtualKeyOfScanCode(UINT scan) {
  if (scan == 0) return 0;
  for (UINT i = 0; i < 26; ++i)
    if (kLetterScan[i] == scan) return 'A' + i;
  for (UINT i = 0; i < 10; ++i)
    if (kDigitScan[i] == scan) return '0' + i;
  for (const KeyDef& k : kKeys)
    if (k.scan == scan && !k.extended) return k.vk;
  return 0;
}

// The character without regard to modifiers; letters come back in upper case, as their virtual key
// codes are the ASCII capitals.
char32_t PlainChar(UINT vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return vk;
  const KeyDef* k = Find(vk);
  return k ? static_cast<unsigned char>(k->plain) : 0;
}

// Returns 0 when the key makes no character. Alt alone does not suppress one: Alt+F still gives
// 'f', which TranslateMessage posts as WM_SYSCHAR.
char32_t LayoutChar(UINT vk, const KeyState& keys) {
  if (vk > 0xFF) return 0;
  const bool shift = Down(keys, VK_SHIFT);
  const bool ctrl = Down(keys, VK_CONTROL);
  const bool alt = Down(keys, VK_MENU);
  // Caps Lock counts by its toggle bit, not by whether it is held.
  const bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
  if (ctrl && alt) return 0;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl with a letter gives control codes 1 to 26: Ctrl+C is 'C' - 'A' + 1 = 3.
    if (ctrl) return vk - 'A' + 1;
    // Shift and Caps Lock cancel each other, so both together give lower case. Digits and the
    // other keys below ignore Caps Lock.
    return (shift != caps) ? vk : vk - 'A' + 'a';
  }
  // With Ctrl held only these keys make a character; this must precede the digit and table
  // lookups, or Ctrl+1 would give '1'.
  if (ctrl) {
    switch (vk) {
      case VK_OEM_4: return 0x1B;
      case VK_OEM_5: return 0x1C;
      case VK_OEM_6: return 0x1D;
      case VK_BACK: return 0x7F;
      case VK_RETURN: return '\n';
      case VK_SPACE: return ' ';
      default: return 0;
    }
  }
  if (vk >= '0' && vk <= '9')
    return shift ? static_cast<unsigned char>(kShiftedDigits[vk - '0']) : vk;
  const KeyDef* k = Find(vk);
  if (!k) return 0;
  // The table's 0 for keys such as VK_F1 passes through as "no character".
  return static_cast<unsigned char>(shift ? k->shifted : k->plain);
}

// Other keys, the generic modifiers included, come back unchanged, so applying it twice is
// harmless.
UINT GenericKey(UINT vk) {
  switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
    default:
      return vk;
  }
}

// Surrogates and values above 0x10FFFF give an empty string, for which TranslateMessage posts
// nothing. Zero gives one NUL byte, not an empty string.
std::string EncodeUtf8(char32_t ch) {
  std::string out;
  const auto c = static_cast<std::uint32_t>(ch);
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // The lead byte takes the bits above the low six: U+00E9 becomes 0xC0 | 3 = 0xC3, then 0x80 |
    // 0x29 = 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) return {};
    // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c <= 0x10FFFF) {
    // Four bytes carry 3, 6, 6 and 6 bits: U+1F600 becomes F0 9F 98 80.
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace kelvor::user::detail
