// COleDateTime: fields through the automation library's DATE conversions,
// text through a small table of locale conventions.
#include <framework/datetime.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr const char* kInvalidText = "Invalid DateTime";

// Both bounds are inclusive. This decides the status of a value assigned as a raw DATE.
bool InRange(DATE dt) { return std::isfinite(dt) && dt >= kMinDate && dt <= kMaxDate; }

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1..12, since it indexes the table unchecked; FieldsValid tests it before calling
// here.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The && order matters: the month is checked before DaysInMonth uses it. Second 60 is refused,
// which is why the time_t assignment turns a leap second into 59.
bool FieldsValid(int year, int month, int day, int hour, int minute, int second) {
  return year >= 100 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
         minute <= 59 && second >= 0 && second <= 59;
}

// A negative DATE's fraction runs forward from its day: -1.25 is day -1 plus
// a quarter. This maps DATEs onto one increasing scale.
double Chronological(DATE dt) {
  if (dt >= 0) return dt;
  // For -1.25, day is -1 and day - dt is 0.25, giving -0.75; -1.75 gives -0.25. The later time
  // thus gets the larger number, which the raw values would reverse.
  const double day = std::trunc(dt);
  return day + (day - dt);
}

// Date and time conventions of a locale: a short date pattern and a time
// pattern in the platform's picture language (d dd M MM yy yyyy, h hh H HH,
// mm, ss, tt).
struct LocaleConventions {
  LANGID language;
  const char* date;
  const char* time;
  const char* am;
  const char* pm;
};

// First entry of each primary language stands for the language's others.
constexpr LocaleConventions kLocales[] = {
    {0x0409, "M/d/yyyy", "h:mm:ss tt", "AM", "PM"},     // English (United States)
    {0x0809, "dd/MM/yyyy", "HH:mm:ss", "AM", "PM"},     // English (United Kingdom)
    {0x0C09, "d/MM/yyyy", "h:mm:ss tt", "AM", "PM"},    // English (Australia)
    {0x0407, "dd.MM.yyyy", "HH:mm:ss", "", ""},         // German (Germany)
    {0x0807, "dd.MM.yyyy", "HH:mm:ss", "", ""},         // German (Switzerland)
    {0x0C07, "dd.MM.yyyy", "HH:mm:ss", "", ""},         // German (Austria)
    {0x040C, "dd/MM/yyyy", "HH:mm:ss", "", ""},         // French (France)
    {0x0410, "dd/MM/yyyy", "HH:mm:ss", "", ""},         // Italian (Italy)
    {0x0C0A, "dd/MM/yyyy", "H:mm:ss", "", ""},          // Spanish (Spain)
    {0x0413, "d-M-yyyy", "HH:mm:ss", "", ""},           // Dutch (Netherlands)
    {0x0416, "dd/MM/yyyy", "HH:mm:ss", "", ""},         // Portuguese (Brazil)
    {0x0419, "dd.MM.yyyy", "H:mm:ss", "", ""},          // Russian (Russia)
    {0x041D, "yyyy-MM-dd", "HH:mm:ss", "", ""},         // Swedish (Sweden)
    {0x0411, "yyyy/MM/dd", "H:mm:ss", "", ""},          // Japanese (Japan)
};

// The default ids are resolved to a real locale first, since the table holds only concrete
// languages.
const LocaleConventions& ConventionsFor(LCID lcid) {
  if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_NEUTRAL) lcid = GetUserDefaultLCID();
  else if (lcid == LOCALE_SYSTEM_DEFAULT) lcid = GetSystemDefaultLCID();
  const LANGID language = LANGIDFROMLCID(lcid);
  // Exact matches need a pass of their own: in a single pass by primary language, 0x0809 would
  // stop at the 0x0409 row.
  for (const auto& c : kLocales)
    if (c.language == language) return c;
  // 0x080C is not listed, but its primary language 0x0C matches the 0x040C row. Row order
  // therefore decides which conventions unlisted variants get.
  for (const auto& c : kLocales)
    if (PRIMARYLANGID(c.language) == PRIMARYLANGID(language)) return c;
  return kLocales[0];
}

// Pads with zeros to at least digits places but does not cut: 5 with 2 gives "05", while 1899 with
// 2 would stay "1899". The two-digit year is therefore reduced by the caller.
void AppendNumber(std::string& out, int value, int digits) {
  std::string text = std::to_string(value);
  if (text.size() < static_cast<std::size_t>(digits))
    text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
  out += text;
}

