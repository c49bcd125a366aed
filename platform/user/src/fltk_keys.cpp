/*
 * Turns one FLTK key event into a virtual key, taken from the key code, and a character, taken
 * from the event's text. The two functions are independent and keep no state. Both answer 0 when
 * they have nothing to offer, so a caller can judge each result separately.
 */
#include "fltk_keys.h"

#include <FL/Enumerations.H>

namespace kelvor::user::detail {

UINT VirtualKeyOfFltkKey(int key) {
  if (key >= 'a' && key <= 'z') return static_cast<UINT>('A' + (key - 'a'));
  if (key >= '0' && key <= '9') return static_cast<UINT>(key);
  // FL_F + n is function key n, so the count starts at FL_F + 1: FL_F + 5 gives VK_F1 + 4, which
  // is VK_F5.
  if (key >= FL_F + 1 && key <= FL_F + 12) return VK_F1 + static_cast<UINT>(key - (FL_F + 1));
  if (key >= FL_KP + '0' && key <= FL_KP + '9') return VK_NUMPAD0 + static_cast<UINT>(key - (FL_KP + '0'));
  switch (key) {
    case ' ': return VK_SPACE;
    case ';': return 0xBA;  // the OEM keys of a US layout
    case '=': return 0xBB;
    case ',': return 0xBC;
    case '-': return 0xBD;
    case '.': return 0xBE;
    case '/': return 0xBF;
    case '`': return 0xC0;
    case '[': return 0xDB;
    case '\\': return 0xDC;
    case ']': return 0xDD;
    case '\'': return 0xDE;
    case FL_BackSpace: return VK_BACK;
    case FL_Tab: return VK_TAB;
    case FL_Enter: return VK_RETURN;
    case FL_KP_Enter: return VK_RETURN;
    case FL_Pause: return VK_PAUSE;
    case FL_Scroll_Lock: return VK_SCROLL;
    case FL_Escape: return VK_ESCAPE;
    case FL_Home: return VK_HOME;
    case FL_Left: return VK_LEFT;
    case FL_Up: return VK_UP;
    case FL_Right: return VK_RIGHT;
    case FL_Down: return VK_DOWN;
    case FL_Page_Up: return VK_PRIOR;
    case FL_Page_Down: return VK_NEXT;
    case FL_End: return VK_END;
    case FL_Print: return VK_SNAPSHOT;
    case FL_Insert: return VK_INSERT;
    case FL_Menu: return VK_APPS;
    case FL_Help: return VK_HELP;
    case FL_Num_Lock: return VK_NUMLOCK;
    case FL_KP + '*': return VK_MULTIPLY;
    case FL_KP + '+': return VK_ADD;
    case FL_KP + '-': return VK_SUBTRACT;
    case FL_KP + '.': return VK_DECIMAL;
    case FL_KP + '/': return VK_DIVIDE;
    case FL_Shift_L: return VK_LSHIFT;
    case FL_Shift_R: return VK_RSHIFT;
    case FL_Control_L: return VK_LCONTROL;
    case FL_Control_R: return VK_RCONTROL;
    case FL_Caps_Lock: return VK_CAPITAL;
    case FL_Meta_L: return VK_LWIN;
    case FL_Meta_R: return VK_RWIN;
    case FL_Alt_L: return VK_LMENU;
    case FL_Alt_R: return VK_RMENU;
    case FL_Delete: return VK_DELETE;
    default:
      // Letters beyond a US layout (Latin-1 and other X keysyms below
      // FLTK's function keys) have no virtual key of their own; they come
      // as VK_PACKET with their character, as typed Unicode does.
      if ((key >= 0xA0 && key <= 0xFF) || (key > 0xFF && key < 0xFE00)) return kVkPacket;
      return 0;
  }
}

char32_t FirstCharOfUtf8(const char* text, int length) {
  if (!text || length <= 0) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const unsigned char b = s[0];
  char32_t ch = 0;
  int more = 0;
  if (b < 0x80) ch = b;
  else if ((b & 0xE0) == 0xC0) ch = b & 0x1F, more = 1;
  else if ((b & 0xF0) == 0xE0) ch = b & 0x0F, more = 2;
  else if ((b & 0xF8) == 0xF0) ch = b & 0x07, more = 3;
  else return 0;
  // Checked before the loop so that it never reads past the text: lead byte 0xE2 needs two more
  // bytes, so a length of 2 returns 0.
  if (more >= length) return 0;
  for (int i = 1; i <= more; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six low bits: 0xC3 0xA9 starts as 3 and becomes 3 * 64 + 0x29 =
    // 0xE9.
    ch = (ch << 6) | (s[i] & 0x3F);
  }
  // The bit patterns above can also spell surrogates and values past the last Unicode code point,
  // so those are refused here.
  if (ch < 0x20 || ch == 0x7F || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return 0;
  return ch;
}

}  // namespace kelvor::user::detail
