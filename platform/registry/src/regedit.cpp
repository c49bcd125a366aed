// REGEDIT4 text: export of a key's tree and atomic import.
//
// Format (as regedit writes it):
//   REGEDIT4
//   [HKEY_LOCAL_MACHINE\Software\Maker]      key, created with its parents
//   [-HKEY_LOCAL_MACHINE\Software\Old]       deletes the key and its tree
//   @="text"                                 default value
//   "Name"="C:\\path \"quoted\""             REG_SZ, escapes \\ and \"
//   "Count"=dword:0000001f                   REG_DWORD
//   "Blob"=hex:01,02,ff,\                    REG_BINARY, '\' continues
//     03                                       on the next line
//   "Path"=hex(2):25,54,4d,50,25,00          any other type by number
//   "Gone"=-                                 deletes the value
//   ; comment
// Strings are UTF-8. REG_EXPAND_SZ (and any other type given as hex(N)) is
// the stored bytes, so hex(2) holds UTF-8 with its terminator, not the
// UTF-16 that Windows' regedit would write. A REG_SZ that REGEDIT4 cannot
// quote (a line break or NUL inside) is written as hex(1). Export lists keys
// and values in name order so the same tree always gives the same text.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <registry/registry.h>

#include "fold.h"
#include "store_limits.h"
#include "session.h"
#include "status.h"

using namespace kelvor::registry::detail;

namespace kelvor::registry {

namespace {

// Parse compares the first non-blank line with this exact text, case included, and ExportText
// writes it as the first line.
constexpr std::string_view kHeader = "REGEDIT4";
// Exported hex lines are wrapped near this width, as regedit does, so that
// the text stays readable and diffable.
constexpr std::size_t kHexLineWidth = 78;

struct RootText {
  HKEY root;
  const char* name;
};
// HKEY_USERS is listed so that its name is recognised; ParseKeyPath then refuses it with a message
// of its own instead of calling it unknown.
constexpr RootText kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, "HKEY_USERS"},
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The lengths are equal here, so one index serves both. The casts matter: toupper is undefined
  // for a negative char, which a UTF-8 byte can be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A '\r' is stripped at the end alone, which makes CRLF text read like LF text. One left inside
  // a line stays visible to the checks on key and value names.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "HKEY_X\a\b" split into its root and components.
[[nodiscard]] LONG ParseKeyPath(std::string_view text, HKEY* root,
                                std::vector<std::string>* components) {
  const std::size_t slash = text.find('\\');
  // Without a separator slash is npos, and substr then takes the whole text as the root name.
  const std::string rootName(text.substr(0, slash));
  *root = RootFromName(rootName);
  if (*root == 0) return Fail(ERROR_INVALID_PARAMETER, "unknown root \"" + rootName + "\"");
  if (*root == HKEY_USERS) return Fail(ERROR_NOT_SUPPORTED, "HKEY_USERS is not provided");
  if (slash == std::string_view::npos) {
    components->clear();
    return ERROR_SUCCESS;
  }
  // SplitPath wants a terminated string, which a view into the import text is not, hence the copy.
  const std::string rest(text.substr(slash + 1));
  // A doubled separator after the root would otherwise read as a leading '\'.
  std::size_t skip = 0;
  while (skip < rest.size() && rest[skip] == '\\') ++skip;
  return SplitPath(rest.c_str() + skip, components);
}

// ---- import ---------------------------------------------------------------

struct Op {
  enum class Kind { Key, DeleteTree, SetValue, DeleteValue };
  Kind kind = Kind::Key;
  // The line the entry starts on, kept so that Apply can name it long after the parser has moved
  // on.
  int line = 0;
  HKEY root = 0;
  std::vector<std::string> path;  // Key and DeleteTree
  std::string name;               // SetValue and DeleteValue
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Turns the text into a list of operations without touching the registry. Parse reads lines
// through NextLine and hands each to ParseKeyLine or ParseValueLine; ParseHex pulls further lines
// from the same position when data continues. Text order is kept in the list, because a value
// belongs to the last key line before it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Fills ops; on failure *line is the offending line.
  [[nodiscard]] LONG Parse(std::vector<Op>* ops, int* line);

