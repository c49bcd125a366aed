// Class objects and the module exports' look-ups.
#include <framework/object_factory.h>

#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include <ole/hresult.h>

#include "module_internal.h"

// Keeps each module's class factories in a linked list and creates objects through them. A factory
// appends itself to its module's list when constructed and unlinks itself when destroyed, both
// under the module's factory lock. AfxDllGetClassObject searches the current module's list by
// class id, and CreateInstance on the factory it finds then makes the object. Lock counts live in
// the module record, where AfxDllCanUnloadNow reads them together with the object count.
COleObjectFactory::COleObjectFactory(REFCLSID clsid, CreateProc creator, BOOL bMultiInstance,
                                     LPCSTR lpszProgID, AFX_MODULE_STATE* moduleState)
    : m_lpszProgID(lpszProgID),
      m_clsid(clsid),
      m_pfnCreate(creator),
      m_bMultiInstance(bMultiInstance),
      m_pModuleState(moduleState ? moduleState : AfxGetModuleState()) {
  std::lock_guard<std::mutex> hold(m_pModuleState->m_factoryLock);
  COleObjectFactory** link = &m_pModuleState->m_pFactoryList;
  while (*link) link = &(*link)->m_pNextFactory;
  *link = this;
}

COleObjectFactory::~COleObjectFactory() {
  std::lock_guard<std::mutex> hold(m_pModuleState->m_factoryLock);
  // Walking the links rather than the nodes lets the head and an inner node be removed in the same
  // way.
  for (COleObjectFactory** link = &m_pModuleState->m_pFactoryList; *link;
       link = &(*link)->m_pNextFactory) {
    if (*link == this) {
      *link = m_pNextFactory;
      break;
    }
  }
}

HRESULT COleObjectFactory::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG COleObjectFactory::AddRef() { return ++m_dwRef; }

// Returns the count after the decrement. A failed exchange reloads count, so the zero test is made
// again before the next try.
ULONG COleObjectFactory::Release() {
  ULONG count = m_dwRef.load();
  // A static object: an extra Release must not wrap the count around.
  while (count > 0 && !m_dwRef.compare_exchange_weak(count, count - 1)) {
  }
  return count > 0 ? count - 1 : 0;
}

IUnknown* COleObjectFactory::OnCreateObject() { return m_pfnCreate ? m_pfnCreate() : nullptr; }

HRESULT COleObjectFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  *ppvObject = nullptr;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  // The object's constructor counts itself in, and loads its resources from,
  // the factory's module.
  AFX_MANAGE_STATE(m_pModuleState);
  IUnknown* object = nullptr;
  try {
    object = OnCreateObject();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
  // A creator that returns null, or no creator at all, is reported as lack of memory.
  if (object == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = object->QueryInterface(riid, ppvObject);
  // Drops the reference creation gave. After a successful query the caller's reference keeps the
  // object; after a failed one nothing here holds it any longer.
  object->Release();
  if (FAILED(hr)) *ppvObject = nullptr;
  return hr;
}

HRESULT COleObjectFactory::LockServer(BOOL fLock) {
  if (fLock) {
    ++m_pModuleState->m_nLockCount;
    return S_OK;
  }
  // An unlock without a matching lock leaves the count at 0 and is reported as E_UNEXPECTED.
  return kelvor::framework::DecrementIfPositive(m_pModuleState->m_nLockCount) ? S_OK
                                                                               : E_UNEXPECTED;
}

BOOL COleObjectFactory::UpdateRegistry(BOOL /*bRegister*/) {
  // A class the base knows nothing about has nothing to write: the derived
  // factory names its registration (type name, flags, status, type library).
  return FALSE;
}

BOOL COleObjectFactory::UpdateRegistryAll(BOOL bRegister) {
  AFX_MODULE_STATE* state = AfxGetModuleState();
  std::vector<COleObjectFactory*> factories;
  {
    // UpdateRegistry runs outside the lock: it may construct or look up
    // factories of its own.
    std::lock_guard<std::mutex> hold(state->m_factoryLock);
    for (COleObjectFactory* f = state->m_pFactoryList; f; f = f->m_pNextFactory)
      factories.push_back(f);
  }
  // Stops at the first factory that fails; what earlier ones wrote is not undone. An empty list
  // succeeds.
  for (COleObjectFactory* f : factories)
    if (!f->UpdateRegistry(bRegister)) return FALSE;
  return TRUE;
}

HRESULT AfxDllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  AFX_MODULE_STATE* state = AfxGetModuleState();
  std::lock_guard<std::mutex> hold(state->m_factoryLock);
  // With two factories for one class id, the one constructed first answers. The query runs under
  // the factory lock, so it must not take that lock itself.
  for (COleObjectFactory* f = state->m_pFactoryList; f; f = f->GetNextFactory())
    if (f->GetClassID() == clsid) return f->QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT AfxDllCanUnloadNow() { return AfxOleCanExitApp() ? S_OK : S_FALSE; }
