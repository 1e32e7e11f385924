/*
 * Renders one instant under several TZ settings, where only the local text may change, then
 * compares the list writers' exact JSON for empty and filled input.
 */
#include "cmd/zandoric-ui/bridge/render.h"
#include "base/json.h"
#include "cmd/zandoric-ui/bridge/zones_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zandoric::ui::bridge {
namespace {

TEST(RenderTest, TimesInEachZone) {
  const Time t = Time::FromUnix(1714557600, 120000000);  // 2024-05-01T10:00:00.12Z
  for (const auto& c : kZones) {
    SCOPED_TRACE(c.tz);
    // Must precede the renderings; its destructor restores TZ before the next pass.
    ScopedTZ tz(c.tz);
    EXPECT_EQ(LocalTime(t), c.local);
    EXPECT_EQ(CarriedTime(t), "2024-05-01T10:00:00Z");
    EXPECT_EQ(UTCTime(t), "2024-05-01T10:00:00Z");
    EXPECT_EQ(RawTime(t), "2024-05-01T10:00:00.12Z");
    EXPECT_EQ(EmptyWhenZero(Time(), LocalTime), "");
    EXPECT_EQ(EmptyWhenZero(t, UTCTime), "2024-05-01T10:00:00Z");
    // Without EmptyWhenZero the zero time renders as a date in year 1.
    EXPECT_EQ(UTCTime(Time()), "0001-01-01T00:00:00Z");
  }
}

TEST(RenderTest, TheThreeListWriters) {
  // The Cyrillic letter and the markup characters must come out of dump unescaped.
  const std::vector<std::string> none, two{"а", "<b&>"};
  EXPECT_EQ(RowList(none, Identity).dump(), "[]");
  EXPECT_EQ(NullWhenEmpty(none, Identity).dump(), "null");
  EXPECT_EQ(NullWhenEmpty(two, Identity).dump(), R"(["а","<b&>"])");
  Json j = Json::object();
  PutUnlessEmpty(j, "s", std::string());
  PutUnlessEmpty(j, "b", false);
  PutUnlessEmpty(j, "n", int64_t{0});
  PutUnlessEmpty(j, "l", none);
  // Skipped keys are absent, not null, so the object stays bare.
  EXPECT_EQ(j.dump(), "{}");
  PutUnlessEmpty(j, "s", std::string("x"));
  PutUnlessEmpty(j, "b", true);
  PutUnlessEmpty(j, "n", int64_t{5});
  PutUnlessEmpty(j, "l", two);
  EXPECT_EQ(j.dump(), R"({"s":"x","b":true,"n":5,"l":["а","<b&>"]})");
}

}  // namespace
}  // namespace zandoric::ui::bridge
