/*
 * Builds VARIANTs from short value descriptions, runs them through the variant conversion, copy
 * and clear calls, and compares the returned code and the result. The conversion table does the
 * bulk: its rows pass through Make, VariantChangeType and Expect in turn. The later tests build
 * variants by hand where the table cannot reach: in-place conversion, by-reference sources, COM
 * objects and ownership. Reference counts and BSTR addresses then show who owns what, so a variant
 * that borrows a pointer must not be cleared, while one that holds a BSTR or a counted reference
 * must be.
 */
#include <gtest/gtest.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/object.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// A value description for the conversion table; Make turns it into a
// VARIANT (allocating the BSTR), Expect compares a result with it.
struct Val {
  // The type picks which field below counts: i for signed integers, currency, Booleans and errors,
  // u for unsigned integers, d for reals and dates, s for text. The rest keep their zero defaults,
  // which lets Describe print the numeric fields without looking at the type.
  VARTYPE vt = VT_EMPTY;
  long long i = 0;
  unsigned long long u = 0;
  double d = 0;
  // Borrowed and not freed here; the rows point it at string literals. It stays null unless S sets
  // it, and both Make and Expect read it for VT_BSTR alone.
  const char16_t* s = nullptr;
};
// Keeps the value at 64 bits whatever the type; Make does the narrowing. A row must therefore give
// a number that fits its type, or the tested input is not the one written in the table.
Val I(VARTYPE vt, long long v) { Val x; x.vt = vt; x.i = v; return x; }
Val U(VARTYPE vt, unsigned long long v) { Val x; x.vt = vt; x.u = v; return x; }
Val R(VARTYPE vt, double v) { Val x; x.vt = vt; x.d = v; return x; }
Val S(const char16_t* v) { Val x; x.vt = VT_BSTR; x.s = v; return x; }
// VARIANT_TRUE is -1, not 1. That is why the table expects B(true) to become -1 as VT_I4, and the
// all-ones values 255 as VT_UI1 and 65535 as VT_UI2 instead of an overflow.
Val B(bool v) { Val x; x.vt = VT_BOOL; x.i = v ? VARIANT_TRUE : VARIANT_FALSE; return x; }
// Takes the amount already multiplied by 10000, the fixed scale of the currency type: Cy(12345)
// stands for 1.2345 and Cy(1) for 0.0001, which still counts as true when converted to VT_BOOL.
Val Cy(long long scaled) { Val x; x.vt = VT_CY; x.i = scaled; return x; }
// The code is held as a signed number, so one with its top bit set must be passed as negative. The
// table does this by subtracting 1LL << 32: 0x80020004 becomes -2147352572, the value lVal then
// holds after conversion to VT_I4.
Val Err(long long sc) { Val x; x.vt = VT_ERROR; x.i = sc; return x; }
Val Empty() { return Val{}; }
Val Null() { Val x; x.vt = VT_NULL; return x; }

// The caller owns the result and has to pass it to VariantClear, since a VT_BSTR value carries its
// own allocation. Types without a payload, such as VT_EMPTY and VT_NULL, fall to the default case
// and leave with just vt set.
VARIANT Make(const Val& x) {
  VARIANT v;
  VariantInit(&v);
  v.vt = x.vt;
  switch (x.vt) {
    case VT_I1: v.cVal = static_cast<CHAR>(x.i); break;
    case VT_I2: v.iVal = static_cast<SHORT>(x.i); break;
    case VT_I4: v.lVal = static_cast<LONG>(x.i); break;
    case VT_INT: v.intVal = static_cast<INT>(x.i); break;
    case VT_I8: v.llVal = x.i; break;
    case VT_INT_PTR: v.intptrVal = static_cast<LONG_PTR>(x.i); break;
    case VT_UI1: v.bVal = static_cast<BYTE>(x.u); break;
    case VT_UI2: v.uiVal = static_cast<USHORT>(x.u); break;
    case VT_UI4: v.ulVal = static_cast<ULONG>(x.u); break;
    case VT_UINT: v.uintVal = static_cast<UINT>(x.u); break;
    case VT_UI8: v.ullVal = x.u; break;
    case VT_UINT_PTR: v.uintptrVal = static_cast<ULONG_PTR>(x.u); break;
    case VT_R4: v.fltVal = static_cast<float>(x.d); break;
    case VT_R8: v.dblVal = x.d; break;
    case VT_DATE: v.date = x.d; break;
    case VT_CY: v.cyVal.int64 = x.i; break;
    case VT_BOOL: v.boolVal = static_cast<VARIANT_BOOL>(x.i); break;
    case VT_ERROR: v.scode = static_cast<SCODE>(x.i); break;
    // SysAllocString copies the literal into a length-prefixed block, which is what VariantClear
    // expects to free; storing x.s directly would hand a literal to SysFreeString.
    case VT_BSTR: v.bstrVal = SysAllocString(x.s); break;
    default: break;
  }
  return v;
}

