/*
 * Turns the lexer's flat token list into finished resources by recursive descent, looking at the
 * current token to choose what to read. All methods share one cursor, m_pos, which Peek reads and
 * Next moves. Run picks the statement, the statement methods build the resource's bytes, and
 * AddResource is the one door into the result, where duplicates are refused. A LANGUAGE statement
 * sets m_language for what follows, while one inside a statement affects that statement alone. The
 * first mistake throws ScriptError, so there is no recovery and no partial result.
 */
#include "parser.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <kernel/icon.h>
#include <kernel/locale.h>
#include <kernel/resource.h>
#include <kernel/window_styles.h>

#include "bitmap.h"
#include "names.h"
#include "rc_limits.h"

namespace rc {
namespace {

using kelvor::DialogControlClass;

// The cast to unsigned char matters because script strings are UTF-8: toupper is undefined for the
// negative values a signed char gives for bytes above 127.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Numbered and named types share one string field. The number 10 becomes "#10", which keeps it
// apart from a type named "10".
std::string NumberedType(WORD id) { return "#" + std::to_string(id); }

// Fills a fixed width from the right, so leading zeros stay: 0x409 with 4 digits gives "0x0409".
// Digits beyond the width are dropped.
std::string Hex(std::uint32_t v, int digits) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string s(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
  return "0x" + s;
}

const char* TokenName(Tok k) {
  switch (k) {
    case Tok::Ident: return "a name";
    case Tok::Number: return "a number";
    case Tok::String: return "a string";
    case Tok::Comma: return "','";
    case Tok::Pipe: return "'|'";
    case Tok::Amp: return "'&'";
    case Tok::Plus: return "'+'";
    case Tok::Minus: return "'-'";
    case Tok::Tilde: return "'~'";
    case Tok::LParen: return "'('";
    case Tok::RParen: return "')'";
    case Tok::Begin: return "BEGIN";
    case Tok::End: return "END";
    case Tok::Eof: return "the end of the script";
  }
  return "?";
}

// For error messages: tokens that carry a value show it, and the others fall back to the fixed
// wording of TokenName.
std::string Describe(const Token& t) {
  switch (t.kind) {
    case Tok::Ident: return "'" + t.text + "'";
    case Tok::Number: return std::to_string(t.number);
    case Tok::String: return "\"" + t.text + "\"";
    default: return TokenName(t.kind);
  }
}

// Resource kinds this compiler does not build, so a script using one gets a
// clear message instead of "expected a file name".
constexpr const char* kUnsupportedKinds[] = {"MENU", "MENUEX", "ACCELERATORS", "CURSOR", "FONT", "FONTDIR",
                                             "MESSAGETABLE", "DLGINIT", "TOOLBAR", "TEXTINCLUDE", "HTML",
                                             "DLGINCLUDE", "PLUGPLAY", "VXD", "ANICURSOR", "ANIICON",
                                             "DESIGNINFO", "AFX_DIALOG_LAYOUT"};
constexpr const char* kMemoryFlags[] = {"PRELOAD", "LOADONCALL", "MOVEABLE", "FIXED", "DISCARDABLE",
                                        "PURE", "IMPURE", "SHARED", "NONSHARED"};

// One shorthand control statement. The form says what comes before the coordinates: Text needs a
// string and then the id, NoText starts at the id, and Icon takes a string or a number and may
// leave out width and height.
struct ControlForm {
  const char* keyword;
  DialogControlClass cls;
  DWORD defaults;  // besides WS_CHILD | WS_VISIBLE
  enum { Text, NoText, Icon } form;
};

// The defaults are a starting point that the statement's own style adds to or, through NOT, takes
// away from. Keywords must be upper case here, since DialogControl compares them with an
// upper-cased token.
constexpr ControlForm kControls[] = {
    {"LTEXT", DialogControlClass::Static, SS_LEFT | WS_GROUP, ControlForm::Text},
    {"RTEXT", DialogControlClass::Static, SS_RIGHT | WS_GROUP, ControlForm::Text},
    {"CTEXT", DialogControlClass::Static, SS_CENTER | WS_GROUP, ControlForm::Text},
    {"PUSHBUTTON", DialogControlClass::Button, BS_PUSHBUTTON | WS_TABSTOP, ControlForm::Text},
    {"DEFPUSHBUTTON", DialogControlClass::Button, BS_DEFPUSHBUTTON | WS_TABSTOP, ControlForm::Text},
    {"GROUPBOX", DialogControlClass::Button, BS_GROUPBOX, ControlForm::Text},
    {"CHECKBOX", DialogControlClass::Button, BS_CHECKBOX | WS_TABSTOP, ControlForm::Text},
    {"AUTOCHECKBOX", DialogControlClass::Button, BS_AUTOCHECKBOX | WS_TABSTOP, ControlForm::Text},
    {"RADIOBUTTON", DialogControlClass::Button, BS_RADIOBUTTON, ControlForm::Text},
    {"AUTORADIOBUTTON", DialogControlClass::Button, BS_AUTORADIOBUTTON, ControlForm::Text},
    {"EDITTEXT", DialogControlClass::Edit, ES_LEFT | WS_BORDER | WS_TABSTOP, ControlForm::NoText},
    {"LISTBOX", DialogControlClass::ListBox, LBS_NOTIFY | WS_BORDER, ControlForm::NoText},
    {"COMBOBOX", DialogControlClass::ComboBox, CBS_SIMPLE | WS_TABSTOP, ControlForm::NoText},
    {"SCROLLBAR", DialogControlClass::ScrollBar, SBS_HORZ, ControlForm::NoText},
    {"ICON", DialogControlClass::Static, SS_ICON, ControlForm::Icon},
};

// Only the script's spelling is upper-cased, so "button" and "Button" both find the class whose
// DialogClassName is "BUTTON". An empty result means a custom class and is not an error.
std::optional<DialogControlClass> PredefinedClass(const std::string& name) {
  const std::string u = Upper(name);
  for (auto atom : {DialogControlClass::Button, DialogControlClass::Edit, DialogControlClass::Static,
                    DialogControlClass::ListBox, DialogControlClass::ScrollBar, DialogControlClass::ComboBox})
    if (u == kelvor::DialogClassName(atom)) return atom;
  return std::nullopt;
}

}  // namespace

// ---- tokens -----------------------------------------------------------------

const Token& Parser::Peek(std::size_t ahead) const {
  // Looking past the end gives the last token, which the lexer guarantees to be Eof. That lets
  // callers look ahead without bounds checks, but the list must not be empty.
  std::size_t i = m_pos + ahead;
  return i < m_tokens.size() ? m_tokens[i] : m_tokens.back();
}

// The cursor stops on the final Eof instead of passing it, so loops have to test for Eof or fail
// on it, or they would spin. The returned reference points into m_tokens and stays usable after
// later steps.
const Token& Parser::Next() {
  const Token& t = Peek();
  if (m_pos < m_tokens.size() - 1) ++m_pos;
  return t;
}

// Script keywords ignore case, but the keyword argument must already be upper case. A quoted
// string does not count as a keyword, even with the same text.
bool Parser::IsKeyword(const Token& t, const char* keyword) const {
  return t.kind == Tok::Ident && Upper(t.text) == keyword;
}

// Consumes the token only on a match, which is what lets callers try keywords one after another in
// an else-if chain.
bool Parser::AcceptKeyword(const char* keyword) {
  if (!IsKeyword(Peek(), keyword)) return false;
  Next();
  return true;
}

void Parser::Expect(Tok kind, const char* what) {
  if (Peek().kind != kind)
    throw ScriptError(Peek().where, std::string("expected ") + TokenName(kind) + " " + what + ", found " + Describe(Peek()));
  Next();
}

void Parser::ExpectComma(const char* before) {
  if (Peek().kind != Tok::Comma)
    throw ScriptError(Peek().where, std::string("expected ',' before ") + before + ", found " + Describe(Peek()));
  Next();
}

bool Parser::AcceptComma() {
  if (Peek().kind != Tok::Comma) return false;
  Next();
  return true;
}

std::string Parser::ExpectString(const char* what) {
  if (Peek().kind != Tok::String)
    throw ScriptError(Peek().where, std::string("expected a string for ") + what + ", found " + Describe(Peek()));
  return Next().text;
}

// Adjacent strings join without a separator, so "ab" "cd" reads as "abcd". At least one string is
// required.
std::string Parser::Strings(const char* what) {
  std::string s = ExpectString(what);
  while (Peek().kind == Tok::String) s += Next().text;
  return s;
}

// ---- expressions --------------------------------------------------------------
// or := and { '|' [NOT] and }   and := add { '&' add }   add := unary { ('+'|'-') unary }
// unary := '-' unary | '~' unary | '(' or ')' | number | name
// NOT is only meaningful in styles: it clears bits from the statement's
// default style instead of setting them.

std::int64_t Parser::Unary() {
  // This reference stays valid across the Next calls below because stepping moves only the cursor
  // and leaves the token list alone.
  const Token& t = Peek();
  switch (t.kind) {
    case Tok::Minus:
      Next();
      return -Unary();
    case Tok::Tilde:
      Next();
      // The complement is taken in 32 bits and widened as unsigned, so ~0 gives 4294967295 and not
      // -1. Without this, a mask such as ~1 would be negative and fail the range checks that start
      // at 0.
      return static_cast<std::int64_t>(~static_cast<std::uint32_t>(Unary()));
    case Tok::LParen: {
      Next();
      // Parentheses restart at the loosest operator but without a style, so NOT inside them is an
      // error even within a style expression.
      std::int64_t v = Or(nullptr);
      Expect(Tok::RParen, "to close '('");
      return v;
    }
    case Tok::Number:
      Next();
      return t.number;
    case Tok::Ident: {
      // Macros were expanded by the lexer, so a name that reaches this point must be a builtin
      // one.
      if (auto v = BuiltinName(t.text)) {
        Next();
        return *v;
      }
      throw ScriptError(t.where, "'" + t.text + "' is not defined (names must be #defined numbers or known "
                                 "style, language or version names)");
    }
    default:
      throw ScriptError(t.where, "expected a number, found " + Describe(t));
  }
}

// Works from left to right: 10 - 3 - 2 is 7 - 2, which gives 5.
std::int64_t Parser::Add() {
  std::int64_t v = Unary();
  while (Peek().kind == Tok::Plus || Peek().kind == Tok::Minus) {
    bool plus = Next().kind == Tok::Plus;
    std::int64_t w = Unary();
    v = plus ? v + w : v - w;
  }
  return v;
}

// Binds looser than + and -, so 6 & 1 + 2 is 6 & 3, which gives 2.
std::int64_t Parser::And() {
  std::int64_t v = Add();
  while (Peek().kind == Tok::Amp) {
    Next();
    v &= Add();
  }
  return v;
}

// Collects the bits to set in the return value and the bits after NOT in style->cleared. For NOT
// WS_VISIBLE | WS_TABSTOP the result is WS_TABSTOP, with WS_VISIBLE in cleared. A null style means
// that NOT is not allowed here.
std::int64_t Parser::Or(Style* style) {
  auto term = [&](std::int64_t& into) {
    if (IsKeyword(Peek(), "NOT")) {
      if (style == nullptr) throw ScriptError(Peek().where, "NOT is only allowed in styles");
      Next();
      // NOT covers one whole term up to the next '|', and the bits of several NOT terms add up.
      style->cleared |= And();
      return;
    }
    into |= And();
  };
  std::int64_t v = 0;
  term(v);
  while (Peek().kind == Tok::Pipe) {
    Next();
    term(v);
  }
  return v;
}

std::int64_t Parser::Expression() { return Or(nullptr); }

Parser::Style Parser::StyleExpression() {
  Style s;
  const Location where = Peek().where;
  s.set = Or(&s);
  // The range covers both the signed and the unsigned reading of 32 bits, so -1 and 0xFFFFFFFF are
  // both accepted.
  if (s.set < -0x80000000LL || s.set > 0xFFFFFFFFLL) throw ScriptError(where, "style is past 32 bits");
  return s;
}

// Both limits are allowed values. Callers narrow the result with a cast, so the limits they pass
// must fit the target type; this check is what keeps the cast from losing bits.
std::int64_t Parser::Ranged(const char* what, std::int64_t low, std::int64_t high) {
  // Taken before the expression is read, because afterwards the cursor is on the token behind it
  // and the error would point at the wrong place.
  const Location where = Peek().where;
  std::int64_t v = Expression();
  if (v < low || v > high)
    throw ScriptError(where, std::string(what) + " " + std::to_string(v) + " is outside " + std::to_string(low) +
                                 ".." + std::to_string(high));
  return v;
}

SHORT Parser::Coordinate(const char* what) { return static_cast<SHORT>(Ranged(what, -32768, 32767)); }

// ---- common pieces ------------------------------------------------------------

void Parser::SkipMemoryFlags() {
  // Flags may come in any order and number. The first identifier that is not a flag is left for
  // the caller.
  while (Peek().kind == Tok::Ident) {
    bool flag = false;
    for (const char* f : kMemoryFlags) flag = flag || IsKeyword(Peek(), f);
    if (!flag) return;
    Next();  // meaningless here: resources are never discarded or moved
  }
}

std::uint16_t Parser::LanguageArguments() {
  std::int64_t primary = Ranged("primary language", 0, 0x3FF);
  ExpectComma("the sublanguage");
  std::int64_t sub = Ranged("sublanguage", 0, 0x3F);
  // The limits above match the packing: 10 bits of primary language below 6 bits of sublanguage.
  // Primary 9 with sublanguage 1 gives 0x0409.
  return MAKELANGID(static_cast<WORD>(primary), static_cast<WORD>(sub));
}

// A resource is identified by type, number and language, so the same number may return in another
// language. The type is upper-cased only for the key and keeps the script's spelling in the
// resource.
void Parser::AddResource(Resource r) {
  auto key = std::make_tuple(Upper(r.type), r.id, r.language);
  // emplace leaves an existing entry alone, so on a clash the iterator still holds the place of
  // the first definition, which the message reports.
  auto [it, fresh] = m_seen.emplace(key, r.where);
  if (!fresh)
    throw ScriptError(r.where, r.what + ": resource " + std::to_string(r.id) + " of this type and language " +
                                   Hex(r.language, 4) + " already exists (" + it->second.file + ":" +
                                   std::to_string(it->second.line) + ")");
  m_resources.push_back(std::move(r));
}

// Returns the file's bytes unchanged; an empty file gives an empty vector. The name is resolved
// relative to the script that holds the statement, which is why its location is passed on.
std::vector<std::uint8_t> Parser::ReadFile(const std::string& name, const Location& where) {
  std::filesystem::path path = m_lexer.Resolve(name, where);
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) throw ScriptError(where, "cannot read " + path.string() + ": " + ec.message());
  // Checked before the buffer is allocated, so an oversized file costs no memory.
  if (size > kMaxEmbeddedFileBytes)
    throw ScriptError(where, path.string() + " is larger than " + std::to_string(kMaxEmbeddedFileBytes) + " bytes");
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    throw ScriptError(where, "cannot read " + path.string());
  // Recorded once the read has succeeded, as the resolved path. The caller adds these paths to the
  // dependency list, so a changed icon or data file triggers a rebuild.
  m_embedded.insert(path);
  return bytes;
}

