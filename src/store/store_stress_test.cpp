// Several processes on one catalogue: the mixed-writes harness and two programs deleting
// the board's last rows at the same moment.

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/testutil/catalogue_fixture.h"
#include "store/testutil/catalogue_stress.h"
#include "store/testutil/store_test_helper.h"
#include "testing/multiprocess.h"
#include "testing/testutil.h"

namespace zandoric::store {
namespace {

using testutil::Barrier;
using testutil::Report;

// Returns the fallback when the variable is unset. One that is set but empty comes back as an
// empty string, so with the default fallback the two cases look the same.
std::string EnvOr(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

std::vector<std::string> SelfRunning(const std::string& test) { return testutil::ChildTest(test); }

// ---- Child sides (run only by the parents below) ----

TEST(StressChild, DISABLED_Run) { ASSERT_EQ(testutil::RunStressChild(), 0); }

// Phase 1 deletes one of the two binders; phase 2 lets the first child bring the surviving
// binder down to pages "pa" and "pb"; phase 3 deletes one of them.
TEST(RaceChild, DISABLED_Delete) {
  const Context ctx = Context::Background();
  auto st = Store::Open(ctx, EnvOr("ZANDORIC_RACE_DB"));
  ASSERT_TRUE(st) << st.error().Text();
  const bool first = EnvOr("ZANDORIC_RACE_INDEX") == "0";
  // Each line reads "<what> ok" or "<what> err <text>". The parent splits it at the first space,
  // so `what` must stay a single word.
  auto report = [](const char* what, const Status& s) {
    Report(std::string(what) + (s ? " ok" : " err " + s.error().Text()));
  };
  // Both children have the catalogue open before they pass this point, so the time spent opening
  // it does not decide the race.
  ASSERT_TRUE(Barrier());
  report("binder", (*st)->DeleteBinder(ctx, first ? "binder-default" : "b2"));
  ASSERT_TRUE(Barrier());
  // Whichever binder went in phase 1, its pages now belong to the survivor. Dropping the default
  // page leaves exactly two for the next race. The second child does nothing here but must still
  // pass the barrier below, or the two sides fall out of step.
  if (first) report("prep", (*st)->DeletePintable(ctx, "pintable-default"));
  ASSERT_TRUE(Barrier());
  report("page", (*st)->DeletePintable(ctx, first ? "pa" : "pb"));
  EXPECT_TRUE((*st)->Close());
}

// ---- Parents ----

class RaceTest : public CatalogueTest {
 protected:
  // Needs binder-default and pintable-default to exist already. Each of the three pages gets one
  // pinboard, one project in it and one loose project: 3 pinboards and 6 projects, 3 of them
  // grouped. The counts checked after the race rest on these totals.
  void Seed() {
    const Time t = Time::FromUnix(1735689600);
    Z_ASSERT_OK(store->AddBinder(ctx, domain::Binder{"b2", "Второй", "", 1, t, t}));
    for (const char* p : {"pa", "pb"}) Z_ASSERT_OK(store->AddPintable(ctx, domain::Pintable{p, "b2", p, "", 0, t, t}));
    int n = 0;
    for (const char* p : {"pintable-default", "pa", "pb"}) {
      const std::string group = std::string("g-") + p;
      Z_ASSERT_OK(store->AddPinboard(ctx, domain::Pinboard{group, p, group, "", 0, t, t}));
      AddPlacedProject("grouped-" + std::to_string(n), p, group, 0);
      AddPlacedProject("loose-" + std::to_string(n), p, "", 0);
      ++n;
    }
  }
};

TEST_F(RaceTest, TwoProgramsDeletingAtOnceLeaveOneBinderAndOnePage) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Rows that refer to others go before the rows they refer to. The previous round left a single
    // binder and page, so each round rebuilds everything.
    for (const char* table : {"projects", "pinboards", "pintables", "binders"})
      Exec(std::string("DELETE FROM ") + table);
    // The wipe also took the default rows, so they are put back by hand: Seed places a pinboard on
    // pintable-default, and child 0 deletes both by id.
    Exec("INSERT INTO binders (id, name, created_at, updated_at) VALUES ('binder-default', 'Основной', '', '')");
    Exec(
        "INSERT INTO pintables (id, binder_id, name, created_at, updated_at) "
        "VALUES ('pintable-default', 'binder-default', 'Основная', '', '')");
    Seed();

    std::vector<testutil::ChildSpec> specs;
    for (int i = 0; i < 2; ++i)
      specs.push_back({SelfRunning("RaceChild.DISABLED_Delete"),
                       {"ZANDORIC_RACE_DB=" + dbPath().string(), "ZANDORIC_RACE_INDEX=" + std::to_string(i)}});
    auto got = testutil::RunTogether(specs);

    std::map<std::string, std::vector<std::string>> results;  // "binder" -> outcomes
    for (const auto& o : got) {
      EXPECT_EQ(o.exit_code, 0) << o.out;
      for (const auto& r : o.reports) {
        // "page err нельзя удалить" becomes key "page" and value "err нельзя удалить": only the
        // first space splits, so the error text keeps its own.
        auto sp = r.find(' ');
        results[r.substr(0, sp)].push_back(r.substr(sp + 1));
      }
    }
    // Without a successful preparation three pages would be left, and both page deletes could then
    // succeed.
    ASSERT_EQ(results["prep"], std::vector<std::string>{"ok"});
    for (const auto& [what, refusal] : {std::pair{"binder", "нельзя удалить последний раздел"},
                                        {"page", "нельзя удалить последнюю страницу раздела"}}) {
      SCOPED_TRACE(what);
      auto outcomes = results[what];
      // Which child wins is not fixed. Sorting puts "err ..." before "ok", so the comparison holds
      // whichever way the race went.
      std::sort(outcomes.begin(), outcomes.end());
      EXPECT_EQ(outcomes, (std::vector<std::string>{"err " + std::string(refusal), "ok"}));
    }

    EXPECT_EQ(Int("SELECT COUNT(*) FROM binders"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM pintables"), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM pintables WHERE binder_id NOT IN (SELECT id FROM binders)"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM pinboards WHERE pintable_id NOT IN (SELECT id FROM pintables)"), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM projects WHERE pintable_id NOT IN (SELECT id FROM pintables)"), 0);
    // Two pages are gone by now, yet all three pinboards and the three grouped projects remain: a
    // delete has to hand the contents on, not drop them.
    EXPECT_EQ(Int("SELECT COUNT(*) FROM pinboards"), 3);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM projects WHERE pinboard_id <> ''"), 3);
  }
}

TEST_F(RaceTest, TwoTasksOfOneProgramDeletingAtOnce) {
  Seed();
  Status del_binder[2], del_page[2];
  {
    // Each thread writes its own array slot, and the slots are read only after both joins. Nothing
    // forces the calls to overlap; the checks hold for any interleaving.
    std::thread a([&] { del_binder[0] = store->DeleteBinder(ctx, "binder-default"); });
    std::thread b([&] { del_binder[1] = store->DeleteBinder(ctx, "b2"); });
    a.join();
    b.join();
  }
  // Exactly one call may succeed: two successes or two refusals would make the sides equal.
  EXPECT_NE(del_binder[0].has_value(), del_binder[1].has_value());
  Z_ASSERT_OK(store->DeletePintable(ctx, "pintable-default"));
  {
    std::thread a([&] { del_page[0] = store->DeletePintable(ctx, "pa"); });
    std::thread b([&] { del_page[1] = store->DeletePintable(ctx, "pb"); });
    a.join();
    b.join();
  }
  EXPECT_NE(del_page[0].has_value(), del_page[1].has_value());
  EXPECT_EQ(Int("SELECT COUNT(*) FROM binders"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM pintables"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM pinboards WHERE pintable_id NOT IN (SELECT id FROM pintables)"), 0);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM projects WHERE pintable_id NOT IN (SELECT id FROM pintables)"), 0);
}

// The harness counts what the engine reports when another program keeps the write lock
// past the busy wait.
TEST_F(RaceTest, ALockHeldElsewhereCountsAsLocked) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath().c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // With no busy wait the write fails straight away instead of sitting out the timeout.
  StoreTestHelper::DbOf(*store).SetBusyTimeout(std::chrono::milliseconds(0));
  auto st = store->SetLastStartupSession(ctx, "s1");
  // The second connection is released before the assertions, since a failing ASSERT returns from
  // the test and would leave it open.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  ASSERT_FALSE(st);
  EXPECT_TRUE(testutil::IsLockedError(st.error())) << st.error().Text();
  EXPECT_FALSE(testutil::IsLockedError(Error("нельзя удалить последний раздел")));
}

