// The ITypeLib and ITypeInfo objects over a validated LibraryModel.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <ole/com_ptr.h>
#include <ole/interfaces.h>

#include "typelib/model.h"

namespace kelvor::typelib {

class TypeLibrary;

// One type of a library. Its references are the library's: a type info
// keeps its library alive and the library owns its type infos.
class TypeInfoObject final : public ITypeInfo {
 public:
  TypeInfoObject(TypeLibrary* lib, UINT index) : lib_(lib), index_(index) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT GetTypeAttr(TYPEATTR** ppTypeAttr) override;
  HRESULT GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
  HRESULT GetVarDesc(UINT index, VARDESC** ppVarDesc) override;
  HRESULT GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) override;
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
  HRESULT GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
  HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
  HRESULT GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                           BSTR* pBstrHelpFile) override;
  HRESULT GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
  HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
  void ReleaseTypeAttr(TYPEATTR* pTypeAttr) override;
  void ReleaseFuncDesc(FUNCDESC* pFuncDesc) override;
  void ReleaseVarDesc(VARDESC* pVarDesc) override;

 private:
  const TypeDef& Type() const;
  const FuncDef* FindFunc(MEMBERID memid) const;
  const VarDef* FindVar(MEMBERID memid) const;

  TypeLibrary* lib_;
  UINT index_;
};

class TypeLibrary final : public ITypeLib {
 public:
  // A new library with one reference for the caller; nullptr when memory
  // runs out.
  static TypeLibrary* Create(LibraryModel model);

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  UINT GetTypeInfoCount() override;
  HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override;
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override;
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override;
  HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override;
  HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString, DWORD* pdwHelpContext,
                           BSTR* pBstrHelpFile) override;
  void ReleaseTLibAttr(TLIBATTR* pTLibAttr) override;

  const LibraryModel& model() const { return model_; }
  // The type an href of this library names (one reference for the caller).
  HRESULT ResolveRef(HREFTYPE href, ITypeInfo** out);

  // A reference if the library is still alive (count above zero): the
  // process cache hands out a library only this way.
  bool TryAddRef();
  // Marks the library as listed in the LoadRegTypeLib cache, so its last
  // release takes it out again.
  void MarkCached() { cached_.store(true); }

 private:
  explicit TypeLibrary(LibraryModel model);
  ~TypeLibrary() = default;
  HRESULT ResolveImport(std::uint32_t index, ITypeLib** out);

  std::atomic<ULONG> refs_{1};
  std::atomic<bool> cached_{false};
  LibraryModel model_;
  std::vector<std::unique_ptr<TypeInfoObject>> infos_;
  std::mutex importsMutex_;
  std::vector<ComPtr<ITypeLib>> imports_;  // resolved on first use
};

// A new BSTR of s for the caller; nullptr when memory runs out.
BSTR MakeBstr(const std::u16string& s);

// Case-insensitive equality of automation names (ASCII and Latin-1 letters,
// as the names of type libraries are spelled).
bool NamesEqual(const char16_t* a, const std::u16string& b);

// The built-in stdole2 library; it lives for the whole process.
TypeLibrary* StdOleLibrary();

// Called by a cached library's last release (cache.cpp).
void ForgetCached(TypeLibrary* lib);

}  // namespace kelvor::typelib
