/*
 * Resolves registry keys to places in up to three hives and carries out reads and changes there. A
 * call makes a Session, turns a handle into a View with Resolve, begins transactions, works
 * through Locate and Walk, and commits; whatever is not committed is rolled back when the session
 * ends. A plain view names its key by hive and id. A merged view names it by path, looked up in
 * each layer in order of priority, so the first hive holding a key or value wins. The System hive
 * is begun only for reading here.
 */
#include "session.h"

#include <algorithm>
#include <new>

#include <kernel/handles.h>

#include "fold.h"
#include "store_limits.h"
#include "status.h"

namespace kelvor::registry::detail {

namespace {

// What a handle carries: the view it was opened on and the store it
// belongs to.
struct OpenKey {
  // For a plain view this holds the id, so a key deleted and made again under the same name is
  // still gone for the old handle. A merged view holds the path and finds the new key.
  View view;
  std::uint64_t generation = 0;
};

// The generic bits of the Windows access mask, which NormalizeAccess replaces by registry rights
// before they are stored or compared.
constexpr REGSAM kGenericRead = 0x80000000u;
constexpr REGSAM kGenericWrite = 0x40000000u;
constexpr REGSAM kGenericExecute = 0x20000000u;
constexpr REGSAM kGenericAll = 0x10000000u;
constexpr REGSAM kMaximumAllowed = 0x02000000u;
// The 32/64-bit view selectors mean nothing here: there is one registry.
constexpr REGSAM kWow64Bits = 0x0300u;

const std::string kClassesBase[] = {"Software", "Classes"};

// The components of a full path that the caller did not type: 2 under HKEY_CLASSES_ROOT, otherwise
// 0.
std::size_t BaseLength(const View& view) { return view.classes ? std::size(kClassesBase) : 0; }

// Components of a merged view's key in a hive: [Software\Classes\]path...\extra...
std::vector<std::string> FullPath(const View& view, std::span<const std::string> extra = {}) {
  std::vector<std::string> full;
  if (view.classes) full.assign(std::begin(kClassesBase), std::end(kClassesBase));
  full.insert(full.end(), view.path.begin(), view.path.end());
  full.insert(full.end(), extra.begin(), extra.end());
  return full;
}

// Follows components from `from` as far as they exist; *id is the last key
// reached and *reached how many components matched.
[[nodiscard]] LONG Walk(Hive& hive, KeyId from, std::span<const std::string> components,
                        KeyId* id, std::size_t* reached) {
  // A missing component is no error: the walk stops, and callers compare *reached with the number
  // asked for. With Maker present and App absent, Maker\App gives 1 and the id of Maker, which is
  // where CreateRest carries on.
  KeyId cur = from;
  std::size_t n = 0;
  for (const std::string& c : components) {
    KeyId child = kNoKey;
    if (LONG e = hive.FindChildId(cur, FoldName(c), &child)) return e;
    if (child == kNoKey) break;
    cur = child;
    ++n;
  }
  *id = cur;
  *reached = n;
  return ERROR_SUCCESS;
}

// Creates components[from..] below parent, the class on the last one.
[[nodiscard]] LONG CreateRest(Hive& hive, KeyId parent, std::span<const std::string> components,
                              std::size_t from, std::string_view cls, KeyId* last) {
  // Relies on Walk having shown that components[from] is missing. When from equals the size
  // nothing is made and *last is parent. Keys made on the way get an empty class.
  KeyId cur = parent;
  for (std::size_t i = from; i < components.size(); ++i) {
    const bool isLast = i + 1 == components.size();
    if (LONG e = hive.CreateChild(cur, components[i], isLast ? cls : std::string_view(), &cur))
      return e;
  }
  *last = cur;
  return ERROR_SUCCESS;
}

// Merges two folded-name ordered lists; on equal names the first list wins.
template <typename T, typename FoldOf>
std::vector<T> MergeSorted(std::vector<T> first, std::vector<T> second, FoldOf fold) {
  std::vector<T> out;
  out.reserve(first.size() + second.size());
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < first.size() || j < second.size()) {
    // Merging a, c with b, c gives a, b, c, the c being the first list's. Both lists must be
    // sorted by the same fold and free of duplicates, or equal names would slip past each other.
    if (j == second.size() || (i < first.size() && fold(first[i]) <= fold(second[j]))) {
      // The comparison must come before the move below, which empties the entry whose fold it
      // reads.
      if (j < second.size() && fold(first[i]) == fold(second[j])) ++j;
      out.push_back(std::move(first[i++]));
    } else {
      out.push_back(std::move(second[j++]));
    }
  }
  return out;
}

[[nodiscard]] LONG ReadOnlySystem() {
  return Fail(ERROR_ACCESS_DENIED,
              "registry: that belongs to the machine-wide registry, which only KELVOR_REGISTRY_SCOPE=system changes");
}

[[nodiscard]] LONG TooDeep(std::size_t depth) {
  return Fail(ERROR_INVALID_PARAMETER, "registry: key would be " + std::to_string(depth) +
                                           " levels deep; the limit is " +
                                           std::to_string(kMaxKeyDepth));
}

// String types are stored with a final NUL whether or not the caller passed one: abc becomes four
// bytes, empty data a single NUL. Other types are stored byte for byte.
std::vector<BYTE> WithTerminator(DWORD type, std::span<const BYTE> data) {
  std::vector<BYTE> out(data.begin(), data.end());
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && (out.empty() || out.back() != 0))
    out.push_back(0);
  return out;
}

}  // namespace

