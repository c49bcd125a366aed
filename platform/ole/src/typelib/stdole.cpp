// The built-in standard OLE library (stdole2). It describes what libraries
// here import from it: the identities and inheritance of IUnknown and
// IDispatch (not their vtable methods, which no automation client walks),
// the picture dispinterface with its properties, and the OLE_ aliases.
#include <iterator>

#include <kernel/text.h>

#include "typelib/library.h"
#include "typelib/stdole_names.h"

namespace kelvor::typelib {
namespace {

class Builder {
 public:
  std::uint32_t Str(std::string_view s) {
    m.strings.push_back(Utf8ToUtf16(s));
    return static_cast<std::uint32_t>(m.strings.size() - 1);
  }
  std::uint32_t IndexOf(std::string_view name) const {
    for (std::uint32_t i = 0; i < std::size(stdole::kTypes); ++i)
      if (stdole::kTypes[i].name == name) return i;
    return kNone;
  }
  HREFTYPE Ref(std::string_view typeName) {
    const std::uint32_t target = IndexOf(typeName);
    for (std::uint32_t i = 0; i < m.refs.size(); ++i)
      if (m.refs[i].target == target) return i;
    m.refs.push_back({RefKind::Local, target, kNone});
    return static_cast<HREFTYPE>(m.refs.size() - 1);
  }

  LibraryModel m;
};

struct PictureProperty {
  const char* name;
  MEMBERID id;
  const char* type;  // a stdole alias, or nullptr for short
};
// IPictureDisp's properties; only hPal can be set.
constexpr PictureProperty kPictureProperties[] = {
    {"Handle", 0, "OLE_HANDLE"}, {"hPal", 2, "OLE_HANDLE"},          {"Type", 3, nullptr},
    {"Width", 4, "OLE_XSIZE_HIMETRIC"}, {"Height", 5, "OLE_YSIZE_HIMETRIC"},
};

}  // namespace

LibraryModel BuildStdOleModel() {
  Builder b;
  LibraryModel& m = b.m;
  m.libid = stdole::kLibid;
  m.major = stdole::kMajor;
  m.minor = stdole::kMinor;
  m.lcid = 0;
  m.name = b.Str(stdole::kLibraryName);
  m.doc = b.Str("OLE Automation");
  for (const stdole::TypeName& t : stdole::kTypes) {
    TypeDef d;
    d.kind = t.kind;
    d.name = b.Str(t.name);
    d.firstFunc = static_cast<std::uint32_t>(m.funcs.size());
    d.firstVar = static_cast<std::uint32_t>(m.vars.size());
    d.firstImpl = static_cast<std::uint32_t>(m.impls.size());
    if (t.kind == TKIND_ALIAS) d.alias.vt = t.aliasOf;
    if (t.name == "IUnknown") {
      d.guid = IID_IUnknown;
      d.flags = TYPEFLAG_FHIDDEN;
    } else if (t.name == "IDispatch") {
      d.guid = IID_IDispatch;
      m.impls.push_back({b.Ref("IUnknown"), 0});
    } else if (t.name == "IPictureDisp") {
      d.guid = IID_IPictureDisp;
      d.flags = TYPEFLAG_FDISPATCHABLE;
      m.impls.push_back({b.Ref("IDispatch"), 0});
      for (const PictureProperty& p : kPictureProperties) {
        VarDef v;
        v.memid = p.id;
        v.name = b.Str(p.name);
        v.kind = VAR_DISPATCH;
        v.flags = p.id == 2 ? 0 : VARFLAG_FREADONLY;
        if (p.type) {
          v.type.vt = VT_USERDEFINED;
          v.type.href = b.Ref(p.type);
        } else {
          v.type.vt = VT_I2;
        }
        m.vars.push_back(v);
      }
    }
    d.varCount = static_cast<std::uint32_t>(m.vars.size()) - d.firstVar;
    d.implCount = static_cast<std::uint32_t>(m.impls.size()) - d.firstImpl;
    m.types.push_back(d);
  }
  return m;
}

TypeLibrary* StdOleLibrary() {
  // Never released: type infos of every library may point into it for the
  // whole process.
  static TypeLibrary* const lib = TypeLibrary::Create(BuildStdOleModel());
  return lib;
}

}  // namespace kelvor::typelib
