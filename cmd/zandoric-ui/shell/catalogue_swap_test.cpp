/*
 * Checks naming, pruning and temporary folders on real files in a scratch directory, mostly by
 * reading directory listings back. A restore that died is produced by running the disabled child
 * test in a process of its own, which kills itself and leaves its folder behind with the lock
 * released by the system.
 */
#include "cmd/zandoric-ui/shell/catalogue_swap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "testing/testutil.h"

namespace zandoric::ui {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Sorted because directory iteration has no defined order, while ElementsAre compares by position.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

Time At(int64_t unix_seconds) { return Time::FromUnix(unix_seconds); }

class CatalogueAsideTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data_); }
  // Must stay first: data_ and db_ are built from it, and members are initialised in order of
  // declaration.
  testutil::TempDir tmp_;
  fs::path data_ = tmp_ / "data";
  fs::path db_ = data_ / "zandoric.db";
};

TEST_F(CatalogueAsideTest, ATakenNameGetsTheNextCounterInOrder) {
  const Time t = At(1741172829);  // 2025-03-05 11:07:09 UTC
  EXPECT_EQ(asidePrefix(db_, t), db_.string() + ".bak-20250305_110709");
  EXPECT_EQ(*uniqueAsideName(db_, t), db_.string() + ".bak-20250305_110709");
  testutil::WriteFile(db_.string() + ".bak-20250305_110709", "");
  EXPECT_EQ(*uniqueAsideName(db_, t), db_.string() + ".bak-20250305_110709-002");
  // A side file left by an older program holds its name too.
  testutil::WriteFile(db_.string() + ".bak-20250305_110709-002-wal", "");
  // The plain name counts as 1 and the stripped side file as 2, so 3 is next.
  EXPECT_EQ(*uniqueAsideName(db_, t), db_.string() + ".bak-20250305_110709-003");
  // A gap the pruning left is never filled: the new name stays the newest.
  fs::remove(db_.string() + ".bak-20250305_110709");
  // The side file still holds 2, although the plain name is free again.
  EXPECT_EQ(*uniqueAsideName(db_, t), db_.string() + ".bak-20250305_110709-003");
  // Byte order is the order of the restores.
  EXPECT_LT(db_.string() + ".bak-20250305_110709", db_.string() + ".bak-20250305_110709-002");
  // The seconds decide before the counter is reached: "09" is below "10".
  EXPECT_LT(db_.string() + ".bak-20250305_110709-999", db_.string() + ".bak-20250305_110710");
}

TEST_F(CatalogueAsideTest, PruningKeepsTheNewestAndTouchesNothingElse) {
  // Twelve copies, for the seconds 11:07:09 to 11:07:20.
  for (int i = 0; i < 12; ++i) testutil::WriteFile(asidePrefix(db_, At(1741172829 + i)), "x");
  testutil::WriteFile(asidePrefix(db_, At(1741172829 + 11)) + "-002", "x");
  testutil::WriteFile(asidePrefix(db_, At(1741172829)) + "-wal", "x");
  for (const char* other : {"zandoric.db", "zandoric.db.bak-note", "zandoric.db.bak-20250305_1107", "ui.json"}) {
    testutil::WriteFile(data_ / other, "x");
  }
  pruneAsideCopies(db_, 3);
  // The three kept are :20-002, :20 and :19. The side file of :09 went with its copy, while
  // "bak-note" and the stamp without seconds do not have the aside form.
  EXPECT_THAT(Names(data_), ElementsAre("ui.json", "zandoric.db", "zandoric.db.bak-20250305_1107",
                                        "zandoric.db.bak-20250305_110719", "zandoric.db.bak-20250305_110720",
                                        "zandoric.db.bak-20250305_110720-002", "zandoric.db.bak-note"));
}

// ---- The restore's temporary folder ----

TEST(CatalogueAsideChild, DISABLED_KilledWithATemporaryFolder) {
  // The parent test passes the folder in the environment; the DISABLED_ prefix keeps this body out
  // of ordinary runs.
  auto t = RestoreTemp::Create(std::getenv("RESTORE_DATA"));
  ASSERT_TRUE(t) << t.error().Text();
  // SIGKILL cannot be caught, so ~RestoreTemp does not run and this content stays on disk.
  testutil::WriteFile(t->path() / "zandoric.db", "part of a catalogue");
  ::raise(SIGKILL);
}

TEST_F(CatalogueAsideTest, TheSweepTakesADeadRestoresFolderAndLeavesALiveOne) {
  auto r = testutil::RunProcess(testutil::ChildTest("CatalogueAsideChild.DISABLED_KilledWithATemporaryFolder"),
                                std::nullopt, {"RESTORE_DATA=" + data_.string()});
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.stdout;
  // Proves the child left its folder; without one the sweep below would show nothing.
  ASSERT_EQ(Names(data_).size(), 1u);
  auto live = RestoreTemp::Create(data_);
  ASSERT_TRUE(live);
  // A folder without a lock file of a moment ago may be a restore about to lock it.
  fs::create_directory(data_ / ".restore-young");
  sweepRestoreTemps(data_);
  // The dead folder is gone; the young one was spared by its age, the live one by its lock.
  EXPECT_THAT(Names(data_), UnorderedElementsAre(".restore-young", live->path().filename().string()));
  // Copied before the move, which empties the path in live.
  const fs::path kept = live->path();
  { RestoreTemp gone = std::move(*live); }
  // The new owner removed the folder at the closing brace; the moved-from object must not matter.
  EXPECT_FALSE(fs::exists(kept));
}

}  // namespace
}  // namespace zandoric::ui
