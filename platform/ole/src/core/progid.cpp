// ProgIDs: the names hosts create classes by, kept in the registry as
//   HKCR\<ProgID>\CLSID            default value: the class's {CLSID}
//   HKCR\CLSID\{CLSID}\ProgID      default value: the ProgID
#include <cstring>
#include <string>

#include <kernel/text.h>
#include <ole/automation.h>
#include <registry/registry.h>

namespace {

// A ProgID is at most 39 characters; longer text is no registered name.
constexpr std::size_t kMaxProgIdChars = 39;
// Any default value read here is a CLSID or a ProgID: 1 KiB holds either.
constexpr DWORD kMaxValueBytes = 1024;

// A name that could be a ProgID and names one key: anything with a '\'
// would walk into some other key of HKEY_CLASSES_ROOT.
bool PlausibleProgId(const std::string& name) {
  if (name.empty() || name.size() > kMaxProgIdChars) return false;
  for (char c : name)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
  return true;
}

// The REG_SZ default value of HKCR\path; false when missing or not a text.
bool DefaultText(const std::string& path, std::string* text) {
  HKEY key = 0;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  char buffer[kMaxValueBytes] = {};
  DWORD type = 0;
  DWORD size = sizeof buffer;
  const LONG rc = RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  (void)RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
  buffer[sizeof buffer - 1] = 0;
  *text = buffer;
  return true;
}

}  // namespace

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
  if (!progId || !clsid) return E_INVALIDARG;
  *clsid = CLSID{};
  const std::string name = kelvor::Utf16ToUtf8(std::u16string_view(progId, kelvor_wcslen(progId)));
  if (!PlausibleProgId(name)) return CO_E_CLASSSTRING;
  std::string text;
  if (!DefaultText(name + "\\CLSID", &text)) return CO_E_CLASSSTRING;
  CLSID found{};
  if (!kelvor::GuidFromString(text, &found)) return CO_E_CLASSSTRING;
  *clsid = found;
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
  if (!progId) return E_INVALIDARG;
  *progId = nullptr;
  std::string text;
  if (!DefaultText("CLSID\\" + kelvor::GuidToString(clsid) + "\\ProgID", &text) || text.empty())
    return REGDB_E_CLASSNOTREG;
  const std::u16string wide = kelvor::Utf8ToUtf16(text);
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (!out) return E_OUTOFMEMORY;
  std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
  *progId = out;
  return S_OK;
}
