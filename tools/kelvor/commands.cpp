/*
 * Carries out the reg subcommands, prints the listing of a control's members and reads whole input
 * files. RegistryCommand picks a handler by the first word and hands it the full argument vector,
 * so args[0] is still the subcommand and args[1] the key path or file. The key handlers turn that
 * path into a root handle and a subpath with ParseKey before they touch the registry, and the get
 * path formats data through the shared text, number and hex helpers. Results go to stdout through
 * Print, messages to stderr through Complain; misuse returns 2 and a failed operation 1.
 */
#include "commands.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include <ole/automation.h>
#include <registry/registry.h>

#include "values.h"

namespace kelvor::host {
namespace {

// A REGEDIT4 file of a whole store is a few MiB at most (values are capped
// at 1 MiB each); 16 MiB bounds what an import reads.
constexpr std::size_t kMaxImportBytes = 16u << 20;
// Registry values hold at most 1 MiB.
constexpr DWORD kMaxValueBytes = 1u << 20;

// Writes by length rather than as a C string, so text with NUL bytes inside comes out whole.
void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }
void Complain(const std::string& text) {
  const std::string line = "kelvor: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// --- members ------------------------------------------------------------------------------

std::string Signature(const MemberShape& m) {
  // A property ends with its type after a colon. Other kinds get a parameter list, so two
  // parameters come out as "(long a, long b) -> " and then the result type.
  std::string s = std::to_string(m.id) + " " + KindName(m.kind) + " " + m.name;
  if (m.kind == MemberKind::Property) {
    s += ": " + m.result.name;
    if (m.readOnly) s += " (read-only)";
    return s;
  }
  s += "(";
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    if (i) s += ", ";
    s += m.params[i].type.name + " " + m.params[i].name;
  }
  return s + ") -> " + m.result.name;
}

// --- registry -----------------------------------------------------------------------------

struct KeyPath {
  HKEY root = 0;
  std::string sub;   // below the root, '\'-separated
  std::string full;  // "HKEY_CURRENT_USER\Software\..."
};

bool ParseKey(const std::string& text, KeyPath* key) {
  std::string t = text;
  while (!t.empty() && t[0] == '\\') t.erase(0, 1);
  // Without a backslash this is npos, and substr(0, npos) then takes the whole text as the root.
  const std::size_t slash = t.find('\\');
  std::string root = t.substr(0, slash);
  std::string sub = slash == std::string::npos ? "" : t.substr(slash + 1);
  while (!sub.empty() && sub.back() == '\\') sub.pop_back();
  // Root names match in any letter case; the case of the subpath is kept as typed. The cast to
  // unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (root == "HKLM") root = "HKEY_LOCAL_MACHINE";
  if (root == "HKCU") root = "HKEY_CURRENT_USER";
  if (root == "HKCR") root = "HKEY_CLASSES_ROOT";
  key->root = kelvor::registry::RootFromName(root);
  if (!key->root) return false;
  key->sub = sub;
  key->full = root + (sub.empty() ? "" : "\\" + sub);
  return true;
}

// "@" and "" name the default value.
std::string ValueName(const std::string& name) { return name == "@" ? std::string() : name; }

// Returns null for a type it has no name for; ShownType then prints the number instead.
const char* TypeName(DWORD type) {
  switch (type) {
    case REG_NONE: return "REG_NONE";
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    default: return nullptr;
  }
}

// Bytes 01 a0 ff become "01,a0,ff", a form ParseHexBytes reads back, so printed binary data can be
// given to reg set again. Empty data gives an empty string.
std::string HexBytes(const BYTE* data, DWORD size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (DWORD i = 0; i < size; ++i) {
    if (i) s += ',';
    s += kHex[data[i] >> 4];
    s += kHex[data[i] & 15];
  }
  return s;
}

// Drops the terminating NULs that stored texts carry, such as the one RegSet appends. NULs in the
// middle stay.
std::string TextOf(const std::vector<BYTE>& data) {
  std::string s(data.begin(), data.end());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// The data of a value as reg get prints it: texts raw, numbers decimal,
// anything else as comma-separated hex bytes.
std::string RawData(DWORD type, const std::vector<BYTE>& data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) return TextOf(data);
  // A REG_DWORD whose data is not exactly 4 bytes falls through to the hex form, so the copy below
  // never reads past the data.
  if (type == REG_DWORD && data.size() == 4) {
    DWORD v = 0;
    std::memcpy(&v, data.data(), 4);
    return std::to_string(v);
  }
  return HexBytes(data.data(), static_cast<DWORD>(data.size()));
}

// The same for a listing: texts quoted, so that spaces and line breaks show.
std::string ShownData(DWORD type, const std::vector<BYTE>& data) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) return QuotedText(TextOf(data));
  return RawData(type, data);
}

