// ITypeLib and ITypeInfo over a validated model. Descriptions handed out
// (TYPEATTR, FUNCDESC, VARDESC, TLIBATTR) are single blocks holding the
// structure and the TYPEDESC chains it points into, freed by the matching
// Release call.
#include <new>

#include <ole/automation.h>
#include <ole/typelib.h>

#include "typelib/format.h"
#include "typelib/library.h"

namespace kelvor::typelib {
namespace {

// A block of a description and its trailing arrays; all parts are
// trivially destructible and pointer-aligned, so they are laid end to end.
class Block {
 public:
  // Allocation failure leaves get() null rather than throwing, so callers test it before the first
  // Place. There is no destructor: a filled block passes to the caller of the Get method, and a
  // Block leaving scope frees nothing.
  explicit Block(std::size_t bytes) : mem_(static_cast<std::byte*>(::operator new(bytes, std::nothrow))) {}
  std::byte* get() const { return mem_; }
  template <class T>
  T* Place(std::size_t offset) const {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    // T{} value-initializes the part, so fields the Get methods don't assign, such as an unused
    // lpvarValue, start as zero or null.
    return new (mem_ + offset) T{};
  }

 private:
  std::byte* mem_;
};

// Works on a description pointer because the structure sits at offset 0 and so shares the block's
// address. No destructor runs for the parts, and null is accepted.
void FreeBlock(void* p) { ::operator delete(p); }

// Fills *head for spec, taking the VT_PTR levels' nodes from *pool.
void FillTypeDesc(const TypeSpec& spec, TYPEDESC* head, TYPEDESC** pool) {
  // Each pointer level turns the current node into VT_PTR and moves on to a fresh pool node; the
  // last node gets the base type. With depth 2 and VT_I4, head is VT_PTR to node 0, node 0 is
  // VT_PTR to node 1, and node 1 is VT_I4. The pool has then advanced by two, so the next chain
  // starts behind this one. With depth 0 the pool isn't touched and may be null.
  TYPEDESC* cur = head;
  for (std::uint16_t i = 0; i < spec.depth; ++i) {
    TYPEDESC* next = new (*pool) TYPEDESC{};
    ++*pool;
    cur->vt = VT_PTR;
    cur->lptdesc = next;
    cur = next;
  }
  cur->vt = spec.vt;
  if (spec.vt == VT_USERDEFINED) cur->hreftype = spec.href;
}

// Lowers one character without consulting the locale, so name matching is the same on every
// system.
char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // Latin-1 capitals also lie 32 below their small letters, for example 0xC9 to 0xE9. 0xD7 is the
  // multiplication sign in the middle of that range and has no small form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

// Size in bytes of a value of a plain VARTYPE, used for aliases that aren't pointers. Types not
// listed count as four bytes, VT_I4 and VT_R4 among them.
ULONG SizeOfVt(VARTYPE vt) {
  switch (vt) {
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I1: case VT_UI1: return 1;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: case VT_PTR: return sizeof(void*);
    default: return 4;
  }
}

// GetDocumentation's answer: new BSTRs for the wanted parts (null for an
// absent help string or file), all or none.
HRESULT FillDocumentation(const LibraryModel& m, std::uint32_t name, std::uint32_t doc, DWORD context,
                          BSTR* pName, BSTR* pDoc, DWORD* pContext, BSTR* pFile) {
  BSTR outName = nullptr, outDoc = nullptr, outFile = nullptr;
  bool ok = true;
  // Each step runs only while the earlier ones succeeded, so after a failure the remaining strings
  // stay null. A null from MakeBstr means out of memory, as an empty string still gives a non-null
  // BSTR.
  if (pName) ok = (outName = MakeBstr(m.Str(name))) != nullptr;
  if (ok && pDoc && doc != kNone) ok = (outDoc = MakeBstr(m.Str(doc))) != nullptr;
  if (ok && pFile && m.helpFile != kNone) ok = (outFile = MakeBstr(m.Str(m.helpFile))) != nullptr;
  if (!ok) {
    // outFile is allocated last, so a failure can't leave it holding a string; only the first two
    // may need freeing.
    SysFreeString(outName);
    SysFreeString(outDoc);
    return E_OUTOFMEMORY;
  }
  // The caller's pointers are written only once every allocation has succeeded. A part that was
  // wanted but is absent is set to null here.
  if (pName) *pName = outName;
  if (pDoc) *pDoc = outDoc;
  if (pFile) *pFile = outFile;
  if (pContext) *pContext = context;
  return S_OK;
}

}  // namespace

// The length is passed explicitly, so the text isn't cut at an embedded null character.
BSTR MakeBstr(const std::u16string& s) { return SysAllocStringLen(s.data(), static_cast<UINT>(s.size())); }

// a ends at its null character, while b carries its own length.
bool NamesEqual(const char16_t* a, const std::u16string& b) {
  std::size_t i = 0;
  // The terminator test comes before the comparison, so a shorter than b stops the loop without
  // reading past its end.
  for (; i < b.size(); ++i)
    if (a[i] == 0 || Fold(a[i]) != Fold(b[i])) return false;
  // All of b matched; a must end here too, or "Count" would equal a longer "Counter" passed in a.
  return a[i] == 0;
}

// --- TypeInfoObject ----------------------------------------------------------------

HRESULT TypeInfoObject::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Answers only for the two interfaces this object implements; *ppv is already null for any other
  // id.
  if (riid != IID_IUnknown && riid != IID_ITypeInfo) return E_NOINTERFACE;
  AddRef();
  *ppv = static_cast<ITypeInfo*>(this);
  return S_OK;
}
// Counting is forwarded to the library, so the number returned is the library's count, shared by
// all its type infos. Releasing the last type info pointer can therefore destroy the library and
// this object with it.
ULONG TypeInfoObject::AddRef() { return lib_->AddRef(); }
ULONG TypeInfoObject::Release() { return lib_->Release(); }

