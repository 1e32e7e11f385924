/*
 * Tests the quarantine actions and the cleanup preview on real folders and a store. The fixture
 * makes a project with folder A; a test puts files into quarantine folders, records runs that
 * point at them, calls Cleanup, and then compares run status, files on disk and the recycled
 * counter. Recycling goes through a seam of the core, except in the test that clears it to use a
 * real trash.
 */
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/internal/cleanup.h"
#include "app/testutil/archive_fixture.h"
#include "base/json.h"
#include "fsops/recycle.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testlib::ArchiveTest;

class Trash : public ArchiveTest {
 protected:
  // The base SetUp has to come first, since MakeProject and ws rely on what it prepares.
  void SetUp() override {
    ArchiveTest::SetUp();
    MakeProject({"A"});
    qroot = fs::path(ws) / "A" / "_Zandoric_quarantine";
  }
  // A run of folder A with the given trash status and path.
  void Run(const std::string& id, const std::string& status, const std::string& path, int minutes = 0) {
    domain::ArchiveRun r;
    r.id = id;
    // The project and folder ids have to match those MakeProject gives folder A, or the runs would
    // belong to nothing.
    r.project_id = "p1";
    r.project_folder_id = "f-A";
    r.batch_id = "b";
    r.status = "ok";
    // The base is 2023-11-14T22:13:20Z; minutes sets the runs apart, which gives the pending list
    // a definite order.
    r.created_at = Time::FromUnix(1700000000 + minutes * 60);
    r.trash_status = status;
    r.trash_path = path;
    ASSERT_TRUE(store->RecordArchiveRun(ctx, r));
  }
  // A quarantine of run id holding the file rel (as the archive run leaves it).
  std::string Quarantine(const std::string& id, const std::string& rel) {
    // The content names the file, so a restored file can be told from one written in its place. No
    // run is recorded here; that takes a call of Run with the returned path.
    testutil::WriteFile(qroot / id / rel, "quarantined " + rel);
    return (qroot / id).string();
  }
  // Dereferences without a check, so the run must exist. Inside the fixture this name hides the
  // Status result type.
  std::string Status(const std::string& id) { return (*store->ArchiveRunByID(ctx, id))->trash_status; }
  fs::path qroot;
};

