// VARIANT lifetime and conversions. Conversions follow automation's rules:
// doubles become integers with round-half-to-even, out-of-range values are
// DISP_E_OVERFLOW, VT_NULL converts to nothing but itself, VT_ERROR only to
// and from VT_I4, and a dispatch object yields its value property. Text is
// formatted and parsed in the invariant form whatever the locale.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

#include <kernel/locale.h>
#include <ole/automation.h>

#include "core/date_text.h"

namespace {

// Longest text accepted as a number: far more digits than any type holds,
// short enough that a huge BSTR is refused without scanning it.
constexpr std::size_t kMaxNumberText = 400;
// Currency is a whole count of ten-thousandths, so 12.5 is held as 125000.
constexpr LONGLONG kCyScale = 10000;

// The whole VARTYPE is compared, so a type carrying VT_BYREF or another flag bit falls to the
// default. VT_VARIANT is left out on purpose of the rule: it is valid only behind a reference,
// which IsValidVt handles.
bool IsValueType(VARTYPE t) {
  switch (t) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT:
    case VT_INT_PTR: case VT_UINT_PTR: case VT_R4: case VT_R8: case VT_CY: case VT_DATE:
    case VT_BSTR: case VT_BOOL: case VT_ERROR: case VT_DISPATCH: case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

// The check to pass before a variant's union is read or released. A reference to VT_EMPTY or
// VT_NULL is refused because those types have no value to point at.
bool IsValidVt(VARTYPE vt) {
  if (vt & VT_BYREF) {
    const VARTYPE base = vt & ~VT_BYREF;
    return base == VT_VARIANT || (IsValueType(base) && base != VT_EMPTY && base != VT_NULL);
  }
  return IsValueType(vt);
}

bool IsObject(VARTYPE t) { return t == VT_DISPATCH || t == VT_UNKNOWN; }

// A by-value view of v: the same value, borrowed (it owns nothing).
HRESULT ValueView(const VARIANT& v, VARIANT* view, bool nested = false) {
  // A plain bit copy with no AddRef and no new string. The view must therefore not be cleared, and
  // it is good only while the source keeps its value.
  if (!(v.vt & VT_BYREF)) {
    *view = v;
    return S_OK;
  }
  if (!v.byref) return E_INVALIDARG;
  const VARTYPE base = v.vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    // One VARIANT indirection, then the inner variant's own (if any).
    if (nested || v.pvarVal->vt == (VT_VARIANT | VT_BYREF)) return E_INVALIDARG;
    // The caller has checked only the outer type, so the inner one is checked here before its
    // union is read.
    if (!IsValidVt(v.pvarVal->vt)) return DISP_E_BADVARTYPE;
    // The nested flag limits the walk to one further step: VT_VARIANT|VT_BYREF to a VT_I4|VT_BYREF
    // to a LONG of 7 ends as a plain VT_I4 of 7.
    return ValueView(*v.pvarVal, view, true);
  }
  // The value is gathered in a local, so an unsupported type leaves the caller's view untouched.
  VARIANT out;
  VariantInit(&out);
  out.vt = base;
  switch (base) {
    case VT_I1: out.cVal = *static_cast<const CHAR*>(v.byref); break;
    case VT_UI1: out.bVal = *v.pbVal; break;
    case VT_I2: out.iVal = *v.piVal; break;
    case VT_UI2: out.uiVal = *static_cast<const USHORT*>(v.byref); break;
    case VT_I4: out.lVal = *v.plVal; break;
    case VT_INT: out.intVal = *static_cast<const INT*>(v.byref); break;
    case VT_UI4: out.ulVal = *static_cast<const ULONG*>(v.byref); break;
    case VT_UINT: out.uintVal = *static_cast<const UINT*>(v.byref); break;
    case VT_I8: out.llVal = *v.pllVal; break;
    case VT_UI8: out.ullVal = *static_cast<const ULONGLONG*>(v.byref); break;
    case VT_INT_PTR: out.intptrVal = *v.pintptrVal; break;
    case VT_UINT_PTR: out.uintptrVal = *static_cast<const ULONG_PTR*>(v.byref); break;
    case VT_R4: out.fltVal = *v.pfltVal; break;
    case VT_R8: out.dblVal = *v.pdblVal; break;
    case VT_CY: out.cyVal = *v.pcyVal; break;
    case VT_DATE: out.date = *v.pdate; break;
    // Only the string pointer is taken. The BSTR still belongs to the variable the reference
    // points at, and the object pointers below are borrowed in the same way.
    case VT_BSTR: out.bstrVal = *v.pbstrVal; break;
    case VT_BOOL: out.boolVal = *v.pboolVal; break;
    case VT_ERROR: out.scode = *v.pscode; break;
    case VT_DISPATCH: out.pdispVal = *v.ppdispVal; break;
    case VT_UNKNOWN: out.punkVal = *v.ppunkVal; break;
    default: return DISP_E_BADVARTYPE;
  }
  *view = out;
  return S_OK;
}

// Copies by byte length rather than up to a terminator, so embedded nulls and an odd number of
// bytes survive.
BSTR CopyBstr(BSTR b) {
  return SysAllocStringByteLen(reinterpret_cast<LPCSTR>(b), SysStringByteLen(b));
}

// Deep copy of a by-value or by-reference variant (by-reference ones share
// the referenced value, as the caller's pointers do).
HRESULT CopyShallowOrDeep(const VARIANT& src, VARIANT* out) {
  *out = src;
  if (src.vt & VT_BYREF) return S_OK;
  // A null BSTR is a valid empty string and stays null in the copy, so it is not mistaken for a
  // failed allocation.
  if (src.vt == VT_BSTR && src.bstrVal) {
    out->bstrVal = CopyBstr(src.bstrVal);
    if (!out->bstrVal) {
      // Until this reset, out still has the source's bits, and clearing it would free a string it
      // does not own.
      VariantInit(out);
      return E_OUTOFMEMORY;
    }
  } else if (IsObject(src.vt) && src.punkVal) {
    // IDispatch derives from IUnknown and both pointers share the union's storage, so punkVal
    // serves either object type.
    src.punkVal->AddRef();
  }
  return S_OK;
}

// --- numbers ---------------------------------------------------------------------

// A numeric value on its way to the target type.
struct Number {
  // Tells which of the fields below is meaningful. Signed and unsigned are kept apart because
  // neither 64-bit type covers the range of the other, and a double would lose digits beyond 2^53.
  enum Kind { kSigned, kUnsigned, kReal, kCurrency } kind = kSigned;
  LONGLONG i = 0;    // kSigned, kCurrency (scaled by 10000)
  ULONGLONG u = 0;   // kUnsigned
  double d = 0;      // kReal
};

Number Signed(LONGLONG v) { Number n; n.kind = Number::kSigned; n.i = v; return n; }
Number Unsigned(ULONGLONG v) { Number n; n.kind = Number::kUnsigned; n.u = v; return n; }
Number Real(double v) { Number n; n.kind = Number::kReal; n.d = v; return n; }
Number Currency(LONGLONG v) { Number n; n.kind = Number::kCurrency; n.i = v; return n; }

// Works from the floor, so negative halves also go to the even neighbour: 2.5 gives 2, 3.5 gives
// 4, and -2.5 has floor -3, which is odd, and gives -2. An infinity comes out as itself and is
// left to the caller's range check.
double BankersRound(double x) {
  const double low = std::floor(x);
  const double diff = x - low;
  if (diff > 0.5) return low + 1;
  if (diff < 0.5) return low;
  return std::fmod(low, 2.0) == 0 ? low : low + 1;
}

// Currency to a whole number, half to even.
LONGLONG CurrencyToWhole(LONGLONG cy) {
  // Division truncates toward zero and the remainder takes the sign of cy, hence the two mirrored
  // tests below. 25000 gives 2 remainder 5000 and stays 2; -35000 gives -3 remainder -5000 and
  // becomes -4.
  LONGLONG q = cy / kCyScale;
  const LONGLONG r = cy % kCyScale;
  const LONGLONG half = kCyScale / 2;
  if (r > half || (r == half && (q % 2 != 0)))
    ++q;
  else if (r < -half || (r == -half && (q % 2 != 0)))
    --q;
  return q;
}

double ToDouble(const Number& n) {
  switch (n.kind) {
    case Number::kSigned: return static_cast<double>(n.i);
    case Number::kUnsigned: return static_cast<double>(n.u);
    case Number::kReal: return n.d;
    case Number::kCurrency: return static_cast<double>(n.i) / kCyScale;
  }
  return 0;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// ASCII text of a BSTR for number and date parsing, surrounding blanks
// removed; false when it is too long or not ASCII.
bool AsciiText(BSTR b, std::string* out) {
  // A null BSTR has length 0 and yields empty text with success; callers decide what empty means.
  // The limit applies before trimming, so blanks count toward it.
  const UINT length = SysStringLen(b);
  if (length > kMaxNumberText) return false;
  std::string text;
  text.reserve(length);
  for (UINT i = 0; i < length; ++i) {
    if (b[i] >= 0x80 || b[i] == 0) return false;
    text.push_back(static_cast<char>(b[i]));
  }
  const auto first = std::find_if_not(text.begin(), text.end(), IsSpace);
  // For text of nothing but blanks, first is the end and last is the beginning, so the comparison
  // below must come before the range is built.
  const auto last = std::find_if_not(text.rbegin(), text.rend(), IsSpace).base();
  *out = first < last ? std::string(first, last) : std::string();
  return true;
}

// Invariant number text: [+-]digits[.digits][(e|E)[+-]digits], or .digits.
// Whole numbers are kept exact; others are read as doubles.
HRESULT ParseNumber(BSTR b, Number* n) {
  std::string text;
  if (!AsciiText(b, &text)) return DISP_E_TYPEMISMATCH;
  std::size_t pos = 0;
  bool negative = false;
  // The sign is consumed here because from_chars does not accept a leading plus. It is applied
  // again once the magnitude is known.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const std::size_t bodyStart = pos;
  // Advances pos over a run of digits and returns how many there were, so a missing run can be
  // told from a zero.
  auto digits = [&] {
    const std::size_t from = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    return pos - from;
  };
  const std::size_t intDigits = digits();
  std::size_t fracDigits = 0;
  bool whole = true;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    fracDigits = digits();
    whole = false;
  }
  // One side of the point may be empty, so "5." and ".5" pass, while an empty text, a lone sign or
  // a lone point is refused.
  if (intDigits + fracDigits == 0) return DISP_E_TYPEMISMATCH;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (digits() == 0) return DISP_E_TYPEMISMATCH;
    whole = false;
  }
  // Anything left over refuses the whole text, such as the comma in "1,000" or a blank between
  // digits.
  if (pos != text.size()) return DISP_E_TYPEMISMATCH;
  const char* body = text.data() + bodyStart;
  const char* end = text.data() + text.size();
  if (whole) {
    ULONGLONG magnitude = 0;
    const auto r = std::from_chars(body, end, magnitude);
    if (r.ec == std::errc() && r.ptr == end) {
      // 2^63 is the magnitude of the smallest LONGLONG but has no positive LONGLONG, so that value
      // is produced separately instead of by negation.
      constexpr ULONGLONG kMinMagnitude = ULONGLONG{1} << 63;
      // A positive value above the LONGLONG range stays exact as unsigned, so
      // "18446744073709551615" can still reach VT_UI8 without passing through a double.
      if (!negative) {
        *n = magnitude <= static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max())
                 ? Signed(static_cast<LONGLONG>(magnitude))
                 : Unsigned(magnitude);
        return S_OK;
      }
      if (magnitude <= kMinMagnitude) {
        *n = Signed(magnitude == kMinMagnitude ? std::numeric_limits<LONGLONG>::min()
                                               : -static_cast<LONGLONG>(magnitude));
        return S_OK;
      }
    }
    // Too large for 64 bits: as a double, so the target reports overflow.
  }
  double value = 0;
  const auto r = std::from_chars(body, end, value, std::chars_format::general);
  if (r.ptr != end) return DISP_E_TYPEMISMATCH;
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond a double: too small is 0, too large overflows every target.
    const std::size_t e = text.find_first_of("eE");
    // The same error code covers both directions, so the text decides. "1e-400" has a minus after
    // the e and becomes 0, while "1e400" overflows. Without an exponent, the value is tiny when
    // its first nonzero digit comes after the point.
    const bool tiny = e != std::string::npos ? text.find('-', e) != std::string::npos
                                             : text.find_first_of("123456789") >= text.find('.');
    if (!tiny) return DISP_E_OVERFLOW;
    value = 0.0;
  } else if (r.ec != std::errc()) {
    return DISP_E_TYPEMISMATCH;
  }
  *n = Real(negative ? -value : value);
  return S_OK;
}

