// COleDateTime: an automation DATE (days since 1899-12-30, the time of day
// as the fraction added forward even for negative days: -1.25 is
// 1899-12-29 06:00) with a status. Valid from 0100-01-01 00:00:00
// (-657434.0) to 9999-12-31 23:59:59; times resolve to whole seconds.
// A value type; not thread-safe beyond that.
#pragma once

#include <ctime>

#include <framework/afxstr.h>
#include <kernel/locale.h>
#include <ole/automation.h>

// The layer's interface: exported, while everything else of the layer stays hidden.
#pragma GCC visibility push(default)

// Format flags (the automation library's): only the date, only the time.
inline constexpr DWORD VAR_TIMEVALUEONLY = 0x00000001;
inline constexpr DWORD VAR_DATEVALUEONLY = 0x00000002;

class COleDateTime {
 public:
  enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

  // Result of the accessors for a value that is not valid.
  static constexpr int kError = -1;

  // 1899-12-30 00:00:00, valid.
  COleDateTime() = default;
  // dt as it is; invalid when outside the valid range or not a number.
  COleDateTime(DATE dt);  // NOLINT: implicit like the DATE it wraps
  // Local time of t (the process's time zone); invalid when t cannot be
  // expressed (before 0100 or after 9999).
  explicit COleDateTime(std::time_t t);
  // Invalid when a field is out of range (milliseconds are dropped).
  explicit COleDateTime(const SYSTEMTIME& st);
  COleDateTime(int year, int month, int day, int hour, int minute, int second);

  // The current local time, whole seconds.
  static COleDateTime GetCurrentTime();

  COleDateTime& operator=(DATE dt);
  COleDateTime& operator=(std::time_t t);
  COleDateTime& operator=(const SYSTEMTIME& st);

  // Sets the value from fields (year 100..9999, month 1..12, day within the
  // month, hour 0..23, minute and second 0..59); returns 0 and valid, or 1
  // and invalid (the DATE then is 0) when a field is out of range.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);
  int SetDate(int year, int month, int day);  // time 00:00:00
  int SetTime(int hour, int minute, int second);  // date 1899-12-30
  void SetStatus(DateTimeStatus status) { m_status = status; }
  DateTimeStatus GetStatus() const { return m_status; }

  // The fields of a valid value, else kError. GetDayOfWeek: 1 = Sunday .. 7;
  // GetDayOfYear: 1 = 1 January.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;
  int GetDayOfYear() const;
  // The fields of a valid value into st (TRUE), else FALSE with st untouched.
  BOOL GetAsSystemTime(SYSTEMTIME& st) const;

  // The value in the locale's short date and long time conventions
  // (en-US "12/22/2026 2:55:04 PM", de-DE "22.12.2026 14:55:04"; a table of
  // common locales, other languages of a listed one use its conventions,
  // the rest those of en-US). flags 0: the date, then the time, leaving out
  // a time of 00:00:00 and a date of 1899-12-30 (not both);
  // VAR_DATEVALUEONLY / VAR_TIMEVALUEONLY: only that part. lcid may be
  // LOCALE_USER_DEFAULT or LOCALE_SYSTEM_DEFAULT. An invalid value gives
  // "Invalid DateTime", a null one "".
  CString Format(DWORD flags = 0, LCID lcid = LOCALE_USER_DEFAULT) const;
  // strftime with the value's fields (C locale names; no time zone: %Z
  // gives "", %z "+0000"); invalid gives "Invalid DateTime", null "". Output
  // longer than kMaxStrftimeOutput gives "".
  CString Format(LPCSTR strftimeFormat) const;

  // Longest text Format(LPCSTR) produces: room for any sensible pattern,
  // a bound for a hostile one.
  static constexpr int kMaxStrftimeOutput = 1024;

  operator DATE() const { return m_dt; }  // NOLINT: as the platform's

  // Chronological order of the DATE values (a negative DATE's fraction runs
  // forward, so -1.5 is after -1.25); statuses are not looked at.
  bool operator==(const COleDateTime& o) const;
  bool operator!=(const COleDateTime& o) const { return !(*this == o); }
  bool operator<(const COleDateTime& o) const;
  bool operator>(const COleDateTime& o) const { return o < *this; }
  bool operator<=(const COleDateTime& o) const { return !(o < *this); }
  bool operator>=(const COleDateTime& o) const { return !(*this < o); }

  DATE m_dt = 0.0;
  DateTimeStatus m_status = valid;
};

#pragma GCC visibility pop
