// Parsing and checking of one library definition.
#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include <ole/typelib.h>

#include "idl.h"
#include "typelib/format.h"
#include "typelib/stdole_names.h"

namespace kelvor::midl {
namespace {

// Recursive-descent parser and checker that turns the token list into a Library or throws
// CompileError at the first problem. Parser::Run reads the library's attributes and body in source
// order, with pos_ as the single cursor, while the declaration methods return TypeDecls that are
// appended to the Library. Type names stay plain text during this phase. Check then goes over the
// finished tree, so a type may be used before its definition, and fills in the resolved fields of
// TypeUse and ImplRef. The Arg kinds and the attribute tables decide what each construct accepts
// and how a value is read.
enum class Arg { None, Guid, Number, String, Version };

// One accepted attribute and the form of its argument; with None no parentheses may follow the
// name.
struct AttrSpec {
  std::string_view name;
  Arg arg;
};

// One parsed attribute. Only the fields that belong to its Arg kind are filled and the rest keep
// their zero defaults, so the reader picks the field by name: number for lcid, text for
// helpstring, major and minor for version.
struct Attr {
  std::string name;
  int line = 0;
  std::int64_t number = 0;
  std::string text;
  GUID guid{};
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
};

// Attrs refuses a name that is not in the table of its construct, so a new attribute needs an
// entry here and also a branch where it is applied. On libraries, types and members a name without
// a branch ends in ApplyDoc, which ignores what it does not know.
constexpr AttrSpec kLibraryAttrs[] = {
    {"uuid", Arg::Guid},           {"version", Arg::Version},   {"lcid", Arg::Number},
    {"helpstring", Arg::String},   {"helpfile", Arg::String},   {"helpcontext", Arg::Number},
    {"control", Arg::None},        {"hidden", Arg::None},       {"restricted", Arg::None},
};
constexpr AttrSpec kDispinterfaceAttrs[] = {
    {"uuid", Arg::Guid},         {"version", Arg::Version},  {"helpstring", Arg::String},
    {"helpcontext", Arg::Number}, {"hidden", Arg::None},      {"nonextensible", Arg::None},
};
constexpr AttrSpec kCoclassAttrs[] = {
    {"uuid", Arg::Guid},          {"version", Arg::Version}, {"helpstring", Arg::String},
    {"helpcontext", Arg::Number}, {"hidden", Arg::None},     {"control", Arg::None},
    {"licensed", Arg::None},      {"appobject", Arg::None},  {"noncreatable", Arg::None},
};
constexpr AttrSpec kEnumAttrs[] = {
    {"uuid", Arg::Guid},          {"version", Arg::Version}, {"helpstring", Arg::String},
    {"helpcontext", Arg::Number}, {"hidden", Arg::None},     {"public", Arg::None},
};
constexpr AttrSpec kEnumeratorAttrs[] = {
    {"helpstring", Arg::String},
    {"helpcontext", Arg::Number},
};
constexpr AttrSpec kMethodAttrs[] = {
    {"id", Arg::Number},         {"propget", Arg::None},       {"propput", Arg::None},
    {"propputref", Arg::None},   {"helpstring", Arg::String},  {"helpcontext", Arg::Number},
    {"hidden", Arg::None},       {"restricted", Arg::None},
};
constexpr AttrSpec kPropertyAttrs[] = {
    {"id", Arg::Number},         {"readonly", Arg::None},   {"helpstring", Arg::String},
    {"helpcontext", Arg::Number}, {"hidden", Arg::None},
};
constexpr AttrSpec kParamAttrs[] = {
    {"in", Arg::None},
    {"out", Arg::None},
    {"retval", Arg::None},
    {"optional", Arg::None},
};
constexpr AttrSpec kImplAttrs[] = {
    {"default", Arg::None},
    {"source", Arg::None},
    {"restricted", Arg::None},
};

struct BaseType {
  std::string_view name;
  VARTYPE vt;
};
// LONG_PTR carries addresses in integer parameters. It is VT_I8 rather than
// VT_INT_PTR: a pointer is exactly 64 bits here, and VT_I8 is a variant type
// the whole automation chain converts (VariantChangeType knows no
// VT_INT_PTR), so hosts pass it as an ordinary 64-bit integer.
constexpr BaseType kBaseTypes[] = {
    {"short", VT_I2},      {"long", VT_I4},          {"int", VT_INT},   {"float", VT_R4},
    {"double", VT_R8},     {"BSTR", VT_BSTR},        {"VARIANT_BOOL", VT_BOOL},
    {"SCODE", VT_ERROR},   {"HRESULT", VT_HRESULT},  {"DATE", VT_DATE}, {"VARIANT", VT_VARIANT},
    {"CURRENCY", VT_CY},   {"void", VT_VOID},        {"LONG_PTR", VT_I8},
    {"IDispatch", VT_DISPATCH}, {"IUnknown", VT_UNKNOWN},
};

// Compares exactly, with case; null means that the name is not a base type. The result points into
// the static table and stays valid.
const BaseType* FindBase(std::string_view name) {
  for (const BaseType& b : kBaseTypes)
    if (b.name == name) return &b;
  return nullptr;
}

// Serves member names, parameter names and the importlib file name. Type names and enumerators are
// compared with case instead.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The caller must pass a hexadecimal digit, as there is no error result. 'b' lies 1 past 'a' and
// gives 11.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

GUID GuidFromToken(const std::string& t) {
  // t is 8-4-4-4-12 hex digits, checked by the lexer.
  auto hex = [&](std::size_t at, int digits) {
    // Each digit shifts the value by four bits: "1F" gives 1, then 1 * 16 + 15 = 31. Eight digits
    // just fill the 32 bits.
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i) v = (v << 4) | static_cast<std::uint32_t>(HexValue(t[at + i]));
    return v;
  };
  GUID g{};
  // The offsets step over the hyphens, which stand at 8, 13, 18 and 23.
  g.Data1 = hex(0, 8);
  g.Data2 = static_cast<std::uint16_t>(hex(9, 4));
  g.Data3 = static_cast<std::uint16_t>(hex(14, 4));
  // The last two groups go into Data4 byte by byte in written order: two bytes from offsets 19 and
  // 21, then six from offsets 24 to 34.
  g.Data4[0] = static_cast<std::uint8_t>(hex(19, 2));
  g.Data4[1] = static_cast<std::uint8_t>(hex(21, 2));
  for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(hex(24 + 2 * i, 2));
  return g;
}

// State for one source. The grammar methods expect pos_ on the first token they are to read and
// leave it just after their construct. An object serves a single Run, since neither pos_ nor
// forward_ is reset.
class Parser {
 public:
  Parser(std::string file, std::vector<Token> tokens) : file_(std::move(file)), toks_(std::move(tokens)) {}