std::string ShownType(DWORD type) {
  const char* name = TypeName(type);
  return name ? name : "REG_TYPE_" + std::to_string(type);
}

// Call this soon after the failed registry call, since the detail comes from the registry's last
// error. A missing key or value gets a plain "not found"; other codes show their number, plus the
// detail if there is one.
std::string Failure(const char* command, const KeyPath& key, LONG rc) {
  if (rc == ERROR_FILE_NOT_FOUND) return std::string("reg ") + command + ": " + key.full + ": not found";
  std::string detail = kelvor::registry::LastErrorDetail();
  return std::string("reg ") + command + ": " + key.full + ": error " + std::to_string(rc) +
         (detail.empty() ? "" : " (" + detail + ")");
}

// Asks for the size first, then fetches the data into a buffer of that size. Returns the
// registry's code, or ERROR_INVALID_DATA for a value above the cap; data is meaningful only on
// ERROR_SUCCESS.
LONG QueryValue(HKEY key, const std::string& name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  // Checked before the allocation, so a huge reported size never becomes a huge buffer.
  if (size > kMaxValueBytes) return ERROR_INVALID_DATA;
  data->assign(size, 0);
  rc = RegQueryValueExA(key, name.c_str(), nullptr, type, data->empty() ? nullptr : data->data(), &size);
  // The second call stores the real length in size, so the buffer is cut to it in case the value
  // shrank between the calls.
  if (rc == ERROR_SUCCESS) data->resize(size);
  return rc;
}

// With a value name, prints that value's raw data alone, which suits scripts. Without one, lists
// the key's values as "name = TYPE data" and then its direct subkeys. A bare root is allowed here
// because nothing is changed.
int RegGet(const std::vector<std::string>& args) {
  KeyPath path;
  if (args.size() < 2 || args.size() > 3 || !ParseKey(args[1], &path)) {
    Complain("usage: kelvor reg get 'HKEY_...\\path' [value|@]");
    return 2;
  }
  HKEY key = 0;
  LONG rc = RegOpenKeyExA(path.root, path.sub.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    Complain(Failure("get", path, rc));
    return 1;
  }
  int status = 0;
  if (args.size() == 3) {
    DWORD type = 0;
    std::vector<BYTE> data;
    rc = QueryValue(key, ValueName(args[2]), &type, &data);
    if (rc == ERROR_SUCCESS) {
      Print(RawData(type, data) + "\n");
    } else {
      Complain(rc == ERROR_FILE_NOT_FOUND ? "reg get: " + path.full + ": no value " + QuotedText(args[2])
                                          : Failure("get", path, rc));
      status = 1;
    }
  } else {
    std::string out;
    // The longest value name, 16383 UTF-16 units, as UTF-8.
    std::vector<char> name(16383 * 3 + 1);
    for (DWORD i = 0;; ++i) {
      // Reset on each round because the call overwrites it with the length of the name it
      // returned; left alone, the next longer name would not fit.
      DWORD nameSize = static_cast<DWORD>(name.size());
      DWORD type = 0;
      rc = RegEnumValueA(key, i, name.data(), &nameSize, nullptr, &type, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) break;
      const std::string valueName(name.data());
      std::vector<BYTE> data;
      // The enumeration gives only name and type, so the data is fetched by name. A value that
      // cannot be fetched, such as one above 1 MiB, is left out and the listing goes on.
      if (QueryValue(key, valueName, &type, &data) != ERROR_SUCCESS) continue;
      out += (valueName.empty() ? std::string("@") : valueName) + " = " + ShownType(type) + " " +
             ShownData(type, data) + "\n";
    }
    for (DWORD i = 0;; ++i) {
      char keyName[256 * 3 + 1];  // 255 UTF-16 units as UTF-8
      DWORD nameSize = sizeof keyName;
      rc = RegEnumKeyExA(key, i, keyName, &nameSize, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) break;
      // The trailing backslash sets a subkey apart from a value in the listing.
      out += std::string(keyName) + "\\\n";
    }
    Print(out);
  }
  RegCloseKey(key);
  return status;
}

