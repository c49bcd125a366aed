// Opening a host on a class found through the registry (kelvor run --progid
// and --clsid): nothing about the module's place is assumed.
#include <filesystem>

#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/typelib.h>
#include <registry/registry.h>

#include "host.h"
#include "values.h"

namespace kelvor::host {

namespace {

// Registered paths and GUID texts are short; 4 KiB holds any path.
constexpr DWORD kMaxValueBytes = 4096;

// An hr other than S_OK is kept as the error's code and also added to the message in parentheses.
// Without one the code is 0 and the message stands as given, which suits failures found by reading
// the registry rather than by a call that returned a result.
kelvor::Error Failure(std::string operation, std::string message, HRESULT hr = S_OK) {
  kelvor::Error e;
  e.code = static_cast<DWORD>(hr);
  e.operation = std::move(operation);
  e.message = std::move(message);
  if (hr != S_OK) e.message += " (" + HexCode(hr) + ")";
  return e;
}

// A REG_SZ value of HKCR\path (the default value for a null name).
bool ClassesText(const std::string& path, const char* name, std::string* text) {
  HKEY key = 0;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  std::string buffer(kMaxValueBytes, '\0');
  DWORD type = 0;
  DWORD size = kMaxValueBytes;
  // The size goes in as the buffer's capacity and comes back as the bytes stored. A value longer
  // than 4096 bytes makes the query fail, so it is reported as absent, not cut short.
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  (void)RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  // The stored size usually counts the terminator, but a value may lack one. Both cuts are
  // therefore needed: "1.0" stored with its NUL comes back as 4 bytes and ends as 3 characters.
  buffer.resize(std::min<std::size_t>(size, buffer.size()));
  buffer.resize(buffer.find('\0') == std::string::npos ? buffer.size() : buffer.find('\0'));
  *text = std::move(buffer);
  return true;
}

// "major.minor" in hexadecimal, as registration writes versions.
bool ParseVersion(const std::string& text, WORD* major, WORD* minor) {
  const std::size_t dot = text.find('.');
  // Nine characters fit the longest version, FFFF.FFFF. The limit also leaves a part at most seven
  // digits, or 28 bits, so the sum below cannot wrap before its range is checked.
  if (dot == std::string::npos || dot == 0 || dot + 1 == text.size() || text.size() > 9) return false;
  auto hex = [](const std::string& part, WORD* out) {
    unsigned value = 0;
    for (char c : part) {
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    // Seven digits can still exceed a WORD, so "10000.0" is refused here. "1.10" gives major 1 and
    // minor 16.
    if (value > 0xFFFF) return false;
    *out = static_cast<WORD>(value);
    return true;
  };
  return hex(text.substr(0, dot), major) && hex(text.substr(dot + 1), minor);
}

}  // namespace

kelvor::Expected<std::unique_ptr<Host>> Host::OpenRegistered(const CLSID& clsid) {
  std::unique_ptr<Host> host(new Host());
  const std::string clsidText = kelvor::GuidToString(clsid);
  const std::string classKey = "CLSID\\" + clsidText;
  const std::string what = "create the registered class " + clsidText;

  std::string module;
  if (!ClassesText(classKey + "\\InprocServer32", nullptr, &module) || module.empty())
    return Failure(what, "it is not registered as an in-process server (HKEY_CLASSES_ROOT\\" + classKey +
                             "\\InprocServer32); kelvor register MODULE registers a control module",
                   REGDB_E_CLASSNOTREG);
  std::error_code ec;
  // With an error code passed in, a path that cannot be examined counts as missing instead of
  // throwing.
  if (!std::filesystem::is_regular_file(module, ec))
    return Failure(what, "it is registered to the module " + module +
                             ", which no longer exists; register the module again from where it is now",
                   CO_E_DLLNOTFOUND);
  host->modulePath_ = module;

  std::string libidText, versionText;
  GUID libid{};
  WORD major = 0, minor = 0;
  if (!ClassesText(classKey + "\\TypeLib", nullptr, &libidText) || !kelvor::GuidFromString(libidText, &libid))
    return Failure(what, "its registration names no type library (HKEY_CLASSES_ROOT\\" + classKey + "\\TypeLib)");
  if (!ClassesText(classKey + "\\Version", nullptr, &versionText) || !ParseVersion(versionText, &major, &minor))
    return Failure(what, "its registration names no version of its type library (HKEY_CLASSES_ROOT\\" + classKey +
                             "\\Version)");
  HRESULT hr = LoadRegTypeLib(libid, major, minor, 0, host->library_.put());
  // The pointer is tested as well as the result, since the host must not go on to ReadClass with a
  // null library.
  if (FAILED(hr) || !host->library_)
    return Failure(what, "its type library " + libidText + " " + versionText + " is not registered", hr);
  // The type information is read before the class object is requested, so an unusable description
  // ends the attempt without reaching the module's factory.
  if (Status read = host->ReadClass(host->library_.get(), &clsid, what); !read) return read.error();

  hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, host->factory_.put_void());
  if (FAILED(hr) || !host->factory_)
    return Failure(what, "the module " + module + " does not hand out its class object", hr);
  // The host leaves here with its factory but no control; the caller still has to make one with
  // NewControl.
  return host;
}

}  // namespace kelvor::host
