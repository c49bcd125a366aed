// Table-driven IDispatch. An object describes its automation members in a
// constant table (DISPID, name, kind, result and parameter types, parameter
// names, and an invoker made from a member function by a template); the
// table answers GetIDsOfNames and Invoke for it. Also the caller's side: a
// list of typed arguments and a call of an IDispatch by DISPID, used to fire
// events and by hosts.
//
// Invoke, as the table answers it:
// - rgvarg is in reverse order (rgvarg[0] is the last parameter); named
//   arguments come first in rgvarg and carry the parameter's position
//   (0-based) as their DISPID, the numbers GetIDsOfNames gives for
//   parameter names.
// - An unknown DISPID gives DISP_E_MEMBERNOTFOUND, a riid other than
//   GUID_NULL DISP_E_UNKNOWNINTERFACE, an argument count other than the
//   declared one DISP_E_BADPARAMCOUNT. No parameter is optional.
// - A by-value argument of another type is coerced with VariantChangeType;
//   when that fails the call fails with DISP_E_TYPEMISMATCH and *puArgErr is
//   the index of the argument in rgvarg. A by-reference parameter takes
//   exactly VT_BYREF|type, or VT_BYREF|VT_VARIANT whose variant holds that
//   type (by value or by reference); anything else is DISP_E_TYPEMISMATCH.
//   A null by-reference pointer reaches the member: checking it is its job.
// - A put (DISPATCH_PROPERTYPUT or PUTREF) needs exactly one named argument,
//   DISPID_PROPERTYPUT, holding the new value (else DISP_E_PARAMNOTOPTIONAL
//   when none is named, DISP_E_NONAMEDARGS for other names). A put on a
//   get-only property is refused before any member code runs, as control
//   error 383: the call returns DISP_E_EXCEPTION with EXCEPINFO.scode
//   CTL_E_SETNOTSUPPORTED (a get of a put-only property likewise gives
//   CTL_E_GETNOTSUPPORTED). A put on a method is DISP_E_MEMBERNOTFOUND.
// - A method or property may be got with DISPATCH_METHOD, DISPATCH_PROPERTYGET
//   or both, as Basic-style hosts do.
// - Member code reports a failure by throwing AutomationException; the call
//   returns DISP_E_EXCEPTION with EXCEPINFO filled (wCode 0, scode set, BSTRs
//   owned by the caller). Any other C++ exception is stopped at the boundary
//   as DISP_E_EXCEPTION with scode E_FAIL (E_OUTOFMEMORY for bad_alloc).
// - A result of type VT_ERROR (a member returning its SCODE) is delivered in
//   *pVarResult as VT_ERROR; Invoke itself then returns S_OK.
//
// Threads: a table is immutable and may be read anywhere; Invoke runs the
// member on the calling thread, which must be the object's apartment.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <ole/automation.h>
#include <ole/hresult.h>
#include <ole/interfaces.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor {

// --- automation exception ---------------------------------------------------------

// Thrown by member code to fail the automation call in progress; the table's
// Invoke turns it into DISP_E_EXCEPTION and EXCEPINFO. Texts are UTF-8.
class AutomationException : public std::exception {
 public:
  AutomationException(SCODE scode, std::string description, DWORD helpContext = 0,
                      std::string source = {}, std::string helpFile = {});
  const char* what() const noexcept override;

  SCODE scode;
  std::string description;
  DWORD helpContext;
  std::string source;
  std::string helpFile;
};

// Fills *info (when not null) from e: wCode 0, scode, new BSTRs (null for an
// empty text) that belong to whoever receives *info.
void FillExcepInfo(const AutomationException& e, EXCEPINFO* info);

// Frees the BSTRs of *info and zeroes it (a host's clean-up).
void ClearExcepInfo(EXCEPINFO* info);

// --- member tables ------------------------------------------------------------------

enum class DispatchKind : std::uint8_t {
  Method,          // invoked as a method (or got)
  PropertyGet,     // get-only property, possibly with parameters
  PropertyPut,     // put-only property
  PropertyGetPut,  // value property that can be got and put
};

// Invoker of one member: object is what the table's owner passed to Invoke;
// args are the checked arguments in declaration order, each of exactly its
// declared type (by-reference ones as VT_BYREF|type pointers), and for a put
// the new value last; *result starts VT_EMPTY and receives the result,
// whose ownership passes to the caller of Invoke.
using DispatchInvoker = void (*)(void* object, VARIANT* args, VARIANT* result);