// index_ is the type's position in the model, fixed when the library builds its type infos.
const TypeDef& TypeInfoObject::Type() const { return lib_->model().types[index_]; }

// Scans the type's own slice of the shared funcs table, starting at firstFunc. The first match
// wins when several functions share a memid, as the accessors of one property do. The pointer
// stays valid as long as the library lives.
const FuncDef* TypeInfoObject::FindFunc(MEMBERID memid) const {
  const TypeDef& t = Type();
  for (std::uint32_t i = 0; i < t.funcCount; ++i) {
    const FuncDef& f = lib_->model().funcs[t.firstFunc + i];
    if (f.memid == memid) return &f;
  }
  return nullptr;
}

// Same scan over the vars slice. GetNames and GetDocumentation call it only after FindFunc found
// nothing, so a function takes precedence over a variable with the same memid.
const VarDef* TypeInfoObject::FindVar(MEMBERID memid) const {
  const TypeDef& t = Type();
  for (std::uint32_t i = 0; i < t.varCount; ++i) {
    const VarDef& v = lib_->model().vars[t.firstVar + i];
    if (v.memid == memid) return &v;
  }
  return nullptr;
}

HRESULT TypeInfoObject::GetTypeAttr(TYPEATTR** ppTypeAttr) {
  if (!ppTypeAttr) return E_INVALIDARG;
  *ppTypeAttr = nullptr;
  const TypeDef& t = Type();
  // Only an alias has a type chain of its own here; other kinds need just the TYPEATTR.
  const std::size_t nodes = t.kind == TKIND_ALIAS ? t.alias.depth : 0;
  Block b(sizeof(TYPEATTR) + nodes * sizeof(TYPEDESC));
  if (!b.get()) return E_OUTOFMEMORY;
  TYPEATTR* a = b.Place<TYPEATTR>(0);
  TYPEDESC* pool = nullptr;
  // Creates the nodes behind the structure and keeps the address of the first as the pool. Without
  // nodes the pool stays null, which FillTypeDesc allows for depth 0.
  for (std::size_t i = 0; i < nodes; ++i) {
    TYPEDESC* n = b.Place<TYPEDESC>(sizeof(TYPEATTR) + i * sizeof(TYPEDESC));
    if (i == 0) pool = n;
  }
  a->guid = t.guid;
  a->lcid = lib_->model().lcid;
  a->memidConstructor = MEMBERID_NIL;
  a->memidDestructor = MEMBERID_NIL;
  a->typekind = t.kind;
  a->cFuncs = static_cast<WORD>(t.funcCount);
  a->cVars = static_cast<WORD>(t.varCount);
  a->cImplTypes = static_cast<WORD>(t.implCount);
  a->wTypeFlags = t.flags;
  a->wMajorVerNum = t.major;
  a->wMinorVerNum = t.minor;
  switch (t.kind) {
    case TKIND_ENUM:
      a->cbSizeInstance = 4;
      a->cbAlignment = 4;
      break;
    case TKIND_ALIAS:
      FillTypeDesc(t.alias, &a->tdescAlias, &pool);
      // An alias with any pointer level has the size of a pointer, whatever it points to.
      // Otherwise the base type decides: an alias of VT_CY gives size 8 and alignment 8, while a
      // VARIANT is larger and its alignment is capped at 8.
      a->cbSizeInstance = t.alias.depth ? sizeof(void*) : SizeOfVt(t.alias.vt);
      a->cbAlignment = static_cast<WORD>(a->cbSizeInstance > 8 ? 8 : a->cbSizeInstance);
      break;
    case TKIND_DISPATCH:
      // A dispinterface's table is IDispatch's seven entries.
      a->cbSizeVft = static_cast<WORD>(7 * sizeof(void*));
      a->cbSizeInstance = sizeof(void*);
      a->cbAlignment = alignof(void*);
      break;
    default:
      a->cbSizeInstance = sizeof(void*);
      a->cbAlignment = alignof(void*);
      break;
  }
  *ppTypeAttr = a;
  return S_OK;
}

