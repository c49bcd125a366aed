/*
 * Checks the BSTR functions: allocation, length, reallocation, release and UTF-8 conversion. A
 * BSTR points at its text, with the byte length stored in the four bytes before it, so the tests
 * read lengths from there and not from a terminator. A string is released by SysFreeString, or by
 * VariantClear once a VARIANT holds it.
 */
#include <gtest/gtest.h>
#include <ole/automation.h>

#include <cstring>
#include <string>

namespace {

// Reads the stored byte count directly, to compare with what the length functions report. b must
// not be null.
std::uint32_t Prefix(BSTR b) {
  std::uint32_t n;
  std::memcpy(&n, reinterpret_cast<const char*>(b) - 4, 4);
  return n;
}

TEST(Bstr, LengthPrefixCountsBytesAndTextIsTerminated) {
  BSTR b = SysAllocString(u"Kelvor");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Prefix(b), 12u);
  EXPECT_EQ(SysStringLen(b), 6u);
  EXPECT_EQ(SysStringByteLen(b), 12u);
  EXPECT_EQ(b[6], 0);
  EXPECT_EQ(std::u16string(b), u"Kelvor");
  SysFreeString(b);
}

TEST(Bstr, EmbeddedZerosAreKeptByLengthNotByTerminator) {
  const OLECHAR text[] = {u'a', 0, u'b', 0, u'c'};
  BSTR b = SysAllocStringLen(text, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  EXPECT_EQ(std::u16string(b, SysStringLen(b)), std::u16string(text, 5));
  EXPECT_EQ(b[5], 0);
  // Copying through a VARIANT keeps all five units.
  VARIANT v, copy;
  VariantInit(&v);
  VariantInit(&copy);
  v.vt = VT_BSTR;
  // From here v owns b, so the test frees it through VariantClear and must not call SysFreeString
  // on it as well.
  v.bstrVal = b;
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  // The copy has to be a separate string, since both variants are cleared and would otherwise free
  // the same one.
  EXPECT_NE(copy.bstrVal, b);
  EXPECT_EQ(SysStringLen(copy.bstrVal), 5u);
  EXPECT_EQ(std::memcmp(copy.bstrVal, text, sizeof text), 0);
  VariantClear(&copy);
  VariantClear(&v);
}

TEST(Bstr, NullAndEmptyAndZeroFilled) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);  // allowed
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  SysFreeString(empty);
  BSTR zeros = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 4u);
  // Runs to index 4 inclusive, so the terminator after the four units is checked too.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(zeros[i], 0);
  SysFreeString(zeros);
}

TEST(Bstr, ByteLengthStringsMayBeOdd) {
  BSTR b = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 3u);
  // The unit count is the byte count halved and rounded down: 3 bytes give 1.
  EXPECT_EQ(SysStringLen(b), 1u);
  EXPECT_EQ(std::memcmp(b, "abc", 3), 0);
  EXPECT_EQ(reinterpret_cast<const char*>(b)[3], 0);
  EXPECT_EQ(b[2], 0);  // the 16-bit unit after the text is zero too
  SysFreeString(b);
}

TEST(Bstr, HugeLengthsAreRefusedWithoutAllocating) {
  // Doubled to bytes, this count no longer fits the 32-bit prefix. The next one would fit, at
  // 0x40000000 bytes, and is refused all the same.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x20000000u), nullptr);  // 1 GiB of text
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFF0u), nullptr);
}

TEST(Bstr, ReallocReplacesEvenFromItsOwnText) {
  BSTR b = SysAllocString(u"first text");
  // The source lies inside the string being replaced, so the new text has to be copied before the
  // old string is released.
  ASSERT_EQ(SysReAllocString(&b, b + 6), TRUE);  // "text", from inside b
  EXPECT_EQ(std::u16string(b), u"text");
  EXPECT_EQ(SysStringLen(b), 4u);
  ASSERT_EQ(SysReAllocString(&b, u"longer than before"), TRUE);
  EXPECT_EQ(SysStringLen(b), 18u);
  EXPECT_EQ(SysReAllocString(nullptr, u"x"), FALSE);
  SysFreeString(b);
}

TEST(Bstr, Utf8ConversionRoundTrips) {
  const std::string text = "Größe \xE2\x82\xAC \xF0\x9F\x8E\xA5";  // umlauts, euro, a non-BMP sign
  BSTR b = kelvor::BstrFromUtf8(text);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 10u);  // the film camera takes two units
  EXPECT_EQ(kelvor::BstrToUtf8(b), text);
  SysFreeString(b);
  // Null converts to an empty text, but empty text converts to a real BSTR of length 0, not to
  // null.
  EXPECT_EQ(kelvor::BstrToUtf8(nullptr), "");
  BSTR empty = kelvor::BstrFromUtf8("");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

}  // namespace
