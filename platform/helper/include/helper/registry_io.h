// Registry access by path text, as the maker's tools write their settings.
//
// A path is either whole or relative:
//   "\HKEY_CLASSES_ROOT\AVIFile\Extensions\AVI\"   whole: the first component
//       names the root (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
//       HKEY_LOCAL_MACHINE, HKEY_USERS or HKCR, HKCU, HKLM, HKU; any case)
//       and overrides the object's root;
//   "SOFTWARE\Orvane\LumisketInstalled\Lumisket2\ProgramPath"   relative to
//       the object's root.
// For the value operations the last component is the value name; a path that
// ends in "\" names the key's default value. Only "\" separates components:
// "/" is an ordinary character of registry key and value names.
//
// Results of the setters and deleters are ERROR_* codes (kernel/errors.h),
// ERROR_SUCCESS (0) on success. Objects hold no registry state (keys are
// opened and closed inside each call), so one object may be used from any
// thread.
#pragma once

#include <string>

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

class CRegistryIO {
 public:
  // root: the key that relative paths resolve against. second: a root that
  // reads of relative paths fall back to when the value is missing under
  // root (0: none); writes and deletes never touch it.
  explicit CRegistryIO(HKEY root, HKEY second = 0);
  virtual ~CRegistryIO();

  CRegistryIO(const CRegistryIO&) = default;
  CRegistryIO& operator=(const CRegistryIO&) = default;

  // The value's text: REG_SZ and REG_EXPAND_SZ as stored (not expanded), a
  // REG_DWORD as unsigned decimal text. A missing key or value, another type,
  // an unknown root name or an oversized value gives def. Caller owns result.
  virtual std::string GetRegString(std::string path, std::string def);
  // Stores text as REG_SZ, creating missing keys. Text with an embedded NUL
  // is refused (ERROR_INVALID_PARAMETER): it could not be read back whole.
  virtual LONG SetRegString(std::string path, std::string text);
  // Stores a REG_DWORD, creating missing keys.
  virtual LONG SetRegDWord(std::string path, DWORD value);
  // A REG_DWORD value (4 bytes); anything else gives def.
  virtual DWORD GetRegDWord(std::string path, DWORD def);
  // Removes the value the path names (the default value for a trailing "\").
  virtual LONG DeleteValue(std::string path);
  // Removes the key the whole path names (a trailing "\" is ignored). A key
  // with sub-keys is refused (ERROR_ACCESS_DENIED), as is a root itself.
  virtual LONG DeleteKey(std::string path);

  HKEY Root() const { return m_root; }
  HKEY Second() const { return m_second; }

 private:
  HKEY m_root;
  HKEY m_second;
};

#pragma GCC visibility pop
