// CString: value semantics, the checked formatter and %1 insertion.
#include <cstdarg>
#include <string>

#include <gtest/gtest.h>

#include <framework/afxstr.h>

namespace {

// Accepting only a std::string makes the call below depend on CString's implicit conversion, so
// losing that conversion breaks the build.
std::string TakesStdString(const std::string& s) { return s; }

TEST(CString, BehavesAsAValue) {
  CString a("Kelvor");
  // Appending to the copy must not show through in the original, whether or not the two share
  // storage internally.
  CString b = a;
  b += ".ocx";
  EXPECT_EQ(a, "Kelvor");
  EXPECT_EQ(b, "Kelvor.ocx");
  EXPECT_EQ(TakesStdString(b), "Kelvor.ocx");
  EXPECT_STREQ(static_cast<LPCSTR>(a), "Kelvor");
  // A null pointer and a negative length both give empty text.
  EXPECT_EQ(CString(nullptr), "");
  EXPECT_EQ(CString("abc", -1), "");
  EXPECT_EQ(CString('-', 3), "---");
  EXPECT_EQ("x" + a + 'y', "xKelvory");
  // The explicit length keeps the embedded NUL. Building the CString must carry that length over,
  // since a scan for the terminator would stop after "a" and give 1 instead of 3.
  const std::string withNul("a\0b", 3);
  EXPECT_EQ(CString(withNul).GetLength(), 3);
  a.Empty();
  EXPECT_TRUE(a.IsEmpty());
  CString self("loop");
  // The source pointer refers to the target's own text, so releasing or overwriting the buffer
  // before the copy would lose it. The append is harder still, because the buffer may have to grow
  // while it is being read.
  self = static_cast<LPCSTR>(self);  // assigning its own text
  self += static_cast<LPCSTR>(self);
  EXPECT_EQ(self, "looploop");
}

TEST(CString, SubstringsClampToTheText) {
  const CString s("C:\\media\\clip.avi");
  EXPECT_EQ(s.Left(2), "C:");
  EXPECT_EQ(s.Left(-1), "");
  EXPECT_EQ(s.Left(100), s);
  EXPECT_EQ(s.Mid(9), "clip.avi");
  EXPECT_EQ(s.Mid(9, 4), "clip");
  // A negative start is moved to 0 and the count stays 2, which gives "C:".
  EXPECT_EQ(s.Mid(-3, 2), "C:");
  EXPECT_EQ(s.Mid(100), "");
  EXPECT_EQ(s.Right(3), "avi");
  EXPECT_EQ(s.Right(100), s);
  EXPECT_EQ(s.Find('\\'), 2);
  // The search begins at index 3, past the first backslash, but the result still counts from the
  // start of the text: 8, not 5.
  EXPECT_EQ(s.Find('\\', 3), 8);
  EXPECT_EQ(s.Find("clip"), 9);
  EXPECT_EQ(s.Find("zzz"), -1);
  EXPECT_EQ(s.Find('x', 1000), -1);
  EXPECT_EQ(s.ReverseFind('\\'), 8);
  EXPECT_EQ(s.ReverseFind('#'), -1);
  EXPECT_EQ(s.GetAt(100), '\0');
}

TEST(CString, CaseChangesLeaveMultiByteTextAlone) {
  // Only the ASCII letters change case; the bytes of "ß" pass through untouched. Each check
  // converts a temporary copy, so the second starts from the mixed-case text again.
  CString s("Straße.Avi");
  EXPECT_EQ(CString(s).MakeUpper(), "STRAßE.AVI");
  EXPECT_EQ(CString(s).MakeLower(), "straße.avi");
  EXPECT_EQ(CString("ABC").CompareNoCase("abc"), 0);
  EXPECT_LT(CString("abc").Compare("abd"), 0);
  CString r("a-b-c");
  // The result counts replacements. Inserted text is not searched again, otherwise replacing "-"
  // with "--" would never finish.
  EXPECT_EQ(r.Replace("-", "--"), 2);
  EXPECT_EQ(r, "a--b--c");
  EXPECT_EQ(CString("  x \t").Trim(), "x");
}

TEST(CString, BufferRoundTrip) {
  CString s("old");
  char* buffer = s.GetBuffer(260);
  std::snprintf(buffer, 260, "%s", "/usr/lib/kelvor");
  // Without a length, ReleaseBuffer finds the end from the NUL that snprintf wrote, which gives 15
  // characters.
  s.ReleaseBuffer();
  EXPECT_EQ(s, "/usr/lib/kelvor");
  EXPECT_EQ(s.GetLength(), 15);
  // An explicit length cuts the text without needing a terminator: the first four characters of
  // the old path remain.
  s.GetBuffer(4);
  s.ReleaseBuffer(4);
  EXPECT_EQ(s, "/usr");
  s.GetBufferSetLength(2);
  s.ReleaseBuffer(100);  // clamped to the buffer
  EXPECT_EQ(s, "/u");
}

TEST(CStringFormat, ConversionsMatchTheCLibrary) {
  struct Case {
    CString got;
    const char* expected;
  };
  // Forwards the arguments with their types intact, which is what lets Format compare each one
  // with its conversion.
  auto fmt = [](const char* f, const auto&... args) {
    CString s;
    s.Format(f, args...);
    return s;
  };
  const LONG size = 1234567;
  // Some results worked out: "%hd" keeps the low 16 bits, so 70000 - 65536 = 4464. Each "*" takes
  // an argument of its own before the value, so 4, 7 prints 7 in a field of four. A rejected "%n"
  // takes no argument, which leaves the 3 for the "%d" after it. An integer is converted for "%f",
  // but a double is not converted for "%d".
  const Case cases[] = {
      {fmt("%d bytes", size), "1234567 bytes"},
      {fmt("%ld", static_cast<LONG>(-5)), "-5"},
      {fmt("%lld", 9000000000LL), "9000000000"},
      {fmt("%I64d", 9000000000LL), "9000000000"},
      {fmt("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
      {fmt("%x %X %o", 255u, 255, 8), "ff FF 10"},
      {fmt("%x", -1), "ffffffff"},  // an int's width, as in C
      {fmt("%lx", static_cast<LONG>(-1)), "ffffffff"},  // "l" is 32-bit here
      {fmt("%hd", 70000), "4464"},
      {fmt("%1.1f", 12.34), "12.3"},
      {fmt("%1.1f", 7), "7.0"},  // an integer for a floating conversion is converted
      {fmt("%e", 1.5), "1.500000e+00"},
      {fmt("%s and %s", CString("one"), std::string("two")), "one and two"},
      {fmt("[%-6s][%6s][%.2s]", "ab", "ab", "abc"), "[ab    ][    ab][ab]"},
      {fmt("%s", static_cast<const char*>(nullptr)), "(null)"},
      {fmt("%c%c", 'o', 'k'), "ok"},
      {fmt("%*d|%-*d|%.*f", 4, 7, 3, 7, 2, 3.14159), "   7|7  |3.14"},
      {fmt("100%%"), "100%"},
      {fmt("%d %s", 1), "1 %s"},                     // missing argument: left as written
      {fmt("%s", 5), "%s"},                          // wrong kind: left as written
      {fmt("%d", "text"), "%d"},
      {fmt("%d", 2.5), "%d"},
      {fmt("%n%d", 3), "%n3"},                       // %n never writes
      {fmt("%y %d", 3), "%y 3"},                     // unknown conversion takes no argument
      {fmt("%99999d", 1), "%99999d"},                // beyond kMaxFormatField
      {fmt("%*d", 1000000, 1), "%*d"},
      {fmt("cut %"), "cut %"},
      {fmt("%d", 1, 2, 3), "1"},                     // extras ignored
      {fmt("%d", true), "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// The attribute sits on a separate declaration because GCC does not accept it after the declarator
// of a definition. The format is parameter 2 and the checked arguments start at 3.
void FormatThroughV(CString& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void FormatThroughV(CString& out, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  out.FormatV(fmt, args);
  va_end(args);
}

TEST(CStringFormat, FormatVIsTheCLibrarys) {
  CString s("previous");
  FormatThroughV(s, "%s=%d", "frames", 120);
  EXPECT_EQ(s, "frames=120");
  // An empty result must replace the earlier text, not leave "frames=120" standing.
  FormatThroughV(s, "%s", "");
  EXPECT_EQ(s, "");
}

TEST(AfxFormatStrings, InsertsAreNeverReadAsFormats) {
  struct Case {
    const char* format;
    const char* expected;
  };
  // The first insert is itself full of percent sequences. If inserted text were scanned again, its
  // "%2" would turn into "clip.avi".
  const LPCSTR inserts[] = {"%s%n%2", "clip.avi"};
  const Case cases[] = {
      {"Cannot rename to %1.", "Cannot rename to %s%n%2."},
      {"%2 then %1", "clip.avi then %s%n%2"},
      {"%1%1", "%s%n%2%s%n%2"},
      {"%3 stays, as does 100% and %x and %", "%3 stays, as does 100% and %x and %"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Starting with old text shows that even an empty format overwrites the output.
    CString out("stale");
    AfxFormatStrings(out, c.format, inserts, 2);
    EXPECT_EQ(out, c.expected) << c.format;
  }
  // A null insert counts as absent, so its placeholder stays as written.
  const LPCSTR withNull[] = {nullptr};
  CString out;
  AfxFormatStrings(out, "[%1]", withNull, 1);
  EXPECT_EQ(out, "[%1]");
}

}  // namespace
