#include <gtest/gtest.h>
#include <ole/automation.h>

#include <cmath>
#include <limits>

namespace {

struct DateRow {
  DATE date;
  WORD year, month, day, hour, minute, second, dayOfWeek;
};

// Known automation dates, including the ends of the range and days before
// the epoch, whose fraction still counts forward.
const DateRow kDates[] = {
    {0.0, 1899, 12, 30, 0, 0, 0, 6},
    {1.0, 1899, 12, 31, 0, 0, 0, 0},
    {2.0, 1900, 1, 1, 0, 0, 0, 1},
    {60.0, 1900, 2, 28, 0, 0, 0, 3},
    {61.0, 1900, 3, 1, 0, 0, 0, 4},  // 1900 is no leap year here
    {36526.5, 2000, 1, 1, 12, 0, 0, 6},
    {36585.0, 2000, 2, 29, 0, 0, 0, 2},
    {-1.0, 1899, 12, 29, 0, 0, 0, 5},
    {-1.25, 1899, 12, 29, 6, 0, 0, 5},
    {-1.75, 1899, 12, 29, 18, 0, 0, 5},
    {-2.5, 1899, 12, 28, 12, 0, 0, 4},
    {-657434.0, 100, 1, 1, 0, 0, 0, 5},
    {-657434.5, 100, 1, 1, 12, 0, 0, 5},
    {2958465.0, 9999, 12, 31, 0, 0, 0, 5},
    {kMaxDate, 9999, 12, 31, 23, 59, 59, 5},
    {45000.0 + (13 * 3600 + 14 * 60 + 15) / 86400.0, 2023, 3, 15, 13, 14, 15, 3},
};

TEST(Date, VariantTimeToSystemTimeTable) {
  for (const DateRow& r : kDates) {
    SCOPED_TRACE(r.date);
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(r.date, &st));
    EXPECT_EQ(st.wYear, r.year);
    EXPECT_EQ(st.wMonth, r.month);
    EXPECT_EQ(st.wDay, r.day);
    EXPECT_EQ(st.wHour, r.hour);
    EXPECT_EQ(st.wMinute, r.minute);
    EXPECT_EQ(st.wSecond, r.second);
    EXPECT_EQ(st.wDayOfWeek, r.dayOfWeek);
    EXPECT_EQ(st.wMilliseconds, 0);
  }
}

TEST(Date, SystemTimeToVariantTimeTable) {
  for (const DateRow& r : kDates) {
    SCOPED_TRACE(r.date);
    SYSTEMTIME st{r.year, r.month, 0, r.day, r.hour, r.minute, r.second, 0};
    DATE d = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &d));
    EXPECT_NEAR(d, r.date, 1e-7);  // well under a second (1.2e-5)
  }
}

TEST(Date, TimeIsRoundedToTheNearestSecond) {
  const double second = 1.0 / 86400;
  SYSTEMTIME st{};
  ASSERT_TRUE(VariantTimeToSystemTime(0.5 + 0.4 * second, &st));
  EXPECT_EQ(st.wSecond, 0);
  ASSERT_TRUE(VariantTimeToSystemTime(0.5 + 0.6 * second, &st));
  EXPECT_EQ(st.wSecond, 1);
  // 23:59:59.7 becomes midnight of the next day.
  ASSERT_TRUE(VariantTimeToSystemTime(2.0 - 0.3 * second, &st));
  EXPECT_EQ(st.wDay, 1);
  EXPECT_EQ(st.wMonth, 1);
  EXPECT_EQ(st.wYear, 1900);
  EXPECT_EQ(st.wHour, 0);
  // Before the epoch the carry still runs forward: day -1 at 23:59:59.7 is
  // day 0 at midnight.
  ASSERT_TRUE(VariantTimeToSystemTime(-(1.0 + 1.0 - 0.3 * second), &st));
  EXPECT_EQ(st.wDay, 30);
  EXPECT_EQ(st.wHour, 0);
  // The last second of 9999 rounding up leaves the range.
  EXPECT_FALSE(VariantTimeToSystemTime(2958466.0 - 0.3 * second, &st));
}

TEST(Date, OutOfRangeIsRefused) {
  SYSTEMTIME st{};
  for (DATE d : {-657435.0, -657434.0 - 1.0, 2958466.0, 1e300, -1e300,
                 std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(d);
    EXPECT_FALSE(VariantTimeToSystemTime(d, &st));
  }
  EXPECT_FALSE(VariantTimeToSystemTime(0, nullptr));

  const SYSTEMTIME bad[] = {
      {99, 12, 0, 31, 0, 0, 0, 0},    // before year 100
      {10000, 1, 0, 1, 0, 0, 0, 0},   // after 9999
      {2001, 2, 0, 29, 0, 0, 0, 0},   // no leap year
      {1900, 2, 0, 29, 0, 0, 0, 0},   // nor is 1900
      {2000, 13, 0, 1, 0, 0, 0, 0},
      {2000, 0, 0, 1, 0, 0, 0, 0},
      {2000, 1, 0, 0, 0, 0, 0, 0},
      {2000, 4, 0, 31, 0, 0, 0, 0},
      {2000, 1, 0, 1, 24, 0, 0, 0},
      {2000, 1, 0, 1, 0, 60, 0, 0},
      {2000, 1, 0, 1, 0, 0, 60, 0},
  };
  for (const SYSTEMTIME& s : bad) {
    SCOPED_TRACE(testing::Message() << s.wYear << "-" << s.wMonth << "-" << s.wDay << " " << s.wHour
                                    << ":" << s.wMinute << ":" << s.wSecond);
    DATE d = 123;
    EXPECT_FALSE(SystemTimeToVariantTime(&s, &d));
    EXPECT_EQ(d, 123);
  }
  const SYSTEMTIME leap{2000, 2, 0, 29, 0, 0, 0, 0};
  DATE d;
  EXPECT_TRUE(SystemTimeToVariantTime(&leap, &d));
  EXPECT_FALSE(SystemTimeToVariantTime(nullptr, &d));
}

TEST(Date, EveryDayRoundTripsAcrossTheRange) {
  // Every 97th day from the first to the last, so all months and leap rules
  // are crossed; each way must give back the same day and a weekday that
  // advances by the step.
  SYSTEMTIME st{};
  for (long long day = -657434; day <= 2958465; day += 97) {
    ASSERT_TRUE(VariantTimeToSystemTime(static_cast<double>(day), &st)) << day;
    DATE back = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&st, &back)) << day;
    ASSERT_EQ(back, static_cast<double>(day));
    ASSERT_EQ(st.wDayOfWeek, ((day + 6) % 7 + 7) % 7) << day;
  }
}

}  // namespace