// A member without a DISPID of its own takes its 1-based position in the table.
inline constexpr DISPID kDispidFromOrder = static_cast<DISPID>(0x80000000u);

// Most parameters a member may declare. Automation members of this system
// take at most seven; 16 leaves room and bounds the argument array Invoke
// keeps on its stack.
inline constexpr unsigned kMaxDispatchParams = 16;

struct DispatchMember {
  DISPID dispid;                // kDispidFromOrder: the position in the table
  const char* name;             // ASCII; matched case-insensitively
  DispatchKind kind;
  VARTYPE resultType;           // VT_EMPTY: none; for properties the value type
  const VARTYPE* paramTypes;    // paramCount entries, declaration order
  unsigned paramCount;
  const char* paramNames;       // comma-separated, paramCount names
  DispatchInvoker get;          // method or getter; null for PropertyPut
  DispatchInvoker put;          // setter; null unless a put kind

  // The same member with a fixed DISPID (the stock and about-box members).
  constexpr DispatchMember WithId(DISPID id) const {
    DispatchMember m = *this;
    m.dispid = id;
    return m;
  }
};

// Code run around a member once Invoke has accepted the call: after every
// check (count, types, put refusals) has passed, just before the member's
// invoker, and again on every way out of it (an exception included). The
// place for an object's per-call bookkeeping, such as an in-call mark.
// Neither may throw.
struct InvokeHook {
  void (*enter)(void* context, const DispatchMember& member);
  void (*leave)(void* context, const DispatchMember& member);
  void* context;
};

// A view of a constant member table, the automation interface of one class.
class DispatchTable {
 public:
  constexpr DispatchTable() = default;
  constexpr DispatchTable(const DispatchMember* members, std::size_t count)
      : members_(members), count_(count) {}
  template <std::size_t N>
  constexpr DispatchTable(const DispatchMember (&members)[N]) : members_(members), count_(N) {}

  constexpr std::size_t size() const { return count_; }
  constexpr const DispatchMember& operator[](std::size_t i) const { return members_[i]; }
  // The DISPID the entry at index answers to.
  constexpr DISPID DispidAt(std::size_t index) const {
    const DISPID own = members_[index].dispid;
    return own == kDispidFromOrder ? static_cast<DISPID>(index + 1) : own;
  }
  // The member answering to id, or nullptr. The entry stays owned by the table.
  const DispatchMember* Find(DISPID id) const;
  // The member of this name (case-insensitive), or nullptr; *index gets its position.
  const DispatchMember* FindByName(std::string_view name, std::size_t* index = nullptr) const;

  // IDispatch::GetIDsOfNames: rgszNames[0] the member, further names its
  // parameters (their positions). Unknown names get DISPID_UNKNOWN and the
  // result DISP_E_UNKNOWNNAME.
  HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) const;

  // IDispatch::Invoke for object (passed to the member's invoker as is).
  // The rules are at the top of this header. hook (may be null) runs around
  // the member.
  HRESULT Invoke(void* object, DISPID id, REFIID riid, WORD flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr,
                 const InvokeHook* hook = nullptr) const;

  // Compile-time check of a table: every entry has a name, DISPIDs and
  // names (case-insensitive) are unique. Use in a static_assert. (An entry
  // made by hand without its invoker is refused by Invoke instead.)
  consteval bool Valid() const {
    for (std::size_t i = 0; i < count_; ++i) {
      const DispatchMember& m = members_[i];
      if (!m.name || !*m.name) return false;
      for (std::size_t j = 0; j < i; ++j) {
        if (DispidAt(j) == DispidAt(i)) return false;
        if (SameName(members_[j].name, m.name)) return false;
      }
    }
    return true;
  }

 private:
  static constexpr char Fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }
  static constexpr bool SameName(const char* a, const char* b) {
    while (*a && *b && Fold(*a) == Fold(*b)) ++a, ++b;
    return *a == 0 && *b == 0;
  }

  const DispatchMember* members_ = nullptr;
  std::size_t count_ = 0;
};

// --- types of parameters and results -------------------------------------------------

