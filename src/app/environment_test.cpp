/*
 * Tests how a machine is matched to its catalogue row, against a real store from the fixture. Rows
 * are seeded with Add, resolved, and read back with Stored to confirm that the returned record
 * equals the saved one. The last test starts two child processes that run EnvChild against the
 * same database file, to cover two programs creating one id at the same moment.
 */
#include "app/environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/testutil/app_fixture.h"
#include "testing/multiprocess.h"

namespace zandoric::app {
namespace {

using testlib::AppTest;

class Env : public AppTest {
 protected:
  // The creation time is fixed at 1000 so that tests can tell a refreshed row, which keeps it,
  // from a newly created one.
  void Add(const std::string& id, const std::string& host, const std::string& name, const std::string& hash,
           int64_t seen) {
    domain::Environment e{id, host, name, hash, Time::FromUnix(1000), Time::FromUnix(seen)};
    ASSERT_TRUE(store->CreateEnvironment(ctx, e));
  }
  // The outer result carries a store error and the inner optional a missing row. Either one fails
  // the test but still returns an empty record, as ASSERT macros cannot be used in a function that
  // returns a value.
  domain::Environment Stored(const std::string& id) {
    auto e = store->Environment(ctx, id);
    EXPECT_TRUE(e && *e) << id;
    return e && *e ? **e : domain::Environment{};
  }
};

TEST_F(Env, AllEmptyCreatesAFreshRowEachTime) {
  const Time before = Time::Now();
  auto a = ResolveEnvironment(ctx, *store, "  ", "\t", " ");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->id.size(), 36u);
  EXPECT_EQ(a->hostname, "");
  EXPECT_EQ(a->hardware_hash, "");
  EXPECT_EQ(a->display_name, a->id);
  EXPECT_GE(a->created_at, before);
  EXPECT_EQ(a->created_at, a->last_seen_at);
  EXPECT_EQ(Stored(a->id), *a);
  // The first row has an empty host name and fingerprint, so a lookup made with empty inputs could
  // match it; a different id shows that those lookups are skipped.
  auto b = ResolveEnvironment(ctx, *store, "", "", "");
  ASSERT_TRUE(b);
  EXPECT_NE(b->id, a->id);
}

TEST_F(Env, LookupOrderAndRefresh) {
  Add("a", "Host-A", "Машина A", "hash-a", 100);
  Add("b", "host-b", "B", "", 100);
  Add("c", "other", "C", "hash-b", 100);
  struct Case {
    std::string name, id, host, hash;
    std::string want_id, want_host, want_display, want_hash;
  } cases[] = {
      {"by id", " a ", " new-host ", "", "a", "new-host", "Машина A", "hash-a"},
      {"requested id unknown, fingerprint wins", "zzz", "h2", "hash-a", "a", "h2", "Машина A", "hash-a"},
      {"host name without ASCII case, stored as passed", "", "HOST-B", "", "b", "HOST-B", "B", ""},
      {"host match keeps the stored fingerprint when none given", "", "host-b", "", "b", "host-b", "B", ""},
      {"host match takes a new fingerprint", "", "host-b", "hash-new", "b", "host-b", "B", "hash-new"},
      {"fingerprint before host name", "", "host-b", "hash-b", "c", "host-b", "C", "hash-b"},
  };
  // The cases share one store and depend on their order. Case four expects row b without a
  // fingerprint, which case five then sets to hash-new. In the last case host-b would match b, but
  // hash-b belongs to c and is looked up first, so c is returned and takes over that host name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Time before = Time::Now();
    auto r = ResolveEnvironment(ctx, *store, c.id, c.host, c.hash);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->id, c.want_id);
    EXPECT_EQ(r->hostname, c.want_host);
    EXPECT_EQ(r->display_name, c.want_display);
    EXPECT_EQ(r->hardware_hash, c.want_hash);
    EXPECT_EQ(r->created_at, Time::FromUnix(1000));
    EXPECT_GE(r->last_seen_at, before);
    EXPECT_EQ(Stored(r->id), *r);  // the returned row is what the catalogue holds
  }
  // Case two asked for this id but matched row a by fingerprint.
  EXPECT_FALSE(store->Environment(ctx, "zzz").value());  // the requested id is stored nowhere
}