// ---- statements ---------------------------------------------------------------

std::vector<Resource> Parser::Run() {
  while (Peek().kind != Tok::Eof) {
    const Token& first = Peek();
    const Location where = first.where;
    // Changes the default for all statements after it, until the next such line. LANGUAGE and
    // STRINGTABLE are tried first because they are the statements that carry no number.
    if (AcceptKeyword("LANGUAGE")) {
      m_language = LanguageArguments();
      continue;
    }
    if (AcceptKeyword("STRINGTABLE")) {
      StringTable(where);
      continue;
    }
    // These are the tokens with which a resource number may start, since it can be an expression:
    // (2 + 3) ICON defines number 5.
    if (first.kind != Tok::Number && first.kind != Tok::Ident && first.kind != Tok::LParen &&
        first.kind != Tok::Minus)
      throw ScriptError(where, "expected a resource statement, found " + Describe(first));
    // Without this test an unknown word would fail inside the expression with a message about
    // undefined names, which is misleading for a mistyped statement.
    if (first.kind == Tok::Ident && !BuiltinName(first.text))
      throw ScriptError(where, "'" + first.text + "' is not a statement nor a defined resource number");
    // The expression ends by itself at the type that follows, because neither a name nor a number
    // can continue it.
    const std::uint32_t id = static_cast<std::uint32_t>(Ranged("resource number", 1, 0xFFFF));

    const Token& kind = Peek();
    // A type given through a #define also arrives here as a plain number, because the lexer has
    // already replaced the macro.
    if (kind.kind == Tok::Number) {
      // A numbered custom type: the file as it is.
      WORD type = static_cast<WORD>(Ranged("resource type", 1, 0xFFFF));
      // Types with a statement of their own are refused here because a raw file would skip the
      // checks and conversions which that statement applies.
      for (WORD own : {RT_BITMAP_ID, RT_ICON_ID, RT_DIALOG_ID, RT_STRING_ID, RT_GROUP_ICON_ID, RT_VERSION_ID})
        if (type == own)
          throw ScriptError(where, "type " + std::to_string(type) + " is built by its own statement, not from a raw file");
      SkipMemoryFlags();
      std::string file = ExpectString("the file name");
      AddResource({NumberedType(type), id, m_language, ReadFile(file, where), "type " + std::to_string(type) + " " + file, where});
      continue;
    }
    if (kind.kind != Tok::Ident) throw ScriptError(kind.where, "expected a resource type after the number, found " + Describe(kind));
    const std::string keyword = Upper(kind.text);
    Next();
    for (const char* unsupported : kUnsupportedKinds)
      if (keyword == unsupported) throw ScriptError(where, keyword + " resources are not supported by kelvor-rc");

    if (keyword == "ICON") {
      SkipMemoryFlags();
      std::string file = ExpectString("the icon file");
      std::vector<std::uint8_t> bytes = ReadFile(file, where);
      // Decoding serves only as a check, so a broken icon fails the build instead of the running
      // program. The resource keeps the original file bytes, not the decoded picture.
      kelvor::Expected<kelvor::DecodedIcon> icon = kelvor::DecodeIco(bytes.data(), bytes.size(), 32);
      if (!icon) throw ScriptError(where, file + " is not a usable icon: " + icon.error().ToString());
      AddResource({NumberedType(RT_GROUP_ICON_ID), id, m_language, std::move(bytes), "ICON " + file, where});
    } else if (keyword == "BITMAP") {
      SkipMemoryFlags();
      std::string file = ExpectString("the bitmap file");
      // Unlike an icon, the bitmap is stored in the converted form that PackBitmapFile returns.
      kelvor::Expected<std::vector<std::uint8_t>> dib = PackBitmapFile(ReadFile(file, where));
      if (!dib) throw ScriptError(where, file + " is not a usable bitmap: " + dib.error().ToString());
      AddResource({NumberedType(RT_BITMAP_ID), id, m_language, std::move(*dib), "BITMAP " + file, where});
    } else if (keyword == "DIALOG" || keyword == "DIALOGEX") {
      Dialog(id, keyword == "DIALOGEX", where);
    } else if (keyword == "VERSIONINFO") {
      VersionInfo(id, where);
    } else if (keyword == "STRINGTABLE" || keyword == "LANGUAGE") {
      // Both words are handled at the top of the loop when they stand alone, so reaching this
      // branch means a number came before them.
      throw ScriptError(where, keyword + " takes no resource number");
    } else {
      // A custom type by name ("TYPELIB"), or RCDATA: the file as it is.
      SkipMemoryFlags();
      if (Peek().kind == Tok::Begin)
        throw ScriptError(where, kind.text + ": inline data is not supported; name a file");
      std::string file = ExpectString("the file name");
      // RCDATA becomes the numbered type "#10", so "5 RCDATA" and "5 10" name the same resource
      // and clash in AddResource. Other names keep their spelling.
      std::string type = keyword == "RCDATA" ? NumberedType(10) : kind.text;
      AddResource({type, id, m_language, ReadFile(file, where), kind.text + " " + file, where});
    }
  }
  // The list is moved out, so Run is good for one call per parser. The set of embedded files stays
  // behind for the caller to read.
  return std::move(m_resources);
}

