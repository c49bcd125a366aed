// The rules by which a member table answers Invoke and GetIDsOfNames, and
// the caller's argument lists.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <ole/automation.h>
#include <ole/dispatch.h>
#include <ole/object.h>

namespace {

using kelvor::AutomationException;
using kelvor::DispatchArgs;

// Checks how a member table built at compile time turns automation calls into calls of ordinary
// C++ methods. Calc is the object under test: its GetIDsOfNames and Invoke hand everything to
// kCalcTable, which finds the member, checks and converts the arguments, runs the method and
// stores its return value. InvokeTest::Call builds the argument block and resets the outputs, so
// each case starts from a known state. Later tests use the table, the hook and the argument
// builder directly.
constexpr SCODE kNoImage = static_cast<SCODE>(0x800203F3u);

class Calc final : public kelvor::ComObject<IDispatch> {
 public:
  // Calls that reached member code, so a refusal can be shown to run none.
  int calls = 0;
  LONG level = 5;
  std::string secret;

  // The call is counted before the null check, so a test can see that a null pointer got as far as
  // the member and came back as an SCODE, not as a refusal by the table.
  SCODE Subtract(LONG a, LONG b, LONG* difference) {
    ++calls;
    if (!difference) return kNoImage;
    *difference = a - b;
    return S_OK;
  }
  // A null first text is written as "(null)", which lets a test tell it from an empty one.
  std::string Concat(LPCSTR a, BSTR b) {
    ++calls;
    return (a ? std::string(a) : std::string("(null)")) + kelvor::BstrToUtf8(b);
  }
  SCODE GetName(BSTR* name) {
    ++calls;
    if (!name) return kNoImage;
    *name = kelvor::BstrFromUtf8("calc");
    return S_OK;
  }
  LONG GetLevel() const { return level; }
  void SetLevel(LONG v) {
    ++calls;
    level = v;
  }
  void SetSecret(const std::string& s) { secret = s; }
  // Each argument of the exception has a distinct value that must turn up in its own EXCEPINFO
  // field.
  void Fail(SCODE code) {
    ++calls;
    throw AutomationException(code, "it failed", 77, "CalcSource", "calc.hlp");
  }
  void Boom() { throw std::runtime_error("boom"); }
  // Takes a C++ bool and returns a VARIANT_BOOL, whose true is -1 and not 1, so the table has to
  // convert on the way in.
  VARIANT_BOOL Negate(bool b) { return b ? VARIANT_FALSE : VARIANT_TRUE; }
  void Increment(SHORT* v) {
    if (v) ++*v;
  }
  VARIANT Echo(const VARIANT& v) {
    VARIANT out;
    // VariantCopy clears its destination first, so out has to be a valid empty variant. The copy
    // owns its contents and passes them to whoever receives the return value.
    VariantInit(&out);
    VariantCopy(&out, &v);
    return out;
  }
  void AboutBox() { ++calls; }

  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override;
};

using D = kelvor::DispatchEntries<Calc>;
// An entry's position, counted from 1, is its DISPID unless WithId sets one. Inserting or moving
// an entry shifts the ids after it, and the enum below has to follow. In the template arguments
// the first type is the result and the others are the parameters in C++ order; the text lists the
// parameter names used for lookup.
constexpr kelvor::DispatchMember kCalcMembers[] = {
    D::Method<&Calc::Subtract, VT_ERROR, VT_I4, VT_I4, VT_BYREF | VT_I4>("Subtract",
                                                                        "a, b, pDifference"),
    D::Method<&Calc::Concat, VT_BSTR, VT_BSTR, VT_BSTR>("Concat", "first,second"),
    D::PropertyGet<&Calc::GetName, VT_ERROR, VT_BYREF | VT_BSTR>("Name", "pName"),
    D::Property<&Calc::GetLevel, &Calc::SetLevel, VT_I4>("Level"),
    D::PropertyPut<&Calc::SetSecret, VT_BSTR>("Secret"),
    D::Method<&Calc::Fail, VT_EMPTY, VT_ERROR>("Fail", "code"),
    D::Method<&Calc::Boom, VT_EMPTY>("Boom"),
    D::Method<&Calc::Negate, VT_BOOL, VT_BOOL>("Negate", "b"),
    D::Method<&Calc::Increment, VT_EMPTY, VT_BYREF | VT_I2>("Increment", "pValue"),
    D::Method<&Calc::Echo, VT_VARIANT, VT_VARIANT>("Echo", "v"),
    D::Method<&Calc::AboutBox, VT_EMPTY>("AboutBox").WithId(DISPID_ABOUTBOX),
};
constexpr kelvor::DispatchTable kCalcTable{kCalcMembers};
static_assert(kCalcTable.Valid());
// Index 0 gives 1 and index 9, Echo, gives 10. The entry at index 10 would be 11 by position but
// carries its explicit id.
static_assert(kCalcTable.DispidAt(0) == 1 && kCalcTable.DispidAt(9) == 10);
static_assert(kCalcTable.DispidAt(10) == DISPID_ABOUTBOX);

// A second DISPID 2 (explicit, clashing with the second entry's position) and
// a name differing only in case are both caught when the table is built.
constexpr kelvor::DispatchMember kClashingIds[] = {
    D::Method<&Calc::Boom, VT_EMPTY>("Boom"),
    D::Method<&Calc::AboutBox, VT_EMPTY>("AboutBox"),
    D::Method<&Calc::AboutBox, VT_EMPTY>("Other").WithId(2),
};
static_assert(!kelvor::DispatchTable(kClashingIds).Valid());
constexpr kelvor::DispatchMember kClashingNames[] = {
    D::Method<&Calc::Boom, VT_EMPTY>("Boom"),
    D::Method<&Calc::AboutBox, VT_EMPTY>("BOOM"),
};
static_assert(!kelvor::DispatchTable(kClashingNames).Valid());

HRESULT Calc::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return kCalcTable.GetIDsOfNames(names, count, ids);
}
HRESULT Calc::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
  // The object is passed along because the table is a shared constant without any state of a
  // particular Calc.
  return kCalcTable.Invoke(this, id, riid, flags, params, result, excep, argErr);
}