namespace dispatch_detail {

// The C++ type a VARIANT holds for a base VARTYPE, and where.
template <VARTYPE VT>
struct Storage;
#define KELVOR_VT_STORAGE(vt, T, field)                     \
  template <>                                               \
  struct Storage<vt> {                                      \
    using type = T;                                         \
    static type& Get(VARIANT& v) { return v.field; }        \
  }
KELVOR_VT_STORAGE(VT_I1, CHAR, cVal);
KELVOR_VT_STORAGE(VT_UI1, BYTE, bVal);
KELVOR_VT_STORAGE(VT_I2, SHORT, iVal);
KELVOR_VT_STORAGE(VT_UI2, USHORT, uiVal);
KELVOR_VT_STORAGE(VT_I4, LONG, lVal);
KELVOR_VT_STORAGE(VT_UI4, ULONG, ulVal);
KELVOR_VT_STORAGE(VT_I8, LONGLONG, llVal);
KELVOR_VT_STORAGE(VT_UI8, ULONGLONG, ullVal);
KELVOR_VT_STORAGE(VT_INT, INT, intVal);
KELVOR_VT_STORAGE(VT_UINT, UINT, uintVal);
KELVOR_VT_STORAGE(VT_INT_PTR, LONG_PTR, intptrVal);
KELVOR_VT_STORAGE(VT_UINT_PTR, ULONG_PTR, uintptrVal);
KELVOR_VT_STORAGE(VT_R4, float, fltVal);
KELVOR_VT_STORAGE(VT_R8, double, dblVal);
KELVOR_VT_STORAGE(VT_DATE, DATE, date);
KELVOR_VT_STORAGE(VT_CY, CY, cyVal);
KELVOR_VT_STORAGE(VT_BOOL, VARIANT_BOOL, boolVal);
KELVOR_VT_STORAGE(VT_ERROR, SCODE, scode);
KELVOR_VT_STORAGE(VT_BSTR, BSTR, bstrVal);
KELVOR_VT_STORAGE(VT_DISPATCH, IDispatch*, pdispVal);
KELVOR_VT_STORAGE(VT_UNKNOWN, IUnknown*, punkVal);
#undef KELVOR_VT_STORAGE

template <VARTYPE VT>
concept HasStorage = requires { typename Storage<VT>::type; };

template <class T>
inline constexpr bool kAlwaysFalse = false;

// The pointee type of a by-reference parameter of base type VT.
template <VARTYPE VT>
struct RefTarget {
  using type = typename Storage<VT>::type;
};
template <>
struct RefTarget<VT_VARIANT> {
  using type = VARIANT;
};

template <class D>
inline constexpr bool kIsText = std::is_same_v<D, LPCSTR> || std::is_same_v<D, std::string> ||
                                std::is_same_v<D, std::string_view>;
// A string class of a higher layer made from UTF-8 text (the framework's CString).
template <class D>
inline constexpr bool kIsTextClass = std::is_class_v<D> && !kIsText<D> &&
                                     std::is_constructible_v<D, const std::string&>;

// Whether a member parameter of C++ type P can take a VT argument.
template <VARTYPE VT, class P>
consteval bool ParamMatches() {
  using D = std::remove_cvref_t<P>;
  if constexpr ((VT & VT_BYREF) != 0) {
    constexpr VARTYPE base = VT & static_cast<VARTYPE>(~VT_BYREF);
    if constexpr (base == VT_VARIANT || HasStorage<base>)
      return std::is_same_v<D, typename RefTarget<base>::type*>;
    else
      return false;
  } else if constexpr (VT == VT_VARIANT) {
    return std::is_same_v<D, VARIANT> && (!std::is_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>);
  } else if constexpr (VT == VT_BSTR) {
    return std::is_same_v<D, BSTR> || std::is_same_v<D, LPCOLESTR> || kIsText<D> ||
           (kIsTextClass<D> && (!std::is_reference_v<P> || std::is_const_v<std::remove_reference_t<P>>));
  } else if constexpr (VT == VT_BOOL) {
    return std::is_same_v<D, VARIANT_BOOL> || std::is_same_v<D, bool>;
  } else if constexpr (HasStorage<VT>) {
    return std::is_same_v<D, typename Storage<VT>::type>;
  } else {
    return false;
  }
}

// Hands a checked argument VARIANT to a member parameter of type P.
template <VARTYPE VT, class P>
class ArgAdapter {
  using D = std::remove_cvref_t<P>;
  static_assert(ParamMatches<VT, P>(),
                "the member's parameter type does not fit the VARTYPE the table declares");

