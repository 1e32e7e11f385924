/*
 * Checks the full synchronisation against a real catalogue, archives and storage folders on disk,
 * and a real journal. The fixture attaches a journal to the App, and the tests read its events
 * back to prove which steps ran, in which order and with what counters. They cover a project
 * without a hub, a working and a broken hub, a filter that matches no run, a cancelled send and an
 * unknown project.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/testutil/distribution_fixture.h"
#include "base/json.h"
#include "journal/journal.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

class SyncAllTest : public testlib::DistributionTest {
 protected:
  void SetUp() override {
    DistributionTest::SetUp();
    fs::create_directories(tmp / "runtime");
    ::chmod((tmp / "runtime").c_str(), 0700);
    // Set after the folder exists with mode 0700, the mode the XDG specification asks for. The
    // variable is restored when the fixture is destroyed.
    runtime_env_.emplace("XDG_RUNTIME_DIR", (tmp / "runtime").string());
    auto j = journal::Journal::Open(tmp / "journal", {"1", "linux", "PC-01", "m1", "test"});
    ASSERT_TRUE(j);
    journal_ = std::move(*j);
    // Core gets a plain pointer while journal_ keeps the ownership, so TearDown has to clear it.
    app.Core().Journal = journal_.get();
  }
  void TearDown() override {
    // Detached before the journal closes: app belongs to the base class and outlives journal_, so
    // the pointer would otherwise dangle.
    app.Core().Journal = nullptr;
    if (journal_) {
      EXPECT_TRUE(journal_->Close());
    }
    DistributionTest::TearDown();
  }
  domain::Storage Storage(const std::string& label, const fs::path& path) {
    fs::create_directories(path);
    auto s = app.Distribution().AddStorage(ctx, "p1", label, path.string());
    EXPECT_TRUE(s) << s.error().Text();
    // A failed call hands back an empty storage, so the value is not dereferenced after the
    // reported failure.
    return s ? *s : domain::Storage{};
  }
  // Run("r1") builds a real archive Proj_r1.zip with its manifest under arch and records both
  // paths, which gives the copy steps something to send.
  void Run(const std::string& id) {
    auto b = BuildSet(tmp / "arch", "Proj_" + id, id);
    AddRun(id, b.archive_path, b.manifest_path);
  }
  std::vector<journal::Event> Events() {
    auto events = journal::ReadSince(tmp / "journal", Time(), 0);
    EXPECT_TRUE(events);
    std::vector<journal::Event> out;
    for (auto& e : *events) {
      // Session entries are dropped so that back() is the last operation, not the journal's own
      // bookkeeping.
      if (e.kind != "session") out.push_back(e);
    }
    return out;
  }
  std::vector<std::string> Actions() {
    std::vector<std::string> out;
    for (const auto& e : Events()) out.push_back(e.action + ":" + e.result);
    return out;
  }
  std::unique_ptr<journal::Journal> journal_;
  // The runtime folder goes with tmp: later tests of this process must not inherit it.
  std::optional<testutil::ScopedEnv> runtime_env_;
};

TEST_F(SyncAllTest, WithoutAHubOnlyTheCopyStepsAndTheCheckRun) {
  Storage("a", tmp / "s1");
  Run("r1");
  SyncAllOptions o;
  o.verify = true;
  auto [rep, st] = app.Distribution().SyncAll(ctx, "Proj", o);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(rep.project.id, "p1");
  EXPECT_FALSE(rep.pulled);
  EXPECT_FALSE(rep.published);
  // One run times one storage makes one queued copy, which the send step then delivers.
  EXPECT_EQ(rep.backfill.queued, 1);
  EXPECT_EQ(rep.copies.synced, 1);
  ASSERT_TRUE(rep.storages);
  EXPECT_EQ(rep.storages->storages.size(), 1u);
  // at(0) is evaluated only when the expectation fails, so an empty list does not throw here.
  EXPECT_TRUE(rep.warnings.empty()) << rep.warnings.at(0);
  const Json j = ToJson(rep);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The whole key list is compared: pulled, published and warnings must be missing, not null.
  EXPECT_EQ(keys, (std::vector<std::string>{"project", "backfill", "copies", "storages"}));

  EXPECT_EQ(Actions(), (std::vector<std::string>{"copies_enqueue:ok", "copies_send:ok", "sync_all:ok"}));
  const auto ev = Events().back();
  EXPECT_EQ(ev.project, "Proj");
  EXPECT_EQ(ev.project_id, "p1");
  // An exact match, so a stray hub counter would fail the test as well.
  EXPECT_EQ(ev.numbers,
            (std::map<std::string, int64_t>{
                {"warnings", 0}, {"queued", 1}, {"copies_synced", 1}, {"copies_failed", 0}, {"storages_checked", 1}}));
}

TEST_F(SyncAllTest, HubStepsRunFirstAndLastAndTheirFailuresAreWarnings) {
  Storage("a", tmp / "s1");
  Run("r1");
  // A working hub: pull first, publication last.
  fs::create_directories(tmp / "hub");
  ASSERT_TRUE(app.Hub().SetHub(ctx, "p1", (tmp / "hub").string()));
  auto [rep, st] = app.Distribution().SyncAll(ctx, "p1", {});
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_TRUE(rep.pulled);
  ASSERT_TRUE(rep.published);
  EXPECT_EQ(rep.published->machine, "PC-01");
  std::vector<std::string> order;
  for (const auto& a : Actions()) {
    // The hub_read events are left out, so the expected list holds just the steps whose order
    // matters.
    if (!a.starts_with("hub_read")) order.push_back(a);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"hub_pull:ok", "copies_enqueue:ok", "copies_send:ok", "hub_publish:ok",
                                             "sync_all:ok"}));
  EXPECT_EQ(Events().back().numbers.at("hub_published"), 1);
  EXPECT_EQ(Events().back().numbers.count("hub_pulled"), 1u);

  // A hub path that is a file: both hub steps fail, the rest still runs.
  testutil::WriteFile(tmp / "hubfile", "x");
  ASSERT_TRUE(app.Hub().SetHub(ctx, "p1", (tmp / "hubfile").string()));
  Run("r2");
  auto [rep2, st2] = app.Distribution().SyncAll(ctx, "p1", {});
  ASSERT_TRUE(st2) << st2.error().Text();
  EXPECT_FALSE(rep2.pulled);
  EXPECT_FALSE(rep2.published);
  // The copy of r1 was sent by the first call, so r2 accounts for the single one here.
  EXPECT_EQ(rep2.copies.synced, 1);
  EXPECT_TRUE(rep2.storages);
  ASSERT_EQ(rep2.warnings.size(), 2u);
  EXPECT_TRUE(rep2.warnings[0].starts_with("hub pull: ")) << rep2.warnings[0];
  EXPECT_TRUE(rep2.warnings[1].starts_with("hub publish: ")) << rep2.warnings[1];
  // The failed pull leaves the key out altogether instead of writing a zero.
  EXPECT_EQ(Events().back().numbers.count("hub_pulled"), 0u);
  EXPECT_EQ(Events().back().numbers.at("warnings"), 2);
}

TEST_F(SyncAllTest, BackfillWarningsComeUnprefixedBeforeLaterSteps) {
  Storage("a", tmp / "s1");
  Run("r1");
  SyncAllOptions o;
  // No run has this id, so nothing is queued and the backfill warning arrives without the prefix
  // SyncAll gives to step errors.
  o.run_ids = {"nope"};
  auto [rep, st] = app.Distribution().SyncAll(ctx, "p1", o);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_FALSE(rep.warnings.empty());
  EXPECT_EQ(rep.warnings[0], "запуск не найден: nope");
  EXPECT_EQ(rep.backfill.queued, 0);
  // The filters leave the storage check whole.
  ASSERT_TRUE(rep.storages);
  EXPECT_EQ(rep.storages->storages.size(), 1u);
}

TEST_F(SyncAllTest, ACancelledSendEndsTheCallWithItsError) {
  Storage("a", tmp / "s1");
  Storage("b", tmp / "s2");
  Run("r1");
  auto [c, cancel] = WithCancel(ctx);
  SyncAllOptions o;
  // The init-capture gives the callback its own copy of cancel, which is a structured binding.
  // Cancelling in the start phase stops the send before a copy is finished.
  o.OnProgress = [&, cancel = cancel](const SyncProgress& p) {
    if (p.phase == "start") cancel();
  };
  auto [rep, st] = app.Distribution().SyncAll(c, "p1", o);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), kErrCanceled)) << st.error().Text();
  EXPECT_EQ(rep.copies.synced, 0);
  // Absent because the call returned before the storage check; the two queued copies (one run, two
  // storages) are still reported below.
  EXPECT_FALSE(rep.storages);
  EXPECT_EQ(rep.backfill.queued, 2);
  const auto ev = Events().back();
  EXPECT_EQ(ev.action, "sync_all");
  EXPECT_EQ(ev.result, "error");
  EXPECT_EQ(ev.numbers.at("copies_synced"), 0);
}

TEST_F(SyncAllTest, AnUnknownProjectFailsAndIsJournalledByItsReference) {
  // Resolution fails before rep.project is filled, so the event carries the reference as typed.
  auto [rep, st] = app.Distribution().SyncAll(ctx, "Нет такого", {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "проект \"Нет такого\" не найден");
  EXPECT_TRUE(rep.project.id.empty());
  const auto ev = Events().back();
  EXPECT_EQ(ev.project, "Нет такого");
  EXPECT_EQ(ev.result, "error");
  EXPECT_EQ(ev.error, "проект \"Нет такого\" не найден");
}

}  // namespace
}  // namespace zandoric::app
