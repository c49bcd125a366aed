// Resources registered by objects, found through module handles.
//
// Tables are keyed by the load base of the registering object, the same key
// as module records, so a table registered by a static constructor during
// dlopen is found through the handle LoadLibraryA returns afterwards.
// Per table entry the kernel issues one HRSRC (kind ResourceInfo) and one
// data handle (kind Resource) on first use; both, and the icons made from
// the object's resources, are retired when the object withdraws its tables
// (its static destructor, at unload), because the bytes go with it.

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <kernel/errors.h>
#include <kernel/handles.h>
#include <kernel/icon.h>
#include <kernel/locale.h>
#include <kernel/resource.h>

#include "module_internal.h"

namespace kelvor {
namespace {

struct ResourceRecord {
  std::uintptr_t base = 0;
  const ResourceEntry* entry = nullptr;
  HRSRC info = 0;
  HGLOBAL data = 0;
};

struct IconObject {
  std::uintptr_t base = 0;  // 0 for icons made from pixels
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> bgra;
};

struct ModuleResources {
  std::vector<const ResourceTable*> tables;
  std::map<const ResourceEntry*, std::unique_ptr<ResourceRecord>> records;
  std::set<HICON> icons;
};

struct ResourceState {
  std::mutex mutex;
  std::map<std::uintptr_t, ModuleResources> byBase;
};

ResourceState& state() {
  static ResourceState* s = new ResourceState;  // outlives every static destructor
  return *s;
}

// A requested type or name: a number (MAKEINTRESOURCEA or "#123") or a string.
struct Key {
  bool numeric = false;
  std::uint32_t number = 0;
  std::string_view text;
};

std::optional<std::uint32_t> ParseHashNumber(std::string_view s) {
  if (s.size() < 2 || s[0] != '#') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data() + 1, s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v > 0xFFFF) return std::nullopt;
  return v;
}

std::optional<Key> MakeKey(LPCSTR p) {
  if (p == nullptr) return std::nullopt;
  if (IS_INTRESOURCE(p)) return Key{true, static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(p)), {}};
  std::string_view s(p);
  if (auto n = ParseHashNumber(s)) return Key{true, *n, {}};
  return Key{false, 0, s};
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

bool TypeMatches(const ResourceEntry& e, const Key& type) {
  if (e.type == nullptr) return false;
  std::string_view t(e.type);
  if (type.numeric) {
    auto n = ParseHashNumber(t);
    return n && *n == type.number;
  }
  return EqualNoCase(t, type.text);
}

enum class LanguageRule { ThreadLocale, Requested };

// Picks among the entries of one type and id: the exact language, else one
// of the same primary language, else a neutral one, else (for the thread
// locale only) any. Caller holds the state mutex.
const ResourceEntry* Choose(const std::vector<const ResourceEntry*>& candidates, LANGID want, LanguageRule rule) {
  const ResourceEntry* samePrimary = nullptr;
  const ResourceEntry* neutral = nullptr;
  for (const ResourceEntry* e : candidates) {
    if (e->language == want) return e;
    if (!samePrimary && PRIMARYLANGID(e->language) == PRIMARYLANGID(want) && PRIMARYLANGID(want) != LANG_NEUTRAL)
      samePrimary = e;
    if (!neutral && PRIMARYLANGID(e->language) == LANG_NEUTRAL) neutral = e;
  }
  if (samePrimary) return samePrimary;
  if (neutral) return neutral;
  if (rule == LanguageRule::ThreadLocale && !candidates.empty()) return candidates.front();
  return nullptr;
}

// Finds an entry, setting the last error when there is none. Caller holds
// the state mutex.
const ResourceEntry* FindEntry(const ModuleResources* mod, const Key& type, std::uint32_t id, LANGID want,
                               LanguageRule rule) {
  bool typeSeen = false;
  std::vector<const ResourceEntry*> candidates;
  if (mod) {
    for (const ResourceTable* table : mod->tables) {
      for (std::uint32_t i = 0; i < table->count; ++i) {
        const ResourceEntry& e = table->entries[i];
        if (!TypeMatches(e, type)) continue;
        typeSeen = true;
        if (e.id == id) candidates.push_back(&e);
      }
    }
  }
  if (!typeSeen) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  if (candidates.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const ResourceEntry* e = Choose(candidates, want, rule);
  if (e == nullptr) SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
  return e;
}

ModuleResources* ResourcesOf(ResourceState& s, std::uintptr_t base) {
  auto it = s.byBase.find(base);
  return it == s.byBase.end() ? nullptr : &it->second;
}

// The HRSRC of an entry, issued once. Caller holds the state mutex.
HRSRC RecordHandle(ModuleResources& mod, std::uintptr_t base, const ResourceEntry* e) {
  auto& slot = mod.records[e];
  if (!slot) {
    auto rec = std::make_unique<ResourceRecord>();
    rec->base = base;
    rec->entry = e;
    rec->info = HandleAllocate(HandleKind::ResourceInfo, rec.get());
    rec->data = HandleAllocate(HandleKind::Resource, rec.get());
    if (rec->info == 0 || rec->data == 0) {
      if (rec->info) (void)HandleRelease(rec->info, HandleKind::ResourceInfo);
      if (rec->data) (void)HandleRelease(rec->data, HandleKind::Resource);
      mod.records.erase(e);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    slot = std::move(rec);
  }
  return slot->info;
}

LANGID ThreadLanguage() { return LANGIDFROMLCID(GetThreadLocale()); }

HRSRC Find(HMODULE module, LPCSTR type, LPCSTR name, LANGID want, LanguageRule rule) {
  std::optional<std::uintptr_t> base = detail::ModuleBase(module);
  if (!base) return 0;
  std::optional<Key> typeKey = MakeKey(type);
  std::optional<Key> nameKey = MakeKey(name);
  if (!typeKey || !nameKey) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!nameKey->numeric) {
    // Resources are numbered; the compiler has no string names.
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  ResourceState& s = state();
  std::lock_guard lock(s.mutex);
  ModuleResources* mod = ResourcesOf(s, *base);
  const ResourceEntry* e = FindEntry(mod, *typeKey, nameKey->number, want, rule);
  if (e == nullptr) return 0;
  return RecordHandle(*mod, *base, e);
}

// The record behind a HRSRC of module (0 accepts a resource of any module).
// Caller holds the state mutex.
ResourceRecord* RecordOf(HMODULE module, std::optional<std::uintptr_t> base, HRSRC resource) {
  auto* rec = static_cast<ResourceRecord*>(HandleLookup(resource, HandleKind::ResourceInfo));
  if (rec == nullptr) return nullptr;
  if (module != 0 && base != rec->base) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return rec;
}

// Caller holds the state mutex; the icon handle must already be released.
void DropIcon(ResourceState& s, IconObject* icon, HICON h) {
  if (icon->base != 0)
    if (ModuleResources* mod = ResourcesOf(s, icon->base)) mod->icons.erase(h);
  delete icon;
}

}  // namespace

void RegisterModuleResources(const void* anchor, const ResourceTable* table) {
  std::optional<std::uintptr_t> base = detail::ObjectBaseOf(anchor);
  if (!base || table == nullptr) return;
  ResourceState& s = state();
  std::lock_guard lock(s.mutex);
  auto& tables = s.byBase[*base].tables;
  if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
}

void UnregisterModuleResources(const void* anchor, const ResourceTable* table) {
  std::optional<std::uintptr_t> base = detail::ObjectBaseOf(anchor);
  if (!base || table == nullptr) return;
  ResourceState& s = state();
  std::vector<IconObject*> icons;
  {
    std::lock_guard lock(s.mutex);
    ModuleResources* mod = ResourcesOf(s, *base);
    if (mod == nullptr) return;
    auto& tables = mod->tables;
    tables.erase(std::remove(tables.begin(), tables.end(), table), tables.end());
    for (std::uint32_t i = 0; i < table->count; ++i) {
      auto it = mod->records.find(&table->entries[i]);
      if (it == mod->records.end()) continue;
      (void)HandleRelease(it->second->info, HandleKind::ResourceInfo);
      (void)HandleRelease(it->second->data, HandleKind::Resource);
      mod->records.erase(it);
    }
    if (!tables.empty()) return;
    // The object is going away: its icons go with it.
    for (HICON h : mod->icons)
      if (void* icon = HandleRelease(h, HandleKind::Icon)) icons.push_back(static_cast<IconObject*>(icon));
    s.byBase.erase(*base);
  }
  for (IconObject* icon : icons) delete icon;
}

HICON CreateIconFromPixels(int width, int height, const std::uint32_t* bgra) {
  if (bgra == nullptr || width < 1 || height < 1 || width > kMaxIconSide || height > kMaxIconSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* icon = new IconObject;
  icon->width = width;
  icon->height = height;
  icon->bgra.assign(bgra, bgra + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  HICON h = HandleAllocate(HandleKind::Icon, icon);
  if (h == 0) delete icon;
  return h;
}

}  // namespace kelvor

using kelvor::LanguageRule;

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) try {
  return kelvor::Find(module, type, name, kelvor::ThreadLanguage(), LanguageRule::ThreadLocale);
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) try {
  if (language == LANG_NEUTRAL)
    return kelvor::Find(module, type, name, kelvor::ThreadLanguage(), LanguageRule::ThreadLocale);
  return kelvor::Find(module, type, name, language, LanguageRule::Requested);
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) try {
  std::optional<std::uintptr_t> base;
  if (module != 0 && !(base = kelvor::detail::ModuleBase(module))) return 0;
  kelvor::ResourceState& s = kelvor::state();
  std::lock_guard lock(s.mutex);
  kelvor::ResourceRecord* rec = kelvor::RecordOf(module, base, resource);
  return rec ? rec->data : 0;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

LPVOID LockResource(HGLOBAL resourceData) {
  kelvor::ResourceState& s = kelvor::state();
  std::lock_guard lock(s.mutex);
  auto* rec = static_cast<kelvor::ResourceRecord*>(kelvor::HandleLookup(resourceData, kelvor::HandleKind::Resource));
  // Callers get a writable pointer for Windows' sake; the bytes are const
  // data of the object and must not be written.
  return rec ? const_cast<std::uint8_t*>(rec->entry->data) : nullptr;
}

DWORD SizeofResource(HMODULE module, HRSRC resource) try {
  std::optional<std::uintptr_t> base;
  if (module != 0 && !(base = kelvor::detail::ModuleBase(module))) return 0;
  kelvor::ResourceState& s = kelvor::state();
  std::lock_guard lock(s.mutex);
  kelvor::ResourceRecord* rec = kelvor::RecordOf(module, base, resource);
  return rec ? rec->entry->size : 0;
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface.
  return 0;
}

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) try {
  if (buffer == nullptr || size < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size > 0) buffer[0] = '\0';
  std::optional<std::uintptr_t> base = kelvor::detail::ModuleBase(module);
  if (!base) return 0;
  if (id > 0xFFFF) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  kelvor::ResourceState& s = kelvor::state();
  std::lock_guard lock(s.mutex);
  kelvor::ModuleResources* mod = kelvor::ResourcesOf(s, *base);
  const kelvor::ResourceEntry* e = kelvor::FindEntry(mod, kelvor::Key{true, RT_STRING_ID, {}}, id,
                                                     kelvor::ThreadLanguage(), LanguageRule::ThreadLocale);
  if (e == nullptr) {
    // A missing string is missing by name, whatever level of the look-up
    // found nothing.
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  const char* text = reinterpret_cast<const char*>(e->data);
  std::size_t length = e->size;
  if (size == 0) {
    std::memcpy(buffer, &text, sizeof text);  // the caller's buffer holds a const char*
    return static_cast<int>(length);
  }
  std::size_t n = length;
  if (n > static_cast<std::size_t>(size - 1)) {
    n = static_cast<std::size_t>(size - 1);
    // Never cut a UTF-8 sequence: back off to the start of the character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  if (n == 0) SetLastError(ERROR_SUCCESS);  // an empty string exists, unlike a missing one
  return static_cast<int>(n);
} catch (const std::bad_alloc&) {
  // Out of memory inside the layer is this call's failure, never an
  // exception through its C-shaped interface; the last error tells it from
  // a missing string.
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return 0;
}

HICON LoadIconA(HINSTANCE module, LPCSTR name) {
  HRSRC found = FindResourceA(module, name, RT_GROUP_ICON);
  if (found == 0) return 0;
  kelvor::ResourceState& s = kelvor::state();
  std::lock_guard lock(s.mutex);
  auto* rec = static_cast<kelvor::ResourceRecord*>(kelvor::HandleLookup(found, kelvor::HandleKind::ResourceInfo));
  if (rec == nullptr) return 0;  // withdrawn meanwhile by an unload
  kelvor::Expected<kelvor::DecodedIcon> decoded = kelvor::DecodeIco(rec->entry->data, rec->entry->size, 32);
  if (!decoded) {
    SetLastError(decoded.error().code);
    return 0;
  }
  auto* icon = new kelvor::IconObject{rec->base, decoded->width, decoded->height, std::move(decoded->bgra)};
  HICON h = kelvor::HandleAllocate(kelvor::HandleKind::Icon, icon);
  if (h == 0) {
    delete icon;
    return 0;
  }
  if (kelvor::ModuleResources* mod = kelvor::ResourcesOf(s, rec->base)) mod->icons.insert(h);
  return h;
}

BOOL DestroyIcon(HICON icon) {
  kelvor::ResourceState& s = kelvor::state();
  std::lock_guard lock(s.mutex);
  auto* obj = static_cast<kelvor::IconObject*>(kelvor::HandleRelease(icon, kelvor::HandleKind::Icon));
  if (obj == nullptr) return FALSE;
  kelvor::DropIcon(s, obj, icon);
  return TRUE;
}

BOOL GetIconPixels(HICON icon, IconPixels* out) {
  kelvor::ResourceState& s = kelvor::state();
  std::lock_guard lock(s.mutex);
  auto* obj = static_cast<kelvor::IconObject*>(kelvor::HandleLookup(icon, kelvor::HandleKind::Icon));
  if (obj == nullptr) return FALSE;
  if (out == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = IconPixels{obj->width, obj->height, obj->bgra.data()};
  return TRUE;
}