// Makes one resource per string, with the string's number as the resource number, and not the
// blocks of sixteen that Windows uses. The location passed in is that of the STRINGTABLE word, for
// errors about the table as a whole.
void Parser::StringTable(const Location& where) {
  // A copy, so a LANGUAGE line inside the table ends with the table and leaves the script's
  // default alone.
  std::uint16_t language = m_language;
  SkipMemoryFlags();
  if (AcceptKeyword("LANGUAGE")) language = LanguageArguments();
  Expect(Tok::Begin, "to open the string table");
  while (Peek().kind != Tok::End) {
    // Reports an unclosed table at its opening line, where the reader has to look, instead of at
    // the end of the script.
    if (Peek().kind == Tok::Eof) throw ScriptError(where, "STRINGTABLE not closed by END");
    const Location at = Peek().where;
    const std::uint32_t id = static_cast<std::uint32_t>(Ranged("string number", 0, 0xFFFF));
    (void)AcceptComma();
    std::string text = Strings("the string");
    if (text.find('\0') != std::string::npos) throw ScriptError(at, "string " + std::to_string(id) + " contains \\0");
    if (text.size() > kMaxStringResourceBytes)
      throw ScriptError(at, "string " + std::to_string(id) + " is longer than " +
                                std::to_string(kMaxStringResourceBytes) + " bytes");
    // The text is stored as bare UTF-8 bytes without a terminator, so its length is the resource's
    // size. The duplicate check also covers strings spread over several tables.
    AddResource({NumberedType(RT_STRING_ID), id, language, std::vector<std::uint8_t>(text.begin(), text.end()),
                 "STRINGTABLE " + std::to_string(id), at});
  }
  Next();
}