// Expands a picture; a run of one letter is one field, anything else is
// copied as it stands.
std::string Expand(const char* picture, const SYSTEMTIME& st, const LocaleConventions& c) {
  std::string out;
  for (const char* p = picture; *p;) {
    const char letter = *p;
    // The run cannot pass the end of the picture, because the terminator differs from letter. The
    // whole run is then skipped at once, so the for loop has no step of its own. At 15:04:05,
    // "h:mm:ss tt" with the first row's conventions becomes "3:04:05 PM".
    int run = 0;
    while (p[run] == letter) ++run;
    p += run;
    switch (letter) {
      case 'd': AppendNumber(out, st.wDay, run >= 2 ? 2 : 1); break;
      case 'M': AppendNumber(out, st.wMonth, run >= 2 ? 2 : 1); break;
      case 'y':
        if (run <= 2) AppendNumber(out, st.wYear % 100, 2);
        else AppendNumber(out, st.wYear, 4);
        break;
      case 'H': AppendNumber(out, st.wHour, run >= 2 ? 2 : 1); break;
      case 'h': {
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        const int h12 = st.wHour % 12 == 0 ? 12 : st.wHour % 12;
        AppendNumber(out, h12, run >= 2 ? 2 : 1);
        break;
      }
      case 'm': AppendNumber(out, st.wMinute, run >= 2 ? 2 : 1); break;
      case 's': AppendNumber(out, st.wSecond, run >= 2 ? 2 : 1); break;
      // The run length is ignored, so t and tt both give the full marker.
      case 't': out += st.wHour < 12 ? c.am : c.pm; break;
      default: out.append(static_cast<std::size_t>(run), letter); break;
    }
  }
  return out;
}

}  // namespace

COleDateTime::COleDateTime(DATE dt) { *this = dt; }

COleDateTime::COleDateTime(std::time_t t) { *this = t; }

COleDateTime::COleDateTime(const SYSTEMTIME& st) { *this = st; }

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
  (void)SetDateTime(year, month, day, hour, minute, second);
}

// Local time in whole seconds, since it goes through the time_t assignment.
COleDateTime COleDateTime::GetCurrentTime() { return COleDateTime(std::time(nullptr)); }

COleDateTime& COleDateTime::operator=(DATE dt) {
  // The number is kept even when it is out of range; only the status tells that it is unusable.
  // The other failing assignments store 0 instead.
  m_dt = dt;
  m_status = InRange(dt) ? valid : invalid;
  return *this;
}

COleDateTime& COleDateTime::operator=(std::time_t t) {
  std::tm local{};
  // tm_year counts from 1900, so the limits are years 100 and 9999. Checking before 1900 is added
  // also keeps that sum from overflowing on extreme times.
  if (localtime_r(&t, &local) == nullptr || local.tm_year > 9999 - 1900 ||
      local.tm_year < 100 - 1900) {
    m_dt = 0;
    m_status = invalid;
    return *this;
  }
  (void)SetDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                    local.tm_min, local.tm_sec == 60 ? 59 : local.tm_sec);
  return *this;
}

// Milliseconds and the day of the week in st are ignored.
COleDateTime& COleDateTime::operator=(const SYSTEMTIME& st) {
  (void)SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  return *this;
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  // Set up front so that both failure returns below leave the value at 0 and invalid. The result
  // is 0 for success and 1 for failure, the reverse of a BOOL.
  m_dt = 0;
  m_status = invalid;
  // Must come before the casts to WORD, which would wrap: year 67560 would turn into 2024 and pass
  // as a real date.
  if (!FieldsValid(year, month, day, hour, minute, second)) return 1;
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(year);
  st.wMonth = static_cast<WORD>(month);
  st.wDay = static_cast<WORD>(day);
  st.wHour = static_cast<WORD>(hour);
  st.wMinute = static_cast<WORD>(minute);
  st.wSecond = static_cast<WORD>(second);
  DATE dt = 0;
  if (!SystemTimeToVariantTime(&st, &dt)) return 1;
  m_dt = dt;
  m_status = valid;
  return 0;
}

int COleDateTime::SetDate(int year, int month, int day) {
  return SetDateTime(year, month, day, 0, 0, 0);
}

int COleDateTime::SetTime(int hour, int minute, int second) {
  // 30 December 1899 is day 0 of the DATE scale, so the value is the time fraction alone: 6:00:00
  // gives 0.25. Format recognizes this day and leaves the date out.
  return SetDateTime(1899, 12, 30, hour, minute, second);
}

BOOL COleDateTime::GetAsSystemTime(SYSTEMTIME& st) const {
  if (m_status != valid) return FALSE;
  // Converted into a local first, so st is unchanged whenever the result is FALSE.
  SYSTEMTIME fields{};
  if (!VariantTimeToSystemTime(m_dt, &fields)) return FALSE;
  st = fields;
  return TRUE;
}

namespace {
// Shared by the field getters: each call converts m_dt afresh, and pick runs only on a successful
// conversion. A null or invalid value gives kError.
template <class Pick>
int Field(const COleDateTime& v, Pick pick) {
  SYSTEMTIME st{};
  return v.GetAsSystemTime(st) ? pick(st) : COleDateTime::kError;
}
}  // namespace

