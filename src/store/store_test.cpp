/*
 * Checks creating, upgrading, maintaining and backing up a catalogue, then opening and locking it
 * from several processes. The upgrade tests build an old schema with BuildAt, fill it with rows
 * and let MustOpen run the remaining scripts; One and Rows then read the result through
 * StoreTestHelper::DbOf as text with the columns joined by '|'. The expected current version comes
 * from Latest, not from a literal. The process tests start this program again as
 * StoreChild.DISABLED_Main, which takes its role from the environment, keeps step through Barrier
 * and answers through Report.
 */
#include "store/store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/internal/migrations.h"
#include "store/testutil/raw_catalogue.h"
#include "store/testutil/store_test_helper.h"
#include "testing/multiprocess.h"
#include "testing/testutil.h"

namespace zandoric::store {
namespace {

using namespace std::chrono_literals;
using testlib::BuildAt;
using testlib::One;
using testlib::Rows;

// The compiled schema version; the one test that names the number is in codec_test.cpp.
int64_t Latest() {
  // A failed lookup is recorded and yields -1, which matches no real version, so comparisons
  // against it fail as well.
  auto v = LatestSchemaVersion();
  EXPECT_TRUE(v) << v.error().Text();
  return v ? *v : -1;
}

// Gives null after recording the failure, because ASSERT cannot be used in a function that returns
// a value. Callers must check the pointer before using it.
std::unique_ptr<Store> MustOpen(const std::filesystem::path& p) {
  auto s = Store::Open(Context::Background(), p);
  EXPECT_TRUE(s) << s.error().Text();
  return s ? std::move(*s) : nullptr;
}

// True when this process still has the file open.
bool HoldsOpen(const std::filesystem::path& file) {
  // Each entry in /proc/self/fd is a link to something this process has open, so the check depends
  // on Linux. If the folder cannot be opened, the loop has no entries and the answer is false.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    auto target = std::filesystem::read_symlink(e.path(), ec);
    // A descriptor whose link cannot be read is passed over. The match is by exact path, so `file`
    // has to be absolute and free of symbolic links.
    if (!ec && target == file) return true;
  }
  return false;
}

TEST(StoreOpen, FreshCatalogue) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  auto s = MustOpen(path);
  ASSERT_TRUE(s);
  auto ctx = Context::Background();
  EXPECT_EQ(*s->SchemaVersion(ctx), Latest());
  // Count N, lowest 1 and highest N together mean that, with distinct versions, no script was left
  // out.
  EXPECT_EQ(One(StoreTestHelper::DbOf(*s), "SELECT COUNT(*), MIN(version), MAX(version) FROM schema_migrations"),
            fmt::format("{}|1|{}", Latest(), Latest()));
  for (const auto& at : Rows(StoreTestHelper::DbOf(*s), "SELECT applied_at FROM schema_migrations")) {
    EXPECT_TRUE(parseTime(at)) << at;
    EXPECT_EQ(at.back(), 'Z');
  }
  EXPECT_EQ(One(StoreTestHelper::DbOf(*s), "PRAGMA journal_mode"), "wal");
  // SQLite keeps WAL mode in the file, but foreign key enforcement belongs to the connection and
  // has to be switched on at each open.
  EXPECT_EQ(One(StoreTestHelper::DbOf(*s), "PRAGMA foreign_keys"), "1");
  EXPECT_TRUE(s->Integrity(ctx));

  // Versions with their times, the schema and the seeded rows are saved here and compared after a
  // second open, which must change none of them. A script that ran again would show up as a new
  // applied_at.
  auto before = Rows(StoreTestHelper::DbOf(*s), "SELECT version, applied_at FROM schema_migrations ORDER BY version");
  auto schema = Rows(StoreTestHelper::DbOf(*s), "SELECT type, name, sql FROM sqlite_schema ORDER BY name");
  // UNION ALL needs the same number of columns on both sides, so the pintables half names its
  // columns and leaves out binder_id.
  auto seeded = Rows(StoreTestHelper::DbOf(*s),
                     "SELECT * FROM binders UNION ALL SELECT id, name, comment, "
                     "sort_order, created_at, updated_at FROM pintables");
  ASSERT_TRUE(s->Close());
  s = MustOpen(path);
  ASSERT_TRUE(s);
  EXPECT_EQ(Rows(StoreTestHelper::DbOf(*s), "SELECT version, applied_at FROM schema_migrations ORDER BY version"),
            before);
  EXPECT_EQ(Rows(StoreTestHelper::DbOf(*s), "SELECT type, name, sql FROM sqlite_schema ORDER BY name"), schema);
  EXPECT_EQ(Rows(StoreTestHelper::DbOf(*s),
                 "SELECT * FROM binders UNION ALL SELECT id, name, comment, "
                 "sort_order, created_at, updated_at FROM pintables"),
            seeded);
  ASSERT_TRUE(s->Close());

