// Invoke and GetIDsOfNames over a constant member table.
#include <array>
#include <new>

#include <ole/dispatch.h>

namespace kelvor {

namespace {

// Folds A to Z and nothing else, so the result doesn't depend on the locale and other characters
// must match exactly.
constexpr char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// Whether the UTF-16 name equals the ASCII name [begin, end) ignoring case.
bool NameEquals(LPCOLESTR wide, const char* begin, const char* end) {
  for (; begin != end; ++begin, ++wide) {
    if (*wide == 0) return false;
    // Without the unsigned char step, a byte of 0x80 or more could be sign-extended to a different
    // UTF-16 value.
    if (FoldAscii(*wide) != FoldAscii(static_cast<char16_t>(static_cast<unsigned char>(*begin))))
      return false;
  }
  // The wide name must end here too, otherwise a longer name would match on its prefix.
  return *wide == 0;
}

bool NameEquals(LPCOLESTR wide, const char* ascii) {
  return NameEquals(wide, ascii, ascii + std::char_traits<char>::length(ascii));
}

// Position of name among the comma-separated parameter names, or -1.
int ParamIndex(const char* names, LPCOLESTR name) {
  // For the list "row, col" and the name COL, the first token fails, the comma moves index to 1
  // and the second token matches, giving 1. The list may be empty but not null.
  int index = 0;
  const char* p = names;
  while (*p) {
    while (*p == ' ') ++p;
    const char* begin = p;
    while (*p && *p != ',' && *p != ' ') ++p;
    // An empty entry between two commas still takes up a position but can't be matched.
    if (p != begin && NameEquals(name, begin, p)) return index;
    while (*p == ' ') ++p;
    if (*p == ',') ++p;
    ++index;
  }
  return -1;
}

// Reports a refusal the way a thrown AutomationException would be reported, with the details in
// info if the caller supplied one.
HRESULT RaiseControlError(SCODE scode, const char* description, EXCEPINFO* info) {
  FillExcepInfo(AutomationException(scode, description), info);
  return DISP_E_EXCEPTION;
}

constexpr const char* kSetNotSupported = "Set not supported: the property is read-only";
constexpr const char* kGetNotSupported = "Get not supported: the property is write-only";

// One checked argument: a shallow view of the caller's variant, or a
// coerced copy that this call owns.
struct Checked {
  VARIANT value;
  bool owned;
};

// Brings the caller's argument src to the declared type. On failure returns
// the HRESULT the call fails with.
HRESULT CheckArgument(const VARIANT& src, VARTYPE declared, Checked* out) {
  // Starts out empty and not owned, so each early return below leaves a borrowed view that must
  // not be cleared.
  VariantInit(&out->value);
  out->owned = false;
  if ((declared & VT_BYREF) != 0) {
    const VARTYPE base = declared & static_cast<VARTYPE>(~VT_BYREF);
    // The member gets the caller's own pointer and writes directly into the caller's variable.
    // By-reference parameters are never converted, since a write to a converted copy would be
    // lost.
    if (src.vt == declared) {
      out->value.vt = declared;
      out->value.byref = src.byref;
      return S_OK;
    }
    // A variant passed by reference that holds the declared type.
    if (src.vt == (VT_BYREF | VT_VARIANT) && base != VT_VARIANT && src.pvarVal) {
      VARIANT* inner = src.pvarVal;
      // The inner variant is itself a reference of the right type, so its pointer is passed on.
      if (inner->vt == declared) {
        out->value.vt = declared;
        out->value.byref = inner->byref;
        return S_OK;
      }
      // The inner variant holds the value itself. For a declared VT_BYREF|VT_I4 and an inner VT_I4
      // of 7, the member gets the address of that 7 and can change it in place.
      if (inner->vt == base) {
        out->value.vt = declared;
        out->value.byref = static_cast<void*>(&inner->llVal);  // every field starts here
        return S_OK;
      }
    }
    return DISP_E_TYPEMISMATCH;
  }
  if (declared == VT_VARIANT) {
    // Accepts every type unconverted and looks through one level of reference. A missing-argument
    // marker is thus passed on to the member as a value.
    out->value = (src.vt == (VT_BYREF | VT_VARIANT) && src.pvarVal) ? *src.pvarVal : src;
    return S_OK;
  }
  // A by-value parameter reads through a variant passed by reference.
  const VARIANT& value = (src.vt == (VT_BYREF | VT_VARIANT) && src.pvarVal) ? *src.pvarVal : src;
  if (value.vt == declared) {
    out->value = value;
    return S_OK;
  }
  // A missing argument is marked so by the caller; nothing here is optional.
  if (value.vt == VT_ERROR && value.scode == DISP_E_PARAMNOTFOUND && declared != VT_ERROR)
    return DISP_E_PARAMNOTOPTIONAL;
  if (FAILED(VariantChangeType(&out->value, &value, 0, declared))) {
    VariantClear(&out->value);
    return DISP_E_TYPEMISMATCH;
  }
  // Set only after a successful conversion; this is what makes Invoke clear the copy later.
  out->owned = true;
  return S_OK;
}

}  // namespace

// --- exceptions ------------------------------------------------------------------------

AutomationException::AutomationException(SCODE scode_, std::string description_,
                                         DWORD helpContext_, std::string source_,
                                         std::string helpFile_)
    : scode(scode_),
      description(std::move(description_)),
      helpContext(helpContext_),
      source(std::move(source_)),
      helpFile(std::move(helpFile_)) {}

const char* AutomationException::what() const noexcept { return description.c_str(); }

void FillExcepInfo(const AutomationException& e, EXCEPINFO* info) {
  // A caller may pass no EXCEPINFO; it then gets just the HRESULT.
  if (!info) return;
  *info = EXCEPINFO{};
  // EXCEPINFO carries its error in either wCode or scode, so wCode stays 0 while scode is used.
  info->wCode = 0;
  info->scode = e.scode;
  info->dwHelpContext = e.helpContext;
  // The strings become the property of whoever receives info and are freed by ClearExcepInfo.
  // Earlier strings in info are overwritten, not freed.
  info->bstrSource = e.source.empty() ? nullptr : BstrFromUtf8(e.source);
  info->bstrDescription = e.description.empty() ? nullptr : BstrFromUtf8(e.description);
  info->bstrHelpFile = e.helpFile.empty() ? nullptr : BstrFromUtf8(e.helpFile);
}

void ClearExcepInfo(EXCEPINFO* info) {
  if (!info) return;
  // SysFreeString accepts null, so absent texts need no check. The reset that follows makes a
  // second call harmless.
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  *info = EXCEPINFO{};
}

// --- the table ---------------------------------------------------------------------------

const DispatchMember* DispatchTable::Find(DISPID id) const {
  // Entries marked kDispidFromOrder take their place in the table, counted from 1, as their id: id
  // 3 looks at members_[2]. Inserting or moving such entries therefore changes the ids that
  // clients see.
  if (id >= 1 && static_cast<std::size_t>(id) <= count_ &&
      members_[id - 1].dispid == kDispidFromOrder)
    return &members_[id - 1];
  // The marker is not an id. Without this test the scan below would return the first entry that
  // carries it.
  if (id == kDispidFromOrder) return nullptr;
  for (std::size_t i = 0; i < count_; ++i)
    if (members_[i].dispid == id) return &members_[i];
  return nullptr;
}

const DispatchMember* DispatchTable::FindByName(std::string_view name, std::size_t* index) const {
  for (std::size_t i = 0; i < count_; ++i) {
    const char* n = members_[i].name;
    // Comparing lengths first keeps the loop below within both names.
    if (std::char_traits<char>::length(n) != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = Fold(n[k]) == Fold(name[k]);
    if (same) {
      if (index) *index = i;
      return &members_[i];
    }
  }
  return nullptr;
}

HRESULT DispatchTable::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, DISPID* rgDispId) const {
  if (cNames == 0) return E_INVALIDARG;
  if (!rgszNames || !rgDispId) return E_POINTER;
  // Filled in up front, so each name that isn't found reports DISPID_UNKNOWN whichever way the
  // function ends.
  for (UINT i = 0; i < cNames; ++i) rgDispId[i] = DISPID_UNKNOWN;
  if (!rgszNames[0]) return DISP_E_UNKNOWNNAME;
  const DispatchMember* member = nullptr;
  for (std::size_t i = 0; i < count_; ++i) {
    if (NameEquals(rgszNames[0], members_[i].name)) {
      member = &members_[i];
      // Resolves an entry numbered by its order to its actual id instead of returning the marker.
      rgDispId[0] = DispidAt(i);
      break;
    }
  }
  if (!member) return DISP_E_UNKNOWNNAME;
  HRESULT hr = S_OK;
  for (UINT i = 1; i < cNames; ++i) {
    // A parameter's id is its zero-based position, the same number that Invoke expects for a named
    // argument.
    const int index = rgszNames[i] ? ParamIndex(member->paramNames, rgszNames[i]) : -1;
    // One unknown parameter doesn't stop the rest: with parameters "x,y", asking for the member, x
    // and z gives its id, 0 and DISPID_UNKNOWN, and the call returns DISP_E_UNKNOWNNAME.
    if (index < 0)
      hr = DISP_E_UNKNOWNNAME;
    else
      rgDispId[i] = index;
  }
  return hr;
}

// Checks the id, the shape of params, the access kind and the argument count before it converts
// arguments, and runs the member last. A failed call never writes to result.
HRESULT DispatchTable::Invoke(void* object, DISPID id, REFIID riid, WORD flags,
                              DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                              UINT* argErr, const InvokeHook* hook) const {
  if (!(riid == GUID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const DispatchMember* member = Find(id);
  if (!member) return DISP_E_MEMBERNOTFOUND;

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  // Named arguments are part of cArgs, so there can't be more of them than arguments in total.
  if ((params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
      (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;

  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // Method calls and property reads are treated alike, because many clients set both flags at
  // once. If a put flag is set as well, put wins.
  const bool get = (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
  DispatchInvoker invoker = nullptr;
  if (put) {
    switch (member->kind) {
      case DispatchKind::Method:
        return DISP_E_MEMBERNOTFOUND;
      case DispatchKind::PropertyGet:
        // Refused before anything of the member runs or any argument is looked at.
        return RaiseControlError(CTL_E_SETNOTSUPPORTED, kSetNotSupported, excepInfo);
      case DispatchKind::PropertyPut:
      case DispatchKind::PropertyGetPut:
        invoker = member->put;
        break;
    }
  } else if (get) {
    if (member->kind == DispatchKind::PropertyPut)
      return RaiseControlError(CTL_E_GETNOTSUPPORTED, kGetNotSupported, excepInfo);
    invoker = member->get;
  } else {
    return DISP_E_MEMBERNOTFOUND;
  }
  if (!invoker) return DISP_E_MEMBERNOTFOUND;

  // A put takes one argument more than the declared parameters: the new value.
  const UINT declared = member->paramCount + (put ? 1u : 0u);
  if (put) {
    if (params->cNamedArgs == 0) return DISP_E_PARAMNOTOPTIONAL;
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return DISP_E_NONAMEDARGS;
  }
  // The count must match exactly; there are no defaults for arguments left out.
  if (params->cArgs != declared) return DISP_E_BADPARAMCOUNT;
  // Keeps every index within the fixed arrays below.
  if (declared > kMaxDispatchParams + 1) return DISP_E_BADPARAMCOUNT;

  // Which rgvarg entry feeds each declared parameter.
  std::array<int, kMaxDispatchParams + 1> source;
  source.fill(-1);
  if (put) {
    source[member->paramCount] = 0;  // the named value
    // Index arguments come after the value in reverse order: with two parameters and three
    // arguments, source becomes 2, 1, 0.
    for (UINT i = 0; i < member->paramCount; ++i) source[i] = static_cast<int>(params->cArgs - 1 - i);
  } else {
    // Named arguments occupy the front of rgvarg and positional ones follow, last first. With
    // three arguments, one of them named 2, the positional ones give source[0] = 2 and source[1] =
    // 1, and the named one gives source[2] = 0.
    const UINT positional = params->cArgs - params->cNamedArgs;
    for (UINT i = 0; i < positional; ++i) source[i] = static_cast<int>(params->cArgs - 1 - i);
    for (UINT j = 0; j < params->cNamedArgs; ++j) {
      const DISPID named = params->rgdispidNamedArgs[j];
      // Rejects ids out of range and parameters that already have an argument. As the total equals
      // declared and no slot is filled twice, no -1 is left when the loop ends.
      if (named < 0 || static_cast<UINT>(named) >= member->paramCount || source[named] != -1) {
        if (argErr) *argErr = j;
        return DISP_E_PARAMNOTFOUND;
      }
      source[named] = static_cast<int>(j);
    }
  }

  std::array<Checked, kMaxDispatchParams + 1> args;
  // Counts the arguments checked so far. After a failure, release touches only those, and
  // CheckArgument has already cleaned up the one that failed.
  UINT ready = 0;
  auto release = [&] {
    for (UINT i = 0; i < ready; ++i)
      if (args[i].owned) VariantClear(&args[i].value);
  };
  for (; ready < declared; ++ready) {
    // The extra argument of a put is checked against the property's own type.
    const VARTYPE vt = ready < member->paramCount ? member->paramTypes[ready] : member->resultType;
    const int from = source[ready];
    const HRESULT hr = CheckArgument(params->rgvarg[from], vt, &args[ready]);
    if (FAILED(hr)) {
      // Reports the position in rgvarg, which runs opposite to the parameter order.
      if (argErr) *argErr = static_cast<UINT>(from);
      release();
      return hr;
    }
  }

  std::array<VARIANT, kMaxDispatchParams + 1> values;
  // Bit copies for the invoker; args keeps ownership, so the invoker must not free them.
  for (UINT i = 0; i < declared; ++i) values[i] = args[i].value;
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = S_OK;
  // No exception may cross the IDispatch boundary, so each one is turned into an HRESULT here. The
  // hook's enter is inside the block and is covered as well.
  try {
    if (hook && hook->enter) hook->enter(hook->context, *member);
    invoker(object, values.data(), &out);
  } catch (const AutomationException& e) {
    FillExcepInfo(e, excepInfo);
    hr = DISP_E_EXCEPTION;
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception to keep its own code, and without filling excepInfo, which
    // would need more memory.
    hr = E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    FillExcepInfo(AutomationException(E_FAIL, e.what()), excepInfo);
    hr = DISP_E_EXCEPTION;
  } catch (...) {
    FillExcepInfo(AutomationException(E_FAIL, std::string("unexpected failure in ") + member->name),
                  excepInfo);
    hr = DISP_E_EXCEPTION;
  }
  // Runs after success and after every caught exception, including one thrown by enter.
  if (hook && hook->leave) hook->leave(hook->context, *member);
  release();
  if (hr != S_OK) {
    // The invoker may have stored a result before it failed.
    VariantClear(&out);
    return hr;
  }
  if (result)
    *result = out;  // ownership passes to the caller
  else
    VariantClear(&out);
  return S_OK;
}

}  // namespace kelvor
