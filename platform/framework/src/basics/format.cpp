// CString::Format's engine: printf conversions checked against the kinds of
// the arguments actually passed, so a format taken from a resource library
// can never make the formatter read an argument that is not there or treat
// a number as a string.
#include <framework/afxstr.h>

#include <cstdio>
#include <string>

namespace kelvor::framework {
namespace {

// Builds printf-style text from a format and an array of typed arguments. FormatChecked walks the
// format once, copies plain text, and parses each conversion into a Spec while an ArgCursor hands
// out the arguments in order. Convert then checks the argument's kind, narrows integers to the
// parsed size and renders through snprintf, or through Pad for text and characters. A known
// conversion whose argument is missing or of the wrong kind is copied to the output as written,
// and parsing goes on behind it.
enum class Width { Default, Char, Short, Int32, Int64 };

// One parsed conversion. Precision -1 and 0 differ: "%s" prints the whole text, while "%.0s" cuts
// it to nothing.
struct Spec {
  std::string flags;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  Width size = Width::Default;
  char conversion = 0;
};

// Hands out the arguments in order, one per call, and null once they run out. It neither copies
// nor owns the array, which must outlive it.
class ArgCursor {
 public:
  ArgCursor(const FormatArg* args, std::size_t count) : args_(args), count_(count) {}
  const FormatArg* Next() { return next_ < count_ ? &args_[next_++] : nullptr; }

 private:
  const FormatArg* args_;
  std::size_t count_;
  std::size_t next_ = 0;
};

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A number of the format (width or precision); false when it exceeds the
// limit, so the caller gives the conversion up.
bool ReadNumber(const char*& p, int* value) {
  // The limit is tested after each digit, so n cannot overflow however long the digit run is. On
  // failure p still stands on the digit that broke the limit, and the caller skips the rest.
  long long n = 0;
  while (IsDigit(*p)) {
    n = n * 10 + (*p - '0');
    if (n > CString::kMaxFormatField) return false;
    ++p;
  }
  *value = static_cast<int>(n);
  // With no digits at all this succeeds with 0, which is how "%.f" gets precision 0.
  return true;
}

// An int argument for '*'; false when it is missing, not an integer, or too
// large.
bool StarArgument(ArgCursor& cursor, long long* value) {
  // The argument is used up even when its kind is then refused, so the conversions behind it still
  // line up with theirs.
  const FormatArg* a = cursor.Next();
  if (a == nullptr) return false;
  if (a->kind == FormatArg::Kind::Signed) {
    *value = a->s;
  } else if (a->kind == FormatArg::Kind::Unsigned && a->u <= static_cast<unsigned long long>(CString::kMaxFormatField)) {
    *value = static_cast<long long>(a->u);
  } else {
    return false;
  }
  // Bounding both signs lets the caller negate a width and cast it to int without overflow.
  return *value <= CString::kMaxFormatField && *value >= -CString::kMaxFormatField;
}

// The conversion text is rebuilt here from a conversion checked against its
// argument, so a non-literal format is safe.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
std::string Printf(const std::string& spec, auto value) {
  // Most results fit the stack buffer. snprintf reports the full length without the terminator, so
  // a result of 128 characters or more is printed a second time into a string of exactly that
  // size.
  char small[128];
  const int needed = std::snprintf(small, sizeof small, spec.c_str(), value);
  if (needed < 0) return std::string();
  if (static_cast<std::size_t>(needed) < sizeof small) return std::string(small, static_cast<std::size_t>(needed));
  std::string out(static_cast<std::size_t>(needed), '\0');
  std::snprintf(out.data(), out.size() + 1, spec.c_str(), value);
  return out;
}
#pragma GCC diagnostic pop

// Pads with spaces to the width, on the right with '-' and on the left otherwise: "ab" with width
// 5 becomes "   ab". A body already as long as the width is returned unchanged.
std::string Pad(std::string body, const Spec& s) {
  if (s.width > 0 && body.size() < static_cast<std::size_t>(s.width)) {
    const std::string fill(static_cast<std::size_t>(s.width) - body.size(), ' ');
    body = s.flags.find('-') != std::string::npos ? body + fill : fill + body;
  }
  return body;
}

// The C conversion text for snprintf, width and precision resolved.
std::string CSpec(const Spec& s, const char* lengthModifier) {
  std::string out = "%" + s.flags;
  if (s.width >= 0) out += std::to_string(s.width);
  if (s.precision >= 0) out += "." + std::to_string(s.precision);
  out += lengthModifier;
  out += s.conversion;
  return out;
}

// Narrows to the size the format names, so bits above it are dropped and the sign comes from what
// is left: 4294967295 under a plain %d gives -1. CSpec can then use "ll" for every size.
long long SignedOf(const FormatArg& a, Width w) {
  const long long v = a.kind == FormatArg::Kind::Signed ? a.s : static_cast<long long>(a.u);
  switch (w) {
    case Width::Char: return static_cast<signed char>(v);
    case Width::Short: return static_cast<short>(v);
    case Width::Int64: return v;
    case Width::Default:
    case Width::Int32: return static_cast<std::int32_t>(v);
  }
  return v;
}

// The unsigned twin of SignedOf: a signed -1 gives 4294967295 under %u and 255 under %hhu.
unsigned long long UnsignedOf(const FormatArg& a, Width w) {
  const unsigned long long v = a.kind == FormatArg::Kind::Unsigned ? a.u : static_cast<unsigned long long>(a.s);
  switch (w) {
    case Width::Char: return static_cast<unsigned char>(v);
    case Width::Short: return static_cast<unsigned short>(v);
    case Width::Int64: return v;
    case Width::Default:
    case Width::Int32: return static_cast<std::uint32_t>(v);
  }
  return v;
}

bool IsInteger(const FormatArg& a) {
  return a.kind == FormatArg::Kind::Signed || a.kind == FormatArg::Kind::Unsigned;
}

// One conversion; false when the argument does not fit it.
bool Convert(const Spec& s, const FormatArg* a, std::string* out) {
  if (a == nullptr) return false;
  switch (s.conversion) {
    case 'd':
    case 'i':
      if (!IsInteger(*a)) return false;
      *out = Printf(CSpec(s, "ll"), SignedOf(*a, s.size));
      return true;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      if (!IsInteger(*a)) return false;
      *out = Printf(CSpec(s, "ll"), UnsignedOf(*a, s.size));
      return true;
    case 'c': {
      if (!IsInteger(*a)) return false;
      const char c = static_cast<char>(SignedOf(*a, Width::Char));
      *out = Pad(std::string(1, c), s);
      return true;
    }
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': {
      // Integers are accepted here and converted to double, whereas the integer conversions refuse
      // a floating argument.
      double d = 0;
      if (a->kind == FormatArg::Kind::Floating) d = a->d;
      else if (a->kind == FormatArg::Kind::Signed) d = static_cast<double>(a->s);
      else if (a->kind == FormatArg::Kind::Unsigned) d = static_cast<double>(a->u);
      else return false;
      *out = Printf(CSpec(s, ""), d);
      return true;
    }
    case 's': {
      if (a->kind != FormatArg::Kind::Text) return false;
      // The stored size sets the length, so the text needs no terminator. Precision cuts it before
      // Pad applies the width: "%5.2s" of "abc" gives three spaces and "ab".
      std::string body = a->text.data ? std::string(a->text.data, a->text.size) : std::string("(null)");
      if (s.precision >= 0 && body.size() > static_cast<std::size_t>(s.precision))
        body.resize(static_cast<std::size_t>(s.precision));
      *out = Pad(std::move(body), s);
      return true;
    }
    case 'p':
      if (a->kind != FormatArg::Kind::Pointer && a->kind != FormatArg::Kind::Text) return false;
      *out = Printf(CSpec(s, ""), a->kind == FormatArg::Kind::Pointer
                                      ? a->p
                                      : static_cast<const void*>(a->text.data));
      return true;
    // These cases and kKnown in FormatChecked must list the same letters. A letter added only
    // there would use up an argument and still be copied as written.
    default:
      return false;
  }
}

}  // namespace