// Separators are optional between whole bytes, so "01,a0,ff" and "01a0ff" give the same result.
// high holds the first digit of a pair, or -1 between pairs: for "a0" it becomes 10, then 10 * 16
// + 0 = 160 is stored. Empty text is valid and gives no bytes. On false, out may already hold the
// bytes read so far.
bool ParseHexBytes(const std::string& text, std::vector<BYTE>* out) {
  int high = -1;
  for (char c : text) {
    if (c == ',' || c == ' ' || c == ':') {
      if (high >= 0) return false;  // an odd digit before a separator
      continue;
    }
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      out->push_back(static_cast<BYTE>(high * 16 + d));
      high = -1;
    }
  }
  // A digit still waiting for its partner at the end makes the text invalid, as in "01,a".
  return high < 0;
}

// Accepts hexadecimal with 0x, or decimal from -2147483648 to 4294967295. A negative number is
// stored as its two's complement, so -1 gives 0xFFFFFFFF.
bool ParseDword(const std::string& text, DWORD* out) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // A lone "0x" fails the length test and goes to the decimal branch, where parsing stops at the x
  // and the text is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::uint32_t v = 0;
    // Parsing into 32 bits makes from_chars report overflow, so 0x100000000 is refused. Comparing
    // p with last refuses trailing characters.
    auto [p, ec] = std::from_chars(first + 2, last, v, 16);
    if (ec != std::errc() || p != last) return false;
    *out = v;
    return true;
  }
  // Parsed in 64 bits so that both the negative and the upper unsigned half of the range fit
  // before the limits are checked.
  std::int64_t v = 0;
  auto [p, ec] = std::from_chars(first, last, v, 10);
  if (ec != std::errc() || p != last || v < INT32_MIN || v > UINT32_MAX) return false;
  *out = static_cast<DWORD>(static_cast<std::uint64_t>(v) & 0xFFFFFFFFu);
  return true;
}