  // The shell reads what we wrote.
  auto shell = testutil::RunProcess(
      {"sqlite3", path.string(), "PRAGMA integrity_check; SELECT COUNT(*) FROM schema_migrations;"});
  EXPECT_EQ(shell.exit_code, 0) << shell.stderr;
  EXPECT_EQ(shell.stdout, fmt::format("ok\n{}\n", Latest()));
}

TEST(StoreOpen, MissingFolder) {
  testutil::TempDir dir;
  auto path = dir / "no" / "such" / "cat.db";
  auto s = Store::Open(Context::Background(), path);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Text().starts_with("open sqlite: ")) << s.error().Text();
  // Open does not create missing parent folders, and a failed open leaves none behind. BackupTo,
  // by contrast, does create them.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
  EXPECT_FALSE(HoldsOpen(path));
}

TEST(StoreOpen, NotADatabase) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  testutil::WriteFile(path, std::string(8192, 'x'));
  auto s = Store::Open(Context::Background(), path);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Text().starts_with("PRAGMA journal_mode = WAL: ") ||
              s.error().Text().starts_with("PRAGMA foreign_keys = ON: "))
      << s.error().Text();
  EXPECT_FALSE(HoldsOpen(path));
}

TEST(StoreOpen, FailingScriptStopsTheRunAndClosesTheHandle) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  // Script 21 creates hub_stagings without "if absent": a table of that name already there
  // makes it fail after 19 and 20 went in.
  BuildAt(path, 18, "CREATE TABLE hub_stagings (x)");
  // Each script is committed on its own: when 21 fails, 19 and 20 stay applied and the catalogue
  // is left at version 20.
  auto s = Store::Open(Context::Background(), path);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Text().starts_with("migration 0021_hub_stagings.sql: ")) << s.error().Text();
  EXPECT_NE(s.error().Text().find("already exists"), std::string::npos) << s.error().Text();
  EXPECT_FALSE(HoldsOpen(path));

  // Db::Open runs no scripts, unlike Store::Open, so the half-upgraded state can be looked at as
  // it is.
  auto db = Db::Open(path);
  ASSERT_TRUE(db);
  EXPECT_EQ(One(**db, "SELECT COUNT(*), MAX(version) FROM schema_migrations"), "20|20");
  EXPECT_EQ(One(**db,
                "SELECT COUNT(*) FROM pragma_table_info('project_locations') "
                "WHERE name = 'archive_out_dir'"),
            "1");

  // One script that fails halfway leaves nothing of itself behind.
  EmbeddedScript bad{"0039_bad.sql", "CREATE TABLE half_done (a);\nCREATE TABLE (;\n"};
  // The first statement is valid and the second is not. Both run in one transaction with the
  // version row, so neither the table half_done nor row 39 may remain. The version comes from the
  // number at the front of the script name.
  auto st = applyMigration(Context::Background(), **db, bad);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("migration 0039_bad.sql: ")) << st.error().Text();
  EXPECT_EQ(One(**db, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'half_done'"), "0");
  EXPECT_EQ(One(**db, "SELECT COUNT(*) FROM schema_migrations WHERE version = 39"), "0");

  // A good one goes in with its row; empty pieces and comments are skipped.
  EmbeddedScript good{"0039_good.sql", "-- note\nCREATE TABLE extra (a);\n;\n  ;"};
  // The same number 39 can be used again because the failed attempt left no row for it.
  ASSERT_TRUE(applyMigration(Context::Background(), **db, good));
  EXPECT_EQ(One(**db, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'extra'"), "1");
  EXPECT_EQ(One(**db, "SELECT COUNT(*) FROM schema_migrations WHERE version = 39"), "1");
  // Applied already: not read again.
  EmbeddedScript again{"0039_good.sql", "this is not SQL"};
  // The recorded version is looked up before the text is run; otherwise this text would give a
  // syntax error.
  EXPECT_TRUE(applyMigration(Context::Background(), **db, again));
}

TEST(StoreOpen, SchemaVersionOfEmptyTable) {
  testutil::TempDir dir;
  auto s = MustOpen(dir / "cat.db");
  ASSERT_TRUE(s);
  ASSERT_TRUE(StoreTestHelper::DbOf(*s).With(Context::Background(),
                                             [](Conn& c) { return c.Exec("DELETE FROM schema_migrations"); }));
  // An empty version table reads as 0, not as an error.
  EXPECT_EQ(*s->SchemaVersion(Context::Background()), 0);
  // Versions this program does not know are kept and counted.
  ASSERT_TRUE(StoreTestHelper::DbOf(*s).With(
      Context::Background(), [](Conn& c) { return c.Exec("INSERT INTO schema_migrations VALUES (77, '')"); }));
  // The highest recorded version is reported even when it is above the latest one compiled in.
  EXPECT_EQ(*s->SchemaVersion(Context::Background()), 77);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto v = s->SchemaVersion(ctx);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().Text(), "schema version: context canceled");
  // The added "schema version: " prefix must not hide the cause: callers still recognise a
  // cancelled context by its kind, without parsing text.
  EXPECT_TRUE(IsError(v.error(), kErrCanceled));
}

// ---- upgrades ----

TEST(StoreUpgrade, From11) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  // The copies exercise matching by path with outer spaces and letter case ignored, within the
  // run's own project. ' /MNT/backup ' of c1 becomes '/mnt/backup' and meets s1; c3 would meet s1
  // too, but run r1 already has a copy there, so it stays empty. c2 matches nothing. c4 belongs to
  // p2 through r2 and so gets s2, although the folded path is the same.
  BuildAt(path, 11, R"(
INSERT INTO projects (id, title, created_at, updated_at) VALUES
  ('p1', 'P1', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z'),
  ('p2', 'P2', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');
INSERT INTO project_locations (project_id, machine_id, path, last_seen) VALUES
  ('p1', 'm1', '/w/p1', 't'), ('p2', 'm1', '/w/p2', 't');
INSERT INTO project_windows (project_id, machine_id) VALUES ('p1', 'm2'), ('p2', '');
INSERT INTO project_folders (id, project_id, rel_path, name, last_seen) VALUES
  ('f1', 'p1', 'A', 'A', 't'), ('f2', 'p2', 'B', 'B', 't');
INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, level,
  archive_path, manifest_path, created_at) VALUES
  ('r1', 'p1', 'f1', 'b', 'ok', 'normal', '/a1', '/m1', 't'),
  ('r2', 'p2', 'f2', 'b', 'ok', 'normal', '/a2', '/m2', 't');
INSERT INTO project_storages (id, project_id, label, path, created_at, updated_at) VALUES
  ('s1', 'p1', 'S1', '/mnt/Backup', 't', 't'), ('s2', 'p2', 'S2', '/mnt/backup', 't', 't');
INSERT INTO archive_copies (id, run_id, dest, status, created_at, updated_at) VALUES
  ('c1', 'r1', ' /MNT/backup ', 'ok', 't', 't'),
  ('c2', 'r1', '/elsewhere', 'ok', 't', 't'),
  ('c3', 'r1', '/mnt/BACKUP', 'ok', 't', 't'),
  ('c4', 'r2', '/mnt/backup', 'ok', 't', 't');
INSERT INTO trash_templates (id, project_id, name, patterns, created_at, updated_at) VALUES
  ('t1', 'p1', 'Temp', '["*.tmp"]', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z'),
  ('t2', 'p2', 'TEMP', '["*.bak"]', '2024-02-01T00:00:00Z', '2024-02-01T00:00:00Z'),
  ('t3', 'p1', 'Logs', '["*.log"]', '2024-03-01T00:00:00Z', '2024-03-01T00:00:00Z'),
  ('t4', 'p2', 'logs', '["*.log2"]', '2024-03-01T00:00:00Z', '2024-03-01T00:00:00Z'),
  ('t5', 'p1', 'Only', '[]', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');
INSERT INTO trash_rules (id, project_id, action, target, pattern, created_at, updated_at) VALUES
  ('u1', 'p1', 'delete', 'file', '*.tmp', 't', 't'),
  ('u2', 'p1', 'ignore', 'dir', 'node_modules', 't', 't');
)");
  auto s = MustOpen(path);
  ASSERT_TRUE(s);
  Db& db = StoreTestHelper::DbOf(*s);
  EXPECT_EQ(*s->SchemaVersion(Context::Background()), Latest());
  // Storage ids found by path; of two copies of one run naming one storage the first keeps it.
  EXPECT_EQ(Rows(db, "SELECT id, storage_id FROM archive_copies ORDER BY id"),
            (std::vector<std::string>{"c1|s1", "c2|", "c3|", "c4|s2"}));
  // Template names are compared across projects without regard to case, and the later update wins:
  // t2 (February) replaces t1 (January). t3 and t4 carry the same time, and there t4 is the one
  // kept. The patterns of the loser are not merged in.
  EXPECT_EQ(Rows(db, "SELECT id, name, patterns FROM trash_templates ORDER BY id"),
            (std::vector<std::string>{"t2|TEMP|[\"*.bak\"]", "t4|logs|[\"*.log2\"]", "t5|Only|[]"}));
  // Rules with the action 'delete' are removed by the upgrade; those with 'ignore' stay.
  EXPECT_EQ(Rows(db, "SELECT id FROM trash_rules"), (std::vector<std::string>{"u2"}));
  // Environments are collected from the machine ids already in use: m1 comes from
  // project_locations and m2 from project_windows. The empty machine id of p2's window makes no
  // row. Host and display names start out as the id itself.
  EXPECT_EQ(Rows(db, "SELECT id, hostname, display_name, hardware_hash FROM environments ORDER BY id"),
            (std::vector<std::string>{"m1|m1|m1|", "m2|m2|m2|"}));
  std::string env_at = One(db, "SELECT created_at FROM environments WHERE id = 'm1'");
  // 24 characters is the length of a time with milliseconds, such as 2024-01-01T00:00:00.000Z;
  // without them it would be 20.
  EXPECT_EQ(env_at.size(), 24u) << env_at;
  EXPECT_EQ(Rows(db,
                 "SELECT id, pintable_id, hub_path, folder_profile, archive_name_mode, "
                 "hub_retention_keep FROM projects ORDER BY id"),
            (std::vector<std::string>{"p1|pintable-default||auto|folder|10", "p2|pintable-default||auto|folder|10"}));
  // The new view columns start as an empty JSON list and an empty JSON object. The window row with
  // no machine id is kept even though it has no environment.
  EXPECT_EQ(Rows(db,
                 "SELECT project_id, machine_id, views, path_views FROM project_windows "
                 "ORDER BY project_id"),
            (std::vector<std::string>{"p1|m2|[]|{}", "p2||[]|{}"}));
  EXPECT_EQ(One(db, "SELECT COUNT(*) FROM project_storages WHERE copy_enabled = 1 AND kind = ''"), "2");
  EXPECT_TRUE(s->Integrity(Context::Background()));
}

TEST(StoreUpgrade, From15PagesFromGroups) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  BuildAt(path, 15, R"(
INSERT INTO pintables (id, name, sort_order, created_at, updated_at) VALUES
  ('pg2', 'Вторая', 1, '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');
INSERT INTO pinboards (id, name, created_at, updated_at) VALUES ('g1', 'One', 't', 't');
INSERT INTO pinboards (id, name, pintable_id, created_at, updated_at) VALUES ('g2', 'Two', 'pg2', 't', 't');
INSERT INTO projects (id, title, created_at, updated_at, pinboard_id) VALUES
  ('p1', 'P1', 't', 't', 'g1'), ('p2', 'P2', 't', 't', 'g2'),
  ('p3', 'P3', 't', 't', ''), ('p4', 'P4', 't', 't', 'gone');
)");
  auto s = MustOpen(path);
  ASSERT_TRUE(s);
  // A project takes the page of its pinboard: p2 follows g2 to pg2. p1 is in g1, which was
  // inserted without a page and so sits on the default one. p3 has no pinboard and p4 names one
  // that does not exist; both fall back to the default page.
  EXPECT_EQ(Rows(StoreTestHelper::DbOf(*s), "SELECT id, pintable_id FROM projects ORDER BY id"),
            (std::vector<std::string>{"p1|pintable-default", "p2|pg2", "p3|pintable-default", "p4|pintable-default"}));
  EXPECT_EQ(Rows(StoreTestHelper::DbOf(*s), "SELECT id, binder_id, name, comment FROM pintables ORDER BY id"),
            (std::vector<std::string>{"pg2|binder-default|Вторая|", "pintable-default|binder-default|Основная|"}));
  EXPECT_EQ(Rows(StoreTestHelper::DbOf(*s), "SELECT id, pintable_id, comment FROM pinboards ORDER BY id"),
            (std::vector<std::string>{"g1|pintable-default|", "g2|pg2|"}));
}

TEST(StoreUpgrade, From20AppliesExactlyTheRest) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  BuildAt(path, 20, R"(
INSERT INTO projects (id, title, created_at, updated_at) VALUES ('p1', 'P1', 't', 't');
INSERT INTO project_locations (project_id, machine_id, path, last_seen, archive_out_dir) VALUES
  ('p1', 'm1', '/w/p1', 't', '/out');
)");
  std::vector<std::string> old;
  {
    // The handle lives only in this block, so it is gone before the store opens the same file.
    auto db = Db::Open(path);
    ASSERT_TRUE(db);
    old = Rows(**db, "SELECT version, applied_at FROM schema_migrations ORDER BY version");
  }
  // A fatal check, because the comparison below takes the first 20 rows as a range and relies on
  // there being that many.
  ASSERT_EQ(old.size(), 20u);
  auto s = MustOpen(path);
  ASSERT_TRUE(s);
  auto all = Rows(StoreTestHelper::DbOf(*s), "SELECT version, applied_at FROM schema_migrations ORDER BY version");
  ASSERT_EQ(static_cast<int64_t>(all.size()), Latest());
  // The first 20 rows keep their original times, which shows that the open added the missing
  // versions without running the old ones again.
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 20), old);
  EXPECT_EQ(One(StoreTestHelper::DbOf(*s), "SELECT archive_out_dir FROM project_locations"), "/out");
  EXPECT_EQ(Rows(StoreTestHelper::DbOf(*s), "SELECT id FROM environments"), (std::vector<std::string>{"m1"}));
}