std::string FormatChecked(const char* fmt, const FormatArg* args, std::size_t count) {
  std::string out;
  if (fmt == nullptr) return out;
  ArgCursor cursor(args, count);
  const char* p = fmt;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    // Remembers where the conversion begins, so that it can be copied out unchanged if it fails.
    const char* start = p++;
    if (*p == '%') {
      out += '%';
      ++p;
      continue;
    }
    Spec s;
    bool ok = true;
    while (IsFlag(*p)) s.flags += *p++;
    if (*p == '*') {
      ++p;
      long long w = 0;
      if (StarArgument(cursor, &w)) {
        // A negative '*' width means left alignment: -5 becomes the '-' flag and width 5. A
        // negative '*' precision further down counts as none given.
        if (w < 0) {
          s.flags += '-';
          w = -w;
        }
        s.width = static_cast<int>(w);
      } else {
        ok = false;
      }
    } else if (IsDigit(*p)) {
      ok = ReadNumber(p, &s.width) && ok;
      while (IsDigit(*p)) ++p;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        long long prec = 0;
        if (StarArgument(cursor, &prec)) s.precision = prec < 0 ? -1 : static_cast<int>(prec);
        else ok = false;
      } else {
        // A dot alone already means precision 0, not "none".
        s.precision = 0;
        ok = ReadNumber(p, &s.precision) && ok;
        while (IsDigit(*p)) ++p;
      }
    }
    // Length modifiers; "l" is 32-bit as the original platform's long.
    if (p[0] == 'h' && p[1] == 'h') { s.size = Width::Char; p += 2; }
    else if (p[0] == 'h') { s.size = Width::Short; p += 1; }
    else if (p[0] == 'l' && p[1] == 'l') { s.size = Width::Int64; p += 2; }
    else if (p[0] == 'l') { s.size = Width::Int32; p += 1; }
    else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') { s.size = Width::Int64; p += 3; }
    else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') { s.size = Width::Int32; p += 3; }
    else if (p[0] == 'I' || p[0] == 'z' || p[0] == 'j' || p[0] == 't' || p[0] == 'q') { s.size = Width::Int64; p += 1; }
    else if (p[0] == 'L') { p += 1; }
    if (*p == '\0') {
      // A '%' cut off at the end: copied as written.
      out.append(start);
      break;
    }
    s.conversion = *p++;
    static const std::string kKnown = "diuoxXceEfFgGaAsp";
    if (kKnown.find(s.conversion) == std::string::npos) {
      // %n and anything unknown take no argument and are copied as written.
      out.append(start, static_cast<std::size_t>(p - start));
      continue;
    }
    // Taken even when ok is already false, so one bad width does not shift the later conversions
    // onto the wrong arguments.
    const FormatArg* a = cursor.Next();
    std::string piece;
    if (ok && Convert(s, a, &piece)) out += piece;
    else out.append(start, static_cast<std::size_t>(p - start));
  }
  return out;
}

}  // namespace kelvor::framework