// Builds the bytes for the named type first and opens the key only once they are valid, so bad
// data never creates a key. An empty sub is misuse, because values are not written directly at a
// root.
int RegSet(const std::vector<std::string>& args) {
  KeyPath path;
  if (args.size() != 5 || !ParseKey(args[1], &path) || path.sub.empty()) {
    Complain("usage: kelvor reg set 'HKEY_...\\path' value|@ REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY DATA");
    return 2;
  }
  const std::string& typeName = args[3];
  const std::string& data = args[4];
  DWORD type = 0;
  std::vector<BYTE> bytes;
  if (typeName == "REG_SZ" || typeName == "REG_EXPAND_SZ") {
    type = typeName == "REG_SZ" ? REG_SZ : REG_EXPAND_SZ;
    bytes.assign(data.begin(), data.end());
    // The terminator is part of the stored data and counts in the size given to RegSetValueExA.
    bytes.push_back(0);
  } else if (typeName == "REG_DWORD") {
    type = REG_DWORD;
    DWORD v = 0;
    if (!ParseDword(data, &v)) {
      Complain("reg set: '" + data + "' is not a 32-bit number (decimal or 0x hexadecimal)");
      return 2;
    }
    bytes.resize(4);
    std::memcpy(bytes.data(), &v, 4);
  } else if (typeName == "REG_BINARY") {
    type = REG_BINARY;
    if (!ParseHexBytes(data, &bytes)) {
      Complain("reg set: REG_BINARY data is hexadecimal bytes, as 01,a0,ff");
      return 2;
    }
  } else {
    Complain("reg set: unknown type '" + typeName + "' (REG_SZ, REG_EXPAND_SZ, REG_DWORD, REG_BINARY)");
    return 2;
  }
  // Tested on the final bytes, so the terminator counts: a text of exactly 1048576 characters
  // makes 1048577 bytes and is refused.
  if (bytes.size() > kMaxValueBytes) {
    Complain("reg set: data larger than " + std::to_string(kMaxValueBytes) + " bytes");
    return 1;
  }
  HKEY key = 0;
  // Opens the key if it exists and creates it if it does not, so setting a value in a new path
  // needs no separate step.
  LONG rc = RegCreateKeyExA(path.root, path.sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_WRITE, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExA(key, ValueName(args[2]).c_str(), 0, type, bytes.data(),
                        static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS) {
    Complain(Failure("set", path, rc));
    return 1;
  }
  return 0;
}

// With a value name, removes that one value; without one, removes the key and everything below it.
// The empty sub check matters most for the second form, where a bare root would otherwise mean its
// whole tree.
int RegDelete(const std::vector<std::string>& args) {
  KeyPath path;
  if (args.size() < 2 || args.size() > 3 || !ParseKey(args[1], &path) || path.sub.empty()) {
    Complain("usage: kelvor reg delete 'HKEY_...\\path' [value|@]");
    return 2;
  }
  LONG rc = ERROR_SUCCESS;
  if (args.size() == 3) {
    HKEY key = 0;
    rc = RegOpenKeyExA(path.root, path.sub.c_str(), 0, KEY_SET_VALUE, &key);
    if (rc == ERROR_SUCCESS) {
      rc = RegDeleteValueA(key, ValueName(args[2]).c_str());
      RegCloseKey(key);
    }
  } else {
    // Needs no open handle to the key itself, since the subpath is resolved from the root.
    rc = RegDeleteTreeA(path.root, path.sub.c_str());
  }
  if (rc != ERROR_SUCCESS) {
    Complain(Failure("delete", path, rc));
    return 1;
  }
  return 0;
}

int RegExport(const std::vector<std::string>& args) {
  KeyPath path;
  if (args.size() < 2 || args.size() > 3 || !ParseKey(args[1], &path)) {
    Complain("usage: kelvor reg export 'HKEY_...\\path' [FILE]");
    return 2;
  }
  std::string text;
  // Passes the full path rather than the typed one, so short roots such as HKCU reach the exporter
  // under their long names.
  const LONG rc = kelvor::registry::ExportText(path.full, &text);
  if (rc != ERROR_SUCCESS) {
    Complain(Failure("export", path, rc));
    return 1;
  }
  if (args.size() == 2 || args[2] == "-") {
    Print(text);
    return 0;
  }
  // Opened only after the export has succeeded, so a missing key does not truncate an existing
  // file. Binary mode keeps the line ends as the exporter made them.
  std::FILE* f = std::fopen(args[2].c_str(), "wb");
  if (!f) {
    Complain("reg export: cannot write " + args[2] + ": " + std::strerror(errno));
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered data may reach the disk only here, so a full disk can show up in fclose alone. The
  // close is a separate statement so that it also runs after a short write.
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    Complain("reg export: cannot write " + args[2]);
    return 1;
  }
  return 0;
}

int RegImport(const std::vector<std::string>& args) {
  if (args.size() != 2) {
    Complain("usage: kelvor reg import FILE|-");
    return 2;
  }
  auto text = ReadInput(args[1], kMaxImportBytes);
  if (!text) {
    Complain("reg import: " + text.error().ToString());
    return 1;
  }
  // Stays 0 unless the importer reports a line, and the message then leaves the line out.
  int line = 0;
  const LONG rc = kelvor::registry::ImportText(*text, &line);
  if (rc != ERROR_SUCCESS) {
    const std::string detail = kelvor::registry::LastErrorDetail();
    const std::string source = args[1] == "-" ? std::string("<stdin>") : args[1];
    // The store's detail names the line itself when it has one.
    if (!detail.empty())
      Complain("reg import: " + source + ": " + detail);
    else
      Complain("reg import: " + source + (line > 0 ? ": line " + std::to_string(line) : std::string()) +
               ": error " + std::to_string(rc));
    return 1;
  }
  return 0;
}

}  // namespace