int COleDateTime::GetYear() const { return Field(*this, [](const SYSTEMTIME& s) { return int{s.wYear}; }); }
int COleDateTime::GetMonth() const { return Field(*this, [](const SYSTEMTIME& s) { return int{s.wMonth}; }); }
int COleDateTime::GetDay() const { return Field(*this, [](const SYSTEMTIME& s) { return int{s.wDay}; }); }
int COleDateTime::GetHour() const { return Field(*this, [](const SYSTEMTIME& s) { return int{s.wHour}; }); }
int COleDateTime::GetMinute() const { return Field(*this, [](const SYSTEMTIME& s) { return int{s.wMinute}; }); }
int COleDateTime::GetSecond() const { return Field(*this, [](const SYSTEMTIME& s) { return int{s.wSecond}; }); }
int COleDateTime::GetDayOfWeek() const {
  // SYSTEMTIME counts from Sunday as 0, so the result runs from 1 for Sunday to 7 for Saturday.
  return Field(*this, [](const SYSTEMTIME& s) { return s.wDayOfWeek + 1; });
}
int COleDateTime::GetDayOfYear() const {
  return Field(*this, [](const SYSTEMTIME& s) {
    int day = s.wDay;
    // Adds the full months before this one: 1 March 2024 gives 1 + 31 + 29 = 61.
    for (int m = 1; m < s.wMonth; ++m) day += DaysInMonth(s.wYear, m);
    return day;
  });
}

CString COleDateTime::Format(DWORD flags, LCID lcid) const {
  if (m_status == null) return CString();
  SYSTEMTIME st{};
  if (!GetAsSystemTime(st)) return CString(kInvalidText);
  const LocaleConventions& c = ConventionsFor(lcid);
  const bool noDate = st.wYear == 1899 && st.wMonth == 12 && st.wDay == 30;
  const bool noTime = st.wHour == 0 && st.wMinute == 0 && st.wSecond == 0;
  bool showDate = true;
  bool showTime = true;
  // Explicit flags win over the automatic choice, and the date flag wins if both are set. Without
  // flags, day 0 shows only a time, even at midnight, because noDate is tested before noTime; any
  // other day at midnight shows only its date.
  if (flags & VAR_DATEVALUEONLY) {
    showTime = false;
  } else if (flags & VAR_TIMEVALUEONLY) {
    showDate = false;
  } else if (noDate) {
    showDate = false;
  } else if (noTime) {
    showTime = false;
  }
  std::string text;
  if (showDate) text = Expand(c.date, st, c);
  if (showTime) {
    if (!text.empty()) text += ' ';
    text += Expand(c.time, st, c);
  }
  return CString(std::move(text));
}

CString COleDateTime::Format(LPCSTR strftimeFormat) const {
  // Tested before validity, so a null pattern gives an empty string even for an invalid value.
  if (m_status == null || strftimeFormat == nullptr) return CString();
  SYSTEMTIME st{};
  if (!GetAsSystemTime(st)) return CString(kInvalidText);
  std::tm fields{};
  fields.tm_year = st.wYear - 1900;
  fields.tm_mon = st.wMonth - 1;
  fields.tm_mday = st.wDay;
  fields.tm_hour = st.wHour;
  fields.tm_min = st.wMinute;
  fields.tm_sec = st.wSecond;
  fields.tm_wday = st.wDayOfWeek;
  // tm_yday counts from 0 while GetDayOfYear counts from 1. strftime takes these fields as given
  // and does not derive them from the date, so %j and %a depend on them being filled here.
  fields.tm_yday = GetDayOfYear() - 1;
  // A DATE carries neither a zone nor a daylight flag, so both are fixed here; otherwise tm_zone
  // would stay the null pointer from the initialization.
  fields.tm_isdst = 0;
  fields.tm_zone = "";
  char buffer[kMaxStrftimeOutput + 1];
  // The caller's pattern is the point of this overload; strftime writes at
  // most the buffer and reads only the fields given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const std::size_t length = std::strftime(buffer, sizeof buffer, strftimeFormat, &fields);
#pragma GCC diagnostic pop
  // strftime returns 0 when the text and its terminator do not fit, leaving the buffer's contents
  // unspecified. The length of 0 then makes an empty string, so output that is too long is
  // dropped, not cut.
  return CString(buffer, static_cast<int>(length));
}

// Compares the stored numbers only, without looking at m_status. -0.5 and 0.5 both mean noon of
// day 0 and both map to 0.5, so they are equal.
bool COleDateTime::operator==(const COleDateTime& o) const {
  return Chronological(m_dt) == Chronological(o.m_dt);
}

// Uses the same scale as ==, so the two operators agree: -1.25 sorts before -1.75, being the
// earlier time of the same day.
bool COleDateTime::operator<(const COleDateTime& o) const {
  return Chronological(m_dt) < Chronological(o.m_dt);
}
