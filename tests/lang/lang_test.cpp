// The language libraries as the control uses them: loaded by file name from
// the bin folder, read only through the kernel's resource functions.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <helper/language.h>
#include <kernel/dialog_template.h>
#include <kernel/icon.h>
#include <kernel/module.h>
#include <kernel/resource.h>
#include <kernel/version.h>
#include <kernel/window_styles.h>
#include <lang/resource_ids.h>
#include <registry/registry.h>

namespace fs = std::filesystem;

namespace {

// The numbers are the control's contract with every language library.
static_assert(IDS_ERR_NULL_PARAMETER == 204 && IDS_ERR_FAILURE == 205 && IDS_ERR_NO_MEMORY == 206 &&
              IDS_ERR_FILE_WRITE == 207 && IDS_ERR_FILE_NOT_FOUND == 208 && IDS_ERR_INVALID_FILENAME == 210 &&
              IDS_ERR_INVALID_FORMAT == 211 && IDS_ERR_INVALID_PARAMETER == 212 &&
              IDS_ERR_FILE_OPEN_FAILED == 213 && IDS_ERR_FILE_IN_USE == 215 && IDS_ERR_NO_IMAGE_LOADED == 216 &&
              IDS_ERR_NOT_SUPPORTED == 217 && IDS_ERR_DELETE_FAILED == 222 && IDS_FMT_MISSING_MESSAGE == 224);
// The ids in these asserts turn up again as bare numbers in StringUses, so a renumbered header
// stops the build here before the table can test the wrong strings.
static_assert(IDS_COMPRESSION_NONE == 218 && IDS_COMPRESSION_LOW == 219 && IDS_COMPRESSION_MEDIUM == 220 &&
              IDS_COMPRESSION_HIGH == 221);
static_assert(IDS_INFO_UNAVAILABLE == 225 && IDS_FMT_FILE_SIZE == 226 && IDS_FMT_DIMENSIONS == 228 &&
              IDS_FMT_RENAME_FAILED == 231 && IDS_RENAME_FAILED_CAPTION == 232 && IDS_FMT_AUDIO_CHANNELS == 234 &&
              IDS_FMT_VIDEO_STREAMS == 235 && IDS_NO_ERROR == 237);
// Equal numbers are no clash: a resource is looked up by type and id together, so dialog 1 and
// bitmap 1 live side by side, as do icon 207 and string 207. Control ids count only within their
// dialog.
static_assert(IDD_ABOUTBOX == 1 && IDD_FILE_INFO == 200 && IDI_FILE_TYPE == 207 && IDB_TOOLBOX == 1);
static_assert(IDC_INFO_NAME == 201 && IDC_INFO_SIZE == 202 && IDC_INFO_DIMENSIONS == 203 && IDC_INFO_FRAMES == 204 &&
              IDC_INFO_DURATION == 205 && IDC_INFO_MODIFIED == 206 && IDC_INFO_PREVIEW == 207 &&
              IDC_INFO_FRAME_RATE == 213 && IDC_INFO_VIDEO_STREAMS == 215 && IDC_INFO_AUDIO_CHANNELS == 216 &&
              IDC_INFO_CODEC == 218 && IDC_INFO_FOLDER == 219 && IDC_INFO_AUDIO_FORMAT == 220);

// The code is both the variable part of the file name and the suffix of the test names; the
// language is the id that the library's version record must carry.
struct Library {
  const char* code;
  WORD language;
};
// Each row runs the whole LanguageLibraryTest suite once. The tests outside that suite spell out
// their codes themselves, so a new row does not reach them.
constexpr Library kLibraries[] = {{"ENU", 0x0409}, {"DEU", 0x0407}};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Library. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Library& library, std::ostream* out) { *out << library.code; }

std::string LibraryPath(const char* code) { return std::string(KELVOR_LANG_DIR) + "/kelvo" + code + ".so"; }

