/*
 * Opens a store on a database in a temporary directory for each test and closes it afterwards.
 * Rows enter either through the store's own methods or as raw SQL on the same database, and Text,
 * Int and Count read results back past those methods. Run and Copy only build records in memory;
 * AddRun and AddCopy write them. An ASSERT inside a void helper ends that helper, not the test, so
 * the test body goes on after a failed insert unless it checks for fatal failures.
 */
#include "store/testutil/catalogue_fixture.h"

#include "base/json.h"
#include "store/testutil/store_test_helper.h"

namespace zandoric::store {

// The fixed base keeps times repeatable between runs: At(60) is Unix second 1700000060, and a
// negative sec gives an earlier instant.
Time At(int64_t sec) { return Time::FromUnix(1'700'000'000 + sec); }

void CatalogueTest::SetUp() {
  auto s = Store::Open(ctx, dbPath());
  ASSERT_TRUE(s) << s.error().Text();
  store = std::move(*s);
}

void CatalogueTest::TearDown() {
  // GoogleTest calls TearDown even after a fatal failure in SetUp, so store is still null here
  // when opening failed.
  if (store) {
    EXPECT_TRUE(store->Close());
  }
}

void CatalogueTest::Exec(std::string_view sql, const Params& p) {
  auto s = StoreTestHelper::DbOf(*store).With(ctx, [&](Conn& c) { return c.Exec(sql, p); });
  ASSERT_TRUE(s) << sql << ": " << s.error().Text();
}

std::string CatalogueTest::Text(std::string_view sql, const Params& p) {
  // The preset text survives when the row callback never runs, which tells a missing row from a
  // NULL column.
  std::string out = "<no row>";
  auto s = StoreTestHelper::DbOf(*store).With(ctx, [&](Conn& c) {
    return c.QueryRow(sql, p, [&](const Row& r) -> Status {
      out = r.IsNull(0) ? "<null>" : r.Text(0);
      return Ok();
    });
  });
  // EXPECT rather than ASSERT, because ASSERT returns without a value and compiles only in void
  // functions.
  EXPECT_TRUE(s) << sql << ": " << s.error().Text();
  return out;
}

int64_t CatalogueTest::Int(std::string_view sql, const Params& p) {
  int64_t v = -1;
  auto s = StoreTestHelper::DbOf(*store).With(ctx, [&](Conn& c) {
    return c.QueryRow(sql, p, [&](const Row& r) -> Status {
      v = r.Int(0);
      return Ok();
    });
  });
  EXPECT_TRUE(s) << sql << ": " << s.error().Text();
  return v;
}

// A table name can't be bound as a parameter, so it is joined into the SQL.
int64_t CatalogueTest::Count(std::string_view table) { return Int("SELECT COUNT(*) FROM " + std::string(table)); }

void CatalogueTest::AddProject(const std::string& id, const std::string& title, const std::string& machine,
                               const std::string& path) {
  domain::Project p;
  p.id = id;
  p.title = title;
  p.status = "dev";
  p.created_at = At(0);
  p.updated_at = At(0);
  // Without a path the row is inserted directly and p goes unused, so the "dev" status reaches
  // only bound projects.
  if (path.empty()) {
    Exec("INSERT INTO projects (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)", {id, title, At(0), At(0)});
    return;
  }
  auto s = store->CreateProject(ctx, p, {id, machine, path, true, At(0)}, {}, {});
  ASSERT_TRUE(s) << s.error().Text();
}

void CatalogueTest::AddPlacedProject(const std::string& id, const std::string& pintable, const std::string& pinboard,
                                     int64_t order) {
  Exec(
      "INSERT INTO projects (id, title, created_at, updated_at, pintable_id, pinboard_id, sort_order) "
      "VALUES (?, ?, '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z', ?, ?, ?)",
      {id, "title " + id, pintable, pinboard, order});
}

void CatalogueTest::AddFolder(const std::string& id, const std::string& project, const std::string& name,
                              const std::string& state) {
  Exec(
      "INSERT INTO project_folders (id, project_id, rel_path, name, state, last_seen) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {id, project, name, name, state, At(0)});
}

domain::ArchiveRun CatalogueTest::Run(const std::string& id, const std::string& project, const std::string& folder,
                                      Time created, std::string status) {
  domain::ArchiveRun r;
  r.id = id;
  r.project_id = project;
  r.project_folder_id = folder;
  r.batch_id = "b";
  r.status = std::move(status);
  r.level = "normal";
  // Both paths derive from the id: "r1" gives /w/P/0_bk_P/r1.zip and r1.json, whatever project or
  // folder was passed.
  r.archive_path = "/w/P/0_bk_P/" + id + ".zip";
  r.manifest_path = "/w/P/0_bk_P/" + id + ".json";
  r.parts = 1;
  r.created_at = created;
  return r;
}

void CatalogueTest::AddRun(const domain::ArchiveRun& r) {
  auto s = store->RecordArchiveRun(ctx, r);
  ASSERT_TRUE(s) << s.error().Text();
}

void CatalogueTest::AddRun(const std::string& project, const std::string& run) {
  // OR IGNORE lets later runs of one project reuse its folder: two runs of "p1" share "folder-p1".
  Exec(
      "INSERT OR IGNORE INTO project_folders (id, project_id, rel_path, name, last_seen) "
      "VALUES (?, ?, ?, ?, '')",
      {"folder-" + project, project, "PROJ_" + project, "PROJ_" + project});
  Exec(
      "INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, level, archive_path, "
      "manifest_path, created_at) VALUES (?, ?, ?, 'b', 'ok', 'normal', '/a.zip', '/a.json', "
      "'2025-01-01T00:00:00Z')",
      {run, project, "folder-" + project});
}

domain::ArchiveCopy CatalogueTest::Copy(const std::string& id, const std::string& run, const std::string& dest,
                                        const std::string& storage, const std::string& status, Time created) {
  // The record takes storage before dest, the reverse of the parameters; both are strings, so the
  // compiler would not catch a swap.
  return {id, run, storage, dest, status, 0, 0, "", 1, created, created};
}

void CatalogueTest::AddCopy(const domain::ArchiveCopy& c) {
  auto s = store->RecordCopyIfMissing(ctx, c);
  ASSERT_TRUE(s) << s.error().Text();
  // The call can succeed and still yield false, so a copy that was not newly recorded fails here
  // with its id.
  ASSERT_TRUE(*s) << c.id;
}

void CatalogueTest::AddCopy(const std::string& id, const std::string& run, const std::string& storage,
                            const std::string& status) {
  Exec(
      "INSERT INTO archive_copies (id, run_id, dest, status, created_at, updated_at, storage_id) "
      "VALUES (?, ?, ?, ?, '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z', ?)",
      {id, run, "/dest/" + id, status, storage});
}

}  // namespace zandoric::store