TEST(StoreUpgrade, From24DefaultBinderName) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  BuildAt(path, 24, "UPDATE binders SET name = 'Основная' WHERE id = 'binder-default'");
  auto s = MustOpen(path);
  ASSERT_TRUE(s);
  // The default binder's old name is corrected by the upgrade; the row itself stays the only
  // binder.
  EXPECT_EQ(One(StoreTestHelper::DbOf(*s), "SELECT name FROM binders"), "Основной");
}

TEST(StoreUpgrade, From26BinderNamesBecomeUnique) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  // Row numbers: binder-default 1, then 2..6 in this order. Row 3's first new name
  // "a (3)" is taken by row 4, so it gets the suffix once more.
  BuildAt(path, 26, R"(
INSERT INTO binders (id, name, created_at, updated_at) VALUES
  ('b2', 'A', 't', 't'), ('b3', 'a', 't', 't'), ('b4', 'a (3)', 't', 't'),
  ('b5', 'Zed', 't', 't'), ('b6', 'zed', 't', 't');
INSERT INTO pintables (id, binder_id, name, created_at, updated_at) VALUES
  ('pg2', 'b2', 'Основная', 't', 't');
)");
  auto s = MustOpen(path);
  ASSERT_TRUE(s);
  // Names are compared without regard to case and the lowest row keeps its name. Row 2 stays 'A';
  // row 3 'a' would become 'a (3)', which row 4 holds, so it ends as 'a (3) (3)'. Row 6 'zed'
  // clashes with row 5 'Zed' and becomes 'zed (6)'.
  EXPECT_EQ(Rows(StoreTestHelper::DbOf(*s), "SELECT rowid, id, name FROM binders ORDER BY rowid"),
            (std::vector<std::string>{"1|binder-default|Основной", "2|b2|A", "3|b3|a (3) (3)", "4|b4|a (3)", "5|b5|Zed",
                                      "6|b6|zed (6)"}));
  EXPECT_EQ(One(StoreTestHelper::DbOf(*s),
                "SELECT COUNT(*) FROM sqlite_schema WHERE name IN "
                "('idx_binders_name_unique', 'idx_pintables_binder_order')"),
            "2");
  // Both pages are called 'Основная' but sit in different binders, so neither is dropped.
  EXPECT_EQ(One(StoreTestHelper::DbOf(*s), "SELECT COUNT(*) FROM pintables"), "2");
}

