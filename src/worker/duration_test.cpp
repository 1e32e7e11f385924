/*
 * Checks duration parsing and formatting against tables of text and nanosecond counts. One table
 * must parse to exact counts, a list of malformed or overflowing texts must be refused, and a
 * third table is formatted and then parsed back to the same span.
 */
#include "worker/duration.h"

#include <gtest/gtest.h>

namespace zandoric::worker {
namespace {

using namespace std::chrono_literals;

TEST(DurationTest, ParsesTheGrammar) {
  struct Case {
    const char* text;
    int64_t ns;
  };
  // The sums are exact: 1h1m1s is 3661 s, and one each of ms, us and ns adds 1001001 ns, giving
  // 3661001001001. The negative limit reaches one nanosecond further than the positive one, as
  // int64_t does.
  const Case ok[] = {
      {"1h30m", 90 * 60 * 1000000000ll},
      {"2m30.5s", 150500000000ll},
      {".5s", 500000000},
      {"5.s", 5000000000},
      {"+1h", 3600000000000ll},
      {"-0", 0},
      {"0", 0},
      {"+0", 0},
      {"1\xC2\xB5s", 1000},  // micro sign
      {"1\xCE\xBCs", 1000},  // Greek mu
      {"1us", 1000},
      {"3ms", 3000000},
      {"-5m", -300000000000ll},
      {"1h1m1s1ms1us1ns", 3661001001001ll},
      {"9223372036854775807ns", 9223372036854775807ll},
      {"-9223372036854775808ns", INT64_MIN},
      {"15m0s", 900000000000ll},
  };
  for (const auto& c : ok) {
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().Text();
    EXPECT_EQ(d->count(), c.ns) << c.text;
  }
  // 2562048h overflows because the largest span is a little under 2562048 hours; "1h-5m" shows
  // that a sign may stand only at the front.
  for (const char* bad :
       {"9223372036854775808ns", "1d", "15", "15 m", "", "1e3s", "0.0", "-", "+", ".s", "1h-5m", " 1h", "2562048h"}) {
    EXPECT_FALSE(ParseDuration(bad)) << bad;
  }
  EXPECT_EQ(ParseDuration("1d").error().Text(), "time: unknown unit \"d\" in duration \"1d\"");
  EXPECT_EQ(ParseDuration("15").error().Text(), "time: missing unit in duration \"15\"");
}

TEST(DurationTest, FormatsWithTheNeededUnitsOnly) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  const Case cases[] = {
      {15min, "15m0s"},
      {1h, "1h0m0s"},
      {90min, "1h30m0s"},
      {90s, "1m30s"},
      {45s, "45s"},
      {1500ms, "1.5s"},
      {0s, "0s"},
      {-5min, "-5m0s"},
      {500ms, "500ms"},
      {1500us, "1.5ms"},
      {2us, "2\xC2\xB5s"},
      {7ns, "7ns"},
      {std::chrono::nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
      {std::chrono::nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.text);
  // What is written reads back.
  for (const auto& c : cases) {
    // INT64_MIN must survive this trip too, though its magnitude has no positive int64_t.
    auto d = ParseDuration(FormatDuration(c.d));
    ASSERT_TRUE(d) << c.text;
    EXPECT_EQ(*d, c.d) << c.text;
  }
}

}  // namespace
}  // namespace zandoric::worker