// Null or empty text gives no components, meaning the key itself. Empty parts are dropped, so a
// doubled or trailing separator is harmless and Maker\\App reads as Maker and App. The depth check
// here covers the typed part alone; CreateSub adds what lies above it.
LONG SplitPath(LPCSTR subKey, std::vector<std::string>* components) {
  components->clear();
  if (subKey == nullptr || *subKey == '\0') return ERROR_SUCCESS;
  const std::string_view path(subKey);
  if (path.front() == '\\')
    return Fail(ERROR_BAD_PATHNAME,
                "registry: sub-key path \"" + std::string(path) + "\" begins with '\\'");
  std::size_t pos = 0;
  while (pos < path.size()) {
    std::size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(pos, end - pos);
    // Names are limited in UTF-16 units, the way Windows counts them, although the text is UTF-8.
    if (!part.empty()) {
      if (Utf16Length(part) > kMaxKeyNameChars)
        return Fail(ERROR_INVALID_PARAMETER, "registry: key name longer than " +
                                                 std::to_string(kMaxKeyNameChars) +
                                                 " characters");
      if (components->size() >= kMaxKeyDepth) return TooDeep(components->size() + 1);
      components->emplace_back(part);
    }
    pos = end + 1;
  }
  return ERROR_SUCCESS;
}

LONG CheckValueName(std::string_view name) {
  if (Utf16Length(name) > kMaxValueNameChars)
    return Fail(ERROR_INVALID_PARAMETER, "registry: value name longer than " +
                                             std::to_string(kMaxValueNameChars) +
                                             " characters");
  return ERROR_SUCCESS;
}

REGSAM NormalizeAccess(REGSAM sam) {
  // The generic and view-selector bits are removed first and their registry equivalents added
  // after, so a stored mask holds specific rights that Resolve can compare bit by bit.
  REGSAM out = sam & ~(kWow64Bits | kGenericRead | kGenericWrite | kGenericExecute |
                       kGenericAll | kMaximumAllowed);
  if (sam & (kGenericAll | kMaximumAllowed)) out |= KEY_ALL_ACCESS;
  if (sam & (kGenericRead | kGenericExecute)) out |= KEY_READ;
  if (sam & kGenericWrite) out |= KEY_WRITE;
  return out;
}

// Frees the record NewHandle gave to the handle table. It lives here because OpenKey is private to
// this file and must be deleted as its real type.
void DestroyOpenKey(void* open) { delete static_cast<OpenKey*>(open); }

Session::Session(Access access) {
  Store& store = Store::Get();
  // A read session shares the lock and therefore only notes whether the store is still current.
  // The other kind holds the lock alone and may refresh the store, which can change the
  // generation.
  if (access == Access::kRead) {
    shared_ = store.LockShared();
    read_ = true;
    current_ = store.Current();
    generation_ = store.generation();
  } else {
    lock_ = store.Lock();
    generation_ = store.Refresh();
  }
  // Read once under the lock, so every method of this session works with the same set of layers.
  systemPresent_ = store.SystemPresent();
}

