// COleDateTime: fields against DATE values, ordering, and text.
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include <framework/datetime.h>

namespace {

// A DATE counts days, so one second is 1/86400.
constexpr double kSecond = 1.0 / 86400.0;

struct Row {
  int year, month, day, hour, minute, second;
  DATE date;
};

// Negative DATEs count days back but their fraction runs forward.
const Row kRows[] = {
    {1899, 12, 30, 0, 0, 0, 0.0},
    {1899, 12, 30, 12, 0, 0, 0.5},
    {1899, 12, 29, 6, 0, 0, -1.25},
    {1899, 12, 29, 18, 0, 0, -1.75},
    {1900, 1, 1, 0, 0, 0, 2.0},
    {1900, 2, 28, 0, 0, 0, 60.0},
    {1900, 3, 1, 0, 0, 0, 61.0},  // 1900 was no leap year
    {100, 1, 1, 0, 0, 0, -657434.0},
    {100, 1, 2, 18, 0, 0, -657433.75},
    {2000, 2, 29, 23, 59, 59, 36585.0 + 86399.0 / 86400.0},
    {2026, 12, 22, 14, 55, 4, 46378.0 + 53704.0 / 86400.0},
    {9999, 12, 31, 23, 59, 59, 2958465.0 + 86399.0 / 86400.0},
};

// Checks every row in both directions, fields to DATE and DATE to fields. For -1.25 the whole part
// -1 gives 1899-12-29, and the fraction .25, taken without its sign, gives 06:00.
TEST(COleDateTime, FieldsAndDatesRoundTrip) {
  for (const Row& r : kRows) {
    SCOPED_TRACE(testing::Message() << r.year << "-" << r.month << "-" << r.day << " DATE " << r.date);
    COleDateTime fromFields;
    ASSERT_EQ(fromFields.SetDateTime(r.year, r.month, r.day, r.hour, r.minute, r.second), 0);
    EXPECT_EQ(fromFields.GetStatus(), COleDateTime::valid);
    // Most seconds have no exact binary fraction, so a tenth of a second is allowed, still far too
    // little to hide a wrong second.
    EXPECT_NEAR(fromFields.m_dt, r.date, kSecond / 10);

    // Reading the fields has to absorb that inexactness: 14:55:04 is 53704/86400 of a day, and
    // plain truncation could turn it into 14:55:03.
    const COleDateTime fromDate(r.date);
    ASSERT_EQ(fromDate.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(fromDate.GetYear(), r.year);
    EXPECT_EQ(fromDate.GetMonth(), r.month);
    EXPECT_EQ(fromDate.GetDay(), r.day);
    EXPECT_EQ(fromDate.GetHour(), r.hour);
    EXPECT_EQ(fromDate.GetMinute(), r.minute);
    EXPECT_EQ(fromDate.GetSecond(), r.second);
  }
}

TEST(COleDateTime, OutOfRangeValuesAreInvalid) {
  COleDateTime t;
  // SetDateTime returns 1 on refusal and marks the value invalid, after which the field getters
  // return kError.
  EXPECT_EQ(t.SetDateTime(2026, 2, 29, 0, 0, 0), 1);
  EXPECT_EQ(t.GetStatus(), COleDateTime::invalid);
  EXPECT_EQ(t.GetYear(), COleDateTime::kError);
  // Each row breaks a single field: year below 100 or above 9999, month 13, April 31, hour 24,
  // minute 60, second -1.
  const int badFields[][6] = {{99, 12, 31, 0, 0, 0},  {10000, 1, 1, 0, 0, 0}, {2026, 13, 1, 0, 0, 0},
                              {2026, 4, 31, 0, 0, 0}, {2026, 1, 1, 24, 0, 0},  {2026, 1, 1, 0, 60, 0},
                              {2026, 1, 1, 0, 0, -1}};
  for (const auto& f : badFields)
    EXPECT_EQ(t.SetDateTime(f[0], f[1], f[2], f[3], f[4], f[5]), 1) << f[0] << "-" << f[1];
  // The first two are the whole days just outside the range. NaN fails every ordered comparison,
  // so a test for "too small or too large" alone would let it through.
  for (DATE d : {-657435.0, 2958466.0, std::nan(""), HUGE_VAL})
    EXPECT_EQ(COleDateTime(d).GetStatus(), COleDateTime::invalid) << d;
  EXPECT_EQ(COleDateTime(-657434.0).GetStatus(), COleDateTime::valid);
}

TEST(COleDateTime, OrderFollowsTimeNotTheRawNumber) {
  // -1.5 is 1899-12-29 12:00, later than -1.25 (06:00) of the same day.
  EXPECT_LT(COleDateTime(-1.25), COleDateTime(-1.5));
  // -2.0 is midnight on 1899-12-28 and -1.75 is 18:00 the day after.
  EXPECT_LT(COleDateTime(-2.0), COleDateTime(-1.75));
  EXPECT_LT(COleDateTime(0.5), COleDateTime(-0.75));  // both 1899-12-30: 12:00 before 18:00
  // Both have day 0 and fraction .5, so they name noon on 1899-12-30 although the raw numbers
  // differ.
  EXPECT_EQ(COleDateTime(-0.5), COleDateTime(0.5));   // the same instant
  EXPECT_GT(COleDateTime(1.0), COleDateTime(-0.75));
  EXPECT_LT(COleDateTime(-657434.0), COleDateTime(0.0));
}

TEST(COleDateTime, WeekAndYearDays) {
  const COleDateTime t(2026, 12, 22, 14, 55, 4);
  EXPECT_EQ(t.GetDayOfWeek(), 3);  // a Tuesday; Sunday is 1
  // January to November of 2026 have 334 days, and 22 more make 356.
  EXPECT_EQ(t.GetDayOfYear(), 356);
  EXPECT_EQ(COleDateTime(2024, 12, 31, 0, 0, 0).GetDayOfYear(), 366);
  EXPECT_EQ(COleDateTime(0.0).GetDayOfWeek(), 7);  // 1899-12-30 was a Saturday
}

TEST(COleDateTime, FormatsInTheLocalesConventions) {
  const COleDateTime t(2026, 12, 22, 14, 55, 4);
  // Single-digit month, day and hour show which locales pad with zeros.
  const COleDateTime morning(2026, 3, 5, 9, 5, 7);
  const COleDateTime first(-657434.0);
  struct Case {
    // Brace initialization of the array keeps temporaries such as COleDateTime(0.25) alive as long
    // as the array. Giving this struct a constructor would end that and leave the reference
    // dangling.
    const COleDateTime& value;
    DWORD flags;
    LCID lcid;
    const char* expected;
  };
  // With flags 0, a midnight value prints no time and a day 0 value prints no date, while the VAR_
  // flags force one part. The low ten bits of an LCID name the language: 0x1007 and 0x0407 share
  // 0x07, which is how Luxembourg gets the German form.
  const Case cases[] = {
      {t, 0, 0x0409, "12/22/2026 2:55:04 PM"},
      {t, 0, 0x0407, "22.12.2026 14:55:04"},
      {t, 0, 0x0C07, "22.12.2026 14:55:04"},     // German (Austria)
      {t, 0, 0x1007, "22.12.2026 14:55:04"},     // German (Luxembourg): the language's
      {t, 0, 0x0809, "22/12/2026 14:55:04"},
      {t, 0, 0x0405, "12/22/2026 2:55:04 PM"},   // a locale not in the table
      {morning, 0, 0x0409, "3/5/2026 9:05:07 AM"},
      {morning, 0, 0x0407, "05.03.2026 09:05:07"},
      {first, 0, 0x0409, "1/1/0100"},            // midnight: the date alone
      {first, 0, 0x0407, "01.01.0100"},
      {first, VAR_DATEVALUEONLY, 0x0407, "01.01.0100"},
      {first, VAR_TIMEVALUEONLY, 0x0409, "12:00:00 AM"},
      {t, VAR_DATEVALUEONLY, 0x0409, "12/22/2026"},
      {t, VAR_TIMEVALUEONLY, 0x0407, "14:55:04"},
      {COleDateTime(0.25), 0, 0x0409, "6:00:00 AM"},  // day 0: the time alone
      {COleDateTime(-1.25), 0, 0x0407, "29.12.1899 06:00:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.value.Format(c.flags, c.lcid), c.expected) << std::hex << c.lcid;

  // The default locale depends on the machine, so the two results are compared with each other and
  // not with fixed text.
  EXPECT_EQ(t.Format(0, LOCALE_USER_DEFAULT), t.Format(0, GetUserDefaultLCID()));
  COleDateTime bad;
  (void)bad.SetDateTime(2026, 2, 30, 0, 0, 0);
  EXPECT_EQ(bad.Format(0, 0x0409), "Invalid DateTime");
  // A null value formats as empty text, unlike an invalid one.
  bad.SetStatus(COleDateTime::null);
  EXPECT_EQ(bad.Format(0, 0x0409), "");
}

TEST(COleDateTime, FormatsWithStrftimePatterns) {
  const COleDateTime t(2026, 12, 22, 14, 55, 4);
  EXPECT_EQ(t.Format("%Y-%m-%d %H:%M:%S"), "2026-12-22 14:55:04");
  EXPECT_EQ(t.Format("%A %j"), "Tuesday 356");
  // The strftime path leaves the year 100 unpadded, where the locale formats above print 0100.
  EXPECT_EQ(COleDateTime(-657434.0).Format("%Y/%m/%d"), "100/01/01");
  // The pattern holds no conversions, so the output would be 2000 characters. Too long a result
  // comes back empty, not cut short.
  const std::string huge(2000, 'x');
  EXPECT_EQ(t.Format(huge.c_str()), "");  // longer than kMaxStrftimeOutput
  EXPECT_EQ(COleDateTime(HUGE_VAL).Format("%Y"), "Invalid DateTime");
}

// Tests that switch the time zone. TZ belongs to the whole process, so it is put back after each
// test.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // Copies the text, because the pointer from getenv may not outlive the setenv in UseZone.
    // hadTz_ tells an unset TZ from an empty one.
    saved_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
  }
  void TearDown() override {
    if (hadTz_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

TEST_F(LocalTimeTest, TimeTValuesBecomeLocalTime) {
  const std::time_t t = 1797951304;  // 2026-12-22 14:55:04 UTC
  UseZone("UTC0");
  EXPECT_EQ(COleDateTime(t).Format(0, 0x0407), "22.12.2026 14:55:04");
  // POSIX zone strings count west as positive, so "CET-1" is one hour ahead of UTC and 14:55
  // becomes 15:55.
  UseZone("CET-1");
  EXPECT_EQ(COleDateTime(t).Format(0, 0x0407), "22.12.2026 15:55:04");
  COleDateTime assigned;
  assigned = t;
  EXPECT_EQ(assigned.GetHour(), 15);
}

TEST_F(LocalTimeTest, CurrentTimeIsNow) {
  // Brackets the call between two clock readings. Equality must be allowed, since all three can
  // fall within the same second.
  const COleDateTime before(std::time(nullptr));
  const COleDateTime now = COleDateTime::GetCurrentTime();
  const COleDateTime after(std::time(nullptr));
  EXPECT_EQ(now.GetStatus(), COleDateTime::valid);
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

}  // namespace
