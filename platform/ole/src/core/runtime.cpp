// The COM runtime: apartment bookkeeping, task memory, and class activation
// from the built-in class table or from in-process servers named in the
// registry.
//
// Apartments are bookkeeping only. Every object here is in-process and
// called directly, so activation does not depend on CoInitialize: a thread
// that never initialised COM can still create objects (Windows would refuse
// with CO_E_NOTINITIALIZED). The count is kept so that callers' pairs of
// CoInitialize/CoUninitialize and mode changes behave as they expect.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <kernel/module.h>
#include <ole/automation.h>
#include <ole/object.h>
#include <registry/registry.h>

#include "core/categories.h"
#include "core/limits.h"

namespace {

// --- apartments -------------------------------------------------------------------

struct Apartment {
  int count = 0;
  DWORD mode = 0;
};
thread_local Apartment t_apartment;

constexpr DWORD kKnownInitFlags = COINIT_APARTMENTTHREADED | 0x4 /*disable OLE1 DDE*/ |
                                  0x8 /*speed over memory*/;

// --- built-in classes ---------------------------------------------------------------

struct BuiltinClass {
  CLSID clsid;
  kelvor::ClassFactoryMaker maker;
  // Served only while the class is registered (InprocServer32), so that a
  // removed registration fails activation as it does on Windows.
  bool needsRegistration = false;
};

class BuiltinTable {
 public:
  static BuiltinTable& Get() {
    static BuiltinTable table;
    return table;
  }
  void Add(REFCLSID clsid, kelvor::ClassFactoryMaker maker) {
    std::lock_guard lock(mutex_);
    for (BuiltinClass& c : classes_) {
      if (c.clsid == clsid) {
        c.maker = maker;
        return;
      }
    }
    classes_.push_back({clsid, maker, false});
  }
  const BuiltinClass* Find(REFCLSID clsid) {
    std::lock_guard lock(mutex_);
    for (const BuiltinClass& c : classes_)
      if (c.clsid == clsid) return &c;
    return nullptr;
  }

 private:
  BuiltinTable() {
    classes_.push_back({CLSID_StdComponentCategoriesMgr, kelvor::ole::MakeCategoriesManagerFactory, true});
  }
  std::mutex mutex_;
  std::vector<BuiltinClass> classes_;
};

// --- in-process servers ----------------------------------------------------------------

using GetClassObjectProc = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowProc = HRESULT (*)();

struct LoadedServer {
  std::string path;
  HMODULE module;
  GetClassObjectProc getClassObject;
  CanUnloadNowProc canUnloadNow;  // null: the server stays loaded
};

// Servers loaded so far, each holding one module reference. The lock is
// recursive and held while a server's DllGetClassObject or DllCanUnloadNow
// runs, so a server cannot be unloaded between being found and being asked,
// and a server may itself activate classes from inside those calls.
class ServerTable {
 public:
  static ServerTable& Get() {
    static ServerTable table;
    return table;
  }

  HRESULT GetClassObject(const std::string& path, REFCLSID clsid, REFIID iid, void** ppv) {
    std::lock_guard lock(mutex_);
    const LoadedServer* server = FindByPath(path);
    if (!server) {
      const HRESULT hr = Load(path, &server);
      if (FAILED(hr)) return hr;
    }
    // The entry may move if the server activates another one meanwhile.
    const GetClassObjectProc getClassObject = server->getClassObject;
    return getClassObject(clsid, iid, ppv);
  }

  void FreeUnused() {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < servers_.size();) {
      const CanUnloadNowProc canUnloadNow = servers_[i].canUnloadNow;
      const HMODULE module = servers_[i].module;
      if (canUnloadNow && canUnloadNow() == S_OK) {
        servers_.erase(servers_.begin() + static_cast<std::ptrdiff_t>(i));
        (void)FreeLibrary(module);
      } else {
        ++i;
      }
    }
  }

 private:
  const LoadedServer* FindByPath(const std::string& path) const {
    for (const LoadedServer& s : servers_)
      if (s.path == path) return &s;
    return nullptr;
  }

  HRESULT Load(const std::string& path, const LoadedServer** out) {
    const HMODULE module = LoadLibraryA(path.c_str());
    if (!module) return CO_E_DLLNOTFOUND;
    // Another path (a link, say) may name a server already loaded: keep the
    // one entry and its single reference.
    for (const LoadedServer& s : servers_) {
      if (s.module == module) {
        (void)FreeLibrary(module);
        *out = &s;
        return S_OK;
      }
    }
    auto getClassObject = reinterpret_cast<GetClassObjectProc>(GetProcAddress(module, "DllGetClassObject"));
    if (!getClassObject) {
      (void)FreeLibrary(module);
      return CO_E_ERRORINDLL;
    }
    auto canUnloadNow = reinterpret_cast<CanUnloadNowProc>(GetProcAddress(module, "DllCanUnloadNow"));
    servers_.push_back({path, module, getClassObject, canUnloadNow});
    *out = &servers_.back();
    return S_OK;
  }

