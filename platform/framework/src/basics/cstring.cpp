// CString members and the %1..%9 insertion.
#include <framework/afxstr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>

#include <framework/module_state.h>
#include <kernel/resource.h>

namespace {

// Bytes outside a-z, UTF-8 bytes of 0x80 and above included, pass through unchanged, so changing
// case cannot damage a multi-byte character and does not depend on the C locale.
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool AsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The text of string resource id in the current resource handle; false when
// it is missing.
bool LoadResourceString(UINT id, std::string* out) {
  const HINSTANCE module = AfxGetResourceHandle();
  // Cleared before the first test, so each false return leaves *out empty; LoadString hands in the
  // string's own m_str and relies on that.
  out->clear();
  if (module == 0) return false;
  // Size 0 hands out the stored text itself, so no length limit applies.
  const char* stored = nullptr;
  // With size 0 the third argument is the address of a pointer to fill, not a character buffer,
  // hence the cast. The result gives the text's length, so the copy below needs no terminator.
  const int length = LoadStringA(module, id, reinterpret_cast<LPSTR>(&stored), 0);
  if (length <= 0 || stored == nullptr) return false;
  out->assign(stored, static_cast<std::size_t>(length));
  return true;
}

}  // namespace

CString::CString(const char* text) : m_str(text ? text : "") {}

// Copies exactly length bytes, zero bytes included, so text must be readable for that many. A null
// text or a length of 0 or less gives an empty string.
CString::CString(const char* text, int length) {
  if (text && length > 0) m_str.assign(text, static_cast<std::size_t>(length));
}

CString::CString(char ch, int repeat) {
  if (repeat > 0) m_str.assign(static_cast<std::size_t>(repeat), ch);
}

// An index equal to the length already counts as outside and gives '\0'.
char CString::GetAt(int index) const {
  if (index < 0 || index >= GetLength()) return '\0';
  return m_str[static_cast<std::size_t>(index)];
}

void CString::SetAt(int index, char ch) {
  if (index < 0 || index >= GetLength()) return;
  m_str[static_cast<std::size_t>(index)] = ch;
}

CString& CString::operator=(const char* text) {
  // text may point into this string.
  std::string copy(text ? text : "");
  // The old characters go away with copy on return, so a pointer obtained earlier from GetBuffer
  // must not be used after an assignment.
  m_str.swap(copy);
  return *this;
}

CString& CString::operator=(const std::string& text) {
  m_str = text;
  return *this;
}

CString& CString::operator=(char ch) {
  m_str.assign(1, ch);
  return *this;
}

CString& CString::operator+=(const CString& text) {
  m_str += text.m_str;
  return *this;
}

CString& CString::operator+=(const char* text) {
  if (text) m_str += std::string(text);  // a copy: text may point into this string
  return *this;
}

CString& CString::operator+=(char ch) {
  m_str += ch;
  return *this;
}