TEST(StoreUpgrade, From28SessionsAndEnvironments) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  BuildAt(path, 28, R"(
INSERT INTO projects (id, title, created_at, updated_at) VALUES ('p1', 'P1', 't', 't');
INSERT INTO project_locations (project_id, machine_id, path, last_seen) VALUES ('p1', 'm9', '/w', 't');
INSERT INTO project_windows (project_id, machine_id) VALUES ('p1', 'm9'), ('p1', 'm8');
INSERT INTO sessions (id, label, created_at) VALUES ('s1', 'Утро', '2024-01-01T00:00:00Z');
INSERT INTO session_windows (session_id, project_id, sort_order) VALUES ('s1', 'p1', 2);
INSERT INTO app_state (key, value) VALUES ('last_startup_session', 's1');
)");
  auto s = MustOpen(path);
  ASSERT_TRUE(s);
  // m9 appears in both a location and a window yet yields one environment; m8 is known only from a
  // window and still gets its own.
  EXPECT_EQ(Rows(StoreTestHelper::DbOf(*s), "SELECT id FROM environments ORDER BY id"),
            (std::vector<std::string>{"m8", "m9"}));
  // Existing sessions keep their label and come out unpinned.
  EXPECT_EQ(Rows(StoreTestHelper::DbOf(*s), "SELECT id, label, pinned FROM sessions"),
            (std::vector<std::string>{"s1|Утро|0"}));
  EXPECT_EQ(One(StoreTestHelper::DbOf(*s), "SELECT value FROM app_state"), "s1");
}

