// Automation runtime: GUID text, BSTR, VARIANT, DATE, and the COM runtime
// (class activation through the registry). Implemented by the ole layer.
// Threads: any, except where an object's apartment says otherwise.
#pragma once

#include <ole/hresult.h>
#include <ole/interfaces.h>

#include <string>
#include <string_view>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// --- GUIDs -------------------------------------------------------------------
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex, 38 characters
// plus terminator; returns the characters written including the terminator,
// 0 when cchMax < 39.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);
// Accepts the braced form (either case); CO_E_CLASSSTRING otherwise.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
HRESULT IIDFromString(LPCOLESTR text, IID* iid);
// 8-bit conveniences used across the tree.
namespace kelvor {
std::string GuidToString(REFGUID guid);                  // braced, upper-case
bool GuidFromString(std::string_view text, GUID* guid);  // braced form only
}  // namespace kelvor
BOOL IsEqualGUID(REFGUID a, REFGUID b);
inline BOOL UuidEqual(const GUID* a, const GUID* b, long* status) {
  if (status) *status = 0;
  return IsEqualGUID(*a, *b);
}

// --- BSTR ----------------------------------------------------------------------
// A BSTR is owned by whoever receives it and freed with SysFreeString.
// Null is a valid empty BSTR. Lengths count UTF-16 code units.
BSTR SysAllocString(LPCOLESTR text);
BSTR SysAllocStringLen(LPCOLESTR text, UINT length);  // text may be null: zero-filled
BSTR SysAllocStringByteLen(LPCSTR bytes, UINT length);
INT SysReAllocString(BSTR* bstr, LPCOLESTR text);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);
UINT SysStringByteLen(BSTR bstr);
namespace kelvor {
BSTR BstrFromUtf8(std::string_view text);  // new BSTR, caller frees
std::string BstrToUtf8(BSTR bstr);         // null gives ""
}  // namespace kelvor

// --- VARIANT -----------------------------------------------------------------
void VariantInit(VARIANTARG* v);
// Frees what the variant owns (BSTR, interface reference) and empties it;
// by-reference variants own nothing.
HRESULT VariantClear(VARIANTARG* v);
HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src);
// Copy with by-reference indirection removed.
HRESULT VariantCopyInd(VARIANT* dst, const VARIANTARG* src);
// Converts among I1/I2/I4/I8/UI1/UI2/UI4/UI8/INT/UINT/R4/R8/CY/DATE/BSTR/
// BOOL/ERROR/DISPATCH/UNKNOWN/EMPTY/NULL by value (the source may be by
// reference). Overflow gives DISP_E_OVERFLOW, an impossible conversion
// DISP_E_TYPEMISMATCH. dst may equal src; on failure dst is unchanged.
// Text is formatted and parsed in the invariant form ("1.5", "True",
// "MM/DD/YYYY HH:MM:SS") whatever lcid says; lcid only reaches a dispatch
// object's value property.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;
HRESULT VariantChangeType(VARIANTARG* dst, const VARIANTARG* src, USHORT flags, VARTYPE vt);
HRESULT VariantChangeTypeEx(VARIANTARG* dst, const VARIANTARG* src, LCID lcid, USHORT flags,
                            VARTYPE vt);

// --- DATE ----------------------------------------------------------------------
// Days since 1899-12-30, time as the fraction; negative values count days
// back with the time still added forward (-1.25 is 1899-12-29 06:00).
// Valid from 0100-01-01 (-657434.0) to 9999-12-31 23:59:59.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date);  // TRUE on success
INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* st);
inline constexpr DATE kMinDate = -657434.0;
inline constexpr DATE kMaxDate = 2958465.99998843;

// --- COM runtime -------------------------------------------------------------
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_ALL = 0x17;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Per-thread bookkeeping only: S_OK for a thread's first call, S_FALSE for
// nested ones, RPC_E_CHANGED_MODE for another mode while initialised.
// Activation and every object work without it, since all objects here are
// in-process and called directly.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
// Creates an object: first the runtime's built-in classes, then in-process
// servers registered under HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32
// (the default value is the module's path; its DllGetClassObject is asked).
// REGDB_E_CLASSNOTREG when neither knows the class.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** ppv);
// Unloads in-process servers whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();
// The class named by HKCR\<progId>\CLSID; CO_E_CLASSSTRING when no class
// is registered under that name (or it is no ProgID: empty, longer than 39
// characters, or holding a '\').
HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
// HKCR\CLSID\{clsid}\ProgID into *progId, task memory the caller frees;
// REGDB_E_CLASSNOTREG when the class has none.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
// Task memory (what CoTaskMemAlloc gives, CoTaskMemFree frees).
void* CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(void* p);
// Built-in classes: a table the runtime consults before the registry.
namespace kelvor {
using ClassFactoryMaker = HRESULT (*)(REFIID iid, void** ppv);
void RegisterBuiltinClass(REFCLSID clsid, ClassFactoryMaker maker);
// The runtime's own classes that hosts find through the registry, as on
// Windows: the component categories manager is served only while
// HKCR\CLSID\{CLSID_StdComponentCategoriesMgr}\InprocServer32 exists.
// This writes that registration (InprocServer32 = this library's path,
// ThreadingModel Both); idempotent. S_OK, or the registry's failure as an
// HRESULT.
HRESULT RegisterRuntimeClasses();
}  // namespace kelvor

// --- pictures -------------------------------------------------------------------
// A picture object over pict (an icon handle for PICTYPE_ICON). With own
// TRUE the picture destroys the icon when it is released.
HRESULT OleCreatePictureIndirect(PICTDESC* pict, REFIID iid, BOOL own, void** ppv);

#pragma GCC visibility pop