// The order is the order of priority: Locate, listing and lookup all go through it, and the front
// entry is the one that shows. The user's hive takes part only under HKEY_CLASSES_ROOT.
std::vector<HiveId> Session::Layers(const View& view) const {
  std::vector<HiveId> layers;
  if (view.classes) layers.push_back(HiveId::User);
  layers.push_back(HiveId::Machine);
  if (systemPresent_) layers.push_back(HiveId::System);
  return layers;
}

Session::~Session() {
  // Transactions end before their connections go back to the store, so no reader is returned with
  // a snapshot open. The locks are members and are released after this body has run.
  for (Transaction& t : txns_) t.Rollback();
  for (int i = 0; i < kHiveCount; ++i)
    if (borrowed_[i] != nullptr) Store::Get().ReturnReader(static_cast<HiveId>(i), borrowed_[i]);
}

LONG Session::HiveOf(HiveId id, Hive** hive) {
  // A hive this call has begun on stays the one it reads, whatever appears
  // on disk meanwhile.
  if (Hive* begun = begun_[static_cast<int>(id)]) {
    *hive = begun;
    return ERROR_SUCCESS;
  }
  // A read session begins on every hive it reads.
  if (read_) return kRetryAlone;
  return Store::Get().Open(id, false, hive);
}

// Opens nothing and checks no hive, so it can run before Begin, which needs the view to know what
// to begin on.
LONG Session::RootView(HKEY root, View* view) {
  *view = View{};
  switch (root) {
    case HKEY_LOCAL_MACHINE:
      view->hive = HiveId::Machine;
      view->machine = systemPresent_;
      return ERROR_SUCCESS;
    case HKEY_CURRENT_USER:
      view->hive = HiveId::User;
      return ERROR_SUCCESS;
    case HKEY_CLASSES_ROOT:
      view->classes = true;
      return ERROR_SUCCESS;
    case HKEY_USERS:
      return Fail(ERROR_NOT_SUPPORTED, "registry: HKEY_USERS is not provided; use HKEY_CURRENT_USER");
    default:
      return Fail(ERROR_INVALID_HANDLE, "registry: not a predefined key");
  }
}

LONG Session::Resolve(HKEY key, REGSAM need, View* view, bool anyOf) {
  // A moved folder makes old keys invalid, which only the reset shows.
  if (!current_) return kRetryAlone;
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT ||
      key == HKEY_USERS) {
    if (LONG e = RootView(key, view)) return e;
  } else {
    // RegCloseKey may free the key's record meanwhile from another thread.
    std::unique_lock<std::mutex> keys(Store::Get().KeysMutex());
    auto* open = static_cast<OpenKey*>(HandleLookup(key, HandleKind::RegistryKey));
    if (open == nullptr) return Fail(ERROR_INVALID_HANDLE, "registry: not an open key");
    // Ids in the record belong to the store it was opened on; in another store the same number
    // could be a different key.
    if (open->generation != generation_)
      return Fail(ERROR_INVALID_HANDLE,
                  "registry: key belongs to a store that has since been closed");
    *view = open->view;
  }
  // With anyOf one of the needed rights is enough, otherwise all of them are required. A need of 0
  // skips the check.
  const REGSAM have = view->sam & need;
  if (need != 0 && (anyOf ? have == 0 : have != need))
    return Fail(ERROR_ACCESS_DENIED, "registry: key was not opened with the access this needs");
  return ERROR_SUCCESS;
}

// On success the handle table owns the record; if no handle is to be had it is freed here.
LONG Session::NewHandle(const View& view, HKEY* result) {
  auto* open = new (std::nothrow) OpenKey{view, generation_};
  if (open == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY, "registry: out of memory");
  const HANDLE h = HandleAllocate(HandleKind::RegistryKey, open);
  if (h == 0) {
    delete open;
    return Fail(ERROR_TOO_MANY_OPEN_FILES, "registry: handle table is full");
  }
  *result = h;
  return ERROR_SUCCESS;
}