// Fills a DialogTemplate from the header statements and then the controls, and leaves the binary
// layout to WriteDialogTemplate. DIALOG and DIALOGEX share this path; the extended flag unlocks
// help ids and the extra font arguments.
void Parser::Dialog(std::uint32_t id, bool extended, const Location& where) {
  const char* name = extended ? "DIALOGEX" : "DIALOG";
  kelvor::DialogTemplate d;
  d.extended = extended;
  std::uint16_t language = m_language;
  SkipMemoryFlags();
  d.x = Coordinate("x");
  ExpectComma("y");
  d.y = Coordinate("y");
  ExpectComma("width");
  d.cx = Coordinate("width");
  ExpectComma("height");
  d.cy = Coordinate("height");
  // In a plain DIALOG the comma is not consumed, so a help id there is reported as an unknown
  // statement by the loop below.
  if (extended && AcceptComma()) d.helpId = static_cast<DWORD>(Ranged("help id", 0, 0xFFFFFFFF));

  // Optional so that STYLE 0 differs from no STYLE at all: the first gives a style of 0, the
  // second the default popup style. Header statements may come in any order, and a later STYLE
  // replaces an earlier one.
  std::optional<Style> style;
  bool caption = false;
  while (Peek().kind != Tok::Begin) {
    const Token& t = Peek();
    if (AcceptKeyword("STYLE")) {
      style = StyleExpression();
    } else if (AcceptKeyword("EXSTYLE")) {
      d.exStyle = StyleExpression().Apply(0);
    } else if (AcceptKeyword("CAPTION")) {
      d.caption = Strings("the caption");
      // A flag and not a test for text, so an empty caption still counts as a caption.
      caption = true;
    } else if (AcceptKeyword("FONT")) {
      d.fontSize = static_cast<WORD>(Ranged("font size", 1, 0xFFFF));
      ExpectComma("the font name");
      d.fontName = ExpectString("the font name");
      // Weight and italic come as a pair; only the character set after them is optional.
      if (AcceptComma()) {
        if (!extended) throw ScriptError(t.where, "font weight and italic need DIALOGEX");
        d.fontWeight = static_cast<WORD>(Ranged("font weight", 0, 1000));
        ExpectComma("italic");
        d.fontItalic = static_cast<BYTE>(Ranged("italic", 0, 1));
        if (AcceptComma()) d.fontCharset = static_cast<BYTE>(Ranged("character set", 0, 255));
      }
    } else if (AcceptKeyword("LANGUAGE")) {
      language = LanguageArguments();
    } else if (AcceptKeyword("CHARACTERISTICS") || AcceptKeyword("VERSION")) {
      (void)Expression();  // tool bookkeeping with no meaning at run time
    } else if (IsKeyword(t, "MENU") || IsKeyword(t, "CLASS")) {
      throw ScriptError(t.where, Upper(t.text) + " in dialogs is not supported");
    } else if (t.kind == Tok::Eof) {
      throw ScriptError(where, std::string(name) + " without BEGIN");
    } else {
      throw ScriptError(t.where, std::string("unknown ") + name + " statement " + Describe(t));
    }
  }
  Next();  // BEGIN
  // Without STYLE a dialog is a bordered popup with a system menu.
  d.style = style ? style->Apply(0) : (WS_POPUP | WS_BORDER | WS_SYSMENU);
  // These bits are added after the loop because a STYLE line following CAPTION or FONT would
  // otherwise overwrite them. STYLE WS_POPUP with a caption ends as WS_POPUP | WS_CAPTION.
  if (caption) d.style |= WS_CAPTION;
  if (d.fontSize != 0) d.style |= DS_SETFONT;
  while (Peek().kind != Tok::End) {
    if (Peek().kind == Tok::Eof) throw ScriptError(where, std::string(name) + " not closed by END");
    // DialogControl consumes nothing when it returns false, so the cursor is still on the
    // offending token for the message.
    if (!DialogControl(d)) throw ScriptError(Peek().where, "expected a control statement, found " + Describe(Peek()));
  }
  Next();  // END
  kelvor::Expected<std::vector<std::uint8_t>> bytes = kelvor::WriteDialogTemplate(d);
  if (!bytes) throw ScriptError(where, bytes.error().ToString());
  AddResource({NumberedType(RT_DIALOG_ID), id, language, std::move(*bytes), std::string(name) + " " + std::to_string(id), where});
}

