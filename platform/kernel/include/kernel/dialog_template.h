// Dialog templates as kelvor-rc stores them in RT_DIALOG resources, and the
// parser that reads them back. Coordinates are dialog units, as written in
// the resource script; the window layer converts them.
//
// Binary layout (little-endian; str = u16 byte count + UTF-8 bytes, no
// terminator):
//   "KDLG"  u16 format (1)  u16 flags (bit 0: DIALOGEX)
//   u32 style  u32 exStyle  u32 helpId
//   i16 x  i16 y  i16 cx  i16 cy
//   u16 fontSize (0: no FONT)  u16 fontWeight  u8 fontItalic  u8 fontCharset
//   str caption  str fontName
//   u16 itemCount, then per item:
//     u16 classAtom (0: custom, then str className)
//     str text  u16 textResourceId (0: none)
//     i32 id  u32 style  u32 exStyle  u32 helpId
//     i16 x  i16 y  i16 cx  i16 cy
// The data must end exactly after the last item.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <kernel/expected.h>
#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor {

// The predefined control classes, by the atoms Windows gives them.
enum class DialogControlClass : WORD {
  Custom = 0,
  Button = 0x0080,
  Edit = 0x0081,
  Static = 0x0082,
  ListBox = 0x0083,
  ScrollBar = 0x0084,
  ComboBox = 0x0085,
};

// "BUTTON", "EDIT", ... (static strings) for a predefined class; nullptr for
// Custom. Any thread.
[[nodiscard]] const char* DialogClassName(DialogControlClass atom);

struct DialogItem {
  DialogControlClass classAtom = DialogControlClass::Custom;
  std::string className;  // "BUTTON" etc. for predefined classes, else the custom name
  std::string text;
  WORD textResourceId = 0;  // an ICON control's icon, given by number
  INT id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD helpId = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;
};

struct DialogTemplate {
  bool extended = false;  // DIALOGEX
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD helpId = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;
  std::string caption;
  std::string fontName;
  WORD fontSize = 0;  // points; 0 when the template names no font
  WORD fontWeight = 0;
  BYTE fontItalic = 0;
  BYTE fontCharset = 0;
  std::vector<DialogItem> items;
};

// Far more controls than a dialog of this system has; bounds the work and
// memory a hostile template can ask for.
inline constexpr std::size_t kMaxDialogItems = 1024;

// Reads a template; every field is bounds-checked and strings must be
// UTF-8. The result belongs to the caller. Any thread.
[[nodiscard]] Expected<DialogTemplate> ParseDialogTemplate(const void* data, std::size_t size);

// The bytes of a template (what kelvor-rc stores); fails for strings longer
// than 65535 bytes or more than kMaxDialogItems items. Any thread.
[[nodiscard]] Expected<std::vector<std::uint8_t>> WriteDialogTemplate(const DialogTemplate& dialog);

}  // namespace kelvor

#pragma GCC visibility pop
