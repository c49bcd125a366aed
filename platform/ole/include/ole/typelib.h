// Type libraries: loading the binary images that kelvor-midl compiles
// (platform/ole/tools/midl/README.md describes the source syntax and the
// image format), registering them, and finding registered ones again.
//
// Ownership: ITypeLib/ITypeInfo pointers returned through out-parameters
// carry one reference for the caller; BSTRs returned belong to the caller.
// A loaded library is immutable, so its objects may be used from any thread;
// the functions here are thread-safe.
//
// Registration layout (HKEY_CLASSES_ROOT):
//   TypeLib\{LIBID}\<major>.<minor>          default = the library's help string
//                                            (its name when it has none)
//   TypeLib\{LIBID}\<major>.<minor>\FLAGS    default = library flags, decimal
//   TypeLib\{LIBID}\<major>.<minor>\HELPDIR  default = help folder
//   TypeLib\{LIBID}\<major>.<minor>\<lcid>\win64   default = full path
//   Interface\{IID}                          default = interface name
//   Interface\{IID}\ProxyStubClsid(32)       default = {00020420-0000-0000-C000-000000000046}
//   Interface\{IID}\TypeLib                  default = {LIBID}, "Version" = <major>.<minor>
// Versions and locales are lower-case hexadecimal without leading zeros, as
// Windows writes them ("1.0", "409"). The platform key is "win64": libraries
// here describe a 64-bit process and report SYS_WIN64, and hosts written for
// Windows look for that name. Interface keys are written for dispinterfaces.
#pragma once

#include <cstddef>
#include <string>

#include <ole/hresult.h>
#include <ole/interfaces.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

enum REGKIND : std::int32_t {
  REGKIND_DEFAULT = 0,  // here the same as REGKIND_NONE: loading never writes the registry
  REGKIND_REGISTER = 1,
  REGKIND_NONE = 2,
};

// Function flags (FUNCDESC.wFuncFlags) and variable flags (VARDESC.wVarFlags).
inline constexpr WORD FUNCFLAG_FRESTRICTED = 0x1;
inline constexpr WORD FUNCFLAG_FSOURCE = 0x2;
inline constexpr WORD FUNCFLAG_FHIDDEN = 0x40;
inline constexpr WORD VARFLAG_FREADONLY = 0x1;
inline constexpr WORD VARFLAG_FHIDDEN = 0x40;

namespace kelvor {
// The standard OLE library, built into the runtime: IUnknown, IDispatch,
// IPictureDisp and the OLE_ aliases. LoadRegTypeLib(kLibidStdOle2, 2, 0, ...)
// and LoadTypeLib(u"stdole2.tlb") give it without any registration.
inline constexpr GUID kLibidStdOle2 = {0x00020430u, 0x0000, 0x0000,
                                       {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// The system kind every library loaded here reports and registers under.
inline constexpr SYSKIND kTypeLibSysKind = SYS_WIN64;
// Enumerators have no DISPIDs of their own; their member ids count up from
// here in declaration order, as Windows' compiler numbers them.
inline constexpr MEMBERID kFirstConstantMemberId = 0x40000000;
}  // namespace kelvor

// Loads an image from memory; the bytes are copied, so the caller may free
// them at once. Bad images fail with TYPE_E_UNSUPFORMAT (not an image of a
// known format version) or TYPE_E_INVDATAREAD (truncated or inconsistent);
// diagnostic, when given, receives what was wrong and where.
HRESULT LoadTypeLibFromMemory(const void* data, std::size_t size, ITypeLib** lib,
                              std::string* diagnostic = nullptr);

// file: an image file, or a module (shared object) holding the image as
// resource "TYPELIB" 1; "module\N" selects resource N. "stdole2.tlb" alone
// names the built-in standard library. A missing file or resource gives
// TYPE_E_CANTLOADLIBRARY. Each call loads a new library object.
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** lib);
// As LoadTypeLib; REGKIND_REGISTER also registers the library under the
// file's absolute path (help folder: the file's folder).
HRESULT LoadTypeLibEx(LPCOLESTR file, REGKIND kind, ITypeLib** lib);

// Writes the keys above for lib (any ITypeLib); fullPath is what
// LoadRegTypeLib will load; helpDir null uses fullPath's folder.
// TYPE_E_REGISTRYACCESS when the registry refuses a write.
HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir);

// Removes the path of that version, locale and system kind (SYS_WIN64 is
// what RegisterTypeLib writes); once no locale of the version is left, the
// version key and the Interface keys that name this library and version go
// too, and the LIBID key when it is empty. TYPE_E_REGISTRYACCESS when that
// registration does not exist.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);

// Finds the registered path: the given major version with the highest
// minor >= minor; then the locale (LOCALE_USER_DEFAULT and
// LOCALE_SYSTEM_DEFAULT resolved first), its primary language, then 0, and
// when none of those is registered the lowest locale the version has (a
// library is registered for its own locale only, and a host asking in
// another still needs it). TYPE_E_LIBNOTREGISTERED when nothing matches.
// Libraries are cached per LIBID and path while any reference to them is
// held, so repeated requests give the same object.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib);
// The path LoadRegTypeLib would load, as a new BSTR for the caller.
HRESULT QueryPathOfRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, BSTR* path);

#pragma GCC visibility pop