  Library Run() {
    Library lib;
    lib.file = file_;
    // Attributes stand before the keyword they describe, so they are collected first and applied
    // once the library's name is known.
    std::vector<Attr> attrs = Attrs(kLibraryAttrs, "library");
    const Token& kw = Peek();
    if (!IsWord("library")) Fail(kw.line, "expected 'library', found " + Describe(kw));
    lib.line = Next().line;
    lib.name = ExpectIdent("library name");
    bool hasGuid = false;
    for (const Attr& a : attrs) {
      if (a.name == "uuid") {
        lib.guid = a.guid;
        hasGuid = true;
      } else if (a.name == "version") {
        lib.major = a.major;
        lib.minor = a.minor;
      } else if (a.name == "lcid") {
        if (a.number < 0 || a.number > 0xFFFFFFFFll) Fail(a.line, "lcid out of range");
        lib.lcid = static_cast<std::uint32_t>(a.number);
      } else if (a.name == "helpfile") {
        lib.hasHelpFile = true;
        lib.helpFile = a.text;
      } else if (a.name == "control") {
        lib.flags |= LIBFLAG_FCONTROL;
      } else if (a.name == "hidden") {
        lib.flags |= LIBFLAG_FHIDDEN;
      } else if (a.name == "restricted") {
        lib.flags |= LIBFLAG_FRESTRICTED;
      } else {
        ApplyDoc(a, &lib.doc);
      }
    }
    if (!hasGuid) Fail(lib.line, "library '" + lib.name + "' needs a uuid attribute");
    ExpectPunct('{', "'{' after the library name");
    LibraryBody(&lib);
    // The semicolon after the closing brace is optional, as it is after a dispinterface or a
    // coclass.
    if (IsPunct(';')) Next();
    if (Peek().kind != Tok::End)
      Fail(Peek().line, "expected the end of the file after the library, found " + Describe(Peek()));
    // Has to wait for the whole body, because names may refer to types that are defined further
    // down.
    Check(&lib);
    return lib;
  }