HRESULT TypeInfoObject::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
  if (!ppFuncDesc) return E_INVALIDARG;
  *ppFuncDesc = nullptr;
  const TypeDef& t = Type();
  if (index >= t.funcCount) return TYPE_E_ELEMENTNOTFOUND;
  const LibraryModel& m = lib_->model();
  const FuncDef& f = m.funcs[t.firstFunc + index];
  // Counts the TYPEDESC nodes of the return type and all parameters before allocating. The
  // FillTypeDesc calls below must consume exactly this many. For a plain return value, one
  // parameter of depth 1 and one of depth 0, the count is 1.
  std::size_t nodes = f.ret.depth;
  for (std::uint32_t i = 0; i < f.paramCount; ++i) nodes += m.params[f.firstParam + i].type.depth;
  const std::size_t paramsAt = sizeof(FUNCDESC);
  // The block is laid out as FUNCDESC, then the ELEMDESC array, then the shared TYPEDESC nodes.
  // For two parameters the nodes begin two ELEMDESCs after the FUNCDESC.
  const std::size_t nodesAt = paramsAt + f.paramCount * sizeof(ELEMDESC);
  Block b(nodesAt + nodes * sizeof(TYPEDESC));
  if (!b.get()) return E_OUTOFMEMORY;
  FUNCDESC* d = b.Place<FUNCDESC>(0);
  ELEMDESC* params = nullptr;
  for (std::uint32_t i = 0; i < f.paramCount; ++i) {
    ELEMDESC* e = b.Place<ELEMDESC>(paramsAt + i * sizeof(ELEMDESC));
    if (i == 0) params = e;
  }
  TYPEDESC* pool = nullptr;
  for (std::size_t i = 0; i < nodes; ++i) {
    TYPEDESC* n = b.Place<TYPEDESC>(nodesAt + i * sizeof(TYPEDESC));
    if (i == 0) pool = n;
  }
  d->memid = f.memid;
  d->lprgelemdescParam = params;
  // Dispinterface members are called through IDispatch::Invoke, so they are reported as
  // FUNC_DISPATCH and have no vtable offset of their own.
  d->funckind = t.kind == TKIND_DISPATCH ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
  d->invkind = f.invkind;
  d->callconv = CC_STDCALL;
  d->cParams = static_cast<SHORT>(f.paramCount);
  d->oVft = t.kind == TKIND_DISPATCH ? 0 : static_cast<SHORT>(index * sizeof(void*));
  // The return type takes its nodes first and the parameters follow in order; pool advances
  // through the calls, so the chains don't overlap.
  FillTypeDesc(f.ret, &d->elemdescFunc.tdesc, &pool);
  for (std::uint32_t i = 0; i < f.paramCount; ++i) {
    const ParamDef& p = m.params[f.firstParam + i];
    FillTypeDesc(p.type, &params[i].tdesc, &pool);
    params[i].paramdesc.wParamFlags = p.flags;
    // cParamsOpt starts at zero from Place and counts the parameters flagged as optional.
    if (p.flags & PARAMFLAG_FOPT) ++d->cParamsOpt;
  }
  d->wFuncFlags = f.flags;
  *ppFuncDesc = d;
  return S_OK;
}

