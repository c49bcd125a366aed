// Automation dates: days since 1899-12-30 in the proleptic Gregorian
// calendar, with the time of day as the fraction. For days before the epoch
// the integer part counts back and the fraction still runs forward, so the
// time is the absolute value of the fraction.
#include <cmath>
#include <cstdio>

#include "core/date_text.h"

namespace {

// Converts between automation dates, calendar fields and text. Dates going in are validated,
// turned into a day number and seconds of the day, and joined into one double; dates coming out
// are split the same way and rounded to whole seconds. The calendar arithmetic counts days from
// 1970-01-01, so kEpoch is subtracted on the way in and added on the way out. Parsing a text with
// a date ends in SystemTimeToVariantTime, which holds the full calendar check, while a time alone
// is checked and composed directly.
constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;
constexpr long long kSecondsPerDay = 86400;
// Whole-day bounds: 0100-01-01 and 9999-12-31.
constexpr long long kMinDay = -657434;
constexpr long long kMaxDay = 2958465;

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's method).
constexpr long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from 1 March, which puts the leap day last; January and February belong to
  // the year before.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down to their
  // 400-year block.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The fraction gives the days before a month counted from March: 0, 31, 61, 92 and so on.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A block of 400 years has 146097 days. For 1970-01-01 the year is 1969, era 4 and doe 135080:
  // 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

struct Civil {
  long long year;
  unsigned month;
  unsigned day;
};

// Inverse of DaysFromCivil: takes days from 1970-01-01, not from the automation epoch.
constexpr Civil CivilFromDays(long long z) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far, so that dividing by 365 gives the right year even on
  // the last day of a leap year. For doe 135080 this is 134991 / 365 = 369.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Months 0 to 9 are March to December; 10 and 11 are January and February of the next calendar
  // year, hence the added year below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

// This is -25569: the automation epoch lies that many days before 1970-01-01.
constexpr long long kEpoch = DaysFromCivil(1899, 12, 30);
// Ties the literal bounds to the calendar code, so changing one without the other fails to
// compile.
static_assert(DaysFromCivil(100, 1, 1) - kEpoch == kMinDay);
static_assert(DaysFromCivil(9999, 12, 31) - kEpoch == kMaxDay);

constexpr bool IsLeap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table. ValidCalendar tests the month before it calls
// this.
constexpr unsigned DaysInMonth(long long y, unsigned m) {
  constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Automation date from a validated day number and seconds of the day.
DATE Compose(long long day, long long seconds) {
  const double fraction = static_cast<double>(seconds) / kSecondsPerDay;
  // Before the epoch the fraction is subtracted, so 06:00 on day -1 is -1.25, not -0.75.
  return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

struct Split {
  long long day;
  long long seconds;
};

// Day number and time of day rounded to the second; false outside the range.
bool SplitDate(DATE date, Split* out) {
  // NaN would slip past the range comparisons below, since they are false for it.
  if (!std::isfinite(date)) return false;
  // Reject far values before converting to integers.
  if (date <= static_cast<double>(kMinDay - 1) || date >= static_cast<double>(kMaxDay + 1))
    return false;
  const double whole = std::trunc(date);
  long long day = static_cast<long long>(whole);
  // For -1.25 the whole part is -1 and the rest gives 21600 seconds, 06:00. Day 0 has two
  // spellings: -0.25 and 0.25 both mean 06:00.
  long long seconds = std::llround(std::fabs(date - whole) * kSecondsPerDay);
  // 1.999999 rounds to 86400 seconds and becomes day 2 at midnight; -1.999999 becomes day 0.
  if (seconds >= kSecondsPerDay) {  // rounded up to the next midnight: time runs forward
    seconds -= kSecondsPerDay;
    day += 1;
  }
  // Checked again because that rounding can push the last half second of 9999-12-31 past the
  // range.
  if (day < kMinDay || day > kMaxDay) return false;
  *out = {day, seconds};
  return true;
}

bool ValidCalendar(long long y, unsigned m, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return y >= kMinYear && y <= kMaxYear && m >= 1 && m <= 12 && d >= 1 &&
         d <= DaysInMonth(y, m) && h < 24 && mi < 60 && s < 60;
}

// --- text ---------------------------------------------------------------------

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ == text_.size(); }
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // 1 to maxDigits decimal digits.
  bool Number(int maxDigits, unsigned* value) {
    unsigned v = 0;
    int n = 0;
    // Stops after maxDigits and leaves further digits unread, so an overlong number fails at the
    // next separator or at the end check. The callers' limit of four digits rules out overflow.
    while (pos_ < text_.size() && n < maxDigits && text_[pos_] >= '0' && text_[pos_] <= '9') {
      v = v * 10 + static_cast<unsigned>(text_[pos_] - '0');
      ++pos_;
      ++n;
    }
    *value = v;
    return n > 0;
  }
  std::size_t Position() const { return pos_; }
  void Rewind(std::size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Seconds are optional and default to 0, but a second colon must be followed by digits. Checks the
// form only; the caller checks the ranges.
bool ParseTime(Cursor& c, unsigned* h, unsigned* mi, unsigned* s) {
  *s = 0;
  if (!c.Number(2, h) || !c.Take(':') || !c.Number(2, mi)) return false;
  if (c.Take(':') && !c.Number(2, s)) return false;
  return true;
}

}  // namespace

// Milliseconds and the day of the week in st are ignored. *date is written only on success.
INT SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* date) {
  if (!st || !date) return FALSE;
  if (!ValidCalendar(st->wYear, st->wMonth, st->wDay, st->wHour, st->wMinute, st->wSecond))
    return FALSE;
  const long long day = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - kEpoch;
  const long long seconds = st->wHour * 3600LL + st->wMinute * 60LL + st->wSecond;
  *date = Compose(day, seconds);
  return TRUE;
}

INT VariantTimeToSystemTime(DATE date, SYSTEMTIME* st) {
  if (!st) return FALSE;
  Split split;
  if (!SplitDate(date, &split)) return FALSE;
  const Civil civil = CivilFromDays(split.day + kEpoch);
  st->wYear = static_cast<WORD>(civil.year);
  st->wMonth = static_cast<WORD>(civil.month);
  st->wDay = static_cast<WORD>(civil.day);
  // Day 0 (1899-12-30) was a Saturday; Sunday is 0.
  st->wDayOfWeek = static_cast<WORD>(((split.day + 6) % 7 + 7) % 7);
  st->wHour = static_cast<WORD>(split.seconds / 3600);
  st->wMinute = static_cast<WORD>(split.seconds / 60 % 60);
  st->wSecond = static_cast<WORD>(split.seconds % 60);
  // SplitDate has already rounded to the nearest second.
  st->wMilliseconds = 0;
  return TRUE;
}

namespace kelvor::ole {

bool FormatDate(DATE date, std::string* text) {
  Split split;
  if (!SplitDate(date, &split)) return false;
  const Civil civil = CivilFromDays(split.day + kEpoch);
  char buffer[32];
  std::string out;
  // 2.0 prints as "01/01/1900", 1.5 as "12/31/1899 12:00:00" and 0.5 as just "12:00:00".
  if (split.day != 0) {
    std::snprintf(buffer, sizeof buffer, "%02u/%02u/%04lld", civil.month, civil.day, civil.year);
    out = buffer;
  }
  if (split.seconds != 0 || split.day == 0) {
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", split.seconds / 3600,
                  split.seconds / 60 % 60, split.seconds % 60);
    if (!out.empty()) out += ' ';
    out += buffer;
  }
  *text = std::move(out);
  return true;
}

bool ParseDate(std::string_view text, DATE* date) {
  Cursor c(text);
  unsigned y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
  bool haveDate = false;
  bool iso = false;
  const std::size_t start = c.Position();
  unsigned first;
  // The first number can be a year, a month or an hour; the character after it decides. For
  // "09:30" neither separator follows, so the cursor goes back and ParseTime reads the hour again.
  if (c.Number(4, &first)) {
    if (c.Take('-')) {  // YYYY-MM-DD
      iso = true;
      y = first;
      haveDate = c.Number(2, &m) && c.Take('-') && c.Number(2, &d);
      if (!haveDate) return false;
    } else if (c.Take('/')) {  // MM/DD/YYYY
      m = first;
      haveDate = c.Number(2, &d) && c.Take('/') && c.Number(4, &y);
      if (!haveDate) return false;
    } else {
      c.Rewind(start);
    }
  }
  if (haveDate) {
    // Text may end after the date. Once a separator is taken, a complete time must follow.
    if ((c.Take(' ') || (iso && c.Take('T'))) && !ParseTime(c, &h, &mi, &s)) return false;
  } else if (!ParseTime(c, &h, &mi, &s)) {
    return false;
  }
  if (!c.AtEnd()) return false;
  if (!haveDate) {  // a time alone lies on day 0
    if (h >= 24 || mi >= 60 || s >= 60) return false;
    *date = Compose(0, h * 3600LL + mi * 60LL + s);
    return true;
  }
  SYSTEMTIME st{};
  // Upper bounds only. Year 24 or "02/30/2024" passes here and is refused by ValidCalendar in the
  // call below.
  if (y > kMaxYear || m > 12 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(m);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  return SystemTimeToVariantTime(&st, date) == TRUE;
}

}  // namespace kelvor::ole
