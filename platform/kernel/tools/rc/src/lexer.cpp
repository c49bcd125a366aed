/*
 * Turns a resource script into one flat token list that ends in Eof, running a small preprocessor
 * on the way. Run starts ReadFile, which checks the text, strips comments, joins continued lines
 * and hands each logical line either to Directive or to Tokenize and then Emit. An #include makes
 * Directive call ReadFile again, so nested files share the defines, the stack of conditionals and
 * the result, and their tokens land in place of the directive. Problems are thrown as ScriptError
 * with the location they belong to.
 */
#include "lexer.h"

#include <cctype>
#include <fstream>
#include <sstream>

#include <kernel/text.h>

#include "rc_limits.h"

namespace rc {
namespace fs = std::filesystem;

namespace {

// The cast keeps bytes of UTF-8 text from reaching the ctype functions as negative values, for
// which they are undefined.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Only a is folded, so b must be given in upper case.
bool EqualNoCase(const std::string& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
  return true;
}

// Replaces comments by spaces, keeping newlines so line numbers stay true,
// and leaving string literals alone.
std::string StripComments(const std::string& text, const std::string& file) {
  std::string out;
  out.reserve(text.size());
  int line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\n') ++line;
    // Literals are copied whole so that "a//b" keeps its slashes. The rules for where a literal
    // ends must match those in ReadString, or text inside a string could be taken for a comment.
    if (c == '"') {
      out += c;
      for (++i; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n') break;  // unterminated; the tokenizer reports it
        // A backslash and the character after it are copied together, so \" does not end the
        // literal.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
          out += text[++i];
        } else if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            out += text[++i];
          } else {
            break;
          }
        }
      }
      // An unterminated literal stopped on its newline, which is already in out; only the count is
      // missing.
      if (i < text.size() && text[i] == '\n') ++line;
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
      // The newline is put back because the skip loop stopped on it. A backslash at the end of a
      // // comment is dropped with the comment, so it does not join the next line.
      if (i < text.size()) {
        out += '\n';
        ++line;
      }
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      // Kept so that an unclosed comment is reported where it opens, not at the end of the file.
      int startLine = line;
      i += 2;
      while (i + 1 < text.size() && !(text[i] == '*' && text[i + 1] == '/')) {
        if (text[i] == '\n') {
          out += '\n';
          ++line;
        }
        ++i;
      }
      if (i + 1 >= text.size()) throw ScriptError({file, startLine}, "comment not closed");
      // Moves from the '*' to the '/'; the loop's own step then passes it.
      ++i;
      out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes a string literal starting at line[i] == '"'; leaves i after it.
std::string ReadString(const std::string& line, std::size_t& i, const Location& where) {
  std::string out;
  ++i;
  while (true) {
    if (i >= line.size() || line[i] == '\n') throw ScriptError(where, "string not closed on its line");
    char c = line[i++];
    if (c == '"') {
      if (i < line.size() && line[i] == '"') {  // "" stands for one quote
        out += '"';
        ++i;
        continue;
      }
      break;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= line.size()) throw ScriptError(where, "string not closed on its line");
    // Saved for the messages below, because DecodeCEscape moves i past this character.
    const char e = line[i];
    switch (kelvor::DecodeCEscape(line, i, out, /*allowNul=*/false)) {
      case kelvor::EscapeFault::None:
        break;
      case kelvor::EscapeFault::NoHexDigits:
        throw ScriptError(where, "\\x without hex digits");
      case kelvor::EscapeFault::ShortUnicode:
        throw ScriptError(where, std::string("\\") + e + " needs " + std::to_string(e == 'u' ? 4 : 8) +
                                     " hex digits");
      case kelvor::EscapeFault::NoCharacter:
        throw ScriptError(where, "\\" + std::string(1, e) + " names no character");
      case kelvor::EscapeFault::OctalTooLarge:
        throw ScriptError(where, "octal escape past 0377");
      case kelvor::EscapeFault::Unknown:
        throw ScriptError(where, std::string("unknown escape \\") + e);
    }
  }
  // Checked on the whole string, since several escapes can build one character: "\xC3\xA9" is
  // valid although neither byte is valid alone.
  if (!kelvor::IsValidUtf8(out)) throw ScriptError(where, "string is not valid UTF-8 (check \\x and octal escapes)");
  return out;
}

// Locations are left out on purpose of comparison: two definitions of a macro in different places
// count as equal when their tokens match.
bool SameTokens(const std::vector<Token>& a, const std::vector<Token>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].text != b[i].text || a[i].number != b[i].number) return false;
  return true;
}

}  // namespace

