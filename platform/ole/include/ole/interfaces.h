// The COM and automation contract of this platform: data types and the
// abstract interfaces that objects implement. Implementations live in the
// ole layer (or in whoever serves an object); this header has no behaviour.
//
// Ownership: interface pointers returned through out-parameters carry one
// reference for the caller; BSTRs returned through out-parameters belong to
// the caller. Threads: objects are apartment-bound; call them on the thread
// that created them.
#pragma once

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// --- automation scalar types -------------------------------------------------
using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using DISPID = std::int32_t;
using MEMBERID = DISPID;
using DATE = double;
using BSTR = OLECHAR*;  // points just past a 4-byte length prefix
using HREFTYPE = DWORD;
using OLE_HANDLE = std::int32_t;
using OLE_COLOR = DWORD;
using OLE_XPOS_PIXELS = LONG;
using OLE_YPOS_PIXELS = LONG;
using OLE_XSIZE_PIXELS = LONG;
using OLE_YSIZE_PIXELS = LONG;

// True has all 16 bits set, so that bitwise NOT turns it into VARIANT_FALSE. A C++ true stored
// here becomes 1, which is not equal to VARIANT_TRUE; test against VARIANT_FALSE when the source
// is uncertain.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Currency is a fixed-point integer scaled by 10,000: 12.34 is held as 123400. Multiplying two raw
// values therefore scales the result twice.
struct CY {
  LONGLONG int64;
};

// The values are fixed by the automation binary contract and must not be renumbered. VT_BYREF is a
// flag combined with a base type: a reference to a LONG is 0x4003, and masking with VT_TYPEMASK
// gives back 3, VT_I4.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_USERDEFINED = 29,
  VT_INT_PTR = 37,
  VT_UINT_PTR = 38,
  VT_BYREF = 0x4000,
  VT_TYPEMASK = 0x0FFF,
};

struct IUnknown;
struct IDispatch;

// vt says which union member is valid, and reading another one reinterprets its bytes. The four
// 16-bit header fields take 8 bytes, which puts the union at offset 8. There is no constructor or
// destructor: a plain struct copy duplicates a BSTR or interface pointer without a new string or
// reference, so only one of the two copies may be cleared.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    CY cyVal;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    LONG_PTR intptrVal;
    ULONG_PTR uintptrVal;
    // From here on the members serve values with VT_BYREF set. They point to storage that belongs
    // to someone else, so clearing the VARIANT must not free what they point to.
    BYTE* pbVal;
    SHORT* piVal;
    LONG* plVal;
    LONGLONG* pllVal;
    float* pfltVal;
    double* pdblVal;
    VARIANT_BOOL* pboolVal;
    SCODE* pscode;
    CY* pcyVal;
    DATE* pdate;
    BSTR* pbstrVal;
    IUnknown** ppunkVal;
    IDispatch** ppdispVal;
    // Used with VT_BYREF | VT_VARIANT, so the real type is found one level down, in the vt of the
    // target.
    VARIANT* pvarVal;
    LONG_PTR* pintptrVal;
    void* byref;
  };
};
using VARIANTARG = VARIANT;

// --- dispatch ----------------------------------------------------------------
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
// In a property put this is the name of the new value: rgdispidNamedArgs[0] holds it and rgvarg[0]
// holds the value.
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_ABOUTBOX = -552;

// These are bits, so a caller may combine them. A call that could be a method or a property read
// passes 0x1 | 0x2 = 0x3, and an exact comparison with one flag would miss it.
inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

