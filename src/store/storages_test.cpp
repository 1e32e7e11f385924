/*
 * Checks the storage methods of Store: adding, listing, flag and check updates, deletion, and the
 * snapshot of archives found on a storage. Rows are built by MakeStorage and MakeArchive, whose
 * fixed fields let a test compare whole structs after reading them back. Most tests add a storage
 * to project p1, change it and read it again; p2 shows where a change has to stop at the project's
 * border. Raw counts confirm what the reading methods cannot show, such as copies and snapshot
 * rows left after a deletion.
 */
#include <gtest/gtest.h>

#include "store/testutil/catalogue_fixture.h"

namespace zandoric::store {
namespace {

using domain::Storage;
using domain::StorageArchive;

Time At(int64_t sec) { return Time::FromUnix(1735689600 + sec); }  // 2025-01-01 onwards

// The path follows from the id, so storages with different ids do not clash in one project unless
// a test sets the path itself. The last_* fields keep their defaults, which is what a newly added
// storage must read back as.
Storage MakeStorage(const std::string& id, const std::string& project, const std::string& label) {
  Storage s;
  s.id = id;
  s.project_id = project;
  s.label = label;
  s.path = "/media/" + id;
  s.kind = "removable";
  s.enabled = true;
  s.copy_enabled = true;
  s.created_at = At(0);
  s.updated_at = At(0);
  return s;
}

// Size follows from sec, so MakeArchive("r-new", 5) has 1005 bytes, and archives made for
// different seconds differ in more than their names.
StorageArchive MakeArchive(const std::string& run, int64_t sec) {
  StorageArchive a;
  a.run_id = run;
  a.name = run + ".zip";
  a.rel_path = "PROJ/" + run + ".zip";
  a.created_at = At(sec);
  a.files = 3;
  a.parts = 1;
  a.size_bytes = 1000 + sec;
  a.seen_at = At(100);
  return a;
}

// A storage needs an existing project, so p1 and p2 are added before each test.
class StorageTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    AddPlacedProject("p1");
    AddPlacedProject("p2");
  }
};

TEST_F(StorageTest, ListsByLabelWithoutCaseAndReadsBackANewStorage) {
  // The insertion order is not the expected one, and a plain byte comparison would put "Beta"
  // before "alpha". The storage in p2 must not appear.
  Z_ASSERT_OK(store->AddStorage(ctx, MakeStorage("s-g", "p1", "gamma")));
  Z_ASSERT_OK(store->AddStorage(ctx, MakeStorage("s-a", "p1", "alpha")));
  Z_ASSERT_OK(store->AddStorage(ctx, MakeStorage("s-b", "p1", "Beta")));
  Z_ASSERT_OK(store->AddStorage(ctx, MakeStorage("s-x", "p2", "other")));
  auto got = store->Storages(ctx, "p1");
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].label, "alpha");
  EXPECT_EQ((*got)[1].label, "Beta");
  EXPECT_EQ((*got)[2].label, "gamma");
  Storage want = MakeStorage("s-a", "p1", "alpha");
  EXPECT_EQ((*got)[0], want);  // empty error, zero counts, zero check time, not copy-locked
  EXPECT_TRUE((*got)[0].last_checked_at.IsZero());
}

TEST_F(StorageTest, AddRefusesTheSamePathTwiceInAProject) {
  Z_ASSERT_OK(store->AddStorage(ctx, MakeStorage("s1", "p1", "a")));
  Storage dup = MakeStorage("s2", "p1", "b");
  // New id, but the path of s1, so only the path can cause the refusal. The same record is
  // accepted under p2, which also shows that the failed attempt left no row with id s2.
  dup.path = "/media/s1";
  EXPECT_FALSE(store->AddStorage(ctx, dup));
  dup.project_id = "p2";
  EXPECT_TRUE(store->AddStorage(ctx, dup));
  EXPECT_FALSE(store->AddStorage(ctx, MakeStorage("s3", "no-such-project", "c")));
}

TEST_F(StorageTest, SettersAndTheirMissingRows) {
  Z_ASSERT_OK(store->AddStorage(ctx, MakeStorage("s1", "p1", "a")));
  Z_ASSERT_OK(store->SetStorageFlags(ctx, "p1", "s1", false, false));
  // Passes true for both flags, so the false values read further down prove that the refused call
  // wrote nothing.
  auto wrong_project = store->SetStorageFlags(ctx, "p2", "s1", true, true);
  ASSERT_FALSE(wrong_project);
  EXPECT_EQ(wrong_project.error().Text(), "хранилище s1 не найдено");
  Z_ASSERT_OK(store->UpdateStorageKind(ctx, "s1", "network"));
  // Unlike SetStorageFlags, these two treat a missing row as success.
  Z_ASSERT_OK(store->UpdateStorageKind(ctx, "no-such", "local"));
  Z_ASSERT_OK(store->UpdateStorageCheck(ctx, "no-such", At(5), "x", 1, 1));

  auto got = store->Storages(ctx, "p1");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_FALSE((*got)[0].enabled);
  EXPECT_FALSE((*got)[0].copy_enabled);
  EXPECT_EQ((*got)[0].kind, "network");

  Z_ASSERT_OK(store->UpdateStorageCheck(ctx, "s1", At(7), "нет доступа", 4, 2));
  got = store->Storages(ctx, "p1");
  EXPECT_EQ((*got)[0].last_checked_at, At(7));
  EXPECT_EQ((*got)[0].last_error, "нет доступа");
  EXPECT_EQ((*got)[0].last_our_archives, 4);
  EXPECT_EQ((*got)[0].last_mismatched, 2);

  Z_ASSERT_OK(store->UpdateStorageCheck(ctx, "s1", Time(), "", 0, 0));
  // A zero time is stored as an empty text and must come back as zero, not fail to parse.
  EXPECT_EQ(Text("SELECT last_checked_at FROM project_storages WHERE id = 's1'"), "");
  got = store->Storages(ctx, "p1");
  EXPECT_TRUE((*got)[0].last_checked_at.IsZero());
}