// Compares the type first, because reading the union through the wrong member would give a
// meaningless number. A failed ASSERT_EQ returns from this function but not from the caller, so
// the caller's VariantClear calls still run.
void Expect(const VARIANT& got, const Val& want) {
  ASSERT_EQ(got.vt, want.vt);
  switch (want.vt) {
    // Plain char is unsigned on some platforms, where -128 would read back as 128. The cast makes
    // the comparison signed everywhere.
    case VT_I1: EXPECT_EQ(static_cast<signed char>(got.cVal), want.i); break;
    case VT_I2: EXPECT_EQ(got.iVal, want.i); break;
    case VT_I4: EXPECT_EQ(got.lVal, want.i); break;
    case VT_INT: EXPECT_EQ(got.intVal, want.i); break;
    case VT_I8: EXPECT_EQ(got.llVal, want.i); break;
    case VT_INT_PTR: EXPECT_EQ(got.intptrVal, want.i); break;
    case VT_UI1: EXPECT_EQ(got.bVal, want.u); break;
    case VT_UI2: EXPECT_EQ(got.uiVal, want.u); break;
    case VT_UI4: EXPECT_EQ(got.ulVal, want.u); break;
    case VT_UINT: EXPECT_EQ(got.uintVal, want.u); break;
    case VT_UI8: EXPECT_EQ(got.ullVal, want.u); break;
    case VT_UINT_PTR: EXPECT_EQ(got.uintptrVal, want.u); break;
    // The expected value is narrowed to float first: 0.1 as a double and 0.1 as a float differ by
    // far more than the few units in the last place that EXPECT_FLOAT_EQ tolerates.
    case VT_R4: EXPECT_FLOAT_EQ(got.fltVal, static_cast<float>(want.d)); break;
    case VT_R8: EXPECT_DOUBLE_EQ(got.dblVal, want.d); break;
    case VT_DATE: EXPECT_DOUBLE_EQ(got.date, want.d); break;
    case VT_CY: EXPECT_EQ(got.cyVal.int64, want.i); break;
    case VT_BOOL: EXPECT_EQ(got.boolVal, want.i); break;
    case VT_ERROR: EXPECT_EQ(got.scode, static_cast<SCODE>(want.i)); break;
    case VT_BSTR:
      // The length comes from the BSTR's own prefix instead of a search for the terminator, so
      // extra characters after an embedded NUL would show up as a difference.
      EXPECT_EQ(std::u16string(got.bstrVal, SysStringLen(got.bstrVal)), std::u16string(want.s));
      break;
    default: break;
  }
}

// One conversion: the source, the target type, the flags handed to VariantChangeType, and the
// outcome. Rows that expect a failure leave want as {}, which is not looked at.
struct Row {
  Val from;
  VARTYPE to;
  USHORT flags;
  HRESULT hr;
  Val want;  // compared when hr is S_OK
};

// Taken from numeric_limits because the literal 9223372036854775808 does not fit a long long, so
// the minimum cannot be written as a plain negated number.
constexpr long long kI64Min = std::numeric_limits<long long>::min();
constexpr unsigned long long kU64Max = std::numeric_limits<unsigned long long>::max();