// Arguments in reverse order: rgvarg[0] is the last parameter.
struct DISPPARAMS {
  // Positional parameter i, counted from 0, is at rgvarg[cArgs - 1 - i]. For f(a, b, c), a is
  // rgvarg[2] and c is rgvarg[0].
  VARIANTARG* rgvarg;
  // Entry i names rgvarg[i], so named arguments come first in rgvarg and cNamedArgs can't exceed
  // cArgs.
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Filled by the callee when Invoke returns DISP_E_EXCEPTION. The caller then owns the three
// strings and must free them. The error is given in either wCode or scode, with the other left
// zero.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  // When not null, the caller must call this before reading the strings, because the callee has
  // postponed filling them.
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// --- type information ----------------------------------------------------------
enum TYPEKIND : std::int32_t {
  TKIND_ENUM = 0,
  TKIND_RECORD,
  TKIND_MODULE,
  TKIND_INTERFACE,
  TKIND_DISPATCH,
  TKIND_COCLASS,
  TKIND_ALIAS,
  TKIND_UNION,
};
enum FUNCKIND : std::int32_t { FUNC_VIRTUAL, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
// The values equal the DISPATCH_ flags, so a function's invkind can be tested directly against the
// wFlags of Invoke. A property's get and put are separate functions that share one memid, and
// invkind tells them apart.
enum INVOKEKIND : std::int32_t {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8,
};
enum CALLCONV : std::int32_t { CC_STDCALL = 4 };
enum VARKIND : std::int32_t { VAR_PERINSTANCE, VAR_STATIC, VAR_CONST, VAR_DISPATCH };
enum SYSKIND : std::int32_t { SYS_WIN16, SYS_WIN32, SYS_MAC, SYS_WIN64 };

// Type flags (TYPEATTR.wTypeFlags)
inline constexpr WORD TYPEFLAG_FAPPOBJECT = 0x1;
inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FLICENSED = 0x4;
inline constexpr WORD TYPEFLAG_FPREDECLID = 0x8;
inline constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
inline constexpr WORD TYPEFLAG_FCONTROL = 0x20;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
inline constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
// Library flags (TLIBATTR.wLibFlags)
inline constexpr WORD LIBFLAG_FRESTRICTED = 0x1;
inline constexpr WORD LIBFLAG_FCONTROL = 0x2;
inline constexpr WORD LIBFLAG_FHIDDEN = 0x4;
// Implemented-interface flags (GetImplTypeFlags)
inline constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
// Marks an interface that the class calls rather than implements. Together with
// IMPLTYPEFLAG_FDEFAULT, 0x1 | 0x2 = 0x3, it marks the default event interface.
inline constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;
inline constexpr INT IMPLTYPEFLAG_FRESTRICTED = 0x4;
// Parameter flags (PARAMDESC.wParamFlags)
inline constexpr USHORT PARAMFLAG_NONE = 0;
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOUT = 0x2;
// Goes with PARAMFLAG_FOUT, so a return-value parameter usually shows 0x2 | 0x8 = 0xA. Test single
// bits, not the whole value.
inline constexpr USHORT PARAMFLAG_FRETVAL = 0x8;
inline constexpr USHORT PARAMFLAG_FOPT = 0x10;

// Read vt before the union. Pointers nest: a LONG* is VT_PTR whose lptdesc leads to a second
// TYPEDESC with VT_I4, so a reader follows the chain until vt is no longer VT_PTR. For the simple
// types neither union member has meaning.
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;  // VT_PTR: the pointed-to type
    HREFTYPE hreftype;  // VT_USERDEFINED: GetRefTypeInfo key
  };
  VARTYPE vt;
};
struct PARAMDESC {
  void* pparamdescex;
  USHORT wParamFlags;
};
struct ELEMDESC {
  TYPEDESC tdesc;
  PARAMDESC paramdesc;
};
// Obtained from GetTypeAttr and handed back with ReleaseTypeAttr on the same object; copy out what
// is needed before that. cFuncs, cVars and cImplTypes bound the indexes of GetFuncDesc, GetVarDesc
// and GetRefTypeOfImplType, which run from 0 to the count minus 1.
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  // Has meaning only when typekind is TKIND_ALIAS, where it describes the aliased type.
  TYPEDESC tdescAlias;
};
// lprgelemdescParam is an array of cParams entries, and elemdescFunc describes the return type.
// The arrays belong to the descriptor, so they end with ReleaseFuncDesc.
struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  // By COM's convention this is a byte offset into the vtable, not a slot number. With 8-byte
  // pointers, 56 is slot 7, the first one after the seven methods of IDispatch.
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};
struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  VARIANT* lpvarValue;  // VAR_CONST: the value (enumerators)
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};
// Returned by GetLibAttr and given back through ReleaseTLibAttr. A library is identified by guid
// together with its version numbers and lcid, not by guid alone.
struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// --- interfaces ------------------------------------------------------------------
struct IUnknown {
  // Declaration order in these interfaces is the vtable layout that callers are built against, so
  // methods must not be reordered or inserted. A successful call adds a reference that the caller
  // releases. Asking for IID_IUnknown must give the same pointer each time, since that is how two
  // interface pointers are tested for being one object.
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  // The pointer must not be used after the caller's last reference is gone. The returned count is
  // fit for diagnostics only.
  virtual ULONG Release() = 0;

 protected:
  // Being protected, it stops a delete through the interface from compiling. Being non-virtual, it
  // adds no vtable entries, which would shift the slots of derived interfaces.
  ~IUnknown() = default;  // destroyed through Release only
};

struct ITypeLib;