 public:
  explicit ArgAdapter(VARIANT& v) : v_(&v) {
    if constexpr (VT == VT_BSTR && (kIsText<D> || kIsTextClass<D>)) {
      text_ = BstrToUtf8(v.bstrVal);
      null_ = v.bstrVal == nullptr;
    }
  }
  decltype(auto) get() {
    if constexpr ((VT & VT_BYREF) != 0) {
      return static_cast<D>(v_->byref);
    } else if constexpr (VT == VT_VARIANT) {
      return static_cast<const VARIANT&>(*v_);
    } else if constexpr (VT == VT_BSTR && std::is_same_v<D, LPCSTR>) {
      return null_ ? static_cast<LPCSTR>(nullptr) : static_cast<LPCSTR>(text_.c_str());
    } else if constexpr (VT == VT_BSTR && std::is_same_v<D, std::string_view>) {
      return std::string_view(text_);
    } else if constexpr (VT == VT_BSTR && std::is_same_v<D, std::string>) {
      return static_cast<const std::string&>(text_);
    } else if constexpr (VT == VT_BSTR && kIsTextClass<D>) {
      return D(text_);
    } else if constexpr (VT == VT_BSTR) {
      return static_cast<D>(v_->bstrVal);
    } else if constexpr (VT == VT_BOOL && std::is_same_v<D, bool>) {
      return v_->boolVal != VARIANT_FALSE;
    } else {
      return static_cast<D>(Storage<VT>::Get(*v_));
    }
  }

