#include "cmd/zandoric-ui/shell/catalogue_swap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/fs.h"
#include "testing/testutil.h"

namespace zandoric::ui {
namespace {
namespace fs = std::filesystem;
using ::testing::ElementsAre;

std::string Sql(const fs::path& db, const std::string& sql) {
  auto r = testutil::RunProcess({"sqlite3", db.string(), sql});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  return r.stdout;
}

// A catalogue whose one row tells which it is.
void MakeCatalogue(const fs::path& db, const std::string& marker) {
  Sql(db, "PRAGMA journal_mode=WAL; CREATE TABLE m(v TEXT); INSERT INTO m VALUES('" + marker + "');");
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class CatalogueSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(restore_);
    MakeCatalogue(db_, "old");
    MakeCatalogue(restore_ / "zandoric.db", "new");
  }
  void TearDown() override { platform::SetRenameHookForTest(nullptr); }

  testutil::TempDir tmp_;
  fs::path data_ = tmp_ / "data";
  fs::path db_ = data_ / "zandoric.db";
  fs::path restore_ = data_ / ".restore-x";
  std::string prefix_ = db_.string() + ".bak-20250305_110709";
};

TEST_F(CatalogueSwapTest, TheOldCatalogueStaysAsideAndTheNewOneTakesThePath) {
  EXPECT_EQ(asidePrefix(db_, Time::FromUnix(1741172829)), prefix_);
  auto moves = moveDBFiles(db_, prefix_);
  ASSERT_TRUE(moves) << moves.error().Text();
  ASSERT_EQ(moves->size(), 1u);
  EXPECT_TRUE((*moves)[0].linked);
  EXPECT_EQ(Sql(db_, "SELECT v FROM m"), "old\n");  // the path kept its catalogue
  ASSERT_TRUE(commitDBFile(restore_ / "zandoric.db", db_));
  EXPECT_EQ(Sql(db_, "SELECT v FROM m"), "new\n");
  EXPECT_EQ(Sql(prefix_, "PRAGMA integrity_check; SELECT v FROM m"), "ok\nold\n");
  EXPECT_TRUE(Names(restore_).empty());
}

TEST_F(CatalogueSwapTest, SideFilesMoveToo) {
  testutil::WriteFile(db_.string() + "-wal", "");
  testutil::WriteFile(db_.string() + "-shm", "");
  auto moves = moveDBFiles(db_, prefix_);
  ASSERT_TRUE(moves) << moves.error().Text();
  std::vector<std::string> to;
  for (const auto& m : *moves) to.push_back(m.to);
  EXPECT_THAT(to, ElementsAre(prefix_, prefix_ + "-wal", prefix_ + "-shm"));
  EXPECT_THAT(Names(data_), ElementsAre(".restore-x", "zandoric.db", "zandoric.db.bak-20250305_110709",
                                        "zandoric.db.bak-20250305_110709-shm", "zandoric.db.bak-20250305_110709-wal"));
}

TEST_F(CatalogueSwapTest, AFailedMovePutsEverythingBack) {
  testutil::WriteFile(db_.string() + "-wal", "w");
  testutil::WriteFile(db_.string() + "-shm", "s");
  platform::SetRenameHookForTest([](const fs::path& from, const fs::path&) {
    return from.string().ends_with("-shm") ? EIO : 0;
  });
  auto moves = moveDBFiles(db_, prefix_);
  ASSERT_FALSE(moves);
  EXPECT_TRUE(moves.error().Text().starts_with("перенос базы: rename ")) << moves.error().Text();
  platform::SetRenameHookForTest(nullptr);
  EXPECT_THAT(Names(data_), ElementsAre(".restore-x", "zandoric.db", "zandoric.db-shm", "zandoric.db-wal"));
  EXPECT_EQ(testutil::ReadFile(db_.string() + "-wal"), "w");
  EXPECT_EQ(Sql(db_, "SELECT v FROM m"), "old\n");
}

TEST_F(CatalogueSwapTest, AFailedCommitLeavesTheOldCatalogue) {
  auto moves = moveDBFiles(db_, prefix_);
  ASSERT_TRUE(moves);
  platform::SetRenameHookForTest([](const fs::path&, const fs::path&) { return ENOSPC; });
  auto st = commitDBFile(restore_ / "zandoric.db", db_);
  platform::SetRenameHookForTest(nullptr);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("копирование базы: ")) << st.error().Text();
  rollbackDBSwap(db_, *moves);
  EXPECT_THAT(Names(data_), ElementsAre(".restore-x", "zandoric.db"));
  EXPECT_EQ(Sql(db_, "SELECT v FROM m"), "old\n");
}