LONG Session::BeginOne(HiveId id, bool write) {
  const int i = static_cast<int>(id);
  Transaction& t = txns_[i];
  // Beginning twice is harmless but does not upgrade: a hive first begun for reading stays so even
  // if write is asked for later. Begin for writing first when a call needs both.
  if (t.active()) return ERROR_SUCCESS;
  Hive* hive = nullptr;
  if (read_) {
    // A read session cannot write, reset or set up a store, so it gives the call back to be run by
    // a session that can.
    if (write || !current_ || !Store::Get().Settled(id)) return kRetryAlone;
    // Without a connection of its own (out of files, say) the read still
    // runs, on the hive's own connection.
    if (borrowed_[i] == nullptr && Store::Get().BorrowReader(id, &borrowed_[i]) != ERROR_SUCCESS)
      return kRetryAlone;
    hive = borrowed_[i];
  } else if (LONG e = Store::Get().Open(id, write, &hive)) {
    return e;
  }
  if (LONG e = t.Begin(hive, write)) return e;
  // Recorded only after the transaction has started; from here on HiveOf returns this connection.
  // A borrowed reader whose Begin failed is still in borrowed_ and goes back in the destructor.
  begun_[i] = hive;
  return ERROR_SUCCESS;
}

LONG Session::Begin(const View& view, bool write) {
  if (!view.merged()) return BeginOne(view.hive, write);
  // Machine before user, so two processes take the locks in the same order;
  // the machine-wide hive is only ever read.
  // A change through HKEY_CLASSES_ROOT goes to the user's hive only where
  // the key already lives there, so a user hive that does not exist (or
  // cannot be written) is only read: the change then lands in the machine
  // hive without making the user's store.
  if (LONG e = BeginOne(HiveId::Machine, write)) return e;
  if (view.classes)
    if (LONG e = BeginOne(HiveId::User, write && Store::Get().Writable(HiveId::User))) return e;
  if (systemPresent_) return BeginOne(HiveId::System, false);
  return ERROR_SUCCESS;
}

// For work that may touch any root. The order is the one Begin uses, so the two cannot block each
// other by taking the locks the other way round.
LONG Session::BeginBoth(bool write) {
  if (LONG e = BeginOne(HiveId::Machine, write)) return e;
  if (LONG e = BeginOne(HiveId::User, write)) return e;
  if (systemPresent_) return BeginOne(HiveId::System, false);
  return ERROR_SUCCESS;
}

LONG Session::Commit() {
  // Each hive commits on its own, in array order. The first failure ends the loop, and the
  // destructor rolls back the transactions still open.
  for (Transaction& t : txns_)
    if (LONG e = t.Commit()) return e;
  return ERROR_SUCCESS;
}

// Lists each hive that holds the view's key, highest priority first. A plain view gives exactly
// one entry or ERROR_KEY_DELETED. A merged view may give several, and an empty list with success
// when its root has nothing stored yet, so callers must test before using front().
LONG Session::Locate(const View& view, std::vector<Location>* where) {
  where->clear();
  if (!view.merged()) {
    Hive* hive = nullptr;
    if (LONG e = HiveOf(view.hive, &hive)) return e;
    bool exists = false;
    if (LONG e = hive->KeyExists(view.id, &exists)) return e;
    if (!exists) return Fail(ERROR_KEY_DELETED, "registry: key was deleted");
    where->push_back({view.hive, hive, view.id});
    return ERROR_SUCCESS;
  }
  const std::vector<std::string> full = FullPath(view);
  for (HiveId id : Layers(view)) {
    Hive* hive = nullptr;
    if (LONG e = HiveOf(id, &hive)) return e;
    KeyId key = kNoKey;
    std::size_t reached = 0;
    if (LONG e = Walk(*hive, kRootKey, full, &key, &reached)) return e;
    // Only a full match counts; a hive that has just the upper part of the path is skipped.
    if (reached == full.size()) where->push_back({id, hive, key});
  }
  if (where->empty() && !view.path.empty())
    return Fail(ERROR_KEY_DELETED, "registry: key was deleted");
  return ERROR_SUCCESS;
}

