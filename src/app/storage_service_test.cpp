/*
 * Checks how pathInside judges containment, then how a project's storages are added, switched,
 * listed and removed, and how a hub path is matched against them. The storage cases act through
 * app.Distribution() and in places read store directly afterwards, so that what was saved is
 * checked as well as what was returned. Runs are recorded before copies are queued for them, and
 * the queue is what switching off, listing and removing are expected to empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/app.h"
#include "app/internal/distribution.h"
#include "app/testutil/distribution_fixture.h"

namespace zandoric::app {
namespace {

// Containment goes by whole components after trimming and cleaning, and a path lies inside itself.
// So "/a/bc" is not in "/a/b" although its text begins that way, "/a/../b" becomes "/b" and leaves
// "/a", while "..x" is an ordinary name and stays inside. A blank side gives false, even when both
// are blank.
TEST(PathInside, Table) {
  struct Case {
    const char* child;
    const char* parent;
    bool want;
  } cases[] = {
      {"", "/a", false},        {"/a", "", false},        {"  ", "  ", false},      {"b", "/a", false},
      {"/a/b", "a", false},     {"/a", "/a", true},       {"/a/", "/a", true},      {"/a//b", "/a", true},
      {" /a/b ", "/a/", true},  {"/a/bc", "/a/b", false}, {"/a/b", "/a/bc", false}, {"/a/..x", "/a", true},
      {"/a/../b", "/a", false}, {"/A/b", "/a", false},    {"/x", "/", true},        {"a/b", "a", true},
      {"..", ".", false},       {"../x", "a", false},     {"/a", "/a/b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pathInside(c.child, c.parent), c.want) << c.child << " in " << c.parent;
  }
}

class StorageTest : public testlib::DistributionTest {
 protected:
  // Hides the two-argument AddRun of the base, so that one has to be called by its qualified name.
  void AddRun(const std::string& id) { testlib::DistributionTest::AddRun(id, (tmp / (id + ".zip")).string()); }
};

TEST_F(StorageTest, AddRefusesDuplicatesBlanksAndTheHub) {
  auto a = app.Distribution().AddStorage(ctx, "p1", " Backup ", " /mnt/backup ");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->label, "Backup");
  EXPECT_EQ(a->path, "/mnt/backup");
  EXPECT_EQ(a->kind, "local");
  EXPECT_TRUE(a->enabled && a->copy_enabled);
  EXPECT_FALSE(a->copy_locked);

  // Duplicates are found on the cleaned path, but the error quotes the path as it was typed. Case
  // counts: /mnt/Backup below is a new storage.
  for (const char* dup : {"/mnt/backup/", "/mnt//backup", "/mnt/./backup"}) {
    auto d = app.Distribution().AddStorage(ctx, "p1", "x", dup);
    ASSERT_FALSE(d) << dup;
    EXPECT_EQ(d.error().Text(), std::string("storage: хранилище с таким путём уже добавлено: ") + dup);
  }
  EXPECT_TRUE(app.Distribution().AddStorage(ctx, "p1", "other case", "/mnt/Backup"));
  for (auto [l, p] : {std::pair{"", "/x"}, std::pair{"x", "  "}}) {
    auto b = app.Distribution().AddStorage(ctx, "p1", l, p);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().Text(), "storage: нужны название и путь");
  }
  auto none = app.Distribution().AddStorage(ctx, "nope", "x", "/x");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "проект \"nope\" не найден");

  ASSERT_TRUE(store->SetProjectHubPath(ctx, "p1", "/srv/hub"));
  // Overlap is refused in both directions: the hub itself, a folder in it and a folder that holds
  // it. /srv/hubs only shares the leading text and is accepted.
  for (const char* p : {"/srv/hub", "/srv/hub/in", "/srv"}) {
    auto h = app.Distribution().AddStorage(ctx, "p1", "h", p);
    ASSERT_FALSE(h) << p;
    EXPECT_EQ(h.error().Text(), "storage: путь хаба нельзя добавить в хранилища; hub — отдельный механизм");
  }
  EXPECT_TRUE(app.Distribution().AddStorage(ctx, "p1", "h", "/srv/hubs"));

  // The same rule from the hub's side: /mnt would hold the storage, /mnt/backup/hub would lie in
  // it. No clash, or a blank hub path, gives an empty label and not an error.
  auto conflict = storageHubConflict(app.Core(), ctx, "p1", "/mnt");
  ASSERT_TRUE(conflict);
  EXPECT_EQ(*conflict, "Backup");
  EXPECT_EQ(storageHubConflict(app.Core(), ctx, "p1", "/mnt/backup/hub").value(), "Backup");
  EXPECT_EQ(storageHubConflict(app.Core(), ctx, "p1", "/opt/hub").value(), "");
  EXPECT_EQ(storageHubConflict(app.Core(), ctx, "p1", " ").value(), "");
}

TEST_F(StorageTest, ArchiveFolderIsLockedOnAddSwitchAndList) {
  const std::string bk = ws + "/0_bk_ws";
  std::filesystem::create_directories(bk);
  auto s = app.Distribution().AddStorageWith(ctx, "p1", "bk", bk, {.enabled = true, .copy_enabled = true});
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_FALSE(s->copy_enabled);
  EXPECT_TRUE(s->copy_locked);

  // A locked storage refuses copying switched on; the call with copying off goes through, and its
  // enabled = false shows up in the listing below.
  auto on = app.Distribution().SetStorageFlags(ctx, "p1", s->id, {.enabled = false, .copy_enabled = true});
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().Text(), "хранилище является папкой архивов проекта: копирование отключено и заблокировано");
  ASSERT_TRUE(app.Distribution().SetStorageFlags(ctx, "p1", s->id, {.enabled = false, .copy_enabled = false}));
  auto unknown = app.Distribution().SetStorageFlags(ctx, "p1", "zz", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Text(), "хранилище zz не найдено");

  // A detected "0_bk_" folder is no hint: the listing does not lock it.
  auto list = app.Distribution().ListStorages(ctx, "p1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_FALSE((*list)[0].copy_locked);
  EXPECT_FALSE((*list)[0].enabled);

  // The output-folder setting is: a storage there found copying is switched off, its queue
  // dropped.
  const std::string out = (tmp / "out").string();
  auto o = app.Distribution().AddStorage(ctx, "p1", "out", out);
  ASSERT_TRUE(o && o->copy_enabled);
  AddRun("r1");
  QueueCopy("r1", *o, "pending");
  // Set only after the storage was added and a copy queued, so the listing has something to
  // correct; the trailing slash must not prevent the match.
  ASSERT_TRUE(store->SetProjectArchiveOutDir(ctx, "p1", "m1", out + "/"));
  list = app.Distribution().ListStorages(ctx, "p1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].label, "out");
  EXPECT_TRUE((*list)[1].copy_locked);
  EXPECT_FALSE((*list)[1].copy_enabled);
  EXPECT_TRUE(store->PendingCopiesForProject(ctx, "p1")->empty());
  EXPECT_FALSE(store->Storages(ctx, "p1")->at(1).copy_enabled);
}

TEST_F(StorageTest, NoLocationNoArchiveFolder) {
  AddProject("p2", "Elsewhere", "m2", ws);
  // Location and output folder are recorded under m2, whereas p1 uses m1 above, so ws is not taken
  // for an archive folder here.
  ASSERT_TRUE(store->SetProjectArchiveOutDir(ctx, "p2", "m2", ws));
  auto s = app.Distribution().AddStorage(ctx, "p2", "w", ws);
  ASSERT_TRUE(s) << s.error().Text();
  EXPECT_TRUE(s->copy_enabled);
  EXPECT_FALSE(s->copy_locked);
}

TEST_F(StorageTest, CopySwitchOffDropsTheQueueAndRemoveCounts) {
  auto s = app.Distribution().AddStorage(ctx, "p1", "b", "/mnt/b");
  ASSERT_TRUE(s);
  for (const char* r : {"r1", "r2", "r3"}) AddRun(r);
  QueueCopy("r1", *s, "pending");
  QueueCopy("r2", *s, "failed");
  QueueCopy("r3", *s, "ok");
  ASSERT_TRUE(app.Distribution().SetStorageFlags(ctx, "p1", s->id, {.enabled = true, .copy_enabled = false}));
  EXPECT_TRUE(store->PendingCopiesForProject(ctx, "p1")->empty());
  EXPECT_EQ(store->CopiesForRun(ctx, "r3")->size(), 1u);

  ASSERT_TRUE(app.Distribution().SetStorageFlags(ctx, "p1", s->id, {.enabled = true, .copy_enabled = true}));
  QueueCopy("r1", *s, "pending");
  QueueCopy("r2", *s, "failed");
  auto n = app.Distribution().RemoveStorage(ctx, "p1", s->id);
  ASSERT_TRUE(n) << n.error().Text();
  // Counts the copies dropped: r1 pending and r2 failed make 2, the finished one of r3 is left
  // out. An unknown id gives 0 and no error.
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(store->CopiesForRun(ctx, "r3")->size(), 1u);  // finished copies stay in history
  EXPECT_EQ(app.Distribution().RemoveStorage(ctx, "p1", "unknown").value(), 0);
  EXPECT_TRUE(app.Distribution().ListStorages(ctx, "p1")->empty());
}

}  // namespace
}  // namespace zandoric::app
