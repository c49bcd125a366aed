// The registry: hives HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, each a SQLite
// database; HKEY_CLASSES_ROOT is the merged view of both hives'
// Software\Classes (the user's wins on read; writes go where the key already
// lives, else to the machine hive). Key and value names are case-insensitive
// and case-preserving. Every change is one transaction, so a killed process
// leaves either the old or the new state and concurrent writers lose nothing.
//
// The store's folder: $KELVOR_REGISTRY_DIR when set, else the machine hive
// under $XDG_DATA_HOME/kelvor (default ~/.local/share/kelvor) and the user
// hive under $XDG_CONFIG_HOME/kelvor (default ~/.config/kelvor).
//
// Beneath them lies the machine-wide hive that an installed package writes,
// machine.db in $KELVOR_SYSTEM_REGISTRY_DIR (else the build's folder,
// /var/lib/kelvor by default; none when only KELVOR_REGISTRY_DIR is set, so
// such a store stays to itself). HKEY_LOCAL_MACHINE shows the machine hive
// over it and HKEY_CLASSES_ROOT the user's, the machine's and its
// Software\Classes; it is only read (what only it holds cannot be deleted:
// ERROR_ACCESS_DENIED). KELVOR_REGISTRY_SCOPE=system makes it the machine
// hive itself, for installers; it is then written with a rollback journal
// so that readers need no write access beside it.
//
// Reading a hive whose file does not exist sees it empty and creates
// nothing; a file that cannot be written is read as it is and refuses
// changes (ERROR_ACCESS_DENIED). A process that ends checkpoints its hives'
// logs into their database files, and logs are checkpointed as they grow.
//
// Strings are UTF-8. Results are ERROR_* codes (kernel/errors.h);
// ERROR_SUCCESS is 0. Keys opened here are handles of kind RegistryKey and
// belong to the caller until RegCloseKey. Thread-safe; a forked child may
// use the registry too (it opens connections of its own).
//
// Details of this implementation:
// - Rights: a key refuses what its access mask does not grant
//   (ERROR_ACCESS_DENIED): queries and enumeration of values need
//   KEY_QUERY_VALUE, sub-key enumeration KEY_ENUMERATE_SUB_KEYS, changing
//   values KEY_SET_VALUE, creating sub-keys KEY_CREATE_SUB_KEY, deleting keys
//   DELETE or KEY_CREATE_SUB_KEY. The predefined roots grant everything.
// - A key deleted while a handle to it is open answers ERROR_KEY_DELETED; a
//   value that was never a key of this store, or a key from before
//   ResetStore(), ERROR_INVALID_HANDLE. HKEY_USERS is ERROR_NOT_SUPPORTED.
// - Through HKEY_CLASSES_ROOT a new key goes to the machine hive unless its
//   nearest existing ancestor is only in the user hive; deleting a key or a
//   value takes the one that is visible (the user's first), after which the
//   machine's of the same name shows through.
// - Limits (ERROR_INVALID_PARAMETER beyond them): key name 255 and value
//   name 16383 UTF-16 units, value data 1 MiB, keys 512 levels deep.
// - Name lengths that RegQueryInfoKeyA reports are UTF-8 bytes without the
//   terminator. When a name buffer is too small (ERROR_MORE_DATA), the size
//   argument gets the buffer size needed including the terminator.
#pragma once

#include <string>

#include <kernel/errors.h>
#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

using REGSAM = DWORD;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Sub-key paths use '\' between components; a null or empty subKey opens
// the key itself again. A leading '\' is ERROR_BAD_PATHNAME; doubled or
// trailing ones are ignored. *result is the caller's until RegCloseKey.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR cls, DWORD options,
                     REGSAM sam, void* security, HKEY* result, DWORD* disposition);
// Closing a predefined root does nothing and succeeds.
LONG RegCloseKey(HKEY key);
// A null or empty valueName names the key's default value. With data null
// only the type and size are returned; REG_SZ sizes count the terminator.
// ERROR_MORE_DATA when the buffer is too small (dataSize gets the need,
// nothing is copied). Data goes into the caller's buffer.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
// Data is copied. REG_SZ and REG_EXPAND_SZ gain a terminator when given
// without one; REG_DWORD takes exactly 4 bytes; other types are kept as given.
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
// Refused with ERROR_ACCESS_DENIED while the key has sub-keys.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Removes a key and everything below it; with a null or empty subKey the
// key stays and loses its values and sub-keys (then KEY_SET_VALUE is needed).
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey);
// Enumeration in name order (case-insensitive); ERROR_NO_MORE_ITEMS past the end.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved,
                   LPSTR cls, DWORD* clsSize, void* lastWrite);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegQueryInfoKeyA(HKEY key, LPSTR cls, DWORD* clsSize, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values,
                      DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD* securityDescriptor,
                      void* lastWrite);
// Old-style default-value helpers: RegSetValueA takes REG_SZ only, creates
// subKey and ignores dataSize (the whole string is stored); RegQueryValueA
// reads an unset default value as "".
LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD dataSize);
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, LONG* dataSize);

namespace kelvor::registry {

// Full text of a root: "HKEY_LOCAL_MACHINE" etc. and back (case-insensitive);
// 0 for an unknown name. RootName returns a static string (nullptr for an
// unknown root).
const char* RootName(HKEY root);
HKEY RootFromName(const std::string& name);

// REGEDIT4 text of key path (e.g. "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane")
// and everything below it, into the caller's *text. ERROR_FILE_NOT_FOUND when
// the key is missing; ERROR_INVALID_DATA for a name REGEDIT4 cannot hold (a
// line break). REG_EXPAND_SZ and other non-REG_SZ/DWORD/BINARY types are
// written as hex(N): of the stored bytes, so hex(2) holds UTF-8.
LONG ExportText(const std::string& keyPath, std::string* text);
// Applies REGEDIT4 text in one transaction per hive; a line that cannot be
// parsed fails the whole import (ERROR_INVALID_DATA) with nothing written,
// and *errorLine (if given) names the 1-based line.
LONG ImportText(const std::string& text, int* errorLine = nullptr);

// Closes the cached connections (tests that change KELVOR_REGISTRY_DIR call
// it); keys still open become invalid.
void ResetStore();

// Adds delta to a REG_DWORD value (a missing value counts as 0, the sum wraps
// at 32 bits) as one read-modify-write transaction, so counters shared by
// several processes lose no update. Needs KEY_QUERY_VALUE and KEY_SET_VALUE;
// ERROR_INVALID_DATA when the value exists with another type. *newValue (if
// given) gets the stored result.
LONG IncrementDword(HKEY key, LPCSTR valueName, LONG delta, DWORD* newValue = nullptr);

// What the calling thread's last failed registry call was doing and why
// (operation, file, line of imported text), for messages to a person; a copy
// owned by the caller. Successful calls leave it as it was.
std::string LastErrorDetail();

// The machine-wide hive's file as the environment names it now (empty when
// the store is kept to itself, or when KELVOR_REGISTRY_SCOPE=system makes it
// HKEY_LOCAL_MACHINE's own), and whether it exists; for messages to people.
std::string MachineWideHivePath(bool* exists);

}  // namespace kelvor::registry

#pragma GCC visibility pop
