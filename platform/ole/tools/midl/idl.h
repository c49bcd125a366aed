// kelvor-midl internals: the tokens, the parsed library and the three
// stages (parse and check, write the image, write the C++ header). The
// syntax is described in README.md beside this file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ole/interfaces.h>

namespace kelvor::midl {

// A compile error at a place in the source; the tool prints
// "file:line: error: message" and fails. Stages throw it and only main
// catches it.
struct CompileError {
  std::string file;
  int line;
  std::string message;
};

enum class Tok { End, Ident, Number, String, Guid, Punct };

struct Token {
  Tok kind;
  std::string text;  // String: the unescaped contents; Punct: the character
  int line;
};

// True for unbraced GUID text, 8-4-4-4-12 hexadecimal digits.
bool IsGuidText(const std::string& text);
// Splits the whole source into tokens; comments are dropped.
std::vector<Token> Tokenize(const std::string& file, const std::string& text);

// A type as written (name and '*' count) and, after checking, what it is.
struct TypeUse {
  std::string name;
  int pointers = 0;
  int line = 0;
  // Resolved: the base vt (VT_USERDEFINED for named types) and the number of
  // VT_PTR levels above it.
  VARTYPE vt = VT_EMPTY;
  int depth = 0;
  int localType = -1;          // VT_USERDEFINED of this library: type index
  std::string importedName;    // VT_USERDEFINED of stdole2: the type's name
};

struct Doc {
  bool hasHelp = false;
  std::string help;
  std::uint32_t helpContext = 0;
};

struct Param {
  std::string name;
  TypeUse type;
  std::uint16_t flags = 0;  // PARAMFLAG_*
  int line = 0;
};

// A method or a property of a dispinterface.
struct Member {
  bool isProperty = false;
  std::string name;
  TypeUse type;  // result of a method, type of a property
  std::vector<Param> params;
  bool hasId = false;
  std::int32_t id = 0;
  INVOKEKIND invkind = INVOKE_FUNC;
  std::uint16_t flags = 0;  // FUNCFLAG_* or VARFLAG_*
  Doc doc;
  int line = 0;
};

struct Enumerator {
  std::string name;
  std::int32_t value = 0;
  Doc doc;
  int line = 0;
};

struct ImplRef {
  std::string name;
  std::int32_t flags = 0;  // IMPLTYPEFLAG_*
  int line = 0;
  int localType = -1;  // resolved
};

struct TypeDecl {
  TYPEKIND kind = TKIND_ENUM;
  std::string name;
  bool hasGuid = false;
  GUID guid{};
  Doc doc;
  std::uint16_t flags = 0;  // TYPEFLAG_*
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  int line = 0;
  std::vector<Member> members;          // TKIND_DISPATCH, declaration order
  std::vector<Enumerator> enumerators;  // TKIND_ENUM
  std::vector<ImplRef> impls;           // TKIND_COCLASS
};

struct Library {
  std::string file;
  int line = 0;
  std::string name;
  GUID guid{};
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint32_t lcid = 0;
  std::uint16_t flags = 0;  // LIBFLAG_*
  Doc doc;
  bool hasHelpFile = false;
  std::string helpFile;
  bool importsStdole = false;
  std::vector<TypeDecl> types;  // declaration order
};

// Parses and checks one source; throws CompileError.
Library Parse(const std::string& file, const std::string& text);
// The binary image of a checked library; throws CompileError when it is
// beyond the image format's limits.
std::vector<std::uint8_t> WriteImage(const Library& lib);
// The C++ header for hosts; sourceName is named in its first comment.
std::string WriteHeader(const Library& lib, const std::string& sourceName);

}  // namespace kelvor::midl