 private:
  VARIANT* v_;
  std::string text_;
  bool null_ = false;  // a null BSTR: an LPCSTR parameter gets nullptr
};

// Stores a member's result R as a VT variant (ownership passes to *out).
template <VARTYPE VT, class R>
void SetResult(VARIANT& out, R&& value) {
  using D = std::remove_cvref_t<R>;
  if constexpr (VT == VT_VARIANT) {
    static_assert(std::is_same_v<D, VARIANT>, "a VT_VARIANT result is returned as a VARIANT");
    out = value;  // the returned variant's contents move to the caller
  } else if constexpr (VT == VT_BSTR) {
    out.vt = VT_BSTR;
    if constexpr (std::is_same_v<D, BSTR>)
      out.bstrVal = value;  // the member handed over a new BSTR
    else if constexpr (kIsText<D> || std::is_same_v<D, const char*> || std::is_same_v<D, char*>)
      out.bstrVal = BstrFromUtf8(value);
    else if constexpr (std::is_convertible_v<const D&, LPCSTR>)
      out.bstrVal = BstrFromUtf8(static_cast<LPCSTR>(value));
    else
      static_assert(kAlwaysFalse<D>, "a VT_BSTR result is a new BSTR or UTF-8 text");
  } else if constexpr (VT == VT_BOOL) {
    out.vt = VT_BOOL;
    if constexpr (std::is_same_v<D, bool>)
      out.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    else if constexpr (std::is_same_v<D, VARIANT_BOOL>)
      out.boolVal = value;
    else
      static_assert(kAlwaysFalse<D>, "a VT_BOOL result is bool or VARIANT_BOOL");
  } else if constexpr (HasStorage<VT>) {
    static_assert(std::is_same_v<D, typename Storage<VT>::type>,
                  "the member's result type does not fit the VARTYPE the table declares");
    out.vt = VT;
    Storage<VT>::Get(out) = value;  // interface results carry the member's reference
  } else {
    static_assert(kAlwaysFalse<D>, "unsupported result VARTYPE");
  }
}

template <class F>
struct MemberFn;
#define KELVOR_MEMBER_FN(qual)                                \
  template <class R, class C, class... A>                     \
  struct MemberFn<R (C::*)(A...) qual> {                      \
    using Result = R;                                         \
    using Class = C;                                          \
    using Args = std::tuple<A...>;                            \
    static constexpr std::size_t kArity = sizeof...(A);       \
  }
KELVOR_MEMBER_FN();
KELVOR_MEMBER_FN(const);
KELVOR_MEMBER_FN(noexcept);
KELVOR_MEMBER_FN(const noexcept);
#undef KELVOR_MEMBER_FN

template <class Root, auto Fn>
auto* Self(void* object) {
  using C = typename MemberFn<decltype(Fn)>::Class;
  static_assert(std::is_base_of_v<Root, C> || std::is_same_v<Root, C>,
                "the member belongs to a class that is not the table's object type");
  return static_cast<C*>(static_cast<Root*>(object));
}

template <class Root, auto Fn, VARTYPE Result, VARTYPE... VTs, std::size_t... I>
void CallMember(void* object, VARIANT* args, VARIANT* result, std::index_sequence<I...>) {
  using T = MemberFn<decltype(Fn)>;
  auto* self = Self<Root, Fn>(object);
  std::tuple<ArgAdapter<VTs, std::tuple_element_t<I, typename T::Args>>...> a{
      ArgAdapter<VTs, std::tuple_element_t<I, typename T::Args>>(args[I])...};
  if constexpr (std::is_void_v<typename T::Result>) {
    static_assert(Result == VT_EMPTY, "a member without a result is declared VT_EMPTY");
    (self->*Fn)(std::get<I>(a).get()...);
  } else {
    static_assert(Result != VT_EMPTY, "the member returns a value the table does not declare");
    SetResult<Result>(*result, (self->*Fn)(std::get<I>(a).get()...));
  }
  (void)a;
}

template <class Root, auto Fn, VARTYPE Result, VARTYPE... VTs>
void Invoker(void* object, VARIANT* args, VARIANT* result) {
  static_assert(MemberFn<decltype(Fn)>::kArity == sizeof...(VTs),
                "the table declares another number of parameters than the member takes");
  CallMember<Root, Fn, Result, VTs...>(object, args, result,
                                       std::make_index_sequence<sizeof...(VTs)>{});
}

// Setter of a value property: the value is the only argument.
template <class Root, auto Fn, VARTYPE VT>
void PutInvoker(void* object, VARIANT* args, VARIANT* /*result*/) {
  using T = MemberFn<decltype(Fn)>;
  static_assert(T::kArity == 1, "a property setter takes the new value only");
  auto* self = Self<Root, Fn>(object);
  ArgAdapter<VT, std::tuple_element_t<0, typename T::Args>> a(args[0]);
  (self->*Fn)(a.get());
}

template <VARTYPE... VTs>
struct TypeList {
  // One spare entry so an empty list is still an array.
  static constexpr VARTYPE kTypes[sizeof...(VTs) + 1] = {VTs..., VT_EMPTY};
};

// Called only when a table entry is wrong; being non-constexpr it turns the
// mistake into a compile error that names it.
void parameter_names_do_not_match_the_declared_parameters();
void too_many_parameters_for_one_member();

constexpr bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Number of names in "a, b, c" (empty text: none); a malformed list fails the build.
consteval unsigned CountNames(const char* names) {
  const char* p = names;
  while (*p == ' ') ++p;
  if (!*p) return 0;
  unsigned count = 0;
  for (;;) {
    while (*p == ' ') ++p;
    if (!IsNameChar(*p)) parameter_names_do_not_match_the_declared_parameters();
    while (IsNameChar(*p)) ++p;
    ++count;
    while (*p == ' ') ++p;
    if (!*p) return count;
    if (*p != ',') parameter_names_do_not_match_the_declared_parameters();
    ++p;
  }
}

template <std::size_t N>
consteval void CheckParams(const char* names) {
  if (N > kMaxDispatchParams) too_many_parameters_for_one_member();
  if (CountNames(names) != N) parameter_names_do_not_match_the_declared_parameters();
}

}  // namespace dispatch_detail