// How the control uses a string, which fixes what its text may hold.
enum class Use {
  Text,         // shown as it is
  BeforePath,   // a path is appended directly after it
  Printf,       // a CString::Format format taking the listed conversions
  FormatOne,    // an AfxFormatString1 format: "%1" is the insert
};
// For a Printf string the conversions must match in number, order and length modifier; for the
// other uses the list stays empty and is not read.
struct StringUse {
  UINT id;
  Use use;
  std::vector<std::string> conversions;  // Printf only
};
// Built on the first call and kept until the program ends, so callers may hold the reference. A
// string missing from this table is checked by neither of the tests that walk it.
const std::vector<StringUse>& StringUses() {
  static const std::vector<StringUse> uses = {
      {204, Use::Text, {}},       {205, Use::Text, {}},       {206, Use::Text, {}},
      {207, Use::Text, {}},       {208, Use::BeforePath, {}}, {210, Use::Text, {}},
      {211, Use::BeforePath, {}}, {212, Use::Text, {}},       {213, Use::Text, {}},
      {215, Use::Text, {}},       {216, Use::Text, {}},       {217, Use::Text, {}},
      {222, Use::BeforePath, {}}, {224, Use::Printf, {"d"}},  {218, Use::Text, {}},
      {219, Use::Text, {}},       {220, Use::Text, {}},       {221, Use::Text, {}},
      {225, Use::Text, {}},       {226, Use::Printf, {"d"}},  {228, Use::Printf, {"d", "d"}},
      {231, Use::FormatOne, {}},  {232, Use::Text, {}},       {234, Use::Printf, {"d"}},
      {235, Use::Printf, {"d"}},  {237, Use::Text, {}},
  };
  return uses;
}

// The conversions of a printf format in order, each as its length modifier
// and letter ("d", "ld"; "i" counts as "d"); "%%" is text. nullopt for a
// format printf would misread: a dangling '%', an unknown letter, or '*'
// and %n, which take arguments the callers never pass.
std::optional<std::vector<std::string>> Conversions(std::string_view f) {
  // Stays empty for a format without conversions, which is a valid result and differs from
  // nullopt.
  std::vector<std::string> out;
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    // Steps from the '%' to the character after it; at the end of the text there is none, which is
    // the dangling case.
    if (++i >= f.size()) return std::nullopt;
    // The index now rests on the second '%', and the loop's own increment passes it. In "%%d" the
    // 'd' is therefore plain text.
    if (f[i] == '%') continue;
    while (i < f.size() && std::strchr("-+ #0", f[i]) != nullptr) ++i;
    while (i < f.size() && isDigit(f[i])) ++i;
    // Digits after the point are optional, as in printf, where "%.f" means a precision of zero.
    if (i < f.size() && f[i] == '.') {
      ++i;
      while (i < f.size() && isDigit(f[i])) ++i;
    }
    // Flags, width and precision were skipped without being stored, since they don't change which
    // argument is taken: "%-5.2f" comes out as "f".
    std::string conversion;
    while (i < f.size() && std::strchr("hlLjzt", f[i]) != nullptr) conversion += f[i++];
    // Whatever was not consumed above has to be a conversion letter. A '*' is neither flag nor
    // digit, so it ends up here and is refused, and so is 'n', which the list leaves out.
    if (i >= f.size() || std::strchr("diouxXeEfFgGaAcsp", f[i]) == nullptr) return std::nullopt;
    // printf treats both letters alike, so a translation may use either one without failing the
    // comparison.
    conversion += f[i] == 'i' ? 'd' : f[i];
    out.push_back(conversion);
  }
  return out;
}

TEST(FormatParser, ReadsConversionsAndRefusesWhatPrintfWouldMisread) {
  using V = std::vector<std::string>;
  // The multiplication sign is more than one byte in UTF-8, but none of its bytes equals '%', so
  // it passes as text.
  EXPECT_EQ(Conversions("%d × %d pixels"), V({"d", "d"}));
  // "100%%" adds nothing, "%ld" keeps its modifier, "%-5.2f" loses flag, width and precision, and
  // "%i" is reported as "d".
  EXPECT_EQ(Conversions("100%% of %ld, %-5.2f, %i"), V({"ld", "f", "d"}));
  EXPECT_EQ(Conversions("no conversion"), V());
  EXPECT_EQ(Conversions("%s"), V({"s"}));
  // The '1' is read as a width and the space after it is no conversion letter. An AfxFormatString1
  // text can therefore not pass for a printf one.
  EXPECT_EQ(Conversions("%1 is not printf"), std::nullopt);
  EXPECT_EQ(Conversions("%*d"), std::nullopt);
  EXPECT_EQ(Conversions("%n"), std::nullopt);
  EXPECT_EQ(Conversions("ends in %"), std::nullopt);
}

