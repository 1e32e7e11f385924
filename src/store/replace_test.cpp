/*
 * Runs ReplaceCatalogue on two real catalogue files in a temporary folder, where the row ids 'old'
 * and 'new' tell whose content ended up where. Results are read back by a separate sqlite3
 * process, which sees only what was committed, while a Store kept open on the live file shows that
 * connections of this process follow the change. The step hook stops the replacement at named
 * points to check what a failure leaves behind.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/store.h"
#include "testing/testutil.h"

namespace zandoric::store {
namespace {
namespace fs = std::filesystem;
using testutil::RunProcess;

// A non-zero exit is recorded as a failed expectation, yet the output is still returned. The shell
// ends each row with a newline, so one id reads as "old\n".
std::string Sql(const fs::path& db, const std::string& sql) {
  auto r = RunProcess({"sqlite3", db.string(), sql});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  return r.stdout;
}

class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto live_store = Store::Open(Context::Background(), live);
    ASSERT_TRUE(live_store) << live_store.error().Text();
    open = std::move(*live_store);
    // Opened and closed only so that the file gets the schema; the INSERT below needs the table.
    auto other = Store::Open(Context::Background(), source);
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->Close());
    Sql(live, "INSERT INTO environments (id, created_at, last_seen_at) VALUES ('old', '', '');");
    Sql(source, "INSERT INTO environments (id, created_at, last_seen_at) VALUES ('new', '', '');");
    fs::create_directories(work);
  }
  testutil::TempDir dir;
  fs::path live = dir / "zandoric.db";
  fs::path source = dir / "source.db";
  fs::path aside = dir / "zandoric.db.bak-x";
  fs::path work = dir / "work";  // where the aside copy is written before it takes its name
  // Declared after dir, so it is destroyed first and its connections close before the folder's
  // destructor runs.
  std::unique_ptr<Store> open;
};

TEST_F(ReplaceTest, TheLiveCatalogueTakesTheContentAndTheOldGoesAside) {
  // Twice, the second time beside a reader of another process holding a snapshot: the
  // connections of this process keep working over both.
  for (bool pinned : {false, true}) {
    SCOPED_TRACE(pinned);
    // The first pass left 'new' in the live file, so the second has to put 'old' back.
    Sql(live,
        "DELETE FROM environments; INSERT INTO environments (id, created_at, last_seen_at) VALUES ('old', '', '');");
    // A sqlite3 shell whose read transaction keeps its snapshot, so that the log cannot be
    // written back past it.
    std::optional<testutil::HeldChild> reader;
    if (pinned) {
      reader.emplace(std::vector<std::string>{"sqlite3", live.string()}, "BEGIN; SELECT id FROM environments;\n");
      EXPECT_EQ(reader->answer(), "old");
    }
    // The aside copy refuses a name that is taken, so the first pass's copy must go.
    fs::remove(aside);
    ASSERT_TRUE(ReplaceCatalogue(Context::Background(), live, source, aside, work, 77));
    EXPECT_EQ(Sql(live, "PRAGMA integrity_check; SELECT id FROM environments;"), "ok\nnew\n");
    EXPECT_EQ(Sql(aside, "PRAGMA integrity_check; SELECT id FROM environments;"), "ok\nold\n");
    EXPECT_EQ(fs::status(aside).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs::is_empty(work));
    // The connection that stayed open reads the new content, with its mark.
    EXPECT_EQ(*open->RestoreStamp(Context::Background()), 77);
    auto listed = open->ListProjects(Context::Background(), "x");
    EXPECT_TRUE(listed) << listed.error().Text();
    if (reader) {
      EXPECT_EQ(reader->Ask("SELECT id FROM environments;"), "old");  // its snapshot, whole
      EXPECT_EQ(reader->Ask("COMMIT; SELECT id FROM environments;"), "new");
    }
  }
}

TEST_F(ReplaceTest, AFailureLeavesTheLiveCatalogueAndNoCopy) {
  for (const char* at : {"locked", "aside part", "aside"}) {
    SCOPED_TRACE(at);
    // The hook refers to the loop variable, so it is removed right after the call, before an
    // ASSERT could leave the test with it still set.
    SetReplaceStepHookForTest([&](const char* step) -> Status {
      if (std::string_view(step) == at) return std::unexpected(Error("stop"));
      return Ok();
    });
    auto st = ReplaceCatalogue(Context::Background(), live, source, aside, work, 5);
    SetReplaceStepHookForTest(nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "stop");
    EXPECT_EQ(Sql(live, "SELECT id FROM environments;"), "old\n");
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_TRUE(fs::is_empty(work));
    // The stamp is written to the source and reaches the live file only with the copied pages, so
    // here it is still 0.
    EXPECT_EQ(*open->RestoreStamp(Context::Background()), 0);
  }
  // An existing aside name is never written over.
  testutil::WriteFile(aside, "keep");
  // This refusal comes late, when the aside copy takes its name just before the commit, so it also
  // shows that pages already copied in are rolled back.
  auto st = ReplaceCatalogue(Context::Background(), live, source, aside, work, 5);
  ASSERT_FALSE(st);
  EXPECT_EQ(testutil::ReadFile(aside), "keep");
  EXPECT_EQ(Sql(live, "SELECT id FROM environments;"), "old\n");
  EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(ReplaceTest, ASourceOfAnotherPageSizeTakesTheLiveOnes) {
  // SQLite changes the page size of an existing file only through VACUUM and outside WAL mode,
  // hence the journal mode first.
  Sql(source, "PRAGMA journal_mode = DELETE; PRAGMA page_size = 8192; VACUUM;");
  ASSERT_EQ(Sql(source, "PRAGMA page_size;"), "8192\n");
  ASSERT_TRUE(ReplaceCatalogue(Context::Background(), live, source, aside, work, 9));
  EXPECT_EQ(Sql(live, "PRAGMA integrity_check; PRAGMA page_size; SELECT id FROM environments;"), "ok\n4096\nnew\n");
  EXPECT_EQ(Sql(aside, "SELECT id FROM environments;"), "old\n");
  EXPECT_EQ(*open->RestoreStamp(Context::Background()), 9);
}

}  // namespace
}  // namespace zandoric::store