HRESULT TypeInfoObject::GetVarDesc(UINT index, VARDESC** ppVarDesc) {
  if (!ppVarDesc) return E_INVALIDARG;
  *ppVarDesc = nullptr;
  const TypeDef& t = Type();
  if (index >= t.varCount) return TYPE_E_ELEMENTNOTFOUND;
  const VarDef& v = lib_->model().vars[t.firstVar + index];
  // Room for the VARIANT is reserved for every variable, constant or not, which keeps the node
  // offset the same in both cases.
  const std::size_t valueAt = sizeof(VARDESC);
  const std::size_t nodesAt = valueAt + sizeof(VARIANT);
  Block b(nodesAt + v.type.depth * sizeof(TYPEDESC));
  if (!b.get()) return E_OUTOFMEMORY;
  VARDESC* d = b.Place<VARDESC>(0);
  VARIANT* value = b.Place<VARIANT>(valueAt);
  TYPEDESC* pool = nullptr;
  for (std::size_t i = 0; i < v.type.depth; ++i) {
    TYPEDESC* n = b.Place<TYPEDESC>(nodesAt + i * sizeof(TYPEDESC));
    if (i == 0) pool = n;
  }
  d->memid = v.memid;
  d->varkind = v.kind;
  d->wVarFlags = v.flags;
  FillTypeDesc(v.type, &d->elemdescVar.tdesc, &pool);
  // Only constants carry a value, and it lives in this same block, so ReleaseVarDesc frees it too.
  // Other kinds leave lpvarValue null. The VT_I4 value owns nothing that would need clearing.
  if (v.kind == VAR_CONST) {
    value->vt = VT_I4;
    value->lVal = v.value;
    d->lpvarValue = value;
  }
  *ppVarDesc = d;
  return S_OK;
}