// The cast matters for bytes from 0x80 up, such as those of umlauts: where char is signed they are
// negative, and std::isspace is undefined for negative values other than EOF.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Loads the library of the current parameter afresh for each test and frees it afterwards. The
// helpers read from that one module, so they work only between SetUp and TearDown.
class LanguageLibraryTest : public ::testing::TestWithParam<Library> {
 protected:
  void SetUp() override {
    m_module = LoadLibraryA(LibraryPath(GetParam().code).c_str());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on a
    // loaded module.
    ASSERT_NE(m_module, 0) << LibraryPath(GetParam().code);
  }
  void TearDown() override {
    // TearDown runs even when SetUp failed, and then the handle is still 0.
    if (m_module != 0) FreeLibrary(m_module);
  }

  // The stored text of a string resource, or nullopt when there is none.
  std::optional<std::string> Text(UINT id) const {
    const char* stored = nullptr;
    // With a buffer size of 0 nothing is copied; the call stores a pointer to the text in the
    // resource, which is why the address of a pointer is passed as the buffer.
    const int length = LoadStringA(m_module, id, reinterpret_cast<LPSTR>(&stored), 0);
    if (length <= 0 || stored == nullptr) return std::nullopt;
    // The length comes from the call and not from a terminator, because string resources are
    // stored by length.
    return std::string(stored, static_cast<std::size_t>(length));
  }

  // The bytes of a resource; empty when it is missing.
  std::string_view Bytes(WORD id, LPCSTR type) const {
    const HRSRC found = FindResourceA(m_module, MAKEINTRESOURCEA(id), type);
    // A missing resource and one of zero length look the same to the caller, so the tests check
    // for empty first.
    if (found == 0) return {};
    const void* data = LockResource(LoadResource(m_module, found));
    if (data == nullptr) return {};
    // The view owns nothing and points into the loaded library; it must not be used after the
    // module is freed.
    return {static_cast<const char*>(data), SizeofResource(m_module, found)};
  }

  // A missing dialog returns nullopt silently, while one that does not parse also reports the
  // parser's reason. Callers assert on has_value, which ends the test in both cases.
  std::optional<kelvor::DialogTemplate> Dialog(WORD id) const {
    const std::string_view bytes = Bytes(id, RT_DIALOG);
    if (bytes.empty()) return std::nullopt;
    auto parsed = kelvor::ParseDialogTemplate(bytes.data(), bytes.size());
    if (!parsed) {
      ADD_FAILURE() << "dialog " << id << ": " << parsed.error().ToString();
      return std::nullopt;
    }
    return std::move(*parsed);
  }

  HMODULE m_module = 0;
};