// Repeats the order of kCalcMembers starting at 1. The compiler does not tie the two together, so
// a change in one has to be made in the other.
enum : DISPID {
  kSubtract = 1,
  kConcat,
  kName,
  kLevel,
  kSecret,
  kFail,
  kBoom,
  kNegate,
  kIncrement,
  kEcho
};

VARIANT I4(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

class InvokeTest : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so the strings in result and excep and the fixture's reference
  // to Calc are released in either case.
  void TearDown() override {
    VariantClear(&result);
    kelvor::ClearExcepInfo(&excep);
    calc->Release();
  }
  // Invokes with rgvarg given as written (already reversed).
  HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT> rgvarg, std::vector<DISPID> named = {}) {
    // The arrays that p points to are kept in the fixture during the call. Their contents are not
    // cleared here: a test that puts a BSTR into an argument frees it itself.
    args = std::move(rgvarg);
    names = std::move(named);
    DISPPARAMS p{args.empty() ? nullptr : args.data(), names.empty() ? nullptr : names.data(),
                 static_cast<UINT>(args.size()), static_cast<UINT>(names.size())};
    // Drops what an earlier Call in the same test left, so strings do not leak and an old result
    // cannot pass for a new one.
    VariantClear(&result);
    kelvor::ClearExcepInfo(&excep);
    // No argument list here is that long, so an index the call has set can be told from this start
    // value.
    argErr = 12345;
    return calc->Invoke(id, GUID_NULL, 0x0409, flags, &p, &result, &excep, &argErr);
  }

  Calc* calc = new Calc();
  std::vector<VARIANT> args;
  std::vector<DISPID> names;
  VARIANT result{};
  EXCEPINFO excep{};
  UINT argErr = 0;
};

TEST_F(InvokeTest, ArgumentsArriveInReverseOrderAndTheScodeIsAnErrorVariant) {
  LONG diff = 0;
  VARIANT out;
  out.vt = VT_BYREF | VT_I4;
  out.plVal = &diff;
  // Subtract(10, 3, &diff): rgvarg[0] is the last parameter.
  ASSERT_EQ(Call(kSubtract, DISPATCH_METHOD, {out, I4(3), I4(10)}), S_OK);
  EXPECT_EQ(diff, 7);
  EXPECT_EQ(result.vt, VT_ERROR);
  EXPECT_EQ(result.scode, S_OK);

  // A null result location reaches the member, whose SCODE comes back as
  // the call's result while Invoke itself succeeds.
  out.plVal = nullptr;
  ASSERT_EQ(Call(kSubtract, DISPATCH_METHOD, {out, I4(3), I4(10)}), S_OK);
  EXPECT_EQ(result.vt, VT_ERROR);
  EXPECT_EQ(result.scode, kNoImage);
}

