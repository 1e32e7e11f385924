/*
 * Checks how machine records are created, looked up and touched through the public store calls.
 * Each test fills the fixture's catalogue with a few rows, whose times are mostly offsets from one
 * fixed instant, and then reads them back. The lookups must rank rows by last-seen time and
 * insertion order, so the order of the inserts is part of the test data.
 */
#include <gtest/gtest.h>

#include "store/testutil/catalogue_fixture.h"

namespace zandoric::store {
namespace {

using domain::Environment;

Time At(int64_t sec) { return Time::FromUnix(1735689600 + sec); }

// The creation time is fixed at At(0) and the display name is built from the id, so rows differ
// only in what a case needs.
Environment Env(const std::string& id, const std::string& host, const std::string& hash, int64_t seen) {
  return Environment{id, host, "name " + id, hash, At(0), At(seen)};
}

class EnvironmentTest : public CatalogueTest {};

TEST_F(EnvironmentTest, LookupsAndTheirTieBreaks) {
  // Seen later than every other row, so it would win a lookup by an empty argument if empty values
  // were allowed to match.
  Z_ASSERT_OK(store->CreateEnvironment(ctx, Env("blank", "", "", 99)));
  // This row and the next share a hash and differ in host name only by case, so 20 against 10
  // decides both lookups.
  Z_ASSERT_OK(store->CreateEnvironment(ctx, Env("h-old", "WORKSTATION-7", "hw-1", 10)));
  Z_ASSERT_OK(store->CreateEnvironment(ctx, Env("h-new", "workstation-7", "hw-1", 20)));
  // Both tie rows were seen at 30, which leaves insertion order as the only thing to tell them
  // apart.
  Z_ASSERT_OK(store->CreateEnvironment(ctx, Env("t-first", "tie", "hw-2", 30)));
  Z_ASSERT_OK(store->CreateEnvironment(ctx, Env("t-second", "TIE", "hw-2", 30)));
  Z_ASSERT_OK(store->CreateEnvironment(ctx, Env("cyr", "Станция", "", 40)));

  struct Case {
    std::string name;
    bool by_hardware;
    std::string arg;
    std::string want;  // "" for not found
  } cases[] = {
      {"empty fingerprint", true, "", ""},
      {"empty host name", false, "", ""},
      {"latest seen fingerprint", true, "hw-1", "h-new"},
      {"equal seen: inserted later", true, "hw-2", "t-second"},
      {"fingerprint exactly", true, "HW-1", ""},
      {"host name without ASCII case", false, "Workstation-7", "h-new"},
      {"host name tie", false, "tie", "t-second"},
      {"non-ASCII case differs", false, "станция", ""},
      {"non-ASCII exact", false, "Станция", "cyr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.by_hardware ? store->EnvironmentByHardware(ctx, c.arg) : store->EnvironmentByHostname(ctx, c.arg);
    // Not found is still a success, so the result is checked for an error before the optional
    // inside it.
    ASSERT_TRUE(got) << got.error().Text();
    if (c.want.empty()) {
      EXPECT_FALSE(got->has_value());
    } else {
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->id, c.want);
    }
  }
  auto by_id = store->Environment(ctx, "h-old");
  ASSERT_TRUE(by_id);
  ASSERT_TRUE(by_id->has_value());
  // Comparing whole records checks that each selected column lands in its own field.
  EXPECT_EQ(**by_id, Env("h-old", "WORKSTATION-7", "hw-1", 10));
  auto missing = store->Environment(ctx, "nope");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
}

TEST_F(EnvironmentTest, CreateFillsTimesAndNeverOverwrites) {
  const Time before = Time::Now();
  Z_ASSERT_OK(store->CreateEnvironment(ctx, Environment{"m1", "host", "host", "", Time(), Time()}));
  Z_ASSERT_OK(store->CreateEnvironment(ctx, Environment{"m2", "host2", "host2", "", Time(), At(5)}));
  // The id m1 is taken, so none of these values may reach the stored row.
  Z_ASSERT_OK(store->CreateEnvironment(ctx, Environment{"m1", "other", "other", "hw", At(1), At(1)}));
  const Time after = Time::Now();

  auto m1 = store->Environment(ctx, "m1");
  ASSERT_TRUE(m1 && m1->has_value());
  // The clock readings taken around the inserts bound the time the store filled in.
  EXPECT_GE((*m1)->created_at, before);
  EXPECT_LE((*m1)->created_at, after);
  EXPECT_EQ((*m1)->last_seen_at, (*m1)->created_at);
  EXPECT_EQ((*m1)->hostname, "host");
  EXPECT_EQ((*m1)->display_name, "host");
  EXPECT_EQ((*m1)->hardware_hash, "");

  auto m2 = store->Environment(ctx, "m2");
  ASSERT_TRUE(m2 && m2->has_value());
  EXPECT_GE((*m2)->created_at, before);
  // A given last-seen time is kept even though it is earlier than the filled-in creation time.
  EXPECT_EQ((*m2)->last_seen_at, At(5));
}

TEST_F(EnvironmentTest, TouchChangesOnlyWhatIsGiven) {
  Z_ASSERT_OK(store->CreateEnvironment(ctx, Env("m1", "host", "hw-1", 1)));
  Z_ASSERT_OK(store->TouchEnvironment(ctx, "m1", "", "", At(10)));
  auto got = store->Environment(ctx, "m1");
  ASSERT_TRUE(got && got->has_value());
  Environment want = Env("m1", "host", "hw-1", 10);
  EXPECT_EQ(**got, want);

  Z_ASSERT_OK(store->TouchEnvironment(ctx, "m1", "new-host", "hw-2", At(11)));
  got = store->Environment(ctx, "m1");
  // The display name and creation time have no parameter in the touch call, so they must survive
  // it.
  want = Environment{"m1", "new-host", "name m1", "hw-2", At(0), At(11)};
  EXPECT_EQ(**got, want);

  // The quote inside the id shows that the message escapes it.
  auto missing = store->TouchEnvironment(ctx, "no\"such", "", "", At(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "environment \"no\\\"such\" not found");
}

TEST_F(EnvironmentTest, ABadTimeFailsTheLookup) {
  // Written with raw SQL because the store call takes a Time and could not produce this text. The
  // empty last_seen_at reads as the zero time, so only created_at can fail.
  Exec("INSERT INTO environments (id, hostname, created_at, last_seen_at) VALUES ('bad', 'h', 'yesterday', '')");
  auto got = store->EnvironmentByHostname(ctx, "h");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().Text().find("timestamp \"yesterday\""), std::string::npos) << got.error().Text();
}

}  // namespace
}  // namespace zandoric::store
