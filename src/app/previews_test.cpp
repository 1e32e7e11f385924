/*
 * Runs both previews against a real workspace directory and store, and compares whole results: the
 * exact exclusion rows, the part counts and the error texts. The Previews fixture adds folder
 * records to the project made by MakeProject and flattens exclusions into strings for matching.
 * The cases cover the row rules, a volume without a recycle bin, the warning threshold, folders
 * that fail to plan and a call cancelled midway. The cancellation case uses inotify to time the
 * cancel by the file being opened rather than by a delay, which makes it Linux-only.
 */
#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/testutil/archive_fixture.h"
#include "base/json.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using testlib::ArchiveTest;

// Repeatable pseudo-random bytes: the same seed gives the same content. The unsigned state wraps
// by definition, and the top byte is used because the low bits of such a generator repeat after
// short cycles.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return s;
}

class Previews : public ArchiveTest {
 protected:
  // Writes only the store record under project p1; a test that needs the directory must create it
  // itself. A deselected folder gets a second, explicit write, so the tests don't lean on the
  // upsert to save that flag.
  void Folder(const std::string& id, const std::string& rel, bool selected, const std::string& state) {
    domain::ProjectFolder f;
    f.id = id;
    f.project_id = "p1";
    f.rel_path = rel;
    f.name = fs::path(rel).filename().string();
    f.state = state;
    f.archive_selected = selected;
    f.markers = std::vector<std::string>{};
    f.last_seen = Time::Now();
    ASSERT_TRUE(store->UpsertProjectFolders(ctx, "p1", {f}));
    if (!selected) {
      ASSERT_TRUE(store->SetProjectFolderArchiveSelected(ctx, "p1", id, false));
    }
  }
  // Formats a row as folder|path|dir|reason. A file leaves the third field empty, as in
  // "A|a.tmp||delete".
  std::vector<std::string> Lines(const std::vector<ArchiveExclusion>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) {
      out.push_back(e.folder + "|" + e.path + "|" + (e.dir ? "dir" : "") + "|" + e.reason);
    }
    return out;
  }
};

// Pins each row rule by presence or absence. D (missing) and E (legacy) give no row, and neither
// does B, which is selected in the profile but not asked for in this request.
TEST_F(Previews, ExclusionPreviewGoldenList) {
  MakeProject({"A", "B"});
  Folder("f-C", "C", false, "active");
  Folder("f-D", "D", false, "missing");
  Folder("f-E", "E", false, "legacy");
  Folder("f-F", "docs/F", false, "active");
  const fs::path w(ws);
  // Only Extra and trash_new should surface as "profile" here. 0_bk_Line7 has none of the skipped
  // prefixes and belongs to no registered folder, so it is the archive folder check that must drop
  // it.
  for (const char* d : {"C", "docs/F", "Extra", "trash_new", "TRASH_old", "_Zandoric_x", ".hidden", "0_bk_Line7"}) {
    fs::create_directories(w / d);
  }
  testutil::WriteFile(w / "readme.txt", "r");
  testutil::WriteFile(w / "A" / "a.tmp", "t");
  testutil::WriteFile(w / "A" / "keep.tmp", "k");
  testutil::WriteFile(w / "A" / "x.log", "l");
  testutil::WriteFile(w / "A" / "sub" / "cache" / "c.bin", "c");
  // Matches *.tmp but sits in a quarantine, so the expected list has no row for it.
  testutil::WriteFile(w / "A" / "_Zandoric_quarantine" / "old" / "q.tmp", "q");
  domain::TrashRule rule;
  rule.id = "r1";
  rule.project_id = "p1";
  rule.action = "ignore";
  rule.target = "dir";
  // A directory rule yields one row for sub/cache itself, not one for c.bin inside it.
  rule.pattern = "cache";
  rule.enabled = true;
  rule.created_at = rule.updated_at = Time::Now();
  ASSERT_TRUE(store->AddTrashRule(ctx, rule));

  ArchiveOptions opts;
  // The lowercase reference must find folder A, just as *.LOG below must match x.log.
  opts.FolderRefs = {"a"};
  opts.TrashPatterns = {"*.tmp"};
  opts.TrashExclude = {"keep.tmp"};
  opts.IgnorePatterns = {"*.LOG"};
  auto list = app.Archives().PreviewArchiveExclusions(ctx, "Line7", opts);
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_THAT(Lines(*list),
              ElementsAre("|C|dir|unselected", "|Extra|dir|profile", "|docs/F|dir|unselected", "|readme.txt||profile",
                          "|trash_new|dir|profile", "A|a.tmp||delete", "A|sub/cache|dir|ignore", "A|x.log||ignore"));
  // Index 3 is readme.txt, a file: the key is left out rather than written as false.
  auto j = ToJson((*list)[3]);
  EXPECT_FALSE(j.contains("dir"));

  // Nothing but the stored ignore rule: no cleanup is planned.
  ArchiveOptions plain;
  plain.FolderRefs = {"A"};
  auto quiet = app.Archives().PreviewArchiveExclusions(ctx, "Line7", plain);
  ASSERT_TRUE(quiet) << quiet.error().Text();
  for (const auto& e : *quiet) EXPECT_NE(e.reason, "delete") << e.path;
}