// Reads one control and appends it to the template. False means that the token starts no known
// control; mistakes inside a known control throw instead.
bool Parser::DialogControl(kelvor::DialogTemplate& d) {
  const Token& t = Peek();
  if (t.kind != Tok::Ident) return false;
  const std::string keyword = Upper(t.text);
  const Location where = t.where;
  kelvor::DialogItem item;
  auto text = [&](bool numberAllowed) {
    if (Peek().kind == Tok::String) {
      item.text = Strings("the control text");
    } else if (numberAllowed) {
      // A number names an icon resource and goes into its own field, so text and number stay
      // distinguishable.
      item.textResourceId = static_cast<WORD>(Ranged("icon number", 1, 0xFFFF));
    } else {
      throw ScriptError(Peek().where, keyword + " needs its text as a string, found " + Describe(Peek()));
    }
  };
  // Accepts signed and unsigned spellings of a 32-bit id, so -1, the value of IDC_STATIC, and
  // 0xFFFFFFFF end as the same id.
  auto controlId = [&] { item.id = static_cast<INT>(Ranged("control id", -0x80000000LL, 0xFFFFFFFFLL)); };
  // Reads the part that the shorthand controls share: position, size, then optional style,
  // extended style and help id. The optional parts are positional, so a help id can only follow a
  // style and an extended style.
  auto tail = [&](DWORD defaults, bool sizeOptional) {
    item.x = Coordinate("x");
    ExpectComma("y");
    item.y = Coordinate("y");
    // An icon may stop after y. If a comma does follow, it is consumed by this test, which is why
    // the next check expects one only for the other controls.
    if (sizeOptional && !AcceptComma()) {
      item.style = defaults;
      return;
    }
    if (!sizeOptional) ExpectComma("width");
    item.cx = Coordinate("width");
    ExpectComma("height");
    item.cy = Coordinate("height");
    Style style;
    if (AcceptComma()) style = StyleExpression();
    item.style = style.Apply(defaults);
    if (AcceptComma()) item.exStyle = StyleExpression().Apply(0);
    if (AcceptComma()) {
      if (!d.extended) throw ScriptError(where, "control help ids need DIALOGEX");
      item.helpId = static_cast<DWORD>(Ranged("help id", 0, 0xFFFFFFFF));
    }
  };

  // The general form names its class and puts the style before the coordinates, so it cannot use
  // the shared tail. Its defaults are just WS_CHILD | WS_VISIBLE; nothing is added for the class.
  if (keyword == "CONTROL") {
    Next();
    text(true);
    ExpectComma("the control id");
    controlId();
    ExpectComma("the class");
    std::string cls;
    // The class may be quoted or written as a bare word, and both go through the same lookup.
    if (Peek().kind == Tok::String || Peek().kind == Tok::Ident) {
      cls = Next().text;
    } else {
      throw ScriptError(Peek().where, "expected the control class, found " + Describe(Peek()));
    }
    // A predefined class sets both the atom and its standard name, whatever case the script used.
    // A custom class sets only the name and keeps the script's spelling.
    if (auto atom = PredefinedClass(cls)) {
      item.classAtom = *atom;
      item.className = kelvor::DialogClassName(*atom);
    } else if (cls.empty()) {
      throw ScriptError(where, "empty control class");
    } else {
      item.className = cls;
    }
    ExpectComma("the style");
    Style style = StyleExpression();
    ExpectComma("x");
    item.x = Coordinate("x");
    ExpectComma("y");
    item.y = Coordinate("y");
    ExpectComma("width");
    item.cx = Coordinate("width");
    ExpectComma("height");
    item.cy = Coordinate("height");
    item.style = style.Apply(WS_CHILD | WS_VISIBLE);
    if (AcceptComma()) item.exStyle = StyleExpression().Apply(0);
    if (AcceptComma()) {
      if (!d.extended) throw ScriptError(where, "control help ids need DIALOGEX");
      item.helpId = static_cast<DWORD>(Ranged("help id", 0, 0xFFFFFFFF));
    }
    d.items.push_back(std::move(item));
    return true;
  }
  for (const ControlForm& form : kControls) {
    if (keyword != form.keyword) continue;
    Next();
    item.classAtom = form.cls;
    item.className = kelvor::DialogClassName(form.cls);
    // For the NoText controls the first argument is already the id: EDITTEXT 100, 10, 10, 80, 14.
    if (form.form != ControlForm::NoText) {
      text(form.form == ControlForm::Icon);
      ExpectComma("the control id");
    }
    controlId();
    ExpectComma("x");
    // PUSHBUTTON "OK", 1, 10, 10, 50, 14 starts from child, visible, push button and tab stop.
    // Writing NOT WS_TABSTOP as its style takes the tab stop away.
    tail(WS_CHILD | WS_VISIBLE | form.defaults, form.form == ControlForm::Icon);
    d.items.push_back(std::move(item));
    return true;
  }
  return false;
}