  std::recursive_mutex mutex_;
  std::vector<LoadedServer> servers_;
};

// The module path registered for clsid: HKCR\CLSID\{clsid}\InprocServer32's
// default value, a REG_SZ (no environment expansion is done, so expandable
// strings are refused rather than loaded half-understood).
HRESULT InprocServerPath(REFCLSID clsid, std::string* path) {
  const std::string subKey = "CLSID\\" + kelvor::GuidToString(clsid) + "\\InprocServer32";
  HKEY key = 0;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  DWORD type = 0;
  DWORD size = 0;
  LONG rc = RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size);
  HRESULT hr = S_OK;
  if (rc == ERROR_FILE_NOT_FOUND) {
    hr = REGDB_E_CLASSNOTREG;
  } else if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0 ||
             size > kelvor::kMaxServerPathBytes) {
    hr = REGDB_E_READREGDB;
  } else {
    std::string buffer(size, '\0');
    rc = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
    if (rc != ERROR_SUCCESS || size > buffer.size()) {
      hr = REGDB_E_READREGDB;
    } else {
      buffer.resize(size);
      buffer.resize(buffer.find('\0') == std::string::npos ? buffer.size() : buffer.find('\0'));
      if (buffer.empty()) hr = REGDB_E_CLASSNOTREG;
      *path = std::move(buffer);
    }
  }
  (void)RegCloseKey(key);
  return hr;
}

}  // namespace

HRESULT CoInitializeEx(void* /*reserved*/, DWORD flags) {
  if (flags & ~kKnownInitFlags) return E_INVALIDARG;
  const DWORD mode = flags & COINIT_APARTMENTTHREADED;
  Apartment& a = t_apartment;
  if (a.count > 0) {
    if (a.mode != mode) return RPC_E_CHANGED_MODE;
    ++a.count;
    return S_FALSE;
  }
  a.mode = mode;
  a.count = 1;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // An unbalanced call is ignored, as the count cannot go below zero.
  if (t_apartment.count > 0) --t_apartment.count;
}

void* CoTaskMemAlloc(SIZE_T bytes) {
  if (bytes > kelvor::kMaxTaskMemBytes) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void CoTaskMemFree(void* p) { std::free(p); }

namespace kelvor {
void RegisterBuiltinClass(REFCLSID clsid, ClassFactoryMaker maker) {
  if (maker) BuiltinTable::Get().Add(clsid, maker);
}

HRESULT RegisterRuntimeClasses() {
  char self[kMaxServerPathBytes] = {};
  const DWORD length = GetModuleFileNameA(ModuleFromAddress(reinterpret_cast<const void*>(&RegisterRuntimeClasses)),
                                          self, sizeof self);
  if (length == 0 || length >= sizeof self - 1) return E_FAIL;
  const std::string base = "CLSID\\" + GuidToString(CLSID_StdComponentCategoriesMgr);
  struct Entry {
    std::string key;
    const char* name;
    std::string value;
  };
  const Entry entries[] = {
      {base, nullptr, "Component Categories Manager"},
      {base + "\\InprocServer32", nullptr, std::string(self, length)},
      {base + "\\InprocServer32", "ThreadingModel", "Both"},
  };
  for (const Entry& e : entries) {
    HKEY key = 0;
    LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, e.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
      rc = RegSetValueExA(key, e.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(e.value.c_str()),
                          static_cast<DWORD>(e.value.size() + 1));
      (void)RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(rc));
  }
  return S_OK;
}
}  // namespace kelvor

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* /*reserved*/, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Only in-process classes exist here.
  if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  std::string path;
  if (const BuiltinClass* builtin = BuiltinTable::Get().Find(clsid)) {
    // Entries are never removed, so the pointer stays valid.
    if (builtin->needsRegistration) {
      const HRESULT hr = InprocServerPath(clsid, &path);
      if (FAILED(hr)) return hr;
    }
    return builtin->maker(iid, ppv);
  }
  const HRESULT hr = InprocServerPath(clsid, &path);
  if (FAILED(hr)) return hr;
  return ServerTable::Get().GetClassObject(path, clsid, iid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Aggregation asks for the inner IUnknown only.
  if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, iid, ppv);
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() { ServerTable::Get().FreeUnused(); }