// Every case must be refused with the same text by trashRunContext and by all three actions, and
// leave the files and the recycled counter alone.
TEST_F(Trash, RunContextRefusals) {
  // A genuine quarantine folder without a run of its own. Several refused runs point at it, so its
  // file still being there at the end shows that none of them moved it.
  const std::string q = Quarantine("r-ok", "x.tmp");
  fs::create_directories(fs::path(ws) / "A" / "other" / "r-out");
  fs::create_directories(qroot / "x" / "r-deep");
  // The link leads to a real quarantine, yet a run whose path is the link itself must be refused
  // as unavailable.
  fs::create_symlink(q, qroot / "r-link");
  Run("r-df", "delete_failed", q);
  Run("r-restored", "restored", q);
  // A path of blanks only counts as no path saved.
  Run("r-blank", "pending", "  ");
  Run("r-gone", "kept", (qroot / "gone").string());
  Run("r-link", "pending", (qroot / "r-link").string());
  Run("r-out", "pending", (fs::path(ws) / "A" / "other" / "r-out").string());
  // Lying somewhere below the quarantine root is not enough: x/r-deep is one level too deep and is
  // refused as foreign to folder A.
  Run("r-deep", "recycle_failed", (qroot / "x" / "r-deep").string());
  // Project p2 is placed on machine m2. Its run points at an existing folder, so the refusal must
  // come from the machine and not from the path.
  AddProject("p2", "Elsewhere", "m2", (tmp / "far").string());
  {
    domain::ProjectFolder f;
    f.id = "f-far";
    f.project_id = "p2";
    f.rel_path = f.name = "F";
    f.state = "active";
    ASSERT_TRUE(store->UpsertProjectFolders(ctx, "p2", {f}));
    domain::ArchiveRun r;
    r.id = "r-far";
    r.project_id = "p2";
    r.project_folder_id = "f-far";
    r.batch_id = "b";
    r.status = "ok";
    r.trash_status = "pending";
    r.trash_path = q;
    ASSERT_TRUE(store->RecordArchiveRun(ctx, r));
  }
  struct Case {
    std::string run;
    std::string error;
  } cases[] = {
      {"nope", "запуск архивации \"nope\" не найден"},
      {"r-df", "для запуска \"r-df\" нет отложенного карантина (статус \"delete_failed\")"},
      {"r-restored", "для запуска \"r-restored\" нет отложенного карантина (статус \"restored\")"},
      {"r-blank", "для запуска \"r-blank\" не сохранён путь карантина"},
      {"r-gone", "карантин недоступен: " + (qroot / "gone").string()},
      {"r-link", "карантин недоступен: " + (qroot / "r-link").string()},
      {"r-out", "карантин \"" + (fs::path(ws) / "A" / "other" / "r-out").string() + "\" не принадлежит папке \"A\""},
      {"r-deep", "карантин \"" + (qroot / "x" / "r-deep").string() + "\" не принадлежит папке \"A\""},
      {"r-far", "проект \"p2\" недоступен на этой машине"},
  };
  for (const auto& c : cases) {
    auto rc = trashRunContext(app.Core(), ctx, c.run);
    ASSERT_FALSE(rc) << c.run;
    EXPECT_EQ(rc.error().Text(), c.error);
    // Retry and keep share a signature and fit one loop; RestoreTrash returns a report and is
    // called apart.
    for (auto act : {&Cleanup::RetryTrash, &Cleanup::KeepTrash}) {
      auto st = (app.Cleanup().*act)(ctx, c.run);
      ASSERT_FALSE(st) << c.run;
      EXPECT_EQ(st.error().Text(), c.error);
    }
    auto restored = app.Cleanup().RestoreTrash(ctx, c.run);
    ASSERT_FALSE(restored) << c.run;
    EXPECT_EQ(restored.error().Text(), c.error);
  }
  EXPECT_EQ(Status("r-df"), "delete_failed");
  EXPECT_EQ(Status("r-gone"), "kept");
  EXPECT_EQ(recycled, 0);
  EXPECT_TRUE(fs::exists(qroot / "r-ok" / "x.tmp"));
}