TEST(StoreUpgrade, From32PolicyAndRuleCleanups) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  BuildAt(path, 32, R"(
INSERT INTO projects (id, title, created_at, updated_at) VALUES ('p1', 'P1', 't', 't');
INSERT INTO project_policies (project_id, trash_patterns, trash_exclude, ignore_patterns, updated_at)
  VALUES ('p1', '["*.tmp"]', '["keep"]', '["node_modules"]', '2024-05-01T10:00:00Z');
INSERT INTO trash_rules (id, project_id, action, target, pattern, created_at, updated_at) VALUES
  ('u1', 'p1', 'delete', 'any', '*.bak', 't', 't'), ('u2', 'p1', 'ignore', 'any', '*.iso', 't', 't');
)");
  auto s = MustOpen(path);
  ASSERT_TRUE(s);
  // Both trash lists are reset to empty, while ignore_patterns and updated_at keep their old
  // values.
  EXPECT_EQ(One(StoreTestHelper::DbOf(*s), "SELECT * FROM project_policies"),
            "p1|[]|[]|[\"node_modules\"]|2024-05-01T10:00:00Z");
  EXPECT_EQ(Rows(StoreTestHelper::DbOf(*s), "SELECT id FROM trash_rules"), (std::vector<std::string>{"u2"}));
}

