// Standard interface identifiers and the text form of GUIDs.
#include <ole/automation.h>

namespace {

// Defines the interface and class identifiers and converts GUIDs to and from their braced text.
// One formatter and one parser serve both UTF-16 and UTF-8 callers, who pass a small function that
// writes or reads a character by index, so the two encodings cannot drift apart. Output uses
// uppercase hex; input may use either case. The parser stores a result only when the whole text is
// valid, and the wrappers around it differ in what they leave in the output on failure.
constexpr GUID MakeGuid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::uint8_t b0,
                        std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4,
                        std::uint8_t b5, std::uint8_t b6, std::uint8_t b7) {
  return GUID{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}};
}
// The OLE family {xxxxxxxx-0000-0000-C000-000000000046}.
constexpr GUID OleGuid(std::uint32_t d1) {
  return MakeGuid(d1, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46);
}

// "{" 8 "-" 4 "-" 4 "-" 4 "-" 12 "}"
constexpr std::size_t kGuidTextLength = 38;

// Uppercase digits fix the spelling of the registry key names that the categories manager builds
// through GuidToString.
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Returns -1 for anything but a hex digit, which ParseGuid tests before combining two digits into
// a byte.
int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Writes the 38 characters of guid through put(index, char).
template <class Put>
void FormatGuid(REFGUID g, Put put) {
  std::size_t at = 0;
  // Writes the highest digit first by shifting the number, so the text does not depend on the
  // machine's byte order.
  auto hex = [&](std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) put(at++, kHexDigits[(value >> (4 * i)) & 0xF]);
  };
  put(at++, '{');
  hex(g.Data1, 8);
  put(at++, '-');
  hex(g.Data2, 4);
  put(at++, '-');
  hex(g.Data3, 4);
  put(at++, '-');
  // The first two bytes of Data4 form the fourth group and the other six the fifth, in storage
  // order.
  hex(g.Data4[0], 2);
  hex(g.Data4[1], 2);
  put(at++, '-');
  for (int i = 2; i < 8; ++i) hex(g.Data4[i], 2);
  put(at++, '}');
}

// Parses exactly the braced form from a sequence of length characters read
// through at(index); anything else (missing braces, wrong grouping, extra
// characters) is refused.
template <class At>
bool ParseGuid(std::size_t length, At at, GUID* out) {
  // Must come first: it guarantees that each index passed to at() below lies within the text.
  if (length != kGuidTextLength) return false;
  if (at(0) != '{' || at(37) != '}') return false;
  std::uint8_t bytes[16];
  std::size_t pos = 1;
  // Reads 4, 2, 2, 2 and 6 bytes from position 1, with dashes expected at 9, 14, 19 and 24. The
  // last group ends at 36, just before the closing brace.
  for (int group = 0, b = 0; group < 5; ++group) {
    static constexpr int kGroupBytes[5] = {4, 2, 2, 2, 6};
    for (int i = 0; i < kGroupBytes[group]; ++i, ++b) {
      const int hi = HexValue(at(pos));
      const int lo = HexValue(at(pos + 1));
      if (hi < 0 || lo < 0) return false;
      bytes[b] = static_cast<std::uint8_t>(hi * 16 + lo);
      pos += 2;
    }
    if (group < 4) {
      if (at(pos) != '-') return false;
      ++pos;
    }
  }
  GUID g;
  // The bytes are in text order, highest first, so the numeric fields are assembled by shifting.
  // "00020400" gives bytes 00 02 04 00 and the number 0x00020400.
  g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
            (std::uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  *out = g;
  return true;
}

// Shared by CLSIDFromString and IIDFromString. *out becomes GUID_NULL before parsing and stays so
// on failure, so callers never see an old value. Null text is reported as a malformed string.
HRESULT GuidFromOleText(LPCOLESTR text, GUID* out) {
  if (!out) return E_INVALIDARG;
  *out = GUID_NULL;
  if (!text) return CO_E_CLASSSTRING;
  // Bounded scan: one character past the expected length is enough to
  // know the text is too long.
  std::size_t length = 0;
  while (length <= kGuidTextLength && text[length] != 0) ++length;
  const bool ok = ParseGuid(length, [&](std::size_t i) { return char32_t{text[i]}; }, out);
  return ok ? S_OK : CO_E_CLASSSTRING;
}

}  // namespace