// Follows five runs through listing, keeping, recycling and restoring; later steps depend on the
// statuses left by earlier ones.
TEST_F(Trash, PendingListAndActions) {
  Run("r1", "pending", Quarantine("r1", "a.tmp"), 1);
  Run("r2", "delete_failed", Quarantine("r2", "b.tmp"), 2);
  Run("r3", "restore_failed", Quarantine("r3", "c.tmp"), 3);
  Run("r4", "kept", (qroot / "r4").string(), 4);  // deleted by hand
  Run("r5", "recycle_failed", Quarantine("r5", "sub/d.tmp"), 5);

  auto list = app.Cleanup().PendingTrash(ctx, "Line7");
  ASSERT_TRUE(list) << list.error().Text();
  // Four of five: restore_failed (r3) is not listed. delete_failed (r2) is, although
  // RunContextRefusals shows that no action accepts it.
  ASSERT_THAT(*list, SizeIs(4));
  EXPECT_EQ((*list)[0].run_id, "r5");
  EXPECT_EQ((*list)[1].run_id, "r4");
  EXPECT_FALSE((*list)[1].available);
  EXPECT_EQ((*list)[2].run_id, "r2");
  EXPECT_TRUE((*list)[2].available);
  // 1700000000 + 1 * 60 seconds is 22:14:20.
  EXPECT_EQ((*list)[3].created_at, "2023-11-14T22:14:20Z");
  EXPECT_EQ((*list)[3].folder, "A");
  // Compares the whole text, so the order of the JSON keys is pinned as well as their values.
  EXPECT_EQ(ToJson((*list)[3]).dump(),
            "{\"run_id\":\"r1\",\"folder\":\"A\",\"created_at\":\"2023-11-14T22:14:20Z\",\"status\":\"pending\","
            "\"path\":\"" +
                (qroot / "r1").string() + "\",\"available\":true}");

  // Keep, and keep again; then recycle through the seam.
  ASSERT_TRUE(app.Cleanup().KeepTrash(ctx, "r1"));
  // Keeping a kept quarantine succeeds, and "kept" is no final state: the retry below still
  // recycles it.
  ASSERT_TRUE(app.Cleanup().KeepTrash(ctx, "r1"));
  EXPECT_EQ(Status("r1"), "kept");
  ASSERT_TRUE(app.Cleanup().RetryTrash(ctx, "r1"));
  EXPECT_EQ(recycled, 1);
  EXPECT_EQ(Status("r1"), "recycled");
  // Recycling leaves the path in the run, whereas a restore clears it.
  EXPECT_EQ((*store->ArchiveRunByID(ctx, "r1"))->trash_path, (qroot / "r1").string());

  // A restore onto an occupied place moves nothing.
  testutil::WriteFile(fs::path(ws) / "A" / "sub" / "d.tmp", "new");
  auto busy = app.Cleanup().RestoreTrash(ctx, "r5");
  ASSERT_FALSE(busy);
  EXPECT_THAT(busy.error().Text(), HasSubstr("trash: место уже занято: "));
  EXPECT_THAT(busy.error().Text(), HasSubstr("d.tmp"));
  // The status stays as it was, so the restore can be tried again once the place is free.
  EXPECT_EQ(Status("r5"), "recycle_failed");
  EXPECT_TRUE(fs::exists(qroot / "r5" / "sub" / "d.tmp"));
  EXPECT_EQ(testutil::ReadFile(fs::path(ws) / "A" / "sub" / "d.tmp"), "new");

  fs::remove(fs::path(ws) / "A" / "sub" / "d.tmp");
  ASSERT_TRUE(app.Cleanup().RestoreTrash(ctx, "r5"));
  EXPECT_EQ(testutil::ReadFile(fs::path(ws) / "A" / "sub" / "d.tmp"), "quarantined sub/d.tmp");
  // The emptied quarantine folder goes too, not only the file in it.
  EXPECT_FALSE(fs::exists(qroot / "r5"));
  auto after = *store->ArchiveRunByID(ctx, "r5");
  EXPECT_EQ(after->trash_status, "restored");
  EXPECT_EQ(after->trash_path, "");
  auto again = app.Cleanup().RetryTrash(ctx, "r5");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "для запуска \"r5\" нет отложенного карантина (статус \"restored\")");
  auto list2 = app.Cleanup().PendingTrash(ctx, "Line7");
  ASSERT_TRUE(list2);
  EXPECT_THAT(*list2, SizeIs(2));  // r4 and r2

  auto gone = app.Cleanup().RetryTrash(ctx, "r4");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Text(), "карантин недоступен: " + (qroot / "r4").string());
}

// Sends a quarantine to a real trash, with XDG_DATA_HOME pointed into the test's own folder so
// that the user's trash is not used.
TEST_F(Trash, RetryIntoARealTrash) {
  const fs::path data = tmp / "xdg-data";
  fs::create_directories(data);
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  // The destructor puts the variable back on each way out, including the early returns of
  // GTEST_SKIP and a failed ASSERT. had tells a variable that was unset from one set to an empty
  // value.
  struct Restore {
    std::string saved;
    bool had;
    ~Restore() {
      if (had)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
      else
        ::unsetenv("XDG_DATA_HOME");
    }
  } restoreEnv{saved, old != nullptr};
  const std::string q = Quarantine("r1", "a.tmp");
  auto policy = fsops::CheckRecycle(q);
  if (!policy || !policy->supported) {
    GTEST_SKIP() << "this volume has no usable trash: " << (policy ? policy->reason : "");
  }
  Run("r1", "pending", q);
  // Without the seam RetryTrash has to recycle for real.
  app.Core().RecycleSend = nullptr;
  auto st = app.Cleanup().RetryTrash(ctx, "r1");
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_FALSE(fs::exists(q));
  EXPECT_EQ(Status("r1"), "recycled");
}