TEST_P(LanguageLibraryTest, EveryStringIsThereAndFitsItsUse) {
  for (const StringUse& s : StringUses()) {
    SCOPED_TRACE("string " + std::to_string(s.id));
    const std::optional<std::string> text = Text(s.id);
    ASSERT_TRUE(text.has_value());
    // Fatal because front() and back() below are undefined on an empty string. It ends the whole
    // loop, so later strings are not checked in that run.
    ASSERT_FALSE(text->empty());
    EXPECT_FALSE(IsSpace(text->front())) << '"' << *text << '"';
    switch (s.use) {
      case Use::BeforePath:
        // "File not found: /x.avi", not "File not found:/x.avi".
        EXPECT_EQ(text->back(), ' ') << '"' << *text << '"';
        EXPECT_EQ(text->find('%'), std::string::npos) << *text;
        break;
      case Use::Text:
        EXPECT_FALSE(IsSpace(text->back())) << '"' << *text << '"';
        // Nobody formats these: a '%' would reach the user as it is.
        EXPECT_EQ(text->find('%'), std::string::npos) << *text;
        break;
      case Use::Printf:
        EXPECT_FALSE(IsSpace(text->back())) << '"' << *text << '"';
        // Also fails for a malformed format, since nullopt never equals a list. For string 228,
        // "%d x %d" gives d, d and passes, while "%ld x %d" gives ld, d and fails.
        EXPECT_EQ(Conversions(*text), std::optional(s.conversions)) << *text;
        break;
      case Use::FormatOne: {
        EXPECT_FALSE(IsSpace(text->back())) << '"' << *text << '"';
        const std::size_t insert = text->find("%1");
        ASSERT_NE(insert, std::string::npos) << *text;
        // Exactly one '%' in all, that of the insert.
        EXPECT_EQ(text->find('%', insert + 1), std::string::npos) << *text;
        // The search above starts behind the insert's own '%' and catches later ones; this one
        // catches earlier ones. In "50% of %1" the insert is at 7 but the first '%' at 2, so it
        // fails.
        EXPECT_EQ(text->find('%'), insert) << *text;
        break;
      }
    }
  }
}

// One row of expectations for a control. A mask and type of 0 switch the kind check off, as for
// the edit fields, whose behaviour is fixed by the required and refused bits alone.
struct ControlKind {
  INT id;
  kelvor::DialogControlClass cls;
  DWORD typeMask;  // bits of the style that select the kind of control
  DWORD type;
  DWORD required;  // further style bits it must have
  DWORD refused;   // and must not have
};

TEST_P(LanguageLibraryTest, FileInfoDialogHasEveryControlOfItsKind) {
  using C = kelvor::DialogControlClass;
  const std::optional<kelvor::DialogTemplate> dialog = Dialog(IDD_FILE_INFO);
  ASSERT_TRUE(dialog.has_value());
  EXPECT_FALSE(dialog->caption.empty());

  // Values are statics that show '&' as it is (file and codec names may
  // hold one); the name is the one field the user can edit.
  const DWORD value = SS_NOPREFIX;
  // The name must stay editable, on one line and reachable by Tab. The folder is read-only but
  // scrolls sideways, so a long path can still be read in full.
  const std::vector<ControlKind> expected = {
      {IDC_INFO_NAME, C::Edit, 0, 0, WS_TABSTOP, ES_READONLY | ES_MULTILINE | WS_DISABLED},
      {IDC_INFO_FOLDER, C::Edit, 0, 0, ES_READONLY | ES_AUTOHSCROLL, ES_MULTILINE},
      {IDC_INFO_SIZE, C::Static, SS_TYPEMASK, SS_LEFT, value, 0},
      {IDC_INFO_DIMENSIONS, C::Static, SS_TYPEMASK, SS_LEFT, value, 0},
      {IDC_INFO_FRAMES, C::Static, SS_TYPEMASK, SS_LEFT, value, 0},
      {IDC_INFO_DURATION, C::Static, SS_TYPEMASK, SS_LEFT, value, 0},
      {IDC_INFO_MODIFIED, C::Static, SS_TYPEMASK, SS_LEFT, value, 0},
      {IDC_INFO_FRAME_RATE, C::Static, SS_TYPEMASK, SS_LEFT, value, 0},
      {IDC_INFO_VIDEO_STREAMS, C::Static, SS_TYPEMASK, SS_LEFT, value, 0},
      {IDC_INFO_AUDIO_CHANNELS, C::Static, SS_TYPEMASK, SS_LEFT, value, 0},
      {IDC_INFO_CODEC, C::Static, SS_TYPEMASK, SS_LEFT, value, 0},
      {IDC_INFO_AUDIO_FORMAT, C::Static, SS_TYPEMASK, SS_LEFT, value, 0},
      {IDC_INFO_PREVIEW, C::Static, SS_TYPEMASK, SS_OWNERDRAW, 0, 0},
      {IDOK, C::Button, BS_TYPEMASK, BS_DEFPUSHBUTTON, WS_TABSTOP, 0},
      {IDCANCEL, C::Button, BS_TYPEMASK, BS_PUSHBUTTON, WS_TABSTOP, 0},
  };
  // The pointers refer to the items inside dialog, which must not change while the map is in use.
  // Controls are taken out as they are matched, so what remains at the end was not expected.
  std::map<INT, const kelvor::DialogItem*> byId;
  for (const kelvor::DialogItem& item : dialog->items) {
    // Plain labels share this one id, so they would trip the check for duplicates.
    if (item.id == IDC_STATIC) continue;
    EXPECT_TRUE(byId.emplace(item.id, &item).second) << "control " << item.id << " twice";
  }
  for (const ControlKind& k : expected) {
    SCOPED_TRACE("control " + std::to_string(k.id));
    const auto it = byId.find(k.id);
    if (it == byId.end()) {
      // Not fatal, so one run lists every missing or wrong control.
      ADD_FAILURE() << "missing";
      continue;
    }
    const kelvor::DialogItem& item = *it->second;
    EXPECT_EQ(item.classAtom, k.cls);
    // The kinds are numbers within the masked bits, not separate flags. SS_LEFT and BS_PUSHBUTTON
    // are both 0, so only a comparison under the mask can tell them from other kinds.
    EXPECT_EQ(item.style & k.typeMask, k.type);
    EXPECT_EQ(item.style & k.required, k.required);
    EXPECT_EQ(item.style & k.refused, 0u);
    EXPECT_EQ(item.style & (WS_CHILD | WS_VISIBLE), WS_CHILD | WS_VISIBLE);
    // Removes only the map entry; the dialog item itself stays in place for the preview check
    // below.
    byId.erase(it);
  }
  // Any other numbered control would be one the dialog code never fills.
  for (const auto& [id, item] : byId) ADD_FAILURE() << "unexpected control " << id;

  // The preview is big enough to show a frame, and wider than high as
  // video is.
  const auto preview = std::find_if(dialog->items.begin(), dialog->items.end(),
                                    [](const kelvor::DialogItem& i) { return i.id == IDC_INFO_PREVIEW; });
  // The loop above only records a missing preview and goes on, so this has to stop the test before
  // the iterator is dereferenced.
  ASSERT_NE(preview, dialog->items.end());
  EXPECT_GE(preview->cx, 80);
  EXPECT_GE(preview->cy, 60);
  EXPECT_GT(preview->cx, preview->cy);
}