// Reads the fixed fields up to BEGIN and then the blocks, collecting everything in one VersionInfo
// that is turned into bytes at the end.
void Parser::VersionInfo(std::uint32_t id, const Location& where) {
  kelvor::VersionInfo v;
  std::uint16_t language = m_language;
  auto version = [&](std::array<WORD, 4>& out, const char* what) {
    for (std::size_t i = 0; i < 4; ++i) {
      // The first part is required and each further one needs a comma, so 1,2 sets two parts. A
      // fifth part leaves its comma unread, and the header loop then reports it as an unknown
      // statement.
      if (i > 0 && !AcceptComma()) break;  // missing parts are 0
      out[i] = static_cast<WORD>(Ranged(what, 0, 0xFFFF));
    }
  };
  auto dword = [&](const char* what) { return static_cast<DWORD>(Ranged(what, 0, 0xFFFFFFFF)); };
  while (Peek().kind != Tok::Begin) {
    const Token& t = Peek();
    if (AcceptKeyword("FILEVERSION")) version(v.fileVersion, "FILEVERSION part");
    else if (AcceptKeyword("PRODUCTVERSION")) version(v.productVersion, "PRODUCTVERSION part");
    else if (AcceptKeyword("FILEFLAGSMASK")) v.fileFlagsMask = dword("FILEFLAGSMASK");
    else if (AcceptKeyword("FILEFLAGS")) v.fileFlags = dword("FILEFLAGS");
    else if (AcceptKeyword("FILEOS")) v.fileOS = dword("FILEOS");
    else if (AcceptKeyword("FILETYPE")) v.fileType = dword("FILETYPE");
    else if (AcceptKeyword("FILESUBTYPE")) v.fileSubtype = dword("FILESUBTYPE");
    else if (AcceptKeyword("LANGUAGE")) language = LanguageArguments();
    else if (t.kind == Tok::Eof) throw ScriptError(where, "VERSIONINFO without BEGIN");
    else throw ScriptError(t.where, "unknown VERSIONINFO statement " + Describe(t));
  }
  Next();  // BEGIN
  while (Peek().kind != Tok::End) {
    const Token& t = Peek();
    if (!AcceptKeyword("BLOCK")) {
      if (t.kind == Tok::Eof) throw ScriptError(where, "VERSIONINFO not closed by END");
      throw ScriptError(t.where, "expected BLOCK \"StringFileInfo\" or BLOCK \"VarFileInfo\", found " + Describe(t));
    }
    std::string block = ExpectString("the block name");
    Expect(Tok::Begin, "to open the block");
    // The block readers start behind BEGIN and consume their own END, so this loop continues at
    // the next BLOCK or at the END of the whole statement.
    if (Upper(block) == "STRINGFILEINFO") StringFileInfo(v);
    else if (Upper(block) == "VARFILEINFO") VarFileInfo(v);
    else throw ScriptError(t.where, "unknown block \"" + block + "\" (StringFileInfo or VarFileInfo)");
  }
  Next();  // END
  kelvor::Expected<std::vector<std::uint8_t>> bytes = kelvor::WriteVersionInfo(v);
  if (!bytes) throw ScriptError(where, bytes.error().ToString());
  AddResource({NumberedType(RT_VERSION_ID), id, language, std::move(*bytes), "VERSIONINFO " + std::to_string(id), where});
}

