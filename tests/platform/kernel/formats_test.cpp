// The dialog-template and version-record formats: what the writer makes the
// parser reads back, and damaged data is refused without reading past it.

#include <gtest/gtest.h>

#include <memory>

#include <kernel/dialog_template.h>
#include <kernel/errors.h>
#include <kernel/version.h>

namespace {

// The values sit at the edges of their fields so that a wrong width or a lost sign shows up: -5
// and -32768 for positions, 32767 for a height, -1 for an id.
kelvor::DialogTemplate SampleDialog() {
  kelvor::DialogTemplate d;
  d.extended = true;
  d.style = 0x80C800C4;
  d.exStyle = 0x10;
  d.helpId = 77;
  d.x = -5;
  d.y = 6;
  d.cx = 300;
  d.cy = 32767;
  // In UTF-8 this caption has 8 characters but 11 bytes, so a length counted in characters would
  // cut it short.
  d.caption = "Ümlaut ☃";
  d.fontName = "MS Shell Dlg";
  d.fontSize = 8;
  d.fontWeight = 700;
  d.fontItalic = 1;
  d.fontCharset = 204;
  kelvor::DialogItem a;
  a.classAtom = kelvor::DialogControlClass::Button;
  a.className = "BUTTON";
  a.text = "OK";
  a.id = 1;
  a.style = 0x50010001;
  a.x = 1, a.y = 2, a.cx = 3, a.cy = 4;
  kelvor::DialogItem b;
  // The second item takes the other branches: its class is given by name only, and its text by a
  // resource id instead of a string.
  b.className = "msctls_trackbar32";
  b.id = -1;
  b.textResourceId = 207;
  b.helpId = 9;
  b.exStyle = 0x200;
  b.x = -32768;
  d.items = {a, b};
  return d;
}

// Compares field by field, so a field added to DialogItem must be added here too, or the round
// trip would not notice its loss.
bool Same(const kelvor::DialogItem& a, const kelvor::DialogItem& b) {
  return a.classAtom == b.classAtom && a.className == b.className && a.text == b.text &&
         a.textResourceId == b.textResourceId && a.id == b.id && a.style == b.style && a.exStyle == b.exStyle &&
         a.helpId == b.helpId && a.x == b.x && a.y == b.y && a.cx == b.cx && a.cy == b.cy;
}

// Copies into an allocation of exactly n bytes, so ASan sees any over-read.
std::unique_ptr<std::uint8_t[]> Exact(const std::vector<std::uint8_t>& v, std::size_t n) {
  // A length of 0 still gets one byte, which keeps the pointer valid while the caller passes 0 as
  // the size. n must not exceed the size of v.
  auto p = std::make_unique<std::uint8_t[]>(n == 0 ? 1 : n);
  std::copy(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n), p.get());
  return p;
}

TEST(DialogTemplateFormat, RoundTrips) {
  const kelvor::DialogTemplate d = SampleDialog();
  auto bytes = kelvor::WriteDialogTemplate(d);
  ASSERT_TRUE(bytes);
  auto back = kelvor::ParseDialogTemplate(bytes->data(), bytes->size());
  ASSERT_TRUE(back) << back.error().ToString();
  EXPECT_EQ(back->extended, d.extended);
  EXPECT_EQ(back->style, d.style);
  EXPECT_EQ(back->exStyle, d.exStyle);
  EXPECT_EQ(back->helpId, d.helpId);
  EXPECT_EQ(std::tie(back->x, back->y, back->cx, back->cy), std::tie(d.x, d.y, d.cx, d.cy));
  EXPECT_EQ(back->caption, d.caption);
  EXPECT_EQ(back->fontName, d.fontName);
  EXPECT_EQ(std::tie(back->fontSize, back->fontWeight, back->fontItalic, back->fontCharset),
            std::tie(d.fontSize, d.fontWeight, d.fontItalic, d.fontCharset));
  // The count is asserted before the items are indexed; a shorter list would be read past its end.
  ASSERT_EQ(back->items.size(), 2u);
  EXPECT_TRUE(Same(back->items[0], d.items[0]));
  EXPECT_TRUE(Same(back->items[1], d.items[1]));
}

TEST(DialogTemplateFormat, DamagedDataIsRefused) {
  auto bytes = kelvor::WriteDialogTemplate(SampleDialog());
  ASSERT_TRUE(bytes);
  const std::vector<std::uint8_t>& good = *bytes;
  // Every proper prefix is tried, so a cut falls inside each field and between fields. None may
  // pass as a shorter but valid template.
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto p = Exact(good, n);
    auto d = kelvor::ParseDialogTemplate(p.get(), n);
    ASSERT_FALSE(d) << "cut at " << n;
    EXPECT_EQ(d.error().code, ERROR_INVALID_DATA);
  }
  std::vector<std::uint8_t> longer = good;
  // The parser has to use up the data exactly; one extra zero byte is enough for a refusal.
  longer.push_back(0);
  EXPECT_FALSE(kelvor::ParseDialogTemplate(longer.data(), longer.size())) << "trailing byte";

  std::vector<std::uint8_t> badMagic = good;
  badMagic[0] = 'X';
  EXPECT_FALSE(kelvor::ParseDialogTemplate(badMagic.data(), badMagic.size()));

  // The caption's first byte: after the 34-byte header and its length.
  std::vector<std::uint8_t> badText = good;
  // The length takes 2 bytes, so the text starts at 34 + 2 = 36. The byte 0xFF occurs nowhere in
  // valid UTF-8, while the length stays correct, so only the text check can refuse this.
  badText[36] = 0xFF;
  auto r = kelvor::ParseDialogTemplate(badText.data(), badText.size());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("UTF-8"), std::string::npos) << r.error().ToString();

  // An item count the data cannot hold is refused before anything is reserved.
  kelvor::DialogTemplate empty;
  auto e = kelvor::WriteDialogTemplate(empty);
  ASSERT_TRUE(e);
  std::vector<std::uint8_t> many = *e;
  // A template without items ends with its 16-bit item count. Setting both bytes claims 65535
  // items with no data behind them, and the error points at the end, where the first would start.
  many[many.size() - 2] = 0xFF;
  many[many.size() - 1] = 0xFF;
  r = kelvor::ParseDialogTemplate(many.data(), many.size());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().offset, many.size());

  kelvor::DialogTemplate bad = SampleDialog();
  // The writer stores an unknown atom without complaint, so it is the parser that has to reject
  // it.
  bad.items[0].classAtom = static_cast<kelvor::DialogControlClass>(0x99);
  auto w = kelvor::WriteDialogTemplate(bad);
  ASSERT_TRUE(w);
  EXPECT_FALSE(kelvor::ParseDialogTemplate(w->data(), w->size())) << "unknown class atom";
}