// Entry makers for the members of class Root (the type of the object that
// the table's owner hands to Invoke; member functions of classes derived
// from Root are accepted). Each makes one constant DispatchMember; a type
// that does not fit its declared VARTYPE, or parameter names that do not
// match the parameters, fail the build. DISPIDs come from the table order
// unless WithId gives one.
//
//   using D = kelvor::DispatchEntries<CMyObject>;
//   constexpr kelvor::DispatchMember kMembers[] = {
//       D::Method<&CMyObject::Add, VT_ERROR, VT_I4, VT_I4, VT_BYREF | VT_I4>("Add", "a, b, pSum"),
//       D::PropertyGet<&CMyObject::GetName, VT_ERROR, VT_BYREF | VT_BSTR>("Name", "pName"),
//       D::Property<&CMyObject::GetLevel, &CMyObject::SetLevel, VT_I4>("Level"),
//       D::Method<&CMyObject::AboutBox, VT_EMPTY>("AboutBox").WithId(DISPID_ABOUTBOX),
//   };
//   constexpr kelvor::DispatchTable kTable{kMembers};
//   static_assert(kTable.Valid());
//
// Parameter types: by value the VARIANT field type (VT_I4 LONG, VT_I2 SHORT,
// VT_BOOL VARIANT_BOOL or bool, VT_ERROR SCODE, VT_UI4 ULONG, VT_R8 double,
// VT_DATE DATE, ...); VT_BSTR as BSTR, LPCOLESTR, or UTF-8 text (LPCSTR,
// std::string, std::string_view, a string class made from std::string such
// as CString; converted for the call; a null BSTR reaches an LPCSTR as
// nullptr and the others as empty text); VT_VARIANT as
// const VARIANT&; VT_BYREF|x as a pointer to x's type (VARIANT* for
// VT_VARIANT). Results: the same scalar types; VT_BSTR as a new BSTR or as
// text (a new BSTR is made); VT_VARIANT as a VARIANT; void for VT_EMPTY.
template <class Root>
struct DispatchEntries {
  template <auto Fn, VARTYPE Result, VARTYPE... Params>
  static consteval DispatchMember Method(const char* name, const char* paramNames = "") {
    dispatch_detail::CheckParams<sizeof...(Params)>(paramNames);
    return {kDispidFromOrder, name, DispatchKind::Method, Result,
            dispatch_detail::TypeList<Params...>::kTypes, sizeof...(Params), paramNames,
            &dispatch_detail::Invoker<Root, Fn, Result, Params...>, nullptr};
  }
  // A get-only property: Get(params...) returns the value (or, in the
  // SCODE-and-out-pointer style, Result is VT_ERROR and the value goes
  // through a by-reference parameter). Puts are refused with error 383.
  template <auto Get, VARTYPE Result, VARTYPE... Params>
  static consteval DispatchMember PropertyGet(const char* name, const char* paramNames = "") {
    dispatch_detail::CheckParams<sizeof...(Params)>(paramNames);
    return {kDispidFromOrder, name, DispatchKind::PropertyGet, Result,
            dispatch_detail::TypeList<Params...>::kTypes, sizeof...(Params), paramNames,
            &dispatch_detail::Invoker<Root, Get, Result, Params...>, nullptr};
  }
  // A value property: T Get() and void Set(T).
  template <auto Get, auto Set, VARTYPE VT>
  static consteval DispatchMember Property(const char* name) {
    return {kDispidFromOrder, name, DispatchKind::PropertyGetPut, VT,
            dispatch_detail::TypeList<>::kTypes, 0, "",
            &dispatch_detail::Invoker<Root, Get, VT>, &dispatch_detail::PutInvoker<Root, Set, VT>};
  }
  // A put-only property: void Set(T). Gets are refused with error 394.
  template <auto Set, VARTYPE VT>
  static consteval DispatchMember PropertyPut(const char* name) {
    return {kDispidFromOrder, name, DispatchKind::PropertyPut, VT,
            dispatch_detail::TypeList<>::kTypes, 0, "", nullptr,
            &dispatch_detail::PutInvoker<Root, Set, VT>};
  }
};

// --- calling an IDispatch --------------------------------------------------------------

// Arguments of one call in declaration order; Params() lays them out in the
// reverse order Invoke expects. Values are owned here (BSTRs made, interface
// references added) and freed with the list; by-reference arguments point at
// the caller's storage, which must outlive the call. Not thread-safe.
class DispatchArgs {
 public:
  DispatchArgs() = default;
  DispatchArgs(const DispatchArgs&) = delete;
  DispatchArgs& operator=(const DispatchArgs&) = delete;
  DispatchArgs(DispatchArgs&& other) noexcept;
  DispatchArgs& operator=(DispatchArgs&& other) noexcept;
  ~DispatchArgs();

