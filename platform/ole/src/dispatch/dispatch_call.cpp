// The caller's side of IDispatch: argument lists and calls by DISPID.
#include <algorithm>
#include <new>

#include <kernel/locale.h>
#include <kernel/text.h>
#include <ole/dispatch.h>

namespace kelvor {

namespace {

// Which C++ storage a base VARTYPE uses; equal numbers mean a value can be
// re-tagged from one to the other without conversion (VARIANT_BOOL is a
// SHORT, SCODE a LONG, DATE a double). 0: no shared storage.
int StorageClass(VARTYPE base) {
  // Callers must test for 0 before they compare two classes, or two unlisted types would appear to
  // match.
  switch (base) {
    case VT_I1: return 1;
    case VT_UI1: return 2;
    case VT_I2:
    case VT_BOOL: return 3;
    case VT_UI2: return 4;
    case VT_I4:
    case VT_ERROR:
    case VT_INT: return 5;
    case VT_UI4:
    case VT_UINT: return 6;
    case VT_I8: return 7;
    case VT_UI8: return 8;
    case VT_R4: return 9;
    case VT_R8:
    case VT_DATE: return 10;
    case VT_CY: return 11;
    case VT_BSTR: return 12;
    case VT_DISPATCH: return 13;
    case VT_UNKNOWN: return 14;
    case VT_VARIANT: return 15;
    // Pointer-sized integers share storage with VT_I8 when pointers have 8 bytes and with VT_I4
    // otherwise.
    case VT_INT_PTR: return sizeof(LONG_PTR) == 8 ? 7 : 5;
    case VT_UINT_PTR: return sizeof(ULONG_PTR) == 8 ? 8 : 6;
    default: return 0;
  }
}

// Strips only the by-reference flag. An array flag stays, so StorageClass gives 0 for arrays and
// they are never re-tagged.
constexpr VARTYPE BaseOf(VARTYPE vt) { return vt & static_cast<VARTYPE>(~VT_BYREF); }

}  // namespace

DispatchArgs::DispatchArgs(DispatchArgs&& other) noexcept
    : args_(std::move(other.args_)), reversed_(std::move(other.reversed_)) {
  // The variants now belong to this object; an entry left behind in other would be cleared twice.
  other.args_.clear();
}

DispatchArgs& DispatchArgs::operator=(DispatchArgs&& other) noexcept {
  if (this != &other) {
    // The old variants must be cleared by hand, since dropping a VARIANT from the vector frees
    // nothing it holds.
    for (VARIANT& v : args_) VariantClear(&v);
    args_ = std::move(other.args_);
    reversed_ = std::move(other.reversed_);
    other.args_.clear();
  }
  return *this;
}

DispatchArgs::~DispatchArgs() {
  for (VARIANT& v : args_) VariantClear(&v);
}

DispatchArgs& DispatchArgs::AddVariant(const VARIANT& v) {
  VARIANT copy;
  VariantInit(&copy);
  // A value that can't be copied is added as VT_EMPTY, so the arguments after it keep their
  // positions.
  if (FAILED(VariantCopy(&copy, &v))) VariantInit(&copy);
  Push(copy);
  return *this;
}

// Takes over what v holds, even on failure: if the vector can't grow, v is cleared before the
// exception goes on.
void DispatchArgs::Push(VARIANT& v) {
  try {
    args_.push_back(v);
  } catch (...) {
    VariantClear(&v);
    throw;
  }
}

// Adds value as the declared type, by copy, by re-tagging or by conversion, in that order. For
// by-reference arguments just the pointer is kept, so the storage must outlive the call.
HRESULT DispatchArgs::AddConverted(VARTYPE declared, const VARIANT& value) {
  VARIANT v;
  VariantInit(&v);
  const bool declaredRef = (declared & VT_BYREF) != 0;
  const bool valueRef = (value.vt & VT_BYREF) != 0;
  if (value.vt == declared || (declared == VT_VARIANT && !valueRef)) {
    if (FAILED(VariantCopy(&v, &value))) return E_INVALIDARG;
  } else if (declaredRef) {
    // Only the declared type's own storage may be pointed at.
    if (!valueRef || StorageClass(BaseOf(declared)) == 0 ||
        StorageClass(BaseOf(declared)) != StorageClass(BaseOf(value.vt)))
      return E_INVALIDARG;
    // For example, VT_BYREF|VT_I2 passes as VT_BYREF|VT_BOOL, both class 3, and the callee writes
    // straight into the caller's variable.
    v.vt = declared;
    v.byref = value.byref;
  } else if (!valueRef && StorageClass(declared) != 0 &&
             StorageClass(declared) == StorageClass(value.vt) && declared != VT_BSTR &&
             declared != VT_DISPATCH && declared != VT_UNKNOWN) {
    // The bits stay as they are: a VT_I2 of 5 becomes a VT_BOOL of 5, where VariantChangeType
    // would give VARIANT_TRUE. Strings and interfaces are kept out because a bit copy would give
    // them two owners.
    v = value;
    v.vt = declared;
  } else if (FAILED(VariantChangeType(&v, &value, 0, declared))) {
    VariantClear(&v);
    return E_INVALIDARG;
  }
  try {
    Push(v);
  } catch (const std::bad_alloc&) {
    // Push has already cleared v, so there is nothing left to free.
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

DISPPARAMS DispatchArgs::Params(bool put) {
  // IDispatch expects the last argument first: a, b, c becomes c, b, a. These are bit copies;
  // args_ stays the owner, and reversed_ is never cleared variant by variant.
  reversed_.assign(args_.rbegin(), args_.rend());
  DISPPARAMS p{reversed_.empty() ? nullptr : reversed_.data(), nullptr, size(), 0};
  if (put && !reversed_.empty()) {
    // The name applies to entry 0, the last argument added, so a caller must add the new property
    // value last. The result points into this object, which must stay in place until the call is
    // over.
    p.rgdispidNamedArgs = &putId_;
    p.cNamedArgs = 1;
  }
  return p;
}

HRESULT InvokeDispatch(IDispatch* target, DISPID id, WORD flags, DispatchArgs& args,
                       VARIANT* result, EXCEPINFO* excepInfo, UINT* argErr) {
  if (!target) return E_POINTER;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  DISPPARAMS params;
  // Reversing the arguments allocates; a caller that gets HRESULTs back
  // must not get an exception instead.
  try {
    params = args.Params(put);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Gives the target a valid place to write even when the caller doesn't want the index.
  UINT ignored = 0;
  return target->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excepInfo,
                        argErr ? argErr : &ignored);
}

HRESULT GetDispatchId(IDispatch* target, std::string_view name, DISPID* id) {
  if (!target || !id) return E_POINTER;
  std::u16string wide;
  try {
    wide = Utf8ToUtf16(name);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Points into wide, which therefore has to live until GetIDsOfNames returns.
  LPOLESTR names[1] = {wide.data()};
  return target->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

}  // namespace kelvor
