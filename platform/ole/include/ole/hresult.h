// HRESULT and SCODE values of COM and automation that the layers report.
#pragma once

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

inline constexpr unsigned FACILITY_NULL = 0;
// These numbers are what SCODE_FACILITY returns, so compare them with its result and not with the
// raw code.
inline constexpr unsigned FACILITY_RPC = 1;
inline constexpr unsigned FACILITY_DISPATCH = 2;
inline constexpr unsigned FACILITY_ITF = 4;
inline constexpr unsigned FACILITY_WIN32 = 7;
inline constexpr unsigned FACILITY_CONTROL = 10;
inline constexpr unsigned SEVERITY_SUCCESS = 0;
// Severity is the top bit of a code. A failure is built as (1 << 31) | (facility << 16) | code:
// facility 10 and code 383 give 0x800A017F.
inline constexpr unsigned SEVERITY_ERROR = 1;
// Keeps the low 16 bits, so 0x800A017F yields 0x017F, which is 383.
constexpr unsigned SCODE_CODE(SCODE sc) { return static_cast<unsigned>(sc) & 0xFFFF; }
// The cast to unsigned comes before the shift so that no sign bits are shifted in. The 13-bit mask
// then drops the severity bit: 0x800A017F becomes 0x800A, then 0x000A, which is FACILITY_CONTROL.
constexpr unsigned SCODE_FACILITY(SCODE sc) { return (static_cast<unsigned>(sc) >> 16) & 0x1FFF; }

// Pastes a u suffix onto the argument, so it works only with a bare literal. The cast turns values
// with the top bit set into negative HRESULTs, which is how failure is tested.
#define KELVOR_HR(x) static_cast<HRESULT>(x##u)
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = KELVOR_HR(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = KELVOR_HR(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = KELVOR_HR(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = KELVOR_HR(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = KELVOR_HR(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = KELVOR_HR(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = KELVOR_HR(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = KELVOR_HR(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = KELVOR_HR(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = KELVOR_HR(0x8002000B);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = KELVOR_HR(0x8002000C);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = KELVOR_HR(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = KELVOR_HR(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = KELVOR_HR(0x8002000F);
// These share facility 2 with the DISP_E values but have codes from 0x8000 up. SCODE_CODE returns
// unsigned, so such codes stay positive.
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = KELVOR_HR(0x8002802B);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = KELVOR_HR(0x8002801D);
inline constexpr HRESULT TYPE_E_INVALIDSTATE = KELVOR_HR(0x80028029);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = KELVOR_HR(0x80029C4A);
inline constexpr HRESULT TYPE_E_REGISTRYACCESS = KELVOR_HR(0x8002801C);
inline constexpr HRESULT TYPE_E_INVDATAREAD = KELVOR_HR(0x80028018);
inline constexpr HRESULT TYPE_E_UNSUPFORMAT = KELVOR_HR(0x80028019);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = KELVOR_HR(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = KELVOR_HR(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = KELVOR_HR(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = KELVOR_HR(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = KELVOR_HR(0x80040152);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = KELVOR_HR(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = KELVOR_HR(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = KELVOR_HR(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = KELVOR_HR(0x800401F9);
inline constexpr HRESULT CO_E_NOTINITIALIZED = KELVOR_HR(0x800401F0);
inline constexpr HRESULT RPC_E_CHANGED_MODE = KELVOR_HR(0x80010106);
// Facility 4 codes have meaning only relative to the interface that returned them. This value
// equals SELFREG_E_TYPELIB, and CONNECT_E_ADVISELIMIT equals SELFREG_E_CLASS, so a switch can't
// list both names of a pair.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = KELVOR_HR(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = KELVOR_HR(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = KELVOR_HR(0x80040202);
inline constexpr HRESULT SELFREG_E_TYPELIB = KELVOR_HR(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = KELVOR_HR(0x80040201);
inline constexpr HRESULT CAT_E_CATIDNOEXIST = KELVOR_HR(0x80040160);
inline constexpr HRESULT CAT_E_NODESCRIPTION = KELVOR_HR(0x80040161);
// Standard control errors raised through automation: FACILITY_CONTROL.
inline constexpr HRESULT CTL_E_SETNOTSUPPORTED = KELVOR_HR(0x800A017F);  // 383
inline constexpr HRESULT CTL_E_GETNOTSUPPORTED = KELVOR_HR(0x800A018A);  // 394
// The low word 0x017C is 380.
inline constexpr HRESULT CTL_E_INVALIDPROPERTYVALUE = KELVOR_HR(0x800A017C);
#undef KELVOR_HR

#pragma GCC visibility pop
