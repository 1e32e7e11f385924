/*
 * Runs the quarantine against real files in temporary folders, one behaviour per test: moving a
 * plan's items out, putting them back, deleting the run folder and sending it to a recycle
 * function. Most tests build a plan by hand, pass it to ApplyQuarantine and use the returned
 * record, then look at both the project and the run folder, since a correct result in one says
 * nothing of the other. Failures are brought about by a global rename hook that refuses chosen
 * paths. RestoreQuarantineDir is tested on run folders written directly to disk, because it works
 * without a record, and the path join on plain strings.
 */
#include "fsops/quarantine.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/json.h"
#include "platform/fs.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

namespace fs = std::filesystem;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

// Fails chosen renames for the length of one test.
class ScopedRenameHook {
 public:
  // The hook is global, so only one of these should be alive at a time. A return of 0 lets a
  // rename go ahead and an errno makes it fail; the destructor clears the hook even when an ASSERT
  // ends the test early.
  explicit ScopedRenameHook(platform::RenameHook h) { platform::SetRenameHookForTest(std::move(h)); }
  ~ScopedRenameHook() { platform::SetRenameHookForTest(nullptr); }
};

// Makes a plan without the planner. The sizes are those the test states and are summed as given,
// and the run folder is always "run1" directly under the project's quarantine root.
TrashPlan Plan(const fs::path& root, std::vector<TrashItem> items) {
  TrashPlan p;
  p.root = root;
  p.run_dir = root / "_Zandoric_quarantine" / "run1";
  p.items = std::move(items);
  for (const auto& i : p.items) p.total_bytes += i.size;
  return p;
}

// Looks at the name itself without following a link, so a link whose target is gone still counts
// as existing.
bool Exists(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

// A project with a folder item and a nested file item.
TrashPlan ObjAndPdb(const fs::path& root) {
  // The sizes in the plan follow from these contents: obj holds "aa" and "b", 2 + 1 = 3 bytes, and
  // x.pdb holds 3, making 6 in total. keep.exe is in no item, so bin itself has to stay in the
  // project.
  WriteFile(root / "obj" / "a.o", "aa");
  WriteFile(root / "obj" / "sub" / "b.o", "b");
  WriteFile(root / "bin" / "x.pdb", "pdb");
  WriteFile(root / "bin" / "keep.exe", "exe");
  return Plan(root, {{"bin/x.pdb", 3, false}, {"obj", 3, true}});
}

TEST(QuarantineTest, ApplyMovesAFolderByOneRename) {
  TempDir tmp;
  const fs::path root = tmp / "proj";
  const TrashPlan plan = ObjAndPdb(root);
  auto q = ApplyQuarantine(plan);
  ASSERT_TRUE(q) << q.error().Text();
  // Two items, not one for each file: the folder obj counts once, whatever it holds.
  EXPECT_EQ(q->items.size(), 2u);
  EXPECT_EQ(q->total_bytes, 6);
  EXPECT_FALSE(Exists(root / "obj"));
  EXPECT_EQ(ReadFile(plan.run_dir / "obj" / "sub" / "b.o"), "b");  // the folder, by one rename
  EXPECT_EQ(ReadFile(plan.run_dir / "bin" / "x.pdb"), "pdb");
  EXPECT_EQ(ReadFile(root / "bin" / "keep.exe"), "exe");
}

TEST(QuarantineTest, JsonForm) {
  TempDir tmp;
  const fs::path root = tmp / "proj";
  const TrashPlan plan = ObjAndPdb(root);
  auto q = ApplyQuarantine(plan);
  ASSERT_TRUE(q) << q.error().Text();
  const std::string json = JsonCompact(QuarantineToJson(*q));
  // The exact text is fixed because stored records have to stay readable. Items keep plan order,
  // and "dir" is written only for folders, so a reader must take a missing "dir" as false.
  EXPECT_EQ(
      json,
      R"({"root":")" + root.string() + R"(","run_dir":")" + plan.run_dir.string() +
          R"(","items":[{"rel_path":"bin/x.pdb","size":3},{"rel_path":"obj","size":3,"dir":true}],"total_bytes":6})");
  auto back = QuarantineFromJson(QuarantineToJson(*q));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->run_dir, plan.run_dir);
  ASSERT_EQ(back->items.size(), 2u);
  // The flag written for obj survives the round trip.
  EXPECT_TRUE(back->items[1].dir);
}

