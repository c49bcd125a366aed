/*
 * Checks how GUIDs turn into text and back. The interface constants are compared with their
 * registered COM text, then one GUID is formatted into a caller's buffer and another is sent
 * through the narrow and wide parsers. The last test feeds malformed text to GuidFromString,
 * CLSIDFromString and IIDFromString and expects all three to refuse it. The tests share no state
 * and need no COM initialisation or registry.
 */
#include <gtest/gtest.h>
#include <ole/automation.h>

#include <string>

namespace {

// Widens byte by byte, which gives correct UTF-16 for ASCII text alone; the table below keeps to
// ASCII.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Comparing text rather than bytes makes a failure readable, but a fault in GuidToString would
// show up here too.
TEST(Guid, StandardIdentifiersHaveTheirComValues) {
  struct Case {
    const GUID* guid;
    const char* text;
  };
  const Case cases[] = {
      {&IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
      {&IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
      {&IID_IPersist, "{0000010C-0000-0000-C000-000000000046}"},
      {&IID_IDispatch, "{00020400-0000-0000-C000-000000000046}"},
      {&IID_ITypeInfo, "{00020401-0000-0000-C000-000000000046}"},
      {&IID_ITypeLib, "{00020402-0000-0000-C000-000000000046}"},
      {&IID_IEnumGUID, "{0002E000-0000-0000-C000-000000000046}"},
      {&IID_IEnumCATEGORYINFO, "{0002E011-0000-0000-C000-000000000046}"},
      {&IID_ICatRegister, "{0002E012-0000-0000-C000-000000000046}"},
      {&IID_ICatInformation, "{0002E013-0000-0000-C000-000000000046}"},
      {&CLSID_StdComponentCategoriesMgr, "{0002E005-0000-0000-C000-000000000046}"},
      {&IID_IConnectionPointContainer, "{B196B284-BAB4-101A-B69C-00AA00341D07}"},
      {&IID_IEnumConnectionPoints, "{B196B285-BAB4-101A-B69C-00AA00341D07}"},
      {&IID_IConnectionPoint, "{B196B286-BAB4-101A-B69C-00AA00341D07}"},
      {&IID_IEnumConnections, "{B196B287-BAB4-101A-B69C-00AA00341D07}"},
      {&IID_IPicture, "{7BF80980-BF32-101A-8BBB-00AA00300CAB}"},
      {&IID_IPictureDisp, "{7BF80981-BF32-101A-8BBB-00AA00300CAB}"},
      {&IID_IPersistMemory, "{BD1AE5E0-A6AE-11CE-BD37-504200C10000}"},
  };
  for (const Case& c : cases) EXPECT_EQ(kelvor::GuidToString(*c.guid), c.text);
}

TEST(Guid, StringFromGuid2WritesBracedUpperCase) {
  // The first two bytes of the array form the fourth group and the other six the fifth. The 0x00
  // among them must print as "00", so lost zero padding would be noticed.
  const GUID g = {0xEA458522, 0xDDEC, 0x11D1, {0xA8, 0x77, 0x00, 0xA0, 0xC9, 0x21, 0x4E, 0x4A}};
  OLECHAR buffer[80];
  // The result counts characters, not bytes: 32 hex digits, 4 hyphens and 2 braces make 38, and
  // the terminator makes 39.
  ASSERT_EQ(StringFromGUID2(g, buffer, 80), 39);
  EXPECT_EQ(std::u16string(buffer), u"{EA458522-DDEC-11D1-A877-00A0C9214E4A}");
  EXPECT_EQ(StringFromGUID2(g, buffer, 38), 0);  // no room for the terminator
  // Exactly 39 is enough, so the limit is inclusive.
  EXPECT_EQ(StringFromGUID2(g, buffer, 39), 39);
}

TEST(Guid, TextRoundTripsInBothWidths) {
  const GUID g = {0x81BC3FE1, 0xA2EA, 0x11D1, {0xAD, 0xA6, 0x00, 0x60, 0x08, 0x05, 0xD9, 0xE2}};
  GUID back{};
  ASSERT_TRUE(kelvor::GuidFromString(kelvor::GuidToString(g), &back));
  EXPECT_TRUE(IsEqualGUID(g, back));
  OLECHAR buffer[40];
  ASSERT_EQ(StringFromGUID2(g, buffer, 40), 39);
  CLSID clsid{};
  ASSERT_EQ(CLSIDFromString(buffer, &clsid), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, clsid));
  IID iid{};
  // Lower-case digits must parse to the same value, although formatting writes upper case.
  ASSERT_EQ(IIDFromString(u"{81bc3fe1-a2ea-11d1-ada6-00600805d9e2}", &iid), S_OK);
  EXPECT_TRUE(IsEqualGUID(g, iid));
  // Guards against a comparison that calls any two GUIDs equal.
  EXPECT_FALSE(IsEqualGUID(g, IID_IUnknown));
}

TEST(Guid, MalformedTextIsRefused) {
  // Several rows keep the right length of 38, such as the misplaced hyphen and the non-hex digit,
  // so a length check alone would not refuse them.
  const char* bad[] = {
      "",
      "81BC3FE1-A2EA-11D1-ADA6-00600805D9E2",      // no braces
      "{81BC3FE1-A2EA-11D1-ADA6-00600805D9E2",     // no closing brace
      "{81BC3FE1-A2EA-11D1-ADA6-00600805D9E2}x",   // trailing text
      "{81BC3FE1A2EA-11D1-ADA6-00600805D9E2-}",    // misplaced hyphen
      "{81BC3FE1-A2EA-11D1-ADA600600805D9E2}",     // a group missing
      "{81BC3FG1-A2EA-11D1-ADA6-00600805D9E2}",    // not hex
      "{ 81BC3FE1-A2EA-11D1-ADA6-00600805D9E2}",   // blank
      "{81BC3FE1-A2EA-11D1-ADA6-00600805D9E}",     // short
      "Kelvor.MediaFileTypeCtrl.1",                // a ProgID is no GUID
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    GUID g{};
    EXPECT_FALSE(kelvor::GuidFromString(text, &g));
    // Starts from a non-zero value, so finding GUID_NULL afterwards proves that the failed call
    // cleared its output.
    CLSID clsid = IID_IDispatch;
    EXPECT_EQ(CLSIDFromString(Wide(text).c_str(), &clsid), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
    IID iid{};
    EXPECT_EQ(IIDFromString(Wide(text).c_str(), &iid), CO_E_CLASSSTRING);
  }
  CLSID clsid{};
  // Null text counts as malformed text, while a missing output pointer in the next check is an
  // invalid argument.
  EXPECT_EQ(CLSIDFromString(nullptr, &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"{81BC3FE1-A2EA-11D1-ADA6-00600805D9E2}", nullptr), E_INVALIDARG);
  // An embedded zero ends the wide text early.
  EXPECT_FALSE(kelvor::GuidFromString(std::string_view("{81BC3FE1-A2EA-11D1-ADA6-00600805D9E2}\0", 39), &clsid));
}

}  // namespace
