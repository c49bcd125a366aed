// Class objects: one COleObjectFactory per creatable class of a module, a
// static object of that module, found by the module's DllGetClassObject
// through AfxDllGetClassObject. The module's exports look like:
//
//     extern "C" HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** p) {
//       AFX_MANAGE_STATE(AfxGetStaticModuleState());
//       return AfxDllGetClassObject(c, i, p);
//     }
//     extern "C" HRESULT DllCanUnloadNow() {
//       AFX_MANAGE_STATE(AfxGetStaticModuleState());
//       return AfxDllCanUnloadNow();
//     }
//
// Threads: a factory may be used from any thread; the objects it makes live
// in the apartment of the thread that asked for them.
#pragma once

#include <atomic>

#include <framework/module_state.h>
#include <ole/interfaces.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

class COleObjectFactory : public IClassFactory {
 public:
  // Makes one new object and returns its IUnknown carrying the object's one
  // initial reference (the factory answers the caller's request with
  // QueryInterface on it, then releases that reference); null when the
  // object cannot be made. May throw: CreateInstance turns std::bad_alloc
  // into E_OUTOFMEMORY and anything else into E_UNEXPECTED.
  using CreateProc = IUnknown* (*)();

  // The CreateProc for class T: `new T()`, then T's GetControllingUnknown()
  // when T has one (framework objects do), else its Identity() (objects on
  // kelvor::ComObject), else the T* as IUnknown*. Either way the new
  // object's reference count must start at 1.
  template <class T>
  static IUnknown* Creator();

  // Registers the factory in moduleState's list (the default argument, taken
  // where the factory is constructed, is that module's own record).
  // lpszProgID may be null; the text must outlive the factory (a literal).
  COleObjectFactory(REFCLSID clsid, CreateProc creator, BOOL bMultiInstance, LPCSTR lpszProgID,
                    AFX_MODULE_STATE* moduleState = AfxGetStaticModuleState());
  // Leaves the module's list.
  virtual ~COleObjectFactory();
  COleObjectFactory(const COleObjectFactory&) = delete;
  COleObjectFactory& operator=(const COleObjectFactory&) = delete;

  // IUnknown: IID_IUnknown and IID_IClassFactory. The factory is a static
  // object of its module: references are counted but never delete it, and
  // they do not keep the module loaded (LockServer does).
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IClassFactory. CreateInstance refuses aggregation (CLASS_E_NOAGGREGATION),
  // runs OnCreateObject with the factory's module current and answers with
  // the new object's QueryInterface(riid); *ppvObject then carries one
  // reference for the caller. LockServer counts the module's server locks;
  // an unlock with no lock held is refused with E_UNEXPECTED.
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
  HRESULT LockServer(BOOL fLock) override;

  // Writes (bRegister TRUE) or removes the class's registry entries. The
  // base writes nothing and answers FALSE: a creatable class says how it is
  // registered by overriding this (typically with AfxOleRegisterControlClass
  // and AfxOleUnregisterClass below).
  virtual BOOL UpdateRegistry(BOOL bRegister);
  // UpdateRegistry of every factory of the current module record, in
  // construction order, stopping at the first FALSE; TRUE when all gave TRUE
  // (and when the module has none).
  static BOOL UpdateRegistryAll(BOOL bRegister);

  REFCLSID GetClassID() const { return m_clsid; }
  BOOL IsMultiInstance() const { return m_bMultiInstance; }
  AFX_MODULE_STATE* GetModuleState() const { return m_pModuleState; }
  // The next factory of the same module (construction order), for walking
  // m_pFactoryList under its lock.
  COleObjectFactory* GetNextFactory() const { return m_pNextFactory; }

  LPCSTR m_lpszProgID;

 protected:
  // Makes the object through the creator; override to make it otherwise.
  // Same contract as CreateProc.
  virtual IUnknown* OnCreateObject();

  CLSID m_clsid;
  CreateProc m_pfnCreate;
  BOOL m_bMultiInstance;
  AFX_MODULE_STATE* m_pModuleState;

 private:
  std::atomic<ULONG> m_dwRef{0};
  COleObjectFactory* m_pNextFactory = nullptr;
};

template <class T>
IUnknown* COleObjectFactory::Creator() {
  T* object = new T();
  if constexpr (requires { object->GetControllingUnknown(); }) {
    return object->GetControllingUnknown();
  } else if constexpr (requires { object->Identity(); }) {
    return object->Identity();
  } else {
    return static_cast<IUnknown*>(object);
  }
}

// For a module's exported DllGetClassObject, with the module's record
// current: the class object of clsid from the module's factories,
// QueryInterface'd for riid (*ppv then holds one reference for the caller).
// CLASS_E_CLASSNOTAVAILABLE for a class the module does not serve, E_POINTER
// for a null ppv.
HRESULT AfxDllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv);
// For a module's exported DllCanUnloadNow, with the module's record current:
// S_OK when the module has no live objects and no server locks, else S_FALSE.
HRESULT AfxDllCanUnloadNow();

// --- registration helpers ----------------------------------------------------
// Flags of AfxOleRegisterControlClass.
inline constexpr int afxRegDefault = 0x0000;
inline constexpr int afxRegInsertable = 0x0001;          // "Insertable" key
inline constexpr int afxRegApartmentThreading = 0x0002;  // ThreadingModel=Apartment
inline constexpr int afxRegFreeThreading = 0x0004;       // ThreadingModel=Free

// Registers a control class under HKEY_CLASSES_ROOT: CLSID\{clsid} (default
// value: string idTypeName of hInstance's own resources), its
// InprocServer32 (hInstance's path, ThreadingModel), ProgID, Control,
// Insertable (by flag), ToolboxBitmap32 ("path, idBitmap"), MiscStatus and
// MiscStatus\1 (dwMiscStatus), TypeLib ({tlid}) and Version ("major.minor");
// and <ProgID> (default value: the type name) with its CLSID. TRUE when
// every write succeeded. Thread: any; the registry serialises writers.
BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid, LPCSTR pszProgID,
                                UINT idTypeName, UINT idBitmap, int nRegFlags, DWORD dwMiscStatus,
                                REFGUID tlid, WORD wVerMajor, WORD wVerMinor);
// Removes HKEY_CLASSES_ROOT\CLSID\{clsid} and, when pszProgID is given,
// HKEY_CLASSES_ROOT\<ProgID>, with everything below them. TRUE when both are
// gone (already missing counts as gone).
BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR pszProgID);
// Registers the type library stored as resource "TYPELIB" 1 in hInstance
// (pszFileName: another file to name instead of the module; pszHelpDir: help
// folder, default the module's folder) under HKEY_CLASSES_ROOT\TypeLib.
BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid, LPCSTR pszFileName = nullptr,
                           LPCSTR pszHelpDir = nullptr);
// Removes the registration of type library tlid: the registered library
// that LoadRegTypeLib finds for (major, minor, lcid), under the version,
// locale and system kind it states itself. FALSE when none is registered.
BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD wVerMajor = 0, WORD wVerMinor = 0, LCID lcid = 0);

#pragma GCC visibility pop
