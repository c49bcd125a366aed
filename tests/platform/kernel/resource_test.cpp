/*
 * Reads strings, raw data, bitmaps, dialogs, version records and icons from a test library and
 * compares them with known values. Most tests go through a fixture that loads the library and sets
 * the thread locale, since the locale decides which language a look-up returns. Raw bytes are
 * fetched by find, load and lock, then checked directly or handed to the dialog and version
 * parsers; strings and icons have their own load calls. The expected values mirror the resources
 * built into the library and the program, so both sides must change together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <kernel/dialog_template.h>
#include <kernel/errors.h>
#include <kernel/locale.h>
#include <kernel/module.h>
#include <kernel/resource.h>
#include <kernel/version.h>
#include <kernel/window_styles.h>

#include "image_builder.h"
#include "test_util.h"
#include "testmod_ids.h"

namespace {

// Gives each test its own reference to the library and the same starting language. Resource
// handles and stored text belong to the loaded library, so tests use them before TearDown frees
// it.
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    m_module = LoadLibraryA(KELVOR_TESTMOD_PATH);
    ASSERT_NE(m_module, 0u);
    // The locale belongs to the thread and outlives a test. Setting it here keeps a test that
    // switches to German from changing the results of the next one.
    ASSERT_TRUE(SetThreadLocale(0x0409));
  }
  void TearDown() override { EXPECT_TRUE(FreeLibrary(m_module)); }

  // Builds the text from the returned length and not from the terminator, so a wrong length shows
  // up as a mismatch. A missing string returns 0 and gives an empty result.
  std::string String(UINT id) {
    char buf[256];
    int n = LoadStringA(m_module, id, buf, sizeof buf);
    return std::string(buf, static_cast<std::size_t>(n));
  }
  // Copies the resource into a vector, which stays valid after the library is freed. A resource
  // that is not found gives an empty vector, so callers must rule out emptiness before they trust
  // a comparison.
  std::vector<std::uint8_t> Bytes(LPCSTR type, WORD id) {
    HRSRC r = FindResourceA(m_module, MAKEINTRESOURCEA(id), type);
    if (r == 0) return {};
    auto* p = static_cast<const std::uint8_t*>(LockResource(LoadResource(m_module, r)));
    return std::vector<std::uint8_t>(p, p + SizeofResource(m_module, r));
  }

  HMODULE m_module = 0;
};

// The choice goes from the exact language to one with the same primary language, then to the
// neutral text, then to whatever exists. The primary language is the low ten bits: 0x0807 and
// 0x0407 both give 0x07, while 0x040C gives 0x0C and matches neither German nor English.
TEST_F(Resources, StringsFollowTheThreadLocale) {
  struct Case {
    LCID locale;
    UINT id;
    const char* text;
  } cases[] = {
      {0x0409, IDS_GREETING, "Hello"},
      {0x0407, IDS_GREETING, "Grüße aus Köln — ☃ 𝄞"},
      {0x0807, IDS_GREETING, "Grüße aus Köln — ☃ 𝄞"},  // Swiss German: same primary language
      {0x0809, IDS_GREETING, "Hello"},                  // British English: same primary language
      {0x040C, IDS_GREETING, "neutral greeting"},       // French: the neutral one
      {0x0409, IDS_GERMAN_ONLY, "Nur Deutsch"},         // only one language exists: that one
      {0x0407, IDS_ENGLISH_ONLY, "English only"},
      {0x0407, IDS_TYPE_NAME, "Kelvor Control"},
      {0x0409, IDS_PAGE_NAME, "Kelvor Property Page"},
      {0x0409, IDS_ESCAPES, "say \"hi\"\tAA\u00e9\U0001F600\n"},
      {0x0409, IDS_LONG, "Grüße"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetThreadLocale(c.locale));
    EXPECT_EQ(String(c.id), c.text) << std::hex << c.locale << " " << std::dec << c.id;
  }
}

TEST_F(Resources, MissingAndEmptyStrings) {
  // The buffer starts full of x, so the check of buf[0] proves that a failed load still writes a
  // terminator.
  char buf[8] = "xxxxxxx";
  SetLastError(0);
  EXPECT_EQ(LoadStringA(m_module, 999, buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(buf[0], '\0');
  // Cut to 16 bits, this number would be IDS_GREETING again and would wrongly find the greeting.
  EXPECT_EQ(LoadStringA(m_module, 0x10000 + IDS_GREETING, buf, sizeof buf), 0) << "ids are 16-bit";
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  // Missing and empty strings both return 0, so the last error alone tells them apart. Starting
  // from 5 shows that the call itself resets it to success.
  SetLastError(5);
  EXPECT_EQ(LoadStringA(m_module, IDS_EMPTY, buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "an empty string exists";

  // This library has no string resources. LoadStringA reports a missing name for it, while
  // FindResourceA reports that the whole type is missing.
  HMODULE plain = LoadLibraryA(KELVOR_PLAINMOD_PATH);
  ASSERT_NE(plain, 0u);
  SetLastError(0);
  EXPECT_EQ(LoadStringA(plain, IDS_TYPE_NAME, buf, sizeof buf), 0);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(FindResourceA(plain, MAKEINTRESOURCEA(1), RT_STRING), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(plain));

  EXPECT_EQ(LoadStringA(m_module, IDS_GREETING, nullptr, 10), 0);
  EXPECT_EQ(LoadStringA(m_module, IDS_GREETING, buf, -1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The sizes count bytes, including the terminator. With size 4 there is room for 3 bytes: "Gr"
// takes 2 and the 2-byte ü would need a fourth, so the text stops at "Gr". With size 5 the ü fits.
TEST_F(Resources, LoadStringTruncatesSafely) {
  ASSERT_TRUE(SetThreadLocale(0x0407));
  const std::string full = "Grüße aus Köln — ☃ 𝄞";
  // Each size: what fits in size-1 bytes without cutting a character.
  struct Case {
    int size;
    const char* text;
  } cases[] = {
      {1, ""}, {2, "G"}, {3, "Gr"}, {4, "Gr"}, {5, "Grü"}, {6, "Grü"}, {7, "Grüß"},
      {static_cast<int>(full.size()), "Grüße aus Köln — ☃ "},  // the 4-byte clef does not fit in 3
      {static_cast<int>(full.size()) + 1, full.c_str()},
  };
  for (const Case& c : cases) {
    // Four spare bytes filled with # follow the stated size, so a write just past it changes a
    // marker and not foreign memory.
    std::vector<char> buf(static_cast<std::size_t>(c.size) + 4, '#');
    int n = LoadStringA(m_module, IDS_GREETING, buf.data(), c.size);
    EXPECT_EQ(std::string(buf.data()), c.text) << "size " << c.size;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.text))) << "size " << c.size;
    EXPECT_EQ(buf[static_cast<std::size_t>(c.size)], '#') << "wrote past size " << c.size;
  }
  const char* stored = nullptr;
  // With size 0 the buffer argument is taken as the place to store a pointer, hence the cast. The
  // text is read by its returned length, since nothing here promises a terminator.
  int n = LoadStringA(m_module, IDS_GREETING, reinterpret_cast<LPSTR>(&stored), 0);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(std::string(stored, static_cast<std::size_t>(n)), full) << "size 0 hands out the stored text";
}

TEST_F(Resources, CustomTypeIsTheFileAsItIs) {
  auto expected = kelvor::test::ReadBytes(KELVOR_FIXTURES_DIR "/typelib.bin");
  // Bytes returns an empty vector for a missing resource, so an empty fixture file would compare
  // equal to it. Fixing the size first rules that out.
  ASSERT_EQ(expected.size(), 300u);
  EXPECT_EQ(Bytes("TYPELIB", IDR_TYPELIB), expected);
  EXPECT_EQ(Bytes("typelib", IDR_TYPELIB), expected) << "type names compare case-insensitively";
  EXPECT_NE(FindResourceA(m_module, "#1", "TYPELIB"), 0u) << "\"#1\" names number 1";

  // The three look-ups below separate two failures: an unknown number or name within an existing
  // type, and a type the library does not have at all.
  SetLastError(0);
  EXPECT_EQ(FindResourceA(m_module, MAKEINTRESOURCEA(2), "TYPELIB"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(FindResourceA(m_module, MAKEINTRESOURCEA(1), "REGISTRY"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  SetLastError(0);
  EXPECT_EQ(FindResourceA(m_module, "TYPELIB_BY_NAME", "TYPELIB"), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(FindResourceA(m_module, nullptr, "TYPELIB"), 0u);

  // One handle per resource, stable across look-ups.
  HRSRC a = FindResourceA(m_module, MAKEINTRESOURCEA(IDR_TYPELIB), "TYPELIB");
  EXPECT_EQ(FindResourceA(m_module, MAKEINTRESOURCEA(IDR_TYPELIB), "TYPELIB"), a);
  // Module 0 is accepted here although the resource belongs to the test library, while the size
  // query below refuses the program's actual handle.
  EXPECT_EQ(LoadResource(m_module, a), LoadResource(0, a));
  SetLastError(0);
  EXPECT_EQ(SizeofResource(GetModuleHandleA(nullptr), a), 0u) << "resource of another module";
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Strings are looked up here by their own id, not by the number of a 16-string block as in Win32
// files. 0x0C07 has the primary language 0x07, so it finds the German text. English 0x0409 finds
// nothing, whereas the thread-locale search in LoadStringA would still return the German text.
TEST_F(Resources, ExplicitLanguageDoesNotFallBackToAnyLanguage) {
  EXPECT_NE(FindResourceExA(m_module, RT_STRING, MAKEINTRESOURCEA(IDS_GERMAN_ONLY), 0x0407), 0u);
  EXPECT_NE(FindResourceExA(m_module, RT_STRING, MAKEINTRESOURCEA(IDS_GERMAN_ONLY), 0x0C07), 0u);
  SetLastError(0);
  EXPECT_EQ(FindResourceExA(m_module, RT_STRING, MAKEINTRESOURCEA(IDS_GERMAN_ONLY), 0x0409), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_LANG_NOT_FOUND);
  EXPECT_NE(FindResourceExA(m_module, RT_STRING, MAKEINTRESOURCEA(IDS_TYPE_NAME), 0x0409), 0u) << "neutral";
  HRSRC en = FindResourceExA(m_module, RT_STRING, MAKEINTRESOURCEA(IDS_GREETING), 0x0409);
  HRSRC de = FindResourceExA(m_module, RT_STRING, MAKEINTRESOURCEA(IDS_GREETING), 0x0407);
  EXPECT_NE(en, de);
  // The comparison with the English handle holds because SetUp set the thread locale to 0x0409.
  EXPECT_EQ(FindResourceExA(m_module, RT_STRING, MAKEINTRESOURCEA(IDS_GREETING), 0), en) << "0: thread locale";
}

TEST_F(Resources, BitmapIsAPackedDib) {
  std::vector<std::uint8_t> dib = Bytes(RT_BITMAP, IDB_TOOLBOX);
  const int w = kelvor::test::kFixtureBitmapWidth, h = kelvor::test::kFixtureBitmapHeight;
  const std::size_t stride = kelvor::test::Stride(w, 24);
  // What remains is the 40-byte info header followed directly by the rows, each padded to the
  // stride.
  ASSERT_EQ(dib.size(), 40 + stride * h) << "file header and gap stripped";
  EXPECT_EQ(dib[0], 40);
  // Offset 14 in the info header is the low byte of the bits per pixel.
  EXPECT_EQ(dib[14], 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are stored bottom up, so the top row y = 0 is the last one and starts at 40 + (h - 1)
      // * stride. Each pixel takes 3 bytes in the order blue, green, red.
      const std::size_t at = 40 + static_cast<std::size_t>(h - 1 - y) * stride + 3 * static_cast<std::size_t>(x);
      std::uint32_t bgr = dib[at] | (dib[at + 1] << 8) | (dib[at + 2] << 16);
      EXPECT_EQ(bgr, kelvor::test::FixtureBitmap(x, y)) << x << "," << y;
    }
}

TEST_F(Resources, DialogTemplateParses) {
  std::vector<std::uint8_t> bytes = Bytes(RT_DIALOG, IDD_FILEINFO);
  ASSERT_FALSE(bytes.empty());
  kelvor::Expected<kelvor::DialogTemplate> d = kelvor::ParseDialogTemplate(bytes.data(), bytes.size());
  ASSERT_TRUE(d) << d.error().ToString();
  EXPECT_TRUE(d->extended);
  // The expected style includes DS_SETFONT, which marks that font data follows in the template.
  // Weight and character set, checked below, exist in the extended form alone.
  EXPECT_EQ(d->style, DS_MODALFRAME | WS_POPUP | WS_SYSMENU | WS_CAPTION | DS_SETFONT);
  EXPECT_EQ(d->caption, "Dateiinformationen – Test");
  EXPECT_EQ(d->fontName, "MS Shell Dlg");
  EXPECT_EQ(d->fontSize, 8);
  EXPECT_EQ(d->fontWeight, 400);
  EXPECT_EQ(d->fontCharset, 1);
  EXPECT_EQ(d->x, 10);
  EXPECT_EQ(d->y, 20);
  EXPECT_EQ(d->cx, 240);
  EXPECT_EQ(d->cy, 120);
  ASSERT_EQ(d->items.size(), 7u);

  const kelvor::DialogItem& label = d->items[0];
  EXPECT_EQ(label.className, "STATIC");
  EXPECT_EQ(label.text, "&Name:");
  EXPECT_EQ(label.id, IDC_STATIC);
  EXPECT_EQ(label.style, WS_CHILD | WS_VISIBLE | SS_LEFT | WS_GROUP);
  EXPECT_EQ(std::tie(label.x, label.y, label.cx, label.cy), std::make_tuple(SHORT{7}, SHORT{7}, SHORT{40}, SHORT{8}));

  const kelvor::DialogItem& edit = d->items[1];
  EXPECT_EQ(edit.classAtom, kelvor::DialogControlClass::Edit);
  EXPECT_EQ(edit.id, IDC_FILENAME);
  EXPECT_EQ(edit.style, WS_CHILD | WS_VISIBLE | ES_LEFT | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL);

  const kelvor::DialogItem& icon = d->items[2];
  EXPECT_EQ(icon.className, "STATIC");
  // An icon control names its image by resource number in the place where other controls carry
  // text.
  EXPECT_EQ(icon.textResourceId, IDI_FILETYPE);
  EXPECT_EQ(icon.style, WS_CHILD | WS_VISIBLE | SS_ICON);

  const kelvor::DialogItem& custom = d->items[3];
  EXPECT_EQ(custom.classAtom, kelvor::DialogControlClass::Custom);
  EXPECT_EQ(custom.className, "msctls_progress32");
  EXPECT_EQ(custom.style, WS_CHILD | WS_VISIBLE | WS_BORDER);

  const kelvor::DialogItem& check = d->items[4];
  EXPECT_EQ(check.classAtom, kelvor::DialogControlClass::Button);
  EXPECT_EQ(check.style, WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP);
  EXPECT_EQ(check.exStyle, WS_EX_STATICEDGE);

  EXPECT_EQ(d->items[5].id, IDOK);
  EXPECT_EQ(d->items[5].style, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON) << "NOT removed WS_TABSTOP";
  EXPECT_EQ(d->items[6].text, "Abbrechen");
  EXPECT_EQ(d->items[6].id, IDCANCEL);

  // The second dialog covers the plain, non-extended form. Its style lacks DS_SETFONT, so the
  // template carries no font and the parsed size stays 0.
  std::vector<std::uint8_t> about = Bytes(RT_DIALOG, IDD_ABOUT);
  kelvor::Expected<kelvor::DialogTemplate> a = kelvor::ParseDialogTemplate(about.data(), about.size());
  ASSERT_TRUE(a) << a.error().ToString();
  EXPECT_FALSE(a->extended);
  EXPECT_EQ(a->style, WS_POPUP | WS_BORDER | WS_SYSMENU) << "the default dialog style";
  EXPECT_EQ(a->fontSize, 0);
}

TEST_F(Resources, VersionRecordParses) {
  std::vector<std::uint8_t> bytes = Bytes(RT_VERSION, VS_VERSION_INFO);
  kelvor::Expected<kelvor::VersionInfo> v = kelvor::ParseVersionInfo(bytes.data(), bytes.size());
  ASSERT_TRUE(v) << v.error().ToString();
  EXPECT_EQ(v->fileVersion, (std::array<WORD, 4>{1, 2, 3, 4}));
  EXPECT_EQ(v->productVersion, (std::array<WORD, 4>{1, 0, 0, 0}));
  EXPECT_EQ(v->fileFlagsMask, VS_FFI_FILEFLAGSMASK);
  EXPECT_EQ(v->fileFlags, VS_FF_PRERELEASE | VS_FF_DEBUG);
  EXPECT_EQ(v->fileOS, VOS_NT_WINDOWS32);
  EXPECT_EQ(v->fileType, VFT_DLL);
  ASSERT_EQ(v->stringTables.size(), 2u);
  // A table name joins language and code page in hex: 0409 is the language and 04B0 is 1200, the
  // code page that the translation entry gives in decimal. The ASSERT guards the dereference on
  // the next line, which also shows that table and key names ignore case.
  ASSERT_NE(v->FindString("040904B0", "CompanyName"), nullptr);
  EXPECT_EQ(*v->FindString("040904b0", "companyname"), "Orvane") << "trailing \\0 dropped";
  ASSERT_NE(v->FindString("040704B0", "FileDescription"), nullptr);
  EXPECT_EQ(*v->FindString("040704B0", "FileDescription"), "Kelvor-Kerntestmodul für Ümlaute");
  // CompanyName exists in the English table, so a null result here proves that a search does not
  // move on to another table.
  EXPECT_EQ(v->FindString("040704B0", "CompanyName"), nullptr);
  ASSERT_EQ(v->translations.size(), 2u);
  EXPECT_EQ(v->translations[1].language, 0x0407);
  EXPECT_EQ(v->translations[1].codePage, 1200);
}

TEST_F(Resources, IconsDecodeTheThirtyTwoPixelEntry) {
  HICON icon = LoadIconA(m_module, MAKEINTRESOURCEA(IDI_FILETYPE));
  ASSERT_NE(icon, 0u);
  IconPixels px{};
  ASSERT_TRUE(GetIconPixels(icon, &px));
  ASSERT_EQ(px.width, 32);
  ASSERT_EQ(px.height, 32);
  // Pixels are stored top down, so (5, 17) is at 17 * 32 + 5 = 549. Corners and an off-centre
  // point together would expose a flipped or shifted image.
  for (auto [x, y] : {std::pair{0, 0}, std::pair{31, 0}, std::pair{5, 17}, std::pair{31, 31}})
    EXPECT_EQ(px.bgra[y * 32 + x], kelvor::test::Fixture32(x, y)) << x << "," << y;
  EXPECT_TRUE(DestroyIcon(icon));
  SetLastError(0);
  EXPECT_FALSE(DestroyIcon(icon));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // Each LoadIconA gives a new icon.
  HICON a = LoadIconA(m_module, MAKEINTRESOURCEA(IDI_FILETYPE));
  // Handles are not shared between loads, so each one needs its own DestroyIcon.
  HICON b = LoadIconA(m_module, MAKEINTRESOURCEA(IDI_FILETYPE));
  EXPECT_NE(a, b);
  EXPECT_TRUE(DestroyIcon(a));
  EXPECT_TRUE(DestroyIcon(b));
}

TEST_F(Resources, IconWithPngEntryFallsBackToTheBmpOne) {
  HICON icon = LoadIconA(m_module, MAKEINTRESOURCEA(IDI_MIXED));
  ASSERT_NE(icon, 0u);
  IconPixels px{};
  ASSERT_TRUE(GetIconPixels(icon, &px));
  // A width of 16 shows that the bitmap entry was chosen.
  EXPECT_EQ(px.width, 16);
  // A masked pixel must be 0 in all four channels, not just in alpha.
  EXPECT_EQ(px.bgra[0], 0u) << "row 0 is masked out";
  // The index at (3, 1) is 3 * 16 + 1 = 49, and the scaling leaves it at 49, or 0x31. The opaque
  // grey pixel is therefore 0xFF313131, stored at position 1 * 16 + 3 = 19.
  const std::uint32_t g = (3 * 16 + 1) * 255 / 255;  // palette index x*16+y at (3, 1)
  EXPECT_EQ(px.bgra[1 * 16 + 3], 0xFF000000u | g | (g << 8) | (g << 16));
  EXPECT_TRUE(DestroyIcon(icon));

  SetLastError(0);
  EXPECT_EQ(LoadIconA(m_module, MAKEINTRESOURCEA(999)), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  SetLastError(0);
  // The icon was destroyed above, so its old handle must be refused.
  EXPECT_FALSE(GetIconPixels(icon, &px));
}

// Runs without the fixture, because the strings come from the test program itself. Module 0 and
// the handle from GetModuleHandleA(nullptr) must reach the same resources; the returned 16 is the
// length of "from the program" without its terminator.
TEST(ProgramResources, ModuleZeroIsTheProgram) {
  char buf[64];
  EXPECT_EQ(LoadStringA(0, 500, buf, sizeof buf), 16);
  EXPECT_STREQ(buf, "from the program");
  EXPECT_EQ(LoadStringA(GetModuleHandleA(nullptr), 500, buf, sizeof buf), 16);
  EXPECT_NE(FindResourceA(0, MAKEINTRESOURCEA(500), RT_STRING), 0u);
  HMODULE mod = LoadLibraryA(KELVOR_TESTMOD_PATH);
  ASSERT_NE(mod, 0u);
  SetLastError(0);
  EXPECT_EQ(LoadStringA(mod, 500, buf, sizeof buf), 0) << "another module's resources are its own";
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_TRUE(FreeLibrary(mod));
}

}  // namespace