TEST(QuarantineTest, RestoreKeepsTheFoldersMadeForNestedItems) {
  TempDir tmp;
  const fs::path root = tmp / "proj";
  const TrashPlan plan = ObjAndPdb(root);
  auto q = ApplyQuarantine(plan);
  ASSERT_TRUE(q) << q.error().Text();
  // Restore is called a second time only to print the error if the first call failed; on success
  // the streamed part is not evaluated.
  ASSERT_TRUE(q->Restore()) << q->Restore().error().Text();
  EXPECT_EQ(ReadFile(root / "obj" / "a.o"), "aa");
  EXPECT_EQ(ReadFile(root / "bin" / "x.pdb"), "pdb");
  // The nested "bin" made for x.pdb keeps the run folder behind, empty of files.
  EXPECT_TRUE(fs::is_directory(plan.run_dir / "bin"));
  // Restore takes back the items and removes nothing it would have to guess about, so the caller
  // needs Delete to clear such folders.
  EXPECT_TRUE(fs::is_empty(plan.run_dir / "bin"));
}

TEST(QuarantineTest, RestoreOfTopLevelItemsLeavesNoQuarantine) {
  TempDir tmp;
  const fs::path root = tmp / "proj";
  ObjAndPdb(root);
  // The only item sits directly in the run folder, so no folder had to be made for it. Once it is
  // back the run folder is empty, and it goes together with the quarantine root.
  auto q = ApplyQuarantine(Plan(root, {{"obj", 3, true}}));
  ASSERT_TRUE(q);
  ASSERT_TRUE(q->Restore());
  EXPECT_EQ(ReadFile(root / "obj" / "sub" / "b.o"), "b");
  EXPECT_FALSE(Exists(root / "_Zandoric_quarantine"));
}

TEST(QuarantineTest, EmptyPlanCreatesNothing) {
  TempDir tmp;
  fs::create_directories(tmp / "p");
  auto q = ApplyQuarantine(Plan(tmp / "p", {}));
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->items.empty());
  EXPECT_FALSE(Exists(tmp / "p" / "_Zandoric_quarantine"));
  // Restoring the empty record succeeds although its run folder was never made.
  EXPECT_TRUE(q->Restore());
}

TEST(QuarantineTest, SecondOfThreeFailsFirstIsBackThirdUntouched) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  WriteFile(root / "a.tmp", "a");
  WriteFile(root / "b.tmp", "b");
  WriteFile(root / "c.tmp", "c");
  // Only the move out of b.tmp is refused. Moving a.tmp back starts from the run folder, so the
  // rollback is not hindered.
  ScopedRenameHook hook([&](const fs::path& from, const fs::path&) { return from == root / "b.tmp" ? EACCES : 0; });
  auto q = ApplyQuarantine(Plan(root, {{"a.tmp", 1, false}, {"b.tmp", 1, false}, {"c.tmp", 1, false}}));
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().Text().starts_with("trash: переместить b.tmp: rename ")) << q.error().Text();
  // A complete rollback must not carry the incomplete mark, as callers use it to learn that items
  // are still in the run folder.
  EXPECT_FALSE(IsError(q.error(), kErrQuarantineRollbackIncomplete));
  EXPECT_EQ(ReadFile(root / "a.tmp"), "a");
  EXPECT_EQ(ReadFile(root / "b.tmp"), "b");
  EXPECT_EQ(ReadFile(root / "c.tmp"), "c");
  // The run folder and the quarantine root made for this attempt are removed again as well.
  EXPECT_FALSE(Exists(root / "_Zandoric_quarantine"));
}