TEST_F(Env, NewRowUnderTheRequestedID) {
  auto r = ResolveEnvironment(ctx, *store, " r ", " PC-01 ", " fp ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "r");
  EXPECT_EQ(r->hostname, "PC-01");
  EXPECT_EQ(r->display_name, "PC-01");
  EXPECT_EQ(r->hardware_hash, "fp");
  // With no host name to use, the display name falls back to the id.
  auto no_host = ResolveEnvironment(ctx, *store, "q", "", "");
  ASSERT_TRUE(no_host);
  EXPECT_EQ(no_host->display_name, "q");
}

TEST_F(Env, TiesGoToTheLatestSeenThenTheLatestInserted) {
  Add("old", "h1", "old", "same", 100);
  Add("new", "h2", "new", "same", 200);
  Add("tie", "h3", "tie", "same", 200);
  // Both "new" and "tie" were last seen at 200, ahead of "old" at 100; "tie" was inserted later
  // and wins.
  auto r = ResolveEnvironment(ctx, *store, "", "", "same");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "tie");
}

// Rows that the migration made from older catalogues carry the host name as their id.
TEST_F(Env, MigratedRowsResolveByID) {
  Add("WORKSHOP-PC", "WORKSHOP-PC", "WORKSHOP-PC", "", 100);
  // The id matches exactly, so the row is found by it, and the stored host name then takes the
  // lower-case spelling passed in.
  auto r = ResolveEnvironment(ctx, *store, "WORKSHOP-PC", "workshop-pc", "fp");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->id, "WORKSHOP-PC");
  EXPECT_EQ(r->hostname, "workshop-pc");
  EXPECT_EQ(r->hardware_hash, "fp");
}

TEST_F(Env, CatalogueErrorsComeBackWithAnEmptyRecord) {
  auto [cancelled, cancel] = WithCancel(ctx);
  cancel();
  // All three inputs are filled, so the id lookup runs first on the cancelled context and its
  // error comes back unchanged.
  auto r = ResolveEnvironment(cancelled, *store, "a", "h", "f");
  ASSERT_FALSE(r);
  EXPECT_TRUE(IsError(r.error(), kErrCanceled));
}

// Body of the child process. The DISABLED_ prefix keeps it out of ordinary runs, since it needs
// the environment variables that the parent test sets.
TEST(EnvChild, DISABLED_Resolve) {
  const char* db = std::getenv("ZANDORIC_ENV_DB");
  ASSERT_NE(db, nullptr);
  const Context ctx = Context::Background();
  auto st = store::Store::Open(ctx, db);
  ASSERT_TRUE(st) << st.error().Text();
  // The store is opened before the barrier, so that the resolve calls of the two children overlap
  // as closely as possible.
  ASSERT_TRUE(testutil::Barrier());
  auto r = ResolveEnvironment(ctx, **st, "shared", std::getenv("ZANDORIC_ENV_HOST"), "");
  testutil::Report(r ? r->id + " " + r->display_name : "error " + r.error().Text());
  ASSERT_TRUE((*st)->Close());
}

TEST_F(Env, TwoProcessesCreatingOneIDEndWithOneRow) {
  const std::string db = (tmp / "catalogue.db").string();
  std::vector<testutil::ChildSpec> specs;
  for (const char* host : {"first", "second"}) {
    // The children share the id but not the host name, so the display name tells which of them
    // inserted the row.
    specs.push_back({testutil::ChildTest("EnvChild.DISABLED_Resolve"),
                     {"ZANDORIC_ENV_DB=" + db, std::string("ZANDORIC_ENV_HOST=") + host}});
  }
  auto got = testutil::RunTogether(specs);
  ASSERT_EQ(got.size(), 2u);
  ASSERT_EQ(got[0].reports.size(), 1u) << got[0].out;
  ASSERT_EQ(got[1].reports.size(), 1u) << got[1].out;
  auto row = Stored("shared");
  // The one row is the first inserter's; the other found it by id or read it back.
  EXPECT_TRUE(row.display_name == "first" || row.display_name == "second") << row.display_name;
  for (auto& o : got) {
    EXPECT_EQ(o.exit_code, 0) << o.out;
    EXPECT_THAT(o.reports[0], ::testing::StartsWith("shared "));
  }
  // The host name is taken from the row because the later process may have found it by id and
  // replaced the host name while the display name stayed.
  auto by_host = store->EnvironmentByHostname(ctx, row.hostname);
  ASSERT_TRUE(by_host && *by_host);
  EXPECT_EQ((*by_host)->id, "shared");
}

}  // namespace
}  // namespace zandoric::app