HRESULT TypeInfoObject::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) {
  // A null array is accepted only with cMaxNames zero; that call succeeds and reports zero names
  // if the member exists.
  if (!pcNames || (!rgBstrNames && cMaxNames)) return E_INVALIDARG;
  *pcNames = 0;
  const LibraryModel& m = lib_->model();
  std::vector<std::uint32_t> names;
  if (const FuncDef* f = FindFunc(memid)) {
    // The member's own name comes first, then its parameters in declaration order. A variable
    // yields just its name.
    names.push_back(f->name);
    for (std::uint32_t i = 0; i < f->paramCount; ++i) names.push_back(m.params[f->firstParam + i].name);
  } else if (const VarDef* v = FindVar(memid)) {
    names.push_back(v->name);
  } else {
    return TYPE_E_ELEMENTNOTFOUND;
  }
  // Extra names are dropped without an error: a function with three parameters and cMaxNames 2
  // returns its own name and that of the first parameter.
  const UINT n = std::min<UINT>(cMaxNames, static_cast<UINT>(names.size()));
  for (UINT i = 0; i < n; ++i) {
    rgBstrNames[i] = MakeBstr(m.Str(names[i]));
    if (!rgBstrNames[i]) {
      // Frees the strings made so far and clears their slots, so the caller holds no dangling
      // pointers. *pcNames is still zero at this point.
      for (UINT j = 0; j < i; ++j) {
        SysFreeString(rgBstrNames[j]);
        rgBstrNames[j] = nullptr;
      }
      return E_OUTOFMEMORY;
    }
  }
  *pcNames = n;
  return S_OK;
}

// The value returned is an href of this library, which GetRefTypeInfo turns into a type info.
HRESULT TypeInfoObject::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
  if (!pRefType) return E_INVALIDARG;
  const TypeDef& t = Type();
  if (index >= t.implCount) return TYPE_E_ELEMENTNOTFOUND;
  *pRefType = lib_->model().impls[t.firstImpl + index].ref;
  return S_OK;
}

HRESULT TypeInfoObject::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) {
  if (!pImplTypeFlags) return E_INVALIDARG;
  const TypeDef& t = Type();
  if (index >= t.implCount) return TYPE_E_ELEMENTNOTFOUND;
  *pImplTypeFlags = lib_->model().impls[t.firstImpl + index].flags;
  return S_OK;
}