// The descriptors handed out here are not freed by the caller directly: each successful
// GetTypeAttr, GetFuncDesc or GetVarDesc needs its matching Release call on the same object.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) = 0;
  // Names of a member: the member's name first, then its parameters'.
  virtual HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) = 0;
  // First of two steps: the handle obtained here goes to GetRefTypeInfo, which yields the
  // ITypeInfo. A handle has meaning only for the type info that issued it.
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) = 0;
  // The first name is the member and the following ones are its parameters, so cNames is 1 for a
  // plain member lookup.
  virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) = 0;
  // MEMBERID_NIL (-1) asks for the type's own documentation.
  virtual HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* pTypeAttr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* pFuncDesc) = 0;
  virtual void ReleaseVarDesc(VARDESC* pVarDesc) = 0;

 protected:
  ~ITypeInfo() = default;
};
// Has the same value as DISPID_UNKNOWN. The id left by a failed name lookup, if passed to
// GetDocumentation, would ask for the type's own entry.
inline constexpr MEMBERID MEMBERID_NIL = -1;

struct ITypeLib : IUnknown {
  // Returns the count itself rather than an HRESULT, unlike the IDispatch method of the same name.
  // Valid indexes run from 0 to the count minus 1.
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) = 0;
  // index -1 asks for the library's own documentation.
  virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* pTLibAttr) = 0;

 protected:
  ~ITypeLib() = default;
};

// Late binding takes two steps: GetIDsOfNames turns a name into a DISPID, then Invoke calls the
// member by that number. A caller may keep the DISPID and skip the lookup on later calls.
struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  // Writes one id per name, so rgDispId needs room for cNames entries. Names that aren't found get
  // DISPID_UNKNOWN, and the call returns DISP_E_UNKNOWNNAME.
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                DISPID* rgDispId) = 0;
  // On DISP_E_EXCEPTION the details are in pExcepInfo. On a type mismatch, puArgErr gets an index
  // into rgvarg, which is reversed: with three arguments, 0 means the third parameter.
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                         DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                         UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

struct IClassFactory : IUnknown {
  // A non-null pUnkOuter asks for the object to become part of an outer one; riid must then be
  // IID_IUnknown. Classes that don't support this return CLASS_E_NOAGGREGATION.
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  // Locks are counted, so each call with a true value needs one with a false value.
  virtual HRESULT LockServer(BOOL fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// When an enumerator fills this in, pUnk carries a reference that the caller must release.
// dwCookie is the value to pass to Unadvise.
struct CONNECTDATA {
  IUnknown* pUnk;
  DWORD dwCookie;
};

struct IEnumConnections : IUnknown {
  // Returns S_OK only when the full number was delivered and S_FALSE when fewer were left. Both
  // are success codes, so a loop must look at *pcFetched or compare with S_OK to end.
  virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cConnections) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;

 protected:
  ~IEnumConnections() = default;
};

struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
  // The cookie is the only key for ending the connection, so the caller has to keep it. The
  // connection point holds a reference to the sink until Unadvise; if the sink also holds the
  // source, neither is freed before that call.
  virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
  // A cookie that matches no connection gives CONNECT_E_NOCONNECTION.
  virtual HRESULT Unadvise(DWORD dwCookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

 protected:
  ~IConnectionPoint() = default;
};

struct IEnumConnectionPoints : IUnknown {
  virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cConnections) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;

 protected:
  ~IEnumConnectionPoints() = default;
};

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
  // riid is the outgoing interface that the sink implements, not one that this object implements.
  // CONNECT_E_NOCONNECTION means that the object doesn't offer it.
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

// Pictures (stdole's IPicture/IPictureDisp). Sizes are HIMETRIC.
using OLE_XSIZE_HIMETRIC = LONG;
using OLE_YSIZE_HIMETRIC = LONG;
// PICTDESC.picType is unsigned, so this value arrives there as 0xFFFFFFFF. Cast before comparing
// the two.
inline constexpr SHORT PICTYPE_UNINITIALIZED = -1;
inline constexpr SHORT PICTYPE_NONE = 0;
inline constexpr SHORT PICTYPE_BITMAP = 1;
inline constexpr SHORT PICTYPE_METAFILE = 2;
inline constexpr SHORT PICTYPE_ICON = 3;

struct PICTDESC_BITMAP {
  HBITMAP hbitmap;
  HPALETTE hpal;
};
struct PICTDESC_ICON {
  HICON hicon;
};
// picType selects the union member: bmp for PICTYPE_BITMAP, icon for PICTYPE_ICON. The other
// picture types have no member here. The creator sets cbSizeofstruct to the size of the struct.
struct PICTDESC {
  UINT cbSizeofstruct;
  UINT picType;
  union {
    PICTDESC_BITMAP bmp;
    PICTDESC_ICON icon;
  };
};