// Reduces strcmp's result to -1, 0 or 1. The comparison ends at the first zero byte, even when
// m_str holds more after it.
int CString::Compare(const char* text) const {
  const int r = std::strcmp(m_str.c_str(), text ? text : "");
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// Both sides are folded to lower case, which affects order as well as equality: '_' (0x5F) sorts
// before "A" here because A becomes 0x61, while Compare puts "A" (0x41) first.
int CString::CompareNoCase(const char* text) const {
  const char* a = m_str.c_str();
  const char* b = text ? text : "";
  for (;; ++a, ++b) {
    const auto ca = static_cast<unsigned char>(AsciiLower(*a));
    const auto cb = static_cast<unsigned char>(AsciiLower(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    // Reached only with equal bytes, so a zero means both texts ended together. A shorter text has
    // already returned above, its terminator being the smaller byte.
    if (ca == 0) return 0;
  }
}

CString CString::Left(int count) const {
  if (count <= 0) return CString();
  // substr stops at the end of the text, so a count beyond the length gives the whole string.
  return CString(m_str.substr(0, static_cast<std::size_t>(count)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  // Moving a negative start to 0 does not shorten count: Mid(-2, 3) of "abcdef" is "abc". The next
  // test must precede substr, which throws for a start beyond the end.
  if (first < 0) first = 0;
  if (first >= GetLength() || count <= 0) return CString();
  return CString(m_str.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

CString CString::Right(int count) const {
  if (count <= 0) return CString();
  const int length = GetLength();
  // Without this, length - count could go negative and turn into a huge offset, for which substr
  // throws.
  if (count >= length) return *this;
  return CString(m_str.substr(static_cast<std::size_t>(length - count)));
}

int CString::Find(char ch, int start) const {
  if (start < 0) start = 0;
  if (start >= GetLength()) return -1;
  const auto pos = m_str.find(ch, static_cast<std::size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const char* sub, int start) const {
  if (sub == nullptr) return -1;
  if (start < 0) start = 0;
  // Unlike the char overload, a start equal to the length is allowed, so an empty sub is found at
  // the end: Find("", 3) in "abc" gives 3.
  if (start > GetLength()) return -1;
  const auto pos = m_str.find(sub, static_cast<std::size_t>(start));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(char ch) const {
  const auto pos = m_str.rfind(ch);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString& CString::MakeUpper() {
  std::transform(m_str.begin(), m_str.end(), m_str.begin(), AsciiUpper);
  return *this;
}

CString& CString::MakeLower() {
  std::transform(m_str.begin(), m_str.end(), m_str.begin(), AsciiLower);
  return *this;
}

CString& CString::TrimLeft() {
  std::size_t i = 0;
  while (i < m_str.size() && AsciiSpace(m_str[i])) ++i;
  m_str.erase(0, i);
  return *this;
}

CString& CString::TrimRight() {
  std::size_t n = m_str.size();
  while (n > 0 && AsciiSpace(m_str[n - 1])) --n;
  m_str.resize(n);
  return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }

int CString::Replace(const char* oldText, const char* newText) {
  // An empty search text would match at pos without ever advancing it, and the loop below would
  // not end.
  if (oldText == nullptr || *oldText == '\0') return 0;
  const std::string from(oldText);
  const std::string to(newText ? newText : "");
  std::string result;
  int count = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = m_str.find(from, pos);
    if (hit == std::string::npos) break;
    result.append(m_str, pos, hit - pos);
    result += to;
    // The search resumes behind the match in the old text, so inserted text is not searched again:
    // replacing "a" by "aa" in "aa" gives "aaaa" and a count of 2.
    pos = hit + from.size();
    ++count;
  }
  if (count == 0) return 0;
  result.append(m_str, pos, std::string::npos);
  m_str.swap(result);
  return count;
}

int CString::Replace(char oldCh, char newCh) {
  int count = 0;
  for (char& c : m_str)
    if (c == oldCh) {
      c = newCh;
      ++count;
    }
  return count;
}

// Grows the string to minLength with zero bytes but does not shorten it. GetLength reports the
// grown size until ReleaseBuffer cuts it back, so the two calls belong together.
char* CString::GetBuffer(int minLength) {
  if (minLength > GetLength()) m_str.resize(static_cast<std::size_t>(minLength), '\0');
  return m_str.data();
}

char* CString::GetBufferSetLength(int length) {
  m_str.resize(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  return m_str.data();
}

// A negative newLength means up to the first zero byte: after GetBuffer(10) and writing "hello"
// with its terminator, ReleaseBuffer(-1) leaves 5 characters. Other values are capped at the
// current size, so this call cannot lengthen the string.
void CString::ReleaseBuffer(int newLength) {
  std::size_t length = 0;
  if (newLength < 0) {
    // The buffer is m_str.size() bytes, its terminator included one further.
    length = ::strnlen(m_str.c_str(), m_str.size());
  } else {
    length = std::min(static_cast<std::size_t>(newLength), m_str.size());
  }
  m_str.resize(length);
}

BOOL CString::LoadString(UINT id) { return LoadResourceString(id, &m_str) ? TRUE : FALSE; }

void CString::FormatV(const char* fmt, va_list args) {
  if (fmt == nullptr) {
    m_str.clear();
    return;
  }
  va_list probe;
  // The measuring pass uses up the list it walks, so it gets a copy and args stays fresh for the
  // writing pass.
  va_copy(probe, args);
  const int needed = std::vsnprintf(nullptr, 0, fmt, probe);
  va_end(probe);
  if (needed <= 0) {
    m_str.clear();
    return;
  }
  std::string out(static_cast<std::size_t>(needed), '\0');
  // The extra byte is the terminator, which lands on out's own. m_str stays untouched until the
  // swap, so an argument may point into this string.
  std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  m_str.swap(out);
}

CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
CString operator+(const CString& a, const char* b) { return CString(a.m_str + (b ? b : "")); }
CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_str); }
CString operator+(const CString& a, char b) { return CString(a.m_str + b); }
CString operator+(char a, const CString& b) { return CString(a + b.m_str); }

std::ostream& operator<<(std::ostream& os, const CString& text) { return os << text.GetString(); }

void AfxFormatStrings(CString& out, LPCSTR format, LPCSTR const* inserts, int count) {
  std::string result;
  if (format != nullptr) {
    for (const char* p = format; *p; ++p) {
      // Only one digit is read, so "%10" is insert 1 followed by '0'. A marker whose insert is
      // absent or null stays in the text: "%1 of %2" with the single insert "3" gives "3 of %2".
      if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
        const int index = p[1] - '1';
        if (inserts != nullptr && index < count && inserts[index] != nullptr) {
          result += inserts[index];
          ++p;
          continue;
        }
      }
      result += *p;
    }
  }
  // Assigned only once the result is complete, so format and inserts may point into out.
  out = result;
}

namespace {
BOOL FormatResource(CString& out, UINT id, LPCSTR const* inserts, int count) {
  std::string format;
  if (!LoadResourceString(id, &format)) {
    out.Empty();
    return FALSE;
  }
  AfxFormatStrings(out, format.c_str(), inserts, count);
  return TRUE;
}
}  // namespace

// A null s1 leaves "%1" standing in the text; a missing resource empties out and gives FALSE.
BOOL AfxFormatString1(CString& out, UINT id, LPCSTR s1) {
  const LPCSTR inserts[] = {s1};
  return FormatResource(out, id, inserts, 1);
}

BOOL AfxFormatString2(CString& out, UINT id, LPCSTR s1, LPCSTR s2) {
  const LPCSTR inserts[] = {s1, s2};
  return FormatResource(out, id, inserts, 2);
}
