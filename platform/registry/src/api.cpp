// The Win32-shaped entry points. Each call is one Session: it takes the
// store's lock, validates the handle and its rights, and runs its reads or
// its change inside the session's transactions.
#include <algorithm>
#include <cstring>
#include <vector>

#include <kernel/handles.h>
#include <registry/registry.h>

#include "fold.h"
#include "session.h"
#include "status.h"
#include "store.h"

using namespace kelvor::registry::detail;

namespace {

// Name buffers are sized in bytes with room for the terminator. On success
// the size becomes the length without the terminator, as Windows returns it;
// when the buffer is too small the callers set it to the size needed with
// the terminator, so a caller can retry with exactly that.
[[nodiscard]] bool NameFits(const std::string& name, DWORD size) { return name.size() < size; }

// Callers check NameFits first, because the copy has no bound of its own: it writes name.size() +
// 1 bytes. "Run" needs a buffer of 4, and *size comes back as 3.
void PutName(const std::string& name, LPSTR buffer, DWORD* size) {
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  *size = static_cast<DWORD>(name.size());
}

// Copies the two halves bytewise, low one first, so out needs room for 8 bytes but no particular
// alignment. 0x01D9000000000005 becomes {0x00000005, 0x01D90000}.
void PutFileTime(void* out, std::int64_t filetime) {
  // FILETIME is {low DWORD, high DWORD}.
  const auto u = static_cast<std::uint64_t>(filetime);
  const DWORD parts[2] = {static_cast<DWORD>(u & 0xFFFFFFFFu), static_cast<DWORD>(u >> 32)};
  std::memcpy(out, parts, sizeof(parts));
}

const char* NameOrDefault(LPCSTR name) { return name != nullptr ? name : ""; }

// Fills a query's outputs from a value found with its data (or with only its
// size when data is null).
LONG ReturnValue(const ValueEntry& v, DWORD* type, BYTE* data, DWORD* dataSize) {
  // The type is filled in before the size is checked, so a caller that gets ERROR_MORE_DATA still
  // learns it.
  if (type != nullptr) *type = v.type;
  if (dataSize == nullptr) return ERROR_SUCCESS;
  const auto size = static_cast<DWORD>(v.size);
  // With a buffer, *dataSize is read as its capacity; without one the incoming number is ignored.
  // For a 10-byte value a capacity of 4 gives ERROR_MORE_DATA and 10, a capacity of 16 copies 10
  // bytes and gives 10, and null data just gives 10.
  if (data != nullptr) {
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size != 0) std::memcpy(data, v.data.data(), size);
  }
  *dataSize = size;
  return ERROR_SUCCESS;
}

