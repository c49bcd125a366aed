#include <helper/registry_io.h>

#include <array>
#include <cctype>
#include <vector>

#include <kernel/errors.h>
#include <registry/registry.h>

namespace {

// Largest value GetRegString reads. Settings are short texts; anything near
// this is not a setting, and the bound keeps a hostile hive from making us
// allocate without limit.
constexpr DWORD kMaxValueBytes = 1u << 20;
// A value may grow between the size query and the read when another process
// writes it; retry a few times, then give up.
constexpr int kMaxReadAttempts = 4;

struct RootAlias {
  const char* name;
  HKEY root;
};
constexpr std::array<RootAlias, 8> kRootNames = {{
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", HKEY_USERS},
    {"HKCR", HKEY_CLASSES_ROOT},
    {"HKCU", HKEY_CURRENT_USER},
    {"HKLM", HKEY_LOCAL_MACHINE},
    {"HKU", HKEY_USERS},
}};

bool EqualNoCase(const std::string& a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return i == a.size() && b[i] == '\0';
}

// A path taken apart: the root it resolves against, the key below that root
// ("" for the root itself) and, for value operations, the value name.
struct ParsedPath {
  LONG error = ERROR_SUCCESS;
  bool whole = false;  // named its own root
  HKEY root = 0;
  std::string key;
  std::string value;
};

// Root and the rest of the path, without splitting off a value name.
ParsedPath ParseRoot(HKEY defaultRoot, const std::string& path) {
  ParsedPath p;
  // The registry takes C strings: an embedded NUL would silently name
  // another key than the caller meant.
  if (path.find('\0') != std::string::npos) {
    p.error = ERROR_INVALID_PARAMETER;
    return p;
  }
  if (!path.empty() && path[0] == '\\') {
    const std::size_t end = path.find('\\', 1);
    const std::string name = path.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    for (const RootAlias& alias : kRootNames) {
      if (EqualNoCase(name, alias.name)) p.root = alias.root;
    }
    if (p.root == 0) {
      p.error = ERROR_BADKEY;
      return p;
    }
    p.whole = true;
    p.key = end == std::string::npos ? std::string() : path.substr(end + 1);
    return p;
  }
  p.root = defaultRoot;
  p.key = path;
  return p;
}

// Root, key and value name: the value is the last component.
ParsedPath ParseValuePath(HKEY defaultRoot, const std::string& path) {
  ParsedPath p = ParseRoot(defaultRoot, path);
  if (p.error != ERROR_SUCCESS) return p;
  if (p.whole && path.find('\\', 1) == std::string::npos) {
    // "\HKLM" alone names a root, not a value in it.
    p.error = ERROR_INVALID_PARAMETER;
    return p;
  }
  const std::size_t cut = p.key.rfind('\\');
  if (cut == std::string::npos) {
    p.value = p.key;
    p.key.clear();
  } else {
    p.value = p.key.substr(cut + 1);
    p.key.resize(cut);
  }
  return p;
}

class OpenKey {
 public:
  OpenKey() = default;
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  ~OpenKey() {
    if (m_key != 0) (void)RegCloseKey(m_key);
  }
  HKEY* Out() { return &m_key; }
  HKEY Get() const { return m_key; }