// Apart from the OK button the controls are recognised by content, not by id, so their order and
// numbers are free. The flags gather the findings over all items and are judged at the end.
TEST_P(LanguageLibraryTest, AboutBoxShowsProductVersionIconAndOk) {
  const std::optional<kelvor::DialogTemplate> dialog = Dialog(IDD_ABOUTBOX);
  ASSERT_TRUE(dialog.has_value());
  EXPECT_NE(dialog->caption.find("Kelvor"), std::string::npos) << dialog->caption;
  bool product = false, version = false, copyright = false, icon = false, ok = false;
  for (const kelvor::DialogItem& item : dialog->items) {
    // An icon static names its picture by resource number instead of text, so the number is
    // compared. Other statics can't set the flag.
    if (item.classAtom == kelvor::DialogControlClass::Static && (item.style & SS_TYPEMASK) == SS_ICON)
      icon = icon || item.textResourceId == IDI_FILE_TYPE;
    product = product || item.text == "Kelvor";
    version = version || item.text.find(KELVOR_TEST_VERSION_TEXT) != std::string::npos;
    copyright = copyright || (item.text.find("Copyright") != std::string::npos &&
                              item.text.find("Kelvor") != std::string::npos);
    if (item.id == IDOK)
      ok = item.classAtom == kelvor::DialogControlClass::Button && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  }
  EXPECT_TRUE(product);
  EXPECT_TRUE(version);
  EXPECT_TRUE(copyright);
  EXPECT_TRUE(icon);
  EXPECT_TRUE(ok);
}

