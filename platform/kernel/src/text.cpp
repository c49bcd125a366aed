// UTF-8 <-> UTF-16. Invalid input becomes U+FFFD, one per maximal invalid
// subpart (the Unicode recommendation), so a truncated sequence costs one
// replacement character and never swallows the valid text after it.

#include <kernel/errors.h>
#include <kernel/text.h>

namespace {

// U+FFFD takes three bytes in UTF-8 (EF BF BD) but one unit in UTF-16, so replacing bad input can
// make UTF-8 output longer than the input.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from [p, end); advances p past what it consumed
// (at least one byte). Sets invalid when it returns a replacement.
char32_t DecodeUtf8(const unsigned char*& p, const unsigned char* end, bool& invalid) {
  // The first byte is read without a bounds check, so callers must make sure that p != end; the
  // loops in this file test that before each call.
  unsigned char b0 = *p++;
  if (b0 < 0x80) return b0;
  int need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only spell values below 0x80, which have a one-byte
  // form. They fall to the last branch together with stray continuation bytes (80 to BF) and F5 to
  // FF, each costing one replacement.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // Narrowing the second byte makes a bad lead fail at once: for E0 80 80 the lead is replaced
    // alone, then each 80 is a stray byte, giving three U+FFFD.
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    invalid = true;
    return kReplacement;
  }
  // The byte that fails the test is not consumed, so it starts the next character. E2 82 41 gives
  // one U+FFFD for E2 82, and the following call returns 'A'.
  for (int i = 0; i < need; ++i) {
    if (p == end || *p < lo || *p > hi) {
      invalid = true;
      return kReplacement;
    }
    // Each continuation byte adds six bits: for E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (*p++ & 0x3F);
    // The narrowed range holds for the second byte only. Without this reset ED 9F BF (U+D7FF)
    // would be refused, since its third byte is above 0x9F.
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

// Decodes one code point from UTF-16; lone surrogates become U+FFFD.
char32_t DecodeUtf16(const char16_t*& p, const char16_t* end, bool& invalid) {
  // As in DecodeUtf8, p must not be at end on entry.
  char16_t u = *p++;
  if (u < 0xD800 || u > 0xDFFF) return u;
  // A high surrogate counts only when a low one follows inside the range. Otherwise just the first
  // unit is consumed, so D800 0041 gives U+FFFD and then 'A'.
  if (u <= 0xDBFF && p != end && *p >= 0xDC00 && *p <= 0xDFFF) {
    char16_t v = *p++;
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00);
  }
  invalid = true;
  return kReplacement;
}

// Does not check for surrogates or values past U+10FFFF. The two decoders above return neither, so
// their results can be passed straight in.
int Utf8Length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Writes exactly Utf8Length(cp) bytes and no terminator. The caller must have made room, either
// with a four-byte buffer or by comparing the length with the space left.
void PutUtf8(char32_t cp, char* out) {
  switch (Utf8Length(cp)) {
    case 1:
      out[0] = static_cast<char>(cp);
      break;
    case 2:
      out[0] = static_cast<char>(0xC0 | (cp >> 6));
      out[1] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    case 3:
      out[0] = static_cast<char>(0xE0 | (cp >> 12));
      out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
    default:
      out[0] = static_cast<char>(0xF0 | (cp >> 18));
      out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[3] = static_cast<char>(0x80 | (cp & 0x3F));
      break;
  }
}

int Utf16Length(char32_t cp) { return cp >= 0x10000 ? 2 : 1; }

// Writes Utf16Length(cp) units, so out needs room for two unless the length was checked. 0x1F600
// less 0x10000 is 0xF600; its upper bits give 0xD83D and its low ten bits 0xDE00.
void PutUtf16(char32_t cp, char16_t* out) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out[0] = static_cast<char16_t>(cp);
  }
}

// CP_ACP is handled as UTF-8 here, so both conversion functions below treat the two values alike
// except for the default character rule. Other code pages are refused.
bool IsUtf8CodePage(UINT cp) { return cp == CP_ACP || cp == CP_UTF8; }

}  // namespace

