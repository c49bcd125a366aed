// Reading a script: comments, the preprocessor (#include, #define, #undef,
// #ifdef/#ifndef/#else/#endif, #pragma) and tokens, with object-like macros
// expanded as tokens are produced. The result is one flat token list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "script_error.h"

namespace rc {

enum class Tok { Ident, Number, String, Comma, Pipe, Amp, Plus, Minus, Tilde, LParen, RParen, Begin, End, Eof };

struct Token {
  Tok kind = Tok::Eof;
  std::string text;          // identifier name, or decoded UTF-8 string value
  std::int64_t number = 0;
  Location where;
};

struct LexResult {
  std::vector<Token> tokens;  // ends with one Eof
  std::set<std::filesystem::path> dependencies;  // every file read, for the depfile
};

class Lexer {
 public:
  explicit Lexer(std::vector<std::filesystem::path> includeDirs) : m_includeDirs(std::move(includeDirs)) {}

  // Reads script and everything it includes; throws ScriptError.
  [[nodiscard]] LexResult Run(const std::filesystem::path& script);

  // Finds a file named by a script line: beside the file that names it, then
  // in the include folders. Throws ScriptError when there is none.
  [[nodiscard]] std::filesystem::path Resolve(const std::string& name, const Location& where,
                                              bool besideFirst = true) const;

 private:
  struct Define {
    std::vector<Token> tokens;
    Location where;
  };
  struct Conditional {
    bool active;        // this branch is taken
    bool parentActive;  // the enclosing branch is taken
    bool seenElse;
    Location where;
  };

  void ReadFile(const std::filesystem::path& file, const Location& includedFrom, int depth);
  void Directive(const std::string& line, const Location& where, int depth);
  std::vector<Token> Tokenize(const std::string& line, const Location& where) const;
  void Emit(const Token& t, std::set<std::string>& expanding, int depth);
  [[nodiscard]] bool Active() const { return m_conditionals.empty() || m_conditionals.back().active; }

  std::vector<std::filesystem::path> m_includeDirs;
  std::map<std::string, Define> m_defines;
  std::vector<Conditional> m_conditionals;
  std::set<std::filesystem::path> m_onceFiles;
  LexResult m_result;
};

}  // namespace rc
