#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/store.h"
#include "testing/testutil.h"

extern char** environ;

namespace zandoric::store {
namespace {
namespace fs = std::filesystem;
using testutil::RunProcess;

std::string Sql(const fs::path& db, const std::string& sql) {
  auto r = RunProcess({"sqlite3", db.string(), sql});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  return r.stdout;
}

// A sqlite3 shell that keeps a read transaction open on a catalogue until it is destroyed,
// so that the log cannot be written back past its snapshot.
class Reader {
 public:
  explicit Reader(const fs::path& db) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string prog = "sqlite3", path = db.string();
    char* argv[] = {prog.data(), path.data(), nullptr};
    if (posix_spawnp(&pid_, "sqlite3", &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Reader() {
    ::close(in_);
    ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  std::string Ask(const std::string& sql) {
    const std::string line = sql + "\n";
    EXPECT_EQ(::write(in_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    std::string answer;
    char c = 0;
    while (::read(out_, &c, 1) == 1 && c != '\n') answer.push_back(c);
    return answer;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto live_store = Store::Open(Context::Background(), live);
    ASSERT_TRUE(live_store) << live_store.error().Text();
    open = std::move(*live_store);
    auto other = Store::Open(Context::Background(), source);
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->Close());
    Sql(live, "INSERT INTO environments (id, created_at, last_seen_at) VALUES ('old', '', '');");
    Sql(source, "INSERT INTO environments (id, created_at, last_seen_at) VALUES ('new', '', '');");
  }
  testutil::TempDir dir;
  fs::path live = dir / "zandoric.db";
  fs::path source = dir / "source.db";
  fs::path aside = dir / "zandoric.db.bak-x";
  std::unique_ptr<Store> open;
};

TEST_F(ReplaceTest, TheLiveCatalogueTakesTheContentAndTheOldGoesAside) {
  // Twice, the second time beside a reader of another process holding a snapshot: the
  // connections of this process keep working over both.
  for (bool pinned : {false, true}) {
    SCOPED_TRACE(pinned);
    Sql(live, "DELETE FROM environments; INSERT INTO environments (id, created_at, last_seen_at) VALUES ('old', '', '');");
    std::optional<Reader> reader;
    if (pinned) {
      reader.emplace(live);
      EXPECT_EQ(reader->Ask("BEGIN; SELECT id FROM environments;"), "old");
    }
    fs::remove(aside);
    ASSERT_TRUE(ReplaceCatalogue(Context::Background(), live, source, aside, 77));
    EXPECT_EQ(Sql(live, "PRAGMA integrity_check; SELECT id FROM environments;"), "ok\nnew\n");
    EXPECT_EQ(Sql(aside, "PRAGMA integrity_check; SELECT id FROM environments;"), "ok\nold\n");
    EXPECT_EQ(fs::status(aside).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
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
  for (const char* at : {"locked", "aside"}) {
    SCOPED_TRACE(at);
    SetReplaceStepHookForTest([&](const char* step) -> Status {
      if (std::string_view(step) == at) return std::unexpected(Error("stop"));
      return Ok();
    });
    auto st = ReplaceCatalogue(Context::Background(), live, source, aside, 5);
    SetReplaceStepHookForTest(nullptr);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "stop");
    EXPECT_EQ(Sql(live, "SELECT id FROM environments;"), "old\n");
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_EQ(*open->RestoreStamp(Context::Background()), 0);
  }
  // An existing aside name is never written over.
  testutil::WriteFile(aside, "keep");
  auto st = ReplaceCatalogue(Context::Background(), live, source, aside, 5);
  ASSERT_FALSE(st);
  EXPECT_EQ(testutil::ReadFile(aside), "keep");
  EXPECT_EQ(Sql(live, "SELECT id FROM environments;"), "old\n");
}

}  // namespace
}  // namespace zandoric::store