// Reads in 64 KiB pieces until end of input, an error or the limit. One error object is prepared
// up front, and each failure fills in its own message. Input of exactly limit bytes is accepted.
kelvor::Expected<std::string> ReadInput(const std::string& path, std::size_t limit) {
  const bool standardInput = path == "-";
  const std::string shown = standardInput ? "<stdin>" : path;
  kelvor::Error e;
  e.code = 13;  // ERROR_INVALID_DATA
  e.operation = "read " + shown;
  std::FILE* f = standardInput ? stdin : std::fopen(path.c_str(), "rb");
  if (!f) {
    e.code = ERROR_FILE_NOT_FOUND;
    e.message = std::strerror(errno);
    return e;
  }
  std::string text;
  char buf[1 << 16];
  bool tooLarge = false;
  for (;;) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, f);
    if (n == 0) break;
    // Tested before the append, so text never grows beyond limit. At most one further piece is
    // read to find out that the input is too large.
    if (text.size() + n > limit) {
      tooLarge = true;
      break;
    }
    text.append(buf, n);
  }
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno. Standard input is left open because it was not
  // opened here.
  const int error = errno;
  if (!standardInput) std::fclose(f);
  if (tooLarge) {
    e.message = "larger than " + std::to_string(limit) + " bytes";
    return e;
  }
  if (failed) {
    e.message = std::strerror(error);
    return e;
  }
  return text;
}

// Builds the whole listing before printing: the class, its interface and members, then the events
// if the control has type information for them.
int ListMembers(Host& host) {
  std::string out = "class " + host.ClassName() + " " + kelvor::GuidToString(host.ClassId()) + "\n";
  out += "interface " + host.InterfaceName() + " " + kelvor::GuidToString(host.InterfaceId()) +
         (host.MembersFromControl() ? " (type information from the control)"
                                    : " (type information from the module's library)") +
         "\n";
  for (const MemberShape& m : host.Members()) out += "  " + Signature(m) + "\n";
  if (host.EventInfo()) {
    out += "events " + host.EventInterfaceName() + " " +
           kelvor::GuidToString(host.EventInterfaceId()) + "\n";
    // Event parameters are read in the same shape as members, but an event line shows no result
    // type.
    for (const MemberShape& e : ReadMembers(host.EventInfo())) {
      std::string s = "  " + std::to_string(e.id) + " event " + e.name + "(";
      for (std::size_t i = 0; i < e.params.size(); ++i) {
        if (i) s += ", ";
        s += e.params[i].type.name + " " + e.params[i].name;
      }
      out += s + ")\n";
    }
  }
  Print(out);
  return 0;
}

// No arguments and an unknown subcommand both end in the usage message and status 2.
int RegistryCommand(const std::vector<std::string>& args) {
  const std::string sub = args.empty() ? "" : args[0];
  if (sub == "get") return RegGet(args);
  if (sub == "set") return RegSet(args);
  if (sub == "delete") return RegDelete(args);
  if (sub == "export") return RegExport(args);
  if (sub == "import") return RegImport(args);
  Complain("usage: kelvor reg get|set|delete|export|import ...");
  return 2;
}

}  // namespace kelvor::host