// Rows are independent, so their order is free. Halves round to even: Cy(25000) is 2.5 and gives
// 2, Cy(35000) is 3.5 and gives 4, while Cy(15001) is just above 1.5 and gives 2. Range is judged
// after rounding, so -0.5 fits VT_UI1 but -0.6 rounds to -1 and overflows. Currency scales first:
// 1.23456 becomes 12345.6, then 12346. In a negative date the fraction still counts forward within
// the day: -1.25 is one day before 12/30/1899, at 06:00.
const Row kRows[] = {
    // integer widths and their limits
    {I(VT_I4, 255), VT_UI1, 0, S_OK, U(VT_UI1, 255)},
    {I(VT_I4, 256), VT_UI1, 0, DISP_E_OVERFLOW, {}},
    {I(VT_I4, -1), VT_UI1, 0, DISP_E_OVERFLOW, {}},
    {I(VT_I4, -128), VT_I1, 0, S_OK, I(VT_I1, -128)},
    {I(VT_I4, -129), VT_I1, 0, DISP_E_OVERFLOW, {}},
    {I(VT_I2, -1), VT_UI2, 0, DISP_E_OVERFLOW, {}},
    {U(VT_UI2, 65535), VT_I2, 0, DISP_E_OVERFLOW, {}},
    {I(VT_I8, 2147483647), VT_I4, 0, S_OK, I(VT_I4, 2147483647)},
    {I(VT_I8, 2147483648LL), VT_I4, 0, DISP_E_OVERFLOW, {}},
    {U(VT_UI4, 0xFFFFFFFFu), VT_I4, 0, DISP_E_OVERFLOW, {}},
    {U(VT_UI4, 0xFFFFFFFFu), VT_I8, 0, S_OK, I(VT_I8, 4294967295LL)},
    {U(VT_UI8, kU64Max), VT_I8, 0, DISP_E_OVERFLOW, {}},
    {I(VT_I8, kI64Min), VT_UI8, 0, DISP_E_OVERFLOW, {}},
    {I(VT_INT, -1), VT_UINT, 0, DISP_E_OVERFLOW, {}},
    {I(VT_I8, 1LL << 40), VT_INT_PTR, 0, S_OK, I(VT_INT_PTR, 1LL << 40)},
    {U(VT_UINT_PTR, 5), VT_I4, 0, S_OK, I(VT_I4, 5)},
    {I(VT_I4, -1), VT_UINT_PTR, 0, DISP_E_OVERFLOW, {}},
    {I(VT_I1, -5), VT_I8, 0, S_OK, I(VT_I8, -5)},
    // doubles to integers: half to even
    {R(VT_R8, 2.5), VT_I4, 0, S_OK, I(VT_I4, 2)},
    {R(VT_R8, 3.5), VT_I4, 0, S_OK, I(VT_I4, 4)},
    {R(VT_R8, -2.5), VT_I4, 0, S_OK, I(VT_I4, -2)},
    {R(VT_R8, -3.5), VT_I4, 0, S_OK, I(VT_I4, -4)},
    {R(VT_R8, 2.4999), VT_I4, 0, S_OK, I(VT_I4, 2)},
    {R(VT_R8, 2.5000001), VT_I4, 0, S_OK, I(VT_I4, 3)},
    {R(VT_R4, 0.5), VT_I2, 0, S_OK, I(VT_I2, 0)},
    {R(VT_R8, 32767.5), VT_I2, 0, DISP_E_OVERFLOW, {}},  // rounds to 32768
    {R(VT_R8, 32766.5), VT_I2, 0, S_OK, I(VT_I2, 32766)},
    {R(VT_R8, -0.5), VT_UI1, 0, S_OK, U(VT_UI1, 0)},
    {R(VT_R8, -0.6), VT_UI1, 0, DISP_E_OVERFLOW, {}},
    {R(VT_R8, 9.3e18), VT_I8, 0, DISP_E_OVERFLOW, {}},
    {R(VT_R8, 1.8e19), VT_UI8, 0, S_OK, U(VT_UI8, 18000000000000000000ULL)},
    {R(VT_R8, std::nan("")), VT_I4, 0, DISP_E_OVERFLOW, {}},
    {R(VT_DATE, 36526.75), VT_I4, 0, S_OK, I(VT_I4, 36527)},
    // reals
    {R(VT_R8, 1e300), VT_R4, 0, DISP_E_OVERFLOW, {}},
    {R(VT_R8, 1.5), VT_R4, 0, S_OK, R(VT_R4, 1.5)},
    {I(VT_I4, -7), VT_R8, 0, S_OK, R(VT_R8, -7)},
    {Cy(12345), VT_R8, 0, S_OK, R(VT_R8, 1.2345)},
    // currency
    {Cy(25000), VT_I4, 0, S_OK, I(VT_I4, 2)},
    {Cy(35000), VT_I4, 0, S_OK, I(VT_I4, 4)},
    {Cy(-25000), VT_I4, 0, S_OK, I(VT_I4, -2)},
    {Cy(15001), VT_I4, 0, S_OK, I(VT_I4, 2)},
    {Cy(-15001), VT_I2, 0, S_OK, I(VT_I2, -2)},
    {I(VT_I4, 5), VT_CY, 0, S_OK, Cy(50000)},
    {R(VT_R8, 1.23456), VT_CY, 0, S_OK, Cy(12346)},
    {R(VT_R8, 1e20), VT_CY, 0, DISP_E_OVERFLOW, {}},
    {I(VT_I8, 922337203685478LL), VT_CY, 0, DISP_E_OVERFLOW, {}},
    // text to numbers, invariant
    {S(u"12"), VT_I4, 0, S_OK, I(VT_I4, 12)},
    {S(u" -7 "), VT_I2, 0, S_OK, I(VT_I2, -7)},
    {S(u"+3"), VT_UI1, 0, S_OK, U(VT_UI1, 3)},
    {S(u"2.5"), VT_I4, 0, S_OK, I(VT_I4, 2)},
    {S(u"1e3"), VT_I4, 0, S_OK, I(VT_I4, 1000)},
    {S(u".5"), VT_R8, 0, S_OK, R(VT_R8, 0.5)},
    {S(u"3.25"), VT_R8, 0, S_OK, R(VT_R8, 3.25)},
    {S(u"-1.5E-3"), VT_R8, 0, S_OK, R(VT_R8, -0.0015)},
    {S(u"99999999999"), VT_I4, 0, DISP_E_OVERFLOW, {}},
    {S(u"18446744073709551615"), VT_UI8, 0, S_OK, U(VT_UI8, kU64Max)},
    {S(u"18446744073709551616"), VT_UI8, 0, DISP_E_OVERFLOW, {}},
    {S(u"-9223372036854775808"), VT_I8, 0, S_OK, I(VT_I8, kI64Min)},
    {S(u"1e999"), VT_R8, 0, DISP_E_OVERFLOW, {}},
    {S(u"12.3456"), VT_CY, 0, S_OK, Cy(123456)},
    {S(u"-0.5"), VT_CY, 0, S_OK, Cy(-5000)},
    {S(u"922337203685477.5807"), VT_CY, 0, S_OK, Cy(std::numeric_limits<long long>::max())},
    {S(u"abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
    {S(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
    {S(u"12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
    {S(u"1,5"), VT_R8, 0, DISP_E_TYPEMISMATCH, {}},
    {S(u"0x10"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
    {S(u"inf"), VT_R8, 0, DISP_E_TYPEMISMATCH, {}},
    {S(u"1e"), VT_R8, 0, DISP_E_TYPEMISMATCH, {}},
    {S(u"\u0661"), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},  // an Arabic-Indic one is not invariant
    // Booleans
    {S(u"True"), VT_BOOL, 0, S_OK, B(true)},
    {S(u"false"), VT_BOOL, 0, S_OK, B(false)},
    {S(u"0"), VT_BOOL, 0, S_OK, B(false)},
    {S(u"2"), VT_BOOL, 0, S_OK, B(true)},
    {S(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, {}},
    {I(VT_I4, 7), VT_BOOL, 0, S_OK, B(true)},
    {I(VT_I4, 0), VT_BOOL, 0, S_OK, B(false)},
    {R(VT_R8, 0.1), VT_BOOL, 0, S_OK, B(true)},
    {Cy(1), VT_BOOL, 0, S_OK, B(true)},
    {B(true), VT_I4, 0, S_OK, I(VT_I4, -1)},
    {B(true), VT_UI1, 0, S_OK, U(VT_UI1, 255)},
    {B(true), VT_UI2, 0, S_OK, U(VT_UI2, 65535)},
    {B(false), VT_UI4, 0, S_OK, U(VT_UI4, 0)},
    {B(true), VT_R8, 0, S_OK, R(VT_R8, -1)},
    {B(true), VT_CY, 0, S_OK, Cy(-10000)},
    // numbers and Booleans to text
    {B(true), VT_BSTR, 0, S_OK, S(u"-1")},
    {B(false), VT_BSTR, 0, S_OK, S(u"0")},
    {B(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, S(u"True")},
    {B(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, S(u"False")},
    {I(VT_I4, -42), VT_BSTR, 0, S_OK, S(u"-42")},
    {U(VT_UI8, kU64Max), VT_BSTR, 0, S_OK, S(u"18446744073709551615")},
    {I(VT_I1, -128), VT_BSTR, 0, S_OK, S(u"-128")},
    {R(VT_R8, 0.1), VT_BSTR, 0, S_OK, S(u"0.1")},
    {R(VT_R8, -2.5), VT_BSTR, 0, S_OK, S(u"-2.5")},
    {R(VT_R8, 1e20), VT_BSTR, 0, S_OK, S(u"1E+20")},
    {R(VT_R8, 1.0 / 3), VT_BSTR, 0, S_OK, S(u"0.333333333333333")},
    {R(VT_R4, 0.1), VT_BSTR, 0, S_OK, S(u"0.1")},
    {Cy(12345), VT_BSTR, 0, S_OK, S(u"1.2345")},
    {Cy(10000), VT_BSTR, 0, S_OK, S(u"1")},
    {Cy(-5000), VT_BSTR, 0, S_OK, S(u"-0.5")},
    {Cy(std::numeric_limits<long long>::min()), VT_BSTR, 0, S_OK, S(u"-922337203685477.5808")},
    // dates
    {R(VT_DATE, 36526.5), VT_BSTR, 0, S_OK, S(u"01/01/2000 12:00:00")},
    {R(VT_DATE, 2), VT_BSTR, 0, S_OK, S(u"01/01/1900")},
    {R(VT_DATE, 0.25), VT_BSTR, 0, S_OK, S(u"06:00:00")},
    {R(VT_DATE, -1.25), VT_BSTR, 0, S_OK, S(u"12/29/1899 06:00:00")},
    {R(VT_DATE, 0), VT_BSTR, 0, S_OK, S(u"00:00:00")},
    {S(u"2000-01-01 12:00"), VT_DATE, 0, S_OK, R(VT_DATE, 36526.5)},
    {S(u"01/01/2000"), VT_DATE, 0, S_OK, R(VT_DATE, 36526)},
    {S(u"12/29/1899 06:00:00"), VT_DATE, 0, S_OK, R(VT_DATE, -1.25)},
    {S(u"18:00"), VT_DATE, 0, S_OK, R(VT_DATE, 0.75)},
    {S(u"2000-02-30"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
    {S(u"2000-01-01 25:00"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
    {S(u"tomorrow"), VT_DATE, 0, DISP_E_TYPEMISMATCH, {}},
    {R(VT_R8, -657434.5), VT_DATE, 0, S_OK, R(VT_DATE, -657434.5)},
    {R(VT_R8, -657435.0), VT_DATE, 0, DISP_E_OVERFLOW, {}},
    {R(VT_R8, 1e7), VT_DATE, 0, DISP_E_OVERFLOW, {}},
    {I(VT_I4, 2), VT_DATE, 0, S_OK, R(VT_DATE, 2)},
    // empty and null
    {Empty(), VT_I4, 0, S_OK, I(VT_I4, 0)},
    {Empty(), VT_BSTR, 0, S_OK, S(u"")},
    {Empty(), VT_BOOL, 0, S_OK, B(false)},
    {Empty(), VT_R8, 0, S_OK, R(VT_R8, 0)},
    {Empty(), VT_CY, 0, S_OK, Cy(0)},
    {Empty(), VT_NULL, 0, S_OK, Null()},
    {I(VT_I4, 3), VT_EMPTY, 0, S_OK, Empty()},
    {Null(), VT_I4, 0, DISP_E_TYPEMISMATCH, {}},
    {Null(), VT_BSTR, 0, DISP_E_TYPEMISMATCH, {}},
    {Null(), VT_BOOL, 0, DISP_E_TYPEMISMATCH, {}},
    {Null(), VT_NULL, 0, S_OK, Null()},
    {I(VT_I4, 1), VT_NULL, 0, DISP_E_TYPEMISMATCH, {}},
    // errors: only to and from I4
    {Err(static_cast<long long>(0x80020004u) - (1LL << 32)), VT_I4, 0, S_OK,
     I(VT_I4, static_cast<long long>(0x80020004u) - (1LL << 32))},
    {I(VT_I4, 1012), VT_ERROR, 0, S_OK, Err(1012)},
    {Err(5), VT_ERROR, 0, S_OK, Err(5)},
    {Err(5), VT_I2, 0, DISP_E_TYPEMISMATCH, {}},
    {Err(5), VT_BSTR, 0, DISP_E_TYPEMISMATCH, {}},
    {I(VT_I2, 5), VT_ERROR, 0, DISP_E_TYPEMISMATCH, {}},
    {Empty(), VT_ERROR, 0, DISP_E_TYPEMISMATCH, {}},
    // objects from values, unknown types
    {I(VT_I4, 1), VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, {}},
    {S(u"x"), VT_UNKNOWN, 0, DISP_E_TYPEMISMATCH, {}},
    {I(VT_I4, 1), VT_VARIANT, 0, DISP_E_BADVARTYPE, {}},
    {I(VT_I4, 1), VT_I4 | VT_BYREF, 0, DISP_E_BADVARTYPE, {}},
    {I(VT_I4, 1), VT_HRESULT, 0, DISP_E_BADVARTYPE, {}},
};

// Labels a row in failure output. Text is left out because std::to_string takes no char16_t
// strings, so rows with a VT_BSTR source show their type and zeros and have to be told apart by
// target type and order.
std::string Describe(const Row& r) {
  return "from vt " + std::to_string(r.from.vt) + " (i=" + std::to_string(r.from.i) +
         " u=" + std::to_string(r.from.u) + " d=" + std::to_string(r.from.d) + ") to vt " +
         std::to_string(r.to) + " flags " + std::to_string(r.flags);
}

// Every row gets a fresh source and destination, so a failing row cannot disturb the next. The
// checks are EXPECTs for the same reason: the loop goes on and both variants are cleared.
TEST(VariantChangeType, ConversionTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(Describe(row));
    VARIANT src = Make(row.from);
    VARIANT dst;
    // VariantChangeType releases what the destination holds before storing the result, so it must
    // start as a valid variant; stack garbage could be taken for a pointer to free.
    VariantInit(&dst);
    const HRESULT hr = VariantChangeType(&dst, &src, row.flags, row.to);
    EXPECT_EQ(hr, row.hr);
    // Both codes must be S_OK. If a row that should fail succeeds, the line above has already
    // reported it, and comparing with the empty want would add a misleading second failure.
    if (hr == S_OK && row.hr == S_OK) Expect(dst, row.want);
    if (FAILED(hr)) {
      EXPECT_EQ(dst.vt, VT_EMPTY);  // untouched
    }
    // Frees a converted BSTR. After a failed conversion dst is still VT_EMPTY and this does
    // nothing.
    VariantClear(&dst);
    VariantClear(&src);
  }
}

// Source and destination are the same variant here, so the call has to finish reading the old
// value before releasing it, and release it only once the conversion has succeeded.
TEST(VariantChangeType, InPlaceConversionReleasesTheOldValue) {
  VARIANT v = Make(S(u"123"));
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the BSTR is freed (the leak checker sees it)
  Expect(v, I(VT_I4, 123));
  VARIANT text = Make(S(u"abc"));
  // Remembers the address, not the text, so the check below can tell that the variant still holds
  // its original allocation after the failure.
  const BSTR before = text.bstrVal;
  EXPECT_EQ(VariantChangeType(&text, &text, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(text.vt, VT_BSTR);  // a failed conversion keeps the value
  EXPECT_EQ(text.bstrVal, before);
  VariantClear(&text);
}

// Covers a direct reference, a reference to another VARIANT, and references that cannot be
// followed.
TEST(VariantChangeType, ByReferenceSourcesAreDereferenced) {
  SHORT value = -12;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_I2 | VT_BYREF;
  // The variant points at the local and owns nothing, so value must outlive ref and ref needs no
  // VariantClear.
  ref.piVal = &value;
  VARIANT dst;
  VariantInit(&dst);
  ASSERT_EQ(VariantChangeType(&dst, &ref, 0, VT_BSTR), S_OK);
  Expect(dst, S(u"-12"));
  VariantClear(&dst);

  // Same type: a copy of the referenced value, not of the reference.
  ASSERT_EQ(VariantChangeType(&dst, &ref, 0, VT_I2), S_OK);
  // Expect compares vt exactly, so a result that still carried VT_BYREF would fail here even
  // though the number matches.
  Expect(dst, I(VT_I2, -12));

  // A VARIANT reference holding a BSTR.
  VARIANT inner = Make(S(u"4.5"));
  VARIANT vref;
  VariantInit(&vref);
  // Two steps to the value: vref points at inner, and inner holds the BSTR. Text goes through the
  // same rounding as a double, so "4.5" gives 4.
  vref.vt = VT_VARIANT | VT_BYREF;
  vref.pvarVal = &inner;
  ASSERT_EQ(VariantChangeType(&dst, &vref, 0, VT_I4), S_OK);
  Expect(dst, I(VT_I4, 4));
  // The result overwrites the reference inside vref and leaves inner alone. inner therefore still
  // owns its BSTR and is cleared separately below.
  ASSERT_EQ(VariantChangeType(&vref, &vref, 0, VT_R8), S_OK);  // in place: the reference owns nothing
  Expect(vref, R(VT_R8, 4.5));
  VariantClear(&inner);

  // A valid type with a null pointer is an argument error.
  VARIANT broken;
  VariantInit(&broken);
  broken.vt = VT_I4 | VT_BYREF;
  broken.plVal = nullptr;
  EXPECT_EQ(VariantChangeType(&dst, &broken, 0, VT_I4), E_INVALIDARG);
  // The pointer is still null, yet the expected code changes: VT_EMPTY cannot be taken by
  // reference, and the type error wins over the null pointer.
  broken.vt = VT_EMPTY | VT_BYREF;
  EXPECT_EQ(VariantChangeType(&dst, &broken, 0, VT_I4), DISP_E_BADVARTYPE);
}

// An object with a value property (DISPID 0) answering an I4.
class Valued final : public kelvor::ComObject<IDispatch> {
 public:
  // The new object starts with one reference, which ComPtr::Attach takes over without adding
  // another; the expected counts below build on that.
  explicit Valued(LONG value) : value_(value) {}
  // Reports no type information, in line with GetTypeInfo, which refuses whatever index it is
  // given.
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    // The flag is tested as a bit, so a caller may combine DISPATCH_PROPERTYGET with others, such
    // as DISPATCH_METHOD. A refused call returns before the counter is raised.
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    ++calls;
    result->vt = VT_I4;
    result->lVal = value_;
    return S_OK;
  }
  // Reads the reference count without changing it: with one owner, AddRef goes to 2 and Release
  // returns 1. The caller must hold a reference, or Release would drop the last one.
  ULONG Count() { AddRef(); return Release(); }
  // Number of value reads answered so far. The object test uses it to show that
  // VARIANT_NOVALUEPROP stops the read itself and does not merely discard the result.
  int calls = 0;

 private:
  LONG value_;
};

// Implements IPersist but not IDispatch, so a query for IDispatch fails and there is no value
// property to fall back on.
class Plain final : public kelvor::ComObject<IPersist> {
 public:
  HRESULT GetClassID(CLSID* c) override { *c = GUID_NULL; return S_OK; }
};

// Object targets go through an interface query; other targets read the value property first and
// convert what it returns.
TEST(VariantChangeType, ObjectsConvertThroughQueryAndValueProperty) {
  auto object = kelvor::ComPtr<Valued>::Attach(new Valued(42));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  // Borrowed: no AddRef is made, so v is not cleared in this test. Clearing it would release the
  // reference that belongs to the ComPtr.
  v.pdispVal = object.get();
  VARIANT dst;
  VariantInit(&dst);
  // Two conversions in one: Invoke answers the I4 42, which is then turned into text.
  ASSERT_EQ(VariantChangeType(&dst, &v, 0, VT_BSTR), S_OK);
  Expect(dst, S(u"42"));
  VariantClear(&dst);
  EXPECT_EQ(object->calls, 1);
  // The flag forbids reading the value property, and without it an object has no number to offer;
  // calls stays at 1.
  EXPECT_EQ(VariantChangeType(&dst, &v, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(object->calls, 1);

  ASSERT_EQ(VariantChangeType(&dst, &v, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(dst.vt, VT_UNKNOWN);
  // COM identity is the address of the object's IUnknown. Comparing as void* checks for that very
  // pointer and not for some other interface of the same object.
  EXPECT_EQ(static_cast<void*>(dst.punkVal), static_cast<void*>(object->Identity()));
  EXPECT_EQ(object->Count(), 2u);  // the result holds a reference
  VariantClear(&dst);
  EXPECT_EQ(object->Count(), 1u);

  auto plain = kelvor::ComPtr<Plain>::Attach(new Plain);
  VARIANT u;
  VariantInit(&u);
  u.vt = VT_UNKNOWN;
  // Borrowed like v above, which is why u can later be pointed at the other object without a
  // release.
  u.punkVal = plain->Identity();
  EXPECT_EQ(VariantChangeType(&dst, &u, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);
  // Same refusal for a number as for VT_DISPATCH, since reading a value property needs IDispatch.
  EXPECT_EQ(VariantChangeType(&dst, &u, 0, VT_I4), DISP_E_TYPEMISMATCH);
  u.punkVal = object->Identity();
  ASSERT_EQ(VariantChangeType(&dst, &u, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(dst.pdispVal, static_cast<IDispatch*>(object.get()));
  VariantClear(&dst);
  // Back to the ComPtr's own reference, so the query's reference was handed to dst and none was
  // left over.
  EXPECT_EQ(object->Count(), 1u);
}

// Follows the reference count through copy and clear, then does the same for a BSTR with addresses
// instead of counts.
TEST(Variant, ClearCopyAndCopyIndOwnWhatTheyShould) {
  auto object = kelvor::ComPtr<Valued>::Attach(new Valued(1));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object.get();
  object->AddRef();  // v owns one reference
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  // Three owners: the ComPtr, v and copy. The two clears below bring it back to one.
  EXPECT_EQ(object->Count(), 3u);
  ASSERT_EQ(VariantClear(&copy), S_OK);
  ASSERT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  EXPECT_EQ(object->Count(), 1u);

  // By-reference variants own nothing; CopyInd makes an owned value.
  BSTR text = SysAllocString(u"kept");
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BSTR | VT_BYREF;
  ref.pbstrVal = &text;
  ASSERT_EQ(VariantCopy(&copy, &ref), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR | VT_BYREF);
  // copy held a reference, which owns nothing, so replacing it frees nothing. VariantCopyInd
  // follows the pointer and stores a value of its own.
  ASSERT_EQ(VariantCopyInd(&copy, &ref), S_OK);
  ASSERT_EQ(copy.vt, VT_BSTR);
  // A different address proves that the text was duplicated; sharing it would free the same BSTR
  // twice, once through copy and once at the end.
  EXPECT_NE(copy.bstrVal, text);
  EXPECT_EQ(std::u16string(copy.bstrVal), u"kept");
  VariantClear(&copy);
  ASSERT_EQ(VariantClear(&ref), S_OK);
  EXPECT_EQ(std::u16string(text), u"kept");  // still alive
  // text belongs to this function throughout, since neither copying nor clearing ref took it over.
  SysFreeString(text);

  VARIANT bad;
  VariantInit(&bad);
  // The type is checked before the payload, so clearing and copying both refuse the variant.
  // bad.vt can then be overwritten without a further clear because nothing was allocated.
  bad.vt = 0x7FF;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&copy, &bad), DISP_E_BADVARTYPE);
  bad.vt = VT_VARIANT;  // only by reference
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

}  // namespace
