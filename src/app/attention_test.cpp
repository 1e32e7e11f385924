/*
 * Runs Attention on a store filled by the tests and checks the items, their order, the total and
 * the JSON. The helpers write rows straight into the store, then each test calls Attention once
 * and compares what comes back. One test mixes rows that count with rows that must not, and the
 * other has a project with nothing waiting.
 */
#include "app/attention.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/testutil/app_fixture.h"
#include "base/json.h"

namespace zandoric::app {
namespace {

using testlib::AppTest;

// A failed ASSERT in these void helpers leaves only the helper, so the calling test runs on with
// the row missing.
class AttentionTest : public AppTest {
 protected:
  void AddFolder(const std::string& project, const std::string& id) {
    domain::ProjectFolder f;
    f.id = id;
    f.project_id = project;
    f.rel_path = id;
    f.name = id;
    f.state = "active";
    ASSERT_TRUE(store->UpsertProjectFolders(ctx, project, {f}));
  }
  void AddRun(const std::string& project, const std::string& folder, const std::string& id, const std::string& status) {
    domain::ArchiveRun r;
    r.id = id;
    r.project_id = project;
    r.project_folder_id = folder;
    r.status = status;
    r.level = "normal";
    r.archive_path = "/out/" + id + ".zip";
    r.created_at = Time::Now();
    auto st = store->RecordArchiveRun(ctx, r);
    ASSERT_TRUE(st) << st.error().Text();
  }
  void AddStorage(const std::string& project, const std::string& id, bool enabled, const std::string& error) {
    domain::Storage s;
    s.id = id;
    s.project_id = project;
    s.label = id;
    s.path = "/st/" + id;
    s.kind = "local";
    s.enabled = enabled;
    s.created_at = s.updated_at = Time::Now();
    ASSERT_TRUE(store->AddStorage(ctx, s));
    // The error is stored by a separate check update, so an empty one leaves the storage as it was
    // added.
    if (!error.empty()) {
      ASSERT_TRUE(store->UpdateStorageCheck(ctx, id, Time::Now(), error, 0, 0));
    }
  }
};

TEST_F(AttentionTest, KindsInOrderWithDeferredStorageOutOfTheTotal) {
  AddProject("p1", "Press", "m1", "/w/Press");
  AddFolder("p1", "f1");
  // Two failed runs and one that is ok must give "failed" a count of 2.
  AddRun("p1", "f1", "r1", "failed");
  AddRun("p1", "f1", "r2", "failed");
  AddRun("p1", "f1", "r3", "ok");
  AddStorage("p1", "s1", true, "offline");
  AddStorage("p1", "s2", false, "offline");  // disabled: not counted
  AddStorage("p1", "s3", true, "");

  AddProject("p2", "Names", "m2", "/w/Names");  // bound elsewhere only: looked at all the same
  ASSERT_TRUE(store->SetProjectWorkspaceWarning(ctx, "p2", "имя папки", "Work 2"));

  AddProject("p3", "Quiet", "m1", "/w/Quiet");
  AddFolder("p3", "f3");
  AddRun("p3", "f3", "r4", "ok");
  domain::ArchiveCopy c;
  c.id = "c1";
  c.run_id = "r4";
  c.dest = "/dest";
  c.status = "pending";
  c.created_at = c.updated_at = Time::Now();
  ASSERT_TRUE(store->RecordCopyIfMissing(ctx, c));
  // This receive has the status "failed" but is expected under "receives", since the "failed" kind
  // counts archive runs.
  domain::PendingReceive pr;
  pr.id = "q1";
  pr.project_id = "p3";
  pr.run_id = "rx";
  pr.name = "x.zip";
  pr.status = "failed";
  pr.created_at = pr.updated_at = Time::Now();
  ASSERT_TRUE(store->EnqueuePendingReceive(ctx, pr));

  auto r = app.Maintenance().Attention(ctx);
  ASSERT_TRUE(r) << r.error().Text();
  std::vector<AttentionItem> want = {
      {"names", 1, "p2", "Names", "Work 2", "folders", false}, {"failed", 2, "p1", "Press", "", "archive", false},
      {"storage", 1, "p1", "Press", "", "storages", true},     {"copies", 1, "p3", "Quiet", "", "queue", false},
      {"receives", 1, "p3", "Quiet", "", "queue", false},
  };
  // The catalogue orders projects by title: Names, Press, Quiet.
  EXPECT_EQ(r->items, want);
  // One warning, two failed runs, one copy and one receive make 5; the broken storage is deferred
  // and adds nothing.
  EXPECT_EQ(r->total, 5);
  // Comparing the compact text pins the key order too, and shows that a false deferred writes no
  // key.
  EXPECT_EQ(JsonCompact(ToJson(r->items[0])), R"({"kind":"names","count":1,"project_id":"p2","project_title":"Names",)"
                                              R"("workspace":"Work 2","pane":"folders"})");
  EXPECT_EQ(ToJson(r->items[2])["deferred"], true);
}

// The project exists but yields no item, and the list must still be written as [] beside a total
// of 0.
TEST_F(AttentionTest, NothingDueIsAnEmptyList) {
  AddProject("p1", "Calm", "m1", "/w/Calm");
  auto r = app.Maintenance().Attention(ctx);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(JsonCompact(ToJson(*r)), R"({"items":[],"total":0})");
}

}  // namespace
}  // namespace zandoric::app