// Rights a deletion through a handle needs: either the right to delete or the
// right to change the key's structure; a read-only key may not delete.
constexpr REGSAM kDeleteRights = kDeleteRight | KEY_CREATE_SUB_KEY;

}  // namespace

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM sam, HKEY* result) {
  return GuardMemory([&]() -> LONG {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    return ReadCall([&](Session& s) -> LONG {
      View parent;
      // A required mask of 0 demands no right of the parent, so a key opened with few rights can
      // still be the start of a path.
      if (LONG e = s.Resolve(key, 0, &parent)) return e;
      std::vector<std::string> parts;
      if (LONG e = SplitPath(subKey, &parts)) return e;
      if (LONG e = s.Begin(parent, false)) return e;
      View sub;
      if (LONG e = s.OpenSub(parent, parts, &sub)) return e;
      // The new handle's rights come from sam alone, not from the parent's, and must be in the
      // view before NewHandle makes a handle from it.
      sub.sam = NormalizeAccess(sam);
      return s.NewHandle(sub, result);
    });
  });
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR cls, DWORD options,
                     REGSAM sam, void* /*security*/, HKEY* result, DWORD* disposition) {
  return GuardMemory([&]() -> LONG {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    if (options != REG_OPTION_NON_VOLATILE)
      return Fail(ERROR_NOT_SUPPORTED, "registry: only non-volatile keys are provided");
    Session s;
    View parent;
    // KEY_CREATE_SUB_KEY is demanded even if the path turns out to exist, since that is known only
    // once CreateSub has looked inside the transaction.
    if (LONG e = s.Resolve(key, KEY_CREATE_SUB_KEY, &parent)) return e;
    std::vector<std::string> parts;
    if (LONG e = SplitPath(subKey, &parts)) return e;
    if (LONG e = s.Begin(parent, true)) return e;
    View sub;
    bool created = false;
    if (LONG e = s.CreateSub(parent, parts, cls != nullptr ? cls : "", &sub, &created)) return e;
    // Committing first means a handle is given out only for a key that is stored. Should NewHandle
    // then fail, the key stays, and a repeated call finds it and reports REG_OPENED_EXISTING_KEY.
    if (LONG e = s.Commit()) return e;
    sub.sam = NormalizeAccess(sam);
    if (LONG e = s.NewHandle(sub, result)) return e;
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LONG RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT ||
      key == HKEY_USERS)
    return ERROR_SUCCESS;
  // No call may be reading the key's record while it goes. The keys' mutex
  // does that without allocating, so closing never fails for want of memory and
  // never leaves a key open for good.
  std::lock_guard<std::mutex> lock(Store::Get().KeysMutex());
  // Release and destruction both happen under the lock, in this order: the number must stop
  // leading to the record before the record goes. Null means the number is no open registry key,
  // such as one already closed, and nothing is destroyed.
  void* open = kelvor::HandleRelease(key, kelvor::HandleKind::RegistryKey);
  if (open == nullptr) return ERROR_INVALID_HANDLE;
  DestroyOpenKey(open);
  return ERROR_SUCCESS;
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
  return GuardMemory([&]() -> LONG {
    // A buffer without a size is refused because nothing says how much fits. Both type and
    // dataSize may be null; the call then only tells whether the value exists.
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr))
      return ERROR_INVALID_PARAMETER;
    return ReadCall([&](Session& s) -> LONG {
      View view;
      if (LONG e = s.Resolve(key, KEY_QUERY_VALUE, &view)) return e;
      if (LONG e = s.Begin(view, false)) return e;
      bool found = false;
      ValueEntry v;
      // The data is loaded only when there is a buffer for it. For a size query v carries the type
      // and size, which is all that ReturnValue uses when data is null.
      if (LONG e = s.GetValue(view, NameOrDefault(valueName), data != nullptr, &found, &v)) return e;
      if (!found) return ERROR_FILE_NOT_FOUND;
      return ReturnValue(v, type, data, dataSize);
    });
  });
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD dataSize) {
  return GuardMemory([&]() -> LONG {
    // Null data with size 0 is accepted and goes on as an empty span. The rules of the type still
    // hold: a REG_SZ given this way gains its terminator, and a REG_DWORD is refused for not
    // having 4 bytes.
    if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
    Session s;
    View view;
    if (LONG e = s.Resolve(key, KEY_SET_VALUE, &view)) return e;
    if (LONG e = s.Begin(view, true)) return e;
    if (LONG e = s.SetValue(view, NameOrDefault(valueName), type,
                            std::span<const BYTE>(data, data != nullptr ? dataSize : 0)))
      return e;
    return s.Commit();
  });
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
  return GuardMemory([&]() -> LONG {
    Session s;
    View view;
    if (LONG e = s.Resolve(key, KEY_SET_VALUE, &view)) return e;
    if (LONG e = s.Begin(view, true)) return e;
    bool found = false;
    if (LONG e = s.DeleteValue(view, NameOrDefault(valueName), &found)) return e;
    // Returning before Commit is enough here: with no such value there is no change to store.
    if (!found) return ERROR_FILE_NOT_FOUND;
    return s.Commit();
  });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  return GuardMemory([&]() -> LONG {
    // Null is refused here, while RegDeleteTreeA takes it to mean the key itself.
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    Session s;
    View view;
    if (LONG e = s.Resolve(key, kDeleteRights, &view, true)) return e;
    std::vector<std::string> parts;
    if (LONG e = SplitPath(subKey, &parts)) return e;
    if (LONG e = s.Begin(view, true)) return e;
    // The last argument sets this call apart from the one in RegDeleteTreeA: false refuses a key
    // that still has sub-keys, true takes everything below it along.
    if (LONG e = s.DeleteKey(view, parts, false)) return e;
    return s.Commit();
  });
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  return GuardMemory([&]() -> LONG {
    Session s;
    View view;
    if (LONG e = s.Resolve(key, kDeleteRights, &view, true)) return e;
    std::vector<std::string> parts;
    // The path is split before the transaction begins because an empty list changes the rights
    // needed: it means the handle's own key is to be emptied.
    if (LONG e = SplitPath(subKey, &parts)) return e;
    // Emptying the key itself removes its values too.
    if (parts.empty() && (view.sam & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
    if (LONG e = s.Begin(view, true)) return e;
    if (LONG e = s.DeleteKey(view, parts, true)) return e;
    return s.Commit();
  });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved,
                   LPSTR cls, DWORD* clsSize, void* lastWrite) {
  return GuardMemory([&]() -> LONG {
    if (name == nullptr || nameSize == nullptr || reserved != nullptr ||
        (cls != nullptr && clsSize == nullptr))
      return ERROR_INVALID_PARAMETER;
    return ReadCall([&](Session& s) -> LONG {
      View view;
      if (LONG e = s.Resolve(key, KEY_ENUMERATE_SUB_KEYS, &view)) return e;
      if (LONG e = s.Begin(view, false)) return e;
      std::vector<KeyEntry> keys;
      // The list is read anew on each call, so index is a position in the present state, not in a
      // snapshot. With A, B and C, deleting A after reading index 0 makes index 1 answer C and
      // skips B; a caller that deletes as it goes should keep asking for index 0 or walk from the
      // end.
      if (LONG e = s.ListKeys(view, &keys)) return e;
      if (index >= keys.size()) return ERROR_NO_MORE_ITEMS;
      const KeyEntry& k = keys[index];
      // Both buffers are checked before either is written, so one ERROR_MORE_DATA reports every
      // size that was too small and leaves the buffers as they were.
      const bool nameOk = NameFits(k.name, *nameSize);
      const bool clsOk = cls == nullptr || NameFits(k.cls, *clsSize);
      if (!nameOk || !clsOk) {
        if (!nameOk) *nameSize = static_cast<DWORD>(k.name.size() + 1);
        if (!clsOk) *clsSize = static_cast<DWORD>(k.cls.size() + 1);
        return ERROR_MORE_DATA;
      }
      PutName(k.name, name, nameSize);
      if (cls != nullptr) PutName(k.cls, cls, clsSize);
      if (lastWrite != nullptr) PutFileTime(lastWrite, k.written);
      return ERROR_SUCCESS;
    });
  });
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize) {
  return GuardMemory([&]() -> LONG {
    if (name == nullptr || nameSize == nullptr || reserved != nullptr ||
        (data != nullptr && dataSize == nullptr))
      return ERROR_INVALID_PARAMETER;
    return ReadCall([&](Session& s) -> LONG {
      View view;
      if (LONG e = s.Resolve(key, KEY_QUERY_VALUE, &view)) return e;
      if (LONG e = s.Begin(view, false)) return e;
      std::vector<ListedValue> values;
      if (LONG e = s.ListValues(view, &values)) return e;
      if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
      ListedValue& v = values[index];
      if (!NameFits(v.value.name, *nameSize)) {
        *nameSize = static_cast<DWORD>(v.value.name.size() + 1);
        // The data size is reported along with the name size, so that the caller can enlarge both
        // buffers before one retry.
        if (dataSize != nullptr) *dataSize = static_cast<DWORD>(v.value.size);
        return ERROR_MORE_DATA;
      }
      // The name is delivered before the data is checked. After an ERROR_MORE_DATA caused by the
      // data, *nameSize already holds the name's length, so a retry must set it back to the
      // buffer's capacity.
      PutName(v.value.name, name, nameSize);
      // Listing gives sizes, and the data is read only when it will fit. Otherwise v.value.data
      // stays unread, and ReturnValue, comparing the same two sizes, answers ERROR_MORE_DATA
      // before it would copy. The two comparisons must stay in step.
      if (data != nullptr && *dataSize >= v.value.size)
        if (LONG e = s.ReadData(v, &v.value.data)) return e;
      return ReturnValue(v.value, type, data, dataSize);
    });
  });
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR cls, DWORD* clsSize, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values,
                      DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD* securityDescriptor,
                      void* lastWrite) {
  return GuardMemory([&]() -> LONG {
    if (reserved != nullptr || (cls != nullptr && clsSize == nullptr))
      return ERROR_INVALID_PARAMETER;
    return ReadCall([&](Session& s) -> LONG {
      View view;
      if (LONG e = s.Resolve(key, KEY_QUERY_VALUE, &view)) return e;
      if (LONG e = s.Begin(view, false)) return e;
      KeyEntry self;
      // The key, its sub-keys and its values are read in one session, so the counts and maxima
      // describe the same state.
      if (LONG e = s.ReadKey(view, &self)) return e;
      std::vector<KeyEntry> keys;
      if (LONG e = s.ListKeys(view, &keys)) return e;
      std::vector<ListedValue> vals;
      if (LONG e = s.ListValues(view, &vals)) return e;

      // Name lengths are in bytes of UTF-8 without the terminator: what an
      // 8-bit caller must allocate (plus one) to enumerate.
      std::size_t longestKey = 0;
      std::size_t longestClass = 0;
      // Bytes, not characters, are compared: of "Run" and "Größe" the second wins with 7 bytes, so
      // a caller needs a buffer of 8. Without sub-keys both maxima stay 0.
      for (const KeyEntry& k : keys) {
        longestKey = std::max(longestKey, k.name.size());
        longestClass = std::max(longestClass, k.cls.size());
      }
      std::size_t longestName = 0;
      std::size_t largest = 0;
      for (const ListedValue& v : vals) {
        longestName = std::max(longestName, v.value.name.size());
        largest = std::max(largest, v.value.size);
      }
      // These are written before the class buffer is checked, so they are valid even when the call
      // ends in ERROR_MORE_DATA.
      if (subKeys != nullptr) *subKeys = static_cast<DWORD>(keys.size());
      if (maxSubKeyLen != nullptr) *maxSubKeyLen = static_cast<DWORD>(longestKey);
      if (maxClassLen != nullptr) *maxClassLen = static_cast<DWORD>(longestClass);
      if (values != nullptr) *values = static_cast<DWORD>(vals.size());
      if (maxValueNameLen != nullptr) *maxValueNameLen = static_cast<DWORD>(longestName);
      if (maxValueLen != nullptr) *maxValueLen = static_cast<DWORD>(largest);
      if (securityDescriptor != nullptr) *securityDescriptor = 0;
      if (lastWrite != nullptr) PutFileTime(lastWrite, self.written);
      if (cls != nullptr) {
        // The meaning of *clsSize depends on the buffer. For a class of 5 bytes, a buffer of 5
        // fails and reports 6, terminator included; with no buffer the call succeeds and reports
        // 5.
        if (!NameFits(self.cls, *clsSize)) {
          *clsSize = static_cast<DWORD>(self.cls.size() + 1);
          return ERROR_MORE_DATA;
        }
        PutName(self.cls, cls, clsSize);
      } else if (clsSize != nullptr) {
        *clsSize = static_cast<DWORD>(self.cls.size());
      }
      return ERROR_SUCCESS;
    });
  });
}

LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD /*dataSize*/) {
  return GuardMemory([&]() -> LONG {
    // As on Windows the size is ignored: the default value gets the whole
    // string with its terminator.
    if (type != REG_SZ || data == nullptr) return ERROR_INVALID_PARAMETER;
    Session s;
    View parent;
    std::vector<std::string> parts;
    // The path is split before Resolve because it decides the right to ask for: the key's own
    // default value takes KEY_SET_VALUE, a path below it KEY_CREATE_SUB_KEY, even if the sub-key
    // exists already.
    if (LONG e = SplitPath(subKey, &parts)) return e;
    if (LONG e = s.Resolve(key, parts.empty() ? KEY_SET_VALUE : KEY_CREATE_SUB_KEY, &parent))
      return e;
    if (LONG e = s.Begin(parent, true)) return e;
    View sub;
    bool created = false;
    // Creating the key and setting its value share one transaction, so no other process sees a new
    // key that still lacks its value.
    if (LONG e = s.CreateSub(parent, parts, "", &sub, &created)) return e;
    const auto* bytes = reinterpret_cast<const BYTE*>(data);
    // The terminator is stored too: "abc" becomes 4 bytes.
    if (LONG e = s.SetValue(sub, "", REG_SZ, std::span<const BYTE>(bytes, std::strlen(data) + 1)))
      return e;
    return s.Commit();
  });
}

LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, LONG* dataSize) {
  return GuardMemory([&]() -> LONG {
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    return ReadCall([&](Session& s) -> LONG {
      View parent;
      std::vector<std::string> parts;
      if (LONG e = SplitPath(subKey, &parts)) return e;
      // A path below the key demands no right of the handle, as in RegOpenKeyExA; only reading the
      // key's own default value takes KEY_QUERY_VALUE.
      if (LONG e = s.Resolve(key, parts.empty() ? KEY_QUERY_VALUE : 0, &parent)) return e;
      if (LONG e = s.Begin(parent, false)) return e;
      View sub;
      if (LONG e = s.OpenSub(parent, parts, &sub)) return e;
      bool found = false;
      ValueEntry v;
      if (LONG e = s.GetValue(sub, "", true, &found, &v)) return e;
      if (!found) {
        // An unset default value reads as an empty string.
        v.type = REG_SZ;
        // One zero byte is the empty string with its terminator, so the caller sees a size of 1,
        // not 0.
        v.data = {0};
        v.size = 1;
      }
      // The type is checked before the outputs, so a default value that is not a string fails even
      // when the caller passes no dataSize.
      if (v.type != REG_SZ && v.type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
      if (dataSize == nullptr) return ERROR_SUCCESS;
      // Checked before the conversion to DWORD, where -1 would turn into 4294967295 and pass for a
      // huge buffer.
      if (*dataSize < 0) return ERROR_INVALID_PARAMETER;
      DWORD size = static_cast<DWORD>(*dataSize);
      // ReturnValue works on a DWORD, so a local copy stands in for the caller's LONG and is
      // written back on failure too, which is how the needed size gets out.
      const LONG rc = ReturnValue(v, nullptr, reinterpret_cast<BYTE*>(data), &size);
      *dataSize = static_cast<LONG>(size);
      return rc;
    });
  });
}

namespace kelvor::registry {

void ResetStore() {
  // The session is held for its lock, so no other call is using the connections while they are
  // closed.
  Session s;
  detail::Store::Get().Reset();
}

std::string LastErrorDetail() { return detail::LastDetail(); }

LONG IncrementDword(HKEY key, LPCSTR valueName, LONG delta, DWORD* newValue) {
  return GuardMemory([&]() -> LONG {
    Session s;
    View view;
    if (LONG e = s.Resolve(key, KEY_QUERY_VALUE | KEY_SET_VALUE, &view)) return e;
    // The write transaction starts before the value is read. Otherwise two processes could both
    // read 7, both store 8, and lose one of the increments.
    if (LONG e = s.Begin(view, true)) return e;
    const char* name = NameOrDefault(valueName);
    bool found = false;
    ValueEntry v;
    if (LONG e = s.GetValue(view, name, true, &found, &v)) return e;
    DWORD current = 0;
    if (found) {
      // The size is checked as well as the type, because the copy below takes exactly 4 bytes from
      // the stored data.
      if (v.type != REG_DWORD || v.data.size() != sizeof(DWORD))
        return Fail(ERROR_INVALID_DATA, "registry: value to increment is not a REG_DWORD");
      std::memcpy(&current, v.data.data(), sizeof(DWORD));
    }
    // Adding as unsigned keeps overflow well defined: delta -1 becomes 0xFFFFFFFF, so 5 turns into
    // 4 and 0 into 0xFFFFFFFF.
    const DWORD next = current + static_cast<DWORD>(delta);  // wraps like the 32-bit counter it is
    BYTE bytes[sizeof(DWORD)];
    std::memcpy(bytes, &next, sizeof(DWORD));
    if (LONG e = s.SetValue(view, name, REG_DWORD, bytes)) return e;
    if (LONG e = s.Commit()) return e;
    // Set only after the commit, so a failed call leaves *newValue untouched.
    if (newValue != nullptr) *newValue = next;
    return ERROR_SUCCESS;
  });
}

}  // namespace kelvor::registry