LONG Session::OpenSub(const View& view, std::span<const std::string> components, View* sub) {
  std::vector<Location> where;
  if (view.merged() && !components.empty()) {
    // The sub-key first: found in a hive, its parent exists there too, so
    // the parent's own walk is needed only to tell a deleted parent from a
    // missing sub-key.
    *sub = view;
    sub->path.insert(sub->path.end(), components.begin(), components.end());
    std::vector<Location> found;
    const LONG e = Locate(*sub, &found);
    // Success returns here too. The path is not empty, so a key missing from all layers shows up
    // as ERROR_KEY_DELETED, which the next two lines sort into parent gone or sub-key not found.
    if (e != static_cast<LONG>(ERROR_KEY_DELETED)) return e;
    if (LONG pe = Locate(view, &where)) return pe;
    return Fail(ERROR_FILE_NOT_FOUND, "registry: key not found");
  }
  if (LONG e = Locate(view, &where)) return e;
  *sub = view;
  if (components.empty()) return ERROR_SUCCESS;
  KeyId id = kNoKey;
  std::size_t reached = 0;
  if (LONG e = Walk(*where.front().hive, view.id, components, &id, &reached)) return e;
  if (reached != components.size()) return Fail(ERROR_FILE_NOT_FOUND, "registry: key not found");
  sub->id = id;
  return ERROR_SUCCESS;
}

// Opens the key if it exists and makes what is missing otherwise. cls is used only for a key made
// here; an existing one keeps its class. *created tells whether the key was new to the whole view,
// not just to the hive written.
LONG Session::CreateSub(const View& view, std::span<const std::string> components,
                        std::string_view cls, View* sub, bool* created) {
  if (Utf16Length(cls) > kMaxClassChars)
    return Fail(ERROR_INVALID_PARAMETER, "registry: key class longer than " +
                                             std::to_string(kMaxClassChars) + " characters");
  std::vector<Location> where;
  if (LONG e = Locate(view, &where)) return e;
  *sub = view;
  *created = false;
  if (!view.merged()) {
    Hive& hive = *where.front().hive;
    std::size_t depth = 0;
    if (LONG e = hive.KeyDepth(view.id, &depth)) return e;
    // Checked before anything is made. A parent at depth 3 with two components gives 5, the depth
    // of the deepest new key.
    if (depth + components.size() > kMaxKeyDepth) return TooDeep(depth + components.size());
    KeyId id = kNoKey;
    std::size_t reached = 0;
    if (LONG e = Walk(hive, view.id, components, &id, &reached)) return e;
    if (reached < components.size()) {
      if (LONG e = CreateRest(hive, id, components, reached, cls, &id)) return e;
      *created = true;
    }
    sub->id = id;
    return ERROR_SUCCESS;
  }

  const std::vector<std::string> full = FullPath(view, components);
  // Counts Software\Classes as well, so keys under HKEY_CLASSES_ROOT have two levels fewer to use.
  if (full.size() > kMaxKeyDepth) return TooDeep(full.size());
  Hive* hives[kHiveCount] = {};
  KeyId ids[kHiveCount] = {};
  std::size_t reach[kHiveCount] = {};
  bool anywhere = false;
  // All layers are walked before anything is written, because the choice of hive and *created both
  // depend on the state before the change.
  for (HiveId layer : Layers(view)) {
    const int i = static_cast<int>(layer);
    if (LONG e = HiveOf(layer, &hives[i])) return e;
    if (LONG e = Walk(*hives[i], kRootKey, full, &ids[i], &reach[i])) return e;
    anywhere = anywhere || reach[i] == full.size();
  }
  const int user = static_cast<int>(HiveId::User);
  const int machine = static_cast<int>(HiveId::Machine);
  const std::size_t base = BaseLength(view);
  // Counts matched components beyond Software\Classes. For .txt\shell, a user hive with .txt gives
  // 3 - 2 = 1 and a machine hive without it 2 - 2 = 0, so the user's hive is chosen below; on a
  // tie the machine hive stays. The test also keeps the unsigned subtraction from wrapping.
  auto below = [&](int i) { return reach[i] > base ? reach[i] - base : 0; };
  // The machine-wide hive is never written: a key that only it holds is
  // made in the machine hive, over it.
  int target = machine;
  if (view.classes) {
    if (reach[user] == full.size()) {
      target = user;
    } else if (reach[machine] == full.size()) {
      target = machine;
    } else if (below(user) > below(machine)) {
      target = user;  // the nearest existing ancestor is the user's own
    }
  }
  KeyId id = ids[target];
  // Also runs for a key that exists in another layer but not in the target, which puts a key of
  // the same path over it; *created is then false.
  if (reach[target] < full.size()) {
    if (LONG e = CreateRest(*hives[target], id, full, reach[target], cls, &id)) return e;
  }
  *created = !anywhere;
  sub->path.insert(sub->path.end(), components.begin(), components.end());
  return ERROR_SUCCESS;
}