TEST_F(InvokeTest, ByValueArgumentsAreCoercedOrRefusedWithTheirIndex) {
  LONG diff = 0;
  VARIANT out;
  out.vt = VT_BYREF | VT_I4;
  out.plVal = &diff;
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = kelvor::BstrFromUtf8("40");
  VARIANT real;
  VariantInit(&real);
  real.vt = VT_R8;
  real.dblVal = 2.0;
  // In C++ order this is Subtract("40", 2.0, &diff): the text and the real both become LONG, and
  // 40 - 2 gives 38.
  ASSERT_EQ(Call(kSubtract, DISPATCH_METHOD, {out, real, text}), S_OK);
  EXPECT_EQ(diff, 38);

  // A variant passed by reference to a by-value parameter is read through.
  VARIANT shortValue;
  VariantInit(&shortValue);
  shortValue.vt = VT_I2;
  shortValue.iVal = 9;
  VARIANT wrapped;
  wrapped.vt = VT_BYREF | VT_VARIANT;
  wrapped.pvarVal = &shortValue;
  // The short behind the reference is read and widened to a LONG: 10 - 9 gives 1.
  ASSERT_EQ(Call(kSubtract, DISPATCH_METHOD, {out, wrapped, I4(10)}), S_OK);
  EXPECT_EQ(diff, 1);

  VARIANT junk;
  VariantInit(&junk);
  junk.vt = VT_BSTR;
  junk.bstrVal = kelvor::BstrFromUtf8("forty");
  // Reset after the two accepted calls, so the zero below proves that arguments are converted
  // before the member runs.
  calc->calls = 0;
  EXPECT_EQ(Call(kSubtract, DISPATCH_METHOD, {out, junk, I4(1)}), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);  // the index in rgvarg
  EXPECT_EQ(calc->calls, 0);
  SysFreeString(text.bstrVal);
  SysFreeString(junk.bstrVal);
}

TEST_F(InvokeTest, ByReferenceParametersTakeTheirTypeOrAVariantHoldingIt) {
  SHORT s = 4;
  VARIANT byref;
  byref.vt = VT_BYREF | VT_I2;
  byref.piVal = &s;
  // The member writes through the caller's pointer, so s itself goes from 4 to 5.
  ASSERT_EQ(Call(kIncrement, DISPATCH_METHOD, {byref}), S_OK);
  EXPECT_EQ(s, 5);

  // A variant passed by reference, holding a SHORT by value: changed in place.
  VARIANT inner;
  VariantInit(&inner);
  inner.vt = VT_I2;
  inner.iVal = 9;
  VARIANT wrap;
  wrap.vt = VT_BYREF | VT_VARIANT;
  wrap.pvarVal = &inner;
  ASSERT_EQ(Call(kIncrement, DISPATCH_METHOD, {wrap}), S_OK);
  EXPECT_EQ(inner.iVal, 10);
  EXPECT_EQ(inner.vt, VT_I2);

  // ... or holding a reference to a SHORT.
  inner.vt = VT_BYREF | VT_I2;
  inner.piVal = &s;
  ASSERT_EQ(Call(kIncrement, DISPATCH_METHOD, {wrap}), S_OK);
  EXPECT_EQ(s, 6);

  // A reference is never coerced, since the member writes through it: a LONG* is refused where a
  // SHORT* is declared, although a LONG value would be converted for a by-value parameter. With a
  // single argument the reported index is 0.
  struct Case {
    const char* what;
    VARIANT arg;
  };
  LONG l = 0;
  VARIANT wrongRef;
  wrongRef.vt = VT_BYREF | VT_I4;
  wrongRef.plVal = &l;
  VARIANT byValue;
  VariantInit(&byValue);
  byValue.vt = VT_I2;
  byValue.iVal = 1;
  VARIANT innerLong = I4(3);
  VARIANT wrapLong;
  wrapLong.vt = VT_BYREF | VT_VARIANT;
  wrapLong.pvarVal = &innerLong;
  for (const Case& c : {Case{"VT_BYREF|VT_I4 for VT_BYREF|VT_I2", wrongRef},
                        Case{"a value for a reference", byValue},
                        Case{"a variant holding a LONG", wrapLong}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(kIncrement, DISPATCH_METHOD, {c.arg}), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);
  }
  // The refused LONG* was not written through.
  EXPECT_EQ(l, 0);
}

