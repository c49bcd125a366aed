// The registry entries of a control class and of a module's type library.
#include <framework/object_factory.h>

#include <new>
#include <string>

#include <kernel/errors.h>
#include <kernel/module.h>
#include <kernel/resource.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/typelib.h>
#include <registry/registry.h>

namespace {

// One key below HKEY_CLASSES_ROOT with its default value (and optionally a
// named value); false when any step fails.
bool WriteKey(const std::string& path, const std::string* defaultValue,
              const char* valueName = nullptr, const std::string* value = nullptr) {
  HKEY key = 0;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  bool ok = true;
  auto set = [&](const char* name, const std::string& text) {
    ok = ok && RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
  };
  if (defaultValue) set(nullptr, *defaultValue);
  if (valueName && value) set(valueName, *value);
  ok = RegCloseKey(key) == ERROR_SUCCESS && ok;
  return ok;
}

bool DeleteTree(const std::string& path) {
  const LONG r = RegDeleteTreeA(HKEY_CLASSES_ROOT, path.c_str());
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

std::string ModulePath(HINSTANCE module) {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  if (length == 0 || GetLastError() == ERROR_INSUFFICIENT_BUFFER) return std::string();
  return std::string(path, length);
}

}  // namespace

BOOL AfxOleRegisterControlClass(HINSTANCE hInstance, REFCLSID clsid, LPCSTR pszProgID,
                                UINT idTypeName, UINT idBitmap, int nRegFlags, DWORD dwMiscStatus,
                                REFGUID tlid, WORD wVerMajor, WORD wVerMinor) {
  SetLastError(ERROR_SUCCESS);
  const std::string path = ModulePath(hInstance);
  if (path.empty()) return FALSE;
  // The class's name as the module itself states it, whatever language
  // library is in use; a module without the string registers an empty name.
  std::string typeName;
  const char* stored = nullptr;
  SetLastError(ERROR_SUCCESS);
  const int length = LoadStringA(hInstance, idTypeName, reinterpret_cast<LPSTR>(&stored), 0);
  // Running out of memory is not a missing name: the class is not
  // registered under an empty one.
  if (length == 0 && GetLastError() == ERROR_NOT_ENOUGH_MEMORY) return FALSE;
  if (length > 0 && stored) typeName.assign(stored, static_cast<std::size_t>(length));

  const std::string clsidText = kelvor::GuidToString(clsid);
  const std::string key = "CLSID\\" + clsidText;
  const std::string empty;
  bool ok = WriteKey(key, &typeName);

  std::string threading;
  if ((nRegFlags & afxRegApartmentThreading) && (nRegFlags & afxRegFreeThreading))
    threading = "Both";
  else if (nRegFlags & afxRegApartmentThreading)
    threading = "Apartment";
  else if (nRegFlags & afxRegFreeThreading)
    threading = "Free";
  ok = ok && WriteKey(key + "\\InprocServer32", &path, threading.empty() ? nullptr : "ThreadingModel",
                      threading.empty() ? nullptr : &threading);
  const bool hasProgId = pszProgID != nullptr && *pszProgID != '\0';
  if (hasProgId) {
    const std::string progId(pszProgID);
    ok = ok && WriteKey(key + "\\ProgID", &progId);
  }
  ok = ok && WriteKey(key + "\\Control", nullptr);
  if (nRegFlags & afxRegInsertable) ok = ok && WriteKey(key + "\\Insertable", nullptr);
  const std::string bitmap = path + ", " + std::to_string(idBitmap);
  ok = ok && WriteKey(key + "\\ToolboxBitmap32", &bitmap);
  const std::string zero = "0";
  const std::string status = std::to_string(dwMiscStatus);
  ok = ok && WriteKey(key + "\\MiscStatus", &zero);
  ok = ok && WriteKey(key + "\\MiscStatus\\1", &status);
  const std::string tlidText = kelvor::GuidToString(tlid);
  ok = ok && WriteKey(key + "\\TypeLib", &tlidText);
  const std::string version = std::to_string(wVerMajor) + "." + std::to_string(wVerMinor);
  ok = ok && WriteKey(key + "\\Version", &version);

  if (hasProgId) {
    const std::string progKey(pszProgID);
    ok = ok && WriteKey(progKey, &typeName);
    ok = ok && WriteKey(progKey + "\\CLSID", &clsidText);
    if (nRegFlags & afxRegInsertable) ok = ok && WriteKey(progKey + "\\Insertable", nullptr);
  }
  return ok ? TRUE : FALSE;
}

BOOL AfxOleUnregisterClass(REFCLSID clsid, LPCSTR pszProgID) {
  bool ok = DeleteTree("CLSID\\" + kelvor::GuidToString(clsid));
  if (pszProgID && *pszProgID) ok = DeleteTree(pszProgID) && ok;
  return ok ? TRUE : FALSE;
}

namespace {

// The library's own identity, checked against what the caller names.
bool LibraryIs(ITypeLib* lib, REFGUID tlid, TLIBATTR* attributes) {
  TLIBATTR* attr = nullptr;
  if (FAILED(lib->GetLibAttr(&attr)) || attr == nullptr) return false;
  const bool same = attr->guid == tlid;
  *attributes = *attr;
  lib->ReleaseTLibAttr(attr);
  return same;
}

}  // namespace

BOOL AfxOleRegisterTypeLib(HINSTANCE hInstance, REFGUID tlid, LPCSTR pszFileName,
                           LPCSTR pszHelpDir) try {
  SetLastError(ERROR_SUCCESS);
  std::string path = ModulePath(hInstance);
  if (path.empty()) return FALSE;
  if (pszFileName && *pszFileName) {
    // A bare name is a file beside the module.
    if (*pszFileName == '/') {
      path = pszFileName;
    } else {
      const std::size_t slash = path.rfind('/');
      path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + pszFileName;
    }
  }
  const std::u16string widePath = kelvor::Utf8ToUtf16(path);
  kelvor::ComPtr<ITypeLib> lib;
  if (FAILED(LoadTypeLib(widePath.c_str(), lib.put())) || !lib) return FALSE;
  TLIBATTR attr{};
  bool ok = LibraryIs(lib.get(), tlid, &attr);
  if (ok) {
    const std::u16string helpDir = pszHelpDir ? kelvor::Utf8ToUtf16(pszHelpDir) : std::u16string();
    ok = SUCCEEDED(RegisterTypeLib(lib.get(), widePath.c_str(), pszHelpDir ? helpDir.c_str() : nullptr));
  }
  return ok ? TRUE : FALSE;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return FALSE;
}

BOOL AfxOleUnregisterTypeLib(REFGUID tlid, WORD wVerMajor, WORD wVerMinor, LCID lcid) try {
  ITypeLib* lib = nullptr;
  if (FAILED(LoadRegTypeLib(tlid, wVerMajor, wVerMinor, lcid, &lib)) || lib == nullptr)
    return FALSE;
  TLIBATTR attr{};
  const bool found = LibraryIs(lib, tlid, &attr);
  lib->Release();
  if (!found) return FALSE;
  return SUCCEEDED(UnRegisterTypeLib(tlid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid,
                                     attr.syskind))
             ? TRUE
             : FALSE;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return FALSE;
}