TEST(DialogTemplateFormat, WriterRefusesWhatTheFormatCannotHold) {
  kelvor::DialogTemplate d;
  // A 16-bit length reaches 65535, so 70000 bytes of caption cannot be described.
  d.caption.assign(70000, 'x');
  EXPECT_FALSE(kelvor::WriteDialogTemplate(d));
  // Each fault is removed before the next is set, so every refusal has a single cause.
  d.caption.clear();
  d.items.resize(kelvor::kMaxDialogItems + 1);
  EXPECT_FALSE(kelvor::WriteDialogTemplate(d));
  d.items.resize(1);
  // A Custom control has no atom to identify it, so its class name is required.
  d.items[0].classAtom = kelvor::DialogControlClass::Custom;
  d.items[0].className.clear();
  EXPECT_FALSE(kelvor::WriteDialogTemplate(d)) << "custom control without class";
}

kelvor::VersionInfo SampleVersion() {
  kelvor::VersionInfo v;
  // 65535 is the largest value a 16-bit version part can hold.
  v.fileVersion = {1, 2, 3, 65535};
  v.productVersion = {4, 5, 6, 7};
  v.fileFlagsMask = 0x3F;
  v.fileFlags = 2;
  v.fileOS = 0x40004;
  v.fileType = 2;
  v.fileSubtype = 0;
  // A table key is the language followed by the code page in hexadecimal: 040904B0 is language
  // 0x0409 and code page 0x04B0, which is 1200. The translations below list the same pairs as
  // numbers.
  v.stringTables = {{"040904B0", {{"CompanyName", "Orvane"}, {"FileVersion", "1.2.3"}}},
                    {"040704B0", {{"FileDescription", "Größe"}}}};
  v.translations = {{0x0409, 1200}, {0x0407, 1200}};
  return v;
}

TEST(VersionFormat, RoundTripsAndLooksUpCaseInsensitively) {
  auto bytes = kelvor::WriteVersionInfo(SampleVersion());
  ASSERT_TRUE(bytes);
  auto v = kelvor::ParseVersionInfo(bytes->data(), bytes->size());
  ASSERT_TRUE(v) << v.error().ToString();
  EXPECT_EQ(v->fileVersion, SampleVersion().fileVersion);
  EXPECT_EQ(v->productVersion, SampleVersion().productVersion);
  EXPECT_EQ(v->fileOS, 0x40004u);
  ASSERT_EQ(v->stringTables.size(), 2u);
  EXPECT_EQ(v->stringTables[0].values[1].second, "1.2.3");
  // Both the table key and the value name differ in case from what was stored. The assertion
  // guards the dereference that follows.
  ASSERT_NE(v->FindString("040704b0", "FILEDESCRIPTION"), nullptr);
  EXPECT_EQ(*v->FindString("040704b0", "FILEDESCRIPTION"), "Größe");
  // CompanyName exists in another table, but a lookup in a table that is absent returns null and
  // does not fall back to it.
  EXPECT_EQ(v->FindString("040C04B0", "CompanyName"), nullptr);
  ASSERT_EQ(v->translations.size(), 2u);
  EXPECT_EQ(v->translations[0].language, 0x0409);
}

TEST(VersionFormat, DamagedDataIsRefused) {
  auto bytes = kelvor::WriteVersionInfo(SampleVersion());
  ASSERT_TRUE(bytes);
  const std::vector<std::uint8_t>& good = *bytes;
  for (std::size_t n = 0; n < good.size(); ++n) {
    auto p = Exact(good, n);
    ASSERT_FALSE(kelvor::ParseVersionInfo(p.get(), n)) << "cut at " << n;
  }
  std::vector<std::uint8_t> longer = good;
  longer.push_back(1);
  EXPECT_FALSE(kelvor::ParseVersionInfo(longer.data(), longer.size()));
  // The string table count sits after the 44-byte fixed part.
  std::vector<std::uint8_t> many = good;
  // The count becomes 65535 while the data still holds two tables, so the parser runs out of data
  // and must refuse.
  many[44] = 0xFF;
  many[45] = 0xFF;
  EXPECT_FALSE(kelvor::ParseVersionInfo(many.data(), many.size()));
  // A null pointer with a nonzero size is refused, not read.
  EXPECT_FALSE(kelvor::ParseVersionInfo(nullptr, 100));
}

}  // namespace
