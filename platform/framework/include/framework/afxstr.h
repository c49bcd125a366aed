// CString: an 8-bit (UTF-8) string with value semantics, the text type of
// the framework and of the control. Positions and lengths count bytes.
// Not thread-safe: one string, one thread at a time (copies are independent).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>

#include <kernel/types.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

class CString;

namespace kelvor::framework {

// One argument of CString::Format, captured with its kind so the format is
// checked against what was really passed.
struct FormatArg {
  enum class Kind { Signed, Unsigned, Floating, Text, Pointer };
  Kind kind;
  union {
    long long s;
    unsigned long long u;
    double d;
    const void* p;
    struct {
      const char* data;  // null for a null const char*
      std::size_t size;
    } text;
  };
};

template <class T>
FormatArg MakeFormatArg(const T& value);

// Formats fmt with args, each conversion checked against its argument; see
// CString::Format. Returns the text.
std::string FormatChecked(const char* fmt, const FormatArg* args, std::size_t count);

}  // namespace kelvor::framework

class CString {
 public:
  CString() = default;
  CString(const char* text);  // null gives ""
  CString(const char* text, int length);  // length bytes (negative: none)
  CString(char ch, int repeat = 1);
  CString(const std::string& text) : m_str(text) {}
  CString(std::string&& text) noexcept : m_str(std::move(text)) {}
  explicit CString(std::string_view text) : m_str(text) {}

  // The text, terminated; valid until the string next changes.
  operator LPCSTR() const { return m_str.c_str(); }
  // A copy, so a CString passes where a std::string is expected (direct
  // initialisation `std::string s(cs)` is ambiguous; use GetString()).
  operator std::string() const { return m_str; }
  const std::string& GetString() const { return m_str; }

  int GetLength() const { return static_cast<int>(m_str.size()); }
  BOOL IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }

  // Bytes by index; an index out of range reads '\0' and is not written.
  char GetAt(int index) const;
  char operator[](int index) const { return GetAt(index); }
  void SetAt(int index, char ch);

  CString& operator=(const char* text);
  CString& operator=(const std::string& text);
  CString& operator=(char ch);
  CString& operator+=(const CString& text);
  CString& operator+=(const char* text);
  CString& operator+=(char ch);

  // Byte-wise comparisons (strcmp order); NoCase folds ASCII letters only.
  int Compare(const char* text) const;
  int CompareNoCase(const char* text) const;

  // Sub-strings; counts and positions are clamped to the string, a negative
  // count gives "".
  CString Left(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Right(int count) const;
  // Position of the first match at or after start, or -1.
  int Find(char ch, int start = 0) const;
  int Find(const char* sub, int start = 0) const;
  // Position of the last ch, or -1.
  int ReverseFind(char ch) const;
  // ASCII letters only, so UTF-8 sequences are left intact.
  CString& MakeUpper();
  CString& MakeLower();
  CString& TrimLeft();   // ASCII white space
  CString& TrimRight();
  CString& Trim();
  // Replaces every non-overlapping oldText (non-empty) with newText; returns
  // the count replaced.
  int Replace(const char* oldText, const char* newText);
  int Replace(char oldCh, char newCh);

  // A writable buffer of at least minLength bytes plus a terminator, holding
  // the current text; valid until ReleaseBuffer or any other change.
  // ReleaseBuffer sets the length to newLength (-1: up to the first '\0'),
  // clamped to the buffer.
  char* GetBuffer(int minLength);
  char* GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);

  // The string resource id of the current module record's resource handle
  // (AfxGetResourceHandle). Missing or empty: FALSE and the string becomes "".
  BOOL LoadString(UINT id);

  // printf-style formatting whose conversions are checked against the
  // arguments actually passed, so a format from a resource cannot read what
  // was not given: %d %i %u %o %x %X %c take integers (hh h l ll I64 I32 z j
  // t; "l" is 32-bit as on the original platform), %e %f %g %a (any case)
  // floating or integer values, %s const char* / CString / std::string /
  // std::string_view (null prints "(null)"), %p pointers, %% a '%'. Width and
  // precision may be numbers or '*' (an int argument). A conversion whose
  // argument is missing or of the wrong kind, or whose width or precision
  // exceeds kMaxFormatField, is copied to the output as written; %n and
  // unknown conversions are copied too. Extra arguments are ignored.
  template <class... Args>
  void Format(const char* fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
      m_str = kelvor::framework::FormatChecked(fmt, nullptr, 0);
    } else {
      const kelvor::framework::FormatArg packed[] = {kelvor::framework::MakeFormatArg(args)...};
      m_str = kelvor::framework::FormatChecked(fmt, packed, sizeof...(Args));
    }
  }
  // The C library's vsnprintf: the caller vouches that fmt matches args.
  void FormatV(const char* fmt, va_list args) __attribute__((format(printf, 2, 0)));

  // Widest field width or precision Format accepts: far beyond any text this
  // system shows, so a larger one can only come from a broken format, and it
  // bounds what one conversion can allocate.
  static constexpr int kMaxFormatField = 4096;

  friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }
  friend bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
  friend bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
  friend bool operator!=(const char* a, const CString& b) { return !(a == b); }
  friend bool operator<(const CString& a, const CString& b) { return a.m_str < b.m_str; }

  friend CString operator+(const CString& a, const CString& b);
  friend CString operator+(const CString& a, const char* b);
  friend CString operator+(const char* a, const CString& b);
  friend CString operator+(const CString& a, char b);
  friend CString operator+(char a, const CString& b);

 private:
  std::string m_str;
};