// The numeric value of a by-value variant (not an object, not VT_ERROR).
HRESULT NumberOf(const VARIANT& v, Number* n) {
  // VT_NULL, VT_ERROR and objects have no number here and end in the default as a type mismatch.
  // Text is the one source whose content can also fail.
  switch (v.vt) {
    case VT_EMPTY: *n = Signed(0); return S_OK;
    // The cast fixes the sign, since whether a plain char is signed depends on the platform.
    case VT_I1: *n = Signed(static_cast<signed char>(v.cVal)); return S_OK;
    case VT_I2: *n = Signed(v.iVal); return S_OK;
    case VT_I4: *n = Signed(v.lVal); return S_OK;
    case VT_INT: *n = Signed(v.intVal); return S_OK;
    case VT_I8: *n = Signed(v.llVal); return S_OK;
    case VT_INT_PTR: *n = Signed(v.intptrVal); return S_OK;
    case VT_UI1: *n = Unsigned(v.bVal); return S_OK;
    case VT_UI2: *n = Unsigned(v.uiVal); return S_OK;
    case VT_UI4: *n = Unsigned(v.ulVal); return S_OK;
    case VT_UINT: *n = Unsigned(v.uintVal); return S_OK;
    case VT_UI8: *n = Unsigned(v.ullVal); return S_OK;
    case VT_UINT_PTR: *n = Unsigned(v.uintptrVal); return S_OK;
    case VT_R4: *n = Real(v.fltVal); return S_OK;
    case VT_R8: *n = Real(v.dblVal); return S_OK;
    case VT_DATE: *n = Real(v.date); return S_OK;
    case VT_CY: *n = Currency(v.cyVal.int64); return S_OK;
    // VARIANT_TRUE is -1 and keeps that value, so True converts to -1 in the signed integer types.
    case VT_BOOL: *n = Signed(v.boolVal); return S_OK;
    case VT_BSTR: return ParseNumber(v.bstrVal, n);
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Brings each kind of number into T's range and writes out only on success. The range test comes
// before the cast, because a cast alone would wrap or, from a double, be undefined.
template <class T>
HRESULT NumberToInteger(const Number& n, T* out) {
  using Limits = std::numeric_limits<T>;
  switch (n.kind) {
    case Number::kCurrency:
      // Rounds first and lets the signed case test the result: 255.5 is held as 2555000, rounds to
      // 256, and then overflows a BYTE.
      return NumberToInteger(Signed(CurrencyToWhole(n.i)), out);
    case Number::kSigned:
      if constexpr (std::is_signed_v<T>) {
        if (n.i < Limits::min() || n.i > Limits::max()) return DISP_E_OVERFLOW;
      } else {
        // The sign is tested before the cast, which would turn -1 into a huge unsigned value.
        if (n.i < 0 || static_cast<ULONGLONG>(n.i) > Limits::max()) return DISP_E_OVERFLOW;
      }
      *out = static_cast<T>(n.i);
      return S_OK;
    case Number::kUnsigned:
      if (n.u > static_cast<ULONGLONG>(Limits::max())) return DISP_E_OVERFLOW;
      *out = static_cast<T>(n.u);
      return S_OK;
    case Number::kReal: {
      if (std::isnan(n.d)) return DISP_E_OVERFLOW;
      // The range is tested on the rounded value: for a SHORT, 32767.4 becomes 32767 and fits,
      // 32767.5 becomes 32768 and overflows. For unsigned types -0.5 rounds to 0 and is accepted.
      const double r = BankersRound(n.d);
      // max()+1 is exact in a double for every width (2^63, 2^64 included).
      if (!(r >= static_cast<double>(Limits::min()) && r < static_cast<double>(Limits::max()) + 1.0))
        return DISP_E_OVERFLOW;
      *out = static_cast<T>(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT NumberToCurrency(const Number& n, LONGLONG* out) {
  // The largest whole amount that can be scaled without leaving 64 bits, 922337203685477. Testing
  // against it before multiplying avoids signed overflow.
  constexpr LONGLONG kMaxUnits = std::numeric_limits<LONGLONG>::max() / kCyScale;
  switch (n.kind) {
    case Number::kCurrency: *out = n.i; return S_OK;
    case Number::kSigned:
      if (n.i > kMaxUnits || n.i < -kMaxUnits) return DISP_E_OVERFLOW;
      *out = n.i * kCyScale;
      return S_OK;
    case Number::kUnsigned:
      if (n.u > static_cast<ULONGLONG>(kMaxUnits)) return DISP_E_OVERFLOW;
      *out = static_cast<LONGLONG>(n.u) * kCyScale;
      return S_OK;
    // Scaling first makes the integer rounding act on the fourth decimal: 1.23456 becomes 12345.6
    // and then 12346, which is 1.2346.
    case Number::kReal: return NumberToInteger(Real(n.d * kCyScale), out);
  }
  return DISP_E_TYPEMISMATCH;
}

// Exact currency from plain decimal text with at most four decimals
// ("12.3456"); false when the text has another shape (then it goes the
// double way).
bool ExactCurrencyText(BSTR b, LONGLONG* out, HRESULT* hr) {
  // True means the text was settled here and hr holds the outcome, which may be an overflow. False
  // leaves out and hr untouched.
  std::string text;
  if (!AsciiText(b, &text)) return false;
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const std::size_t dot = text.find('.', pos);
  const std::string intPart = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
  const std::string fracPart = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  auto allDigits = [](const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (intPart.empty() && fracPart.empty()) return false;
  // An exponent, a second point or a fifth decimal is not an error here; such text goes on to
  // ParseNumber, which refuses it or reads it.
  if (!allDigits(intPart) || !allDigits(fracPart) || fracPart.size() > 4) return false;
  ULONGLONG units = 0;
  if (!intPart.empty()) {
    const auto r = std::from_chars(intPart.data(), intPart.data() + intPart.size(), units);
    if (r.ec != std::errc() || units > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max() / kCyScale)) {
      *hr = DISP_E_OVERFLOW;
      // Returning true with the error stops the caller from trying the text again as a double.
      return true;
    }
  }
  LONGLONG frac = 0;
  // Missing decimals count as zeros, so the fraction is in ten-thousandths: for "12.5" it runs 5,
  // 50, 500, 5000, and the value becomes 125000.
  for (std::size_t i = 0; i < 4; ++i) frac = frac * 10 + (i < fracPart.size() ? fracPart[i] - '0' : 0);
  const LONGLONG value = static_cast<LONGLONG>(units) * kCyScale + frac;
  *out = negative ? -value : value;
  *hr = S_OK;
  return true;
}

// --- text ---------------------------------------------------------------------------

std::string FormatReal(double value, int precision) {
  char buffer[64];
  // The precision counts significant digits, and the general form drops trailing zeros and changes
  // to an exponent for very large or small values. The letters are raised afterwards, so 1e20
  // reads "1E+20".
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general,
                               precision);
  std::string text(buffer, r.ptr);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string FormatCurrency(LONGLONG cy) {
  const bool negative = cy < 0;
  // Magnitude as unsigned so the most negative value works too.
  const ULONGLONG magnitude = negative ? ULONGLONG{0} - static_cast<ULONGLONG>(cy) : static_cast<ULONGLONG>(cy);
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / kCyScale);
  ULONGLONG frac = magnitude % kCyScale;
  if (frac != 0) {
    std::string digits = std::to_string(frac);
    // Leading zeros of the fraction are lost in to_string and must return before trailing ones are
    // cut: 10050 has fraction 50, which becomes "0050", then "005", giving "1.005".
    digits.insert(0, 4 - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.' + digits;
  }
  return text;
}

// Only a is folded, so b must be given in lower case.
bool EqualsNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return i == a.size() && b[i] == 0;
}

HRESULT ToText(const VARIANT& v, USHORT flags, std::string* text) {
  switch (v.vt) {
    case VT_EMPTY: text->clear(); return S_OK;
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL)
        *text = v.boolVal ? "True" : "False";
      else
        *text = v.boolVal ? "-1" : "0";
      return S_OK;
    // Seven and fifteen digits are few enough to hide binary rounding noise, so a float of 0.1
    // reads "0.1" and not "0.1000000015".
    case VT_R4: *text = FormatReal(v.fltVal, 7); return S_OK;
    case VT_R8: *text = FormatReal(v.dblVal, 15); return S_OK;
    case VT_CY: *text = FormatCurrency(v.cyVal.int64); return S_OK;
    case VT_DATE: return kelvor::ole::FormatDate(v.date, text) ? S_OK : DISP_E_OVERFLOW;
    default: break;
  }
  // Reals, currency and dates have returned above, so what remains is integers, and n.i is a plain
  // number rather than a scaled one.
  Number n;
  const HRESULT hr = NumberOf(v, &n);
  if (FAILED(hr)) return hr;
  *text = n.kind == Number::kUnsigned ? std::to_string(n.u) : std::to_string(n.i);
  return S_OK;
}

// --- the conversion -------------------------------------------------------------------

// T is the target's integer type, F the union member that stores it.
template <class T, class F>
HRESULT StoreInteger(const VARIANT& src, VARTYPE vt, F VARIANT::*field, VARIANT* out) {
  // T supplies the range and the sign for the conversion and F the storage, so the final cast must
  // not change the width.
  static_assert(sizeof(T) == sizeof(F));
  // True as the number -1 would overflow an unsigned type, so it is handled before NumberOf. A
  // VT_UI1 receives 255.
  if (src.vt == VT_BOOL && std::is_unsigned_v<T>) {
    // VARIANT_TRUE is all bits set in every unsigned width.
    out->*field = static_cast<F>(src.boolVal ? std::numeric_limits<T>::max() : T{0});
    out->vt = vt;
    return S_OK;
  }
  Number n;
  HRESULT hr = NumberOf(src, &n);
  if (FAILED(hr)) return hr;
  T value;
  hr = NumberToInteger(n, &value);
  if (FAILED(hr)) return hr;
  out->*field = static_cast<F>(value);
  out->vt = vt;
  return S_OK;
}

// Converts a by-value src (not VT_DISPATCH unless vt is an object type) into
// a fresh *out.
HRESULT ConvertValue(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
  // On failure out is left as VT_EMPTY and owns nothing, so the caller can drop it without
  // clearing. For that reason vt is set after the value in the branches below, or reset when a
  // step fails.
  VariantInit(out);
  // Comes before the VT_NULL and VT_ERROR rules, since both may convert to themselves. The source
  // is a borrowed view, so even an unchanged type needs a copy of its own.
  if (src.vt == vt) return CopyShallowOrDeep(src, out);
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  if (src.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (src.vt == VT_ERROR) {
    if (vt != VT_I4) return DISP_E_TYPEMISMATCH;
    out->lVal = src.scode;
    out->vt = VT_I4;
    return S_OK;
  }
  switch (vt) {
    case VT_ERROR:
      // The match is on VT_I4 exactly; a VT_INT of the same value is refused.
      if (src.vt != VT_I4) return DISP_E_TYPEMISMATCH;
      out->scode = src.lVal;
      out->vt = VT_ERROR;
      return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      if (!IsObject(src.vt)) return DISP_E_TYPEMISMATCH;
      out->vt = vt;
      // A null object pointer stays null under the new type, as there is nothing to query.
      if (!src.punkVal) return S_OK;
      void* p = nullptr;
      // A successful QueryInterface returns a counted reference, which out then owns and
      // VariantClear later releases. It is stored through byref, which shares the union's storage
      // with the object pointers.
      if (FAILED(src.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p))) {
        VariantInit(out);
        return DISP_E_TYPEMISMATCH;
      }
      out->byref = p;
      return S_OK;
    }
    default: break;
  }
  // A dispatch source has been replaced by its value property before this point, so this mainly
  // stops VT_UNKNOWN, which has no such property.
  if (IsObject(src.vt)) return DISP_E_TYPEMISMATCH;

  switch (vt) {
    case VT_I1: return StoreInteger<signed char>(src, vt, &VARIANT::cVal, out);
    case VT_I2: return StoreInteger<SHORT>(src, vt, &VARIANT::iVal, out);
    case VT_I4: return StoreInteger<LONG>(src, vt, &VARIANT::lVal, out);
    case VT_INT: return StoreInteger<INT>(src, vt, &VARIANT::intVal, out);
    case VT_I8: return StoreInteger<LONGLONG>(src, vt, &VARIANT::llVal, out);
    case VT_INT_PTR: return StoreInteger<LONG_PTR>(src, vt, &VARIANT::intptrVal, out);
    case VT_UI1: return StoreInteger<BYTE>(src, vt, &VARIANT::bVal, out);
    case VT_UI2: return StoreInteger<USHORT>(src, vt, &VARIANT::uiVal, out);
    case VT_UI4: return StoreInteger<ULONG>(src, vt, &VARIANT::ulVal, out);
    case VT_UINT: return StoreInteger<UINT>(src, vt, &VARIANT::uintVal, out);
    case VT_UI8: return StoreInteger<ULONGLONG>(src, vt, &VARIANT::ullVal, out);
    case VT_UINT_PTR: return StoreInteger<ULONG_PTR>(src, vt, &VARIANT::uintptrVal, out);
    case VT_R4:
    case VT_R8: {
      Number n;
      const HRESULT hr = NumberOf(src, &n);
      if (FAILED(hr)) return hr;
      const double d = ToDouble(n);
      if (vt == VT_R4) {
        // Only finite values are tested, so an infinity passes through as a float infinity while
        // 1e39 is an overflow.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(d);
      } else {
        out->dblVal = d;
      }
      out->vt = vt;
      return S_OK;
    }
    case VT_DATE: {
      DATE date = 0;
      // Text goes to the date parser alone, with no second try as a number. Other sources are
      // taken as a count of days.
      if (src.vt == VT_BSTR) {
        std::string text;
        if (!AsciiText(src.bstrVal, &text) || !kelvor::ole::ParseDate(text, &date))
          return DISP_E_TYPEMISMATCH;
      } else {
        Number n;
        const HRESULT hr = NumberOf(src, &n);
        if (FAILED(hr)) return hr;
        // A NaN fails both comparisons of the range test below and so is reported as an overflow.
        date = ToDouble(n);
        // Automation dates span 0100-01-01 to 9999-12-31 (any time of day).
        if (!(date > kMinDate - 1.0 && date < kMaxDate + 1.0)) return DISP_E_OVERFLOW;
      }
      out->date = date;
      out->vt = VT_DATE;
      return S_OK;
    }
    case VT_CY: {
      LONGLONG cy = 0;
      HRESULT hr = S_OK;
      // Plain decimal text is scaled as integers, which keeps digits a double would round away.
      // Other sources and other text shapes take the general number route.
      if (!(src.vt == VT_BSTR && ExactCurrencyText(src.bstrVal, &cy, &hr))) {
        Number n;
        hr = NumberOf(src, &n);
        if (SUCCEEDED(hr)) hr = NumberToCurrency(n, &cy);
      }
      if (FAILED(hr)) return hr;
      out->cyVal.int64 = cy;
      out->vt = VT_CY;
      return S_OK;
    }
    case VT_BOOL: {
      bool value = false;
      std::string text;
      if (src.vt == VT_BSTR && AsciiText(src.bstrVal, &text) &&
          (EqualsNoCase(text, "true") || EqualsNoCase(text, "false"))) {
        value = EqualsNoCase(text, "true");
      } else {
        Number n;
        const HRESULT hr = NumberOf(src, &n);
        if (FAILED(hr)) return hr;
        // Tested without rounding, so 0.4 is True although it converts to the integer 0. The
        // smallest currency step, a raw 1, is True as well.
        switch (n.kind) {
          case Number::kSigned:
          case Number::kCurrency: value = n.i != 0; break;
          case Number::kUnsigned: value = n.u != 0; break;
          case Number::kReal: value = n.d != 0; break;
        }
      }
      out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
      out->vt = VT_BOOL;
      return S_OK;
    }
    case VT_BSTR: {
      std::string text;
      const HRESULT hr = ToText(src, flags, &text);
      if (FAILED(hr)) return hr;
      out->bstrVal = kelvor::BstrFromUtf8(text);
      if (!out->bstrVal) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

}  // namespace

// Overwrites without releasing, so it is for fresh storage or for a variant whose contents have
// been handed on; VariantClear is the one that frees.
void VariantInit(VARIANTARG* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  // An unknown type is left as it is, because its union cannot be read as a pointer to free.
  if (!IsValidVt(v->vt)) return DISP_E_BADVARTYPE;
  // The comparison is with the exact type, so VT_BSTR|VT_BYREF does not match and the referenced
  // string stays with its owner. The object test works the same way.
  if (v->vt == VT_BSTR) {
    SysFreeString(v->bstrVal);
  } else if (IsObject(v->vt) && v->punkVal) {
    v->punkVal->Release();
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dst, const VARIANTARG* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (!IsValidVt(src->vt)) return DISP_E_BADVARTYPE;
  if (dst == src) return S_OK;
  VARIANT copy;
  // The copy is made before dst is cleared, for two reasons: a failed allocation leaves dst as it
  // was, and releasing dst's old object might free what src refers to.
  HRESULT hr = CopyShallowOrDeep(*src, &copy);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dst);
  if (FAILED(hr)) {
    // The copy already owns a string or a reference, which would leak if dst cannot take it.
    VariantClear(&copy);
    return hr;
  }
  *dst = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dst, const VARIANTARG* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (!IsValidVt(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT view;
  // Resolves the references first, so unlike VariantCopy the result is never by reference. The
  // view only borrows; the copy below makes what dst will own.
  HRESULT hr = ValueView(*src, &view);
  if (FAILED(hr)) return hr;
  VARIANT copy;
  hr = CopyShallowOrDeep(view, &copy);
  if (FAILED(hr)) return hr;
  // When dst is src, src is either by value (then copy duplicated it) or by
  // reference (owning nothing), so clearing dst is safe either way.
  hr = VariantClear(dst);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dst = copy;
  return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANTARG* dst, const VARIANTARG* src, LCID lcid, USHORT flags,
                            VARTYPE vt) {
  if (!dst || !src) return E_INVALIDARG;
  // The source may be by reference, but the target must be a plain value type.
  if (!IsValidVt(src->vt) || !IsValueType(vt)) return DISP_E_BADVARTYPE;
  VARIANT view;
  HRESULT hr = ValueView(*src, &view);
  if (FAILED(hr)) return hr;

  // A dispatch object converts through its value property (DISPID 0).
  VARIANT property;
  VariantInit(&property);
  // Object targets are left to ConvertValue, which queries the interface, and VT_EMPTY needs no
  // value, so neither calls into the object.
  if (view.vt == VT_DISPATCH && !IsObject(vt) && vt != VT_EMPTY) {
    if ((flags & VARIANT_NOVALUEPROP) || !view.pdispVal) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    hr = view.pdispVal->Invoke(DISPID_VALUE, GUID_NULL, lcid, DISPATCH_PROPERTYGET, &none,
                               &property, nullptr, nullptr);
    // An object without a value property counts as a plain type mismatch; other failures reach the
    // caller unchanged.
    if (FAILED(hr)) return hr == DISP_E_MEMBERNOTFOUND ? DISP_E_TYPEMISMATCH : hr;
    VARIANT propertyView;
    // The property may itself be by reference and is resolved the same way, but an object returned
    // as the value is refused rather than asked for its own value.
    if (!IsValidVt(property.vt) || FAILED(ValueView(property, &propertyView)) ||
        IsObject(propertyView.vt)) {
      VariantClear(&property);
      return DISP_E_TYPEMISMATCH;
    }
    // The view now borrows from property, which must stay alive until the conversion has made its
    // own copy.
    view = propertyView;
  }

  VARIANT result;
  hr = ConvertValue(view, flags, vt, &result);
  VariantClear(&property);
  if (FAILED(hr)) return hr;
  // Only now may dst (possibly src itself) be released.
  const HRESULT cleared = VariantClear(dst);
  if (FAILED(cleared)) {
    VariantClear(&result);
    return cleared;
  }
  *dst = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dst, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  // The locale only reaches a dispatch object's Invoke; the conversions themselves do not use it.
  return VariantChangeTypeEx(dst, src, LOCALE_USER_DEFAULT, flags, vt);
}