TEST(QuarantineTest, IncompleteRollbackIsReportedWithTheRunFolder) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  WriteFile(root / "a.tmp", "a");
  WriteFile(root / "b.tmp", "b");
  const TrashPlan plan = Plan(root, {{"a.tmp", 1, false}, {"b.tmp", 1, false}});
  // Two renames fail: b.tmp on its way out, which starts the rollback, and a.tmp on its way back,
  // which leaves that rollback unfinished.
  ScopedRenameHook hook([&](const fs::path& from, const fs::path&) {
    return from == root / "b.tmp" || from == plan.run_dir / "a.tmp" ? EIO : 0;
  });
  auto q = ApplyQuarantine(plan);
  ASSERT_FALSE(q);
  // The mark has to be found although the text starts with the failed move, so both errors travel
  // in the one returned.
  EXPECT_TRUE(IsError(q.error(), kErrQuarantineRollbackIncomplete));
  const std::string text = q.error().Text();
  EXPECT_TRUE(text.starts_with("trash: переместить b.tmp: ")) << text;
  // After the first error a new line gives the run folder and then each item's reason, so the
  // reader learns both what went wrong and where the file is now.
  EXPECT_NE(
      text.find("\ntrash: карантин возвращён не полностью: " + plan.run_dir.string() + ": trash: вернуть a.tmp: "),
      std::string::npos)
      << text;
  // Nothing is lost: the one item that could not go back is still in the run folder.
  EXPECT_EQ(ReadFile(plan.run_dir / "a.tmp"), "a");
  EXPECT_EQ(ReadFile(root / "b.tmp"), "b");
}

TEST(QuarantineTest, RestoreNeverOverwritesAnOccupiedPlace) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  WriteFile(root / "a.tmp", "a");
  WriteFile(root / "b.tmp", "b");
  WriteFile(root / "c.tmp", "c");
  const TrashPlan plan = Plan(root, {{"a.tmp", 1, false}, {"b.tmp", 1, false}, {"c.tmp", 1, false}});
  auto q = ApplyQuarantine(plan);
  ASSERT_TRUE(q);
  // b's place is taken before Restore starts, so the look ahead of the move can see it. c's place
  // is taken later, inside the hook.
  WriteFile(root / "b.tmp", "user's new b");
  {
    // c's place is taken between the look and the rename.
    ScopedRenameHook hook([&](const fs::path& from, const fs::path& to) {
      // The hook writes the file just before the rename and then returns 0, so the rename really
      // runs. Only a rename that itself refuses an existing target leaves the new c alone; an
      // earlier look cannot help here.
      if (from == plan.run_dir / "c.tmp") WriteFile(to, "user's new c");
      return 0;
    });
    auto r = q->Restore();
    ASSERT_FALSE(r);
    // c comes before b because items go back last first, and each failure gets its own line.
    EXPECT_EQ(r.error().Text(), "trash: место уже занято: " + (root / "c.tmp").string() +
                                    "\ntrash: место уже занято: " + (root / "b.tmp").string());
  }
  // a.tmp is tried after both failures and still goes back: one occupied place does not stop the
  // rest.
  EXPECT_EQ(ReadFile(root / "a.tmp"), "a");
  EXPECT_EQ(ReadFile(root / "b.tmp"), "user's new b");
  EXPECT_EQ(ReadFile(root / "c.tmp"), "user's new c");
  EXPECT_EQ(ReadFile(plan.run_dir / "b.tmp"), "b");
  EXPECT_EQ(ReadFile(plan.run_dir / "c.tmp"), "c");
}