 private:
  // --- tokens -------------------------------------------------------------
  const Token& Peek(std::size_t ahead = 0) const {
    // Looking past the end yields the End token instead of an index out of range. An empty token
    // list would make the subtraction wrap around.
    const std::size_t i = std::min(pos_ + ahead, toks_.size() - 1);
    return toks_[i];
  }
  // Returns a copy and does not move past End, so further calls at the end keep returning it.
  Token Next() {
    Token t = toks_[pos_];
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  bool IsPunct(char c, std::size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    // The kind is tested first because text may be empty for other kinds, such as End; a Punct
    // token has exactly one character.
    return t.kind == Tok::Punct && t.text[0] == c;
  }
  // Keywords are not reserved. They are ordinary identifiers matched by their text where the
  // grammar looks for them, so a parameter can be called source.
  bool IsWord(std::string_view w, std::size_t ahead = 0) const {
    const Token& t = Peek(ahead);
    return t.kind == Tok::Ident && t.text == w;
  }
  // Callers rely on this not returning: Attrs, for one, uses spec right after failing on a null
  // one.
  [[noreturn]] void Fail(int line, const std::string& message) const {
    throw CompileError{file_, line, message};
  }
  static std::string Describe(const Token& t) {
    switch (t.kind) {
      case Tok::End: return "the end of the file";
      case Tok::String: return "a string";
      case Tok::Guid: return "a uuid";
      default: return "'" + t.text + "'";
    }
  }
  void ExpectPunct(char c, const std::string& what) {
    if (!IsPunct(c)) Fail(Peek().line, "expected " + what + ", found " + Describe(Peek()));
    Next();
  }
  std::string ExpectIdent(const std::string& what) {
    if (Peek().kind != Tok::Ident) Fail(Peek().line, "expected " + what + ", found " + Describe(Peek()));
    return Next().text;
  }

  // An optionally negative integer; hexadecimal above INT32_MAX wraps to
  // the negative int32 it spells (DISPIDs are often written so).
  std::int64_t SignedNumber(const std::string& what) {
    bool negative = false;
    if (IsPunct('-')) {
      negative = true;
      Next();
    }
    const Token& t = Peek();
    if (t.kind != Tok::Number || t.text.find('.') != std::string::npos)
      Fail(t.line, "expected " + what + " (an integer), found " + Describe(t));
    // t stays valid after this, since Next moves only pos_ and leaves the token vector alone.
    Next();
    const bool hex = t.text.size() > 2 && (t.text[1] == 'x' || t.text[1] == 'X');
    std::uint64_t v = 0;
    for (std::size_t i = hex ? 2 : 0; i < t.text.size(); ++i) {
      v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(HexValue(t.text[i]));
      // Tested after each digit, so v is at most 0xFFFFFFFF before the next step and the 64-bit
      // value cannot overflow, however long the number is.
      if (v > 0xFFFFFFFFull) Fail(t.line, what + " " + t.text + " does not fit in 32 bits");
    }
    if (hex && t.text.size() == 2) Fail(t.line, "malformed number '" + t.text + "'");
    std::int64_t s = static_cast<std::int64_t>(v);
    // 0xFFFFFFFF becomes -1, while decimal 4294967295 stays positive and is left to the caller's
    // range check. Behind a minus sign the value is not wrapped first: -0x10 is -16.
    if (hex && !negative && v > 0x7FFFFFFFull) s = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return negative ? -s : s;
  }

  // --- attributes -----------------------------------------------------------
  template <std::size_t N>
  std::vector<Attr> Attrs(const AttrSpec (&allowed)[N], const char* where) {
    std::vector<Attr> out;
    // The list is optional: without '[' the result is empty and no token is consumed.
    if (!IsPunct('[')) return out;
    Next();
    std::set<std::string> seen;
    for (;;) {
      const Token nameTok = Peek();
      const std::string name = ExpectIdent("an attribute name");
      const AttrSpec* spec = nullptr;
      for (const AttrSpec& s : allowed)
        if (s.name == name) spec = &s;
      if (!spec) Fail(nameTok.line, "attribute '" + name + "' is not allowed on " + where);
      if (!seen.insert(name).second) Fail(nameTok.line, "attribute '" + name + "' given twice");
      Attr a;
      a.name = name;
      a.line = nameTok.line;
      if (spec->arg != Arg::None) {
        ExpectPunct('(', "'(' after " + name);
        const Token& v = Peek();
        switch (spec->arg) {
          case Arg::Guid:
            // Bare and quoted spellings are both accepted. Quoted text has not passed the lexer's
            // GUID match, so it is tested here before GuidFromToken, which does no checking of its
            // own.
            if (v.kind == Tok::Guid) {
              a.guid = GuidFromToken(v.text);
            } else if (v.kind == Tok::String && IsGuidText(v.text)) {
              a.guid = GuidFromToken(v.text);
            } else {
              Fail(v.line, "uuid needs 8-4-4-4-12 hexadecimal digits, found " + Describe(v));
            }
            Next();
            break;
          case Arg::Number:
            a.number = SignedNumber(name + " value");
            break;
          case Arg::String:
            if (v.kind != Tok::String) Fail(v.line, name + " needs a string, found " + Describe(v));
            a.text = Next().text;
            break;
          case Arg::Version: {
            if (v.kind != Tok::Number || v.text.find('x') != std::string::npos ||
                v.text.find('X') != std::string::npos)
              Fail(v.line, "version needs major.minor, found " + Describe(v));
            // The parts are two integers and not a decimal fraction: 1.10 gives major 1 and minor
            // 10, which differs from 1.1. Without a dot the minor part is 0.
            const std::size_t dot = v.text.find('.');
            const std::string maj = v.text.substr(0, dot);
            const std::string min = dot == std::string::npos ? "0" : v.text.substr(dot + 1);
            // The length test comes first so that stoul sees at most five digits and cannot
            // overflow; 99999 is converted and then refused.
            if (maj.size() > 5 || min.size() > 5 || std::stoul(maj) > 0xFFFF || std::stoul(min) > 0xFFFF)
              Fail(v.line, "version parts must be at most 65535");
            a.major = static_cast<std::uint16_t>(std::stoul(maj));
            a.minor = static_cast<std::uint16_t>(std::stoul(min));
            Next();
            break;
          }
          case Arg::None:
            break;
        }
        ExpectPunct(')', "')' after the " + name + " value");
      }
      out.push_back(std::move(a));
      // Another name must follow a comma, so a trailing comma is an error, and so is an empty
      // list.
      if (IsPunct(',')) {
        Next();
        continue;
      }
      ExpectPunct(']', "',' or ']' in the attribute list");
      return out;
    }
  }

  // Handles the two documentation attributes that libraries, types, members and enumerators share
  // and passes over others in silence. hasHelp is separate from the text, so an empty help string
  // still counts as given.
  void ApplyDoc(const Attr& a, Doc* doc) const {
    if (a.name == "helpstring") {
      doc->hasHelp = true;
      doc->help = a.text;
    } else if (a.name == "helpcontext") {
      if (a.number < 0 || a.number > 0xFFFFFFFFll) Fail(a.line, "helpcontext out of range");
      doc->helpContext = static_cast<std::uint32_t>(a.number);
    }
  }

  // Attributes every type declaration shares.
  void ApplyTypeAttrs(const std::vector<Attr>& attrs, TypeDecl* t) const {
    // The caller sets the default flags of the kind before this call, because the branches only
    // add to or clear bits in t->flags; a default assigned later would undo them. Whether an
    // attribute suits the kind was settled by the table given to Attrs.
    for (const Attr& a : attrs) {
      if (a.name == "uuid") {
        t->hasGuid = true;
        t->guid = a.guid;
      } else if (a.name == "version") {
        t->major = a.major;
        t->minor = a.minor;
      } else if (a.name == "hidden") {
        t->flags |= TYPEFLAG_FHIDDEN;
      } else if (a.name == "nonextensible") {
        t->flags |= TYPEFLAG_FNONEXTENSIBLE;
      } else if (a.name == "control") {
        t->flags |= TYPEFLAG_FCONTROL;
      } else if (a.name == "licensed") {
        t->flags |= TYPEFLAG_FLICENSED;
      } else if (a.name == "appobject") {
        t->flags |= TYPEFLAG_FAPPOBJECT;
      } else if (a.name == "noncreatable") {
        // Clears the bit that Coclass sets by default. The cast brings the int complement back to
        // the 16 bits of flags.
        t->flags &= static_cast<std::uint16_t>(~TYPEFLAG_FCANCREATE);
      } else {
        ApplyDoc(a, &t->doc);
      }
    }
  }

  // --- library body -----------------------------------------------------------
  void LibraryBody(Library* lib) {
    // Takes declarations in any order until the closing brace. Types are appended as they are met,
    // and their position in lib->types is the index that localType later holds.
    for (;;) {
      const Token& t = Peek();
      if (IsPunct('}')) {
        Next();
        return;
      }
      if (t.kind == Tok::End) Fail(t.line, "library '" + lib->name + "' is not closed with '}'");
      if (IsWord("importlib")) {
        ImportLib(lib);
      } else if (IsWord("typedef")) {
        lib->types.push_back(EnumTypedef());
      } else if (IsWord("dispinterface") && IsPunct(';', 2)) {
        // The semicolon two tokens ahead marks a forward declaration. It adds no type; the name is
        // kept until Check can tell whether a definition exists. When a name is declared again,
        // emplace keeps the first line.
        Next();
        const int line = Peek().line;
        forward_.emplace(ExpectIdent("dispinterface name"), line);
        Next();
      } else {
        std::vector<Attr> attrs;
        const int attrLine = Peek().line;
        const bool hasAttrs = IsPunct('[');
        if (hasAttrs) {
          // The attribute list is read with the widest set and checked
          // against the declaration it turns out to belong to.
          const std::size_t save = pos_;
          // Skips to the bracket that closes the list in order to see the word behind it. Brackets
          // inside help strings do not count, since a string is one token. The scan starts on '[',
          // so depth is 1 before any decrement.
          std::size_t depth = 0;
          do {
            if (IsPunct('[')) ++depth;
            if (IsPunct(']')) --depth;
            if (Peek().kind == Tok::End) Fail(attrLine, "attribute list is not closed with ']'");
            Next();
          } while (depth > 0);
          const bool isDisp = IsWord("dispinterface");
          const bool isCoclass = IsWord("coclass");
          // Returns to the '[' so that Attrs reads the same tokens again, this time with the right
          // table.
          pos_ = save;
          if (isDisp)
            attrs = Attrs(kDispinterfaceAttrs, "a dispinterface");
          else if (isCoclass)
            attrs = Attrs(kCoclassAttrs, "a coclass");
          else
            Fail(Peek().line, "attributes must be followed by 'dispinterface' or 'coclass'");
        }
        if (IsWord("dispinterface")) {
          lib->types.push_back(Dispinterface(attrs));
        } else if (IsWord("coclass")) {
          lib->types.push_back(Coclass(attrs));
        } else {
          Fail(t.line, "expected importlib, typedef, dispinterface, coclass or '}', found " + Describe(t));
        }
      }
    }
  }

  void ImportLib(Library* lib) {
    const int line = Next().line;
    ExpectPunct('(', "'(' after importlib");
    if (Peek().kind != Tok::String) Fail(Peek().line, "importlib needs a file name string");
    const std::string name = Next().text;
    ExpectPunct(')', "')' after the importlib file name");
    ExpectPunct(';', "';' after importlib(...)");
    if (!EqualsNoCase(name, stdole::kFileName))
      Fail(line, "importlib(\"" + name + "\"): only \"stdole2.tlb\" can be imported");
    // No file is opened. The flag lets Resolve accept names from the built-in stdole table, and
    // CheckDispinterface requires it.
    lib->importsStdole = true;
  }

  TypeDecl EnumTypedef() {
    TypeDecl t;
    t.kind = TKIND_ENUM;
    t.line = Next().line;  // typedef
    ApplyTypeAttrs(Attrs(kEnumAttrs, "an enum"), &t);
    if (!IsWord("enum")) Fail(Peek().line, "expected 'enum' after typedef (only enumerations can be defined)");
    Next();
    if (Peek().kind == Tok::Ident) Next();  // the tag is not part of the library
    ExpectPunct('{', "'{' to open the enumeration");
    // Kept in 64 bits so that the successor of 2147483647 can be formed. It is refused only if
    // another enumerator without a value of its own takes it.
    std::int64_t next = 0;
    while (!IsPunct('}')) {
      Enumerator e;
      for (const Attr& a : Attrs(kEnumeratorAttrs, "an enumerator")) ApplyDoc(a, &e.doc);
      e.line = Peek().line;
      e.name = ExpectIdent("enumerator name");
      // Without '=' the value is one more than the previous: A = -1, B, C = 0x10, D gives -1, 0,
      // 16 and 17.
      std::int64_t v = next;
      if (IsPunct('=')) {
        Next();
        v = SignedNumber("enumerator value");
      }
      if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        Fail(e.line, "value of '" + e.name + "' does not fit in a 32-bit enumeration");
      e.value = static_cast<std::int32_t>(v);
      next = v + 1;
      t.enumerators.push_back(std::move(e));
      // A comma may also stand right before the closing brace, where the loop condition ends the
      // list.
      if (IsPunct(',')) {
        Next();
        continue;
      }
      if (!IsPunct('}')) Fail(Peek().line, "expected ',' or '}' in the enumeration, found " + Describe(Peek()));
    }
    Next();
    // Replaces the line of the typedef keyword, so later errors about the type point at its name.
    t.line = Peek().line;
    t.name = ExpectIdent("the enumeration's typedef name");
    ExpectPunct(';', "';' after the typedef");
    return t;
  }

  // Only records the name and counts the stars. What the name means is left to Resolve, once all
  // types are known.
  TypeUse Type(const std::string& what) {
    TypeUse u;
    u.line = Peek().line;
    u.name = ExpectIdent(what);
    while (IsPunct('*')) {
      Next();
      ++u.pointers;
    }
    return u;
  }

  TypeDecl Dispinterface(const std::vector<Attr>& attrs) {
    TypeDecl t;
    t.kind = TKIND_DISPATCH;
    t.flags = TYPEFLAG_FDISPATCHABLE;
    Next();  // dispinterface
    t.line = Peek().line;
    t.name = ExpectIdent("dispinterface name");
    ApplyTypeAttrs(attrs, &t);
    ExpectPunct('{', "'{' to open the dispinterface");
    // Both sections are optional, but properties must come first, since the methods section ends
    // only at '}'. The test for the colon lets a section word still serve as an ordinary name.
    if (IsWord("properties") && IsPunct(':', 1)) {
      Next();
      Next();
      while (!IsPunct('}') && !(IsWord("methods") && IsPunct(':', 1))) t.members.push_back(Property());
    }
    if (IsWord("methods") && IsPunct(':', 1)) {
      Next();
      Next();
      while (!IsPunct('}')) t.members.push_back(Method());
    }
    if (!IsPunct('}'))
      Fail(Peek().line, "expected 'properties:', 'methods:' or '}' in dispinterface '" + t.name + "'");
    Next();
    if (IsPunct(';')) Next();
    return t;
  }

  // m->isProperty must be set before the call, because it selects the flag for hidden. Without an
  // accessor attribute invkind stays INVOKE_FUNC.
  void ApplyMemberAttrs(const std::vector<Attr>& attrs, Member* m) const {
    int propKinds = 0;
    for (const Attr& a : attrs) {
      if (a.name == "id") {
        m->hasId = true;
        // Decimal input can reach 4294967295, so the range is tested before narrowing. A
        // hexadecimal id such as 0x80010000 has already wrapped to -2147418112 and passes.
        if (a.number < std::numeric_limits<std::int32_t>::min() ||
            a.number > std::numeric_limits<std::int32_t>::max())
          Fail(a.line, "id out of range");
        m->id = static_cast<std::int32_t>(a.number);
      } else if (a.name == "propget") {
        m->invkind = INVOKE_PROPERTYGET;
        ++propKinds;
      } else if (a.name == "propput") {
        m->invkind = INVOKE_PROPERTYPUT;
        ++propKinds;
      } else if (a.name == "propputref") {
        m->invkind = INVOKE_PROPERTYPUTREF;
        ++propKinds;
      } else if (a.name == "hidden") {
        m->flags |= m->isProperty ? VARFLAG_FHIDDEN : FUNCFLAG_FHIDDEN;
      } else if (a.name == "restricted") {
        m->flags |= FUNCFLAG_FRESTRICTED;
      } else if (a.name == "readonly") {
        m->flags |= VARFLAG_FREADONLY;
      } else {
        ApplyDoc(a, &m->doc);
      }
      if (propKinds > 1) Fail(a.line, "only one of propget, propput and propputref may be given");
    }
  }

  Member Property() {
    Member m;
    m.isProperty = true;
    const std::vector<Attr> attrs = Attrs(kPropertyAttrs, "a property");
    ApplyMemberAttrs(attrs, &m);
    m.type = Type("property type");
    m.line = Peek().line;
    m.name = ExpectIdent("property name");
    ExpectPunct(';', "';' after property '" + m.name + "'");
    return m;
  }

  Member Method() {
    Member m;
    const std::vector<Attr> attrs = Attrs(kMethodAttrs, "a method");
    ApplyMemberAttrs(attrs, &m);
    m.type = Type("result type");
    m.line = Peek().line;
    m.name = ExpectIdent("method name");
    ExpectPunct('(', "'(' after method name '" + m.name + "'");
    // (void) means no parameters. Looking ahead for ')' leaves a parameter like void* p to the
    // loop.
    if (IsWord("void") && IsPunct(')', 1)) Next();
    while (!IsPunct(')')) {
      Param p;
      // A parameter without attributes keeps flags 0; no direction is assumed for it.
      for (const Attr& a : Attrs(kParamAttrs, "a parameter")) {
        if (a.name == "in") p.flags |= PARAMFLAG_FIN;
        if (a.name == "out") p.flags |= PARAMFLAG_FOUT;
        if (a.name == "retval") p.flags |= PARAMFLAG_FRETVAL;
        if (a.name == "optional") p.flags |= PARAMFLAG_FOPT;
      }
      p.type = Type("parameter type");
      p.line = Peek().line;
      p.name = ExpectIdent("parameter name");
      m.params.push_back(std::move(p));
      if (IsPunct(',')) {
        Next();
        continue;
      }
      if (!IsPunct(')')) Fail(Peek().line, "expected ',' or ')' in the parameters of '" + m.name + "', found " + Describe(Peek()));
    }
    Next();
    ExpectPunct(';', "';' after method '" + m.name + "'");
    return m;
  }

  TypeDecl Coclass(const std::vector<Attr>& attrs) {
    TypeDecl t;
    t.kind = TKIND_COCLASS;
    // Coclasses are creatable by default. This must precede ApplyTypeAttrs, where noncreatable
    // takes the bit away.
    t.flags = TYPEFLAG_FCANCREATE;
    Next();  // coclass
    t.line = Peek().line;
    t.name = ExpectIdent("coclass name");
    ApplyTypeAttrs(attrs, &t);
    ExpectPunct('{', "'{' to open the coclass");
    while (!IsPunct('}')) {
      ImplRef r;
      for (const Attr& a : Attrs(kImplAttrs, "a coclass interface")) {
        if (a.name == "default") r.flags |= IMPLTYPEFLAG_FDEFAULT;
        if (a.name == "source") r.flags |= IMPLTYPEFLAG_FSOURCE;
        if (a.name == "restricted") r.flags |= IMPLTYPEFLAG_FRESTRICTED;
      }
      // Both keywords are read alike; CheckCoclass later demands that the name is a dispinterface
      // of this library.
      if (!IsWord("dispinterface") && !IsWord("interface"))
        Fail(Peek().line, "expected 'dispinterface' or 'interface' in coclass '" + t.name + "', found " + Describe(Peek()));
      Next();
      r.line = Peek().line;
      r.name = ExpectIdent("interface name");
      ExpectPunct(';', "';' after '" + r.name + "'");
      t.impls.push_back(std::move(r));
    }
    Next();
    if (IsPunct(';')) Next();
    return t;
  }

  // --- checking -----------------------------------------------------------------
  void Check(Library* lib) {
    // The passes build on each other: type names are indexed first, then GUIDs, forward
    // declarations and enumerators are checked, and only then are members and coclasses resolved
    // against the complete index.
    std::map<std::string, int> typeIndex;
    std::set<std::string> constants;
    for (std::size_t i = 0; i < lib->types.size(); ++i) {
      const TypeDecl& t = lib->types[i];
      // Resolve tries base types first, then the library's own, then stdole's, so a shared name
      // would hide one of the two types. This holds even without importlib.
      if (FindBase(t.name) || stdole::Find(t.name))
        Fail(t.line, "'" + t.name + "' is a predefined type name");
      if (!typeIndex.emplace(t.name, static_cast<int>(i)).second)
        Fail(t.line, "type '" + t.name + "' is defined twice");
      // An enumeration may go without a uuid.
      if (t.kind != TKIND_ENUM && !t.hasGuid)
        Fail(t.line, "'" + t.name + "' needs a uuid attribute");
    }
    // Starts with the library's own GUID, so no type can reuse it. Types without a uuid are
    // skipped below, as their zero GUIDs would clash with each other.
    std::vector<std::pair<GUID, std::string>> guids = {{lib->guid, lib->name}};
    for (const TypeDecl& t : lib->types) {
      if (!t.hasGuid) continue;
      for (const auto& [g, owner] : guids)
        if (g == t.guid) Fail(t.line, "uuid of '" + t.name + "' is already used by '" + owner + "'");
      guids.emplace_back(t.guid, t.name);
    }
    // The definition may stand before or after the forward declaration, but an enum or coclass of
    // that name does not satisfy it.
    for (const auto& [name, line] : forward_) {
      auto it = typeIndex.find(name);
      if (it == typeIndex.end() || lib->types[static_cast<std::size_t>(it->second)].kind != TKIND_DISPATCH)
        Fail(line, "dispinterface '" + name + "' is declared but never defined");
    }
    for (TypeDecl& t : lib->types) {
      // One set covers the whole library, so two enumerations cannot share an enumerator name
      // either.
      for (const Enumerator& e : t.enumerators) {
        if (typeIndex.count(e.name)) Fail(e.line, "enumerator '" + e.name + "' has the name of a type");
        if (!constants.insert(e.name).second) Fail(e.line, "enumerator '" + e.name + "' is defined twice");
      }
    }
    for (TypeDecl& t : lib->types) {
      if (t.kind == TKIND_DISPATCH) CheckDispinterface(*lib, typeIndex, &t);
      if (t.kind == TKIND_COCLASS) CheckCoclass(*lib, typeIndex, &t);
    }
  }

  void CheckDispinterface(const Library& lib, const std::map<std::string, int>& typeIndex, TypeDecl* t) {
    if (!lib.importsStdole)
      Fail(t->line, "dispinterface '" + t->name + "' derives from IDispatch: add importlib(\"stdole2.tlb\")");
    // Names and ids are unique except for the property accessors of one name.
    for (std::size_t i = 0; i < t->members.size(); ++i) {
      Member& m = t->members[i];
      if (!m.hasId) Fail(m.line, "member '" + m.name + "' of dispinterface '" + t->name + "' needs an id");
      for (std::size_t j = 0; j < i; ++j) {
        const Member& o = t->members[j];
        // Entries may share a name and id only as different accessors of one property, such as
        // propget and propput of Color with id 5. Two propgets fail, and so does Color beside
        // color, because the names must match exactly here and the test below ignores case.
        const bool accessorPair = !m.isProperty && !o.isProperty && m.name == o.name && m.id == o.id &&
                                  m.invkind != o.invkind && m.invkind != INVOKE_FUNC && o.invkind != INVOKE_FUNC;
        if (accessorPair) continue;
        if (EqualsNoCase(m.name, o.name))
          Fail(m.line, "'" + m.name + "' is already a member of '" + t->name + "' (line " + std::to_string(o.line) + ")");
        if (m.id == o.id)
          Fail(m.line, "id " + std::to_string(m.id) + " of '" + m.name + "' is already used by '" + o.name + "'");
      }
      // Tells Resolve that a bare void is allowed, which holds only for the result of a method.
      const bool isResult = !m.isProperty;
      Resolve(lib, typeIndex, &m.type, isResult);
      if (m.isProperty && m.type.vt == VT_VOID && m.type.depth == 0)
        Fail(m.type.line, "property '" + m.name + "' cannot be void");
      if ((m.invkind == INVOKE_PROPERTYPUT || m.invkind == INVOKE_PROPERTYPUTREF) && m.params.empty())
        Fail(m.line, "property put '" + m.name + "' needs the value as a parameter");
      if (m.params.size() > tlbfmt::kMaxParams)
        Fail(m.line, "'" + m.name + "' has more than " + std::to_string(tlbfmt::kMaxParams) + " parameters");
      for (std::size_t p = 0; p < m.params.size(); ++p) {
        Param& par = m.params[p];
        for (std::size_t q = 0; q < p; ++q)
          if (EqualsNoCase(par.name, m.params[q].name))
            Fail(par.line, "parameter '" + par.name + "' of '" + m.name + "' is given twice");
        Resolve(lib, typeIndex, &par.type, false);
      }
    }
  }

  void CheckCoclass(const Library& lib, const std::map<std::string, int>& typeIndex, TypeDecl* t) {
    // Slot 0 counts the defaults among ordinary interfaces and slot 1 those among source
    // interfaces. A coclass may have one of each, or none, but not two of a kind.
    int defaults[2] = {0, 0};
    std::set<std::string> named;
    for (ImplRef& r : t->impls) {
      auto it = typeIndex.find(r.name);
      if (it == typeIndex.end()) Fail(r.line, "unknown interface '" + r.name + "' in coclass '" + t->name + "'");
      if (lib.types[static_cast<std::size_t>(it->second)].kind != TKIND_DISPATCH)
        Fail(r.line, "'" + r.name + "' is not a dispinterface");
      if (!named.insert(r.name).second)
        Fail(r.line, "'" + r.name + "' is named twice in coclass '" + t->name + "'");
      r.localType = it->second;
      if (r.flags & IMPLTYPEFLAG_FDEFAULT) {
        int& n = defaults[(r.flags & IMPLTYPEFLAG_FSOURCE) ? 1 : 0];
        if (++n > 1)
          Fail(r.line, std::string("coclass '") + t->name + "' has two default " +
                           ((r.flags & IMPLTYPEFLAG_FSOURCE) ? "source " : "") + "interfaces");
      }
    }
    if (t->impls.size() > tlbfmt::kMaxImplTypes) Fail(t->line, "too many interfaces in coclass '" + t->name + "'");
  }

  // Fills vt, depth and the type reference of u from its written name. Failures throw, so a use
  // that comes back is fully resolved.
  void Resolve(const Library& lib, const std::map<std::string, int>& typeIndex, TypeUse* u, bool isResult) const {
    const std::string& n = u->name;
    bool isInterface = false;
    if (const BaseType* b = FindBase(n)) {
      u->vt = b->vt;
      u->depth = u->pointers;
      if (b->vt == VT_DISPATCH || b->vt == VT_UNKNOWN) {
        isInterface = true;
        // One star gives depth 0 and IDispatch** gives 1. With no star depth is -1 for a moment,
        // but the test for pointers == 0 below throws before it is used.
        u->depth = u->pointers - 1;  // IDispatch* is VT_DISPATCH itself
      }
      if (b->vt == VT_VOID && u->pointers == 0 && !isResult)
        Fail(u->line, "void can only be a result or sit behind a pointer");
    } else if (auto it = typeIndex.find(n); it != typeIndex.end()) {
      const TypeDecl& t = lib.types[static_cast<std::size_t>(it->second)];
      if (t.kind == TKIND_COCLASS) Fail(u->line, "coclass '" + n + "' cannot be used as a type");
      isInterface = t.kind == TKIND_DISPATCH;
      u->vt = VT_USERDEFINED;
      // Unlike IDispatch, a dispinterface of the library counts each star: Foo* is VT_USERDEFINED
      // with depth 1.
      u->depth = u->pointers;
      u->localType = it->second;
    } else if (const stdole::TypeName* s = stdole::Find(n)) {
      // The name is looked up even without the import, so the message can say what to add instead
      // of calling the type unknown.
      if (!lib.importsStdole) Fail(u->line, "type '" + n + "' comes from stdole2: add importlib(\"stdole2.tlb\")");
      // Aliases such as OLE_HANDLE are plain values and need no star; other stdole types are
      // treated as interfaces.
      isInterface = s->kind != TKIND_ALIAS;
      u->vt = VT_USERDEFINED;
      u->depth = u->pointers;
      u->importedName = n;
    } else {
      Fail(u->line, "unknown type '" + n + "'");
    }
    if (isInterface && u->pointers == 0) Fail(u->line, "interface '" + n + "' can only be used through a pointer");
    // The limit applies to depth and not to stars, so IDispatch and IUnknown may carry one star
    // more than other types.
    if (u->depth > static_cast<int>(tlbfmt::kMaxPointerDepth))
      Fail(u->line, "more than " + std::to_string(tlbfmt::kMaxPointerDepth) + " pointer levels");
  }

  std::string file_;
  // Not changed after construction, which keeps the references returned by Peek valid.
  std::vector<Token> toks_;
  std::size_t pos_ = 0;
  std::map<std::string, int> forward_;  // forward-declared dispinterfaces and their lines
};

}  // namespace

// The whole source is lexed before parsing starts, so a bad token near the end is reported ahead
// of a syntax error further up.
Library Parse(const std::string& file, const std::string& text) {
  Parser p(file, Tokenize(file, text));
  return p.Run();
}

}  // namespace kelvor::midl