 private:
  HKEY m_key = 0;
};

struct RawValue {
  LONG error = ERROR_SUCCESS;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

RawValue ReadValue(HKEY root, const std::string& key, const std::string& value) {
  RawValue out;
  OpenKey k;
  out.error = RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, k.Out());
  if (out.error != ERROR_SUCCESS) return out;
  for (int attempt = 0; attempt < kMaxReadAttempts; ++attempt) {
    DWORD size = 0;
    out.error = RegQueryValueExA(k.Get(), value.c_str(), nullptr, &out.type, nullptr, &size);
    if (out.error != ERROR_SUCCESS) return out;
    if (size > kMaxValueBytes) {
      out.error = ERROR_INSUFFICIENT_BUFFER;
      return out;
    }
    out.data.assign(size, 0);
    DWORD got = size;
    out.error = RegQueryValueExA(k.Get(), value.c_str(), nullptr, &out.type,
                                 out.data.empty() ? nullptr : out.data.data(), &got);
    if (out.error == ERROR_MORE_DATA) continue;
    if (out.error != ERROR_SUCCESS) return out;
    // An empty value queried with a null buffer reports its size only.
    if (size == 0)
      out.data.clear();
    else
      out.data.resize(got <= size ? got : size);
    return out;
  }
  out.error = ERROR_MORE_DATA;
  return out;
}

// A readable value, or nothing: under root, then (relative paths only) under
// the fallback root.
RawValue ReadPath(HKEY root, HKEY second, const std::string& path) {
  ParsedPath p = ParseValuePath(root, path);
  if (p.error != ERROR_SUCCESS) {
    RawValue bad;
    bad.error = p.error;
    return bad;
  }
  RawValue v = ReadValue(p.root, p.key, p.value);
  if (v.error != ERROR_SUCCESS && !p.whole && second != 0 && second != root)
    v = ReadValue(second, p.key, p.value);
  return v;
}

LONG WriteValue(HKEY root, const std::string& path, DWORD type, const BYTE* data, DWORD size) {
  ParsedPath p = ParseValuePath(root, path);
  if (p.error != ERROR_SUCCESS) return p.error;
  OpenKey k;
  LONG rc = RegCreateKeyExA(p.root, p.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, k.Out(), nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  return RegSetValueExA(k.Get(), p.value.c_str(), 0, type, data, size);
}

}  // namespace

CRegistryIO::CRegistryIO(HKEY root, HKEY second) : m_root(root), m_second(second) {}

CRegistryIO::~CRegistryIO() = default;

std::string CRegistryIO::GetRegString(std::string path, std::string def) {
  RawValue v = ReadPath(m_root, m_second, path);
  if (v.error != ERROR_SUCCESS) return def;
  if (v.type == REG_SZ || v.type == REG_EXPAND_SZ) {
    std::string text(v.data.begin(), v.data.end());
    // Stored with its terminator; a value written without one is taken whole.
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
  }
  if (v.type == REG_DWORD && v.data.size() == sizeof(DWORD)) {
    DWORD n = 0;
    std::memcpy(&n, v.data.data(), sizeof n);
    return std::to_string(n);
  }
  return def;
}

LONG CRegistryIO::SetRegString(std::string path, std::string text) {
  if (text.find('\0') != std::string::npos || text.size() >= kMaxValueBytes)
    return ERROR_INVALID_PARAMETER;
  return WriteValue(m_root, path, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                    static_cast<DWORD>(text.size() + 1));
}

LONG CRegistryIO::SetRegDWord(std::string path, DWORD value) {
  BYTE bytes[sizeof(DWORD)];
  std::memcpy(bytes, &value, sizeof value);
  return WriteValue(m_root, path, REG_DWORD, bytes, sizeof bytes);
}

DWORD CRegistryIO::GetRegDWord(std::string path, DWORD def) {
  RawValue v = ReadPath(m_root, m_second, path);
  if (v.error != ERROR_SUCCESS || v.type != REG_DWORD || v.data.size() != sizeof(DWORD)) return def;
  DWORD n = 0;
  std::memcpy(&n, v.data.data(), sizeof n);
  return n;
}

LONG CRegistryIO::DeleteValue(std::string path) {
  ParsedPath p = ParseValuePath(m_root, path);
  if (p.error != ERROR_SUCCESS) return p.error;
  OpenKey k;
  LONG rc = RegOpenKeyExA(p.root, p.key.c_str(), 0, KEY_SET_VALUE, k.Out());
  if (rc != ERROR_SUCCESS) return rc;
  return RegDeleteValueA(k.Get(), p.value.c_str());
}

LONG CRegistryIO::DeleteKey(std::string path) {
  ParsedPath p = ParseRoot(m_root, path);
  if (p.error != ERROR_SUCCESS) return p.error;
  if (!p.key.empty() && p.key.back() == '\\') p.key.pop_back();
  // Removing a whole hive is never what a settings path means.
  if (p.key.empty()) return ERROR_ACCESS_DENIED;
  return RegDeleteKeyA(p.root, p.key.c_str());
}
