/*
 * Formats VARIANTs and HRESULTs as text, in a plain form for people and a JSON form for programs.
 * PlainValue and JsonValue are two instances of one Format template, which reads through a
 * reference first and then switches on the type. Small helpers handle numbers, currency, dates and
 * objects, while the two quoting functions differ in how they escape control characters. Nothing
 * is kept between calls, and the returned strings own their text.
 */
#include "values.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/hresult.h>

namespace kelvor::host {
namespace {

// Callers cast to one of these two widths, since a plain int would match both overloads equally
// well.
std::string Decimal(long long v) { return std::to_string(v); }
std::string Decimal(unsigned long long v) { return std::to_string(v); }

// Shortest text that reads back as the same double.
std::string Real(double d) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

// Currency: a 64-bit count of ten-thousandths.
std::string Currency(long long units) {
  // The magnitude is taken in unsigned arithmetic because negating the smallest 64-bit value would
  // overflow. The sign is kept apart, so -5 units still gives "-0.0005" although its whole part is
  // zero.
  const bool negative = units < 0;
  const unsigned long long magnitude =
      negative ? 0ull - static_cast<unsigned long long>(units) : static_cast<unsigned long long>(units);
  std::string s = (negative ? "-" : "") + std::to_string(magnitude / 10000);
  unsigned long long frac = magnitude % 10000;
  if (frac != 0) {
    char digits[8];
    // Padding to four digits keeps the place value: 10500 units leave 500, written "0500", trimmed
    // to "05" and shown as "1.05". Without it the result would read "1.5".
    std::snprintf(digits, sizeof digits, "%04llu", frac);
    std::string f(digits);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return s;
}

// Empty when the value is outside what the conversion accepts; Format then shows the bare number.
std::string DateText(DATE d) {
  SYSTEMTIME st{};
  if (!VariantTimeToSystemTime(d, &st)) return {};
  char buf[64];  // room for any WORD values, though dates give 19 characters
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{st.wYear},
                unsigned{st.wMonth}, unsigned{st.wDay}, unsigned{st.wHour}, unsigned{st.wMinute},
                unsigned{st.wSecond});
  return buf;
}

enum class ObjectKind { Null, Picture, Other };
// Asks the object for IPicture rather than trusting the variant's type, so a picture is recognised
// whether it came as VT_DISPATCH or VT_UNKNOWN. The reference gained by the query is dropped on
// return.
ObjectKind KindOf(IUnknown* object) {
  if (!object) return ObjectKind::Null;
  kelvor::ComPtr<IUnknown> picture;
  if (SUCCEEDED(object->QueryInterface(IID_IPicture, picture.put_void())) && picture)
    return ObjectKind::Picture;
  return ObjectKind::Other;
}

// Formats v with the form given; by-reference values are read through.
template <bool Json>
std::string Format(const VARIANT& v) {
  if ((v.vt & VT_BYREF) != 0) {
    // A reference without a target prints as null and is never dereferenced.
    if (!v.byref) return "null";
    VARIANT plain;
    VariantInit(&plain);
    if ((v.vt & VT_TYPEMASK) == VT_VARIANT) {
      // Nested references are shown through, once: a variant never refers
      // to itself in what a control hands back.
      const VARIANT& inner = *v.pvarVal;
      // Stops here, so the recursion goes no deeper than one inner variant.
      if ((inner.vt & VT_BYREF) != 0) return Json ? "null" : "<reference>";
      return Format<Json>(inner);
    }
    // Copies the referenced value into plain, which then owns it; a BSTR, for instance, is
    // duplicated. That is why plain is cleared once the text has been made.
    if (FAILED(VariantCopyInd(&plain, &v)))
      return Json ? "null" : "<vartype " + std::to_string(v.vt) + ">";
    std::string s = Format<Json>(plain);
    VariantClear(&plain);
    return s;
  }
  switch (v.vt) {
    case VT_EMPTY: return Json ? "null" : "empty";
    case VT_NULL: return "null";
    case VT_I1: return Decimal(static_cast<long long>(v.cVal));
    case VT_UI1: return Decimal(static_cast<unsigned long long>(v.bVal));
    case VT_I2: return Decimal(static_cast<long long>(v.iVal));
    case VT_UI2: return Decimal(static_cast<unsigned long long>(v.uiVal));
    case VT_I4: return Decimal(static_cast<long long>(v.lVal));
    case VT_UI4: return Decimal(static_cast<unsigned long long>(v.ulVal));
    case VT_I8: return Decimal(static_cast<long long>(v.llVal));
    case VT_UI8: return Decimal(static_cast<unsigned long long>(v.ullVal));
    case VT_INT: return Decimal(static_cast<long long>(v.intVal));
    case VT_UINT: return Decimal(static_cast<unsigned long long>(v.uintVal));
    case VT_INT_PTR: return Decimal(static_cast<long long>(v.intptrVal));
    case VT_UINT_PTR: return Decimal(static_cast<unsigned long long>(v.uintptrVal));
    case VT_R4:
      // JSON has no notation for infinities or NaN, so they become null; the plain form prints
      // them as text.
      if (Json && !std::isfinite(v.fltVal)) return "null";
      // Widening comes first, so the digits are those of the double: 0.1f prints as
      // 0.10000000149011612.
      return Real(static_cast<double>(v.fltVal));
    case VT_R8:
      if (Json && !std::isfinite(v.dblVal)) return "null";
      return Real(v.dblVal);
    case VT_CY: return Currency(v.cyVal.int64);
    case VT_DATE: {
      // JSON carries only the serial number; the plain form adds the calendar date in brackets
      // when there is one.
      if (Json) return std::isfinite(v.date) ? Real(v.date) : "null";
      const std::string when = DateText(v.date);
      return when.empty() ? Real(v.date) : Real(v.date) + " (" + when + ")";
    }
    case VT_BSTR:
      // A null BSTR is told apart from one of zero length, which prints as a pair of quotes.
      if (!v.bstrVal) return "null";
      return Json ? JsonString(kelvor::BstrToUtf8(v.bstrVal)) : QuotedText(kelvor::BstrToUtf8(v.bstrVal));
    case VT_BOOL:
      // JSON gets the stored number, so VARIANT_TRUE is -1 and not the literal true.
      if (Json) return Decimal(static_cast<long long>(v.boolVal));
      if (v.boolVal == VARIANT_TRUE) return "true";
      if (v.boolVal == VARIANT_FALSE) return "false";
      // Reached by values that are neither constant, such as 1, which are shown as they are.
      return Decimal(static_cast<long long>(v.boolVal));
    case VT_ERROR:
      // Failures read best as their hex code (0x800203F5), success codes
      // such as 0, 1 or a plain 1012 as numbers.
      if (Json || v.scode >= 0) return Decimal(static_cast<long long>(v.scode));
      return HexCode(v.scode);
    case VT_DISPATCH:
    case VT_UNKNOWN: {
      IUnknown* object = v.vt == VT_DISPATCH ? static_cast<IUnknown*>(v.pdispVal) : v.punkVal;
      switch (KindOf(object)) {
        // In JSON an empty object reference stays an object with a picture member, unlike the null
        // of other empty values.
        case ObjectKind::Null: return Json ? "{\"picture\": false}" : "null";
        case ObjectKind::Picture: return Json ? "{\"picture\": true}" : "picture";
        case ObjectKind::Other: return Json ? "{\"object\": true}" : "object";
      }
      return "null";
    }
    default:
      // A by-value array ends up here because the VT_ARRAY bit is part of vt: an array of VT_I4
      // gives "<vartype 8195>".
      return Json ? "null" : "<vartype " + std::to_string(v.vt) + ">";
  }
}

}  // namespace

// Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole. The unsigned copy matters
// because a signed char would make those bytes negative and the test for control characters would
// catch them. Escape, 0x1B, becomes \033.
std::string QuotedText(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7F) {
          // Three octal digits always: unambiguous whatever follows.
          const char oct[] = {'\\', static_cast<char>('0' + (u >> 6)),
                              static_cast<char>('0' + ((u >> 3) & 7)), static_cast<char>('0' + (u & 7))};
          out.append(oct, sizeof oct);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (u < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          const char esc[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 15]};
          out.append(esc, sizeof esc);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// The cast prints the bit pattern of a negative code, in eight digits with leading zeros kept.
std::string HexCode(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
  return buf;
}

std::string PlainValue(const VARIANT& v) { return Format<false>(v); }
std::string JsonValue(const VARIANT& v) { return Format<true>(v); }

std::string HresultText(HRESULT hr) {
  struct Known {
    HRESULT hr;
    const char* text;
  };
  static constexpr Known kKnown[] = {
      {DISP_E_UNKNOWNINTERFACE, "unknown interface"},
      {DISP_E_MEMBERNOTFOUND, "member not found"},
      {DISP_E_PARAMNOTFOUND, "parameter not found"},
      {DISP_E_TYPEMISMATCH, "type mismatch"},
      {DISP_E_UNKNOWNNAME, "unknown name"},
      {DISP_E_NONAMEDARGS, "named arguments not accepted"},
      {DISP_E_BADVARTYPE, "bad variant type"},
      {DISP_E_EXCEPTION, "exception"},
      {DISP_E_OVERFLOW, "value out of range"},
      {DISP_E_BADINDEX, "bad index"},
      {DISP_E_BADPARAMCOUNT, "wrong number of arguments"},
      {DISP_E_PARAMNOTOPTIONAL, "parameter not optional"},
      {E_NOTIMPL, "not implemented"},
      {E_NOINTERFACE, "interface not supported"},
      {E_POINTER, "null pointer"},
      {E_FAIL, "unspecified failure"},
      {E_UNEXPECTED, "unexpected failure"},
      {E_OUTOFMEMORY, "out of memory"},
      {E_INVALIDARG, "invalid argument"},
  };
  // Compares the whole code, so a failure outside the table gets the general text even if it
  // shares a facility with a listed one.
  for (const Known& k : kKnown)
    if (k.hr == hr) return k.text;
  return "call failed";
}

}  // namespace kelvor::host