TEST_F(InvokeTest, WrongCountsUnknownMembersAndInterfacesAreRefused) {
  // Subtract declares three parameters and gets two; Boom declares none and gets one.
  EXPECT_EQ(Call(kSubtract, DISPATCH_METHOD, {I4(1), I4(2)}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(kBoom, DISPATCH_METHOD, {I4(1)}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(99, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
  // Automatic ids start at 1, so 0, which automation uses for the default member, finds nothing in
  // this table.
  EXPECT_EQ(Call(0, DISPATCH_METHOD, {}), DISP_E_MEMBERNOTFOUND);
  // A put on a method counts as an unknown member. A put on a get-only property is answered
  // differently, with an exception, as a later test shows.
  EXPECT_EQ(Call(kBoom, DISPATCH_PROPERTYPUT, {I4(1)}, {DISPID_PROPERTYPUT}),
            DISP_E_MEMBERNOTFOUND);
  const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // Invoked directly because Call passes GUID_NULL, the value the interface argument has to have.
  EXPECT_EQ(calc->Invoke(DISPID_ABOUTBOX, other, 0, DISPATCH_METHOD, &none, nullptr, nullptr,
                         nullptr),
            DISP_E_UNKNOWNINTERFACE);
  EXPECT_EQ(calc->calls, 0);
  EXPECT_EQ(Call(DISPID_ABOUTBOX, DISPATCH_METHOD, {}), S_OK);
  EXPECT_EQ(calc->calls, 1);
}

TEST_F(InvokeTest, NamedArgumentsFillParametersByPosition) {
  LONG diff = 0;
  VARIANT out;
  out.vt = VT_BYREF | VT_I4;
  out.plVal = &diff;
  // Subtract(10, pDifference:=&diff, b:=3): named ones first in rgvarg.
  ASSERT_EQ(Call(kSubtract, DISPATCH_METHOD, {I4(3), out, I4(10)}, {1, 2}), S_OK);
  EXPECT_EQ(diff, 7);
  EXPECT_EQ(Call(kSubtract, DISPATCH_METHOD, {I4(3), out, I4(10)}, {0, 2}), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(argErr, 0u);  // names a, which the positional argument already gave
  // Position 7 lies beyond the last parameter, 2. It is the second name, so the index reported is
  // 1.
  EXPECT_EQ(Call(kSubtract, DISPATCH_METHOD, {I4(3), out, I4(10)}, {1, 7}), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(argErr, 1u);
}

TEST_F(InvokeTest, PutOnAGetOnlyPropertyRaisesError383BeforeAnyCodeRuns) {
  BSTR name = nullptr;
  VARIANT out;
  out.vt = VT_BYREF | VT_BSTR;
  out.pbstrVal = &name;
  ASSERT_EQ(Call(kName, DISPATCH_PROPERTYGET, {out}), S_OK);
  EXPECT_EQ(kelvor::BstrToUtf8(name), "calc");
  // The getter allocated the text, and the caller that passed the location owns it.
  SysFreeString(name);

  calc->calls = 0;
  // Assignment by value and by reference must be refused in the same way.
  for (WORD flags : {DISPATCH_PROPERTYPUT, DISPATCH_PROPERTYPUTREF}) {
    // Even with arguments that would not fit, the refusal comes first.
    EXPECT_EQ(Call(kName, flags, {I4(1)}, {DISPID_PROPERTYPUT}), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, CTL_E_SETNOTSUPPORTED);
    // SCODE_CODE takes the low 16 bits, the error number a Basic program sees. wCode stays 0
    // because an EXCEPINFO carries its error in either wCode or scode.
    EXPECT_EQ(SCODE_CODE(excep.scode), 383u);
    EXPECT_EQ(excep.wCode, 0);
  }
  EXPECT_EQ(calc->calls, 0);

  // Write-only the other way round.
  EXPECT_EQ(Call(kSecret, DISPATCH_PROPERTYGET, {}), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, CTL_E_GETNOTSUPPORTED);
}

TEST_F(InvokeTest, PutsNeedTheNamedPropertyPutArgument) {
  // The new value has to be named DISPID_PROPERTYPUT. Three calls break this differently: no name
  // at all, a parameter position as name, and a second value without a matching parameter. None of
  // them may change the level from 5.
  EXPECT_EQ(Call(kLevel, DISPATCH_PROPERTYPUT, {I4(8)}), DISP_E_PARAMNOTOPTIONAL);
  EXPECT_EQ(Call(kLevel, DISPATCH_PROPERTYPUT, {I4(8)}, {0}), DISP_E_NONAMEDARGS);
  EXPECT_EQ(Call(kLevel, DISPATCH_PROPERTYPUT, {I4(8), I4(9)}, {DISPID_PROPERTYPUT}),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(calc->level, 5);
  ASSERT_EQ(Call(kLevel, DISPATCH_PROPERTYPUT, {I4(8)}, {DISPID_PROPERTYPUT}), S_OK);
  EXPECT_EQ(calc->level, 8);
  // Callers that cannot tell a property read from a call without arguments set both flags; a
  // readable property must accept the combination.
  ASSERT_EQ(Call(kLevel, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 8);
  // Named arguments on a get are positions of parameters; Level has none.
  EXPECT_EQ(Call(kLevel, DISPATCH_PROPERTYGET, {I4(1)}, {0}), DISP_E_BADPARAMCOUNT);
}

TEST_F(InvokeTest, AutomationExceptionsFillExcepInfo) {
  VARIANT code;
  VariantInit(&code);
  code.vt = VT_ERROR;
  code.scode = kNoImage;
  ASSERT_EQ(Call(kFail, DISPATCH_METHOD, {code}), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.wCode, 0);
  EXPECT_EQ(excep.scode, kNoImage);
  EXPECT_EQ(kelvor::BstrToUtf8(excep.bstrDescription), "it failed");
  EXPECT_EQ(kelvor::BstrToUtf8(excep.bstrSource), "CalcSource");
  EXPECT_EQ(kelvor::BstrToUtf8(excep.bstrHelpFile), "calc.hlp");
  EXPECT_EQ(excep.dwHelpContext, 77u);
  // A member that throws leaves no result behind.
  EXPECT_EQ(result.vt, VT_EMPTY);

  // Other C++ exceptions stop at the boundary too.
  ASSERT_EQ(Call(kBoom, DISPATCH_METHOD, {}), DISP_E_EXCEPTION);
  EXPECT_EQ(excep.scode, E_FAIL);
  EXPECT_EQ(kelvor::BstrToUtf8(excep.bstrDescription), "boom");

  // Without an EXCEPINFO the call still fails the same way.
  DISPPARAMS p{&code, nullptr, 1, 0};
  // The result, the exception record and the argument index may each be null.
  EXPECT_EQ(calc->Invoke(kFail, GUID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr),
            DISP_E_EXCEPTION);
}

TEST_F(InvokeTest, TextBooleanAndVariantParametersAndResults) {
  VARIANT a;
  VariantInit(&a);
  a.vt = VT_BSTR;
  a.bstrVal = kelvor::BstrFromUtf8("Grüße, ");
  // rgvarg is reversed, so the number is the second parameter and the text the first. The umlauts
  // show that the text survives the way from UTF-16 to the member's narrow string and back.
  ASSERT_EQ(Call(kConcat, DISPATCH_METHOD, {I4(42), a}), S_OK);  // 42 coerced to "42"
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(kelvor::BstrToUtf8(result.bstrVal), "Grüße, 42");
  SysFreeString(a.bstrVal);
  // A null text reaches a text pointer as null, an empty one as "".
  a.bstrVal = nullptr;
  ASSERT_EQ(Call(kConcat, DISPATCH_METHOD, {I4(1), a}), S_OK);
  EXPECT_EQ(kelvor::BstrToUtf8(result.bstrVal), "(null)1");
  a.bstrVal = SysAllocString(u"");
  ASSERT_EQ(Call(kConcat, DISPATCH_METHOD, {I4(2), a}), S_OK);
  EXPECT_EQ(kelvor::BstrToUtf8(result.bstrVal), "2");
  SysFreeString(a.bstrVal);

  // 0 is coerced to false, and Negate answers VARIANT_TRUE.
  ASSERT_EQ(Call(kNegate, DISPATCH_METHOD, {I4(0)}), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);

  // A member that returns a VARIANT supplies the result itself, so the type is VT_I4 and not a
  // variant wrapped in another.
  ASSERT_EQ(Call(kEcho, DISPATCH_METHOD, {I4(17)}), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 17);
}

TEST(InvokeHook, RunsAroundAcceptedMembersOnly) {
  struct Log {
    std::vector<std::string> events;
  } log;
  // The first function runs before the member, the second after it, and the last field is handed
  // to both as their first argument.
  const kelvor::InvokeHook hook{
      [](void* c, const kelvor::DispatchMember& m) {
        static_cast<Log*>(c)->events.push_back(std::string("enter ") + m.name);
      },
      [](void* c, const kelvor::DispatchMember& m) {
        static_cast<Log*>(c)->events.push_back(std::string("leave ") + m.name);
      },
      &log};
  Calc* calc = new Calc();
  auto invoke = [&](DISPID id, WORD flags, std::vector<VARIANT> args, std::vector<DISPID> named = {}) {
    DISPPARAMS p{args.empty() ? nullptr : args.data(), named.empty() ? nullptr : named.data(),
                 static_cast<UINT>(args.size()), static_cast<UINT>(named.size())};
    EXCEPINFO excep{};
    // Goes to the table directly, because Calc::Invoke passes no hook.
    const HRESULT hr = kCalcTable.Invoke(calc, id, GUID_NULL, flags, &p, nullptr, &excep, nullptr, &hook);
    kelvor::ClearExcepInfo(&excep);
    return hr;
  };
  VARIANT junk;
  VariantInit(&junk);
  // An object reference, even a null one, does not fit a parameter declared as a reference to a
  // SHORT.
  junk.vt = VT_DISPATCH;
  junk.pdispVal = nullptr;
  EXPECT_EQ(invoke(kFail, DISPATCH_METHOD, {}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(invoke(kName, DISPATCH_PROPERTYPUT, {I4(1)}, {DISPID_PROPERTYPUT}), DISP_E_EXCEPTION);
  EXPECT_EQ(invoke(kIncrement, DISPATCH_METHOD, {junk}), DISP_E_TYPEMISMATCH);
  // The wrong count, the put on a get-only property and the wrong type were all refused before the
  // first hook function ran.
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(invoke(kFail, DISPATCH_METHOD, {I4(5)}), DISP_E_EXCEPTION);
  EXPECT_EQ(invoke(kLevel, DISPATCH_PROPERTYGET, {}), S_OK);
  // Fail throws, yet its leave entry is there: the second function has to run on the way out of an
  // exception too.
  EXPECT_EQ(log.events, (std::vector<std::string>{"enter Fail", "leave Fail", "enter Level",
                                                  "leave Level"}));
  calc->Release();
}

TEST(GetIDsOfNames, MembersAndParametersIgnoreCase) {
  std::u16string member = u"sUbTrAcT", b = u"B", diff = u"PDIFFERENCE", nope = u"c";
  // The first name is the member, the others are its parameters, whose ids are positions counted
  // from 0: b is 1 and pDifference is 2.
  LPOLESTR names[] = {member.data(), b.data(), diff.data()};
  DISPID ids[3] = {};
  ASSERT_EQ(kCalcTable.GetIDsOfNames(names, 3, ids), S_OK);
  EXPECT_EQ(ids[0], kSubtract);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 2);

  names[1] = nope.data();
  // One unknown name fails the call, but the others are still resolved and only the unknown one
  // gets DISPID_UNKNOWN.
  EXPECT_EQ(kCalcTable.GetIDsOfNames(names, 3, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], kSubtract);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  EXPECT_EQ(ids[2], 2);

  // The second text lacks the last letter of Subtract, so a comparison that accepted a prefix
  // would find it.
  std::u16string about = u"ABOUTBOX", unknown = u"Subtrac";
  LPOLESTR one[] = {about.data()};
  ASSERT_EQ(kCalcTable.GetIDsOfNames(one, 1, ids), S_OK);
  EXPECT_EQ(ids[0], DISPID_ABOUTBOX);
  one[0] = unknown.data();
  EXPECT_EQ(kCalcTable.GetIDsOfNames(one, 1, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST(InvokeDispatch, TypedArgumentsAndPutsThroughTheHelper) {
  Calc* calc = new Calc();
  DISPID id = 0;
  ASSERT_EQ(kelvor::GetDispatchId(calc, "level", &id), S_OK);
  EXPECT_EQ(id, kLevel);
  {
    DispatchArgs put;
    // The test gives the value no name. The put only works because the helper supplies
    // DISPID_PROPERTYPUT, without which the table refuses it.
    put.Add<VT_I4>(LONG{21});
    ASSERT_EQ(kelvor::InvokeDispatch(calc, kLevel, DISPATCH_PROPERTYPUT, put), S_OK);
    EXPECT_EQ(calc->level, 21);
  }
  {
    LONG diff = 0;
    DispatchArgs args;
    // Arguments are added in parameter order and the helper takes care of the reversal: "50" is
    // coerced, and 50 - 8 gives 42.
    args.Add<VT_BSTR>("50").Add<VT_I4>(LONG{8}).Add<VT_BYREF | VT_I4>(&diff);
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(kelvor::InvokeDispatch(calc, kSubtract, DISPATCH_METHOD, args, &result), S_OK);
    EXPECT_EQ(diff, 42);
    EXPECT_EQ(result.vt, VT_ERROR);
  }
  calc->Release();
}

TEST(DispatchArgs, ConvertedArgumentsFollowTheDeclaredType) {
  SHORT s = 3;
  LONG l = 0;
  // natural is the variant made from a C++ value by its own type, declared the type the member
  // asks for. stored is compared only when the conversion succeeds.
  struct Case {
    const char* what;
    VARTYPE declared;
    VARIANT natural;
    HRESULT expected;
    VARTYPE stored;
  };
  VARIANT text = kelvor::NaturalVariant("12");
  VARIANT junk = kelvor::NaturalVariant(std::string("twelve"));
  // Pointers pass when the sizes agree: SHORT and VARIANT_BOOL both have 16 bits. A SHORT* for a
  // LONG* is refused, as the callee would write four bytes into two. A pointer where a value is
  // wanted is read, but a value cannot stand in for a reference.
  const Case cases[] = {
      {"SHORT as VARIANT_BOOL keeps its bits", VT_BOOL, kelvor::NaturalVariant(SHORT{-1}), S_OK,
       VT_BOOL},
      {"LONG as SCODE", VT_ERROR, kelvor::NaturalVariant(LONG{5}), S_OK, VT_ERROR},
      {"SHORT* as VARIANT_BOOL*", VT_BYREF | VT_BOOL, kelvor::NaturalVariant(&s), S_OK,
       VT_BYREF | VT_BOOL},
      {"SHORT* where a LONG* is declared", VT_BYREF | VT_I4, kelvor::NaturalVariant(&s),
       E_INVALIDARG, VT_EMPTY},
      {"LONG* where a value is declared is read", VT_I4, kelvor::NaturalVariant(&l), S_OK, VT_I4},
      {"a value where a reference is declared", VT_BYREF | VT_I4, kelvor::NaturalVariant(LONG{1}),
       E_INVALIDARG, VT_EMPTY},
      {"text coerced to a number", VT_I4, text, S_OK, VT_I4},
      {"text that is no number", VT_I4, junk, E_INVALIDARG, VT_EMPTY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DispatchArgs args;
    EXPECT_EQ(args.AddConverted(c.declared, c.natural), c.expected);
    if (c.expected == S_OK) {
      ASSERT_EQ(args.size(), 1u);
      EXPECT_EQ(args.Params().rgvarg[0].vt, c.stored);
    } else {
      // A refused argument must not leave an empty entry, which would shift the positions of those
      // added after it.
      EXPECT_EQ(args.size(), 0u);
    }
  }
  // The cases hold shallow copies that share these two strings, so only the originals are cleared,
  // once, after the loop.
  VariantClear(&text);
  VariantClear(&junk);
}

}  // namespace