// ---- maintenance ----

TEST(StoreMaintenance, CheckpointEmptiesTheLog) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  auto s = MustOpen(path);
  ASSERT_TRUE(s);
  auto ctx = Context::Background();
  ASSERT_TRUE(StoreTestHelper::DbOf(*s).With(ctx, [](Conn& c) {
    return c.Exec("INSERT INTO binders (id, name, created_at, updated_at) VALUES ('b', 'B', 't', 't')");
  }));
  auto wal = std::filesystem::path(path.string() + "-wal");
  // Makes sure the log holds something first; otherwise the zero size after the checkpoint would
  // prove nothing.
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  ASSERT_TRUE(s->Checkpoint(ctx));
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);

  // A reader that keeps its snapshot stops the log from being truncated: that is a failure,
  // not a success.
  ASSERT_TRUE(StoreTestHelper::DbOf(*s).With(ctx, [](Conn& c) {
    return c.Exec("INSERT INTO binders (id, name, created_at, updated_at) VALUES ('c', 'C', 't', 't')");
  }));
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // A plain BEGIN takes no snapshot yet. It is the SELECT that starts the read and pins the log
  // for as long as the transaction stays open.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM binders", nullptr, nullptr, nullptr), SQLITE_OK);
  // The deadline bounds how long the checkpoint may wait for the reader.
  auto [short_ctx, cancel] = WithTimeout(ctx, 100ms);
  auto st = s->Checkpoint(short_ctx);
  cancel();
  // The reader is let go before the assertions, so a failing one cannot leave it open. The final
  // checkpoint also needs it gone in order to succeed.
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("wal checkpoint: ")) << st.error().Text();
  EXPECT_TRUE(s->Checkpoint(ctx));
}

TEST(StoreMaintenance, IntegrityReportsDamage) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  {
    auto s = MustOpen(path);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Integrity(Context::Background()));
    // A cancelled check has to be reported as a failure too, or an interrupted run could pass for
    // a sound catalogue.
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    auto st = s->Integrity(ctx);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "integrity check: context canceled");
  }
  // An index whose recorded definition no longer matches its entries.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
  // The index was filled from column a, with keys 1 and 3, but its stored definition is changed to
  // say b, whose values are 2 and 4. The tables stay readable, so the store still opens; only the
  // integrity check notices the mismatch.
  ASSERT_EQ(sqlite3_exec(raw,
                         "CREATE TABLE t (a, b); CREATE INDEX t_a ON t (a);"
                         "INSERT INTO t VALUES (1, 2), (3, 4);"
                         "PRAGMA writable_schema = ON;"
                         "UPDATE sqlite_schema SET sql = 'CREATE INDEX t_a ON t (b)' WHERE name = 't_a';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(raw);
  // The altered definition is read when the schema is next loaded, so this connection is closed
  // and the store opens the file afresh.
  sqlite3_close(raw);
  auto s = MustOpen(path);
  ASSERT_TRUE(s);
  auto st = s->Integrity(Context::Background());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("integrity check: ")) << st.error().Text();
  EXPECT_NE(st.error().Text().find("t_a"), std::string::npos) << st.error().Text();
}

