// Tokens of the interface-definition language.
#include <cctype>

#include "idl.h"

namespace kelvor::midl {
namespace {

// Turns source text into a flat list of tokens in one pass from left to right, with no knowledge
// of the grammar. Tokenize tries the token forms in a fixed order at the current position, and the
// small character tests decide where a name, number or GUID begins and ends. Newlines are counted
// on the way, so that tokens and errors carry their line. The first problem throws CompileError,
// so a caller gets a complete list or none.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
// The cast matters in these helpers: the cctype functions are undefined for negative values, which
// bytes above 0x7F have where char is signed.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Unbraced GUID text: 8-4-4-4-12 hexadecimal digits. It is recognised as one
// token because its pieces would otherwise lex as numbers, names and minuses.
bool LooksLikeGuid(const std::string& s, std::size_t at) {
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  std::size_t p = at;
  for (int g = 0; g < 5; ++g) {
    if (g > 0) {
      if (p >= s.size() || s[p] != '-') return false;
      ++p;
    }
    for (int i = 0; i < kGroups[g]; ++i, ++p)
      if (p >= s.size() || !IsHex(s[p])) return false;
  }
  // A GUID may not run on into a longer word, so a 13th digit in the last group makes the match
  // fail.
  return p >= s.size() || !IsIdentChar(s[p]);
}

}  // namespace

// The length test is needed because LooksLikeGuid accepts text that goes on after the GUID; 32
// digits and 4 hyphens make 36.
bool IsGuidText(const std::string& text) { return text.size() == 36 && LooksLikeGuid(text, 0); }

std::vector<Token> Tokenize(const std::string& file, const std::string& text) {
  std::vector<Token> out;
  int line = 1;
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto fail = [&](int at, const std::string& msg) { throw CompileError{file, at, msg}; };

  while (i < n) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const int start = line;
      i += 2;
      while (i < n && !(text[i] == '*' && i + 1 < n && text[i + 1] == '/')) {
        if (text[i] == '\n') ++line;
        ++i;
      }
      // Reports the line where the comment opened, since line has moved on by now.
      if (i >= n) fail(start, "unterminated comment");
      i += 2;
      continue;
    }
    // Must come before names and numbers: a GUID can start with a letter or a digit and would be
    // split at its first hyphen.
    if (IsHex(c) && LooksLikeGuid(text, i)) {
      out.push_back({Tok::Guid, text.substr(i, 36), line});
      i += 36;
      continue;
    }
    if (IsIdentStart(c)) {
      std::size_t j = i;
      while (j < n && IsIdentChar(text[j])) ++j;
      out.push_back({Tok::Ident, text.substr(i, j - i), line});
      i = j;
      continue;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      // Decimal or 0x hexadecimal; "1.0" stays one token for version().
      std::size_t j = i;
      if (c == '0' && j + 1 < n && (text[j + 1] == 'x' || text[j + 1] == 'X')) {
        j += 2;
        while (j < n && IsHex(text[j])) ++j;
      } else {
        while (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        // The dot is taken only with a digit after it, so "1." yields the number 1 and then fails
        // on the dot.
        if (j + 1 < n && text[j] == '.' && std::isdigit(static_cast<unsigned char>(text[j + 1]))) {
          ++j;
          while (j < n && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        }
      }
      if (j < n && IsIdentChar(text[j])) fail(line, "malformed number or uuid '" + text.substr(i, j + 1 - i) + "'");
      out.push_back({Tok::Number, text.substr(i, j - i), line});
      i = j;
      continue;
    }
    if (c == '"') {
      std::string s;
      ++i;
      for (;;) {
        if (i >= n || text[i] == '\n') fail(line, "unterminated string");
        const char d = text[i++];
        if (d == '"') break;
        if (d != '\\') {
          s += d;
          continue;
        }
        if (i >= n) fail(line, "unterminated string");
        const char e = text[i++];
        switch (e) {
          case 'n': s += '\n'; break;
          case 't': s += '\t'; break;
          case 'r': s += '\r'; break;
          case '\\': s += '\\'; break;
          case '"': s += '"'; break;
          default: fail(line, std::string("unknown escape '\\") + e + "' in string");
        }
      }
      out.push_back({Tok::String, std::move(s), line});
      continue;
    }
    static const std::string kPunct = "[](){};,=:*-";
    if (kPunct.find(c) != std::string::npos) {
      out.push_back({Tok::Punct, std::string(1, c), line});
      ++i;
      continue;
    }
    if (c == '#') fail(line, "preprocessor lines are not supported");
    if (std::isprint(static_cast<unsigned char>(c)))
      fail(line, std::string("unexpected character '") + c + "'");
    static const char kHex[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    fail(line, std::string("unexpected byte 0x") + kHex[byte >> 4] + kHex[byte & 15]);
  }
  // Keeps the list from being empty, which the parser's Peek relies on.
  out.push_back({Tok::End, "", line});
  return out;
}

}  // namespace kelvor::midl