  // Appends value as a VT argument; the C++ type must fit VT as for a
  // member parameter (text may be UTF-8: a BSTR is made).
  template <VARTYPE VT, class T>
  DispatchArgs& Add(T&& value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT;
    using D = std::remove_cvref_t<T>;
    if constexpr ((VT & VT_BYREF) != 0) {
      static_assert(dispatch_detail::ParamMatches<VT, D>(), "by-reference argument of another type");
      v.byref = static_cast<void*>(value);
    } else if constexpr (VT == VT_BSTR) {
      if constexpr (std::is_same_v<D, BSTR>)
        v.bstrVal = value ? SysAllocStringLen(value, SysStringLen(value)) : nullptr;
      else if constexpr (std::is_same_v<D, LPCOLESTR>)
        v.bstrVal = value ? SysAllocString(value) : nullptr;
      else if constexpr (std::is_pointer_v<D>)
        v.bstrVal = value ? BstrFromUtf8(value) : nullptr;
      else
        v.bstrVal = BstrFromUtf8(std::string_view(value));
    } else if constexpr (VT == VT_BOOL && std::is_same_v<D, bool>) {
      v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    } else if constexpr (VT == VT_VARIANT) {
      static_assert(std::is_same_v<D, VARIANT>, "a VT_VARIANT argument is a VARIANT");
      VariantCopy(&v, &value);
    } else {
      static_assert(dispatch_detail::ParamMatches<VT, D>(), "argument of another type");
      dispatch_detail::Storage<VT>::Get(v) = value;
      if constexpr (VT == VT_DISPATCH || VT == VT_UNKNOWN)
        if (value) value->AddRef();
    }
    Push(v);
    return *this;
  }

  // Appends a copy of v (VariantCopy: by-reference stays by reference).
  DispatchArgs& AddVariant(const VARIANT& v);

  // Appends value converted to the declared type: exact or same-storage
  // types are stored as they are, other by-value types are coerced with
  // VariantChangeType; a by-reference value must point at the declared
  // type's storage. E_INVALIDARG (nothing appended) when it does not fit.
  // value is a variant built from a C++ value by NaturalVariant.
  [[nodiscard]] HRESULT AddConverted(VARTYPE declared, const VARIANT& value);

  UINT size() const { return static_cast<UINT>(args_.size()); }
  // The arguments as Invoke takes them, reversed; with a named
  // DISPID_PROPERTYPUT for the last one when put is true. Valid until the
  // list changes.
  DISPPARAMS Params(bool put = false);

 private:
  // Appends v; when that cannot be done, v is cleared (what it owns freed)
  // and the failure thrown on.
  void Push(VARIANT& v);
  std::vector<VARIANT> args_;     // declaration order, owned
  std::vector<VARIANT> reversed_;  // shallow copies for Params()
  DISPID putId_ = DISPID_PROPERTYPUT;
};

