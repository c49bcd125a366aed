/*
 * Checks conversion between UTF-8 and UTF-16 at three levels: the kelvor functions on string
 * views, the Windows-shaped calls with their lengths and error codes, and the C-runtime-shaped
 * calls with their output limits. The first level runs mostly through two helpers that copy the
 * input into a buffer of its own size. Where an error code is checked, the last error is set to 0
 * first, so that a code left by an earlier call can't satisfy the check.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <kernel/errors.h>
#include <kernel/text.h>

namespace {

// Converts from an allocation of exactly the input's size (no terminator),
// so ASan sees any read past the input.
std::u16string FromUtf8Exact(const std::string& s) {
  // An empty input still gets one unit of storage, while the view passed on keeps length 0.
  auto p = std::make_unique<char[]>(s.size() == 0 ? 1 : s.size());
  std::copy(s.begin(), s.end(), p.get());
  return kelvor::Utf8ToUtf16(std::string_view(p.get(), s.size()));
}
std::string FromUtf16Exact(const std::u16string& s) {
  auto p = std::make_unique<char16_t[]>(s.size() == 0 ? 1 : s.size());
  std::copy(s.begin(), s.end(), p.get());
  return kelvor::Utf16ToUtf8(std::u16string_view(p.get(), s.size()));
}

TEST(Text, ValidTextRoundTrips) {
  // The escaped string holds the edges of the encoded lengths: U+007F, U+0080 and U+07FF, U+0800
  // and U+FFFF, U+10000 and U+10FFFF.
  for (const char* s : {"", "plain ASCII", "Grüße aus Köln", "€ ☃ — ü", "𝄞 and 😀 (outside the BMP)",
                        "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"}) {
    std::u16string wide = FromUtf8Exact(s);
    EXPECT_EQ(FromUtf16Exact(wide), s);
  }
  // The sign is U+1D11E. Less 0x10000 that is 0xD11E, whose upper bits 0x34 give D800 + 34 = D834
  // and whose low ten bits 0x11E give DC00 + 11E = DD1E.
  EXPECT_EQ(FromUtf8Exact("𝄞"), u"\xD834\xDD1E");
  EXPECT_EQ(FromUtf8Exact(std::string("a\0b", 3)), std::u16string(u"a\0b", 3)) << "NUL is text";
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters) {
  // One replacement stands for the longest start of a valid sequence, otherwise for a single byte.
  // E2 82 could still become a character, so it gives one; after E0 the byte 80 is not allowed, so
  // E0 80 AF gives three. When adding cases, don't put a hex digit straight after an escape,
  // because the escape would absorb it.
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\x80", u"\uFFFD"},
      {"\xFF", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong '/'
      {"\xC1\xBF", u"\uFFFD\uFFFD"},             // overlong
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},   // overlong, three bytes
      {"\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF5\x80", u"\uFFFD\uFFFD"},
      {"\xE2\x82", u"\uFFFD"},                   // truncated at the end: one replacement
      {"a\xE2\x82z", u"a\uFFFDz"},               // truncated inside: the next char survives
      {"\xF0\x9F\x98", u"\uFFFD"},
      {"\xC3", u"\uFFFD"},
      {"\xC3\x28", u"\uFFFD("},
      {"ok\x80\x80ok", u"ok\uFFFD\uFFFDok"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromUtf8Exact(c.in), c.out) << testing::PrintToString(c.in);
  EXPECT_FALSE(kelvor::IsValidUtf8("\xE2\x82"));
  EXPECT_TRUE(kelvor::IsValidUtf8("€"));
}

TEST(Text, LoneSurrogatesBecomeReplacementCharacters) {
  // A surrogate without its partner gives one U+FFFD and the unit next to it is converted on its
  // own, so a reversed pair gives two. The last case is a proper pair and must stay one character.
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"\xD800", "\uFFFD"},
      {u"\xDC00", "\uFFFD"},
      {u"a\xD834", "a\uFFFD"},          // high surrogate at the end
      {u"\xDD1E\xD834", "\uFFFD\uFFFD"},  // pair in the wrong order
      {u"\xD834x", "\uFFFDx"},
      {u"\xD834\xDD1E", "𝄞"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromUtf16Exact(c.in), c.out);
}

TEST(Text, MultiByteToWideCharShapes) {
  WCHAR buf[16];
  // Length -1 means the source ends at its NUL, and the result counts that terminator: five units
  // and one more make 6. A null buffer of size 0 only asks for the size.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "Grüße", -1, nullptr, 0), 6) << "size with the terminator";
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "Grüße", -1, buf, 16), 6);
  EXPECT_EQ(std::u16string(buf), u"Grüße");
  // The four bytes are the whole of the first character, so x is left out and the result is just
  // the surrogate pair.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "𝄞x", 4, buf, 16), 2) << "explicit length, no terminator";
  SetLastError(0);
  // Five units would hold the text but not its terminator, which is enough to fail.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "Grüße", -1, buf, 5), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", -1, buf, 16), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // Without the strict flag the same bad byte is replaced: a, U+FFFD and the terminator make 3.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\x80", -1, buf, 16), 3);
  EXPECT_EQ(buf[1], 0xFFFD);
  // Rows cover an unsupported code page, a null source, the lengths 0 and -2, and an unknown flag.
  // The flag has an error code of its own.
  struct Bad {
    UINT cp;
    DWORD flags;
    const char* src;
    int cb;
    DWORD error;
  } bad[] = {
      {1252, 0, "x", -1, ERROR_INVALID_PARAMETER}, {CP_UTF8, 0, nullptr, -1, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0, "x", 0, ERROR_INVALID_PARAMETER}, {CP_UTF8, 0, "x", -2, ERROR_INVALID_PARAMETER},
      {CP_UTF8, 0x1, "x", -1, ERROR_INVALID_FLAGS},
  };
  for (const Bad& b : bad) {
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(b.cp, b.flags, b.src, b.cb, buf, 16), 0);
    EXPECT_EQ(GetLastError(), b.error);
  }
}

TEST(Text, WideCharToMultiByteShapes) {
  char buf[16];
  // ü and ß take two bytes each, so the text is 7 bytes and the terminator makes 8. The size of 7
  // further down therefore fails for the terminator alone.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"Grüße", -1, nullptr, 0, nullptr, nullptr), 8);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"Grüße", -1, buf, 16, nullptr, nullptr), 8);
  EXPECT_STREQ(buf, "Grüße");
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"Grüße", -1, buf, 7, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Starts as TRUE so that the check below passes only if the call itself writes FALSE.
  BOOL used = TRUE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, u"€", 1, buf, 16, "?", &used), 3);
  EXPECT_FALSE(used) << "UTF-8 needs no default character";
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"x", 1, buf, 16, nullptr, &used), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "as on Windows, CP_UTF8 takes no default";
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xD800", 2, buf, 16, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // One byte for a and three for the encoded U+FFFD; the explicit length adds no terminator.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"a\xD800", 2, buf, 16, nullptr, nullptr), 4);
}

TEST(Text, CRuntimeConversionsNeverSplitACharacter) {
  char out[8];
  // The filler makes a byte the conversion did not write recognizable.
  std::fill(std::begin(out), std::end(out), '#');
  // With a null destination the limit of 0 is ignored and the full length comes back. Unlike the
  // calls above, these results leave out the terminator.
  EXPECT_EQ(kelvor_wcstombs(nullptr, u"Grüße", 0), 7u);
  EXPECT_EQ(kelvor_wcstombs(out, u"Grüße", 3), 2u) << "ü does not fit in the third byte";
  EXPECT_EQ(std::string(out, 2), "Gr");
  EXPECT_EQ(out[2], '#') << "no terminator without room";
  // Seven bytes of text and the terminator fill the eight-byte buffer exactly.
  EXPECT_EQ(kelvor_wcstombs(out, u"Grüße", sizeof out), 7u);
  EXPECT_STREQ(out, "Grüße");

  char16_t wide[4];
  EXPECT_EQ(kelvor_mbstowcs(nullptr, "a𝄞", 0), 3u);
  // After a, one unit is left but the pair needs two, so conversion stops at 1. With a limit of 4
  // there is room for all three units and the terminator.
  EXPECT_EQ(kelvor_mbstowcs(wide, "a𝄞", 2), 1u) << "a surrogate pair is never split";
  EXPECT_EQ(kelvor_mbstowcs(wide, "a𝄞", 4), 3u);
  EXPECT_EQ(wide[3], u'\0');
  EXPECT_EQ(kelvor_wcslen(u"abc"), 3u);
  EXPECT_EQ(kelvor_wcslen(u""), 0u);
  EXPECT_EQ(kelvor_wcslen(nullptr), 0u);
}

}  // namespace