HRESULT TypeInfoObject::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
  if (!rgszNames || !pMemId || cNames == 0) return E_INVALIDARG;
  for (UINT i = 0; i < cNames; ++i) {
    // Ids start as MEMBERID_NIL, which the parameter search below uses as its "not found yet"
    // mark. A null name stops the call before any lookup.
    pMemId[i] = MEMBERID_NIL;
    if (!rgszNames[i]) return E_INVALIDARG;
  }
  const LibraryModel& m = lib_->model();
  const TypeDef& t = Type();
  const FuncDef* func = nullptr;
  // The first name selects the member, and functions are searched before variables. The first
  // function with that name supplies the parameter list.
  for (std::uint32_t i = 0; i < t.funcCount && !func; ++i)
    if (NamesEqual(rgszNames[0], m.Str(m.funcs[t.firstFunc + i].name))) func = &m.funcs[t.firstFunc + i];
  if (func) {
    pMemId[0] = func->memid;
    HRESULT hr = S_OK;
    // Parameter names give their positions, as named arguments carry them.
    for (UINT n = 1; n < cNames; ++n) {
      // For a function with parameters Path and Mode, asking for its name and "mode" gives its
      // memid and 1. The search ends at the first match, because the slot then no longer holds
      // MEMBERID_NIL.
      for (std::uint32_t p = 0; p < func->paramCount && pMemId[n] == MEMBERID_NIL; ++p)
        if (NamesEqual(rgszNames[n], m.Str(m.params[func->firstParam + p].name)))
          pMemId[n] = static_cast<MEMBERID>(p);
      // An unknown parameter name doesn't end the loop: the others are still resolved, and its own
      // slot stays MEMBERID_NIL so the caller can tell which one failed.
      if (pMemId[n] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  for (std::uint32_t i = 0; i < t.varCount; ++i) {
    const VarDef& v = m.vars[t.firstVar + i];
    if (NamesEqual(rgszNames[0], m.Str(v.name))) {
      pMemId[0] = v.memid;
      // A variable has no parameters, so any further name is unknown, though the variable's own id
      // is still delivered.
      return cNames == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT TypeInfoObject::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                         DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
  const LibraryModel& m = lib_->model();
  const TypeDef& t = Type();
  std::uint32_t name = t.name, doc = t.doc;
  DWORD context = t.helpContext;
  // MEMBERID_NIL asks about the type itself, whose values are already in place;
  // TypeLibrary::GetDocumentation relies on this. The help file comes from the library in either
  // case.
  if (memid != MEMBERID_NIL) {
    if (const FuncDef* f = FindFunc(memid)) {
      name = f->name;
      doc = f->doc;
      context = f->helpContext;
    } else if (const VarDef* v = FindVar(memid)) {
      name = v->name;
      doc = v->doc;
      context = v->helpContext;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
  }
  return FillDocumentation(m, name, doc, context, pBstrName, pBstrDocString, pdwHelpContext, pBstrHelpFile);
}

HRESULT TypeInfoObject::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_INVALIDARG;
  *ppTInfo = nullptr;
  return lib_->ResolveRef(hRefType, ppTInfo);
}

HRESULT TypeInfoObject::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
  // Both outputs are optional. The library pointer carries a reference that the caller must
  // release.
  if (ppTLib) {
    lib_->AddRef();
    *ppTLib = lib_;
  }
  if (pIndex) *pIndex = index_;
  return S_OK;
}

void TypeInfoObject::ReleaseTypeAttr(TYPEATTR* pTypeAttr) { FreeBlock(pTypeAttr); }
void TypeInfoObject::ReleaseFuncDesc(FUNCDESC* pFuncDesc) { FreeBlock(pFuncDesc); }
void TypeInfoObject::ReleaseVarDesc(VARDESC* pVarDesc) { FreeBlock(pVarDesc); }

// --- TypeLibrary -------------------------------------------------------------------

TypeLibrary::TypeLibrary(LibraryModel model) : model_(std::move(model)) {
  // Reads model_, not the parameter, which has been moved from. Each type info goes at the same
  // index as its type, and GetTypeInfo depends on that match.
  infos_.reserve(model_.types.size());
  for (std::size_t i = 0; i < model_.types.size(); ++i)
    infos_.push_back(std::make_unique<TypeInfoObject>(this, static_cast<UINT>(i)));
  // One empty slot per import; ResolveImport fills it when first needed.
  imports_.resize(model_.imports.size());
}

TypeLibrary* TypeLibrary::Create(LibraryModel model) {
  try {
    return new TypeLibrary(std::move(model));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

HRESULT TypeLibrary::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != IID_ITypeLib) return E_NOINTERFACE;
  AddRef();
  *ppv = static_cast<ITypeLib*>(this);
  return S_OK;
}

ULONG TypeLibrary::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG TypeLibrary::Release() {
  // acq_rel makes the writes of other threads, done before their own releases, visible to the one
  // that deletes.
  const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) {
    // The cache must drop its entry before the memory goes. Until it does, a lookup may still find
    // this library, but TryAddRef sees a count of zero and refuses it.
    if (cached_.load()) ForgetCached(this);
    delete this;
  }
  return left;
}

bool TypeLibrary::TryAddRef() {
  ULONG n = refs_.load(std::memory_order_relaxed);
  // A failed exchange reloads n, so the zero test is repeated with the current count. A plain
  // AddRef could raise the count from zero and hand out a library already being deleted.
  while (n != 0)
    if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  return false;
}

UINT TypeLibrary::GetTypeInfoCount() { return static_cast<UINT>(model_.types.size()); }

HRESULT TypeLibrary::GetTypeInfo(UINT index, ITypeInfo** ppTInfo) {
  if (!ppTInfo) return E_INVALIDARG;
  *ppTInfo = nullptr;
  if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
  infos_[index]->AddRef();
  *ppTInfo = infos_[index].get();
  return S_OK;
}

HRESULT TypeLibrary::GetTypeInfoType(UINT index, TYPEKIND* pTKind) {
  if (!pTKind) return E_INVALIDARG;
  if (index >= model_.types.size()) return TYPE_E_ELEMENTNOTFOUND;
  *pTKind = model_.types[index].kind;
  return S_OK;
}

HRESULT TypeLibrary::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) {
  if (!ppTinfo) return E_INVALIDARG;
  *ppTinfo = nullptr;
  // Without this test a null guid would match the first type that has none.
  if (guid == GUID_NULL) return TYPE_E_ELEMENTNOTFOUND;  // aliases and enums without a uuid
  for (std::size_t i = 0; i < model_.types.size(); ++i)
    if (model_.types[i].guid == guid) return GetTypeInfo(static_cast<UINT>(i), ppTinfo);
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeLibrary::GetLibAttr(TLIBATTR** ppTLibAttr) {
  if (!ppTLibAttr) return E_INVALIDARG;
  *ppTLibAttr = new (std::nothrow) TLIBATTR{model_.libid, model_.lcid, kTypeLibSysKind,
                                            model_.major, model_.minor, model_.flags};
  return *ppTLibAttr ? S_OK : E_OUTOFMEMORY;
}

HRESULT TypeLibrary::GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                                      BSTR* pBstrHelpFile) {
  // Index -1 stands for the library itself; other negative values are rejected below before the
  // cast to an unsigned type.
  if (index == -1)
    return FillDocumentation(model_, model_.name, model_.doc, model_.helpContext, pBstrName, pBstrDocString,
                             pdwHelpContext, pBstrHelpFile);
  if (index < 0 || static_cast<std::size_t>(index) >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
  return infos_[static_cast<std::size_t>(index)]->GetDocumentation(MEMBERID_NIL, pBstrName, pBstrDocString,
                                                                  pdwHelpContext, pBstrHelpFile);
}

// Pairs with the plain new in GetLibAttr; this structure isn't made by Block, so FreeBlock isn't
// used for it.
void TypeLibrary::ReleaseTLibAttr(TLIBATTR* pTLibAttr) { delete pTLibAttr; }

HRESULT TypeLibrary::ResolveImport(std::uint32_t index, ITypeLib** out) {
  // Held across the load, so two threads needing the same import don't both load it. The slot is
  // filled only on success, so a failed import is tried again on the next call.
  std::lock_guard<std::mutex> lock(importsMutex_);
  if (!imports_[index]) {
    const ImportDef& d = model_.imports[index];
    ComPtr<ITypeLib> lib;
    const HRESULT hr = LoadRegTypeLib(d.libid, d.major, d.minor, 0, lib.put());
    if (FAILED(hr)) return hr;
    imports_[index] = lib;
  }
  *out = imports_[index].get();
  (*out)->AddRef();
  return S_OK;
}

HRESULT TypeLibrary::ResolveRef(HREFTYPE href, ITypeInfo** out) {
  if (href >= model_.refs.size()) return TYPE_E_ELEMENTNOTFOUND;
  const RefDef& r = model_.refs[href];
  // target means two things: a type index in this library for a local reference, an import index
  // otherwise.
  if (r.kind == RefKind::Local) return GetTypeInfo(r.target, out);
  ComPtr<ITypeLib> lib;
  HRESULT hr = ResolveImport(r.target, lib.put());
  if (FAILED(hr)) return hr;
  const std::u16string& wanted = model_.Str(r.name);
  const UINT n = lib->GetTypeInfoCount();
  for (UINT i = 0; i < n; ++i) {
    BSTR name = nullptr;
    // An entry whose name can't be read is skipped, and the search goes on with the next type.
    if (FAILED(lib->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr))) continue;
    // Imported types are matched by exact name, unlike the case-insensitive NamesEqual.
    const bool match = name && std::u16string(name, SysStringLen(name)) == wanted;
    SysFreeString(name);
    if (match) return lib->GetTypeInfo(i, out);
  }
  return TYPE_E_ELEMENTNOTFOUND;
}

}  // namespace kelvor::typelib