// Deletes from one hive: the first layer that holds the key. The same key in a lower layer is left
// alone and shows through afterwards.
LONG Session::DeleteKey(const View& view, std::span<const std::string> components, bool tree) {
  std::vector<Location> where;
  if (LONG e = Locate(view, &where)) return e;
  const bool isRoot = view.merged() ? view.path.empty() && components.empty()
                                   : view.id == kRootKey && components.empty();
  // A root may be emptied with tree but not removed.
  if (isRoot && !tree) return Fail(ERROR_ACCESS_DENIED, "registry: a root cannot be deleted");

  Location target;
  if (view.merged()) {
    View sub = view;
    sub.path.insert(sub.path.end(), components.begin(), components.end());
    std::vector<Location> found;
    const LONG e = Locate(sub, &found);
    // An empty list is the merged root with nothing stored, so there is nothing to delete.
    if (e == static_cast<LONG>(ERROR_KEY_DELETED) || (e == ERROR_SUCCESS && found.empty()))
      return Fail(ERROR_FILE_NOT_FOUND, "registry: key not found");
    if (e != ERROR_SUCCESS) return e;
    target = found.front();
    if (target.hiveId == HiveId::System) return ReadOnlySystem();
  } else {
    target = where.front();
    std::size_t reached = 0;
    if (LONG e = Walk(*target.hive, view.id, components, &target.id, &reached)) return e;
    if (reached != components.size()) return Fail(ERROR_FILE_NOT_FOUND, "registry: key not found");
  }
  // Without components the view's own key stays and only what is below it goes, so the handle it
  // came from remains valid.
  if (tree) return target.hive->DeleteTree(target.id, components.empty());
  bool hasChildren = false;
  // Hive::DeleteKey removes a single key and leaves it to the caller to see that it is a leaf.
  if (LONG e = target.hive->HasChildren(target.id, &hasChildren)) return e;
  if (hasChildren)
    return Fail(ERROR_ACCESS_DENIED, "registry: key has sub-keys; delete them first");
  return target.hive->DeleteKey(target.id);
}

LONG Session::ListKeys(const View& view, std::vector<KeyEntry>* keys) {
  std::vector<Location> where;
  if (LONG e = Locate(view, &where)) return e;
  keys->clear();
  // Layers are merged in order of priority, with the result so far as the first list, so a name
  // found in several hives appears once, from the highest.
  for (const Location& loc : where) {
    std::vector<KeyEntry> more;
    if (LONG e = loc.hive->ListChildren(loc.id, &more)) return e;
    *keys = MergeSorted(std::move(*keys), std::move(more),
                        [](const KeyEntry& k) -> const std::string& { return k.fold; });
  }
  return ERROR_SUCCESS;
}

LONG Session::ListValues(const View& view, std::vector<ListedValue>* values) {
  std::vector<Location> where;
  if (LONG e = Locate(view, &where)) return e;
  values->clear();
  for (const Location& loc : where) {
    std::vector<ValueEntry> raw;
    // Lists without data; each entry keeps its location so that ReadData can fetch the bytes from
    // the hive the value was seen in.
    if (LONG e = loc.hive->ListValues(loc.id, false, &raw)) return e;
    std::vector<ListedValue> more;
    more.reserve(raw.size());
    for (ValueEntry& v : raw) more.push_back({std::move(v), loc});
    *values = MergeSorted(std::move(*values), std::move(more),
                          [](const ListedValue& v) -> const std::string& { return v.value.fold; });
  }
  return ERROR_SUCCESS;
}