// A person must be able to read the dialogs: every control inside the
// dialog and none on top of another.
TEST_P(LanguageLibraryTest, DialogControlsFitAndDoNotOverlap) {
  for (const WORD id : {WORD{IDD_ABOUTBOX}, WORD{IDD_FILE_INFO}}) {
    SCOPED_TRACE("dialog " + std::to_string(id));
    const std::optional<kelvor::DialogTemplate> dialog = Dialog(id);
    ASSERT_TRUE(dialog.has_value());
    // WS_CAPTION consists of two bits, so a test for non-zero would accept a dialog with only a
    // border.
    EXPECT_EQ(dialog->style & WS_CAPTION, WS_CAPTION);
    const std::vector<kelvor::DialogItem>& items = dialog->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const kelvor::DialogItem& a = items[i];
      SCOPED_TRACE("item " + std::to_string(i) + " \"" + a.text + "\" id " + std::to_string(a.id));
      EXPECT_GT(a.cx, 0);
      EXPECT_GT(a.cy, 0);
      EXPECT_GE(a.x, 0);
      EXPECT_GE(a.y, 0);
      // A control may touch the right or bottom edge but not cross it.
      EXPECT_LE(a.x + a.cx, dialog->cx);
      EXPECT_LE(a.y + a.cy, dialog->cy);
      // Starting behind i compares each pair once and never an item with itself.
      for (std::size_t j = i + 1; j < items.size(); ++j) {
        const kelvor::DialogItem& b = items[j];
        // Two rectangles are apart when one ends at or before the start of the other on either
        // axis. With a at x 7 and 50 wide, b at x 57 only touches it and passes; at x 56 it must
        // be clear vertically.
        const bool apart = a.x + a.cx <= b.x || b.x + b.cx <= a.x || a.y + a.cy <= b.y || b.y + b.cy <= a.y;
        EXPECT_TRUE(apart) << "overlaps item " << j << " \"" << b.text << "\" id " << b.id;
      }
    }
  }
}

TEST_P(LanguageLibraryTest, FileTypeIconIsAPicture) {
  const HICON icon = LoadIconA(m_module, MAKEINTRESOURCEA(IDI_FILE_TYPE));
  ASSERT_NE(icon, 0);
  IconPixels pixels{};
  ASSERT_TRUE(GetIconPixels(icon, &pixels));
  // Fatal, because the loop below indexes 32 * 32 pixels and relies on this size.
  ASSERT_EQ(pixels.width, 32);
  ASSERT_EQ(pixels.height, 32);
  int opaque = 0, clear = 0;
  std::set<std::uint32_t> colours;
  for (int i = 0; i < 32 * 32; ++i) {
    // Alpha is the top byte of the 32-bit pixel. Partly transparent edge pixels count as neither
    // opaque nor clear, so the two totals need not add up to 1024.
    const std::uint32_t alpha = pixels.bgra[i] >> 24;
    if (alpha == 0xFF) {
      ++opaque;
      // Drops the alpha byte, so the set holds colours only.
      colours.insert(pixels.bgra[i] & 0xFFFFFF);
    } else if (alpha == 0) {
      ++clear;
    }
  }
  // A shape that covers most of the square, on a transparent ground, in
  // more than a colour or two.
  EXPECT_GT(opaque, 32 * 32 / 2);
  EXPECT_GT(clear, 0);
  EXPECT_GE(colours.size(), 8u);
  EXPECT_TRUE(DestroyIcon(icon));

  // The small size is drawn for itself, not left to scaling.
  const std::string_view group = Bytes(IDI_FILE_TYPE, RT_GROUP_ICON);
  ASSERT_FALSE(group.empty());
  // The decoder gets nothing but these bytes, so the group resource must contain the images
  // themselves and not just refer to other resources.
  auto small = kelvor::DecodeIco(group.data(), group.size(), 16);
  ASSERT_TRUE(small) << small.error().ToString();
  EXPECT_EQ(small->width, 16);
  EXPECT_EQ(small->height, 16);
  EXPECT_EQ(small->bitCount, 32);
}