TEST_F(CatalogueSwapTest, ARollbackAfterTheCommitBringsTheOldCatalogueBack) {
  testutil::WriteFile(db_.string() + "-wal", "");
  auto moves = moveDBFiles(db_, prefix_);
  ASSERT_TRUE(moves);
  ASSERT_TRUE(commitDBFile(restore_ / "zandoric.db", db_));
  // The new catalogue was opened and left side files of its own before the failure.
  testutil::WriteFile(db_.string() + "-wal", "new journal");
  testutil::WriteFile(db_.string() + "-shm", "new index");
  rollbackDBSwap(db_, *moves);
  EXPECT_THAT(Names(data_), ElementsAre(".restore-x", "zandoric.db", "zandoric.db-wal"));
  EXPECT_EQ(testutil::ReadFile(db_.string() + "-wal"), "");
  EXPECT_EQ(Sql(db_, "SELECT v FROM m"), "old\n");
}

TEST_F(CatalogueSwapTest, WithoutHardLinksTheMainFileIsRenamedAside) {
  // Refuse the link alone: it is the first call the hook sees.
  bool linkTried = false;
  platform::SetRenameHookForTest([&](const fs::path&, const fs::path&) {
    if (!linkTried) {
      linkTried = true;
      return EPERM;
    }
    return 0;
  });
  auto moves = moveDBFiles(db_, prefix_);
  platform::SetRenameHookForTest(nullptr);
  ASSERT_TRUE(moves) << moves.error().Text();
  ASSERT_EQ(moves->size(), 1u);
  EXPECT_FALSE((*moves)[0].linked);
  EXPECT_FALSE(fs::exists(db_));
  ASSERT_TRUE(commitDBFile(restore_ / "zandoric.db", db_));
  EXPECT_EQ(Sql(db_, "SELECT v FROM m"), "new\n");
  rollbackDBSwap(db_, *moves);
  EXPECT_EQ(Sql(db_, "SELECT v FROM m"), "old\n");
  EXPECT_FALSE(fs::exists(prefix_));
}

// ---- A swap killed at each step boundary ----

TEST(CatalogueSwapChild, DISABLED_Swap) {
  const fs::path data = std::getenv("SWAP_DATA");
  const std::string at = std::getenv("SWAP_STEP");
  SetSwapStepHookForTest([&](const char* step) {
    if (at == step) ::raise(SIGKILL);
  });
  const fs::path db = data / "zandoric.db";
  auto moves = moveDBFiles(db, db.string() + ".bak-x");
  ASSERT_TRUE(moves);
  ASSERT_TRUE(commitDBFile(data / ".restore-x" / "zandoric.db", db));
}

TEST_F(CatalogueSwapTest, AKilledSwapLeavesACompleteCatalogue) {
  for (const char* step : {"link", "wal", "shm", "synced", "committed"}) {
    SCOPED_TRACE(step);
    testutil::TempDir tmp;
    const fs::path data = tmp / "data";
    fs::create_directories(data / ".restore-x");
    MakeCatalogue(data / "zandoric.db", "old");
    MakeCatalogue(data / ".restore-x" / "zandoric.db", "new");
    testutil::WriteFile(data / "zandoric.db-wal", "");
    testutil::WriteFile(data / "zandoric.db-shm", "");
    auto r = testutil::RunProcess(testutil::ChildTest("CatalogueSwapChild.DISABLED_Swap"),
                                  std::nullopt, {"SWAP_DATA=" + data.string(), std::string("SWAP_STEP=") + step});
    EXPECT_EQ(r.exit_code, 128 + SIGKILL) << r.stdout;
    const std::string got = Sql(data / "zandoric.db", "PRAGMA integrity_check; SELECT v FROM m");
    const std::string want = std::string(step) == "committed" ? "ok\nnew\n" : "ok\nold\n";
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace zandoric::ui
