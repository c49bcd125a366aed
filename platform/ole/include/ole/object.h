// Building blocks for COM objects written in C++: an atomic reference-counted
// base that answers QueryInterface from its list of interfaces, a per-module
// count of live objects and locks (for DllCanUnloadNow), and a class factory
// for default-constructible objects.
//
// Ownership: a new object starts with one reference, owned by whoever
// created it (hand it to ComPtr::Attach or release it). Threads: reference
// counting is thread-safe; everything else is the object's own business.
#pragma once

#include <atomic>
#include <initializer_list>
#include <new>

#include <ole/hresult.h>
#include <ole/interfaces.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

namespace kelvor {

// Which interface identifiers an interface answers to: its own and those of
// the interfaces it extends (IUnknown is answered by ComObject itself).
// Layers that declare further interfaces add specialisations beside them.
template <class I>
struct InterfaceTraits;

#define KELVOR_INTERFACE_IDS(Itf, ...)                              \
  template <>                                                       \
  struct InterfaceTraits<Itf> {                                     \
    static bool Matches(REFIID iid) {                               \
      for (const IID* known : {__VA_ARGS__})                        \
        if (*known == iid) return true;                             \
      return false;                                                 \
    }                                                               \
  }

KELVOR_INTERFACE_IDS(IDispatch, &IID_IDispatch);
KELVOR_INTERFACE_IDS(IClassFactory, &IID_IClassFactory);
KELVOR_INTERFACE_IDS(ITypeInfo, &IID_ITypeInfo);
KELVOR_INTERFACE_IDS(ITypeLib, &IID_ITypeLib);
KELVOR_INTERFACE_IDS(IConnectionPoint, &IID_IConnectionPoint);
KELVOR_INTERFACE_IDS(IConnectionPointContainer, &IID_IConnectionPointContainer);
KELVOR_INTERFACE_IDS(IEnumConnections, &IID_IEnumConnections);
KELVOR_INTERFACE_IDS(IEnumConnectionPoints, &IID_IEnumConnectionPoints);
KELVOR_INTERFACE_IDS(IPicture, &IID_IPicture);
KELVOR_INTERFACE_IDS(IPictureDisp, &IID_IPictureDisp, &IID_IDispatch);
KELVOR_INTERFACE_IDS(ICatRegister, &IID_ICatRegister);
KELVOR_INTERFACE_IDS(ICatInformation, &IID_ICatInformation);
KELVOR_INTERFACE_IDS(IEnumCATEGORYINFO, &IID_IEnumCATEGORYINFO);
KELVOR_INTERFACE_IDS(IEnumGUID, &IID_IEnumGUID);
KELVOR_INTERFACE_IDS(IPersist, &IID_IPersist);
KELVOR_INTERFACE_IDS(IPersistMemory, &IID_IPersistMemory, &IID_IPersist);

// Live objects plus server locks of one module; its DllCanUnloadNow answers
// S_OK when Value() is 0. Thread-safe.
class ModuleCount {
 public:
  void Add() { n_.fetch_add(1, std::memory_order_relaxed); }
  void Remove() { n_.fetch_sub(1, std::memory_order_acq_rel); }
  [[nodiscard]] long Value() const { return n_.load(std::memory_order_acquire); }

 private:
  std::atomic<long> n_{0};
};

// Base of an object implementing Interfaces (each derived from IUnknown).
// IID_IUnknown gives the first interface's IUnknown, so identity holds.
// An object answering further identifiers (a control's own dispatch
// interface id, say) overrides OtherInterface.
template <class... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "a COM object implements at least one interface");

 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    void* found = nullptr;
    if (iid == IID_IUnknown) {
      found = Identity();
    } else {
      ((found == nullptr && InterfaceTraits<Interfaces>::Matches(iid)
            ? (found = static_cast<void*>(static_cast<Interfaces*>(this)))
            : nullptr),
       ...);
    }
    if (!found) found = OtherInterface(iid);
    if (!found) return E_NOINTERFACE;
    AddRef();
    *ppv = found;
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  // The object's IUnknown (no reference added).
  IUnknown* Identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

 protected:
  // count, when given, counts this object as live until it is destroyed.
  explicit ComObject(ModuleCount* count = nullptr) : count_(count) {
    if (count_) count_->Add();
  }
  virtual ~ComObject() {
    if (count_) count_->Remove();
  }
  // A pointer into this object for an identifier the interface list does
  // not cover, or nullptr. The base adds the reference.
  virtual void* OtherInterface(REFIID /*iid*/) { return nullptr; }

 private:
  template <class F, class...>
  struct FirstOf {
    using type = F;
  };
  using First = typename FirstOf<Interfaces...>::type;

  std::atomic<ULONG> refs_{1};
  ModuleCount* count_;
};

// Hands *ppv the iid interface of a freshly made object (one reference from
// its creation) and drops the creation reference, so a failed query frees it.
template <class T>
HRESULT QueryNewObject(T* object, REFIID iid, void** ppv) {
  if (!ppv) {
    if (object) object->Release();
    return E_POINTER;
  }
  *ppv = nullptr;
  if (!object) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(iid, ppv);
  object->Release();
  return hr;
}

// Class factory that makes default-constructed T objects. Aggregation is
// refused. count (optional) takes the factory itself and LockServer locks.
template <class T>
class ClassFactory final : public ComObject<IClassFactory> {
 public:
  explicit ClassFactory(ModuleCount* count = nullptr) : ComObject(count), lockCount_(count) {}

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return QueryNewObject(new (std::nothrow) T(), iid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lockCount_) {
      if (lock)
        lockCount_->Add();
      else
        lockCount_->Remove();
    }
    return S_OK;
  }

 private:
  ModuleCount* lockCount_;
};

// A kelvor::ClassFactoryMaker for T (see RegisterBuiltinClass): a new
// ClassFactory<T>, queried for iid; the caller owns the reference.
template <class T>
HRESULT MakeClassFactory(REFIID iid, void** ppv) {
  return QueryNewObject(new (std::nothrow) ClassFactory<T>(), iid, ppv);
}

}  // namespace kelvor

#pragma GCC visibility pop
