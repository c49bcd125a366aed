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
// Strings are UTF-8. Results are ERROR_* codes (kernel/errors.h);
// ERROR_SUCCESS is 0. Keys opened here are handles of kind RegistryKey and
// belong to the caller until RegCloseKey. Thread-safe.
#pragma once

#include <string>

#include <kernel/errors.h>
#include <kernel/types.h>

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
// the key itself again.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM sam, HKEY* result);
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR cls, DWORD options,
                     REGSAM sam, void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// A null or empty valueName names the key's default value. With data null
// only the type and size are returned; REG_SZ sizes count the terminator.
// ERROR_MORE_DATA when the buffer is too small (dataSize gets the need).
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD dataSize);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
// Refused with ERROR_ACCESS_DENIED while the key has sub-keys.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Removes a key and everything below it.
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
// Old-style default-value helpers.
LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD dataSize);
LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, LONG* dataSize);

namespace kelvor::registry {

// Full text of a root: "HKEY_LOCAL_MACHINE" etc. and back (case-insensitive);
// 0 for an unknown name.
const char* RootName(HKEY root);
HKEY RootFromName(const std::string& name);

// REGEDIT4 text of key path (e.g. "HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane")
// and everything below it. ERROR_FILE_NOT_FOUND when the key is missing.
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

}  // namespace kelvor::registry