const IID IID_IUnknown = OleGuid(0x00000000);
const IID IID_IClassFactory = OleGuid(0x00000001);
const IID IID_IPersist = OleGuid(0x0000010C);
const IID IID_IDispatch = OleGuid(0x00020400);
const IID IID_ITypeInfo = OleGuid(0x00020401);
const IID IID_ITypeLib = OleGuid(0x00020402);
const IID IID_IEnumGUID = OleGuid(0x0002E000);
const IID IID_IEnumCATEGORYINFO = OleGuid(0x0002E011);
const IID IID_ICatRegister = OleGuid(0x0002E012);
const IID IID_ICatInformation = OleGuid(0x0002E013);
const CLSID CLSID_StdComponentCategoriesMgr = OleGuid(0x0002E005);
// This and the identifiers below have endings outside the OLE family, so they are spelled out in
// full. The four connection interfaces differ only in the last digit of the first field, and the
// two picture interfaces likewise.
const IID IID_IConnectionPointContainer =
    MakeGuid(0xB196B284, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
const IID IID_IEnumConnectionPoints =
    MakeGuid(0xB196B285, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
const IID IID_IConnectionPoint =
    MakeGuid(0xB196B286, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
const IID IID_IEnumConnections =
    MakeGuid(0xB196B287, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
const IID IID_IPicture =
    MakeGuid(0x7BF80980, 0xBF32, 0x101A, 0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB);
const IID IID_IPictureDisp =
    MakeGuid(0x7BF80981, 0xBF32, 0x101A, 0x8B, 0xBB, 0x00, 0xAA, 0x00, 0x30, 0x0C, 0xAB);
const IID IID_IPersistMemory =
    MakeGuid(0xBD1AE5E0, 0xA6AE, 0x11CE, 0xBD, 0x37, 0x50, 0x42, 0x00, 0xC1, 0x00, 0x00);

// cchMax counts characters including the terminator, so at least 39 are needed. Returns 39 on
// success; returns 0 and writes nothing when the buffer is missing or too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
  if (!buffer || cchMax < static_cast<int>(kGuidTextLength + 1)) return 0;
  FormatGuid(guid, [&](std::size_t i, char c) { buffer[i] = static_cast<OLECHAR>(c); });
  buffer[kGuidTextLength] = 0;
  return static_cast<int>(kGuidTextLength + 1);
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) { return GuidFromOleText(text, clsid); }

HRESULT IIDFromString(LPCOLESTR text, IID* iid) { return GuidFromOleText(text, iid); }

BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }

namespace kelvor {

// The result is exactly 38 characters, braces included, and GuidFromString accepts it unchanged.
std::string GuidToString(REFGUID guid) {
  std::string text(kGuidTextLength, '\0');
  FormatGuid(guid, [&](std::size_t i, char c) { text[i] = c; });
  return text;
}

// Unlike the OLE functions above, leaves *guid unchanged on failure. The category code uses the
// false result to skip registry keys whose names are not GUIDs.
bool GuidFromString(std::string_view text, GUID* guid) {
  if (!guid) return false;
  GUID parsed;
  // Going through unsigned char keeps bytes above 127 from being sign-extended where char is
  // signed. They are then refused as non-hex characters.
  if (!ParseGuid(text.size(), [&](std::size_t i) { return char32_t(static_cast<unsigned char>(text[i])); },
                 &parsed))
    return false;
  *guid = parsed;
  return true;
}

}  // namespace kelvor