// Declared again outside the class so that they are exported like the rest
// (a friend declaration alone gives the definition the default hidden
// visibility).
CString operator+(const CString& a, const CString& b);
CString operator+(const CString& a, const char* b);
CString operator+(const char* a, const CString& b);
CString operator+(const CString& a, char b);
CString operator+(char a, const CString& b);

std::ostream& operator<<(std::ostream& os, const CString& text);

// Copies format, replacing "%1".."%9" by inserts[0..8] in one pass: inserted
// text is never read as a format. A "%n" with no insert (n > count, or a null
// insert) and any other '%' stay as written.
void AfxFormatStrings(CString& out, LPCSTR format, LPCSTR const* inserts, int count);
// The same with string resource id (current resource handle) as the format.
// A missing resource: FALSE and out becomes "".
BOOL AfxFormatString1(CString& out, UINT id, LPCSTR s1);
BOOL AfxFormatString2(CString& out, UINT id, LPCSTR s1, LPCSTR s2);

// --- argument capture (implementation detail of CString::Format) -------------
namespace kelvor::framework {
template <class T>
FormatArg MakeFormatArg(const T& value) {
  using U = std::remove_cv_t<T>;
  FormatArg a{};
  if constexpr (std::is_same_v<U, CString>) {
    a.kind = FormatArg::Kind::Text;
    a.text = {value.GetString().data(), value.GetString().size()};
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    a.kind = FormatArg::Kind::Text;
    a.text = {value.data(), value.size()};
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    a.kind = FormatArg::Kind::Text;
    a.text = {value, value ? std::char_traits<char>::length(value) : 0};
  } else if constexpr (std::is_array_v<U> &&
                       std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
    a.kind = FormatArg::Kind::Text;
    a.text = {value, std::char_traits<char>::length(value)};
  } else if constexpr (std::is_same_v<U, bool>) {
    a.kind = FormatArg::Kind::Signed;
    a.s = value ? 1 : 0;
  } else if constexpr (std::is_enum_v<U>) {
    return MakeFormatArg(static_cast<std::underlying_type_t<U>>(value));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.kind = FormatArg::Kind::Signed;
    a.s = value;
  } else if constexpr (std::is_integral_v<U>) {
    a.kind = FormatArg::Kind::Unsigned;
    a.u = value;
  } else if constexpr (std::is_floating_point_v<U>) {
    a.kind = FormatArg::Kind::Floating;
    a.d = static_cast<double>(value);
  } else if constexpr (std::is_pointer_v<U> || std::is_null_pointer_v<U>) {
    a.kind = FormatArg::Kind::Pointer;
    a.p = static_cast<const void*>(value);
  } else {
    static_assert(sizeof(U) == 0, "CString::Format: argument type not supported");
  }
  return a;
}
}  // namespace kelvor::framework

#pragma GCC visibility pop