TEST_P(LanguageLibraryTest, ToolboxBitmapIsAPackedDib) {
  const std::string_view dib = Bytes(IDB_TOOLBOX, RT_BITMAP);
  // Covers the fixed offsets read below, the last of which ends at byte 16.
  ASSERT_GE(dib.size(), 40u);
  // Copies the bytes because the resource data need not be aligned for a direct 32-bit read. The
  // value is taken in the machine's own byte order.
  auto u32 = [&dib](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, dib.data() + at, 4);
    return v;
  };
  auto u16 = [&dib](std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, dib.data() + at, 2);
    return v;
  };
  // A packed DIB starts directly with its BITMAPINFOHEADER, without a file header: the size of the
  // header, then width, height and, at offset 14, bits per pixel.
  EXPECT_EQ(u32(0), 40u);
  EXPECT_EQ(u32(4), 16u);
  EXPECT_EQ(u32(8), 15u);
  EXPECT_EQ(u16(14), 24u);
  // A row of 16 pixels at 3 bytes is 48 bytes, already a multiple of 4 and so without padding.
  // Header and 15 rows need 40 + 720 = 760 bytes.
  EXPECT_GE(dib.size(), 40u + 48u * 15u);
}

TEST_P(LanguageLibraryTest, VersionRecordNamesProductVersionAndLanguage) {
  const std::string_view bytes = Bytes(VS_VERSION_INFO, RT_VERSION);
  ASSERT_FALSE(bytes.empty());
  auto version = kelvor::ParseVersionInfo(bytes.data(), bytes.size());
  ASSERT_TRUE(version) << version.error().ToString();
  const std::array<WORD, 4> expected = {KELVOR_TEST_VERSION_MAJOR, KELVOR_TEST_VERSION_MINOR,
                                        KELVOR_TEST_VERSION_PATCH, 0};
  EXPECT_EQ(version->fileVersion, expected);
  EXPECT_EQ(version->productVersion, expected);
  // Fatal because the first entry is read next; a library speaks for exactly one language.
  ASSERT_EQ(version->translations.size(), 1u);
  EXPECT_EQ(version->translations[0].language, GetParam().language);
  // Eight hex digits and the terminator. The string table is keyed by language and code page:
  // 0x0407 with code page 1252 would give "040704E4".
  char table[9];
  std::snprintf(table, sizeof table, "%04X%04X", GetParam().language, version->translations[0].codePage);
  const std::string* product = version->FindString(table, "ProductName");
  ASSERT_NE(product, nullptr) << table;
  EXPECT_EQ(*product, "Kelvor");
  const std::string* file = version->FindString(table, "OriginalFilename");
  ASSERT_NE(file, nullptr);
  // Must agree with the name that LibraryPath builds, or the record would describe another file
  // than the one loaded.
  EXPECT_EQ(*file, std::string("kelvo") + GetParam().code + ".so");
  const std::string* fileVersion = version->FindString(table, "FileVersion");
  ASSERT_NE(fileVersion, nullptr);
  EXPECT_EQ(*fileVersion, KELVOR_TEST_VERSION_TEXT);
}

// The last argument turns each code into the test name's suffix, which GoogleTest allows to hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Languages, LanguageLibraryTest, ::testing::ValuesIn(kLibraries),
                         [](const ::testing::TestParamInfo<Library>& p) { return std::string(p.param.code); });

// Both libraries loaded side by side, as a process may hold them.
TEST(LanguageLibraries, GermanTextsAreTranslated) {
  const HMODULE english = LoadLibraryA(LibraryPath("ENU").c_str());
  const HMODULE german = LoadLibraryA(LibraryPath("DEU").c_str());
  ASSERT_NE(english, 0);
  ASSERT_NE(german, 0);
  // Equal handles would make every comparison below read the same library twice.
  ASSERT_NE(english, german);
  for (const StringUse& s : StringUses()) {
    char en[512] = "", de[512] = "";
    ASSERT_GT(LoadStringA(english, s.id, en, sizeof en), 0) << s.id;
    ASSERT_GT(LoadStringA(german, s.id, de, sizeof de), 0) << s.id;
    // Holds for every string in the table, so even a text that would suit both languages has to
    // differ.
    EXPECT_STRNE(en, de) << "string " << s.id << " left in English";
  }
  FreeLibrary(german);
  FreeLibrary(english);
}

