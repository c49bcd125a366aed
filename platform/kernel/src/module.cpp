// Modules over the dynamic loader. One record per loaded object, keyed by
// the object's load base, so that a handle from LoadLibraryA and one from
// ModuleFromAddress on an address inside the same object are the same value.
//
// Locking: `loader` (recursive, so an entry point may load libraries)
// serialises LoadLibraryA and FreeLibrary including the entry calls;
// `mutex` guards the records and is never held across a dl* call, because
// the dynamic loader holds its own lock while it runs static constructors
// that call back into this table.

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <kernel/errors.h>
#include <kernel/handles.h>
#include <kernel/module.h>
#include <kernel/resource.h>

#include "module_internal.h"

namespace kelvor {
namespace {

struct ModuleRecord {
  std::uintptr_t base = 0;
  std::string path;
  HMODULE handle = 0;
  void* dl = nullptr;     // our dlopen reference while refs > 0
  unsigned refs = 0;      // LoadLibraryA references
  bool attached = false;  // DLL_PROCESS_ATTACH ran for the current load
  const void* probe = nullptr;  // an address inside the object (its dynamic section)
};

struct ModuleTable {
  std::recursive_mutex loader;
  std::mutex mutex;
  std::map<std::uintptr_t, std::unique_ptr<ModuleRecord>> byBase;
  std::map<std::uintptr_t, DllEntryProc> entries;
};

ModuleTable& modules() {
  static ModuleTable* t = new ModuleTable;  // outlives every static destructor
  return *t;
}

struct ObjectInfo {
  std::uintptr_t base = 0;
  std::string path;
  const void* probe = nullptr;
};

std::string ExecutablePath() {
  // PATH_MAX-sized, as the kernel caps the link it returns.
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string AbsolutePath(const char* name) {
  if (name == nullptr || *name == '\0') return ExecutablePath();
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(name, ec);
  if (ec) return name;
  return p.lexically_normal().string();
}

std::optional<ObjectInfo> InfoFromAddress(const void* address) {
  Dl_info info{};
  link_map* lm = nullptr;
  if (address == nullptr ||
      dladdr1(address, &info, reinterpret_cast<void**>(&lm), RTLD_DL_LINKMAP) == 0 ||
      info.dli_fbase == nullptr)
    return std::nullopt;
  ObjectInfo out;
  out.base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  out.path = AbsolutePath(lm ? lm->l_name : nullptr);
  out.probe = lm && lm->l_ld ? static_cast<const void*>(lm->l_ld) : address;
  return out;
}

std::optional<ObjectInfo> InfoFromDl(void* dl) {
  link_map* lm = nullptr;
  if (dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || lm == nullptr || lm->l_ld == nullptr)
    return std::nullopt;
  return InfoFromAddress(lm->l_ld);
}

const ObjectInfo& MainProgram() {
  static const ObjectInfo info = [] {
    void* self = dlopen(nullptr, RTLD_LAZY);
    std::optional<ObjectInfo> i = self ? InfoFromDl(self) : std::nullopt;
    ObjectInfo out = i.value_or(ObjectInfo{});
    out.path = ExecutablePath();
    return out;
  }();
  return info;
}
// Worked out while the kernel loads, so that the first use is never inside
// another object's constructor that runs under the dynamic loader's lock.
[[maybe_unused]] const ObjectInfo& kMainProgramAtLoad = MainProgram();

// Caller holds t.mutex.
void Retire(ModuleTable& t, std::uintptr_t base) {
  auto it = t.byBase.find(base);
  if (it == t.byBase.end()) return;
  (void)HandleRelease(it->second->handle, HandleKind::Module);
  t.byBase.erase(it);
}

// The record of an object, made on first sight. A record nobody holds a
// reference to may have outlived its object (unloaded by someone else) and a
// new object may now sit at the same base; a different path tells.
// Caller holds t.mutex.
ModuleRecord* RecordFor(ModuleTable& t, const ObjectInfo& info) {
  auto it = t.byBase.find(info.base);
  if (it != t.byBase.end()) {
    if (it->second->refs > 0 || it->second->path == info.path) return it->second.get();
    Retire(t, info.base);
  }
  auto rec = std::make_unique<ModuleRecord>();
  rec->base = info.base;
  rec->path = info.path;
  rec->probe = info.probe;
  rec->handle = HandleAllocate(HandleKind::Module, rec.get());
  if (rec->handle == 0) return nullptr;
  ModuleRecord* raw = rec.get();
  t.byBase.emplace(info.base, std::move(rec));
  return raw;
}

HMODULE HandleForInfo(const ObjectInfo& info) {
  ModuleTable& t = modules();
  std::lock_guard lock(t.mutex);
  ModuleRecord* rec = RecordFor(t, info);
  if (rec == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return rec->handle;
}

// After our last dlclose: the object may still be loaded (a dependency of
// something else, or loaded at start-up); then its record stays, else the
// handle is retired. Caller holds the loader lock, not the table mutex.
void AfterUnload(ModuleTable& t, std::uintptr_t base, HMODULE handle, const void* probe) {
  Dl_info info{};
  bool stillLoaded = dladdr(probe, &info) != 0 &&
                     reinterpret_cast<std::uintptr_t>(info.dli_fbase) == base;
  std::lock_guard lock(t.mutex);
  auto it = t.byBase.find(base);
  if (it == t.byBase.end() || it->second->handle != handle || it->second->refs > 0) return;
  if (!stillLoaded) Retire(t, base);
}

// Snapshot of a record for use outside the table mutex.
struct RecordView {
  std::uintptr_t base = 0;
  std::string path;
  void* dl = nullptr;
  bool isMain = false;
};

std::optional<RecordView> View(HMODULE h) {
  if (h == 0) {
    const ObjectInfo& m = MainProgram();
    return RecordView{m.base, m.path, nullptr, true};
  }
  const std::uintptr_t mainBase = MainProgram().base;  // may call the loader: not under the mutex
  ModuleTable& t = modules();
  std::lock_guard lock(t.mutex);
  auto* rec = static_cast<ModuleRecord*>(HandleLookup(h, HandleKind::Module));
  if (rec == nullptr) return std::nullopt;
  return RecordView{rec->base, rec->path, rec->dl, rec->base == mainBase};
}

}  // namespace

namespace detail {

std::optional<std::uintptr_t> ObjectBaseOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr)
    return std::nullopt;
  return reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

std::optional<std::uintptr_t> ModuleBase(HMODULE h) {
  std::optional<RecordView> v = View(h);
  if (!v) return std::nullopt;
  return v->base;
}

}  // namespace detail

void RegisterModuleEntry(const void* anchor, DllEntryProc entry) {
  std::optional<std::uintptr_t> base = detail::ObjectBaseOf(anchor);
  if (!base || entry == nullptr) return;
  ModuleTable& t = modules();
  std::lock_guard lock(t.mutex);
  t.entries[*base] = entry;
}

void UnregisterModuleEntry(const void* anchor) {
  std::optional<std::uintptr_t> base = detail::ObjectBaseOf(anchor);
  if (!base) return;
  ModuleTable& t = modules();
  std::lock_guard lock(t.mutex);
  t.entries.erase(*base);
}

}  // namespace kelvor

using kelvor::ModuleRecord;
using kelvor::ModuleTable;

HMODULE LoadLibraryA(LPCSTR path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (*path == '\0') {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  ModuleTable& t = kelvor::modules();
  std::lock_guard loaderLock(t.loader);
  void* dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::optional<kelvor::ObjectInfo> info = kelvor::InfoFromDl(dl);
  if (!info) {
    dlclose(dl);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }

  HMODULE handle = 0;
  DllEntryProc entry = nullptr;
  void* extra = nullptr;
  {
    std::lock_guard lock(t.mutex);
    ModuleRecord* rec = kelvor::RecordFor(t, *info);
    if (rec == nullptr) {
      extra = dl;
    } else {
      handle = rec->handle;
      if (rec->refs > 0) {
        ++rec->refs;
        extra = dl;  // the record's own reference keeps the object loaded
      } else {
        rec->dl = dl;
        rec->refs = 1;
        rec->probe = info->probe;
        auto e = t.entries.find(rec->base);
        if (!rec->attached && e != t.entries.end()) entry = e->second;
      }
    }
  }
  if (extra != nullptr) {
    dlclose(extra);
    if (handle == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return handle;
  }
  if (entry == nullptr) return handle;

  if (entry(handle, DLL_PROCESS_ATTACH, nullptr)) {
    std::lock_guard lock(t.mutex);
    auto* rec = static_cast<ModuleRecord*>(kelvor::HandleLookup(handle, kelvor::HandleKind::Module));
    if (rec) rec->attached = true;
    return handle;
  }
  // The object refused to start: undo the load. No detach follows a failed
  // attach; the entry cleaned up before answering FALSE.
  void* ours = nullptr;
  const void* probe = nullptr;
  {
    std::lock_guard lock(t.mutex);
    auto* rec = static_cast<ModuleRecord*>(kelvor::HandleLookup(handle, kelvor::HandleKind::Module));
    if (rec) {
      ours = rec->dl;
      probe = rec->probe;
      rec->dl = nullptr;
      rec->refs = 0;
    }
  }
  if (ours) dlclose(ours);
  if (probe) kelvor::AfterUnload(t, info->base, handle, probe);
  SetLastError(ERROR_DLL_INIT_FAILED);
  return 0;
}

BOOL FreeLibrary(HMODULE module) {
  ModuleTable& t = kelvor::modules();
  std::lock_guard loaderLock(t.loader);
  DllEntryProc entry = nullptr;
  void* dl = nullptr;
  std::uintptr_t base = 0;
  const void* probe = nullptr;
  {
    std::lock_guard lock(t.mutex);
    auto* rec = static_cast<ModuleRecord*>(kelvor::HandleLookup(module, kelvor::HandleKind::Module));
    if (rec == nullptr) return FALSE;
    if (rec->refs == 0) {
      // Loaded by the process itself (the program, its start-up libraries)
      // or by someone else's dlopen: not ours to unload.
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (--rec->refs > 0) return TRUE;
    if (rec->attached) {
      auto e = t.entries.find(rec->base);
      if (e != t.entries.end()) entry = e->second;
    }
    rec->attached = false;
    dl = rec->dl;
    rec->dl = nullptr;
    base = rec->base;
    probe = rec->probe;
  }
  if (entry) (void)entry(module, DLL_PROCESS_DETACH, nullptr);
  dlclose(dl);
  kelvor::AfterUnload(t, base, module, probe);
  return TRUE;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::optional<kelvor::RecordView> v = kelvor::View(module);
  if (!v) return 0;
  if (buffer == nullptr && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::string& path = v->path;
  if (path.size() + 1 > size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size - 1;
  }
  std::memcpy(buffer, path.data(), path.size());
  buffer[path.size()] = '\0';
  return static_cast<DWORD>(path.size());
}

void* GetProcAddress(HMODULE module, LPCSTR name) {
  if (name == nullptr || IS_INTRESOURCE(name)) {
    // Exports are found by name only; the dynamic loader has no ordinals.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  std::optional<kelvor::RecordView> v = kelvor::View(module);
  if (!v) return nullptr;
  void* dl = v->dl;
  void* temporary = nullptr;
  if (dl == nullptr) {
    temporary = dlopen(v->isMain ? nullptr : v->path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (temporary == nullptr && v->isMain) temporary = dlopen(nullptr, RTLD_LAZY);
    dl = temporary;
  }
  void* symbol = dl ? dlsym(dl, name) : nullptr;
  // dlsym also searches the object's dependencies; Windows looks in the
  // module itself only.
  if (symbol != nullptr && kelvor::detail::ObjectBaseOf(symbol) != v->base) symbol = nullptr;
  if (temporary) dlclose(temporary);
  if (symbol == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
  return symbol;
}

namespace {

struct PhdrSearch {
  std::string_view fileName;
  const void* address = nullptr;
};

int FindByFileName(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<PhdrSearch*>(data);
  if (info->dlpi_name == nullptr || *info->dlpi_name == '\0') return 0;
  std::string_view name(info->dlpi_name);
  std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name != search->fileName) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    if (info->dlpi_phdr[i].p_type == PT_LOAD) {
      search->address = reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
      return 1;
    }
  }
  return 0;
}

}  // namespace

HMODULE GetModuleHandleA(LPCSTR name) {
  if (name == nullptr) return kelvor::HandleForInfo(kelvor::MainProgram());
  std::optional<kelvor::ObjectInfo> info;
  if (void* dl = dlopen(name, RTLD_LAZY | RTLD_NOLOAD)) {
    info = kelvor::InfoFromDl(dl);
    dlclose(dl);
  } else if (std::strchr(name, '/') == nullptr) {
    // Loaded by full path from a folder outside the search path: dlopen by
    // bare name does not find it, its file name does.
    PhdrSearch search{name, nullptr};
    dl_iterate_phdr(FindByFileName, &search);
    if (search.address) info = kelvor::InfoFromAddress(search.address);
  }
  if (!info) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return kelvor::HandleForInfo(*info);
}

HMODULE ModuleFromAddress(const void* address) {
  std::optional<kelvor::ObjectInfo> info = kelvor::InfoFromAddress(address);
  if (!info) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return kelvor::HandleForInfo(*info);
}