struct IPicture : IUnknown {
  // The handle travels as a 32-bit signed integer, so it must be cast back to the handle type that
  // get_Type indicates.
  virtual HRESULT get_Handle(OLE_HANDLE* pHandle) = 0;
  virtual HRESULT get_Type(SHORT* pType) = 0;
  // One HIMETRIC unit is 0.01 mm, so an inch is 2540 units. A bitmap 96 pixels wide at 96 dpi
  // reports 2540, not 96.
  virtual HRESULT get_Width(OLE_XSIZE_HIMETRIC* pWidth) = 0;
  virtual HRESULT get_Height(OLE_YSIZE_HIMETRIC* pHeight) = 0;

 protected:
  ~IPicture() = default;
};

// IPictureDisp is IDispatch over the picture's properties
// (Handle DISPID 0, hPal 2, Type 3, Width 4, Height 5).
struct IPictureDisp : IDispatch {
 protected:
  ~IPictureDisp() = default;
};

// Component categories (the categories manager is a built-in class).
struct CATEGORYINFO {
  CATID catid;
  LCID lcid;
  // The size includes the terminator, which leaves at most 127 characters for the text.
  OLECHAR szDescription[128];
};

struct IEnumCATEGORYINFO : IUnknown {
  virtual HRESULT Next(ULONG celt, CATEGORYINFO* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumCATEGORYINFO** ppenum) = 0;

 protected:
  ~IEnumCATEGORYINFO() = default;
};

// Elements are plain values copied into the caller's array, so unlike the connection enumerators
// there is nothing to release per element.
struct IEnumGUID : IUnknown {
  virtual HRESULT Next(ULONG celt, GUID* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumGUID** ppenum) = 0;

 protected:
  ~IEnumGUID() = default;
};

struct ICatRegister : IUnknown {
  virtual HRESULT RegisterCategories(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) = 0;
  virtual HRESULT UnRegisterCategories(ULONG cCategories, CATID rgcatid[]) = 0;
  // Links a class to categories that it implements, which is separate from describing the
  // categories through RegisterCategories.
  virtual HRESULT RegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) = 0;
  virtual HRESULT UnRegisterClassImplCategories(REFCLSID rclsid, ULONG cCategories,
                                                CATID rgcatid[]) = 0;

 protected:
  ~ICatRegister() = default;
};

struct ICatInformation : IUnknown {
  virtual HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** ppenumCategoryInfo) = 0;
  // The text comes back as an LPWSTR and not as a BSTR, so don't rely on a length prefix or free
  // it as a BSTR.
  virtual HRESULT GetCategoryDesc(const CATID& rcatid, LCID lcid, LPWSTR* pszDesc) = 0;
  virtual HRESULT EnumImplCategoriesOfClass(REFCLSID rclsid, IEnumGUID** ppenumCatid) = 0;

 protected:
  ~ICatInformation() = default;
};

// Persistence of an object's state as bytes.
struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* pClassID) = 0;

 protected:
  ~IPersist() = default;
};
// A new object gets its state from either InitNew or Load, not both. To save, call GetSizeMax,
// allocate that many bytes, then pass the buffer and its size to Save.
struct IPersistMemory : IPersist {
  // The clean state is S_FALSE, also a success code, so compare with S_OK instead of using a
  // success test.
  virtual HRESULT IsDirty() = 0;  // S_OK when changed since last save
  virtual HRESULT Load(void* pMem, ULONG cbSize) = 0;
  // With fClearDirty false the object stays dirty, which suits saving a copy while the original
  // still has unsaved changes.
  virtual HRESULT Save(void* pMem, BOOL fClearDirty, ULONG cbSize) = 0;
  virtual HRESULT GetSizeMax(ULONG* pCbSize) = 0;
  virtual HRESULT InitNew() = 0;

 protected:
  ~IPersistMemory() = default;
};

// --- interface identifiers (defined by the ole layer) -----------------------------
extern const IID IID_IUnknown;
// These are declarations only, so using one needs the ole layer at link time. Identifiers are
// compared by value, not by address.
extern const IID IID_IDispatch;
extern const IID IID_IClassFactory;
extern const IID IID_ITypeInfo;
extern const IID IID_ITypeLib;
extern const IID IID_IConnectionPoint;
extern const IID IID_IConnectionPointContainer;
extern const IID IID_IEnumConnections;
extern const IID IID_IEnumConnectionPoints;
extern const IID IID_IPicture;
extern const IID IID_IPictureDisp;
extern const IID IID_ICatRegister;
extern const IID IID_ICatInformation;
extern const IID IID_IEnumCATEGORYINFO;
extern const IID IID_IEnumGUID;
extern const IID IID_IPersist;
extern const IID IID_IPersistMemory;
extern const CLSID CLSID_StdComponentCategoriesMgr;

#pragma GCC visibility pop