void Parser::StringFileInfo(kelvor::VersionInfo& v) {
  while (Peek().kind != Tok::End) {
    const Token& t = Peek();
    if (!AcceptKeyword("BLOCK")) throw ScriptError(t.where, "expected BLOCK \"<language>\" in StringFileInfo, found " + Describe(t));
    const Location at = Peek().where;
    std::string language = ExpectString("the language block name");
    bool hex = language.size() == 8;
    for (char c : language) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex) throw ScriptError(at, "block \"" + language + "\": language blocks are 8 hex digits, language then code page (\"040904B0\")");
    // Compares with all tables collected so far, including those of an earlier StringFileInfo
    // block. Case is ignored, so 040904b0 and 040904B0 count as the same block.
    for (const kelvor::VersionStringTable& existing : v.stringTables)
      if (Upper(existing.language) == Upper(language)) throw ScriptError(at, "block \"" + language + "\" given twice");
    if (v.stringTables.size() >= kelvor::kMaxVersionTables) throw ScriptError(at, "too many language blocks");
    kelvor::VersionStringTable table;
    table.language = language;
    Expect(Tok::Begin, "to open the language block");
    while (Peek().kind != Tok::End) {
      const Token& value = Peek();
      if (!AcceptKeyword("VALUE")) {
        if (value.kind == Tok::Eof) throw ScriptError(at, "block \"" + language + "\" not closed by END");
        throw ScriptError(value.where, "expected VALUE \"key\", \"text\", found " + Describe(value));
      }
      std::string key = ExpectString("the value name");
      // Names must be unique within their language block, ignoring case; another language block
      // may use the same name again.
      for (const auto& kv : table.values)
        if (Upper(kv.first) == Upper(key)) throw ScriptError(value.where, "VALUE \"" + key + "\" given twice");
      ExpectComma("the value text");
      std::string text = Strings("the value text");
      // Scripts written for Windows end values with an explicit "\0".
      while (!text.empty() && text.back() == '\0') text.pop_back();
      if (text.find('\0') != std::string::npos) throw ScriptError(value.where, "VALUE \"" + key + "\" contains \\0");
      if (table.values.size() >= kelvor::kMaxVersionValues) throw ScriptError(value.where, "too many values");
      table.values.emplace_back(std::move(key), std::move(text));
    }
    // Consumes the END of the language block; the END of StringFileInfo itself is consumed after
    // the outer loop.
    Next();
    v.stringTables.push_back(std::move(table));
  }
  Next();
}

