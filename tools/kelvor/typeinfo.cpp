/*
 * Turns COM type information into plain structs that outlive the ITypeInfo they came from.
 * ReadMembers walks the functions and then the variables of a type, and passes each declared type
 * through Resolve, which follows pointers, aliases and interfaces down to one VARTYPE plus a
 * by-reference flag. CallShape and PutShape then search the resulting vector by DISPID, in a fixed
 * order of kinds. Descriptors obtained from the ITypeInfo are released here after their contents
 * have been copied out.
 */
#include "typeinfo.h"

#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/typelib.h>

namespace kelvor::host {
namespace {

// Aliases of aliases and pointers to pointers end within a few levels in
// any real library; the bound stops a malformed one from recursing forever.
constexpr int kMaxTypeDepth = 8;

// Member names plus their parameters' names; members declare at most 16.
constexpr UINT kMaxNames = 32;

const char* BaseName(VARTYPE vt) {
  switch (vt) {
    case VT_I1: return "char";
    case VT_UI1: return "unsigned char";
    case VT_I2: return "short";
    case VT_UI2: return "unsigned short";
    case VT_I4: return "long";
    case VT_UI4: return "unsigned long";
    case VT_I8: return "int64";
    case VT_UI8: return "uint64";
    case VT_INT: return "int";
    case VT_UINT: return "unsigned int";
    case VT_INT_PTR: return "LONG_PTR";
    case VT_UINT_PTR: return "ULONG_PTR";
    case VT_R4: return "float";
    case VT_R8: return "double";
    case VT_CY: return "CURRENCY";
    case VT_DATE: return "DATE";
    case VT_BSTR: return "BSTR";
    case VT_DISPATCH: return "IDispatch*";
    case VT_ERROR: return "SCODE";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_UNKNOWN: return "IUnknown*";
    case VT_VOID: return "void";
    case VT_HRESULT: return "HRESULT";
    default: return nullptr;
  }
}

// Narrower than BaseName: void and HRESULT have a name to print but no value to build, so a
// function declared to return HRESULT gets a result with known false.
bool Makeable(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT: case VT_INT_PTR: case VT_UINT_PTR:
    case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR: case VT_DISPATCH:
    case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

// As ValueType, plus whether the type is an interface itself (used only
// through a pointer, which then is the by-value object argument).
struct Resolved {
  // The interfaceItself flag lives only between one Resolve level and the pointer level above it;
  // ResolveType drops it.
  ValueType type;
  bool interfaceItself = false;
};

// Recurses once per pointer or alias level. For IPictureDisp** the innermost level sets
// interfaceItself, the first pointer yields VT_DISPATCH by value, and the second sets byRef. For
// long** the second pointer finds byRef already set and gives up with known false. The name gains
// one asterisk per pointer in either case.
Resolved Resolve(ITypeInfo* owner, const TYPEDESC& td, int depth) {
  Resolved r;
  if (depth > kMaxTypeDepth) {
    r.type.name = "?";
    return r;
  }
  if (td.vt == VT_PTR) {
    if (!td.lptdesc) {
      r.type.name = "?*";
      return r;
    }
    Resolved inner = Resolve(owner, *td.lptdesc, depth + 1);
    r.type = inner.type;
    r.type.name += "*";
    // Tested before the others because an interface pointer is itself the value. The flag is not
    // copied to r, so a further pointer counts as an ordinary reference.
    if (inner.interfaceItself) {
      r.type.byRef = false;  // IPictureDisp*: the object itself
    } else if (!inner.type.known || inner.type.byRef) {
      r.type.known = false;  // pointers to pointers of plain values
    } else {
      r.type.byRef = true;
    }
    return r;
  }
  if (td.vt == VT_USERDEFINED) {
    kelvor::ComPtr<ITypeInfo> ref;
    // An hreftype has meaning only relative to the type information that holds it, hence the owner
    // argument.
    if (!owner || FAILED(owner->GetRefTypeInfo(td.hreftype, ref.put())) || !ref) {
      r.type.name = "?";
      return r;
    }
    const std::string name = TypeName(ref.get());
    TYPEATTR* attr = nullptr;
    if (FAILED(ref->GetTypeAttr(&attr)) || !attr) {
      r.type.name = name;
      return r;
    }
    switch (attr->typekind) {
      // The alias's own description refers to types through ref, so ref becomes the owner. An
      // alias of an interface passes interfaceItself on, so a pointer to it is still an object by
      // value.
      case TKIND_ALIAS: r = Resolve(ref.get(), attr->tdescAlias, depth + 1); break;
      case TKIND_ENUM:
        r.type.known = true;
        r.type.base = VT_I4;
        break;
      case TKIND_DISPATCH:
      case TKIND_COCLASS:
        r.type.known = true;
        r.type.base = VT_DISPATCH;
        r.interfaceItself = true;
        break;
      case TKIND_INTERFACE:
        r.type.known = true;
        r.type.base = (attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE)) ? VT_DISPATCH : VT_UNKNOWN;
        r.interfaceItself = true;
        break;
      // Records, unions and other kinds keep known false but still get their name below.
      default: break;
    }
    // Must come after the switch, since tdescAlias is part of attr.
    ref->ReleaseTypeAttr(attr);
    // Set last because the alias case replaces the whole of r: an alias of long keeps its own name
    // while its base is VT_I4.
    r.type.name = name.empty() ? "?" : name;
    return r;
  }
  const char* base = BaseName(td.vt);
  // A type without a name here shows its number, so VT_SAFEARRAY reads "vartype 27".
  r.type.name = base ? base : "vartype " + std::to_string(td.vt);
  r.type.base = td.vt;
  r.type.known = Makeable(td.vt);
  return r;
}

// The first entry is the member's own name and the parameters' names follow it; the list may be
// shorter than the parameter count. Each BSTR belongs to the caller of GetNames and is freed once
// converted.
std::vector<std::string> Names(ITypeInfo* info, MEMBERID id) {
  BSTR names[kMaxNames] = {};
  UINT count = 0;
  std::vector<std::string> out;
  if (FAILED(info->GetNames(id, names, kMaxNames, &count))) return out;
  for (UINT i = 0; i < count && i < kMaxNames; ++i) {
    out.push_back(kelvor::BstrToUtf8(names[i]));
    SysFreeString(names[i]);
  }
  return out;
}

}  // namespace

const char* KindName(MemberKind kind) {
  switch (kind) {
    case MemberKind::Method: return "method";
    case MemberKind::PropertyGet: return "propget";
    case MemberKind::PropertyPut: return "propput";
    case MemberKind::PropertyPutRef: return "propputref";
    case MemberKind::Property: return "property";
  }
  return "?";
}

ValueType ResolveType(ITypeInfo* owner, const TYPEDESC& type) { return Resolve(owner, type, 0).type; }

std::string TypeName(ITypeInfo* info) {
  BSTR name = nullptr;
  if (!info || FAILED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) return {};
  std::string s = kelvor::BstrToUtf8(name);
  SysFreeString(name);
  return s;
}

// A null info or unreadable attributes give an empty vector; a single unreadable member is skipped
// and the rest are still read.
std::vector<MemberShape> ReadMembers(ITypeInfo* info) {
  std::vector<MemberShape> out;
  if (!info) return out;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr)) || !attr) return out;
  // Copied out because attr may not be read after its release.
  const WORD funcs = attr->cFuncs, vars = attr->cVars;
  info->ReleaseTypeAttr(attr);

  for (UINT i = 0; i < funcs; ++i) {
    FUNCDESC* fd = nullptr;
    if (FAILED(info->GetFuncDesc(i, &fd)) || !fd) continue;
    MemberShape m;
    m.id = fd->memid;
    switch (fd->invkind) {
      case INVOKE_PROPERTYGET: m.kind = MemberKind::PropertyGet; break;
      case INVOKE_PROPERTYPUT: m.kind = MemberKind::PropertyPut; break;
      case INVOKE_PROPERTYPUTREF: m.kind = MemberKind::PropertyPutRef; break;
      default: m.kind = MemberKind::Method; break;
    }
    const std::vector<std::string> names = Names(info, fd->memid);
    m.name = names.empty() ? "" : names[0];
    for (SHORT p = 0; p < fd->cParams; ++p) {
      Param param;
      const std::size_t at = static_cast<std::size_t>(p) + 1;
      // Index 0 is the member's name, so parameter p is at p + 1. When only the member's name came
      // back, the first parameter is called "arg1".
      param.name = at < names.size() ? names[at] : "arg" + std::to_string(p + 1);
      param.type = ResolveType(info, fd->lprgelemdescParam[p].tdesc);
      m.params.push_back(std::move(param));
    }
    m.result = ResolveType(info, fd->elemdescFunc.tdesc);
    // The parameter and result descriptions lie inside fd, so both are resolved before this.
    info->ReleaseFuncDesc(fd);
    out.push_back(std::move(m));
  }
  for (UINT i = 0; i < vars; ++i) {
    VARDESC* vd = nullptr;
    if (FAILED(info->GetVarDesc(i, &vd)) || !vd) continue;
    // Constants and record fields have no DISPID to invoke and are left out, but their descriptor
    // is still released below.
    if (vd->varkind == VAR_DISPATCH) {
      MemberShape m;
      m.id = vd->memid;
      m.kind = MemberKind::Property;
      const std::vector<std::string> names = Names(info, vd->memid);
      m.name = names.empty() ? "" : names[0];
      m.result = ResolveType(info, vd->elemdescVar.tdesc);
      m.readOnly = (vd->wVarFlags & VARFLAG_FREADONLY) != 0;
      out.push_back(std::move(m));
    }
    info->ReleaseVarDesc(vd);
  }
  return out;
}

namespace {
// The first match wins, and the pointer is valid only while the vector is neither changed nor
// destroyed.
const MemberShape* FindKind(const std::vector<MemberShape>& members, DISPID id, MemberKind kind) {
  for (const MemberShape& m : members)
    if (m.id == id && m.kind == kind) return &m;
  return nullptr;
}
}  // namespace

const MemberShape* CallShape(const std::vector<MemberShape>& members, DISPID id) {
  // Kinds form the outer loop, so preference by kind outranks position in the vector.
  for (MemberKind k : {MemberKind::Method, MemberKind::PropertyGet, MemberKind::Property})
    if (const MemberShape* m = FindKind(members, id, k)) return m;
  return nullptr;
}

const MemberShape* PutShape(const std::vector<MemberShape>& members, DISPID id) {
  for (MemberKind k : {MemberKind::PropertyPut, MemberKind::PropertyPutRef, MemberKind::Property,
                       MemberKind::PropertyGet})
    if (const MemberShape* m = FindKind(members, id, k)) return m;
  return nullptr;
}

}  // namespace kelvor::host