std::vector<Token> Lexer::Tokenize(const std::string& line, const Location& where) const {
  std::vector<Token> out;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    Token t;
    t.where = where;
    // L is a prefix only when the quote follows directly; otherwise it begins an identifier.
    if (c == '"' || (c == 'L' && i + 1 < line.size() && line[i + 1] == '"')) {
      if (c == 'L') ++i;  // wide literals are the same text here
      t.kind = Tok::String;
      t.text = ReadString(line, i, where);
    } else if (IsIdentStart(c)) {
      std::size_t start = i;
      while (i < line.size() && IsIdentChar(line[i])) ++i;
      t.kind = Tok::Ident;
      t.text = line.substr(start, i - start);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t start = i;
      std::uint64_t v = 0;
      if (c == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
        i += 2;
        if (i >= line.size() || HexValue(line[i]) < 0) throw ScriptError(where, "0x without hex digits");
        while (i < line.size() && HexValue(line[i]) >= 0) {
          v = v * 16 + static_cast<std::uint64_t>(HexValue(line[i++]));
          // Tested after each digit, so v is at most 32 bits wide before the next multiplication
          // and cannot overflow its 64 bits.
          if (v > 0xFFFFFFFFull) throw ScriptError(where, "number " + line.substr(start, i - start) + "... is past 32 bits");
        }
      } else {
        // 010 is refused, as it could be meant as 8 or as 10. A single 0 is fine.
        if (c == '0' && i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1])))
          throw ScriptError(where, "octal numbers are not supported: " + line.substr(start, 4));
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
          v = v * 10 + static_cast<std::uint64_t>(line[i++] - '0');
          if (v > 0xFFFFFFFFull) throw ScriptError(where, "number is past 32 bits");
        }
      }
      while (i < line.size() && (line[i] == 'L' || line[i] == 'l' || line[i] == 'U' || line[i] == 'u')) ++i;
      // Once the L and U suffixes are skipped, a letter or digit still attached is an error: 12ab
      // is reported as "bad number 12a".
      if (i < line.size() && IsIdentChar(line[i]))
        throw ScriptError(where, "bad number " + line.substr(start, i - start + 1));
      t.kind = Tok::Number;
      // Holds 0 to 0xFFFFFFFF. A sign is not part of the number, so -1 arrives as Minus followed
      // by 1.
      t.number = static_cast<std::int64_t>(v);
    } else {
      ++i;
      switch (c) {
        case ',': t.kind = Tok::Comma; break;
        case '|': t.kind = Tok::Pipe; break;
        case '&': t.kind = Tok::Amp; break;
        case '+': t.kind = Tok::Plus; break;
        case '-': t.kind = Tok::Minus; break;
        case '~': t.kind = Tok::Tilde; break;
        case '(': t.kind = Tok::LParen; break;
        case ')': t.kind = Tok::RParen; break;
        // Braces get the same kinds that Emit gives to BEGIN and END, so the two spellings are
        // equal from here on.
        case '{': t.kind = Tok::Begin; break;
        case '}': t.kind = Tok::End; break;
        default:
          throw ScriptError(where, std::string("unexpected character '") + c + "'");
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Appends a token to the result, replacing a macro name by its tokens, each of which is expanded
// in turn. expanding holds the names being replaced on the current path. With A defined as B and B
// as A, an A becomes B and then A again, which is now in the set and is emitted as a plain
// identifier.
void Lexer::Emit(const Token& t, std::set<std::string>& expanding, int depth) {
  if (t.kind == Tok::Ident) {
    auto it = m_defines.find(t.text);
    if (it != m_defines.end() && !expanding.count(t.text)) {
      if (depth >= kMaxMacroDepth) throw ScriptError(t.where, "macros nest deeper than " + std::to_string(kMaxMacroDepth));
      expanding.insert(t.text);
      for (Token inner : it->second.tokens) {
        // Errors found later then point at the place of use, not at the #define.
        inner.where = t.where;
        Emit(inner, expanding, depth + 1);
      }
      // Removed again so that a second use of the name on the same line is expanded too.
      expanding.erase(t.text);
      return;
    }
    // Reached only when no macro was expanded, so a script's own define named BEGIN or END takes
    // precedence.
    if (EqualNoCase(t.text, "BEGIN") || EqualNoCase(t.text, "END")) {
      Token k = t;
      k.kind = EqualNoCase(t.text, "BEGIN") ? Tok::Begin : Tok::End;
      m_result.tokens.push_back(std::move(k));
      return;
    }
  }
  m_result.tokens.push_back(t);
}

fs::path Lexer::Resolve(const std::string& name, const Location& where, bool besideFirst) const {
  std::vector<fs::path> tried;
  fs::path p(name);
  if (p.is_absolute()) {
    tried.push_back(p);
  } else {
    // The quoted form looks beside the including file first; the <> form uses only the include
    // directories, in their given order.
    if (besideFirst) tried.push_back(fs::path(where.file).parent_path() / p);
    for (const fs::path& dir : m_includeDirs) tried.push_back(dir / p);
  }
  std::string list;
  for (const fs::path& candidate : tried) {
    std::error_code ec;
    // The error code overloads are used so that a path that cannot be examined counts as not found
    // and the next candidate is tried.
    if (fs::is_regular_file(candidate, ec)) return fs::absolute(candidate, ec).lexically_normal();
    list += (list.empty() ? "" : ", ") + candidate.string();
  }
  throw ScriptError(where, "cannot find '" + name + "' (looked for " + (list.empty() ? "nothing" : list) + ")");
}

void Lexer::Directive(const std::string& line, const Location& where, int depth) {
  // ReadFile calls this only for lines whose first non-blank character is '#', so the search
  // succeeds.
  std::size_t i = line.find('#') + 1;
  while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
  std::size_t start = i;
  while (i < line.size() && IsIdentChar(line[i])) ++i;
  const std::string name = line.substr(start, i - start);
  std::string rest = line.substr(i);
  auto restTokens = [&] { return Tokenize(rest, where); };
  auto singleName = [&](const char* directive) {
    std::vector<Token> t = restTokens();
    if (t.size() != 1 || t[0].kind != Tok::Ident) throw ScriptError(where, std::string("#") + directive + " needs one name");
    return t[0].text;
  };

  // Conditionals are handled before the Active() test because they must be counted inside skipped
  // blocks too; otherwise an inner #endif would close the outer block.
  if (name == "ifdef" || name == "ifndef") {
    bool parent = Active();
    bool defined = m_defines.count(singleName(name.c_str())) != 0;
    // The parent's state is stored so that #else cannot revive a block inside a skipped one: with
    // parent false, both branches stay inactive.
    m_conditionals.push_back({parent && (name == "ifdef" ? defined : !defined), parent, false, where});
    return;
  }
  if (name == "else") {
    if (m_conditionals.empty()) throw ScriptError(where, "#else without #ifdef");
    Conditional& c = m_conditionals.back();
    if (c.seenElse) throw ScriptError(where, "second #else");
    c.seenElse = true;
    c.active = c.parentActive && !c.active;
    return;
  }
  if (name == "endif") {
    if (m_conditionals.empty()) throw ScriptError(where, "#endif without #ifdef");
    m_conditionals.pop_back();
    return;
  }
  // Refused even inside skipped blocks, since an #if that is not pushed would leave its #endif to
  // close the wrong conditional.
  if (name == "if" || name == "elif")
    throw ScriptError(where, "#" + name + " is not supported (use #ifdef, #ifndef, #else)");
  // From here on directives are ignored in an inactive branch, including #error and unknown names.
  if (!Active()) return;

  if (name == "include") {
    // The name is cut from the raw text, not tokenized, so backslashes in a path are not read as
    // escapes.
    std::size_t a = rest.find_first_not_of(" \t");
    if (a == std::string::npos) throw ScriptError(where, "#include needs a file name");
    char open = rest[a];
    char close = open == '<' ? '>' : '"';
    std::size_t b = rest.find(close, a + 1);
    if ((open != '"' && open != '<') || b == std::string::npos)
      throw ScriptError(where, "#include needs \"file\" or <file>");
    if (rest.find_first_not_of(" \t\r", b + 1) != std::string::npos)
      throw ScriptError(where, "text after the #include file name");
    std::string file = rest.substr(a + 1, b - a - 1);
    if (open == '<' && m_includeDirs.empty())
      throw ScriptError(where, "<" + file + "> not found: there are no system headers; the style, language and "
                               "version names are built in, other defines need a \"file\" of your own");
    // The quoted form passes true for besideFirst. The depth grows with each nested file, and
    // ReadFile refuses it past the limit.
    ReadFile(Resolve(file, where, open == '"'), where, depth + 1);
    return;
  }
  if (name == "define") {
    std::size_t a = rest.find_first_not_of(" \t");
    if (a == std::string::npos || !IsIdentStart(rest[a])) throw ScriptError(where, "#define needs a name");
    std::size_t b = a;
    while (b < rest.size() && IsIdentChar(rest[b])) ++b;
    std::string macro = rest.substr(a, b - a);
    // Only a parenthesis directly after the name makes a macro function-like; #define A (1) has a
    // space and is an ordinary body.
    if (b < rest.size() && rest[b] == '(')
      throw ScriptError(where, "function-like macro " + macro + " is not supported");
    // The body is tokenized now but expanded at each use, so it may name macros that are defined
    // later.
    Define d{Tokenize(rest.substr(b), where), where};
    auto it = m_defines.find(macro);
    // Repeating a definition with the same tokens is allowed, which lets a file of defines be
    // included twice.
    if (it != m_defines.end() && !SameTokens(it->second.tokens, d.tokens))
      throw ScriptError(where, macro + " redefined (first defined at " + it->second.where.file + ":" +
                                   std::to_string(it->second.where.line) + ")");
    m_defines[macro] = std::move(d);
    return;
  }
  if (name == "undef") {
    // Erasing a name that is not defined does nothing, as in C.
    m_defines.erase(singleName("undef"));
    return;
  }
  if (name == "pragma") {
    std::vector<Token> t = restTokens();
    if (t.size() == 1 && t[0].kind == Tok::Ident && t[0].text == "once") {
      std::error_code ec;
      // Stored in the canonical form that ReadFile looks up, so the file is recognised when it is
      // reached by another path.
      m_onceFiles.insert(fs::weakly_canonical(where.file, ec));
      return;
    }
    if (t.size() == 4 && t[0].kind == Tok::Ident && t[0].text == "code_page" && t[1].kind == Tok::LParen &&
        t[3].kind == Tok::RParen) {
      if (t[2].kind == Tok::Number && t[2].number == 65001) return;
      throw ScriptError(where, "scripts are read as UTF-8; only code_page(65001) is accepted");
    }
    throw ScriptError(where, "unknown #pragma" + rest);
  }
  if (name == "error") throw ScriptError(where, "#error" + rest);
  throw ScriptError(where, "unknown directive #" + name);
}

void Lexer::ReadFile(const fs::path& file, const Location& includedFrom, int depth) {
  if (depth > kMaxIncludeDepth)
    throw ScriptError(includedFrom, "includes nest deeper than " + std::to_string(kMaxIncludeDepth));
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(file, ec);
  if (m_onceFiles.count(canonical)) return;
  // Binary mode leaves CRLF line ends as they are; the carriage return is removed when lines are
  // split below.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ScriptError(includedFrom, "cannot read " + file.string());
  std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size > kMaxScriptBytes)
    throw ScriptError(includedFrom, file.string() + " is larger than " + std::to_string(kMaxScriptBytes) + " bytes");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  m_result.dependencies.insert(fs::absolute(file, ec).lexically_normal());
  // A byte order mark would otherwise stand before the first token and be reported as an
  // unexpected character.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  const std::string name = file.string();
  if (!kelvor::IsValidUtf8(text)) {
    // Name the first line that is not UTF-8.
    std::size_t lineStart = 0;
    int line = 1;
    // Runs one past the last byte so that a final line without a newline is tested too.
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
      if (pos == text.size() || text[pos] == '\n') {
        if (!kelvor::IsValidUtf8(std::string_view(text).substr(lineStart, pos - lineStart)))
          throw ScriptError({name, line}, "line is not valid UTF-8");
        lineStart = pos + 1;
        ++line;
      }
    }
  }
  text = StripComments(text, name);

  // Remembered so that the test at the end sees only conditionals opened in this file, not those
  // of the including ones.
  const std::size_t conditionalDepth = m_conditionals.size();
  std::size_t pos = 0;
  int line = 1;
  while (pos < text.size()) {
    int first = line;
    std::string logical;
    // Join lines ending in a backslash.
    while (pos < text.size()) {
      std::size_t nl = text.find('\n', pos);
      std::string physical = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? text.size() : nl + 1;
      ++line;
      // Removed before the backslash test; in a CRLF file the backslash would otherwise not be the
      // last character and the lines would not be joined.
      if (!physical.empty() && physical.back() == '\r') physical.pop_back();
      if (!physical.empty() && physical.back() == '\\') {
        physical.pop_back();
        logical += physical + ' ';
        continue;
      }
      logical += physical;
      break;
    }
    Location where{name, first};
    std::size_t firstChar = logical.find_first_not_of(" \t");
    if (firstChar != std::string::npos && logical[firstChar] == '#') {
      Directive(logical, where, depth);
      continue;
    }
    // Skipped lines are not tokenized, so they may hold text that is no valid script. Comments and
    // UTF-8 were checked for the whole file before this point.
    if (!Active()) continue;
    // Shared by all tokens of the line; Emit removes each name it adds, so the set is empty again
    // between tokens.
    std::set<std::string> expanding;
    for (const Token& t : Tokenize(logical, where)) Emit(t, expanding, 0);
  }
  if (m_conditionals.size() > conditionalDepth)
    throw ScriptError(m_conditionals.back().where, "#ifdef not closed by #endif in this file");
}

LexResult Lexer::Run(const fs::path& script) {
  ReadFile(script, Location{script.string(), 0}, 0);
  Token eof;
  eof.kind = Tok::Eof;
  // Eof takes the place of the last token, which may be in an included file, so a message about an
  // unexpected end points at real text.
  eof.where = m_result.tokens.empty() ? Location{script.string(), 1} : m_result.tokens.back().where;
  m_result.tokens.push_back(eof);
  // The result is moved out, so a Lexer is meant for one Run; the defines and once-files of that
  // run stay in the object.
  return std::move(m_result);
}

}  // namespace rc