TEST(CatalogueStress, FourProgramsWriteAtOnce) {
  testutil::TempDir dir;
  const auto db = dir / "zandoric.db";
  const Context ctx = Context::Background();
  {
    auto st = Store::Open(ctx, db);
    ASSERT_TRUE(st) << st.error().Text();
    Z_ASSERT_OK(testutil::SeedStressCatalogue(**st, ctx));
    Z_ASSERT_OK((*st)->Close());
  }
  // Short enough that no process can wait for the write lock anywhere near the busy
  // timeout even on a loaded machine: a waiting writer gets the lock once the others are
  // done. The sustained run lives in bench/store_stress.
  constexpr int kOps = 250;
  auto run =
      testutil::RunStress(SelfRunning("StressChild.DISABLED_Run"), db, {"ui", "worker", "window", "window"}, kOps);
  for (const auto& p : run.problems) ADD_FAILURE() << p;
  for (const auto& e : run.total.errors) ADD_FAILURE() << e;
  EXPECT_EQ(run.exited_ok, 4);
  EXPECT_GE(run.total.ops, 4 * kOps);
  EXPECT_EQ(run.total.locked, 0);
  EXPECT_EQ(run.total.failed, 0);

  // The sqlite3 shell, an independent reader, finds the file sound and every declared
  // reference intact.
  auto shell = testutil::RunProcess({"sqlite3", db.string(), "PRAGMA integrity_check; PRAGMA foreign_key_check;"});
  EXPECT_EQ(shell.exit_code, 0) << shell.stderr;
  EXPECT_EQ(shell.stdout, "ok\n");

  auto st = Store::Open(ctx, db);
  ASSERT_TRUE(st) << st.error().Text();
  Z_ASSERT_OK((*st)->Integrity(ctx));
  auto binders = (*st)->Binders(ctx);
  ASSERT_TRUE(binders);
  EXPECT_GE(binders->size(), 1u);
  auto sessions = (*st)->ListSessions(ctx, 1000);
  ASSERT_TRUE(sessions);
  EXPECT_FALSE(sessions->empty());
  Z_ASSERT_OK((*st)->Close());
}

}  // namespace
}  // namespace zandoric::store