TEST(QuarantineTest, LinksMoveAsLinksAndDeleteNeverFollowsThem) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  WriteFile(tmp / "outside" / "precious.txt", "keep me");
  WriteFile(root / "gen" / "a.o", "a");
  // One link lies inside a folder item and the other is an item itself, so both the rename of a
  // folder and that of a single link are covered.
  fs::create_symlink(tmp / "outside", root / "gen" / "ext");
  fs::create_symlink(tmp / "outside" / "precious.txt", root / "link.tmp");
  const TrashPlan plan = Plan(root, {{"gen", 1, true}, {"link.tmp", 10, false}});

  auto q = ApplyQuarantine(plan);
  ASSERT_TRUE(q) << q.error().Text();
  EXPECT_TRUE(fs::is_symlink(plan.run_dir / "gen" / "ext"));
  EXPECT_TRUE(fs::is_symlink(plan.run_dir / "link.tmp"));
  EXPECT_EQ(ReadFile(tmp / "outside" / "precious.txt"), "keep me");

  // Removing the run folder must unlink gen/ext itself. Walking through it would delete
  // precious.txt, which is checked afterwards.
  ASSERT_TRUE(q->Delete()) << q->Delete().error().Text();
  EXPECT_FALSE(Exists(root / "_Zandoric_quarantine"));
  EXPECT_EQ(ReadFile(tmp / "outside" / "precious.txt"), "keep me");
  // A run folder that is already gone is no error, and an empty root still goes.
  fs::create_directories(root / "_Zandoric_quarantine");
  EXPECT_TRUE(q->Delete());
  EXPECT_FALSE(Exists(root / "_Zandoric_quarantine"));
}

TEST(QuarantineTest, DeleteRemovesOnlyARunFolderOfItsProject) {
  TempDir tmp;
  WriteFile(tmp / "p" / "docs" / "keep.txt", "k");
  // The first two are a folder of the project and the project itself. The third has the quarantine
  // root as its parent when read as text, yet ".." leads back to the project, so comparing parents
  // alone would let it through.
  for (const fs::path& runDir : {tmp / "p" / "docs", tmp / "p", tmp / "p" / "_Zandoric_quarantine" / ".."}) {
    // The record is written by hand, as one read from a damaged or edited report might be; no
    // quarantine was ever made here.
    const Quarantine q{tmp / "p", runDir, {{"x", 1, false}}, 1};
    auto r = q.Delete();
    ASSERT_FALSE(r) << runDir;
    EXPECT_EQ(r.error().Text(), "trash: карантин вне папки проекта: " + runDir.string());
  }
  EXPECT_EQ(ReadFile(tmp / "p" / "docs" / "keep.txt"), "k");
}

TEST(QuarantineTest, ItemsBehindALinkAreRefused) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  WriteFile(tmp / "outside" / "x.o", "outside");
  fs::create_directories(root);
  fs::create_symlink(tmp / "outside", root / "gen");
  // The item's path passes through the link gen. Moving it would take a file from outside the
  // project, so the move is refused and the folders made for it are removed.
  auto q = ApplyQuarantine(Plan(root, {{"gen/x.o", 7, false}}));
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().Text().starts_with("trash: переместить gen/x.o: ")) << q.error().Text();
  EXPECT_EQ(ReadFile(tmp / "outside" / "x.o"), "outside");
  EXPECT_FALSE(Exists(root / "_Zandoric_quarantine"));  // no empty folders left behind
}

TEST(QuarantineTest, ALinkedQuarantineRootIsNeverUsed) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  WriteFile(root / "a.tmp", "a");
  fs::create_directories(tmp / "elsewhere");
  fs::create_symlink(tmp / "elsewhere", root / "_Zandoric_quarantine");
  auto viaRoot = ApplyQuarantine(Plan(root, {{"a.tmp", 1, false}}));
  ASSERT_FALSE(viaRoot);
  // The refusal comes while the quarantine's folders are being made, before any item is touched.
  EXPECT_TRUE(viaRoot.error().Text().starts_with("trash: создать карантин: ")) << viaRoot.error().Text();
  EXPECT_EQ(ReadFile(root / "a.tmp"), "a");
  // An empty folder proves that not even a run folder was created through the link.
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  // Restoring from disk refuses the same link, though run1 does not exist behind it.
  auto restore = RestoreQuarantineDir(root, root / "_Zandoric_quarantine" / "run1");
  ASSERT_FALSE(restore);
  EXPECT_TRUE(restore.error().Text().starts_with("trash: проверить карантин: ")) << restore.error().Text();
}