// Sets a variable, or removes it when the value is null, for the lifetime of the object. Nested
// objects undo their changes in reverse order. The environment belongs to the whole process, so no
// other thread may use it meanwhile.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    // Copied before the change, because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) m_old = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old)
      ::setenv(m_name.c_str(), m_old->c_str(), 1);
    else
      ::unsetenv(m_name.c_str());
  }
  // A copy would restore the old value a second time, possibly over a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string m_name;
  // Empty means the variable was not set, which is restored by removing it; a variable set to an
  // empty text is kept apart from that.
  std::optional<std::string> m_old;
};

// A new folder below $KELVOR_TEST_TMP (else the system's), removed at the end.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("KELVOR_TEST_TMP");
    const fs::path root = base != nullptr && *base != '\0' ? fs::path(base) : fs::temp_directory_path();
    // mkdtemp creates only the last folder, so its parent has to exist.
    fs::create_directories(root);
    std::string pattern = (root / "lang-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, so pattern then holds the real name. On
    // failure the path stays empty, which the user of the class has to check.
    if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps the destructor from throwing; a folder that can't be
    // removed is left behind.
    if (!m_path.empty()) fs::remove_all(m_path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// The search the control runs when its first window is created: the
// user's language from the environment, since a fresh registry names none.
TEST(FindLanguageInBinFolder, ChoosesTheLibraryOfTheUsersLanguage) {
  // Declared first and so destroyed last: the environment is back to its old state before the
  // folder goes.
  TempDir registry;
  ASSERT_FALSE(registry.Path().empty());
  const ScopedEnv registryDir("KELVOR_REGISTRY_DIR", registry.Path().c_str());
  // By POSIX rules LC_ALL and LC_MESSAGES take precedence over LANG, so a value from the tester's
  // shell could hide the one each case sets.
  const ScopedEnv lcAll("LC_ALL", nullptr);
  const ScopedEnv lcMessages("LC_MESSAGES", nullptr);
  // Comes after the variable is set, so that entries held from earlier use don't decide the
  // language.
  kelvor::registry::ResetStore();

  struct Case {
    const char* lang;
    const char* code;
    WORD language;
  };
  // No library for French or an unknown language: English stands in.
  const Case cases[] = {{"de_DE.UTF-8", "DEU", 0x0407},
                        {"en_US.UTF-8", "ENU", 0x0409},
                        {"xx_YY.UTF-8", "ENU", 0x0409},
                        {"fr_FR.UTF-8", "ENU", 0x0409}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    // Lives for one round, so each case starts from the original LANG.
    const ScopedEnv lang("LANG", c.lang);
    const HINSTANCE found = FindLanguage("kelvo", "SOFTWARE\\Orvane\\LumisketInstalled\\Lumisket2", "Language", 0,
                                         nullptr, KELVOR_LANG_DIR, nullptr);
    ASSERT_NE(found, 0);
    char path[4096] = "";
    // Asks for the file behind the handle, which shows the choice itself and not just that
    // something was loaded.
    ASSERT_GT(GetModuleFileNameA(found, path, sizeof path), 0u);
    EXPECT_EQ(fs::path(path).filename().string(), std::string("kelvo") + c.code + ".so");

    // And the library it gave is the one whose texts the control shows.
    const HRSRC versionRes = FindResourceA(found, MAKEINTRESOURCEA(VS_VERSION_INFO), RT_VERSION);
    ASSERT_NE(versionRes, 0);
    auto version = kelvor::ParseVersionInfo(LockResource(LoadResource(found, versionRes)),
                                            SizeofResource(found, versionRes));
    ASSERT_TRUE(version) << version.error().ToString();
    ASSERT_EQ(version->translations.size(), 1u);
    EXPECT_EQ(version->translations[0].language, c.language);
    char text[256] = "";
    EXPECT_GT(LoadStringA(found, IDS_NO_ERROR, text, sizeof text), 0);
    // The handle is the caller's to free, and freeing it each round keeps one case's library from
    // staying loaded into the next.
    EXPECT_TRUE(FreeLibrary(found));
  }
  // Runs while the variable still names the temporary folder, so later tests start without this
  // test's registry state.
  kelvor::registry::ResetStore();
}

}  // namespace