// Checks which files a preview picks, its totals and its refusals.
TEST_F(Trash, Preview) {
  testutil::WriteFile(fs::path(ws) / "A" / "a.tmp", "12345");
  testutil::WriteFile(fs::path(ws) / "A" / "keep.tmp", "k");
  testutil::WriteFile(fs::path(ws) / "A" / "Logs" / "x.log", "abc");
  auto none = app.Cleanup().PreviewTrash(ctx, "Line7", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "preview: не заданы шаблоны мусора");

  // Ignore masks alone are enough for a preview: the folder is listed, with nothing to move. Only
  // options without any masks are refused.
  ArchiveOptions ignoreOnly;
  ignoreOnly.IgnorePatterns = {"*.log"};
  auto empty = app.Cleanup().PreviewTrash(ctx, "Line7", ignoreOnly);
  ASSERT_TRUE(empty) << empty.error().Text();
  ASSERT_THAT(empty->folders, SizeIs(1));
  EXPECT_THAT(empty->folders[0].items, IsEmpty());
  EXPECT_EQ(empty->total_files, 0);

  app.Core().RecyclePolicyOf = [](const fs::path&) {
    fsops::RecyclePolicy p;
    p.drive_type = "removable";
    p.reason = "тип носителя: removable";
    return p;
  };
  ArchiveOptions opts;
  opts.TrashPatterns = {"*.tmp"};
  opts.TrashExclude = {"keep.tmp"};
  // The template's "*.log" comes after the caller's own "*.tmp" in the merged patterns.
  opts.TrashTemplate = "logs";
  auto p = app.Cleanup().PreviewTrash(ctx, "Line7", opts);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_THAT(p->patterns, ElementsAre("*.tmp", "*.log"));
  ASSERT_THAT(p->folders, SizeIs(1));
  const auto& f = p->folders[0];
  ASSERT_THAT(f.items, SizeIs(2));
  EXPECT_EQ(f.items[0].rel_path, "Logs/x.log");
  EXPECT_EQ(f.items[1].rel_path, "a.tmp");
  EXPECT_FALSE(f.policy.supported);
  EXPECT_EQ(p->total_files, 2);
  // 5 bytes of a.tmp and 3 of x.log; keep.tmp matches "*.tmp" but is held back by the exclude
  // list.
  EXPECT_EQ(p->total_bytes, 8);
  EXPECT_TRUE(fs::exists(fs::path(ws) / "A" / "a.tmp"));
  // Not even the quarantine root may appear, as a preview leaves the folder untouched.
  EXPECT_FALSE(fs::exists(qroot));

  opts.TrashTemplate = "no-such";
  auto unknown = app.Cleanup().PreviewTrash(ctx, "Line7", opts);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "неизвестный шаблон мусора \"no-such\"");
  // Cleared so that the unknown template does not fail the call before the overlap is reached.
  opts.TrashTemplate.clear();
  // "*.TMP" collides with "*.tmp": the overlap is found regardless of letter case.
  opts.IgnorePatterns = {"*.TMP"};
  auto overlap = app.Cleanup().PreviewTrash(ctx, "Line7", opts);
  ASSERT_FALSE(overlap);
  EXPECT_EQ(overlap.error().Text(), "шаблон \"*.tmp\" не может быть одновременно в удалении и игноре");
}

}  // namespace
}  // namespace zandoric::app