// A catalogue to back up, in a folder of its own.
class BackupTo : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use `s` without
  // checking it again.
  void SetUp() override {
    s = MustOpen(dir / "cat.db");
    ASSERT_TRUE(s);
  }
  testutil::TempDir dir;
  Context ctx = Context::Background();
  // Declared after `dir` and therefore destroyed before it: the store is closed while its folder
  // object still exists.
  std::unique_ptr<Store> s;
};

TEST_F(BackupTo, RefusesABlankPath) {
  // Spaces, tabs and line breaks alone count as blank, just like the empty string.
  for (const char* blank : {"", "  ", "\t\n"}) {
    auto st = s->BackupTo(ctx, blank);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "backup: пустой путь");
  }
}

TEST_F(BackupTo, NeverReplacesAFileOrFollowsADanglingLink) {
  auto existing = dir / "old.db";
  testutil::WriteFile(existing, "keep me");
  auto st = s->BackupTo(ctx, existing.string());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "backup: файл уже существует: " + existing.string());
  // The refusal has to come before anything is written, so the old content must be untouched.
  EXPECT_EQ(testutil::ReadFile(existing), "keep me");
  // A dangling link is something that exists too: the copy must not land where it points.
  auto link = dir / "link.db";
  std::filesystem::create_symlink(dir / "target.db", link);
  // An ordinary exists() follows links and answers false for a dangling one, so that test alone
  // would let the copy through.
  ASSERT_FALSE(s->BackupTo(ctx, link.string()));
  EXPECT_FALSE(std::filesystem::exists(dir / "target.db"));
}

TEST_F(BackupTo, WritesACatalogueUnderExactlyTheGivenName) {
  // A quote in the name, missing folders on the way: the file gets exactly that name.
  auto dest = dir / "deep" / "er" / "it's a copy.db";
  auto st = s->BackupTo(ctx, dest.string());
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_TRUE(std::filesystem::exists(dest));
  // The shell reads the copy without the store's code; opening it with MustOpen afterwards shows
  // that it also works as a full catalogue.
  auto shell = testutil::RunProcess(
      {"sqlite3", dest.string(), "PRAGMA integrity_check; SELECT COUNT(*) FROM schema_migrations;"});
  EXPECT_EQ(shell.stdout, fmt::format("ok\n{}\n", Latest())) << shell.stderr;
  auto copy = MustOpen(dest);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy->SchemaVersion(ctx), Latest());
}

TEST_F(BackupTo, AURILikeNameIsAFileName) {
  Status st;
  {
    // The name is relative, so the current folder is switched to the temporary one for the length
    // of this block. `st` is declared outside so that it outlives the block.
    testutil::ScopedCurrentPath in_dir(dir.path());
    st = s->BackupTo(ctx, "file:b.db?mode=memory");
  }
  ASSERT_TRUE(st) << st.error().Text();
  // Read as a URI, the name would mean a database in memory and no file would appear under it.
  EXPECT_TRUE(std::filesystem::exists(dir / "file:b.db?mode=memory"));
}

TEST_F(BackupTo, AFileInTheWayOfTheFoldersFails) {
  auto blocked = dir / "plain";
  testutil::WriteFile(blocked, "x");
  // 'plain' is a regular file, so the folder 'plain/sub' cannot be made below it.
  auto st = s->BackupTo(ctx, (blocked / "sub" / "c.db").string());
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Text().starts_with("backup: ")) << st.error().Text();
}

// ---- several processes ----

constexpr const char* kChildDbEnv = "ZANDORIC_STORE_CHILD_DB";
constexpr const char* kChildRoleEnv = "ZANDORIC_STORE_CHILD_ROLE";

