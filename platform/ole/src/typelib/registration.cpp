// Registration of type libraries under HKEY_CLASSES_ROOT (layout in
// ole/typelib.h), finding registered ones again, and the process cache that
// makes repeated LoadRegTypeLib requests share one library object.
#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include <kernel/locale.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/com_ptr.h>
#include <ole/typelib.h>
#include <registry/registry.h>

#include "typelib/library.h"
#include "typelib/load.h"
#include "typelib/stdole_names.h"

namespace kelvor::typelib {
namespace {

// The class of the automation marshaller (PSDispatch).
constexpr const char* kDispatchProxyStub = "{00020420-0000-0000-C000-000000000046}";
// Registry key names are at most 255 characters.
constexpr DWORD kMaxKeyName = 256;
// A registered path is a file path: PATH_MAX plus a "\N" resource suffix.
constexpr DWORD kMaxPathValue = 4096 + 8;

class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_) RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* put() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = 0;
};

std::string Hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

std::string VersionName(WORD major, WORD minor) { return Hex(major) + "." + Hex(minor); }

const char* PlatformName(SYSKIND kind) {
  switch (kind) {
    case SYS_WIN16: return "win16";
    case SYS_WIN32: return "win32";
    case SYS_MAC: return "mac";
    case SYS_WIN64: return "win64";
  }
  return nullptr;
}

// Parses lower- or upper-case hex without prefix; false for anything else.
bool ParseHex(const std::string& s, std::uint32_t* v) {
  if (s.empty() || s.size() > 8) return false;
  std::uint32_t r = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    r = (r << 4) | static_cast<std::uint32_t>(d);
  }
  *v = r;
  return true;
}

bool ParseVersion(const std::string& s, WORD* major, WORD* minor) {
  const std::size_t dot = s.find('.');
  std::uint32_t a = 0, b = 0;
  if (dot == std::string::npos || !ParseHex(s.substr(0, dot), &a) || !ParseHex(s.substr(dot + 1), &b) ||
      a > 0xFFFF || b > 0xFFFF)
    return false;
  *major = static_cast<WORD>(a);
  *minor = static_cast<WORD>(b);
  return true;
}

[[nodiscard]] bool SetString(const std::string& path, const char* valueName, const std::string& value) {
  Key key;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      key.put(), nullptr) != ERROR_SUCCESS)
    return false;
  return RegSetValueExA(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// The string value (default when valueName is null) of HKCR\path.
[[nodiscard]] bool GetString(const std::string& path, const char* valueName, std::string* out) {
  Key key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key.get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxPathValue) return false;
  std::string buf(size, '\0');
  if (RegQueryValueExA(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  buf.resize(std::min<std::size_t>(size, buf.size()));
  while (!buf.empty() && buf.back() == '\0') buf.pop_back();
  *out = std::move(buf);
  return true;
}

std::vector<std::string> SubKeys(const std::string& path) {
  std::vector<std::string> names;
  Key key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char name[kMaxKeyName];
    DWORD size = kMaxKeyName;
    if (RegEnumKeyExA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, std::min<DWORD>(size, kMaxKeyName - 1));
  }
  return names;
}

bool KeyExists(const std::string& path) {
  Key key;
  return RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

std::string LibKey(REFGUID libid) { return "TypeLib\\" + GuidToString(libid); }

bool SameGuidText(const std::string& a, const std::string& b) {
  GUID ga{}, gb{};
  return GuidFromString(a, &ga) && GuidFromString(b, &gb) && ga == gb;
}

// Locale keys (hexadecimal names) of a version key; FLAGS and HELPDIR are not.
std::vector<std::uint32_t> Locales(const std::string& versionKey) {
  std::vector<std::uint32_t> out;
  for (const std::string& name : SubKeys(versionKey)) {
    std::uint32_t lcid = 0;
    if (ParseHex(name, &lcid)) out.push_back(lcid);
  }
  return out;
}

[[nodiscard]] HRESULT FindRegisteredPath(REFGUID libid, WORD major, WORD minor, LCID lcid, std::string* path) {
  const std::string lib = LibKey(libid);
  bool found = false;
  WORD bestMinor = 0;
  std::string version;
  for (const std::string& name : SubKeys(lib)) {
    WORD maj = 0, min = 0;
    if (!ParseVersion(name, &maj, &min) || maj != major || min < minor) continue;
    if (!found || min > bestMinor) {
      found = true;
      bestMinor = min;
      version = name;
    }
  }
  if (!found) return TYPE_E_LIBNOTREGISTERED;
  const std::string base = lib + "\\" + version + "\\";
  const std::string platform = std::string("\\") + PlatformName(kTypeLibSysKind);

  if (lcid == LOCALE_USER_DEFAULT) lcid = GetUserDefaultLCID();
  if (lcid == LOCALE_SYSTEM_DEFAULT) lcid = GetSystemDefaultLCID();
  const LCID tries[] = {lcid, PRIMARYLANGID(LANGIDFROMLCID(lcid)), 0};
  for (LCID candidate : tries)
    if (GetString(base + Hex(candidate) + platform, nullptr, path)) return S_OK;
  std::vector<std::uint32_t> locales = Locales(lib + "\\" + version);
  std::sort(locales.begin(), locales.end());
  for (std::uint32_t candidate : locales)
    if (GetString(base + Hex(candidate) + platform, nullptr, path)) return S_OK;
  return TYPE_E_LIBNOTREGISTERED;
}

// --- the cache ----------------------------------------------------------------
// Entries are weak: a library leaves when its last reference goes.

std::mutex& CacheMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, TypeLibrary*>& Cache() {
  static auto* cache = new std::map<std::string, TypeLibrary*>();  // outlives every library
  return *cache;
}

}  // namespace

void ForgetCached(TypeLibrary* lib) {
  std::lock_guard<std::mutex> lock(CacheMutex());
  auto& cache = Cache();
  for (auto it = cache.begin(); it != cache.end();) {
    if (it->second == lib)
      it = cache.erase(it);
    else
      ++it;
  }
}

}  // namespace kelvor::typelib