TEST(QuarantineTest, RecycleWithoutItemsMakesNoCall) {
  int calls = 0;
  fs::path sent;
  const RecycleFunc fake = [&](const Context&, const fs::path& p) -> Result<RecycleInfo> {
    ++calls;
    sent = p;
    // The fourth value, 2, is the one read back below as items_after, which shows that the
    // function's answer is passed on unchanged.
    return RecycleInfo{p.string(), "/", 1, 2, 10, 20};
  };
  // With no items Recycle returns an empty result before it calls the function. The test creates
  // none of these paths.
  Quarantine empty{"/p", "/p/_Zandoric_quarantine/r", {}, 0};
  auto none = empty.Recycle(Context::Background(), fake);
  ASSERT_TRUE(none);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(none->path, "");

  Quarantine one{"/p", "/p/_Zandoric_quarantine/r", {{"a", 1, false}}, 1};
  auto info = one.Recycle(Context::Background(), fake);
  ASSERT_TRUE(info);
  EXPECT_EQ(calls, 1);
  // The whole run folder is sent in one call, not its items one by one.
  EXPECT_EQ(sent, fs::path("/p/_Zandoric_quarantine/r"));
  EXPECT_EQ(info->items_after, 2);
}

TEST(RestoreQuarantineDirTest, AllOrNothing) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  const fs::path run = root / "_Zandoric_quarantine" / "r7";
  // No Quarantine record exists for this folder. RestoreQuarantineDir has to find the items by
  // reading what is there.
  WriteFile(run / "a.tmp", "a");
  WriteFile(run / "bin" / "x.pdb", "x");
  WriteFile(run / "bin" / "y.pdb", "y");
  fs::create_directories(run / "emptydir");
  WriteFile(root / "bin" / "y.pdb", "user's y");

  // One occupied place: nothing moves.
  auto occ = RestoreQuarantineDir(root, run);
  ASSERT_FALSE(occ);
  EXPECT_EQ(occ.error().Text(),
            "trash: проверить карантин: trash: место уже занято: " + (root / "bin" / "y.pdb").string());
  // a.tmp had a free place, yet it stays: all places are looked at before the first move.
  EXPECT_EQ(ReadFile(run / "a.tmp"), "a");
  EXPECT_FALSE(Exists(root / "a.tmp"));
  EXPECT_EQ(ReadFile(root / "bin" / "y.pdb"), "user's y");

  // A place taken by a non-folder on the way counts as occupied too.
  fs::remove(root / "bin" / "y.pdb");
  fs::remove(root / "bin");
  // Replacing the folder bin by a link makes the way to both .pdb files unusable. The error names
  // the link itself, not the file that would lie behind it.
  fs::create_symlink(tmp.path(), root / "bin");
  auto viaLink = RestoreQuarantineDir(root, run);
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().Text(), "trash: проверить карантин: trash: место уже занято: " + (root / "bin").string());
  fs::remove(root / "bin");

  // A failure midway rolls the done moves back into the run folder.
  {
    // Only the move out of the run folder is refused for y.pdb. Moves back start under the
    // project, so the rollback can finish.
    ScopedRenameHook hook(
        [&](const fs::path& from, const fs::path&) { return from == run / "bin" / "y.pdb" ? EIO : 0; });
    auto mid = RestoreQuarantineDir(root, run);
    ASSERT_FALSE(mid);
    EXPECT_TRUE(mid.error().Text().starts_with("trash: вернуть bin/y.pdb: ")) << mid.error().Text();
  }
  EXPECT_EQ(ReadFile(run / "a.tmp"), "a");
  EXPECT_EQ(ReadFile(run / "bin" / "x.pdb"), "x");
  EXPECT_FALSE(Exists(root / "a.tmp"));
  EXPECT_FALSE(Exists(root / "bin" / "x.pdb"));

  // A project path with a trailing slash must be taken as the same project when the run folder's
  // place is checked.
  ASSERT_TRUE(RestoreQuarantineDir(root.string() + "/", run));
  EXPECT_EQ(ReadFile(root / "a.tmp"), "a");
  EXPECT_EQ(ReadFile(root / "bin" / "y.pdb"), "y");
  EXPECT_FALSE(Exists(root / "emptydir"));  // only files go back
  // The leftover bin and emptydir folders are cleared here once no file remains, unlike
  // Quarantine::Restore, which keeps the folders made for nested items.
  EXPECT_FALSE(Exists(root / "_Zandoric_quarantine"));
}