// A variant for a C++ value by its own type (bool VT_BOOL, 16-bit VT_I2,
// 32-bit VT_I4, 64-bit VT_I8, unsigned likewise, float VT_R4, double VT_R8,
// text VT_BSTR, IDispatch* VT_DISPATCH, IUnknown* VT_UNKNOWN, a pointer to
// one of these VT_BYREF|that, VARIANT* VT_BYREF|VT_VARIANT); the caller owns
// the result (VariantClear). Used with AddConverted where the declared types
// come from a table at run time (events).
template <class T>
VARIANT NaturalVariant(T&& value) {
  using D = std::remove_cvref_t<T>;
  VARIANT v;
  VariantInit(&v);
  if constexpr (std::is_same_v<D, VARIANT>) {
    VariantCopy(&v, &value);
  } else if constexpr (std::is_same_v<D, bool>) {
    v.vt = VT_BOOL;
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  } else if constexpr (std::is_integral_v<D>) {
    constexpr bool s = std::is_signed_v<D>;
    if constexpr (sizeof(D) == 1) {
      v.vt = s ? VT_I1 : VT_UI1;
      if constexpr (s) v.cVal = static_cast<CHAR>(value); else v.bVal = static_cast<BYTE>(value);
    } else if constexpr (sizeof(D) == 2) {
      v.vt = s ? VT_I2 : VT_UI2;
      if constexpr (s) v.iVal = static_cast<SHORT>(value); else v.uiVal = static_cast<USHORT>(value);
    } else if constexpr (sizeof(D) == 4) {
      v.vt = s ? VT_I4 : VT_UI4;
      if constexpr (s) v.lVal = static_cast<LONG>(value); else v.ulVal = static_cast<ULONG>(value);
    } else {
      v.vt = s ? VT_I8 : VT_UI8;
      if constexpr (s) v.llVal = static_cast<LONGLONG>(value); else v.ullVal = static_cast<ULONGLONG>(value);
    }
  } else if constexpr (std::is_same_v<D, float>) {
    v.vt = VT_R4;
    v.fltVal = value;
  } else if constexpr (std::is_same_v<D, double>) {
    v.vt = VT_R8;
    v.dblVal = value;
  } else if constexpr (std::is_same_v<D, BSTR>) {
    v.vt = VT_BSTR;
    v.bstrVal = value ? SysAllocStringLen(value, SysStringLen(value)) : nullptr;
  } else if constexpr (std::is_same_v<D, LPCOLESTR>) {
    v.vt = VT_BSTR;
    v.bstrVal = value ? SysAllocString(value) : nullptr;
  } else if constexpr (std::is_same_v<D, LPCSTR> || std::is_same_v<D, char*>) {
    v.vt = VT_BSTR;
    v.bstrVal = value ? BstrFromUtf8(value) : nullptr;
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    v.vt = VT_BSTR;
    v.bstrVal = BstrFromUtf8(std::string_view(value));
  } else if constexpr (std::is_convertible_v<const D&, LPCSTR>) {
    v.vt = VT_BSTR;  // string classes that convert to their UTF-8 text
    v.bstrVal = BstrFromUtf8(static_cast<LPCSTR>(value));
  } else if constexpr (std::is_convertible_v<D, IDispatch*>) {
    v.vt = VT_DISPATCH;
    v.pdispVal = value;
    if (v.pdispVal) v.pdispVal->AddRef();
  } else if constexpr (std::is_convertible_v<D, IUnknown*>) {
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    if (v.punkVal) v.punkVal->AddRef();
  } else if constexpr (std::is_pointer_v<D>) {
    using P = std::remove_cv_t<std::remove_pointer_t<D>>;
    v.byref = const_cast<P*>(value);
    if constexpr (std::is_same_v<P, VARIANT>) v.vt = VT_BYREF | VT_VARIANT;
    else if constexpr (std::is_same_v<P, BSTR>) v.vt = VT_BYREF | VT_BSTR;
    else if constexpr (std::is_same_v<P, IDispatch*>) v.vt = VT_BYREF | VT_DISPATCH;
    else if constexpr (std::is_same_v<P, IUnknown*>) v.vt = VT_BYREF | VT_UNKNOWN;
    else if constexpr (std::is_same_v<P, float>) v.vt = VT_BYREF | VT_R4;
    else if constexpr (std::is_same_v<P, double>) v.vt = VT_BYREF | VT_R8;
    else if constexpr (std::is_integral_v<P> && !std::is_same_v<P, bool>) {
      constexpr bool s = std::is_signed_v<P>;
      constexpr VARTYPE base = sizeof(P) == 1 ? (s ? VT_I1 : VT_UI1)
                               : sizeof(P) == 2 ? (s ? VT_I2 : VT_UI2)
                               : sizeof(P) == 4 ? (s ? VT_I4 : VT_UI4)
                                                : (s ? VT_I8 : VT_UI8);
      v.vt = VT_BYREF | base;
    } else {
      static_assert(dispatch_detail::kAlwaysFalse<D>, "no automation type for this pointer");
    }
  } else {
    static_assert(dispatch_detail::kAlwaysFalse<D>, "no automation type for this value");
  }
  return v;
}

// Calls target's member id with args (declaration order) and flags. For a
// put, the last argument is passed as the named DISPID_PROPERTYPUT value.
// result (may be null) receives the result, owned by the caller; excepInfo
// (may be null) receives an automation exception, its BSTRs owned by the
// caller. Returns what Invoke returned.
HRESULT InvokeDispatch(IDispatch* target, DISPID id, WORD flags, DispatchArgs& args,
                       VARIANT* result = nullptr, EXCEPINFO* excepInfo = nullptr,
                       UINT* argErr = nullptr);

// The DISPID of a member by name through target's GetIDsOfNames.
HRESULT GetDispatchId(IDispatch* target, std::string_view name, DISPID* id);

}  // namespace kelvor

#pragma GCC visibility pop
