// The types of the standard OLE library (stdole2) that other libraries may
// name. kelvor-midl resolves imported names against this list and the
// runtime's built-in stdole2 is built from it, so the two cannot disagree.
#pragma once

#include <cstdint>
#include <string_view>

#include <ole/interfaces.h>
#include <ole/typelib.h>

namespace kelvor::stdole {

inline constexpr std::string_view kFileName = "stdole2.tlb";
inline constexpr std::string_view kLibraryName = "stdole";
inline constexpr GUID kLibid = kLibidStdOle2;
inline constexpr WORD kMajor = 2;
inline constexpr WORD kMinor = 0;

struct TypeName {
  std::string_view name;
  TYPEKIND kind;
  VARTYPE aliasOf;  // TKIND_ALIAS: the aliased type; VT_EMPTY otherwise
};

// Declaration order of the built-in library.
inline constexpr TypeName kTypes[] = {
    {"IUnknown", TKIND_INTERFACE, VT_EMPTY},
    {"IDispatch", TKIND_INTERFACE, VT_EMPTY},
    {"OLE_HANDLE", TKIND_ALIAS, VT_I4},
    {"OLE_COLOR", TKIND_ALIAS, VT_UI4},
    {"OLE_XPOS_PIXELS", TKIND_ALIAS, VT_I4},
    {"OLE_YPOS_PIXELS", TKIND_ALIAS, VT_I4},
    {"OLE_XSIZE_PIXELS", TKIND_ALIAS, VT_I4},
    {"OLE_YSIZE_PIXELS", TKIND_ALIAS, VT_I4},
    {"OLE_XSIZE_HIMETRIC", TKIND_ALIAS, VT_I4},
    {"OLE_YSIZE_HIMETRIC", TKIND_ALIAS, VT_I4},
    {"IPictureDisp", TKIND_DISPATCH, VT_EMPTY},
};

inline const TypeName* Find(std::string_view name) {
  for (const TypeName& t : kTypes)
    if (t.name == name) return &t;
  return nullptr;
}

}  // namespace kelvor::stdole
