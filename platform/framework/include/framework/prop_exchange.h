// Persistent properties of a control: CPropExchange carries one save, load
// or reset of a control's state through its DoPropExchange, and the PX_
// functions exchange one named property each.
//
// The saved state is a block of bytes of this layout (little-endian):
//   0  4  magic "KVPX"
//   4  2  format version (1)
//   6  2  number of properties
//   8  4  bytes of property records that follow
//   12 .. records: type (1 byte: 1 long, 2 bool, 3 string), name length
//         (1 byte, 1..kMaxPropertyNameBytes), the name, then the value:
//         long 4 bytes; bool 1 byte (0 or 1); string 4-byte length and UTF-8
//         bytes.
// Records are found by name on loading, so a property added or dropped by
// another version of a control loads as its default. Bytes after the
// records are ignored (a host may hand in a larger block than was saved).
//
// Threads: an exchange belongs to the thread that made it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <framework/afxstr.h>
#include <ole/interfaces.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// Storage results that persistence reports.
inline constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
inline constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FBu);
inline constexpr HRESULT STG_E_OLDFORMAT = static_cast<HRESULT>(0x80030104u);
inline constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109u);

namespace kelvor {

// A control's state is its version and a handful of stock properties, well
// under a kilobyte; 64 KiB leaves room for controls with text properties and
// refuses a hostile size before anything is allocated for it.
inline constexpr std::size_t kMaxPersistBytes = 64 * 1024;
// More properties than any control of this system persists (a dozen at most).
inline constexpr std::size_t kMaxPersistedProperties = 256;
// Property names are identifiers ("BackColor", "_ExtentX").
inline constexpr std::size_t kMaxPropertyNameBytes = 64;
// One text property; the whole block's limit bounds it anyway.
inline constexpr std::size_t kMaxPropertyTextBytes = 32 * 1024;

inline constexpr std::uint16_t kPersistFormatVersion = 1;
inline constexpr std::size_t kPersistHeaderBytes = 12;

struct PersistedProperty {
  enum class Type : std::uint8_t { Long = 1, Bool = 2, String = 3 };
  std::string name;
  Type type = Type::Long;
  std::uint32_t number = 0;  // Long: the bits; Bool: 0 or 1
  std::string text;          // String
};

// Where and why a block was refused.
struct PersistError {
  std::size_t offset = 0;
  std::string what;
  HRESULT code = S_OK;
};

// Reads a saved block (bounds-checked; hostile bytes are refused, never read
// past). On failure *error says what and where; out is left empty.
[[nodiscard]] bool ParsePropertyBlock(const BYTE* data, std::size_t size,
                                      std::vector<PersistedProperty>* out, PersistError* error);
// Writes props as a block; fails (with *error) when a limit is exceeded.
[[nodiscard]] bool WritePropertyBlock(const std::vector<PersistedProperty>& props,
                                      std::vector<BYTE>* out, PersistError* error);

}  // namespace kelvor

class CPropExchange {
 public:
  enum Mode { modeLoad, modeSave, modeReset };

  // A save collects properties; a load reads from props (parsed from a
  // block); a reset gives every property its default.
  explicit CPropExchange(Mode mode, std::vector<kelvor::PersistedProperty> props = {});

  Mode GetMode() const { return m_mode; }
  // TRUE for a load and for a reset (values flow into the control).
  BOOL IsLoading() const { return m_mode != modeSave; }

  // The version of the state: a save writes defaultVersion (with convert
  // TRUE) or version as it stands (convert FALSE, keeping what was loaded);
  // a load sets version from the stored one, or defaultVersion when none is
  // stored; a reset sets defaultVersion. GetVersion tells the result.
  BOOL ExchangeVersion(DWORD& version, DWORD defaultVersion, BOOL convert = TRUE);
  DWORD GetVersion() const { return m_version; }

  // One property. Saving records value (FALSE when the name is taken or the
  // text too long: the save then fails). Loading takes the stored value of
  // that name and type (TRUE), else the default when one is given (FALSE;
  // value unchanged without a default). Resetting takes the default (TRUE),
  // and leaves value unchanged without one (FALSE).
  BOOL ExchangeNumber(LPCSTR name, std::uint32_t& value, const std::uint32_t* defaultValue);
  BOOL ExchangeBool(LPCSTR name, BOOL& value, const BOOL* defaultValue);
  BOOL ExchangeText(LPCSTR name, CString& value, const CString* defaultValue);

  // The properties a save collected (owned by the exchange).
  const std::vector<kelvor::PersistedProperty>& GetProperties() const { return m_props; }
  // TRUE when a save met a duplicate name or an over-long text.
  BOOL HasFailed() const { return m_bFailed; }

 private:
  const kelvor::PersistedProperty* Find(LPCSTR name, kelvor::PersistedProperty::Type type) const;
  BOOL Record(kelvor::PersistedProperty prop);

  Mode m_mode;
  std::vector<kelvor::PersistedProperty> m_props;
  DWORD m_version = 0;
  BOOL m_bFailed = FALSE;
};

// The PX_ functions: results as CPropExchange::Exchange*.
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue);
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue, LONG lDefault);
BOOL PX_ULong(CPropExchange* pPX, LPCSTR pszPropName, ULONG& ulValue);
BOOL PX_ULong(CPropExchange* pPX, LPCSTR pszPropName, ULONG& ulValue, ULONG ulDefault);
BOOL PX_Color(CPropExchange* pPX, LPCSTR pszPropName, OLE_COLOR& clrValue);
BOOL PX_Color(CPropExchange* pPX, LPCSTR pszPropName, OLE_COLOR& clrValue, OLE_COLOR clrDefault);
BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue);
BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue, BOOL bDefault);
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue);
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue,
               const CString& strDefault);

#pragma GCC visibility pop