// A file whose place already holds its very bytes (put back by hand, say) is no reason to
// refuse the rest: it is skipped, left in the run folder and reported. A link there, even to
// the same bytes, is not the file.
TEST(RestoreQuarantineDirTest, AFileAlreadyBackIsSkippedAndReported) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  const fs::path run = root / "_Zandoric_quarantine" / "r8";
  WriteFile(run / "a.tmp", "a");
  WriteFile(run / "bin" / "x.pdb", "x");
  WriteFile(root / "bin" / "x.pdb", "x");
  WriteFile(tmp / "same", "a");
  // The link leads to the same single byte "a" that is quarantined. Comparing contents through it
  // would wrongly count the file as already back.
  fs::create_symlink(tmp / "same", root / "a.tmp");
  auto viaLink = RestoreQuarantineDir(root, run);
  ASSERT_FALSE(viaLink);
  EXPECT_EQ(viaLink.error().Text(), "trash: проверить карантин: trash: место уже занято: " + (root / "a.tmp").string());
  fs::remove(root / "a.tmp");

  auto r = RestoreQuarantineDir(root, run);
  ASSERT_TRUE(r) << r.error().Text();
  // The two lists do not overlap: a.tmp was moved, x.pdb was found in place. Names are relative to
  // the run folder.
  EXPECT_EQ(r->restored, std::vector<std::string>{"a.tmp"});
  EXPECT_EQ(r->in_place, std::vector<std::string>{"bin/x.pdb"});
  EXPECT_EQ(ReadFile(root / "a.tmp"), "a");
  EXPECT_EQ(ReadFile(root / "bin" / "x.pdb"), "x");
  // The skipped copy is not deleted, so the run folder stays as well.
  EXPECT_EQ(ReadFile(run / "bin" / "x.pdb"), "x");
}

TEST(RestoreQuarantineDirTest, RunFolderMustSitInTheProjectsQuarantineRoot) {
  TempDir tmp;
  const fs::path root = tmp / "p";
  // In turn: the root's name in other letter case, another folder name, the quarantine root
  // itself, another project's run folder, and a folder one level too deep.
  for (const fs::path& bad :
       {root / "_zandoric_quarantine" / "r", root / "other" / "r", root / "_Zandoric_quarantine",
        tmp / "q" / "_Zandoric_quarantine" / "r", root / "_Zandoric_quarantine" / "r" / "deeper"}) {
    // Each folder really exists, so the refusal is due to its place and not to its absence.
    fs::create_directories(bad);
    auto r = RestoreQuarantineDir(root, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), "trash: карантин вне папки проекта: " + bad.string());
  }
}

TEST(TrashSafeJoinTest, Table) {
  const fs::path root = "/proj";
  // Refused are paths that climb out, such as a/../../x, which comes down to ../x, absolute ones,
  // and those that end at the project itself, like "a/..". Accepting the last kind would make the
  // whole project an item.
  for (const char* bad : {"../x", "a/../../x", "/etc/passwd", ".", "", "..", "a/.."}) {
    auto r = TrashSafeJoin(root, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Text(), std::string("trash: путь вне проекта: \"") + bad + "\"");
  }
  // A ".." that stays inside is resolved, not refused: a/../b is b. Below, the leading "./", the
  // doubled slash and the trailing one are dropped. /proj is never created, so the join works on
  // the text alone.
  EXPECT_EQ(*TrashSafeJoin(root, "a/../b"), fs::path("/proj/b"));
  EXPECT_EQ(*TrashSafeJoin(root, "./a//c/"), fs::path("/proj/a/c"));
}

}  // namespace
}  // namespace zandoric::fsops
