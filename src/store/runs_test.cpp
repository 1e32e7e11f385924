/*
 * Checks how the store records, lists, updates and deletes archive runs, their copies and their
 * hub-staging rows. The fixture seeds two projects before each test; tests add runs and copies
 * with its helpers, or with raw SQL for bulk or odd rows, then compare what the store returns or
 * what the tables hold. Folders must be written before their runs and runs before their copies,
 * because foreign keys are enforced. The expected run lists go by creation time, then by id when
 * times are equal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/testutil/catalogue_fixture.h"
#include "store/testutil/store_test_helper.h"

namespace zandoric::store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class Runs : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    AddProject("p1", "P", "m1", "/w/P");
    AddProject("p2", "Q", "m1", "/w/Q");
    AddFolder("f1", "p1", "A");
    AddFolder("f2", "p1", "B");
    AddFolder("q1", "p2", "A");
  }

  // A failed result gives the same empty list as a successful empty one, so a test that expects no
  // rows must look at the result itself.
  std::vector<std::string> RunIDs(const Result<std::vector<ArchiveRunSummary>>& l) {
    std::vector<std::string> out;
    if (l) {
      for (const auto& s : *l) out.push_back(s.run_id);
    }
    return out;
  }
};

TEST_F(Runs, RecordStoresEveryColumnAndAtLeastOnePart) {
  // parts has a lower bound of 1: 0 and -2 are read back as 1, while 3 stays 3.
  struct Case {
    int64_t parts;
    int64_t want;
  } cases[] = {{0, 1}, {-2, 1}, {3, 3}};
  int i = 0;
  for (const Case& c : cases) {
    domain::ArchiveRun r = Run(fmt::format("r{}", i), "p1", "f1", At(i));
    ++i;
    r.parts = c.parts;
    r.sha256 = "ab12";
    // 5 * 2^32 = 21474836480 bytes, which is lost if the size passes through 32 bits anywhere on
    // the way to the column and back.
    r.size_bytes = int64_t{5} << 32;
    r.files = 7;
    r.note = "заметка";
    r.error = "e";
    r.trash_status = "kept";
    r.trash_path = "/w/P/A/_Zandoric_quarantine/x";
    AddRun(r);
    auto got = store->ArchiveRunByID(ctx, r.id);
    // Two layers: the outer result says the query worked, the inner optional that a row was found.
    // An unknown id is therefore a success with nothing inside, as the end of the test checks.
    ASSERT_TRUE(got && *got);
    r.parts = c.want;
    EXPECT_EQ(**got, r);
  }
  auto dup = store->RecordArchiveRun(ctx, Run("r0", "p1", "f1", At(0)));
  ASSERT_FALSE(dup);
  EXPECT_THAT(dup.error().Text(), HasSubstr("UNIQUE"));
  auto orphan = store->RecordArchiveRun(ctx, Run("rx", "p1", "ghost", At(0)));
  ASSERT_FALSE(orphan);
  EXPECT_THAT(orphan.error().Text(), HasSubstr("FOREIGN KEY"));
  auto none = store->ArchiveRunByID(ctx, "nope");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(Runs, HistoryIsNewestFirstWithCopyCountsAndALimit) {
  {
    // 55 runs go in through one transaction, more than the 50 that the list returns when no
    // positive limit is given. Zero-padded ids keep text order the same as time order.
    auto tx = StoreTestHelper::DbOf(*store).Begin(ctx);
    ASSERT_TRUE(tx);
    for (int i = 0; i < 55; ++i) {
      ASSERT_TRUE(
          tx->conn().Exec("INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, level, "
                          "archive_path, manifest_path, created_at) VALUES (?, 'p1', 'f1', 'b', 'ok', 'normal', "
                          "'', '', ?)",
                          {fmt::format("old{:02}", i), At(i)}));
    }
    ASSERT_TRUE(tx->Commit());
  }
  AddRun(Run("tie-a", "p1", "f2", At(100)));
  AddRun(Run("tie-b", "p1", "f2", At(100)));
  AddRun(Run("other", "p2", "q1", At(200)));
  AddCopy(Copy("c1", "tie-a", "/s1", "", "ok"));
  AddCopy(Copy("c2", "tie-a", "/s2", "", "pending"));
  AddCopy(Copy("c3", "tie-a", "/s3", "", "failed"));

  // p1 has 57 runs by now, 55 old ones and the two ties. Zero and negative limits fall back to 50
  // rather than returning nothing or everything.
  for (int64_t limit : {0, -1}) {
    EXPECT_EQ(store->ArchiveRuns(ctx, "p1", limit)->size(), 50u) << limit;
  }
  // Equal times are ordered by id descending, which puts tie-b ahead of tie-a; old54 follows as
  // the latest of the bulk rows.
  EXPECT_THAT(RunIDs(store->ArchiveRuns(ctx, "p1", 3)), ElementsAre("tie-b", "tie-a", "old54"));
  auto one = store->ArchiveRuns(ctx, "p1", 2);
  ASSERT_TRUE(one) << one.error().Text();
  const ArchiveRunSummary& a = (*one)[1];
  EXPECT_EQ(a.folder_name, "B");
  EXPECT_EQ(a.folder_state, "active");
  // copies counts the ok, pending and failed rows alike; pending_copies counts the pending one and
  // not the failed one.
  EXPECT_EQ(a.copies, 3);
  EXPECT_EQ(a.pending_copies, 1);
  EXPECT_EQ(a.archive_path, "/w/P/0_bk_P/tie-a.zip");
  EXPECT_EQ(a.created_at, At(100));
  EXPECT_EQ((*one)[0].copies, 0);
  EXPECT_THAT(RunIDs(store->ArchiveRuns(ctx, "p2", 10)), ElementsAre("other"));

  // A run whose folder row is gone (written while references were not enforced) is left out.
  Exec("PRAGMA foreign_keys = OFF");
  // With enforcement on, this delete would cascade to the run called other, and the list would be
  // empty for the wrong reason.
  Exec("DELETE FROM project_folders WHERE id = 'q1'");
  Exec("PRAGMA foreign_keys = ON");
  EXPECT_TRUE(store->ArchiveRuns(ctx, "p2", 10)->empty());

  // Month 13 cannot be parsed. One such row fails the whole list instead of being skipped or read
  // as a zero time.
  Exec("UPDATE archive_runs SET created_at = '2024-13-01T00:00:00Z' WHERE id = 'tie-a'");
  auto broken = store->ArchiveRuns(ctx, "p1", 5);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Text(), StartsWith("timestamp "));
}

TEST_F(Runs, SuccessfulAndQuarantinedRunLists) {
  // The rows vary what decides membership in the two lists: r2 is a failed run that still has
  // trash to deal with, r5 is pending but has no path, r6 and r7 are finished, r8 has no trash
  // status at all.
  struct R {
    const char* id;
    int at;
    const char* status;
    const char* trash_status;
    const char* trash_path;
  } runs[] = {
      {"r1", 1, "ok", "pending", "/q/1"}, {"r2", 2, "failed", "recycle_failed", "/q/2"},
      {"r3", 3, "ok", "kept", "/q/3"},    {"r4", 4, "ok", "delete_failed", "/q/4"},
      {"r5", 5, "ok", "pending", ""},     {"r6", 6, "ok", "recycled", "/q/6"},
      {"r7", 7, "ok", "deleted", "/q/7"}, {"r8", 8, "ok", "", ""},
  };
  for (const R& r : runs) {
    domain::ArchiveRun run = Run(r.id, "p1", "f1", At(r.at), r.status);
    run.trash_status = r.trash_status;
    run.trash_path = r.trash_path;
    AddRun(run);
  }
  AddRun(Run("r0", "p1", "f1", At(1)));  // same time as r1: ids decide

  // Oldest first, with ids ascending on a tie: r0 and r1 share At(1). The trash columns play no
  // part here; r2 alone is missing, because its status is failed.
  auto ok = store->SuccessfulRunsForProject(ctx, "p1");
  ASSERT_TRUE(ok);
  std::vector<std::string> ids;
  for (const auto& r : *ok) ids.push_back(r.id);
  EXPECT_THAT(ids, ElementsAre("r0", "r1", "r3", "r4", "r5", "r6", "r7", "r8"));

  // Newest first. The statuses pending, kept, recycle_failed and delete_failed qualify if a trash
  // path is set, whatever the run's own status, so r2 is in and r5 is out.
  auto pending = store->PendingTrashRuns(ctx, "p1");
  ASSERT_TRUE(pending);
  ids.clear();
  for (const auto& r : *pending) ids.push_back(r.run_id);
  EXPECT_THAT(ids, ElementsAre("r4", "r3", "r2", "r1"));
  EXPECT_EQ((*pending)[0], (TrashRunSummary{"r4", "p1", "f1", "A", At(4), "delete_failed", "/q/4"}));

  ASSERT_TRUE(store->SetArchiveTrashStatus(ctx, "r4", "recycled", ""));
  EXPECT_EQ(Text("SELECT trash_status || '|' || trash_path FROM archive_runs WHERE id = 'r4'"), "recycled|");
  auto missing = store->SetArchiveTrashStatus(ctx, "ghost", "kept", "/q");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "archive run ghost не найден");

  EXPECT_EQ(store->FolderHasRuns(ctx, "f1"), true);
  EXPECT_EQ(store->FolderHasRuns(ctx, "f2"), false);
  EXPECT_EQ(store->CountArchiveRunsByStatus(ctx, "p1", "ok"), 8);
  EXPECT_EQ(store->CountArchiveRunsByStatus(ctx, "p1", "OK"), 0);
}

TEST_F(Runs, CopyUniquenessRules) {
  AddRun(Run("r1", "p1", "f1", At(0)));
  AddRun(Run("r2", "p1", "f1", At(0)));
  AddCopy(Copy("c1", "r1", "/mnt/usb/P", "s1"));
  ASSERT_TRUE(store->SetCopyStatus(ctx, "c1", "failed", "disk full", 0, 0));
  // The cases run in order against one catalogue and build on each other: c7 is refused since c5
  // already took /net/P in r1. An empty storage id does not clash with another empty one, so c4,
  // c5 and c6 all go in.
  struct Case {
    const char* name;
    domain::ArchiveCopy copy;
    bool inserted;
  } cases[] = {
      {"same id", Copy("c1", "r2", "/elsewhere", "s9"), false},
      {"same run and storage", Copy("c2", "r1", "/mnt/other", "s1"), false},
      {"same run and destination", Copy("c3", "r1", "/mnt/usb/P", "s2"), false},
      {"destination in another case", Copy("c4", "r1", "/mnt/USB/P", ""), true},
      {"no storage, another destination", Copy("c5", "r1", "/net/P", ""), true},
      {"no storage twice, another destination", Copy("c6", "r1", "/net/P2", ""), true},
      {"no storage, same destination", Copy("c7", "r1", "/net/P", ""), false},
      {"same storage, another run", Copy("c8", "r2", "/mnt/usb/P", "s1"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = store->RecordCopyIfMissing(ctx, c.copy);
    ASSERT_TRUE(got) << got.error().Text();
    // A clash is reported as false inside a successful result; the error branch is left for
    // failures such as the missing run below.
    EXPECT_EQ(*got, c.inserted);
  }
  auto first = store->CopyByID(ctx, "c1");
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->status, "failed");
  EXPECT_EQ((*first)->error, "disk full");
  // 1 from the insert plus 1 from SetCopyStatus. The refused inserts that clashed with c1 added
  // nothing.
  EXPECT_EQ((*first)->attempts, 2);
  EXPECT_EQ((*first)->run_id, "r1");

  auto orphan = store->RecordCopyIfMissing(ctx, Copy("c9", "ghost", "/x"));
  ASSERT_FALSE(orphan);
  EXPECT_THAT(orphan.error().Text(), HasSubstr("FOREIGN KEY"));
}

TEST_F(Runs, CopyStatusChanges) {
  AddRun(Run("r1", "p1", "f1", At(0)));
  AddCopy(Copy("ok", "r1", "/a", "", "ok"));
  AddCopy(Copy("pending", "r1", "/b", "", "pending"));
  AddCopy(Copy("failed", "r1", "/c", "", "failed"));

  ASSERT_TRUE(store->SetCopyStatus(ctx, "pending", "failed", "timeout", 1, 2));
  // Both calls add an attempt, whatever the status: 1 at insert, 2 after the failure, 3 after this
  // success. The size 9 * 2^33 = 77309411328 needs 64 bits.
  ASSERT_TRUE(store->SetCopyStatus(ctx, "pending", "ok", "", 3, int64_t{9} << 33));
  auto c = store->CopyByID(ctx, "pending");
  ASSERT_TRUE(c && *c);
  EXPECT_EQ((*c)->attempts, 3);
  EXPECT_EQ((*c)->status, "ok");
  EXPECT_EQ((*c)->files, 3);
  EXPECT_EQ((*c)->size_bytes, int64_t{9} << 33);
  EXPECT_GT((*c)->updated_at, At(0));
  auto missing = store->SetCopyStatus(ctx, "ghost", "ok", "", 0, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "копия ghost не найдена");

  // Blanks the time as well, so that a later write to this row would show in updated_at.
  Exec("UPDATE archive_copies SET status = 'pending', updated_at = '' WHERE id = 'pending'");
  // Only the copy in status ok is turned to failed. For the pending and failed copies and the
  // unknown id the call succeeds without recording the text.
  for (const char* id : {"ok", "pending", "failed", "ghost"}) {
    ASSERT_TRUE(store->MarkCopyFileMissing(ctx, id, "файл пропал")) << id;
  }
  auto copies = store->CopiesForRun(ctx, "r1");
  ASSERT_TRUE(copies);
  ASSERT_EQ(copies->size(), 3u);
  for (const domain::ArchiveCopy& cp : *copies) {
    SCOPED_TRACE(cp.id);
    if (cp.id == "ok") {
      EXPECT_EQ(cp.status, "failed");
      EXPECT_EQ(cp.error, "файл пропал");
      EXPECT_EQ(cp.attempts, 1);
    } else {
      EXPECT_NE(cp.error, "файл пропал");
    }
  }
  EXPECT_EQ(Text("SELECT updated_at FROM archive_copies WHERE id = 'pending'"), "");

  ASSERT_TRUE(store->DeleteCopy(ctx, "ok"));
  ASSERT_TRUE(store->DeleteCopy(ctx, "ok"));
  EXPECT_EQ(Count("archive_copies"), 2);
}

TEST_F(Runs, CopyListsAndQueueDeletes) {
  AddRun(Run("r1", "p1", "f1", At(0)));
  AddRun(Run("r2", "p1", "f2", At(1)));
  AddRun(Run("q", "p2", "q1", At(2)));
  AddCopy(Copy("c3", "r1", "/a", "s1", "pending", At(30)));
  AddCopy(Copy("c1", "r1", "/b", "s2", "failed", At(10)));
  AddCopy(Copy("c2", "r1", "/c", "", "ok", At(20)));
  AddCopy(Copy("c4", "r2", "/a", "s1", "failed", At(5)));
  AddCopy(Copy("c5", "q", "/a", "s1", "pending", At(1)));

  auto ids = [](const Result<std::vector<domain::ArchiveCopy>>& l) {
    std::vector<std::string> out;
    for (const auto& c : *l) out.push_back(c.id);
    return out;
  };
  EXPECT_THAT(ids(store->CopiesForRun(ctx, "r1")), ElementsAre("c1", "c2", "c3"));
  EXPECT_THAT(ids(store->CopiesForStorage(ctx, "p1", "s1")), ElementsAre("c4", "c3"));

  // Pending here covers failed copies as well, oldest first across the project's runs: c4 at 5, c1
  // at 10, c3 at 30. c2 is ok and c5 belongs to p2.
  auto pending = store->PendingCopiesForProject(ctx, "p1");
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 3u);
  EXPECT_EQ((*pending)[0],
            (PendingCopySummary{"c4", "r2", "s1", "f2", "B", "/w/P/0_bk_P/r2.zip", "/a", "failed", "", 1, At(5)}));
  EXPECT_EQ((*pending)[1].copy_id, "c1");
  EXPECT_EQ((*pending)[2].copy_id, "c3");

  // c3 and c4 go, being unfinished copies of p1 on s1; c5 uses the same storage id in another
  // project and stays. The call for the whole project then finds just c1.
  EXPECT_EQ(store->DeletePendingCopiesForStorage(ctx, "p1", "s1"), 2);
  EXPECT_EQ(store->DeletePendingCopiesForProject(ctx, "p1"), 1);
  EXPECT_EQ(store->DeletePendingCopiesForProject(ctx, "p1"), 0);
  EXPECT_THAT(ids(store->CopiesForRun(ctx, "r1")), ElementsAre("c2"));
  EXPECT_EQ(Count("archive_copies"), 2);  // c2 and the other project's c5
}

TEST_F(Runs, IdListsOfAnyLength) {
  EXPECT_TRUE(store->CopiesForRuns(ctx, {})->empty());
  EXPECT_TRUE(store->HubStagesForRuns(ctx, {})->empty());

  std::vector<std::string> ids;
  {
    auto tx = StoreTestHelper::DbOf(*store).Begin(ctx);
    ASSERT_TRUE(tx);
    // 2000 ids are more than some SQLite builds let one statement bind, so the lookups below must
    // cope with lists past that limit.
    for (int i = 0; i < 2000; ++i) {
      std::string id = fmt::format("r{:04}", i);
      ids.push_back(id);
      ASSERT_TRUE(
          tx->conn().Exec("INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, level, "
                          "archive_path, manifest_path, created_at) VALUES (?, 'p1', 'f1', 'b', 'ok', 'normal', "
                          "'', '', '')",
                          {id}));
      // Two copies per run, the later one inserted first.
      for (int k : {2, 1}) {
        ASSERT_TRUE(
            tx->conn().Exec("INSERT INTO archive_copies (id, run_id, dest, status, created_at, updated_at) "
                            "VALUES (?, ?, ?, 'ok', ?, '')",
                            {fmt::format("{}-c{}", id, k), id, fmt::format("/s{}", k), At(k)}));
      }
      if (i % 2 == 0) {
        // No column list, so the values must follow the table's order: run, machine, storage,
        // time. Even numbers alone get a row, 1000 in all.
        ASSERT_TRUE(tx->conn().Exec("INSERT INTO hub_stagings VALUES (?, 'm2', 's1', ?)", {id, At(i)}));
      }
    }
    ASSERT_TRUE(tx->Commit());
  }
  ids.push_back("r0007");  // duplicates are harmless
  ids.push_back("ghost");

  auto copies = store->CopiesForRuns(ctx, ids);
  ASSERT_TRUE(copies) << copies.error().Text();
  EXPECT_EQ(copies->size(), 2000u);
  EXPECT_FALSE(copies->contains("ghost"));
  const auto& r7 = copies->at("r0007");
  // r0007 was asked for twice, yet its copies are not listed twice.
  ASSERT_EQ(r7.size(), 2u);
  EXPECT_EQ(r7[0].id, "r0007-c1");
  EXPECT_EQ(r7[1].id, "r0007-c2");
  EXPECT_EQ(copies->at("r1999").size(), 2u);

  auto stages = store->HubStagesForRuns(ctx, ids);
  ASSERT_TRUE(stages) << stages.error().Text();
  EXPECT_EQ(stages->size(), 1000u);
  EXPECT_EQ(stages->at("r1998"), (domain::HubStage{"r1998", "m2", "s1", At(1998)}));
  EXPECT_FALSE(stages->contains("r1999"));

  // Of the ids, those that are runs of the project; another project's run is not.
  ids.push_back("q-run");
  AddRun(Run("q-run", "p2", "q1", At(5)));
  auto own = store->ProjectRunIDsAmong(ctx, "p1", ids);
  ASSERT_TRUE(own) << own.error().Text();
  // A set of distinct ids: the repeated r0007 counts once, and ghost and q-run drop out.
  EXPECT_EQ(own->size(), 2000u);
  EXPECT_TRUE(own->contains("r1999"));
  EXPECT_FALSE(own->contains("q-run"));
  EXPECT_FALSE(own->contains("ghost"));
  EXPECT_EQ(store->ProjectRunIDsAmong(ctx, "p2", ids).value(), (std::set<std::string>{"q-run"}));
  EXPECT_TRUE(store->ProjectRunIDsAmong(ctx, "p1", {})->empty());
}

TEST_F(Runs, HubStageUpsertsOnTheRun) {
  // No run r1 exists; hub_stagings has no foreign key to archive_runs, so the row is accepted. The
  // second call for the same run replaces machine and storage instead of adding a row.
  ASSERT_TRUE(store->RecordHubStage(ctx, "r1", "m2", "s1"));
  ASSERT_TRUE(store->RecordHubStage(ctx, "r1", "m3", "s2"));
  auto got = store->HubStagesForRuns(ctx, {"r1"});
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ(got->at("r1").target_machine, "m3");
  EXPECT_EQ(got->at("r1").storage_id, "s2");
  EXPECT_FALSE(got->at("r1").created_at.IsZero());
}

TEST_F(Runs, Deletes) {
  AddRun(Run("r1", "p1", "f1", At(0)));
  AddCopy(Copy("c1", "r1", "/a"));
  AddCopy(Copy("c2", "r1", "/b"));
  ASSERT_TRUE(store->RecordHubStage(ctx, "r1", "m2", "s1"));

  EXPECT_EQ(store->DeleteArchiveRun(ctx, "ghost"), false);
  EXPECT_EQ(store->DeleteArchiveRun(ctx, "r1"), true);
  EXPECT_EQ(Count("archive_runs"), 0);
  EXPECT_EQ(Count("archive_copies"), 0);
  // The copies went with the run by cascade, but the staging row stays behind, since no key ties
  // it to the run.
  EXPECT_EQ(Count("hub_stagings"), 1);

  AddRun(Run("r2", "p1", "f1", At(0)));
  AddFolder("f3", "p1", "C");
  // f1 is kept because r2 uses it, and ghost is not counted, which leaves f2 and f3. The pair
  // holds the count first and the outcome second.
  auto folders = store->DeleteProjectFoldersWithoutRuns(ctx, {"f1", "f2", "f3", "ghost"});
  EXPECT_TRUE(folders.second);
  EXPECT_EQ(folders.first, 2);
  EXPECT_EQ(Text("SELECT group_concat(id) FROM project_folders WHERE project_id = 'p1'"), "f1");

  // r2 still blocks p1. p2 has a folder and a location but no run, so it goes; asking again
  // returns false, not an error.
  EXPECT_EQ(store->DeleteProjectWithoutRuns(ctx, "p1"), false);
  EXPECT_EQ(store->DeleteProjectWithoutRuns(ctx, "p2"), true);
  EXPECT_EQ(store->DeleteProjectWithoutRuns(ctx, "p2"), false);
  EXPECT_EQ(Count("projects"), 1);
}

TEST_F(Runs, DeleteProjectCascades) {
  AddRun(Run("r1", "p1", "f1", At(0)));
  AddCopy(Copy("c1", "r1", "/a", "s1"));
  ASSERT_TRUE(store->RecordHubStage(ctx, "r1", "m2", "s1"));
  ASSERT_TRUE(store->SetProjectPolicy(ctx, "p1", {}));
  ASSERT_TRUE(store->AddTrashRule(ctx, {"t1", "p1", "ignore", "dir", "bin", "", "", 0, true, false, At(0), At(0)}));
  domain::WindowState w;
  w.project_id = "p1";
  w.machine_id = "m1";
  ASSERT_TRUE(store->SaveWindowState(ctx, w));
  Exec("INSERT INTO layout_entries (project_id, role) VALUES ('p1', 'project')");
  Exec(
      "INSERT INTO project_storages (id, project_id, label, path, created_at, updated_at) "
      "VALUES ('s1', 'p1', 'USB', '/mnt/usb', '', '')");
  // storage_archives has no project_id; its row falls with project p1 through storage s1.
  Exec(
      "INSERT INTO storage_archives (storage_id, run_id, name, rel_path, seen_at) "
      "VALUES ('s1', 'r1', 'n', 'n', '')");
  Exec(
      "INSERT INTO pending_receives (id, project_id, run_id, status, created_at, updated_at) "
      "VALUES ('pr', 'p1', 'r9', 'pending', '', '')");

  ASSERT_TRUE(store->DeleteProject(ctx, "p1"));
  ASSERT_TRUE(store->DeleteProject(ctx, "p1"));
  for (const char* table : {"project_locations", "project_folders", "layout_entries", "project_windows", "archive_runs",
                            "project_storages", "trash_rules", "project_policies", "pending_receives"}) {
    EXPECT_EQ(Text(fmt::format("SELECT COUNT(*) FROM {} WHERE project_id = 'p1'", table)), "0") << table;
  }
  EXPECT_EQ(Count("archive_copies"), 0);
  EXPECT_EQ(Count("storage_archives"), 0);
  EXPECT_EQ(Count("project_locations"), 1);  // the other project's
  EXPECT_EQ(Count("hub_stagings"), 1);       // not referenced by a key
}

}  // namespace
}  // namespace zandoric::store
