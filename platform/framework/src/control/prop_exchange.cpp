// Property exchange and the saved block's reader and writer.
#include <framework/prop_exchange.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace kelvor {

namespace {

// Moves a control's properties between its variables and a compact binary block. On saving, the
// PX_ functions hand values to a CPropExchange, which gathers them as records through Record, and
// WritePropertyBlock lays such records out as bytes. On loading, ParsePropertyBlock checks a block
// and turns it back into records, which the same PX_ calls then look up by name and type. In reset
// mode there are no records and the defaults are used. Names match without regard to ASCII case
// throughout, so parser, recorder and lookup must keep sharing SameName.
constexpr BYTE kMagic[4] = {'K', 'V', 'P', 'X'};

// Reads little-endian fields from [data, data+size); every read checks what
// is left and fails rather than reading past the end.
class Reader {
 public:
  Reader(const BYTE* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t offset() const { return pos_; }
  // Cannot wrap below zero, because pos_ moves only after a read has checked that enough bytes are
  // left.
  std::size_t left() const { return size_ - pos_; }
  [[nodiscard]] bool U8(std::uint8_t* v) {
    if (left() < 1) return false;
    *v = data_[pos_++];
    return true;
  }
  [[nodiscard]] bool U16(std::uint16_t* v) {
    // A failed read leaves both the position and *v as they were. Bytes 34 12 give 0x1234.
    if (left() < 2) return false;
    *v = static_cast<std::uint16_t>(data_[pos_] | (data_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  // Each byte is widened to 32 bits unsigned before its shift: as a promoted int, a top byte of
  // 0x80 or more shifted by 24 would land in the sign bit.
  [[nodiscard]] bool U32(std::uint32_t* v) {
    if (left() < 4) return false;
    *v = static_cast<std::uint32_t>(data_[pos_]) | (static_cast<std::uint32_t>(data_[pos_ + 1]) << 8) |
         (static_cast<std::uint32_t>(data_[pos_ + 2]) << 16) |
         (static_cast<std::uint32_t>(data_[pos_ + 3]) << 24);
    pos_ += 4;
    return true;
  }
  [[nodiscard]] bool Bytes(std::size_t n, std::string* out) {
    // Compares n with what is left instead of adding it to pos_, so a huge n cannot overflow the
    // test, and nothing is allocated for a length that does not fit.
    if (left() < n) return false;
    out->assign(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }

 private:
  const BYTE* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Low byte first, the order Reader::U16 expects.
void PutU16(std::vector<BYTE>* out, std::uint16_t v) {
  out->push_back(static_cast<BYTE>(v));
  out->push_back(static_cast<BYTE>(v >> 8));
}
// Mirrors Reader::U32: 0x12345678 is appended as 78 56 34 12.
void PutU32(std::vector<BYTE>* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
}

// Returns false in every case, so a caller can report and leave in one statement; error may be
// null when the caller wants no details.
bool Fail(PersistError* error, std::size_t offset, HRESULT code, std::string what) {
  if (error) *error = PersistError{offset, std::move(what), code};
  return false;
}

// Folds A-Z alone, independent of the locale; other bytes, UTF-8 sequences included, must match
// exactly. The sizes are compared first because std::equal takes its length from a and would
// otherwise run past a shorter b.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return fold(x) == fold(y);
         });
}

}  // namespace

// Accepts a block as a whole or not at all: *out is emptied first and filled only after the last
// check, so a failure leaves it empty. Offsets in errors count from the start of the block, header
// included.
bool ParsePropertyBlock(const BYTE* data, std::size_t size, std::vector<PersistedProperty>* out,
                        PersistError* error) {
  out->clear();
  if (!data) return Fail(error, 0, E_POINTER, "no property block");
  if (size < kPersistHeaderBytes)
    return Fail(error, 0, STG_E_INVALIDHEADER, "property block shorter than its header");
  Reader r(data, size);
  std::string magic;
  std::uint16_t version = 0, count = 0;
  std::uint32_t bytes = 0;
  // The header is read in file order: 4 magic bytes, a 2-byte version, a 2-byte count and the
  // 4-byte size of the records. The error offsets 0, 4, 6 and 8 are where these fields start.
  if (!r.Bytes(4, &magic) || std::memcmp(magic.data(), kMagic, 4) != 0)
    return Fail(error, 0, STG_E_INVALIDHEADER, "not a property block (bad magic)");
  if (!r.U16(&version) || version != kPersistFormatVersion)
    return Fail(error, 4, STG_E_OLDFORMAT,
                "property block format " + std::to_string(version) + " is not supported");
  if (!r.U16(&count) || count > kMaxPersistedProperties)
    return Fail(error, 6, STG_E_DOCFILECORRUPT,
                "property block claims " + std::to_string(count) + " properties");
  // The records may be shorter than what follows the header; bytes beyond the announced size are
  // not looked at. The upper bound matches the limit WritePropertyBlock applies, header included.
  if (!r.U32(&bytes) || bytes > r.left() || bytes > kMaxPersistBytes - kPersistHeaderBytes)
    return Fail(error, 8, STG_E_DOCFILECORRUPT,
                "property records of " + std::to_string(bytes) + " bytes do not fit the block");

  // Only the records' own bytes are read from here on.
  Reader records(data + kPersistHeaderBytes, bytes);
  std::vector<PersistedProperty> props;
  for (std::uint16_t i = 0; i < count; ++i) {
    // Start of this record within the whole block; records counts from the end of the header, so
    // the header's size is added back.
    const std::size_t at = kPersistHeaderBytes + records.offset();
    std::uint8_t type = 0, nameLength = 0;
    PersistedProperty p;
    if (!records.U8(&type) || !records.U8(&nameLength))
      return Fail(error, at, STG_E_DOCFILECORRUPT, "property record cut short");
    // Must come before the cast to Type below, so that no value outside 1..3 reaches the switch.
    if (type < 1 || type > 3)
      return Fail(error, at, STG_E_DOCFILECORRUPT, "unknown property type " + std::to_string(type));
    // The length is one byte, so at + 1 points at it. The same error covers a name that would run
    // past the records.
    if (nameLength == 0 || nameLength > kMaxPropertyNameBytes || !records.Bytes(nameLength, &p.name))
      return Fail(error, at + 1, STG_E_DOCFILECORRUPT, "bad property name length");
    // Lookups build their name from a C string, which ends at the first NUL, so such a property
    // could never be found.
    if (p.name.find('\0') != std::string::npos)
      return Fail(error, at + 2, STG_E_DOCFILECORRUPT, "property name holds a NUL");
    // Find returns the first match, so a second record of the same name could be hidden by the
    // first. "Size" and "SIZE" count as the same name here.
    for (const PersistedProperty& earlier : props)
      if (SameName(earlier.name, p.name))
        return Fail(error, at, STG_E_DOCFILECORRUPT, "property '" + p.name + "' stored twice");
    p.type = static_cast<PersistedProperty::Type>(type);
    const std::size_t valueAt = kPersistHeaderBytes + records.offset();
    switch (p.type) {
      case PersistedProperty::Type::Long:
        if (!records.U32(&p.number))
          return Fail(error, valueAt, STG_E_DOCFILECORRUPT, "value of '" + p.name + "' cut short");
        break;
      case PersistedProperty::Type::Bool: {
        std::uint8_t b = 0;
        // Takes just the two values the writer produces, 0 and 1.
        if (!records.U8(&b) || b > 1)
          return Fail(error, valueAt, STG_E_DOCFILECORRUPT, "bad boolean '" + p.name + "'");
        p.number = b;
        break;
      }
      case PersistedProperty::Type::String: {
        std::uint32_t length = 0;
        // The length is checked against the text limit and the remaining bytes before the string
        // is built. The text "ab" is stored as 02 00 00 00 61 62.
        if (!records.U32(&length) || length > kMaxPropertyTextBytes || length > records.left() ||
            !records.Bytes(length, &p.text))
          return Fail(error, valueAt, STG_E_DOCFILECORRUPT,
                      "text of '" + p.name + "' does not fit the block");
        break;
      }
    }
    props.push_back(std::move(p));
  }
  // Count and byte size must agree: a count of 1 over two records' worth of bytes is refused here,
  // while a count too high fails earlier as a record cut short.
  if (records.left() != 0)
    return Fail(error, kPersistHeaderBytes + records.offset(), STG_E_DOCFILECORRUPT,
                "bytes left after the last property record");
  *out = std::move(props);
  return true;
}

// Produces the layout ParsePropertyBlock reads. *out stays empty on failure, because the block is
// assembled there only once all records have been built.
bool WritePropertyBlock(const std::vector<PersistedProperty>& props, std::vector<BYTE>* out,
                        PersistError* error) {
  out->clear();
  if (props.size() > kMaxPersistedProperties)
    return Fail(error, 0, E_FAIL, "too many properties to save");
  std::vector<BYTE> records;
  for (const PersistedProperty& p : props) {
    if (p.name.empty() || p.name.size() > kMaxPropertyNameBytes)
      return Fail(error, records.size(), E_FAIL, "property name '" + p.name + "' cannot be saved");
    // Each record is a type byte, a name length byte, the name without a terminator, then the
    // value. A true Bool named "On" takes five bytes: the type, 02, 4F 6E and 01.
    records.push_back(static_cast<BYTE>(p.type));
    records.push_back(static_cast<BYTE>(p.name.size()));
    records.insert(records.end(), p.name.begin(), p.name.end());
    switch (p.type) {
      case PersistedProperty::Type::Long:
        PutU32(&records, p.number);
        break;
      case PersistedProperty::Type::Bool:
        records.push_back(p.number ? 1 : 0);
        break;
      case PersistedProperty::Type::String:
        if (p.text.size() > kMaxPropertyTextBytes)
          return Fail(error, records.size(), E_FAIL, "text of '" + p.name + "' is too long");
        PutU32(&records, static_cast<std::uint32_t>(p.text.size()));
        records.insert(records.end(), p.text.begin(), p.text.end());
        break;
    }
    // Tested after each record, so an oversized state stops growing at the first record that
    // crosses the limit.
    if (records.size() + kPersistHeaderBytes > kMaxPersistBytes)
      return Fail(error, records.size(), E_FAIL, "saved state exceeds the block limit");
  }
  // The header comes last in time though first in the block, since it holds the byte size of the
  // finished records.
  out->assign(kMagic, kMagic + 4);
  PutU16(out, kPersistFormatVersion);
  PutU16(out, static_cast<std::uint16_t>(props.size()));
  PutU32(out, static_cast<std::uint32_t>(records.size()));
  out->insert(out->end(), records.begin(), records.end());
  return true;
}

}  // namespace kelvor

// --- CPropExchange ------------------------------------------------------------------------

using kelvor::PersistedProperty;

// Records passed in are kept in load mode alone; a saving exchange must start empty, or Record
// would see them as duplicates.
CPropExchange::CPropExchange(Mode mode, std::vector<PersistedProperty> props)
    : m_mode(mode), m_props(mode == modeLoad ? std::move(props) : std::vector<PersistedProperty>{}) {}

// A record of the right name but another type counts as absent, so the caller falls back to its
// default. The pointer refers into m_props and stays valid while loading, as records are added in
// save mode only.
const PersistedProperty* CPropExchange::Find(LPCSTR name, PersistedProperty::Type type) const {
  const std::string wanted = name ? name : "";
  for (const PersistedProperty& p : m_props)
    if (p.type == type && kelvor::SameName(p.name, wanted)) return &p;
  return nullptr;
}

// Refuses a name already recorded, an empty or overlong name and an overlong text. A refusal also
// sets m_bFailed, so the failure remains noted even if the caller ignores the FALSE; records
// gathered earlier are kept.
BOOL CPropExchange::Record(PersistedProperty prop) {
  for (const PersistedProperty& p : m_props) {
    if (kelvor::SameName(p.name, prop.name)) {
      m_bFailed = TRUE;
      return FALSE;
    }
  }
  if (prop.name.empty() || prop.name.size() > kelvor::kMaxPropertyNameBytes ||
      prop.text.size() > kelvor::kMaxPropertyTextBytes) {
    m_bFailed = TRUE;
    return FALSE;
  }
  m_props.push_back(std::move(prop));
  return TRUE;
}

// Stores the version as an ordinary number named "_Version", so a control's property of that name,
// in any case, would collide with it when saving.
BOOL CPropExchange::ExchangeVersion(DWORD& version, DWORD defaultVersion, BOOL convert) {
  std::uint32_t v = version;
  BOOL result = TRUE;
  switch (m_mode) {
    case modeSave:
      // With convert set, a control loaded at version 1 whose default is 2 is saved as 2; without
      // it, as 1.
      v = convert ? defaultVersion : version;
      result = ExchangeNumber("_Version", v, nullptr);
      break;
    case modeLoad:
    case modeReset:
      // A block without a version yields defaultVersion but returns FALSE, as for any missing
      // property.
      result = ExchangeNumber("_Version", v, &defaultVersion);
      break;
  }
  version = v;
  // Set even when the exchange failed, so m_version and the caller's variable agree.
  m_version = v;
  return result;
}

// TRUE means the value was recorded, found or reset to a default. ExchangeBool and ExchangeText
// follow the same pattern.
BOOL CPropExchange::ExchangeNumber(LPCSTR name, std::uint32_t& value,
                                   const std::uint32_t* defaultValue) {
  if (m_mode == modeSave) {
    PersistedProperty p;
    p.name = name ? name : "";
    p.type = PersistedProperty::Type::Long;
    p.number = value;
    return Record(std::move(p));
  }
  if (m_mode == modeLoad) {
    if (const PersistedProperty* p = Find(name, PersistedProperty::Type::Long)) {
      value = p->number;
      return TRUE;
    }
  }
  // Reached in reset mode and when a load finds no match. With a default the value is replaced,
  // yet a load still returns FALSE, which tells the caller that nothing was stored; without one
  // the value is left alone.
  if (defaultValue) value = *defaultValue;
  return m_mode == modeReset && defaultValue ? TRUE : FALSE;
}

BOOL CPropExchange::ExchangeBool(LPCSTR name, BOOL& value, const BOOL* defaultValue) {
  if (m_mode == modeSave) {
    PersistedProperty p;
    p.name = name ? name : "";
    p.type = PersistedProperty::Type::Bool;
    // Any non-zero BOOL is stored as 1, the only true value the parser accepts.
    p.number = value ? 1 : 0;
    return Record(std::move(p));
  }
  if (m_mode == modeLoad) {
    if (const PersistedProperty* p = Find(name, PersistedProperty::Type::Bool)) {
      value = p->number ? TRUE : FALSE;
      return TRUE;
    }
  }
  if (defaultValue) value = *defaultValue;
  return m_mode == modeReset && defaultValue ? TRUE : FALSE;
}

BOOL CPropExchange::ExchangeText(LPCSTR name, CString& value, const CString* defaultValue) {
  if (m_mode == modeSave) {
    PersistedProperty p;
    p.name = name ? name : "";
    p.type = PersistedProperty::Type::String;
    p.text = value.GetString();
    return Record(std::move(p));
  }
  if (m_mode == modeLoad) {
    if (const PersistedProperty* p = Find(name, PersistedProperty::Type::String)) {
      value = p->text;
      return TRUE;
    }
  }
  if (defaultValue) value = *defaultValue;
  return m_mode == modeReset && defaultValue ? TRUE : FALSE;
}

// --- PX_ ------------------------------------------------------------------------------------

namespace {
// Without an exchange the value is left untouched; not even the default is applied.
BOOL PxNumber(CPropExchange* px, LPCSTR name, std::uint32_t& bits, const std::uint32_t* def) {
  return px ? px->ExchangeNumber(name, bits, def) : FALSE;
}
}  // namespace

BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue) {
  // Numbers travel as 32 unsigned bits, and the cast back restores the sign: -1 goes out as
  // 0xFFFFFFFF and returns as -1. When nothing is exchanged, the round trip gives lValue its old
  // value.
  std::uint32_t bits = static_cast<std::uint32_t>(lValue);
  const BOOL r = PxNumber(pPX, pszPropName, bits, nullptr);
  lValue = static_cast<LONG>(bits);
  return r;
}
BOOL PX_Long(CPropExchange* pPX, LPCSTR pszPropName, LONG& lValue, LONG lDefault) {
  std::uint32_t bits = static_cast<std::uint32_t>(lValue);
  const std::uint32_t def = static_cast<std::uint32_t>(lDefault);
  const BOOL r = PxNumber(pPX, pszPropName, bits, &def);
  lValue = static_cast<LONG>(bits);
  return r;
}
BOOL PX_ULong(CPropExchange* pPX, LPCSTR pszPropName, ULONG& ulValue) {
  return PxNumber(pPX, pszPropName, ulValue, nullptr);
}
BOOL PX_ULong(CPropExchange* pPX, LPCSTR pszPropName, ULONG& ulValue, ULONG ulDefault) {
  return PxNumber(pPX, pszPropName, ulValue, &ulDefault);
}
// Colours share the Long record type with PX_Long and PX_ULong, so a value saved through one of
// them can be loaded through another.
BOOL PX_Color(CPropExchange* pPX, LPCSTR pszPropName, OLE_COLOR& clrValue) {
  return PxNumber(pPX, pszPropName, clrValue, nullptr);
}
BOOL PX_Color(CPropExchange* pPX, LPCSTR pszPropName, OLE_COLOR& clrValue, OLE_COLOR clrDefault) {
  return PxNumber(pPX, pszPropName, clrValue, &clrDefault);
}
BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue) {
  return pPX ? pPX->ExchangeBool(pszPropName, bValue, nullptr) : FALSE;
}
BOOL PX_Bool(CPropExchange* pPX, LPCSTR pszPropName, BOOL& bValue, BOOL bDefault) {
  return pPX ? pPX->ExchangeBool(pszPropName, bValue, &bDefault) : FALSE;
}
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue) {
  return pPX ? pPX->ExchangeText(pszPropName, strValue, nullptr) : FALSE;
}
BOOL PX_String(CPropExchange* pPX, LPCSTR pszPropName, CString& strValue,
               const CString& strDefault) {
  return pPX ? pPX->ExchangeText(pszPropName, strValue, &strDefault) : FALSE;
}