TEST_F(Previews, NoRecycleBinMeansTheRunArchivesItsTrash) {
  MakeProject({"A"});
  testutil::WriteFile(fs::path(ws) / "A" / "a.tmp", "t");
  // Replaces the policy lookup, so the result doesn't depend on the file system the test runs on.
  app.Core().RecyclePolicyOf = [](const fs::path&) {
    fsops::RecyclePolicy p;
    p.reason = "файловая система: tmpfs";
    return p;
  };
  ArchiveOptions opts;
  opts.TrashPatterns = {"*.tmp"};
  auto skipped = app.Archives().PreviewArchiveExclusions(ctx, "Line7", opts);
  ASSERT_TRUE(skipped) << skipped.error().Text();
  // Without a bin a.tmp stays in the archive, so listing it as deleted would be wrong.
  EXPECT_THAT(Lines(*skipped), IsEmpty());

  // Keeping (or deleting) the quarantine needs no bin: the files do leave the archive.
  for (bool keep : {true, false}) {
    // Exactly one flag is set in each round, which shows that either is enough on its own.
    opts.TrashKeep = keep;
    opts.TrashDelete = !keep;
    auto moved = app.Archives().PreviewArchiveExclusions(ctx, "Line7", opts);
    ASSERT_TRUE(moved) << moved.error().Text();
    EXPECT_THAT(Lines(*moved), ElementsAre("A|a.tmp||delete"));
  }
}

TEST_F(Previews, PartsAboveTwentyWarn) {
  MakeProject({"P20", "P21"});
  for (int i = 0; i < 21; ++i) {
    // P20 gets 20 files and P21 gets 21. Their seeds (1 to 20 and 100 to 120) don't overlap, so no
    // two files are seeded alike.
    if (i < 20) testutil::WriteFile(fs::path(ws) / "P20" / fmt::format("f{:02}.bin", i), Noise(60000, i + 1));
    testutil::WriteFile(fs::path(ws) / "P21" / fmt::format("f{:02}.bin", i), Noise(60000, i + 100));
  }
  // Each noise file fills one part; the fixture's two small files share a part with one.
  ArchiveOptions opts;
  // One 60000-byte file fits into 65536 bytes and two (120000) don't, so the part count follows
  // the file count.
  opts.PartSize = 64 * 1024;
  opts.Level = "store";
  opts.IgnorePatterns = {"*.txt"};
  auto [batch, st] = app.Archives().PreviewParts(ctx, "Line7", opts);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_THAT(batch.folders, SizeIs(2));
  EXPECT_EQ(batch.folders[0].preview.parts, 20);
  EXPECT_EQ(batch.folders[1].preview.parts, 21);
  EXPECT_EQ(batch.total_parts, 41);
  // P20 sits exactly on the limit and must stay silent.
  EXPECT_THAT(batch.warnings, ElementsAre("P21: частей 21 — больше 20"));
  EXPECT_EQ(batch.part_size, 64 * 1024);
}

TEST_F(Previews, PartsPreviewFailures) {
  // Default options have no positive part size, and that error must win over the unknown project.
  auto [none, st0] = app.Archives().PreviewParts(ctx, "no such project", {});
  ASSERT_FALSE(st0);
  EXPECT_EQ(st0.error().Text(), "preview: размер части должен быть положительным");

  MakeProject({"A", "B"});
  // A is gone and B is empty: two different planning errors, each expected on its own entry while
  // the call as a whole succeeds.
  fs::remove_all(fs::path(ws) / "A");
  fs::remove_all(fs::path(ws) / "B");
  fs::create_directories(fs::path(ws) / "B");
  ArchiveOptions opts;
  opts.PartSize = 1 << 20;
  auto [batch, st] = app.Archives().PreviewParts(ctx, "Line7", opts);
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_THAT(batch.folders, SizeIs(2));
  EXPECT_THAT(batch.folders[0].error, ::testing::StartsWith("archive: источник не найден или не папка"));
  EXPECT_EQ(batch.folders[1].error, "archive: в папке нет файлов");
  EXPECT_EQ(batch.total_parts, 0);
  auto j = ToJson(batch);
  // Empty warnings vanish from the document, but zero counts must stay.
  EXPECT_FALSE(j.contains("warnings"));
  EXPECT_EQ(j["total_parts"], 0);
  EXPECT_EQ(j["folders"][0]["preview"]["parts"], 0);

  opts.Level = "turbo";
  auto [bad, st2] = app.Archives().PreviewParts(ctx, "Line7", opts);
  ASSERT_TRUE(st2);
  EXPECT_FALSE(bad.folders[0].error.empty());
}

TEST_F(Previews, CancelledPartsPreviewReturnsThePartialBatch) {
  MakeProject({"A", "B"});
  const fs::path big = fs::path(ws) / "A" / "big.bin";
  // Large enough that planning A should still be running when the cancel arrives. It has to be
  // written before the watch is added, since writing opens the file too and would cancel the call
  // early.
  testutil::WriteFile(big, Noise(32 << 20, 7));
  auto [cctx, cancel] = WithCancel(ctx);
  // The first open of the big file cancels the call: the plan of A is then under way, and B
  // is never planned.
  const int in = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(in, 0);
  ASSERT_GE(inotify_add_watch(in, big.c_str(), IN_OPEN), 0);
  // Blocks in read until the first open event, then cancels from outside the previewing thread.
  std::thread watcher([&] {
    char buf[4096];
    (void)!::read(in, buf, sizeof buf);
    cancel();
  });
  ArchiveOptions opts;
  opts.PartSize = 1 << 20;
  opts.Level = "fast";
  auto [batch, st] = app.Archives().PreviewParts(cctx, "Line7", opts);
  (void)testutil::ReadFile(big);  // frees the watcher should the plan never have opened it
  // The thread must end before its descriptor is closed and before the buffers and cancel function
  // it uses go out of scope.
  watcher.join();
  ::close(in);
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsError(st.error(), kErrCanceled));
  // A is present although its plan was cut short, because an entry is stored before the
  // cancellation check.
  ASSERT_THAT(batch.folders, SizeIs(1));
  EXPECT_EQ(batch.folders[0].folder.name, "A");
  EXPECT_EQ(batch.project.id, "p1");
}

}  // namespace
}  // namespace zandoric::app