using namespace kelvor::typelib;

namespace {

// A BSTR freed at the end of its scope.
struct OwnedBstr {
  explicit OwnedBstr(BSTR b) : bstr(b) {}
  ~OwnedBstr() { SysFreeString(bstr); }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  BSTR bstr;
};

}  // namespace

HRESULT RegisterTypeLib(ITypeLib* lib, LPCOLESTR fullPath, LPCOLESTR helpDir) try {
  if (!lib || !fullPath) return E_INVALIDARG;
  TLIBATTR* attr = nullptr;
  HRESULT hr = lib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  const TLIBATTR a = *attr;
  lib->ReleaseTLibAttr(attr);

  BSTR name = nullptr, doc = nullptr;
  hr = lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  // Freed however the conversions end (they allocate).
  const OwnedBstr ownName(name), ownDoc(doc);
  const std::string libName = kelvor::BstrToUtf8(name);
  const std::string libDoc = kelvor::BstrToUtf8(doc);

  const std::string path = kelvor::Utf16ToUtf8(std::u16string_view(fullPath, kelvor_wcslen(fullPath)));
  std::string folder;
  if (helpDir) {
    folder = kelvor::Utf16ToUtf8(std::u16string_view(helpDir, kelvor_wcslen(helpDir)));
  } else {
    // The file's folder, past any "\N" resource suffix.
    std::string file = path;
    const std::size_t suffix = file.rfind('\\');
    if (suffix != std::string::npos) file.resize(suffix);
    const std::size_t slash = file.rfind('/');
    folder = slash == std::string::npos ? std::string() : file.substr(0, slash == 0 ? 1 : slash);
  }

  const std::string version = VersionName(a.wMajorVerNum, a.wMinorVerNum);
  const std::string libid = kelvor::GuidToString(a.guid);
  const std::string base = "TypeLib\\" + libid + "\\" + version;
  bool ok = SetString(base, nullptr, libDoc.empty() ? libName : libDoc) &&
            SetString(base + "\\FLAGS", nullptr, std::to_string(a.wLibFlags)) &&
            SetString(base + "\\HELPDIR", nullptr, folder) &&
            SetString(base + "\\" + Hex(a.lcid) + "\\" + PlatformName(kelvor::kTypeLibSysKind), nullptr, path);

  const UINT count = lib->GetTypeInfoCount();
  for (UINT i = 0; ok && i < count; ++i) {
    TYPEKIND kind{};
    if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_DISPATCH) continue;
    kelvor::ComPtr<ITypeInfo> info;
    if (FAILED(lib->GetTypeInfo(i, info.put()))) return TYPE_E_INVALIDSTATE;
    TYPEATTR* ta = nullptr;
    if (FAILED(info->GetTypeAttr(&ta))) return TYPE_E_INVALIDSTATE;
    const GUID iid = ta->guid;
    info->ReleaseTypeAttr(ta);
    BSTR itfName = nullptr;
    if (FAILED(lib->GetDocumentation(static_cast<INT>(i), &itfName, nullptr, nullptr, nullptr)))
      return TYPE_E_INVALIDSTATE;
    const OwnedBstr ownItfName(itfName);
    const std::string itf = "Interface\\" + kelvor::GuidToString(iid);
    // Dispatch interfaces are marshalled by the automation proxy, which
    // hosts look for under both names.
    ok = SetString(itf, nullptr, kelvor::BstrToUtf8(itfName)) &&
         SetString(itf + "\\ProxyStubClsid", nullptr, kDispatchProxyStub) &&
         SetString(itf + "\\ProxyStubClsid32", nullptr, kDispatchProxyStub) &&
         SetString(itf + "\\TypeLib", nullptr, libid) && SetString(itf + "\\TypeLib", "Version", version);
  }
  return ok ? S_OK : TYPE_E_REGISTRYACCESS;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return E_OUTOFMEMORY;
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) try {
  const char* platform = PlatformName(syskind);
  if (!platform) return E_INVALIDARG;
  const std::string lib = LibKey(libid);
  const std::string version = VersionName(major, minor);
  const std::string versionKey = lib + "\\" + version;
  const std::string localeKey = versionKey + "\\" + Hex(lcid);
  const std::string platformKey = localeKey + "\\" + platform;
  if (!KeyExists(platformKey)) return TYPE_E_REGISTRYACCESS;
  if (RegDeleteTreeA(HKEY_CLASSES_ROOT, platformKey.c_str()) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  if (SubKeys(localeKey).empty() && RegDeleteKeyA(HKEY_CLASSES_ROOT, localeKey.c_str()) != ERROR_SUCCESS)
    return TYPE_E_REGISTRYACCESS;
  if (!Locales(versionKey).empty()) return S_OK;  // the version is still registered for another locale

  // The version is gone: so are the interfaces registered as belonging to it.
  const std::string libidText = kelvor::GuidToString(libid);
  std::vector<std::string> interfaces;
  for (const std::string& iid : SubKeys("Interface")) {
    std::string owner, ownerVersion;
    const std::string key = "Interface\\" + iid + "\\TypeLib";
    if (GetString(key, nullptr, &owner) && SameGuidText(owner, libidText) &&
        GetString(key, "Version", &ownerVersion) && ownerVersion == version)
      interfaces.push_back(iid);
  }
  for (const std::string& iid : interfaces)
    if (RegDeleteTreeA(HKEY_CLASSES_ROOT, ("Interface\\" + iid).c_str()) != ERROR_SUCCESS)
      return TYPE_E_REGISTRYACCESS;
  if (RegDeleteTreeA(HKEY_CLASSES_ROOT, versionKey.c_str()) != ERROR_SUCCESS) return TYPE_E_REGISTRYACCESS;
  if (SubKeys(lib).empty() && RegDeleteKeyA(HKEY_CLASSES_ROOT, lib.c_str()) != ERROR_SUCCESS)
    return TYPE_E_REGISTRYACCESS;
  return S_OK;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return E_OUTOFMEMORY;
}

HRESULT QueryPathOfRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, BSTR* path) try {
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  std::string found;
  HRESULT hr = FindRegisteredPath(libid, major, minor, lcid, &found);
  if (hr == TYPE_E_LIBNOTREGISTERED && libid == kelvor::stdole::kLibid && major == kelvor::stdole::kMajor) {
    found = std::string(kelvor::stdole::kFileName);
    hr = S_OK;
  }
  if (FAILED(hr)) return hr;
  *path = kelvor::BstrFromUtf8(found);
  return *path ? S_OK : E_OUTOFMEMORY;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return E_OUTOFMEMORY;
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** lib) try {
  if (!lib) return E_INVALIDARG;
  *lib = nullptr;
  // The built-in library serves stdole2 whatever the registry says.
  if (libid == kelvor::stdole::kLibid && major == kelvor::stdole::kMajor && minor <= kelvor::stdole::kMinor) {
    TypeLibrary* builtin = StdOleLibrary();
    if (!builtin) return E_OUTOFMEMORY;
    builtin->AddRef();
    *lib = builtin;
    return S_OK;
  }
  std::string path;
  HRESULT hr = FindRegisteredPath(libid, major, minor, lcid, &path);
  if (FAILED(hr)) return hr;
  const std::string key = kelvor::GuidToString(libid) + "\n" + path;
  {
    std::lock_guard<std::mutex> guard(CacheMutex());
    auto it = Cache().find(key);
    if (it != Cache().end() && it->second->TryAddRef()) {
      *lib = it->second;
      return S_OK;
    }
  }
  // Loaded outside the lock: loading a module runs its initialisers, which
  // may ask for libraries themselves.
  ITypeLib* loaded = nullptr;
  hr = LoadFromPath(path, &loaded, nullptr);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = loaded->GetLibAttr(&attr);
  const bool same = SUCCEEDED(hr) && attr->guid == libid;
  if (attr) loaded->ReleaseTLibAttr(attr);
  if (!same) {
    // The registered path holds another library: the registration is stale.
    loaded->Release();
    return TYPE_E_LIBNOTREGISTERED;
  }
  auto* created = static_cast<TypeLibrary*>(loaded);  // LoadFromPath makes only TypeLibrary objects
  std::lock_guard<std::mutex> guard(CacheMutex());
  auto it = Cache().find(key);
  if (it != Cache().end() && it->second->TryAddRef()) {
    // Another thread loaded it meanwhile; share that one.
    *lib = it->second;
    created->Release();
    return S_OK;
  }
  created->MarkCached();
  Cache()[key] = created;
  *lib = created;
  return S_OK;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return E_OUTOFMEMORY;
}
