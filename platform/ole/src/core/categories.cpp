// The component categories manager over the registry:
//   HKCR\Component Categories\{CATID}   one value per locale, named by the
//                                       locale id in hex ("409", "800"),
//                                       holding the description;
//   HKCR\CLSID\{CLSID}\Implemented Categories\{CATID}   one key per category.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <kernel/locale.h>
#include <kernel/text.h>
#include <ole/automation.h>
#include <ole/object.h>
#include <registry/registry.h>

#include "core/categories.h"
#include "core/limits.h"

namespace {

// Keeps component categories and the classes that implement them as registry keys, and serves them
// back through two COM interfaces on one object. Registration calls turn each GUID into a key path
// and write straight to HKEY_CLASSES_ROOT. Query calls read keys into a vector first and hand that
// to an enumerator, so registry changes made later do not show in an enumeration already under
// way. The manager has no data members of its own, so state between calls lives in the registry.
// Text is UTF-8 in the registry and UTF-16 in the interface records, and is converted at that
// border.
constexpr const char* kCategoriesKey = "Component Categories";
// Size of the description field in UTF-16 units, the terminator included, so the longest text it
// holds is one unit shorter.
constexpr std::size_t kDescriptionUnits = sizeof(CATEGORYINFO::szDescription) / sizeof(OLECHAR);
// Largest description read back; longer ones are cut to the record's size
// anyway, so more would only cost memory.
constexpr DWORD kMaxDescriptionBytes = 4096;

// Turns a registry error code into a failure HRESULT. Callers test for ERROR_SUCCESS first, so
// only failures pass through here.
HRESULT FromRegistry(LONG rc) { return HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

// Registration, removal and lookup build the key from this one function, so the GUID spelling
// matches between them.
std::string CategoryPath(REFGUID catid) {
  return std::string(kCategoriesKey) + "\\" + kelvor::GuidToString(catid);
}
// Gives the parent key only. Callers add a backslash and a category GUID for a single entry, or
// list its sub-keys.
std::string ImplementedPath(REFCLSID clsid) {
  return "CLSID\\" + kelvor::GuidToString(clsid) + "\\Implemented Categories";
}

// Lowercase hex without leading zeros: 1033 becomes "409". Writing and reading both go through
// this form, so a change here would orphan values already stored.
std::string LocaleValueName(LCID lcid) {
  // Eight digits and the terminator are the most a 32-bit locale id needs.
  char name[16];
  std::snprintf(name, sizeof name, "%x", static_cast<unsigned>(lcid));
  return name;
}

// Reverse of LocaleValueName: "409" gives 4, then 64, then 1033. Returns false and leaves *lcid
// alone for anything that is not plain hex.
bool ParseLocaleName(const std::string& name, LCID* lcid) {
  // Eight hex digits fill 32 bits, so the limit keeps value from overflowing. The empty name is
  // the key's default value, which belongs to no locale.
  if (name.empty() || name.size() > 8) return false;
  LCID value = 0;
  for (char c : name) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = value * 16 + static_cast<LCID>(digit);
  }
  *lcid = value;
  return true;
}

// A key opened for the duration of a scope.
class Key {
 public:
  Key() = default;
  // Two copies would close the same handle twice.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_) (void)RegCloseKey(h_);
  }
  // Open and Create write h_ without closing what it held, so use each Key for one successful
  // call. The result is the raw registry code, left for the caller to interpret.
  [[nodiscard]] LONG Open(HKEY parent, const std::string& path, REGSAM sam) {
    return RegOpenKeyExA(parent, path.c_str(), 0, sam, &h_);
  }
  // Opens the key if it already exists, which lets a category be registered again for another
  // locale without losing its earlier values.
  [[nodiscard]] LONG Create(HKEY parent, const std::string& path) {
    return RegCreateKeyExA(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &h_, nullptr);
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = 0;
};

// Names of the sub-keys of key (each within the registry's name limit).
std::vector<std::string> SubKeyNames(HKEY key) {
  std::vector<std::string> names;
  // Any result but success ends the list, so a failing enumeration looks the same as a finished
  // one.
  for (DWORD index = 0;; ++index) {
    char name[kelvor::kMaxRegistryNameBytes];
    // The call replaces size with the length of the name, so it must be set again on each pass.
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    // The clamp keeps the copy within the buffer whatever size comes back.
    names.emplace_back(name, size < sizeof name ? size : sizeof name - 1);
  }
  return names;
}

// GUIDs named by the sub-keys of parent\path; names that are not GUIDs are
// skipped.
std::vector<GUID> GuidSubKeys(HKEY parent, const std::string& path) {
  std::vector<GUID> guids;
  Key key;
  // A missing key gives an empty list, not an error. EnumImplCategoriesOfClass relies on this for
  // classes without categories.
  if (key.Open(parent, path, KEY_READ) != ERROR_SUCCESS) return guids;
  for (const std::string& name : SubKeyNames(key.get())) {
    GUID g;
    if (kelvor::GuidFromString(name, &g)) guids.push_back(g);
  }
  return guids;
}

// Asks for type and size first, then reads. *text is assigned only on success, so a failed attempt
// leaves the caller's string as it was.
bool ReadString(HKEY key, const std::string& valueName, std::string* text) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ || size > kMaxDescriptionBytes)
    return false;
  // Allocated only after the type and size checks, so an oversized value costs no memory.
  std::string buffer(size, '\0');
  // The value may change between the two calls, so the returned size is checked again before it is
  // used.
  if (RegQueryValueExA(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                       &size) != ERROR_SUCCESS ||
      size > buffer.size())
    return false;
  buffer.resize(size);
  // The stored size normally counts the terminator, as RegisterCategories writes it. Cutting at
  // the first zero removes it and also accepts a value stored without one.
  const std::size_t end = buffer.find('\0');
  if (end != std::string::npos) buffer.resize(end);
  *text = std::move(buffer);
  return true;
}

