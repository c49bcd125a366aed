/*
 * Converts dialog templates between a DialogTemplate in memory and a compact binary record. The
 * record is a tagged header, the dialog's own fields, a caption, a font name and a counted run of
 * items. Parser and writer list the fields one by one in the same order, so a field added, moved
 * or widened in one must change in the other too. Both return either the finished value or an
 * Error, and the partly built result is dropped at the first failure.
 */
#include <kernel/dialog_template.h>
#include <kernel/errors.h>

#include "format_io.h"

namespace kelvor {
namespace {

constexpr char kMagic[4] = {'K', 'D', 'L', 'G'};
constexpr std::uint16_t kFormat = 1;
constexpr std::uint16_t kFlagExtended = 0x0001;
// The fewest bytes an item takes: class atom, empty text, the numbers.
constexpr std::size_t kMinItemBytes = 2 + 2 + 2 + 4 * 4 + 2 * 4;

Error Fail(std::string message, std::size_t offset) {
  return Error{ERROR_INVALID_DATA, "parse dialog template", std::move(message), offset};
}

// Gates the cast to DialogControlClass in the parser. An atom accepted here needs a name in
// DialogClassName, whose nullptr must not reach the assignment to className.
bool KnownAtom(WORD atom) { return atom >= 0x0080 && atom <= 0x0085; }

}  // namespace

// Custom yields nullptr because its name is stored with the item and cannot be derived from the
// atom.
const char* DialogClassName(DialogControlClass atom) {
  switch (atom) {
    case DialogControlClass::Button: return "BUTTON";
    case DialogControlClass::Edit: return "EDIT";
    case DialogControlClass::Static: return "STATIC";
    case DialogControlClass::ListBox: return "LISTBOX";
    case DialogControlClass::ScrollBar: return "SCROLLBAR";
    case DialogControlClass::ComboBox: return "COMBOBOX";
    case DialogControlClass::Custom: break;
  }
  return nullptr;
}

Expected<DialogTemplate> ParseDialogTemplate(const void* data, std::size_t size) {
  ByteReader r(data, size);
  std::string_view magic;
  std::uint16_t format = 0, flags = 0, count = 0;
  if (!r.ReadString(4, magic) || magic != std::string_view(kMagic, 4)) return Fail("not a dialog template", 0);
  if (!r.ReadU16(format) || format != kFormat) return Fail("unknown format " + std::to_string(format), 4);
  if (!r.ReadU16(flags)) return Fail("header truncated", r.offset());
  DialogTemplate d;
  // Only this flag bit is looked at; other set bits are ignored and do not fail the parse.
  d.extended = (flags & kFlagExtended) != 0;
  if (!r.ReadU32(d.style) || !r.ReadU32(d.exStyle) || !r.ReadU32(d.helpId) || !r.ReadI16(d.x) ||
      !r.ReadI16(d.y) || !r.ReadI16(d.cx) || !r.ReadI16(d.cy) || !r.ReadU16(d.fontSize) ||
      !r.ReadU16(d.fontWeight) || !r.ReadU8(d.fontItalic) || !r.ReadU8(d.fontCharset))
    return Fail("header truncated", r.offset());
  if (!detail::ReadStr(r, d.caption)) return Fail("caption truncated or not UTF-8", r.offset());
  if (!detail::ReadStr(r, d.fontName)) return Fail("font name truncated or not UTF-8", r.offset());
  if (!r.ReadU16(count)) return Fail("item count missing", r.offset());
  // Checked before the reserve, so a forged count cannot cause a large allocation. With 89 bytes
  // left, 89 / 30 gives 2, and a count of 3 is refused at once.
  if (count > kMaxDialogItems || count > r.remaining() / kMinItemBytes)
    return Fail(std::to_string(count) + " items do not fit the template", r.offset());
  d.items.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    const std::string where = "item " + std::to_string(i) + ": ";
    DialogItem item;
    std::uint16_t atom = 0;
    if (!r.ReadU16(atom)) return Fail(where + "truncated", r.offset());
    // Atom 0 marks a class given by name, which follows immediately; classAtom then keeps its
    // default.
    if (atom == 0) {
      if (!detail::ReadStr(r, item.className) || item.className.empty())
        return Fail(where + "class name truncated, empty or not UTF-8", r.offset());
    } else if (KnownAtom(atom)) {
      item.classAtom = static_cast<DialogControlClass>(atom);
      // Filled in for predefined classes as well, so users of the item can read className in
      // either case.
      item.className = DialogClassName(item.classAtom);
    } else {
      return Fail(where + "unknown class atom " + std::to_string(atom), r.offset());
    }
    if (!detail::ReadStr(r, item.text)) return Fail(where + "text truncated or not UTF-8", r.offset());
    if (!r.ReadU16(item.textResourceId) || !r.ReadI32(item.id) || !r.ReadU32(item.style) ||
        !r.ReadU32(item.exStyle) || !r.ReadU32(item.helpId) || !r.ReadI16(item.x) || !r.ReadI16(item.y) ||
        !r.ReadI16(item.cx) || !r.ReadI16(item.cy))
      return Fail(where + "truncated", r.offset());
    d.items.push_back(std::move(item));
  }
  // Leftover bytes mean the count and the data disagree, so the whole record is refused.
  if (!r.at_end()) return Fail(std::to_string(r.remaining()) + " bytes after the last item", r.offset());
  return d;
}

Expected<std::vector<std::uint8_t>> WriteDialogTemplate(const DialogTemplate& d) {
  // Failures here blame the caller's structure rather than input bytes, hence a different code
  // from the parser's and an offset of 0.
  auto fail = [](std::string message) {
    return Error{ERROR_INVALID_PARAMETER, "write dialog template", std::move(message), 0};
  };
  if (d.items.size() > kMaxDialogItems) return fail("more than " + std::to_string(kMaxDialogItems) + " items");
  detail::ByteWriter w;
  w.Bytes(std::string_view(kMagic, 4));
  w.U16(kFormat);
  w.U16(d.extended ? kFlagExtended : 0);
  w.U32(d.style);
  w.U32(d.exStyle);
  w.U32(d.helpId);
  w.I16(d.x);
  w.I16(d.y);
  w.I16(d.cx);
  w.I16(d.cy);
  w.U16(d.fontSize);
  w.U16(d.fontWeight);
  w.U8(d.fontItalic);
  w.U8(d.fontCharset);
  if (!w.Str(d.caption)) return fail("caption longer than 65535 bytes");
  if (!w.Str(d.fontName)) return fail("font name longer than 65535 bytes");
  w.U16(static_cast<std::uint16_t>(d.items.size()));
  for (const DialogItem& item : d.items) {
    w.U16(static_cast<std::uint16_t>(item.classAtom));
    // The name is written only for custom classes; for others the atom alone is stored and
    // className is ignored. An empty custom name is refused because the parser would reject it.
    if (item.classAtom == DialogControlClass::Custom) {
      if (item.className.empty()) return fail("custom control without a class name");
      if (!w.Str(item.className)) return fail("class name longer than 65535 bytes");
    }
    if (!w.Str(item.text)) return fail("control text longer than 65535 bytes");
    w.U16(item.textResourceId);
    w.I32(item.id);
    w.U32(item.style);
    w.U32(item.exStyle);
    w.U32(item.helpId);
    w.I16(item.x);
    w.I16(item.y);
    w.I16(item.cx);
    w.I16(item.cy);
  }
  return w.Take();
}

}  // namespace kelvor