TEST_F(StorageTest, DeleteDropsQueuedCopiesOnlyAndTheSnapshot) {
  Z_ASSERT_OK(store->AddStorage(ctx, MakeStorage("s1", "p1", "a")));
  AddRun("p1", "r1");
  AddRun("p1", "r2");
  AddRun("p1", "r3");
  AddRun("p1", "r4");
  AddRun("p2", "r5");
  // Of the five copies, c1, c2 and c3 are queued for p1's runs and must go, which makes the count
  // 3. c4 is finished and stays.
  AddCopy("c1", "r1", "s1", "pending");
  AddCopy("c2", "r2", "s1", "pending");
  AddCopy("c3", "r3", "s1", "failed");
  AddCopy("c4", "r4", "s1", "ok");
  AddCopy("c5", "r5", "s1", "pending");  // another project's run keeps its copy
  Z_ASSERT_OK(store->SaveStorageSnapshot(ctx, "s1", At(1), "", 1, 0, {MakeArchive("r1", 1)}));

  auto n = store->DeleteStorage(ctx, "p1", "s1");
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 3);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM archive_copies WHERE id = 'c4'"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM archive_copies WHERE id = 'c5'"), 1);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM archive_copies"), 2);
  EXPECT_EQ(Int("SELECT COUNT(*) FROM project_storages"), 0);
  // DeleteStorage has no statement for this table; the snapshot rows have to disappear together
  // with the storage row.
  EXPECT_EQ(Int("SELECT COUNT(*) FROM storage_archives"), 0);

  auto again = store->DeleteStorage(ctx, "p1", "s1");
  ASSERT_TRUE(again);
  // Deleting a storage that is already gone is no error.
  EXPECT_EQ(*again, 0);
}

TEST_F(StorageTest, SnapshotIsReplacedWholeOrNotAtAll) {
  Z_ASSERT_OK(store->AddStorage(ctx, MakeStorage("s1", "p1", "a")));
  // Saved oldest first, so the list order below cannot come from insertion.
  Z_ASSERT_OK(
      store->SaveStorageSnapshot(ctx, "s1", At(10), "old", 2, 1, {MakeArchive("r-old", 1), MakeArchive("r-new", 5)}));
  auto list = store->StorageArchives(ctx, "s1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], MakeArchive("r-new", 5));  // newest archive first
  EXPECT_EQ((*list)[1], MakeArchive("r-old", 1));

  // The first case fails on its second insert, after the check columns, the old rows and one new
  // row were already changed, so only a rollback can restore them. The second fails because the
  // archive's storage does not exist.
  struct Case {
    std::string name;
    std::string storage;
    std::vector<StorageArchive> archives;
  } failing[] = {
      {"duplicated run id", "s1", {MakeArchive("r-x", 1), MakeArchive("r-x", 2)}},
      {"storage without a row", "no-such", {MakeArchive("r-y", 1)}},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(store->SaveStorageSnapshot(ctx, c.storage, At(20), "new", 9, 9, c.archives));
    auto kept = store->StorageArchives(ctx, "s1");
    ASSERT_TRUE(kept);
    // The two archives of the first snapshot must survive each failure, along with the check
    // values from At(10).
    EXPECT_EQ(kept->size(), 2u);
    auto s = store->Storages(ctx, "p1");
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)[0].last_checked_at, At(10));
    EXPECT_EQ((*s)[0].last_error, "old");
    EXPECT_EQ((*s)[0].last_our_archives, 2);
    EXPECT_EQ((*s)[0].last_mismatched, 1);
  }

  // With no archives there is no insert to refuse, so the unknown storage passes.
  Z_ASSERT_OK(store->SaveStorageSnapshot(ctx, "no-such", At(20), "", 0, 0, {}));
  // An empty snapshot is still a full replacement: both archives go and the "old" error is
  // cleared.
  Z_ASSERT_OK(store->SaveStorageSnapshot(ctx, "s1", At(30), "", 0, 0, {}));
  list = store->StorageArchives(ctx, "s1");
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  auto s = store->Storages(ctx, "p1");
  EXPECT_EQ((*s)[0].last_checked_at, At(30));
  EXPECT_EQ((*s)[0].last_error, "");
}

}  // namespace
}  // namespace zandoric::store