// Collects language and code page pairs. They are not compared with the names of the string
// blocks, so the two lists can differ without an error here.
void Parser::VarFileInfo(kelvor::VersionInfo& v) {
  while (Peek().kind != Tok::End) {
    const Token& t = Peek();
    if (!AcceptKeyword("VALUE")) throw ScriptError(t.where, "expected VALUE \"Translation\", ... in VarFileInfo, found " + Describe(t));
    std::string key = ExpectString("the value name");
    if (Upper(key) != "TRANSLATION") throw ScriptError(t.where, "VarFileInfo holds only \"Translation\", not \"" + key + "\"");
    // A comma after a pair announces another pair: "Translation", 0x409, 1200, 0x407, 1200 gives
    // two. At least one pair is required.
    do {
      ExpectComma("the language");
      kelvor::VersionTranslation tr;
      tr.language = static_cast<WORD>(Ranged("translation language", 0, 0xFFFF));
      ExpectComma("the code page");
      tr.codePage = static_cast<WORD>(Ranged("translation code page", 0, 0xFFFF));
      v.translations.push_back(tr);
      // The limit counts the pairs of all VarFileInfo blocks together. It is tested after the
      // append, so exactly kMaxVersionValues pairs still pass.
      if (v.translations.size() > kelvor::kMaxVersionValues) throw ScriptError(t.where, "too many translations");
    } while (Peek().kind == Tok::Comma);
  }
  Next();
}

}  // namespace rc
