// Text: fonts found by fontconfig, glyphs rendered by FreeType and blended
// into the DC's surface in the text colour. FreeType's library and faces
// are not thread-safe; everything here runs under the layer's lock.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "font_library.h"
#include "gdi_internal.h"

namespace kelvor::gdi::detail {
namespace {

// Em heights above this are no text a window shows, and FreeType's
// bitmaps for them would be huge.
constexpr int kMaxFontPixels = 4096;
// ERROR_NOT_FOUND: no font file at all.
constexpr DWORD kErrorNotFound = 1168;
// The default font's em height, as dialog text is on a screen.
constexpr int kDefaultPixels = 13;
constexpr const char* kDefaultFamily = "DejaVu Sans";
// Faces are opened once and kept; a process asks for a handful.
constexpr std::size_t kMaxFaces = 64;
// A line of text longer than this is cut: nothing shows that much, and the
// work per call stays bounded.
constexpr std::size_t kMaxTextBytes = 1u << 16;

// What was asked for, not an open face. FaceFor finds the face again at each use, so deleting one
// of these leaves the face cache alone.
struct FontObject {
  std::string family;
  bool bold = false;
  bool italic = false;
  int height = 0;  // as the LOGFONT gives it
};

// The tried flag tells a failed start from one not yet attempted; both have a null library.
struct Fonts {
  FT_Library library = nullptr;
  bool tried = false;
  std::map<std::tuple<std::string, bool, bool>, FT_Face> faces;
};

// FreeType and fontconfig, from the font module (set by TheFonts, null
// when the module cannot be loaded: then there is no font).
const FontLibrary* g_fontLib = nullptr;

// Also sets g_fontLib, so that pointer may be used only after this has run and left a non-null
// library.
Fonts& TheFonts() {
  static Fonts* f = new Fonts;  // outlives every static destructor
  if (!f->tried) {
    f->tried = true;
    g_fontLib = FontModule();
    // A failed load or initialisation is final for the process: tried is already set, so each
    // later call finds the null library.
    if (!g_fontLib || g_fontLib->FT_Init_FreeType(&f->library) != 0) f->library = nullptr;
  }
  return *f;
}

// The file fontconfig chooses for the family, weight and slant; the face
// opened from it, kept for the process. Null when there is none.
FT_Face FaceFor(const std::string& family, bool bold, bool italic) {
  Fonts& f = TheFonts();
  if (!f.library) return nullptr;
  // The key is the request, not the file found, so two families that fontconfig maps to one file
  // each open their own face.
  const auto key = std::make_tuple(family, bold, italic);
  if (auto it = f.faces.find(key); it != f.faces.end()) return it->second;
  // When the cache is full, a new request gets the first face in key order. No face is closed to
  // make room, so the pointers already handed out stay valid.
  if (f.faces.size() >= kMaxFaces) return f.faces.begin()->second;
  FcPattern* pattern = g_fontLib->FcPatternCreate();
  if (!pattern) return nullptr;
  g_fontLib->FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  g_fontLib->FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  g_fontLib->FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  g_fontLib->FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Both substitutions have to run before FcFontMatch: they apply the configuration's aliases and
  // fill in the properties left open.
  g_fontLib->FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  g_fontLib->FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // The match is the closest font, not an exact one, so an unknown family usually yields a
  // substitute instead of null.
  FcPattern* match = g_fontLib->FcFontMatch(nullptr, pattern, &result);
  g_fontLib->FcPatternDestroy(pattern);
  FT_Face face = nullptr;
  if (match) {
    FcChar8* file = nullptr;
    int index = 0;
    // The file name belongs to the match pattern, so the face is opened before that pattern is
    // destroyed. The index selects a face within a collection file and stays 0 if absent.
    if (g_fontLib->FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      (void)g_fontLib->FcPatternGetInteger(match, FC_INDEX, 0, &index);
      if (g_fontLib->FT_New_Face(f.library, reinterpret_cast<const char*>(file), index, &face) != 0) face = nullptr;
    }
    g_fontLib->FcPatternDestroy(match);
  }
  // Failures aren't stored, so the same request searches again next time.
  if (face) f.faces.emplace(key, face);
  return face;
}

// The DC's font, sized: its face with the em height set. Null when no font
// can be had at all.
struct SizedFace {
  // Borrowed from the cache; users must not close it.
  FT_Face face = nullptr;
  int ascent = 0;      // pixels above the baseline
  int lineHeight = 0;  // pixels from one line's top to the next
};

// The size is set on the shared face itself. A later call with another height changes the same
// face, so the result holds only until then, and the lock must be kept while it is used.
SizedFace FontOf(const Dc& dc) {
  FontObject fallback{kDefaultFamily, false, false, -kDefaultPixels};
  const FontObject* font = &fallback;
  if (dc.state.font)
    if (auto* o = static_cast<FontObject*>(HandleLookup(dc.state.font, HandleKind::Font))) font = o;
  SizedFace s;
  s.face = FaceFor(font->family.empty() ? kDefaultFamily : font->family, font->bold, font->italic);
  // A font whose face can't be opened is drawn in the default family, but keeps its own height.
  if (!s.face && font != &fallback) s.face = FaceFor(kDefaultFamily, false, false);
  if (!s.face) return s;
  // A negative height is the em height itself: -16 gives 16. Zero gives the default of 13. A
  // positive height is converted below.
  int em = font->height < 0 ? -font->height : font->height == 0 ? kDefaultPixels : font->height;
  // FreeType's descender is negative, so the difference is the full cell. With 1000 units per em,
  // ascender 900 and descender -300, a height of 20 gives 20 * 1000 / 1200 = 16. Fonts without
  // these metrics use the height as it is.
  if (font->height > 0 && s.face->units_per_EM > 0 && s.face->ascender - s.face->descender > 0) {
    // A positive height is the cell's: ascent plus descent.
    em = std::max(1, static_cast<int>(static_cast<long>(font->height) * s.face->units_per_EM /
                                      (s.face->ascender - s.face->descender)));
  }
  // A width of 0 makes it follow the height.
  if (g_fontLib->FT_Set_Pixel_Sizes(s.face, 0, static_cast<FT_UInt>(em)) != 0) {
    s.face = nullptr;
    return s;
  }
  // Metrics are in 1/64 pixel and are rounded up so that no glyph row is lost: 784 (12.25 pixels)
  // becomes 13.
  s.ascent = static_cast<int>((s.face->size->metrics.ascender + 63) >> 6);
  const int descent = static_cast<int>((-s.face->size->metrics.descender + 63) >> 6);
  // Never less than ascent plus descent, so the cells of neighbouring lines don't overlap even if
  // the font states a smaller spacing.
  s.lineHeight = std::max(s.ascent + descent, static_cast<int>((s.face->size->metrics.height + 63) >> 6));
  return s;
}

// UTF-8 to code points; a byte that starts no valid sequence is U+FFFD.
std::vector<char32_t> CodePoints(const char* text, std::size_t n) {
  std::vector<char32_t> out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; i < n;) {
    const unsigned char c = p[i];
    // The lead byte's top bits give the number of bytes that follow: 0xE2 >> 4 is 14, so two. A
    // stray continuation byte matches no pattern and gives -1.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    // The whole sequence must lie within n, so one cut off at the end is rejected without reading
    // past it.
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < n + (extra == 0 ? 1 : 0) &&
              i + static_cast<std::size_t>(extra) < n;
    // Each following byte adds six bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
    for (int k = 1; ok && k <= extra; ++k) {
      const unsigned char d = p[i + static_cast<std::size_t>(k)];
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Skips just the bad byte, so what follows is decoded afresh: E2 41 gives U+FFFD and then
      // "A".
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

// Advance of a run in 26.6 pixels.
long Advance(FT_Face face, const std::vector<char32_t>& text) {
  // A plain sum of glyph advances without kerning. A glyph that can't be loaded adds nothing, just
  // as DrawLine skips it without moving on.
  long x = 0;
  for (const char32_t c : text)
    if (g_fontLib->FT_Load_Char(face, c, FT_LOAD_DEFAULT) == 0) x += face->glyph->advance.x;
  return x;
}

// Rounds up to whole pixels, so 65 (one pixel and 1/64) takes 2.
int Pixels(long advance26) { return static_cast<int>((advance26 + 63) >> 6); }

// Mixes each channel by coverage: 0 keeps the old value, 255 gives the text colour. Adding 127
// rounds to nearest; black over 255 at alpha 128 gives 32512 / 255 = 127.
void Blend(std::uint32_t& dst, COLORREF color, unsigned alpha) {
  const unsigned r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
  const unsigned db = dst & 0xFF, dg = (dst >> 8) & 0xFF, dr = (dst >> 16) & 0xFF;
  const unsigned nb = (b * alpha + db * (255 - alpha) + 127) / 255;
  const unsigned ng = (g * alpha + dg * (255 - alpha) + 127) / 255;
  const unsigned nr = (r * alpha + dr * (255 - alpha) + 127) / 255;
  dst = nb | (ng << 8) | (nr << 16);
}

// A COLORREF has red in its low byte, a surface pixel blue: RGB(1, 2, 3) becomes 0x010203.
std::uint32_t Pixel(COLORREF c) {
  return static_cast<std::uint32_t>(GetBValue(c)) | (static_cast<std::uint32_t>(GetGValue(c)) << 8) |
         (static_cast<std::uint32_t>(GetRValue(c)) << 16);
}

// Draws one line with its cell's top-left at (x, y), within clip.
void DrawLine(Dc& dc, const SizedFace& f, int x, int y, const std::vector<char32_t>& text, const RECT& clip) {
  // The clip must lie within the surface, as it is the only bound on the pixel indices below.
  Surface& s = *dc.surface;
  // The background is filled first, over the whole cell, so that the glyph edges blend with it and
  // not with the old picture.
  if (dc.state.bkMode == OPAQUE) {
    const RECT box = Intersect(clip, RECT{x, y, x + Pixels(Advance(f.face, text)), y + f.lineHeight});
    for (LONG row = box.top; row < box.bottom; ++row)
      std::fill_n(&s.pixels[static_cast<std::size_t>(row) * s.width + box.left], box.right - box.left,
                  Pixel(dc.state.bk));
  }
  // The pen stays in 1/64 pixel, so fractions of advances add up along the line and are cut only
  // when a glyph is placed.
  long pen = static_cast<long>(x) << 6;
  const int baseline = y + f.ascent;
  for (const char32_t c : text) {
    if (g_fontLib->FT_Load_Char(f.face, c, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = f.face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    // The bitmap's offsets count right from the pen and up from the baseline, hence the
    // subtraction below: baseline 20 with bitmap_top 12 starts at row 8.
    const int left = static_cast<int>(pen >> 6) + g->bitmap_left;
    const int top = baseline - g->bitmap_top;
    // Only bitmaps with one coverage byte per pixel are drawn. Any other format leaves a gap, as
    // the pen still moves on.
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
      for (unsigned row = 0; row < bm.rows; ++row) {
        const int py = top + static_cast<int>(row);
        if (py < clip.top || py >= clip.bottom) continue;
        // The pitch is signed and may differ from the width, so the row offset is computed as a
        // signed value.
        const unsigned char* src = bm.buffer + static_cast<std::ptrdiff_t>(row) * bm.pitch;
        for (unsigned col = 0; col < bm.width; ++col) {
          const int px = left + static_cast<int>(col);
          if (px < clip.left || px >= clip.right || src[col] == 0) continue;
          Blend(s.pixels[static_cast<std::size_t>(py) * s.width + px], dc.state.text, src[col]);
        }
      }
    pen += g->advance.x;
  }
}

// A negative count means the text ends at its NUL, so text must not be null then. The cut at 65536
// bytes may split a character, which CodePoints turns into U+FFFD.
std::size_t Length(LPCSTR text, int count) {
  const std::size_t n = count < 0 ? std::strlen(text) : static_cast<std::size_t>(count);
  return std::min(n, kMaxTextBytes);
}

// The lines DrawTextA shows: split at breaks, "&" prefixes removed, and
// broken between words to fit width when asked.
std::vector<std::vector<char32_t>> Lines(const SizedFace& f, std::string text, UINT format, int width) {
  if (!(format & DT_NOPREFIX)) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Skips the mark and keeps the character after it: "&File" gives "File", "A&&B" gives "A&B".
      // A lone "&" at the end is dropped.
      if (text[i] == '&' && i + 1 < text.size()) ++i;
      else if (text[i] == '&') continue;
      plain += text[i];
    }
    text = plain;
  }
  std::vector<std::string> raw;
  if (format & DT_SINGLELINE) {
    // Breaks become spaces and carriage returns vanish, so "a\r\nb" gives "a b" on one line.
    std::replace(text.begin(), text.end(), '\n', ' ');
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    raw.push_back(text);
  } else {
    // A trailing break yields an empty last line: "a\n" makes two lines, and empty text makes one.
    // These count towards the height.
    std::size_t start = 0;
    while (true) {
      const std::size_t nl = text.find('\n', start);
      std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      raw.push_back(line);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  std::vector<std::vector<char32_t>> lines;
  for (const std::string& line : raw) {
    std::vector<char32_t> cps = CodePoints(line.data(), line.size());
    if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE)) {
      lines.push_back(std::move(cps));
      continue;
    }
    // Greedy: as many words as fit; a word wider than the line stands alone.
    std::vector<char32_t> current;
    std::size_t i = 0;
    // Runs of spaces between words shrink to one, and spaces at either end are dropped. If two
    // words fit, "aa bb cc" gives "aa bb" and "cc".
    while (i < cps.size()) {
      std::size_t end = i;
      while (end < cps.size() && cps[end] != U' ') ++end;
      std::vector<char32_t> candidate = current;
      if (!candidate.empty()) candidate.push_back(U' ');
      candidate.insert(candidate.end(), cps.begin() + static_cast<std::ptrdiff_t>(i),
                       cps.begin() + static_cast<std::ptrdiff_t>(end));
      // The whole candidate is measured again, with its space. The test for an empty line keeps a
      // word that is too wide from leaving a blank line before it.
      if (!current.empty() && Pixels(Advance(f.face, candidate)) > width) {
        lines.push_back(std::move(current));
        current.assign(cps.begin() + static_cast<std::ptrdiff_t>(i), cps.begin() + static_cast<std::ptrdiff_t>(end));
      } else {
        current = std::move(candidate);
      }
      i = end;
      while (i < cps.size() && cps[i] == U' ') ++i;
    }
    // Adds the last line, or an empty one when the source line had no words, so blank lines keep
    // their height.
    lines.push_back(std::move(current));
  }
  return lines;
}

}  // namespace

// No selection count is kept, unlike for pens and brushes, so a font may be deleted while DCs
// still name it.
HGDIOBJ SelectFontLocked(Dc& dc, HGDIOBJ font) {
  if (!HandleLookup(font, HandleKind::Font)) return 0;
  const HGDIOBJ previous = dc.state.font;
  dc.state.font = font;
  return previous;
}

BOOL DeleteFontLocked(HGDIOBJ font) {
  // A DC that still names the font falls back to the default: every use
  // looks the handle up again.
  auto* o = static_cast<FontObject*>(HandleRelease(font, HandleKind::Font));
  if (!o) return FALSE;
  delete o;
  return TRUE;
}

}  // namespace kelvor::gdi::detail

using namespace kelvor::gdi::detail;

int SetBkMode(HDC hdc, int mode) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return 0;
  // An unknown mode leaves the state unchanged.
  if (mode != TRANSPARENT && mode != OPAQUE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const int previous = dc->state.bkMode;
  dc->state.bkMode = mode;
  return previous;
}

int GetBkMode(HDC hdc) {
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  return dc ? dc->state.bkMode : 0;
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
  // The limit applies to both signs, which also keeps the negation in FontOf from overflowing.
  if (!font || font->lfHeight > kMaxFontPixels || font->lfHeight < -kMaxFontPixels) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* o = new (std::nothrow) FontObject;
  if (!o) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // The name may fill the whole array without a terminator, so the search for its end is bounded.
  o->family.assign(font->lfFaceName, strnlen(font->lfFaceName, LF_FACESIZE));
  // Weights collapse to two: 400 is regular, 700 is bold.
  o->bold = font->lfWeight >= 600;
  o->italic = font->lfItalic != 0;
  o->height = font->lfHeight;
  std::lock_guard lock(Lock());
  // The face is opened now so that a missing font fails here and not at the first drawing. FaceFor
  // uses the shared cache, which is why the lock is taken first.
  if (!FaceFor(o->family.empty() ? "DejaVu Sans" : o->family, o->bold, o->italic)) {
    delete o;
    SetLastError(kErrorNotFound);
    return 0;
  }
  const HFONT h = kelvor::HandleAllocate(kelvor::HandleKind::Font, o);
  if (!h) delete o;
  return h;
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR faceName) {
  // All the arguments are recorded, but CreateFontIndirectA reads only height, weight, italic and
  // face name.
  LOGFONTA f{};
  f.lfHeight = height;
  f.lfWidth = width;
  f.lfEscapement = escapement;
  f.lfOrientation = orientation;
  f.lfWeight = weight;
  f.lfItalic = static_cast<BYTE>(italic != 0);
  f.lfUnderline = static_cast<BYTE>(underline != 0);
  f.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
  f.lfCharSet = static_cast<BYTE>(charSet);
  f.lfOutPrecision = static_cast<BYTE>(outPrecision);
  f.lfClipPrecision = static_cast<BYTE>(clipPrecision);
  f.lfQuality = static_cast<BYTE>(quality);
  f.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
  // The structure starts zeroed and the last byte is left alone, so a long name is cut but stays
  // terminated. A null name stays empty and selects the default family.
  if (faceName) std::strncpy(f.lfFaceName, faceName, LF_FACESIZE - 1);
  return CreateFontIndirectA(&f);
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int count) {
  if (!text && count != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return FALSE;
  // Null text with a count of 0 draws nothing and succeeds, but only once the DC has been checked.
  if (!text) return TRUE;
  const SizedFace f = FontOf(*dc);
  if (!f.face) {
    SetLastError(kErrorNotFound);
    return FALSE;
  }
  // The text goes out as one line: breaks and "&" get no special treatment here, unlike in
  // DrawTextA.
  DrawLine(*dc, f, x, y, CodePoints(text, Length(text, count)), EffectiveClip(*dc));
  return TRUE;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int count, SIZE* size) {
  if (!size || (!text && count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return FALSE;
  const SizedFace f = FontOf(*dc);
  if (!f.face) {
    SetLastError(kErrorNotFound);
    return FALSE;
  }
  // Null text has width 0, yet the height is still that of a line.
  size->cx = text ? Pixels(Advance(f.face, CodePoints(text, Length(text, count)))) : 0;
  size->cy = f.lineHeight;
  return TRUE;
}

int DrawTextA(HDC hdc, LPCSTR text, int count, RECT* rect, UINT format) {
  if (!rect || (!text && count != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(Lock());
  Dc* dc = FindDcLocked(hdc);
  if (!dc) return 0;
  const SizedFace f = FontOf(*dc);
  if (!f.face) {
    SetLastError(kErrorNotFound);
    return 0;
  }
  const std::string s = text ? std::string(text, Length(text, count)) : std::string();
  const int width = static_cast<int>(rect->right - rect->left);
  // Lines are made once, so measuring and drawing agree on the breaks.
  const auto lines = Lines(f, s, format, width);
  const int height = static_cast<int>(lines.size()) * f.lineHeight;
  // Measures without drawing: left and top stay, right and bottom move to enclose the widest line
  // and all the lines.
  if (format & DT_CALCRECT) {
    int widest = 0;
    for (const auto& line : lines) widest = std::max(widest, Pixels(Advance(f.face, line)));
    rect->right = rect->left + widest;
    rect->bottom = rect->top + height;
    return height;
  }
  int y = static_cast<int>(rect->top);
  if (format & DT_SINGLELINE) {
    // Vertical placement applies to single lines only. A rectangle from 0 to 30 with a line height
    // of 14 starts the text at 8.
    if (format & DT_VCENTER) y = static_cast<int>(rect->top + (rect->bottom - rect->top - f.lineHeight) / 2);
    else if (format & DT_BOTTOM) y = static_cast<int>(rect->bottom) - f.lineHeight;
  }
  RECT clip = EffectiveClip(*dc);
  // DT_NOCLIP lifts only the caller's rectangle; the DC's own clip stays, so drawing remains
  // within the surface.
  if (!(format & DT_NOCLIP)) clip = Intersect(clip, *rect);
  for (const auto& line : lines) {
    const int w = Pixels(Advance(f.face, line));
    int x = static_cast<int>(rect->left);
    // In a width of 100, a line of 40 starts 30 in. One of 140 starts 20 left of the rectangle and
    // is clipped on both sides unless DT_NOCLIP is set.
    if (format & DT_CENTER) x = static_cast<int>(rect->left + (width - w) / 2);
    else if (format & DT_RIGHT) x = static_cast<int>(rect->right) - w;
    if (!IsEmpty(clip)) DrawLine(*dc, f, x, y, line, clip);
    y += f.lineHeight;
  }
  // The full height is returned even when clipping hid some or all of the lines.
  return height;
}
