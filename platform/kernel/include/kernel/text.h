// Text conversion between this platform's 8-bit code page (UTF-8) and
// UTF-16. Valid text round-trips exactly; invalid bytes or lone surrogates
// become U+FFFD, never dropped silently nor read past.
#pragma once

#include <string>
#include <string_view>

#include <kernel/errors.h>
#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;
// With this flag, invalid input fails the call (ERROR_NO_UNICODE_TRANSLATION)
// instead of becoming U+FFFD.
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
// Accepted and meaningless: UTF-8 has no best-fit mapping.
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x400;

namespace kelvor {
// New strings owned by the caller. Any thread.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Whether text is valid UTF-8 (no overlongs, surrogates or values past
// U+10FFFF).
[[nodiscard]] bool IsValidUtf8(std::string_view text);

// Appends code point cp as UTF-8 (cp must be a scalar value).
void AppendUtf8(std::string& out, char32_t cp);

// What is wrong with a C escape sequence, for the caller to word.
enum class EscapeFault {
  None,
  NoHexDigits,       // \x without a hexadecimal digit
  ShortUnicode,      // \u or \U with fewer than 4 or 8 hexadecimal digits
  NoCharacter,       // \u or \U naming a surrogate, a value past U+10FFFF, or NUL
  OctalTooLarge,     // \ooo past \377
  Unknown,           // any other letter
};
// Decodes the C escape whose letter is text[i] (the character after the
// backslash): \n \t \r \a \b \f \v \ \" \' \? \ooo (up to three
// digits) \xHH (one or two digits) \uHHHH \UHHHHHHHH (as UTF-8). Appends
// what it stands for to out and leaves i just past the sequence; on a fault
// out and i are unspecified. \u0000 is a fault unless allowNul.
[[nodiscard]] EscapeFault DecodeCEscape(std::string_view text, std::size_t& i, std::string& out,
                                        bool allowNul = true);
}  // namespace kelvor

// The Windows shapes, writing into the caller's buffer: with cchDst/cbDst 0
// they return the size needed; a length of -1 for the source means "up to
// and including the terminator"; a buffer too small gives 0 and
// ERROR_INSUFFICIENT_BUFFER. CP_ACP and CP_UTF8 are both UTF-8; other code
// pages fail with ERROR_INVALID_PARAMETER. Any thread.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbSrc, LPWSTR dst, int cchDst);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchSrc, LPSTR dst, int cbDst,
                        LPCSTR defaultChar, BOOL* usedDefault);
// The C run-time conversion: at most count bytes written; returns the bytes
// written without the terminator, or (size_t)-1 (never here: bad input is
// replaced). dst null returns the size needed.
std::size_t kelvor_wcstombs(char* dst, const char16_t* src, std::size_t count);
std::size_t kelvor_mbstowcs(char16_t* dst, const char* src, std::size_t count);
// Length of a UTF-16 string without terminator.
std::size_t kelvor_wcslen(const char16_t* s);

#pragma GCC visibility pop
