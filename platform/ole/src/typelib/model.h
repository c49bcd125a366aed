// The in-memory form of a loaded type library: flat tables with validated
// indices, as in the image, so that memory stays proportional to the image
// however its records refer to each other. Strings are held once, in
// UTF-16, and referred to by ordinal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <ole/interfaces.h>

namespace kelvor::typelib {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no string

struct TypeSpec {
  VARTYPE vt = VT_EMPTY;    // base type
  std::uint16_t depth = 0;  // VT_PTR levels above it
  HREFTYPE href = 0;        // VT_USERDEFINED: index into LibraryModel::refs
};

struct ParamDef {
  std::uint32_t name = kNone;
  USHORT flags = 0;
  TypeSpec type;
};

struct FuncDef {
  MEMBERID memid = 0;
  INVOKEKIND invkind = INVOKE_FUNC;
  std::uint32_t name = kNone;
  std::uint32_t doc = kNone;
  DWORD helpContext = 0;
  WORD flags = 0;
  TypeSpec ret;
  std::uint32_t firstParam = 0;
  std::uint32_t paramCount = 0;
};

struct VarDef {
  MEMBERID memid = 0;
  std::uint32_t name = kNone;
  std::uint32_t doc = kNone;
  DWORD helpContext = 0;
  VARKIND kind = VAR_CONST;
  WORD flags = 0;
  TypeSpec type;
  LONG value = 0;  // VAR_CONST
};

struct ImplDef {
  HREFTYPE ref = 0;
  INT flags = 0;
};

struct TypeDef {
  TYPEKIND kind = TKIND_ENUM;
  GUID guid{};
  std::uint32_t name = kNone;
  std::uint32_t doc = kNone;
  DWORD helpContext = 0;
  WORD flags = 0;
  WORD major = 0;
  WORD minor = 0;
  std::uint32_t firstFunc = 0, funcCount = 0;
  std::uint32_t firstVar = 0, varCount = 0;
  std::uint32_t firstImpl = 0, implCount = 0;
  TypeSpec alias;  // TKIND_ALIAS
};

enum class RefKind : std::uint32_t { Local = 0, Imported = 1 };

struct RefDef {
  RefKind kind = RefKind::Local;
  std::uint32_t target = 0;  // Local: type index; Imported: import index
  std::uint32_t name = kNone;  // Imported: the type's name in that library
};

struct ImportDef {
  GUID libid{};
  WORD major = 0;
  WORD minor = 0;
  std::uint32_t file = kNone;
};

struct LibraryModel {
  GUID libid{};
  WORD major = 0;
  WORD minor = 0;
  LCID lcid = 0;
  WORD flags = 0;
  std::uint32_t name = kNone;
  std::uint32_t doc = kNone;
  std::uint32_t helpFile = kNone;
  DWORD helpContext = 0;

  std::vector<std::u16string> strings;
  std::vector<ImportDef> imports;
  std::vector<RefDef> refs;
  std::vector<TypeDef> types;
  std::vector<FuncDef> funcs;
  std::vector<ParamDef> params;
  std::vector<VarDef> vars;
  std::vector<ImplDef> impls;

  const std::u16string& Str(std::uint32_t index) const {
    static const std::u16string kEmpty;
    return index < strings.size() ? strings[index] : kEmpty;
  }
};

// Parses and validates an image; on failure returns TYPE_E_UNSUPFORMAT or
// TYPE_E_INVDATAREAD and puts what was wrong, and where, in *diagnostic.
[[nodiscard]] HRESULT ParseImage(const std::uint8_t* data, std::size_t size, LibraryModel* out,
                                 std::string* diagnostic);

// The built-in stdole2 library's model.
LibraryModel BuildStdOleModel();

}  // namespace kelvor::typelib