 private:
  [[nodiscard]] bool NextLine(std::string_view* line);
  // Reports every parse failure as ERROR_INVALID_DATA with the line last read, which for continued
  // hex data is the continuation line, not the one the value began on.
  [[nodiscard]] LONG Error(const std::string& what) const {
    return Fail(ERROR_INVALID_DATA,
                "registry import: line " + std::to_string(lineNo_) + ": " + what);
  }
  [[nodiscard]] LONG ParseKeyLine(std::string_view line, std::vector<Op>* ops);
  [[nodiscard]] LONG ParseValueLine(std::string_view line, std::vector<Op>* ops);
  // A quoted string at the start of s (past its closing quote on return).
  [[nodiscard]] LONG ParseQuoted(std::string_view* s, std::string* out) const;
  [[nodiscard]] LONG ParseHex(std::string_view first, std::vector<BYTE>* out);

  // A view, not a copy: the text has to outlive the parser.
  std::string_view text_;
  std::size_t pos_ = 0;
  int lineNo_ = 0;
  // True after a key line, false at the start and after a deletion line. It guarantees Apply that
  // each value operation has a key created before it.
  bool haveKey_ = false;  // values may follow
};

bool Parser::NextLine(std::string_view* line) {
  if (pos_ >= text_.size()) return false;
  std::size_t end = text_.find('\n', pos_);
  if (end == std::string_view::npos) end = text_.size();
  *line = text_.substr(pos_, end - pos_);
  // May land one past the end when the last line has no '\n', which the >= test above absorbs. For
  // "a\nb" the position goes 0, 2, 4 with a size of 3. A final '\n' yields no extra empty line.
  pos_ = end + 1;
  ++lineNo_;
  return true;
}

// Stops at the first error. *line is written on failure alone, and ops may then hold the entries
// read before the bad line, so a caller must not apply them.
LONG Parser::Parse(std::vector<Op>* ops, int* line) {
  ops->clear();
  bool sawHeader = false;
  std::string_view raw;
  LONG rc = ERROR_SUCCESS;
  while (rc == ERROR_SUCCESS && NextLine(&raw)) {
    // The UTF-8 byte order mark has to go before the header comparison, since Trim does not remove
    // it.
    if (lineNo_ == 1 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    const std::string_view s = Trim(raw);
    // Blank lines may precede the header, but a comment may not: anything else before it is an
    // error.
    if (!sawHeader) {
      if (s.empty()) continue;
      if (s != kHeader) {
        rc = Error("expected the REGEDIT4 header");
        break;
      }
      sawHeader = true;
      continue;
    }
    if (s.empty() || s.front() == ';') continue;
    if (s.front() == '[') {
      rc = ParseKeyLine(s, ops);
    } else if (s.front() == '"' || s.front() == '@') {
      rc = ParseValueLine(s, ops);
    } else {
      rc = Error("not a key, value or comment");
    }
  }
  if (rc == ERROR_SUCCESS && !sawHeader) {
    lineNo_ = lineNo_ == 0 ? 1 : lineNo_;
    rc = Error("expected the REGEDIT4 header");
  }
  if (rc != ERROR_SUCCESS) *line = lineNo_;
  return rc;
}

LONG Parser::ParseKeyLine(std::string_view s, std::vector<Op>* ops) {
  // Since the caller saw '[' in front, a ']' at the back means at least two characters, so the
  // size - 2 below cannot wrap. A lone "[" fails here.
  if (s.back() != ']') return Error("key line does not end with ']'");
  std::string_view inner = s.substr(1, s.size() - 2);
  Op op;
  op.line = lineNo_;
  op.kind = Op::Kind::Key;
  if (!inner.empty() && inner.front() == '-') {
    op.kind = Op::Kind::DeleteTree;
    inner.remove_prefix(1);
  }
  // Lines end at '\n'; a '\r' inside one would make a key that no export
  // can write, so no whole-root backup could be taken any more.
  if (inner.find('\r') != std::string_view::npos) return Error("a key name holds a line break");
  // The detail is read before Error stores its own, so the message keeps the cause and gains the
  // line number; the code becomes ERROR_INVALID_DATA.
  if (ParseKeyPath(inner, &op.root, &op.path) != ERROR_SUCCESS) return Error(LastDetail());
  // An empty path would reach DeleteKey as the root itself and empty the whole root.
  if (op.kind == Op::Kind::DeleteTree && op.path.empty()) return Error("a root cannot be deleted");
  // After a deletion line values are refused until the next key line, so none can be aimed at the
  // key just removed.
  haveKey_ = op.kind == Op::Kind::Key;
  ops->push_back(std::move(op));
  return ERROR_SUCCESS;
}

// Expects s to start at the opening quote and does not check it. On success s is left just past
// the closing quote, so the caller decides what may follow; on failure s is unchanged.
LONG Parser::ParseQuoted(std::string_view* s, std::string* out) const {
  out->clear();
  std::size_t i = 1;  // past the opening quote
  for (;;) {
    if (i >= s->size()) return Error("string has no closing '\"'");
    const char c = (*s)[i];
    if (c == '"') break;
    if (c == '\\') {
      if (i + 1 >= s->size()) return Error("string has no closing '\"'");
      const char next = (*s)[i + 1];
      // Only the two escapes that AppendQuoted writes are accepted, so a path typed with single
      // backslashes is reported instead of silently losing them.
      if (next != '\\' && next != '"')
        return Error(std::string("unknown escape \\") + next + " (only \\\\ and \\\" exist)");
      out->push_back(next);
      i += 2;
      continue;
    }
    out->push_back(c);
    ++i;
  }
  s->remove_prefix(i + 1);
  return ERROR_SUCCESS;
}

// For the header's example the lines "01,02,ff,\" and "03" join to "01,02,ff,,03", which gives the
// four bytes 01 02 ff 03. No text at all gives empty data, matching what AppendHex writes for it.
LONG Parser::ParseHex(std::string_view first, std::vector<BYTE>* out) {
  // Joins continuation lines, then reads comma-separated bytes. The joined
  // text is bounded by what the largest value can take.
  constexpr std::size_t kMaxHexText = 3 * kMaxValueDataBytes + 64;
  std::string joined;
  std::string_view seg = Trim(first);
  for (;;) {
    const bool more = !seg.empty() && seg.back() == '\\';
    if (more) seg.remove_suffix(1);
    if (joined.size() + seg.size() > kMaxHexText) return Error("value data too large");
    joined.append(seg);
    if (!more) break;
    // Keeps the digits of two lines apart: "ff\" followed by "03" stays two bytes even without a
    // comma before the backslash.
    joined.push_back(',');
    std::string_view next;
    if (!NextLine(&next)) return Error("'\\' continues past the end of the text");
    seg = Trim(next);
  }
  out->clear();
  std::size_t i = 0;
  bool expectByte = true;
  while (i < joined.size()) {
    const char c = joined[i];
    if (c == ' ' || c == '\t') {
      ++i;
    } else if (c == ',') {
      // Empty items come from the commas that join continuation lines.
      expectByte = true;
      ++i;
    } else {
      // Set after each byte and cleared by a comma, so "abc" is refused at the 'c' instead of
      // being read as ab and 0c. Blanks do not separate bytes either.
      if (!expectByte) return Error("hex bytes must be separated by ','");
      const int hi = HexDigit(c);
      if (hi < 0) return Error(std::string("'") + c + "' is not a hex digit");
      int value = hi;
      // A second digit is optional: "7," gives the byte 07, while "1f" gives 1 * 16 + 15 = 31.
      if (i + 1 < joined.size() && HexDigit(joined[i + 1]) >= 0) {
        value = value * 16 + HexDigit(joined[i + 1]);
        ++i;
      }
      ++i;
      out->push_back(static_cast<BYTE>(value));
      expectByte = false;
    }
  }
  if (out->size() > kMaxValueDataBytes) return Error("value data too large");
  return ERROR_SUCCESS;
}

// Builds one operation from a name, '=' and data. The form of the data picks the type, and the
// operation is appended only once the whole value has passed its checks.
LONG Parser::ParseValueLine(std::string_view s, std::vector<Op>* ops) {
  if (!haveKey_) return Error("value outside a key");
  Op op;
  // Taken before ParseHex can advance the line count, so an error while applying points at the
  // line with the name.
  op.line = lineNo_;
  // '@' leaves the name empty, which is how the default value is stored; a quoted empty name ends
  // up the same.
  if (s.front() == '@') {
    s.remove_prefix(1);
  } else if (LONG e = ParseQuoted(&s, &op.name)) {
    return e;
  }
  if (CheckValueName(op.name) != ERROR_SUCCESS) return Error(LastDetail());
  // AppendValue cannot write such a name, so letting one in would make every later export of that
  // key fail.
  if (op.name.find_first_of("\r\n") != std::string::npos) return Error("a value name holds a line break");
  s = Trim(s);
  if (s.empty() || s.front() != '=') return Error("expected '=' after the value name");
  s = Trim(s.substr(1));

  if (s == "-") {
    op.kind = Op::Kind::DeleteValue;
  } else if (!s.empty() && s.front() == '"') {
    std::string text;
    if (LONG e = ParseQuoted(&s, &text)) return e;
    if (!Trim(s).empty()) return Error("text after the closing '\"'");
    op.kind = Op::Kind::SetValue;
    op.type = REG_SZ;
    op.data.assign(text.begin(), text.end());
    // The quoted text carries no terminator; the stored form does, so "abc" becomes four bytes.
    // QuotableString relies on this when exporting.
    op.data.push_back(0);
  } else if (StartsWithNoCase(s, "dword:")) {
    const std::string_view digits = s.substr(6);
    // Eight digits fill the 32 bits exactly, so the shift below cannot push a digit out.
    if (digits.empty() || digits.size() > 8) return Error("dword: takes 1 to 8 hex digits");
    DWORD v = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return Error(std::string("'") + c + "' is not a hex digit");
      // For "1f": 0 becomes 1, then 1 << 4 | 15 = 31.
      v = (v << 4) | static_cast<DWORD>(d);
    }
    op.kind = Op::Kind::SetValue;
    op.type = REG_DWORD;
    op.data.resize(sizeof(DWORD));
    std::memcpy(op.data.data(), &v, sizeof(DWORD));
  } else if (StartsWithNoCase(s, "hex")) {
    std::string_view rest = s.substr(3);
    DWORD type = REG_BINARY;
    if (!rest.empty() && rest.front() == '(') {
      const std::size_t close = rest.find(')');
      // close counts from the '(' at index 0, so there are close - 1 digits: 1 means none and 9
      // means eight. For "(2)" close is 2 and the type becomes 2.
      if (close == std::string_view::npos || close == 1 || close > 9)
        return Error("hex(type) takes 1 to 8 hex digits");
      type = 0;
      for (char c : rest.substr(1, close - 1)) {
        const int d = HexDigit(c);
        if (d < 0) return Error(std::string("'") + c + "' is not a hex digit");
        type = (type << 4) | static_cast<DWORD>(d);
      }
      rest.remove_prefix(close + 1);
    }
    if (rest.empty() || rest.front() != ':') return Error("expected ':' after hex");
    rest.remove_prefix(1);
    // With this refused, a REG_DWORD operation can come only from the dword: branch and so has the
    // four bytes Session::SetValue insists on.
    if (type == REG_DWORD) return Error("a REG_DWORD is written as dword:");
    op.kind = Op::Kind::SetValue;
    op.type = type;
    if (LONG e = ParseHex(rest, &op.data)) return e;
  } else {
    return Error("unknown value data (expected \"text\", dword:, hex: or -)");
  }
  // The quoted form has had no size check so far; this one covers it, terminator included.
  if (op.data.size() > kMaxValueDataBytes) return Error("value data too large");
  ops->push_back(std::move(op));
  return ERROR_SUCCESS;
}

// Runs the operations in text order inside the transactions the caller has begun. It stops at the
// first failure and does not undo anything itself: the caller must leave without committing.
[[nodiscard]] LONG Apply(Session& s, const std::vector<Op>& ops, int* errorLine) {
  // The key that value lines apply to, set by the last Key operation. The parser's haveKey_
  // ensures it is set before any value uses it.
  View current;
  for (const Op& op : ops) {
    LONG rc = ERROR_SUCCESS;
    View root;
    switch (op.kind) {
      case Op::Kind::Key: {
        bool created = false;
        rc = s.RootView(op.root, &root);
        // An existing key is opened unchanged, so importing the same text twice is fine. Missing
        // parents are made on the way.
        if (rc == ERROR_SUCCESS) rc = s.CreateSub(root, op.path, "", &current, &created);
        break;
      }
      case Op::Kind::DeleteTree:
        rc = s.RootView(op.root, &root);
        if (rc == ERROR_SUCCESS) rc = s.DeleteKey(root, op.path, true);
        // Deleting a key that is not there already has the wanted result.
        if (rc == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) rc = ERROR_SUCCESS;
        break;
      case Op::Kind::SetValue:
        rc = s.SetValue(current, op.name, op.type, op.data);
        break;
      case Op::Kind::DeleteValue: {
        // Not looked at: an absent value counts as deleted, as with keys.
        bool found = false;
        rc = s.DeleteValue(current, op.name, &found);
        break;
      }
    }
    if (rc != ERROR_SUCCESS) {
      if (errorLine != nullptr) *errorLine = op.line;
      // Unlike a parse error, this keeps the original code, so the caller can still tell a denied
      // write from bad data.
      return Fail(static_cast<DWORD>(rc),
                  "registry import: line " + std::to_string(op.line) + ": " + LastDetail());
    }
  }
  return ERROR_SUCCESS;
}

// ---- export ---------------------------------------------------------------

void AppendQuoted(std::string_view text, std::string* out) {
  out->push_back('"');
  for (char c : text) {
    // The reverse of ParseQuoted: C:\a is written as C:\\a.
    if (c == '\\' || c == '"') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// REG_SZ data that a quoted string can carry: one terminator at the end,
// no other NUL and no line break.
bool QuotableString(const std::vector<BYTE>& data) {
  // Data without its final NUL goes out as hex, because reading back a quoted string adds one and
  // the bytes would differ.
  if (data.empty() || data.back() != 0) return false;
  for (std::size_t i = 0; i + 1 < data.size(); ++i)
    if (data[i] == 0 || data[i] == '\r' || data[i] == '\n') return false;
  return true;
}

// Appends prefix and bytes as one logical line, wrapped with a trailing backslash and a two-space
// indent that ParseHex trims off again. The prefix holds the value name, so the first line has
// room for fewer bytes than the rest.
void AppendHex(std::string prefix, const std::vector<BYTE>& data, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  std::size_t column = prefix.size();
  out->append(prefix);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const bool last = i + 1 == data.size();
    const std::size_t width = last ? 2 : 3;
    // The extra 1 is room for the backslash. After an 11-column prefix 22 bytes fit, reaching
    // column 77 plus the backslash; a continuation starts at 2 and takes 25 bytes to the same
    // width. The i > 0 test keeps a very long name from causing a break before its first byte.
    if (i > 0 && column + width + 1 > kHexLineWidth) {
      out->append("\\\n  ");
      column = 2;
    }
    out->push_back(kDigits[data[i] >> 4]);
    out->push_back(kDigits[data[i] & 0xF]);
    if (!last) out->push_back(',');
    column += width;
  }
  out->push_back('\n');
}

// Picks the most readable form that reproduces the data exactly, and falls back to hex(type) for
// what the quoted and dword forms cannot carry. On failure nothing of the value has been added to
// out.
[[nodiscard]] LONG AppendValue(const ListedValue& v, const std::vector<BYTE>& data,
                               std::string* out) {
  std::string line;
  if (v.value.name.empty()) {
    line = "@=";
  } else {
    if (HasLineBreak(v.value.name))
      return Fail(ERROR_INVALID_DATA,
                  "registry export: value name with a line break cannot be written as REGEDIT4");
    AppendQuoted(v.value.name, &line);
    line.push_back('=');
  }
  if (v.value.type == REG_SZ && QuotableString(data)) {
    // Leaves off the terminator, which ParseValueLine puts back.
    AppendQuoted(std::string_view(reinterpret_cast<const char*>(data.data()), data.size() - 1),
                 &line);
    out->append(line);
    out->push_back('\n');
  } else if (v.value.type == REG_DWORD && data.size() == sizeof(DWORD)) {
    DWORD d = 0;
    std::memcpy(&d, data.data(), sizeof(DWORD));
    char buf[16];
    // A count of 31 gives dword:0000001f. That is 14 characters and the NUL, so 16 are enough.
    std::snprintf(buf, sizeof(buf), "dword:%08x", d);
    out->append(line);
    out->append(buf);
    out->push_back('\n');
  } else if (v.value.type == REG_BINARY) {
    AppendHex(line + "hex:", data, out);
  } else {
    char buf[24];
    std::snprintf(buf, sizeof(buf), "hex(%x):", v.value.type);
    AppendHex(line + buf, data, out);
  }
  return ERROR_SUCCESS;
}

// Writes the key's heading and values, a blank line, then each sub-key by recursion, so parents
// come before children. The order comes from the sorted lists the session returns. A failure
// leaves partial text in out; ExportText discards it.
[[nodiscard]] LONG ExportKey(Session& s, const View& view, const std::string& path,
                             std::string* out) {
  out->append("[").append(path).append("]\n");
  std::vector<ListedValue> values;
  if (LONG e = s.ListValues(view, &values)) return e;
  for (const ListedValue& v : values) {
    // Data is fetched one value at a time, so a key with many large values does not have them all
    // in memory together.
    std::vector<BYTE> data;
    if (LONG e = s.ReadData(v, &data)) return e;
    if (LONG e = AppendValue(v, data, out)) return e;
  }
  out->push_back('\n');
  std::vector<KeyEntry> keys;
  if (LONG e = s.ListKeys(view, &keys)) return e;
  for (const KeyEntry& k : keys) {
    if (HasLineBreak(k.name))
      return Fail(ERROR_INVALID_DATA, "registry export: key name with a line break under " +
                                          path + " cannot be written as REGEDIT4");
    View sub = view;
    // A merged view finds its key by path in each hive, as the ids differ between hives; a plain
    // view goes by the id alone.
    if (view.merged()) {
      sub.path.push_back(k.name);
    } else {
      sub.id = k.id;
    }
    if (LONG e = ExportKey(s, sub, path + "\\" + k.name, out)) return e;
  }
  return ERROR_SUCCESS;
}

}  // namespace

const char* RootName(HKEY root) {
  for (const RootText& r : kRoots)
    if (r.root == root) return r.name;
  return nullptr;
}

// Returns 0 for an unknown name, which ParseKeyPath turns into its error.
HKEY RootFromName(const std::string& name) {
  for (const RootText& r : kRoots)
    if (EqualsNoCase(name, r.name)) return r.root;
  return 0;
}

// Parses everything before opening a session, so a syntax error anywhere means no change at all
// and the store's lock is not held during parsing. *errorLine stays 0 when the failure belongs to
// no line, such as a hive that cannot be opened.
LONG ImportText(const std::string& text, int* errorLine) {
  return GuardMemory([&]() -> LONG {
    if (errorLine != nullptr) *errorLine = 0;
    std::vector<Op> ops;
    int line = 0;
    Parser parser(text);
    if (LONG e = parser.Parse(&ops, &line)) {
      if (errorLine != nullptr) *errorLine = line;
      return e;
    }
    Session s;
    // Operations may name any root in any order, so both writable hives are begun up front, in the
    // fixed order BeginBoth uses.
    if (LONG e = s.BeginBoth(true)) return e;
    // Returning here skips Commit, and the session's destructor rolls back what was applied.
    if (LONG e = Apply(s, ops, errorLine)) return e;
    return s.Commit();
  });
}

// Reads the whole tree within one session's read transactions, so changes made meanwhile do not
// mix into the text. *text is cleared first and filled only on success.
LONG ExportText(const std::string& keyPath, std::string* text) {
  return GuardMemory([&]() -> LONG {
    if (text == nullptr) return ERROR_INVALID_PARAMETER;
    text->clear();
    HKEY root = 0;
    std::vector<std::string> parts;
    if (LONG e = ParseKeyPath(keyPath, &root, &parts)) return e;
    Session s;
    View view;
    if (LONG e = s.RootView(root, &view)) return e;
    if (LONG e = s.Begin(view, false)) return e;
    // The heading uses the names as stored, whatever case the caller used.
    std::string path = RootName(root);
    // One component at a time, because the stored name of each key on the way is needed for the
    // heading.
    for (const std::string& part : parts) {
      View sub;
      if (LONG e = s.OpenSub(view, std::span<const std::string>(&part, 1), &sub)) return e;
      KeyEntry self;
      if (LONG e = s.ReadKey(sub, &self)) return e;
      // The path in a merged view still has the caller's spelling; lookups fold case, so replacing
      // it changes no result.
      if (sub.merged()) sub.path.back() = self.name;
      path += "\\" + self.name;
      view = std::move(sub);
    }
    std::string out(kHeader);
    out += "\n\n";
    if (LONG e = ExportKey(s, view, path, &out)) return e;
    *text = std::move(out);
    return ERROR_SUCCESS;
  });
}

}  // namespace kelvor::registry
