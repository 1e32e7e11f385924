/*
 * Checks Time against Unix counts, system_clock points, UTC and local civil fields, and RFC 3339
 * text. Most expected instants come from At, so FromCivilUTC is the yardstick for the other
 * conversions; CivilRoundTrip ties it to a fixed Unix second. Formatting and parsing run over
 * tables of cases. LocalForm alone changes process state, the TZ variable, and puts it back at its
 * end.
 */
#include "base/time.h"

#include <cstdlib>
#include <ctime>
#include <limits>

#include <gtest/gtest.h>

namespace zandoric {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Passes the fields on unchecked, so an out-of-range one carries over, as the month 13 case in
// CivilRoundTrip needs.
Time At(int64_t y, int mo, int d, int h, int mi, int s, int32_t ns = 0) {
  return Time::FromCivilUTC({y, mo, d, h, mi, s, ns});
}

TEST(TimeTest, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  auto c = zero.UTC();
  EXPECT_EQ(c.year, 1);
  EXPECT_EQ(c.month, 1);
  EXPECT_EQ(c.day, 1);
  EXPECT_EQ(At(1, 1, 1, 0, 0, 0), zero);
  EXPECT_FALSE(Time::FromUnix(0).IsZero());
  EXPECT_LT(zero, Time::FromUnix(0));
  EXPECT_EQ(FormatRFC3339Nano(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatRFC3339(zero), "0001-01-01T00:00:00Z");
  EXPECT_EQ(EncodeTime(zero), "");
  EXPECT_TRUE(DecodeTime("")->IsZero());
  EXPECT_TRUE(ParseRFC3339("0001-01-01T00:00:00Z")->IsZero());
  EXPECT_EQ(Time::FromSysTime(zero.ToSysTime()), zero);
}

TEST(TimeTest, CivilRoundTrip) {
  // Leap days, century rules and both sides of the epoch.
  const Time cases[] = {At(1970, 1, 1, 0, 0, 0),      At(1969, 12, 31, 23, 59, 59, 999999999),
                        At(2000, 2, 29, 12, 0, 0),    At(1900, 3, 1, 0, 0, 0),
                        At(2024, 12, 31, 23, 59, 59), At(1, 12, 31, 0, 0, 0),
                        At(9999, 12, 31, 23, 59, 59)};
  // Compares instants, not fields, so an error that both directions share would cancel out here.
  for (const auto& t : cases) EXPECT_EQ(Time::FromCivilUTC(t.UTC()), t) << FormatRFC3339Nano(t);
  // Pins the absolute scale, which a round trip cannot: 19723 days from 1970 to 2024, 13 of them
  // leap days, times 86400.
  EXPECT_EQ(At(2024, 1, 1, 0, 0, 0).UnixSec(), 1704067200);
  EXPECT_EQ(At(2023, 13, 1, 0, 0, 0), At(2024, 1, 1, 0, 0, 0));
  // One millisecond before the epoch rounds down to second -1, and the nanoseconds stay
  // non-negative: -1 + 0.999 = -0.001 s.
  EXPECT_EQ(Time::FromUnixMilli(-1).UnixSec(), -1);
  EXPECT_EQ(Time::FromUnixMilli(-1).Nanosecond(), 999000000);
  EXPECT_EQ(Time::FromUnixMilli(1714557600120).UnixMilli(), 1714557600120);
}

TEST(TimeTest, Arithmetic) {
  Time t = At(2024, 5, 1, 10, 0, 0, 500000000);
  // 0.5 s + 0.7 s = 1.2 s carries into the seconds; the next line borrows instead, 0.5 - 0.7 =
  // -0.2 s, which is 59.8 of the minute before.
  EXPECT_EQ(t.Add(milliseconds(700)), At(2024, 5, 1, 10, 0, 1, 200000000));
  EXPECT_EQ(t.Add(-milliseconds(700)), At(2024, 5, 1, 9, 59, 59, 800000000));
  EXPECT_EQ(t.Add(seconds(3)).Sub(t), seconds(3));
  EXPECT_EQ(t.Truncate(seconds(1)), At(2024, 5, 1, 10, 0, 0));
  // Truncation counts from the zero time, itself a UTC midnight, so a 24-hour unit lands on
  // midnight UTC.
  EXPECT_EQ(t.Truncate(std::chrono::hours(24)), At(2024, 5, 1, 0, 0, 0));
  // An int64 of nanoseconds spans about 292 years either side of the epoch. The year 1 lies far
  // outside it, and so does the difference on the next line, hence the two limits.
  EXPECT_EQ(Time().UnixNano(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(t.Sub(Time()), nanoseconds::max());
  EXPECT_EQ(Time::FromUnixNano(t.UnixNano()), t);
  EXPECT_EQ(Time::FromSysTime(t.ToSysTime()), t);
}

TEST(TimeTest, Format) {
  struct Case {
    Time t;
    std::string nano, whole;
  };
  // Covers trailing zeros dropped but leading ones kept, a fraction before the epoch that still
  // counts upward, and years padded to four digits yet not cut at five. The whole form drops the
  // fraction without rounding: 59.9 stays 59.
  const Case cases[] = {
      {At(2024, 5, 1, 10, 0, 0, 120000000), "2024-05-01T10:00:00.12Z", "2024-05-01T10:00:00Z"},
      {At(2025, 3, 7, 9, 5, 0), "2025-03-07T09:05:00Z", "2025-03-07T09:05:00Z"},
      {At(2025, 3, 7, 9, 5, 0, 500000000), "2025-03-07T09:05:00.5Z", "2025-03-07T09:05:00Z"},
      {At(2025, 3, 7, 9, 5, 0, 123456789), "2025-03-07T09:05:00.123456789Z", "2025-03-07T09:05:00Z"},
      {At(2025, 3, 7, 9, 5, 0, 1), "2025-03-07T09:05:00.000000001Z", "2025-03-07T09:05:00Z"},
      {At(1969, 12, 31, 23, 59, 59, 900000000), "1969-12-31T23:59:59.9Z", "1969-12-31T23:59:59Z"},
      {At(999, 1, 2, 3, 4, 5), "0999-01-02T03:04:05Z", "0999-01-02T03:04:05Z"},
      {At(10000, 1, 1, 0, 0, 0), "10000-01-01T00:00:00Z", "10000-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatRFC3339Nano(c.t), c.nano);
    // EncodeTime departs from FormatRFC3339Nano at the zero time only, and no row holds that, so
    // both share one expectation.
    EXPECT_EQ(EncodeTime(c.t), c.nano);
    EXPECT_EQ(FormatRFC3339(c.t), c.whole);
  }
}

TEST(TimeTest, Parse) {
  struct Case {
    std::string in;
    Time want;
  };
  // The offset is subtracted from the written time: 13:00+03:00 is 10:00 UTC, and 00:30-05:30 is
  // 06:00 UTC.
  const Case cases[] = {
      {"2024-05-01T10:00:00Z", At(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T10:00:00.12Z", At(2024, 5, 1, 10, 0, 0, 120000000)},
      {"2024-05-01T13:00:00+03:00", At(2024, 5, 1, 10, 0, 0)},
      {"2024-05-01T00:30:00-05:30", At(2024, 5, 1, 6, 0, 0)},
      {"2024-05-01T10:00:00.1234567891234Z", At(2024, 5, 1, 10, 0, 0, 123456789)},
      {"2024-02-29T23:59:59.999Z", At(2024, 2, 29, 23, 59, 59, 999000000)},  // SQLite's %f form
      {"2024-05-01T10:00:00-00:00", At(2024, 5, 1, 10, 0, 0)},
  };
  for (const auto& c : cases) {
    auto r = ParseRFC3339(c.in);
    // An ASSERT, because the next line dereferences the result and a failed one holds no Time.
    ASSERT_TRUE(r) << c.in << ": " << r.error().Text();
    EXPECT_EQ(*r, c.want) << c.in;
  }
  // An offset time keeps its instant and writes back in UTC.
  EXPECT_EQ(EncodeTime(*ParseRFC3339("2024-05-01T13:00:00.500+03:00")), "2024-05-01T10:00:00.5Z");
}

TEST(TimeTest, ParseFailures) {
  // Unlike FromCivilUTC, the parser refuses out-of-range fields: month 13 or second 60 fails here
  // and does not carry over.
  const std::string bad[] = {
      "garbage",
      "2024-13-01T00:00:00Z",
      "2024-00-10T00:00:00Z",
      "2023-02-29T00:00:00Z",
      "2024-04-31T00:00:00Z",
      "2024-05-01T24:00:00Z",
      "2024-05-01T10:60:00Z",
      "2024-05-01T10:00:60Z",
      "2024-05-01T10:00:00",
      "2024-05-01 10:00:00Z",
      "2024-05-01T10:00:00z",
      "2024-05-01T10:00:00.Z",
      "2024-05-01T10:00:00+0300",
      "2024-05-01T10:00:00+24:00",
      "2024-05-01T10:00:00Zjunk",
      "24-05-01T10:00:00Z",
      "2024-5-01T10:00:00Z",
      " 2024-05-01T10:00:00Z",
      "2024-05-01T10:00:00,5Z",
  };
  for (const auto& in : bad) {
    auto r = ParseRFC3339(in);
    ASSERT_FALSE(r) << in;
    // Plain quotes are enough because no string in the list holds a character that quoting would
    // escape.
    const std::string prefix = "timestamp \"" + in + "\": ";
    EXPECT_EQ(r.error().Text().substr(0, prefix.size()), prefix);
    ASSERT_EQ(r.error().Causes().size(), 1u);  // the parser's error stays reachable
    EXPECT_FALSE(DecodeTime(in)) << in;
  }
  // Three kinds of cause: a field out of range, text that departs from the layout at its start,
  // and text that ends before the zone, where the unparsed rest is empty.
  EXPECT_EQ(ParseRFC3339("2024-13-01T00:00:00Z").error().Text(),
            R"(timestamp "2024-13-01T00:00:00Z": parsing time "2024-13-01T00:00:00Z": month out of range)");
  EXPECT_EQ(
      ParseRFC3339("garbage").error().Text(),
      R"(timestamp "garbage": parsing time "garbage" as "2006-01-02T15:04:05Z07:00": cannot parse "garbage" as "2006")");
  EXPECT_EQ(
      ParseRFC3339("2024-05-01T10:00:00").error().Text(),
      R"(timestamp "2024-05-01T10:00:00": parsing time "2024-05-01T10:00:00" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")");
}

TEST(TimeTest, LocalForm) {
  const char* old = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the pointer from getenv. Afterwards old
  // serves only to tell whether TZ was set.
  std::string saved = old ? old : "";
  Time t = At(2024, 5, 1, 10, 0, 0, 120000000);
  struct Case {
    const char* tz;
    std::string want;
    std::string want_nano;
  };
  // A zero offset writes "Z", the others a sign, hours and minutes. New York is at -04:00 because
  // daylight saving time is in force on 1 May.
  const Case cases[] = {
      {"UTC", "2024-05-01T10:00:00Z", "2024-05-01T10:00:00.12Z"},
      {"Europe/Moscow", "2024-05-01T13:00:00+03:00", "2024-05-01T13:00:00.12+03:00"},
      {"America/New_York", "2024-05-01T06:00:00-04:00", "2024-05-01T06:00:00.12-04:00"},
      {"Asia/Kolkata", "2024-05-01T15:30:00+05:30", "2024-05-01T15:30:00.12+05:30"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    // Makes the C library read the changed TZ before any local conversion.
    tzset();
    EXPECT_EQ(FormatLocalRFC3339(t), c.want) << c.tz;
    // The local form reads back as the same instant, to the second.
    EXPECT_EQ(*ParseRFC3339(FormatLocalRFC3339(t)), t.Truncate(seconds(1))) << c.tz;
    EXPECT_EQ(FormatLocalRFC3339Nano(t), c.want_nano) << c.tz;
    EXPECT_EQ(*ParseRFC3339(FormatLocalRFC3339Nano(t)), t) << c.tz;
    // One instant has no fraction, so both local forms must agree; the other has a single
    // nanosecond, which survives only if all nine digits are written.
    const Time whole = At(2024, 5, 1, 10, 0, 0, 0), nine = At(2024, 5, 1, 10, 0, 0, 1);
    EXPECT_EQ(FormatLocalRFC3339Nano(whole), FormatLocalRFC3339(whole)) << c.tz;
    EXPECT_EQ(*ParseRFC3339(FormatLocalRFC3339Nano(nine)), nine) << c.tz;
  }
  // An unset TZ is removed again and not set to empty, since the C library treats the two
  // differently.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
}  // namespace zandoric
