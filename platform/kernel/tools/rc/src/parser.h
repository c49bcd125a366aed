// Resource statements into resources: the language of the script (see
// ../README.md) over the token list the lexer made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <kernel/dialog_template.h>
#include <kernel/version.h>

#include "lexer.h"

namespace rc {

struct Resource {
  std::string type;  // "#6" for numbered types, else the custom name
  std::uint32_t id = 0;
  std::uint16_t language = 0;
  std::vector<std::uint8_t> data;
  std::string what;  // "STRINGTABLE", "ICON icon.ico": a comment in the output
  Location where;
};

class Parser {
 public:
  Parser(const Lexer& lexer, std::vector<Token> tokens) : m_lexer(lexer), m_tokens(std::move(tokens)) {}

  // Every resource of the script in script order; throws ScriptError.
  [[nodiscard]] std::vector<Resource> Run();
  // Files the resources embed, for the depfile.
  [[nodiscard]] const std::set<std::filesystem::path>& embeddedFiles() const { return m_embedded; }

 private:
  struct Style {
    std::int64_t set = 0;
    std::int64_t cleared = 0;  // NOT terms
    [[nodiscard]] DWORD Apply(DWORD defaults) const {
      return static_cast<DWORD>((defaults | static_cast<DWORD>(set)) & ~static_cast<DWORD>(cleared));
    }
  };

  const Token& Peek(std::size_t ahead = 0) const;
  const Token& Next();
  [[nodiscard]] bool IsKeyword(const Token& t, const char* keyword) const;
  [[nodiscard]] bool AcceptKeyword(const char* keyword);
  void Expect(Tok kind, const char* what);
  void ExpectComma(const char* before);
  [[nodiscard]] bool AcceptComma();
  std::string ExpectString(const char* what);
  std::string Strings(const char* what);  // adjacent literals joined

  std::int64_t Expression();
  Style StyleExpression();
  std::int64_t Or(Style* style);
  std::int64_t And();
  std::int64_t Add();
  std::int64_t Unary();
  std::int64_t Ranged(const char* what, std::int64_t low, std::int64_t high);
  SHORT Coordinate(const char* what);

  void SkipMemoryFlags();
  std::uint16_t LanguageArguments();
  void AddResource(Resource r);
  std::vector<std::uint8_t> ReadFile(const std::string& name, const Location& where);

  void StringTable(const Location& where);
  void Dialog(std::uint32_t id, bool extended, const Location& where);
  bool DialogControl(kelvor::DialogTemplate& dialog);
  void VersionInfo(std::uint32_t id, const Location& where);
  void StringFileInfo(kelvor::VersionInfo& v);
  void VarFileInfo(kelvor::VersionInfo& v);

  const Lexer& m_lexer;
  std::vector<Token> m_tokens;
  std::size_t m_pos = 0;
  std::uint16_t m_language = 0;  // LANG_NEUTRAL until a LANGUAGE statement
  std::vector<Resource> m_resources;
  std::map<std::tuple<std::string, std::uint32_t, std::uint16_t>, Location> m_seen;
  std::set<std::filesystem::path> m_embedded;
};

}  // namespace rc