// Not a test of its own: the body of the child processes started by the tests below.
TEST(StoreChild, DISABLED_Main) {
  const char* db = std::getenv(kChildDbEnv);
  const char* role = std::getenv(kChildRoleEnv);
  // Without both variables there is no catalogue to work on, so a run by hand is skipped, not
  // failed.
  if (db == nullptr || role == nullptr) GTEST_SKIP() << "runs only as a child process";
  std::string r(role);
  auto ctx = Context::Background();
  if (r == "open") {
    // The barrier stands before the open so that the openers start together and compete over the
    // pending scripts.
    testutil::Barrier();
    auto s = Store::Open(ctx, db);
    if (!s) {
      // The failure is sent as a report, which lets the parent show the text where it expected a
      // version.
      testutil::Report("error " + s.error().Text());
      return;
    }
    auto v = (*s)->SchemaVersion(ctx);
    testutil::Report(v ? fmt::format("version {}", *v) : "error " + v.error().Text());
  } else if (r == "holder") {
    auto s = Store::Open(ctx, db);
    ASSERT_TRUE(s);
    auto tx = StoreTestHelper::DbOf(**s).Begin(ctx);
    ASSERT_TRUE(tx);
    // The two barriers pair with the two in the waiter. The first lets it try only once the
    // transaction is open; the second keeps that transaction open until the attempt is over. Both
    // roles must pass the same number of barriers.
    testutil::Barrier();  // the lock is held
    testutil::Barrier();  // the waiter is done
    ASSERT_TRUE(tx->Rollback());
  } else if (r == "waiter") {
    auto s = Store::Open(ctx, db);
    ASSERT_TRUE(s);
    testutil::Barrier();
    auto [short_ctx, cancel] = WithTimeout(ctx, 50ms);
    auto start = std::chrono::steady_clock::now();
    auto st = StoreTestHelper::DbOf(**s).With(short_ctx, [](Conn& c) {
      return c.Exec("INSERT INTO binders (id, name, created_at, updated_at) VALUES ('w', 'W', 't', 't')");
    });
    // Measures only the time past the deadline: a call that returns after 62 ms gives 12.
    auto late = std::chrono::steady_clock::now() - start - 50ms;
    cancel();
    // A successful write is reported as "written", which the parent rejects because it expects the
    // deadline text followed by a number.
    testutil::Report(st ? std::string("written")
                        : fmt::format("{} {}", st.error().Text(),
                                      std::chrono::duration_cast<std::chrono::milliseconds>(late).count()));
    testutil::Barrier();
  }
}

testutil::ChildSpec Child(const std::filesystem::path& db, const char* role) {
  return {testutil::ChildTest("StoreChild.DISABLED_Main"),
          {fmt::format("{}={}", kChildDbEnv, db.string()), fmt::format("{}={}", kChildRoleEnv, role)}};
}

TEST(StoreProcesses, EightOpenAnOldCatalogueAtOnce) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  BuildAt(path, 20);
  // All eight children get the same role and file; each is to run whatever scripts are still
  // missing, or find them done.
  std::vector<testutil::ChildSpec> kids(8, Child(path, "open"));
  auto out = testutil::RunTogether(kids);
  for (const auto& o : out) {
    EXPECT_EQ(o.exit_code, 0) << o.start_error << o.out;
    EXPECT_EQ(o.reports, (std::vector<std::string>{fmt::format("version {}", Latest())})) << o.out;
  }
  auto s = MustOpen(path);
  ASSERT_TRUE(s);
  // Equal counts show that no version was recorded twice, although eight processes wanted to apply
  // the same scripts.
  EXPECT_EQ(One(StoreTestHelper::DbOf(*s), "SELECT COUNT(*), COUNT(DISTINCT version) FROM schema_migrations"),
            fmt::format("{}|{}", Latest(), Latest()));
}

TEST(StoreProcesses, CancelEndsAWaitForAnotherProcessLock) {
  testutil::TempDir dir;
  auto path = dir / "cat.db";
  // The returned store is a temporary and is destroyed at the end of this statement. The schema is
  // then complete before the children start, so the waiter has no scripts to run while the holder
  // keeps its lock.
  ASSERT_TRUE(MustOpen(path));
  auto out = testutil::RunTogether({Child(path, "holder"), Child(path, "waiter")});
  // The results are read in the order of the specs: 0 is the holder, 1 the waiter.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].exit_code, 0) << out[0].out;
  EXPECT_EQ(out[1].exit_code, 0) << out[1].out;
  ASSERT_EQ(out[1].reports.size(), 1u) << out[1].out;
  const std::string& rep = out[1].reports[0];
  ASSERT_TRUE(rep.starts_with("context deadline exceeded ")) << rep;
  // How long the statement went on after its deadline; the busy wait alone would be 5 s.
  int late_ms = std::stoi(rep.substr(rep.rfind(' ') + 1));
  RecordProperty("late_ms", late_ms);
  // The limit leaves room for a slow machine but stays far below the full busy wait, so a cancel
  // that is ignored still fails the test.
  EXPECT_LT(late_ms, 1000);
}

}  // namespace
}  // namespace zandoric::store