LONG Session::ReadKey(const View& view, KeyEntry* key) {
  std::vector<Location> where;
  if (LONG e = Locate(view, &where)) return e;
  *key = KeyEntry{};
  if (where.empty()) return ERROR_SUCCESS;  // merged root with no Classes anywhere yet
  return where.front().hive->ReadKey(where.front().id, key);
}

LONG Session::GetValue(const View& view, std::string_view name, bool withData, bool* found,
                       ValueEntry* value) {
  std::vector<Location> where;
  if (LONG e = Locate(view, &where)) return e;
  // Folded once for all layers. The first layer that has the value answers, even when a lower one
  // holds a different value under the same name.
  const std::string fold = FoldName(name);
  *found = false;
  for (const Location& loc : where) {
    if (LONG e = loc.hive->GetValue(loc.id, fold, withData, found, value)) return e;
    if (*found) return ERROR_SUCCESS;
  }
  return ERROR_SUCCESS;
}

// Uses the hive pointer stored in the entry, so it must be called in the session that made the
// list, while its transactions are open.
LONG Session::ReadData(const ListedValue& listed, std::vector<BYTE>* data) {
  bool found = false;
  ValueEntry v;
  if (LONG e = listed.where.hive->GetValue(listed.where.id, listed.value.fold, true, &found, &v))
    return e;
  if (!found) return Fail(ERROR_FILE_NOT_FOUND, "registry: value not found");
  *data = std::move(v.data);
  return ERROR_SUCCESS;
}

// Finds the hive and key a value is to be written to: the highest layer holding the key, unless
// that is the System hive.
LONG Session::WriteTarget(const View& view, Location* target) {
  std::vector<Location> where;
  if (LONG e = Locate(view, &where)) return e;
  if (!where.empty() && where.front().hiveId != HiveId::System) {
    *target = where.front();
    return ERROR_SUCCESS;
  }
  // The merged root before anything was registered, or a key only the
  // machine-wide hive holds: values land where a new key would go.
  View created;
  bool isNew = false;
  if (LONG e = CreateSub(view, {}, {}, &created, &isNew)) return e;
  // Looked up again because the key just made, in a hive above the System one, now comes first in
  // the list.
  if (LONG e = Locate(view, &where)) return e;
  if (where.empty() || where.front().hiveId == HiveId::System)
    return Fail(ERROR_CANTWRITE, "registry: cannot create the key to write in");
  *target = where.front();
  return ERROR_SUCCESS;
}

LONG Session::SetValue(const View& view, std::string_view name, DWORD type,
                       std::span<const BYTE> data) {
  if (LONG e = CheckValueName(name)) return e;
  // Checked for every writer, so AppendValue can count on four bytes when it exports one.
  if (type == REG_DWORD && data.size() != sizeof(DWORD))
    return Fail(ERROR_INVALID_PARAMETER, "registry: a REG_DWORD value takes exactly 4 bytes");
  const std::vector<BYTE> stored = WithTerminator(type, data);
  // Measured after the terminator was added: text of exactly the limit without its NUL is one byte
  // too long.
  if (stored.size() > kMaxValueDataBytes)
    return Fail(ERROR_INVALID_PARAMETER, "registry: value data larger than " +
                                             std::to_string(kMaxValueDataBytes) + " bytes");
  Location target;
  if (LONG e = WriteTarget(view, &target)) return e;
  return target.hive->SetValue(target.id, name, type, stored);
}

LONG Session::DeleteValue(const View& view, std::string_view name, bool* found) {
  std::vector<Location> where;
  if (LONG e = Locate(view, &where)) return e;
  const std::string fold = FoldName(name);
  *found = false;
  // Through the merged view the value goes from the hive it is seen in.
  for (const Location& loc : where) {
    if (loc.hiveId == HiveId::System) {
      ValueEntry seen;
      // Only looks, since this hive is not written: a value seen here is refused, with *found left
      // true. Reaching this layer means that no higher one had the value.
      if (LONG e = loc.hive->GetValue(loc.id, fold, false, found, &seen)) return e;
      if (*found) return ReadOnlySystem();
      continue;
    }
    if (LONG e = loc.hive->DeleteValue(loc.id, fold, found)) return e;
    if (*found) return ERROR_SUCCESS;
  }
  return ERROR_SUCCESS;
}

}  // namespace kelvor::registry::detail