namespace kelvor {

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // One unit per byte is enough: sequences of one to three bytes give one unit, four bytes give
  // two, and a replacement stands for at least one byte. The appends below therefore do not
  // outgrow the reservation.
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  char16_t units[2];
  while (p != end) {
    bool invalid = false;
    char32_t cp = DecodeUtf8(p, end, invalid);
    PutUtf16(cp, units);
    out.append(units, static_cast<std::size_t>(Utf16Length(cp)));
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // This is only a lower bound. U+20AC is one unit but three bytes, so the string may still grow
  // while appending.
  out.reserve(text.size());
  const char16_t* p = text.data();
  const char16_t* end = p + text.size();
  char bytes[4];
  while (p != end) {
    // The flag is required by the decoder but not looked at here: malformed input does not fail,
    // it shows up as U+FFFD in the result.
    bool invalid = false;
    char32_t cp = DecodeUtf16(p, end, invalid);
    PutUtf8(cp, bytes);
    out.append(bytes, static_cast<std::size_t>(Utf8Length(cp)));
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  // Starts false so that empty text is valid. The loop ends at the first malformed sequence
  // instead of decoding the rest.
  bool invalid = false;
  while (p != end && !invalid) (void)DecodeUtf8(p, end, invalid);
  return !invalid;
}

// Gives the same bytes as PutUtf8 but appends to a string. It encodes whatever it is given, so
// callers must refuse surrogates and values past U+10FFFF first, as DecodeCEscape does.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// On entry i stands on the character after the backslash; on success it stands after the escape.
// On a fault out is unchanged, but i may already have moved, so a caller that wants to quote the
// escape must save its character beforehand.
EscapeFault DecodeCEscape(std::string_view text, std::size_t& i, std::string& out, bool allowNul) {
  if (i >= text.size()) return EscapeFault::Unknown;
  const char e = text[i++];
  switch (e) {
    case 'n': out += '\n'; return EscapeFault::None;
    case 't': out += '\t'; return EscapeFault::None;
    case 'r': out += '\r'; return EscapeFault::None;
    case 'a': out += '\a'; return EscapeFault::None;
    case 'b': out += '\b'; return EscapeFault::None;
    case 'f': out += '\f'; return EscapeFault::None;
    case 'v': out += '\v'; return EscapeFault::None;
    case '\\': out += '\\'; return EscapeFault::None;
    case '"': out += '"'; return EscapeFault::None;
    case '\'': out += '\''; return EscapeFault::None;
    case '?': out += '?'; return EscapeFault::None;
    case 'x': {
      int value = 0, digits = 0;
      // Takes at most two digits, unlike C, where \x runs on. \x414 is therefore 'A' followed by a
      // plain '4', and the value fits one byte. That byte is appended raw, so the finished string
      // may not be valid UTF-8 until the caller has checked it.
      while (digits < 2 && i < text.size() && HexDigitValue(text[i]) >= 0) {
        value = value * 16 + HexDigitValue(text[i++]);
        ++digits;
      }
      if (digits == 0) return EscapeFault::NoHexDigits;
      out += static_cast<char>(value);
      return EscapeFault::None;
    }
    case 'u':
    case 'U': {
      const int want = e == 'u' ? 4 : 8;
      char32_t cp = 0;
      // All four or eight digits are required. Eight hex digits just fill 32 bits, so cp cannot
      // overflow before the range test.
      for (int d = 0; d < want; ++d) {
        if (i >= text.size() || HexDigitValue(text[i]) < 0) return EscapeFault::ShortUnicode;
        cp = cp * 16 + static_cast<char32_t>(HexDigitValue(text[i++]));
      }
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp == 0 && !allowNul))
        return EscapeFault::NoCharacter;
      AppendUtf8(out, cp);
      return EscapeFault::None;
    }
    default:
      // Up to three octal digits are read, so \1234 is \123 ('S') and then '4'. Three digits can
      // exceed a byte: \377 is 255 and passes, \400 is 256 and is refused.
      if (e >= '0' && e <= '7') {
        int value = e - '0', digits = 1;
        while (digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7') {
          value = value * 8 + (text[i++] - '0');
          ++digits;
        }
        if (value > 0xFF) return EscapeFault::OctalTooLarge;
        out += static_cast<char>(value);
        return EscapeFault::None;
      }
      return EscapeFault::Unknown;
  }
}

}  // namespace kelvor

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbSrc, LPWSTR dst, int cchDst) {
  // An empty source is an error, and with -1 the terminator alone counts as one unit. A successful
  // call thus returns at least 1, which leaves 0 free to mean failure.
  if (!IsUtf8CodePage(codePage) || src == nullptr || cbSrc == 0 || cbSrc < -1 || cchDst < 0 ||
      (cchDst > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the terminator is converted and counted, so "ab" returns 3. With an explicit length
  // nothing is added, and the output is terminated only if the source bytes include a NUL.
  std::size_t length = cbSrc == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(cbSrc);
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  const auto* end = p + length;
  std::size_t written = 0;
  while (p != end) {
    bool invalid = false;
    char32_t cp = DecodeUtf8(p, end, invalid);
    // Strict mode stops at the first malformed sequence. Units written before it stay in dst, so
    // its contents mean nothing after a failure.
    if (invalid && (flags & MB_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    std::size_t n = static_cast<std::size_t>(Utf16Length(cp));
    // A destination size of 0 asks for the needed length: the same loop runs and counts without
    // touching dst, which may then be null.
    if (cchDst > 0) {
      // Room is tested for the whole character, so a surrogate pair is not cut when only one unit
      // is left.
      if (written + n > static_cast<std::size_t>(cchDst)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      PutUtf16(cp, dst + written);
    }
    written += n;
    // The result is returned as an int, so the count must stay within its range before the cast at
    // the end.
    if (written > 0x7FFFFFFF) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  return static_cast<int>(written);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchSrc, LPSTR dst, int cbDst,
                        LPCSTR defaultChar, BOOL* usedDefault) {
  if (!IsUtf8CodePage(codePage) || src == nullptr || cchSrc == 0 || cchSrc < -1 || cbDst < 0 ||
      (cbDst > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // As on Windows, CP_UTF8 takes no default character; every character has
  // a UTF-8 form, so for CP_ACP it is accepted and never used.
  if (codePage == CP_UTF8 && (defaultChar != nullptr || usedDefault != nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // WC_NO_BEST_FIT_CHARS is accepted but changes nothing below.
  if ((flags & ~(WC_ERR_INVALID_CHARS | WC_NO_BEST_FIT_CHARS)) != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // Set once the arguments and flags have passed, and not changed afterwards, even when a lone
  // surrogate is replaced by U+FFFD. The earlier error returns leave it untouched.
  if (usedDefault) *usedDefault = FALSE;
  std::size_t length = cchSrc == -1 ? kelvor_wcslen(src) + 1 : static_cast<std::size_t>(cchSrc);
  const char16_t* p = src;
  const char16_t* end = p + length;
  std::size_t written = 0;
  while (p != end) {
    bool invalid = false;
    char32_t cp = DecodeUtf16(p, end, invalid);
    if (invalid && (flags & WC_ERR_INVALID_CHARS)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    std::size_t n = static_cast<std::size_t>(Utf8Length(cp));
    // As in MultiByteToWideChar, size 0 only counts. A buffer that is too small makes the call
    // fail; it does not return a shortened text.
    if (cbDst > 0) {
      if (written + n > static_cast<std::size_t>(cbDst)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      PutUtf8(cp, dst + written);
    }
    written += n;
    // One unit can take three bytes, so the output can pass the int range although cchSrc did not.
    if (written > 0x7FFFFFFF) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  return static_cast<int>(written);
}

// With a null dst this returns the bytes needed, without the terminator, and ignores count.
// Otherwise it converts as many whole characters as fit and returns the bytes written. Lone
// surrogates become U+FFFD and are not reported.
std::size_t kelvor_wcstombs(char* dst, const char16_t* src, std::size_t count) {
  if (src == nullptr) return 0;
  const char16_t* end = src + kelvor_wcslen(src);
  std::size_t written = 0;
  char bytes[4];
  while (src != end) {
    bool invalid = false;
    char32_t cp = DecodeUtf16(src, end, invalid);
    std::size_t n = static_cast<std::size_t>(Utf8Length(cp));
    if (dst != nullptr) {
      if (written + n > count) return written;  // no room for the whole character
      PutUtf8(cp, bytes);
      std::memcpy(dst + written, bytes, n);
    }
    written += n;
  }
  // If the text fills dst exactly there is no terminator, so a result equal to count means the
  // caller must not treat dst as a C string.
  if (dst != nullptr && written < count) dst[written] = '\0';
  return written;
}

// The counterpart of kelvor_wcstombs, with the same rules for a null dst and for the terminator;
// count and the result are in UTF-16 units, not characters.
std::size_t kelvor_mbstowcs(char16_t* dst, const char* src, std::size_t count) {
  if (src == nullptr) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  const auto* end = p + std::strlen(src);
  std::size_t written = 0;
  while (p != end) {
    bool invalid = false;
    char32_t cp = DecodeUtf8(p, end, invalid);
    std::size_t n = static_cast<std::size_t>(Utf16Length(cp));
    if (dst != nullptr) {
      if (written + n > count) return written;  // a surrogate pair is never split
      PutUtf16(cp, dst + written);
    }
    written += n;
  }
  if (dst != nullptr && written < count) dst[written] = u'\0';
  return written;
}

// Counts units, so a surrogate pair adds two. Null has length 0.
std::size_t kelvor_wcslen(const char16_t* s) {
  if (s == nullptr) return 0;
  std::size_t n = 0;
  while (s[n] != u'\0') ++n;
  return n;
}