// The description of a category key for lcid. When that locale has none,
// falls back to the same primary language, then the system default locale,
// then whichever locale comes first; *found names the locale used.
bool ReadDescription(HKEY categoryKey, LCID lcid, std::string* description, LCID* found) {
  // The exact locale is tried directly, so the values are enumerated only when a fallback is
  // needed.
  if (ReadString(categoryKey, LocaleValueName(lcid), description)) {
    *found = lcid;
    return true;
  }
  std::vector<LCID> locales;
  for (DWORD index = 0;; ++index) {
    char name[kelvor::kMaxRegistryNameBytes];
    DWORD size = sizeof name;
    if (RegEnumValueA(categoryKey, index, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    LCID l;
    if (ParseLocaleName(std::string(name, size < sizeof name ? size : sizeof name - 1), &l))
      locales.push_back(l);
  }
  // Tries the matching locales in enumeration order and moves on when one cannot be read, for
  // instance because it is not a string.
  auto tryLocale = [&](auto matches) {
    for (LCID l : locales) {
      if (matches(l) && ReadString(categoryKey, LocaleValueName(l), description)) {
        *found = l;
        return true;
      }
    }
    return false;
  };
  // The primary language is the low ten bits of the language id. A request for 407 reduces to 7,
  // and so does a stored 807, which is then preferred over a stored 409.
  const LANGID primary = PRIMARYLANGID(LANGIDFROMLCID(lcid));
  return tryLocale([&](LCID l) { return PRIMARYLANGID(LANGIDFROMLCID(l)) == primary; }) ||
         tryLocale([](LCID l) { return l == LOCALE_SYSTEM_DEFAULT; }) ||
         tryLocale([](LCID) { return true; });
}

// UTF-8 description into a record's fixed field, cut to fit.
void CopyDescription(const std::string& text, OLECHAR (&field)[kDescriptionUnits]) {
  std::u16string wide = kelvor::Utf8ToUtf16(text);
  // One unit is held back for the terminator written below.
  if (wide.size() > kDescriptionUnits - 1) wide.resize(kDescriptionUnits - 1);
  std::memcpy(field, wide.data(), wide.size() * sizeof(OLECHAR));
  field[wide.size()] = 0;
}

// The scan stops at the end of the field, so a description that fills it without a terminator is
// still read within bounds.
std::string DescriptionText(const CATEGORYINFO& info) {
  std::size_t length = 0;
  while (length < kDescriptionUnits && info.szDescription[length] != 0) ++length;
  return kelvor::Utf16ToUtf8(std::u16string_view(info.szDescription, length));
}

// An enumerator over a snapshot shared with its clones.
template <class Itf, class T>
class SnapshotEnum final : public kelvor::ComObject<Itf> {
 public:
  // Items are const and held by shared_ptr: clones share one vector, and it lives until the last
  // enumerator is released. Only the position belongs to each enumerator.
  SnapshotEnum(std::shared_ptr<const std::vector<T>> items, std::size_t position)
      : items_(std::move(items)), position_(position) {}

  HRESULT Next(ULONG celt, T* rgelt, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (celt == 0) return S_OK;
    if (!rgelt) return E_POINTER;
    // Without fetched, a caller asking for several items could not tell how many entries were
    // filled.
    if (celt > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < celt && position_ < items_->size()) rgelt[n++] = (*items_)[position_++];
    if (fetched) *fetched = n;
    // S_FALSE marks a short read. With three items and position 2, Next(2) fills one entry, sets
    // fetched to 1 and returns S_FALSE.
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    // Clamping to what is left keeps position_ at or below the item count, which this subtraction
    // needs in order not to wrap.
    const std::size_t left = items_->size() - position_;
    const std::size_t step = celt < left ? celt : left;
    position_ += step;
    return step == celt ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    position_ = 0;
    return S_OK;
  }
  HRESULT Clone(Itf** ppenum) override {
    if (!ppenum) return E_POINTER;
    *ppenum = nullptr;
    // The clone starts at the current position, not at the beginning.
    auto* clone = new (std::nothrow) SnapshotEnum(items_, position_);
    if (!clone) return E_OUTOFMEMORY;
    *ppenum = clone;
    return S_OK;
  }

 private:
  std::shared_ptr<const std::vector<T>> items_;
  std::size_t position_;
};

// Takes the items by value and moves them into shared storage. Clears *out before anything can
// fail, so callers need not do so.
template <class Itf, class T>
HRESULT MakeEnum(std::vector<T> items, Itf** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto shared = std::make_shared<const std::vector<T>>(std::move(items));
  auto* e = new (std::nothrow) SnapshotEnum<Itf, T>(std::move(shared), 0);
  if (!e) return E_OUTOFMEMORY;
  *out = e;
  return S_OK;
}

class CategoriesManager final : public kelvor::ComObject<ICatRegister, ICatInformation> {
 public:
  CategoriesManager() = default;

  // --- ICatRegister
  HRESULT RegisterCategories(ULONG count, CATEGORYINFO infos[]) override {
    if (count > 0 && !infos) return E_POINTER;
    // Entries are written one by one and the first failure ends the call. Those before it stay
    // registered.
    for (ULONG i = 0; i < count; ++i) {
      Key key;
      LONG rc = key.Create(HKEY_CLASSES_ROOT, CategoryPath(infos[i].catid));
      if (rc != ERROR_SUCCESS) return FromRegistry(rc);
      const std::string text = DescriptionText(infos[i]);
      // The byte count includes the terminator, as REG_SZ data should.
      rc = RegSetValueExA(key.get(), LocaleValueName(infos[i].lcid).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
      if (rc != ERROR_SUCCESS) return FromRegistry(rc);
    }
    return S_OK;
  }
  HRESULT UnRegisterCategories(ULONG count, CATID catids[]) override {
    if (count > 0 && !catids) return E_POINTER;
    for (ULONG i = 0; i < count; ++i) {
      // Removes the descriptions for all locales with the key. Entries under the classes that name
      // this category are not touched.
      const LONG rc = RegDeleteTreeA(HKEY_CLASSES_ROOT, CategoryPath(catids[i]).c_str());
      // A key that is already gone counts as removed, so the call can be repeated.
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return FromRegistry(rc);
    }
    return S_OK;
  }
  HRESULT RegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID catids[]) override {
    if (count > 0 && !catids) return E_POINTER;
    const std::string base = ImplementedPath(clsid);
    for (ULONG i = 0; i < count; ++i) {
      Key key;
      // The key's presence is the whole record. No value is written under it.
      const LONG rc = key.Create(HKEY_CLASSES_ROOT, base + "\\" + kelvor::GuidToString(catids[i]));
      if (rc != ERROR_SUCCESS) return FromRegistry(rc);
    }
    return S_OK;
  }
  HRESULT UnRegisterClassImplCategories(REFCLSID clsid, ULONG count, CATID catids[]) override {
    if (count > 0 && !catids) return E_POINTER;
    const std::string base = ImplementedPath(clsid);
    for (ULONG i = 0; i < count; ++i) {
      const LONG rc = RegDeleteTreeA(HKEY_CLASSES_ROOT, (base + "\\" + kelvor::GuidToString(catids[i])).c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return FromRegistry(rc);
    }
    // An emptied "Implemented Categories" goes too; the class key stays.
    DWORD subKeys = 0;
    // Stays false when the key cannot be opened or queried, so the parent is deleted only after a
    // count of zero was really read.
    bool empty = false;
    {
      Key key;
      if (key.Open(HKEY_CLASSES_ROOT, base, KEY_READ) == ERROR_SUCCESS &&
          RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
        empty = subKeys == 0;
    }
    // The block above has closed its handle by now. The result is dropped because the requested
    // categories are already gone.
    if (empty) (void)RegDeleteKeyA(HKEY_CLASSES_ROOT, base.c_str());
    return S_OK;
  }

  // --- ICatInformation
  HRESULT EnumCategories(LCID lcid, IEnumCATEGORYINFO** ppenum) override {
    if (!ppenum) return E_POINTER;
    *ppenum = nullptr;
    std::vector<CATEGORYINFO> infos;
    Key root;
    // If the root key cannot be opened, the caller gets an empty enumerator and success.
    if (root.Open(HKEY_CLASSES_ROOT, kCategoriesKey, KEY_READ) == ERROR_SUCCESS) {
      for (const std::string& name : SubKeyNames(root.get())) {
        CATEGORYINFO info{};
        if (!kelvor::GuidFromString(name, &info.catid)) continue;
        Key category;
        if (category.Open(root.get(), name, KEY_READ) != ERROR_SUCCESS) continue;
        std::string description;
        // Default for a category without a readable description: it is still listed, with empty
        // text and the requested locale. Otherwise ReadDescription stores the locale it used.
        info.lcid = lcid;
        if (ReadDescription(category.get(), lcid, &description, &info.lcid))
          CopyDescription(description, info.szDescription);
        infos.push_back(info);
      }
    }
    return MakeEnum(std::move(infos), ppenum);
  }
  HRESULT GetCategoryDesc(const CATID& catid, LCID lcid, LPWSTR* description) override {
    if (!description) return E_POINTER;
    *description = nullptr;
    Key key;
    if (key.Open(HKEY_CLASSES_ROOT, CategoryPath(catid), KEY_READ) != ERROR_SUCCESS)
      return CAT_E_CATIDNOEXIST;
    std::string text;
    LCID found = 0;
    if (!ReadDescription(key.get(), lcid, &text, &found)) return CAT_E_NODESCRIPTION;
    // Passing through the fixed field cuts the text exactly as EnumCategories does, so both calls
    // report the same description.
    CATEGORYINFO info{};
    CopyDescription(text, info.szDescription);
    const std::size_t length = kelvor_wcslen(info.szDescription);
    // Allocated with the COM task allocator because the caller frees the string with
    // CoTaskMemFree.
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, info.szDescription, (length + 1) * sizeof(OLECHAR));
    *description = out;
    return S_OK;
  }
  HRESULT EnumImplCategoriesOfClass(REFCLSID clsid, IEnumGUID** ppenum) override {
    if (!ppenum) return E_POINTER;
    return MakeEnum(GuidSubKeys(HKEY_CLASSES_ROOT, ImplementedPath(clsid)), ppenum);
  }
};

}  // namespace

namespace kelvor::ole {

HRESULT MakeCategoriesManagerFactory(REFIID iid, void** ppv) {
  return kelvor::MakeClassFactory<CategoriesManager>(iid, ppv);
}

}  // namespace kelvor::ole
