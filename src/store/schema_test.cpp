/*
 * Pins the SQLite catalogue that a freshly opened store creates. DumpSchema asks the engine for
 * the tables and, with TraitsOf, Squeeze and Parenthesised, turns the answers into one text that
 * must equal kExpectedSchema exactly, so a schema change needs the same change there. The other
 * tests send raw SQL through the store's own Db, past the store's methods, to see the seeded rows,
 * the unique and CHECK rules and the delete cascades at work. Columns are dumped in table order,
 * while checks, indexes and foreign keys are sorted so that their creation order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "store/internal/codec.h"
#include "store/internal/db.h"
#include "store/store.h"
#include "store/testutil/raw_catalogue.h"
#include "store/testutil/store_test_helper.h"
#include "testing/testutil.h"

namespace zandoric::store {
namespace {

using testlib::One;
using testlib::Rows;

// What PRAGMA table_info leaves out: a column's collation and AUTOINCREMENT.
struct ColumnTraits {
  std::string collation;
  bool autoincrement = false;
};

// Asks SQLite's C interface for one column. The raw handle is used inside With, on the connection
// that call lends. An error is recorded as a test failure and the caller gets the default traits,
// whose empty collation makes the dump differ as well.
ColumnTraits TraitsOf(Db& db, const std::string& table, const std::string& column) {
  ColumnTraits t;
  auto st = db.With(Context::Background(), [&](Conn& c) -> Status {
    const char* coll = nullptr;
    int autoinc = 0;
    if (sqlite3_table_column_metadata(c.handle(), "main", table.c_str(), column.c_str(), nullptr, &coll, nullptr,
                                      nullptr, &autoinc) != SQLITE_OK) {
      return std::unexpected(Error(sqlite3_errmsg(c.handle())));
    }
    // SQLite owns the collation text and keeps it valid just until a later call, so it is copied
    // here and not handed out as a pointer.
    t.collation = coll != nullptr ? coll : "";
    t.autoincrement = autoinc != 0;
    return Ok();
  });
  EXPECT_TRUE(st) << table << "." << column << ": " << st.error().Text();
  return t;
}

// Statement text with every run of white space made one space, so that the layout of a
// script does not matter.
std::string Squeeze(std::string_view sql) {
  // For example, CHECK followed by a line break, two spaces and a parenthesis comes out as CHECK,
  // one space and the parenthesis. Quoted text is squeezed as well, since quotes are not looked
  // at.
  std::string out;
  for (char ch : sql) {
    bool space = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += ch;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The text inside the parentheses that open at `open`.
std::string Parenthesised(const std::string& sql, size_t open) {
  // The index open must point at a parenthesis. For (a IN ('x')) the depth goes 1, 2, 1, 0 and the
  // result is a IN ('x'), with the inner pair kept. Parentheses inside quoted text are counted
  // like any others.
  int depth = 0;
  for (size_t i = open; i < sql.size(); ++i) {
    if (sql[i] == '(') ++depth;
    if (sql[i] == ')' && --depth == 0) return sql.substr(open + 1, i - open - 1);
  }
  // No closing match: the rest is returned with its opening parenthesis, so the dump shows it
  // rather than losing it.
  return sql.substr(open);
}

// The schema as the engine reports it: per table its columns in order (with collation), its
// CHECK constraints, its indexes with their key columns and partial-index condition, and its
// foreign keys.
std::string DumpSchema(Db& db) {
  std::string out;
  // The engine's own tables are left out by their sqlite prefix, and sorting by name makes the
  // text independent of the order in which tables were created.
  for (const std::string& table :
       Rows(db,
            "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
            "ORDER BY name")) {
    out += table + "\n";
    // Rows gives each record as one string with | between the values. The sixth value says
    // outright whether a default is missing, so nothing has to be read into an empty fourth one.
    for (const std::string& col : Rows(db,
                                       "SELECT name, type, \"notnull\", dflt_value, pk, "
                                       "dflt_value IS NULL FROM pragma_table_info(?)",
                                       {table})) {
      std::vector<std::string> f;
      size_t start = 0;
      // Runs one step past the end so that the last field is pushed as well. id|TEXT|1||1|1 gives
      // id, TEXT, 1, an empty default, 1 and 1, which becomes id TEXT NOT NULL PK1. The split
      // expects no | inside a default.
      for (size_t i = 0; i <= col.size(); ++i) {
        if (i == col.size() || col[i] == '|') {
          f.push_back(col.substr(start, i - start));
          start = i + 1;
        }
      }
      std::string line = "  " + f[0] + " " + f[1];
      ColumnTraits traits = TraitsOf(db, table, f[0]);
      if (traits.collation != "BINARY") line += " COLLATE " + traits.collation;
      if (f[2] == "1") line += " NOT NULL";
      // The default is the SQL text as declared, quotes included, so an empty string shows as two
      // quotes and a number shows bare.
      if (f[5] == "0") line += " DEFAULT " + f[3];
      // pk is the column's place in the primary key, counted from 1, and 0 outside it.
      // project_locations shows PK1 on project_id and PK2 on machine_id.
      if (f[4] != "0") line += " PK" + f[4];
      if (traits.autoincrement) line += " AUTOINCREMENT";
      out += line + "\n";
    }
    std::vector<std::string> checks;
    std::string table_sql = Squeeze(One(db, "SELECT sql FROM sqlite_schema WHERE name = ?", {table}));
    // Finds upper-case CHECK, one space and a parenthesis. Squeeze has already turned a line break
    // or wider gap between the two into that one space.
    for (size_t at = table_sql.find("CHECK ("); at != std::string::npos; at = table_sql.find("CHECK (", at + 1)) {
      // CHECK and the space take 6 characters, so at + 6 is the opening parenthesis. For
      // trash_rules this yields check action IN ('delete', 'ignore').
      checks.push_back("  check " + Parenthesised(table_sql, at + 6));
    }
    std::sort(checks.begin(), checks.end());
    for (const auto& l : checks) out += l + "\n";
    std::vector<std::string> idx;
    for (const std::string& ix :
         Rows(db, "SELECT name, \"unique\", origin, partial FROM pragma_index_list(?)", {table})) {
      // A row reads name|unique|origin|partial. In idx_archive_copies_run_storage|1|c|1 the three
      // bars separate the name, 1 for UNIQUE, the origin c and 1 for partial.
      auto p1 = ix.find('|'), p2 = ix.find('|', p1 + 1), p3 = ix.find('|', p2 + 1);
      std::string name = ix.substr(0, p1);
      std::string line = "  index " + name;
      if (ix.substr(p1 + 1, p2 - p1 - 1) == "1") line += " UNIQUE";
      if (ix.substr(p3 + 1) == "1") line += " partial";
      // Origin is c for CREATE INDEX, u for a UNIQUE constraint and pk for a primary key. Indexes
      // of the last two kinds get names that SQLite generates, sqlite_autoindex_ plus the table
      // and a number.
      line += " " + ix.substr(p2 + 1, p3 - p2 - 1) + " (";
      bool first = true;
      // index_xinfo reports direction and collation, which index_info does not. It also lists
      // columns that the engine appends to reach the table row; key = 1 drops those.
      for (const std::string& k :
           Rows(db, "SELECT name, \"desc\", coll FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno", {name})) {
        // created_at|1|BINARY becomes created_at DESC, and name|0|NOCASE becomes name COLLATE
        // NOCASE. Ascending order and BINARY are the defaults and go unmentioned.
        auto q1 = k.find('|'), q2 = k.find('|', q1 + 1);
        if (!first) line += ", ";
        first = false;
        line += k.substr(0, q1);
        if (k.substr(q1 + 1, q2 - q1 - 1) == "1") line += " DESC";
        if (k.substr(q2 + 1) != "BINARY") line += " COLLATE " + k.substr(q2 + 1);
      }
      line += ")";
      if (ix.substr(p3 + 1) == "1") {
        std::string sql = Squeeze(One(db, "SELECT sql FROM sqlite_schema WHERE name = ?", {name}));
        line += sql.substr(sql.rfind(" WHERE "));
      }
      idx.push_back(line);
    }
    std::sort(idx.begin(), idx.end());
    for (const auto& l : idx) out += l + "\n";
    std::vector<std::string> fks;
    // from, table and to are SQL keywords and need the quotes. NO ACTION is what SQLite reports
    // for a clause that was left out.
    for (const std::string& fk : Rows(db,
                                      "SELECT \"from\" || ' -> ' || \"table\" || '(' || \"to\" || ') "
                                      "ON DELETE ' || on_delete || ' ON UPDATE ' || on_update "
                                      "FROM pragma_foreign_key_list(?)",
                                      {table})) {
      fks.push_back("  fk " + fk);
    }
    std::sort(fks.begin(), fks.end());
    for (const auto& l : fks) out += l + "\n";
  }
  return out;
}

// Written from the documented tables, not from the scripts.
constexpr std::string_view kExpectedSchema = R"(app_state
  key TEXT NOT NULL PK1
  value TEXT NOT NULL DEFAULT ''
  index sqlite_autoindex_app_state_1 UNIQUE pk (key)
archive_copies
  id TEXT NOT NULL PK1
  run_id TEXT NOT NULL
  dest TEXT NOT NULL
  status TEXT NOT NULL
  files INTEGER NOT NULL DEFAULT 0
  size_bytes INTEGER NOT NULL DEFAULT 0
  error TEXT NOT NULL DEFAULT ''
  attempts INTEGER NOT NULL DEFAULT 1
  created_at TEXT NOT NULL
  updated_at TEXT NOT NULL
  storage_id TEXT NOT NULL DEFAULT ''
  index idx_archive_copies_run c (run_id)
  index idx_archive_copies_run_storage UNIQUE partial c (run_id, storage_id) WHERE storage_id <> ''
  index sqlite_autoindex_archive_copies_1 UNIQUE pk (id)
  index sqlite_autoindex_archive_copies_2 UNIQUE u (run_id, dest)
  fk run_id -> archive_runs(id) ON DELETE CASCADE ON UPDATE NO ACTION
archive_runs
  id TEXT NOT NULL PK1
  project_id TEXT NOT NULL
  project_folder_id TEXT NOT NULL
  batch_id TEXT NOT NULL
  status TEXT NOT NULL
  level TEXT NOT NULL
  archive_path TEXT NOT NULL
  manifest_path TEXT NOT NULL
  size_bytes INTEGER NOT NULL DEFAULT 0
  sha256 TEXT NOT NULL DEFAULT ''
  files INTEGER NOT NULL DEFAULT 0
  created_at TEXT NOT NULL
  note TEXT NOT NULL DEFAULT ''
  error TEXT NOT NULL DEFAULT ''
  trash_status TEXT NOT NULL DEFAULT ''
  trash_path TEXT NOT NULL DEFAULT ''
  parts INTEGER NOT NULL DEFAULT 1
  index idx_archive_runs_folder c (project_folder_id, created_at DESC)
  index idx_archive_runs_project c (project_id, created_at DESC)
  index sqlite_autoindex_archive_runs_1 UNIQUE pk (id)
  fk project_folder_id -> project_folders(id) ON DELETE CASCADE ON UPDATE NO ACTION
  fk project_id -> projects(id) ON DELETE CASCADE ON UPDATE NO ACTION
binders
  id TEXT NOT NULL PK1
  name TEXT NOT NULL
  comment TEXT NOT NULL DEFAULT ''
  sort_order INTEGER NOT NULL DEFAULT 0
  created_at TEXT NOT NULL
  updated_at TEXT NOT NULL
  index idx_binders_name_unique UNIQUE c (name COLLATE NOCASE)
  index sqlite_autoindex_binders_1 UNIQUE pk (id)
environments
  id TEXT NOT NULL PK1
  hostname TEXT NOT NULL DEFAULT ''
  display_name TEXT NOT NULL DEFAULT ''
  hardware_hash TEXT NOT NULL DEFAULT ''
  created_at TEXT NOT NULL
  last_seen_at TEXT NOT NULL
  index idx_environments_hardware c (hardware_hash)
  index idx_environments_hostname c (hostname)
  index sqlite_autoindex_environments_1 UNIQUE pk (id)
hub_stagings
  run_id TEXT NOT NULL PK1
  target_machine TEXT NOT NULL
  storage_id TEXT NOT NULL
  created_at TEXT NOT NULL
  index sqlite_autoindex_hub_stagings_1 UNIQUE pk (run_id)
layout_entries
  id INTEGER PK1 AUTOINCREMENT
  project_id TEXT NOT NULL
  role TEXT NOT NULL
  pattern TEXT NOT NULL DEFAULT ''
  rel_path TEXT NOT NULL DEFAULT ''
  label TEXT NOT NULL DEFAULT ''
  ord INTEGER NOT NULL DEFAULT 0
  visible INTEGER NOT NULL DEFAULT 1
  index idx_layout_entries_project c (project_id, ord)
  fk project_id -> projects(id) ON DELETE CASCADE ON UPDATE NO ACTION
pending_receives
  id TEXT NOT NULL PK1
  project_id TEXT NOT NULL
  run_id TEXT NOT NULL
  name TEXT NOT NULL DEFAULT ''
  folder TEXT NOT NULL DEFAULT ''
  sources TEXT NOT NULL DEFAULT ''
  status TEXT NOT NULL
  attempts INTEGER NOT NULL DEFAULT 0
  error TEXT NOT NULL DEFAULT ''
  created_at TEXT NOT NULL
  updated_at TEXT NOT NULL
  index idx_pending_receives_project_run UNIQUE c (project_id, run_id)
  index idx_pending_receives_status c (project_id, status, created_at)
  index sqlite_autoindex_pending_receives_1 UNIQUE pk (id)
  fk project_id -> projects(id) ON DELETE CASCADE ON UPDATE NO ACTION
pinboards
  id TEXT NOT NULL PK1
  name TEXT COLLATE NOCASE NOT NULL
  sort_order INTEGER NOT NULL DEFAULT 0
  created_at TEXT NOT NULL
  updated_at TEXT NOT NULL
  pintable_id TEXT NOT NULL DEFAULT 'pintable-default'
  comment TEXT NOT NULL DEFAULT ''
  index idx_pinboards_pintable_order c (pintable_id, sort_order)
  index sqlite_autoindex_pinboards_1 UNIQUE pk (id)
  index sqlite_autoindex_pinboards_2 UNIQUE u (name COLLATE NOCASE)
pintables
  id TEXT NOT NULL PK1
  binder_id TEXT NOT NULL DEFAULT ''
  name TEXT COLLATE NOCASE NOT NULL
  comment TEXT NOT NULL DEFAULT ''
  sort_order INTEGER NOT NULL DEFAULT 0
  created_at TEXT NOT NULL
  updated_at TEXT NOT NULL
  index idx_pintables_binder_order c (binder_id, sort_order)
  index sqlite_autoindex_pintables_1 UNIQUE pk (id)
  index sqlite_autoindex_pintables_2 UNIQUE u (binder_id, name COLLATE NOCASE)
project_folders
  id TEXT NOT NULL PK1
  project_id TEXT NOT NULL
  rel_path TEXT NOT NULL
  name TEXT NOT NULL
  version TEXT NOT NULL DEFAULT ''
  state TEXT NOT NULL DEFAULT 'active'
  markers TEXT NOT NULL DEFAULT '[]'
  archive_selected INTEGER NOT NULL DEFAULT 1
  last_seen TEXT NOT NULL
  index idx_project_folders_project c (project_id)
  index sqlite_autoindex_project_folders_1 UNIQUE pk (id)
  index sqlite_autoindex_project_folders_2 UNIQUE u (project_id, rel_path)
  fk project_id -> projects(id) ON DELETE CASCADE ON UPDATE NO ACTION
project_locations
  project_id TEXT NOT NULL PK1
  machine_id TEXT NOT NULL PK2
  path TEXT NOT NULL
  is_primary INTEGER NOT NULL DEFAULT 1
  last_seen TEXT NOT NULL
  archive_out_dir TEXT NOT NULL DEFAULT ''
  index idx_project_locations_machine_path UNIQUE c (machine_id, path)
  index sqlite_autoindex_project_locations_1 UNIQUE pk (project_id, machine_id)
  fk project_id -> projects(id) ON DELETE CASCADE ON UPDATE NO ACTION
project_policies
  project_id TEXT NOT NULL PK1
  trash_patterns TEXT NOT NULL DEFAULT '[]'
  trash_exclude TEXT NOT NULL DEFAULT '[]'
  ignore_patterns TEXT NOT NULL DEFAULT '[]'
  updated_at TEXT NOT NULL
  index sqlite_autoindex_project_policies_1 UNIQUE pk (project_id)
  fk project_id -> projects(id) ON DELETE CASCADE ON UPDATE NO ACTION
project_storages
  id TEXT NOT NULL PK1
  project_id TEXT NOT NULL
  label TEXT NOT NULL
  path TEXT NOT NULL
  enabled INTEGER NOT NULL DEFAULT 1
  created_at TEXT NOT NULL
  updated_at TEXT NOT NULL
  last_checked_at TEXT NOT NULL DEFAULT ''
  last_error TEXT NOT NULL DEFAULT ''
  last_our_archives INTEGER NOT NULL DEFAULT 0
  last_mismatched INTEGER NOT NULL DEFAULT 0
  copy_enabled INTEGER NOT NULL DEFAULT 1
  kind TEXT NOT NULL DEFAULT ''
  index idx_project_storages_project c (project_id)
  index sqlite_autoindex_project_storages_1 UNIQUE pk (id)
  index sqlite_autoindex_project_storages_2 UNIQUE u (project_id, path)
  fk project_id -> projects(id) ON DELETE CASCADE ON UPDATE NO ACTION
project_windows
  project_id TEXT NOT NULL PK1
  machine_id TEXT NOT NULL PK2
  left INTEGER NOT NULL DEFAULT 0
  top INTEGER NOT NULL DEFAULT 0
  right INTEGER NOT NULL DEFAULT 0
  bottom INTEGER NOT NULL DEFAULT 0
  tabs TEXT NOT NULL DEFAULT '[]'
  active_tab INTEGER NOT NULL DEFAULT 0
  restore_on_start INTEGER NOT NULL DEFAULT 1
  closed_at TEXT
  views TEXT NOT NULL DEFAULT '[]'
  path_views TEXT NOT NULL DEFAULT '{}'
  index sqlite_autoindex_project_windows_1 UNIQUE pk (project_id, machine_id)
  fk project_id -> projects(id) ON DELETE CASCADE ON UPDATE NO ACTION
projects
  id TEXT NOT NULL PK1
  title TEXT NOT NULL
  alias TEXT NOT NULL DEFAULT ''
  status TEXT NOT NULL DEFAULT 'act'
  created_at TEXT NOT NULL
  updated_at TEXT NOT NULL
  hub_path TEXT NOT NULL DEFAULT ''
  pinboard_id TEXT NOT NULL DEFAULT ''
  sort_order INTEGER NOT NULL DEFAULT 0
  pintable_id TEXT NOT NULL DEFAULT 'pintable-default'
  hub_retention_enabled INTEGER NOT NULL DEFAULT 0
  hub_retention_keep INTEGER NOT NULL DEFAULT 10
  hub_retention_days INTEGER NOT NULL DEFAULT 90
  folder_profile TEXT NOT NULL DEFAULT 'auto'
  archive_name_mode TEXT NOT NULL DEFAULT 'folder'
  archive_level TEXT NOT NULL DEFAULT ''
  archive_part_size INTEGER NOT NULL DEFAULT 0
  workspace_warning TEXT NOT NULL DEFAULT ''
  workspace_warning_workspace TEXT NOT NULL DEFAULT ''
  index idx_projects_pinboard_order c (pinboard_id, sort_order)
  index idx_projects_pintable_order c (pintable_id, sort_order)
  index sqlite_autoindex_projects_1 UNIQUE pk (id)
schema_migrations
  version INTEGER PK1
  applied_at TEXT NOT NULL
session_windows
  session_id TEXT NOT NULL PK1
  project_id TEXT NOT NULL PK2
  sort_order INTEGER NOT NULL DEFAULT 0
  left INTEGER NOT NULL DEFAULT 0
  top INTEGER NOT NULL DEFAULT 0
  right INTEGER NOT NULL DEFAULT 0
  bottom INTEGER NOT NULL DEFAULT 0
  tabs TEXT NOT NULL DEFAULT '[]'
  active_tab INTEGER NOT NULL DEFAULT 0
  index idx_session_windows_order c (session_id, sort_order)
  index sqlite_autoindex_session_windows_1 UNIQUE pk (session_id, project_id)
  fk session_id -> sessions(id) ON DELETE CASCADE ON UPDATE NO ACTION
sessions
  id TEXT NOT NULL PK1
  label TEXT NOT NULL
  created_at TEXT NOT NULL
  pinned INTEGER NOT NULL DEFAULT 0
  index idx_sessions_pinned c (pinned, created_at DESC)
  index sqlite_autoindex_sessions_1 UNIQUE pk (id)
storage_archives
  storage_id TEXT NOT NULL PK1
  run_id TEXT NOT NULL PK2
  name TEXT NOT NULL
  rel_path TEXT NOT NULL
  created_at TEXT NOT NULL DEFAULT ''
  files INTEGER NOT NULL DEFAULT 0
  parts INTEGER NOT NULL DEFAULT 0
  size_bytes INTEGER NOT NULL DEFAULT 0
  seen_at TEXT NOT NULL
  index idx_storage_archives_storage c (storage_id)
  index sqlite_autoindex_storage_archives_1 UNIQUE pk (storage_id, run_id)
  fk storage_id -> project_storages(id) ON DELETE CASCADE ON UPDATE NO ACTION
trash_rules
  id TEXT NOT NULL PK1
  project_id TEXT NOT NULL
  action TEXT NOT NULL
  target TEXT NOT NULL
  pattern TEXT NOT NULL
  scope TEXT NOT NULL DEFAULT ''
  neighbor TEXT NOT NULL DEFAULT ''
  priority INTEGER NOT NULL DEFAULT 0
  enabled INTEGER NOT NULL DEFAULT 1
  created_at TEXT NOT NULL
  updated_at TEXT NOT NULL
  check action IN ('delete', 'ignore')
  check target IN ('file', 'dir', 'any')
  index idx_trash_rules_project c (project_id, priority DESC, created_at)
  index sqlite_autoindex_trash_rules_1 UNIQUE pk (id)
  fk project_id -> projects(id) ON DELETE CASCADE ON UPDATE NO ACTION
trash_templates
  id TEXT NOT NULL PK1
  name TEXT COLLATE NOCASE NOT NULL
  patterns TEXT NOT NULL
  exclude TEXT NOT NULL DEFAULT '[]'
  created_at TEXT NOT NULL
  updated_at TEXT NOT NULL
  index sqlite_autoindex_trash_templates_1 UNIQUE pk (id)
  index sqlite_autoindex_trash_templates_2 UNIQUE u (name COLLATE NOCASE)
)";

// Opens a store on a new file in a temporary directory for each test, so a test sees the schema
// and seed rows of a first opening and nothing left by another test.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(ctx_, dir_ / "cat.db");
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
  }
  // Hands out the database under the store, so the SQL runs with the store's own connection
  // settings. Foreign keys have to be enforced there for the cascade test to hold.
  Db& db() { return StoreTestHelper::DbOf(*store_); }
  Status Exec(std::string_view sql) {
    return db().With(ctx_, [&](Conn& c) { return c.Exec(sql); });
  }

  Context ctx_ = Context::Background();
  testutil::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the store goes away while its directory still
  // exists.
  std::unique_ptr<Store> store_;
};

TEST_F(SchemaTest, MatchesTheDocumentedTables) {
  // The text has 22 tables: the 21 counted next and schema_migrations, which that count leaves out
  // by name.
  EXPECT_EQ(DumpSchema(db()), kExpectedSchema);
  // AUTOINCREMENT keeps the engine's own sequence table beside the 21 tables.
  EXPECT_EQ(One(db(),
                "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'table' AND "
                "name NOT LIKE 'sqlite_%' AND name <> 'schema_migrations'"),
            "21");
  // layout_entries is the one table whose id is AUTOINCREMENT, which is what makes SQLite create
  // this table.
  EXPECT_EQ(One(db(), "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'sqlite_sequence'"), "1");
}

TEST_F(SchemaTest, SeededBinderAndPage) {
  EXPECT_EQ(Rows(db(), "SELECT id, name, comment, sort_order FROM binders"),
            (std::vector<std::string>{"binder-default|Основной||0"}));
  // The id matters beyond this table: projects and pinboards have 'pintable-default' as a column
  // default, and no foreign key would complain if the page were missing. The page points to the
  // binder above by text in the same way.
  EXPECT_EQ(Rows(db(), "SELECT id, binder_id, name, comment, sort_order FROM pintables"),
            (std::vector<std::string>{"pintable-default|binder-default|Основная||0"}));
  for (const char* table : {"projects", "pinboards", "project_locations", "environments"}) {
    EXPECT_EQ(One(db(), fmt::format("SELECT COUNT(*) FROM {}", table)), "0") << table;
  }
  // The page was seeded in whole seconds, the binder with three fraction digits.
  std::string page = One(db(), "SELECT created_at || ' ' || updated_at FROM pintables");
  // A time in whole seconds, such as 2024-01-01T00:00:00Z, has 20 characters, so two of them and
  // the space make 41.
  EXPECT_EQ(page.size(), 41u) << page;
  EXPECT_EQ(page.find('.'), std::string::npos) << page;
  std::string binder = One(db(), "SELECT created_at FROM binders");
  // 20 characters plus a point and three digits. The date and time to the second fill indexes 0 to
  // 18, so the point stands at 19.
  ASSERT_EQ(binder.size(), 24u) << binder;
  EXPECT_EQ(binder[19], '.');
  EXPECT_EQ(binder.back(), 'Z');
  EXPECT_TRUE(parseTime(binder));
  // The first 20 characters are created_at alone. parseTime has to read both forms, since a new
  // store already holds both.
  EXPECT_TRUE(parseTime(page.substr(0, 20)));
}

// The inserts share one catalogue, and later ones need the rows of earlier ones. The time columns
// get the text t, which SQLite takes because they are TEXT without a check. Refused inserts use a
// fresh primary key, so that the primary key is not what stops them.
TEST_F(SchemaTest, Constraints) {
  ASSERT_TRUE(
      Exec("INSERT INTO projects (id, title, created_at, updated_at) VALUES "
           "('p1', 'P1', 't', 't'), ('p2', 'P2', 't', 't')"));
  // One path text per machine, byte-exact.
  ASSERT_TRUE(
      Exec("INSERT INTO project_locations (project_id, machine_id, path, last_seen) "
           "VALUES ('p1', 'm', '/w/A', 't')"));
  // Another project, so the primary key of project and machine is free; the unique index on
  // machine and path refuses it.
  EXPECT_FALSE(
      Exec("INSERT INTO project_locations (project_id, machine_id, path, last_seen) "
           "VALUES ('p2', 'm', '/w/A', 't')"));
  EXPECT_TRUE(
      Exec("INSERT INTO project_locations (project_id, machine_id, path, last_seen) "
           "VALUES ('p2', 'm', '/w/a', 't')"));
  // Group names are unique over the catalogue without ASCII case.
  ASSERT_TRUE(Exec("INSERT INTO pinboards (id, name, created_at, updated_at) VALUES ('g1', 'Work', 't', 't')"));
  // The page differs too, which does not help: the name is unique across pages. The page id other
  // matches no row and is not checked, as pintable_id has no foreign key.
  EXPECT_FALSE(
      Exec("INSERT INTO pinboards (id, name, pintable_id, created_at, updated_at) "
           "VALUES ('g2', 'WORK', 'other', 't', 't')"));
  // Page names are unique per binder.
  ASSERT_TRUE(Exec("INSERT INTO binders (id, name, created_at, updated_at) VALUES ('b2', 'Second', 't', 't')"));
  // NOCASE folds ASCII letters only.
  EXPECT_TRUE(
      Exec("INSERT INTO pintables (id, binder_id, name, created_at, updated_at) "
           "VALUES ('pg1', 'binder-default', 'основная', 't', 't')"));
  ASSERT_TRUE(
      Exec("INSERT INTO pintables (id, binder_id, name, created_at, updated_at) "
           "VALUES ('pg3', 'binder-default', 'Extra', 't', 't')"));
  EXPECT_FALSE(
      Exec("INSERT INTO pintables (id, binder_id, name, created_at, updated_at) "
           "VALUES ('pg4', 'binder-default', 'EXTRA', 't', 't')"));
  // The unique key starts with binder_id, so a name used in one binder is still free in b2.
  EXPECT_TRUE(
      Exec("INSERT INTO pintables (id, binder_id, name, created_at, updated_at) "
           "VALUES ('pg5', 'b2', 'Extra', 't', 't')"));
  // Binder names without ASCII case.
  EXPECT_FALSE(Exec("INSERT INTO binders (id, name, created_at, updated_at) VALUES ('b3', 'SECOND', 't', 't')"));
  // Cleanup rule checks; "delete" may still be stored.
  EXPECT_TRUE(
      Exec("INSERT INTO trash_rules (id, project_id, action, target, pattern, created_at, updated_at) "
           "VALUES ('r1', 'p1', 'delete', 'file', '*.tmp', 't', 't')"));
  EXPECT_FALSE(
      Exec("INSERT INTO trash_rules (id, project_id, action, target, pattern, created_at, updated_at) "
           "VALUES ('r2', 'p1', 'erase', 'file', '*.tmp', 't', 't')"));
  // The action is valid here, so it is the check on target that refuses link.
  EXPECT_FALSE(
      Exec("INSERT INTO trash_rules (id, project_id, action, target, pattern, created_at, updated_at) "
           "VALUES ('r3', 'p1', 'ignore', 'link', '*.tmp', 't', 't')"));
  // Copies: one per run and storage id, any number with no storage id.
  ASSERT_TRUE(Exec(
      "INSERT INTO project_folders (id, project_id, rel_path, name, last_seen) VALUES ('f1', 'p1', 'A', 'A', 't');"));
  ASSERT_TRUE(
      Exec("INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, level, "
           "archive_path, manifest_path, created_at) VALUES ('run1', 'p1', 'f1', 'b', 'ok', 'l', 'a', 'm', 't')"));
  ASSERT_TRUE(
      Exec("INSERT INTO archive_copies (id, run_id, dest, status, created_at, updated_at, storage_id) "
           "VALUES ('c1', 'run1', '/s1', 'ok', 't', 't', 's1')"));
  // The destination is new, so the unique pair of run and destination is satisfied; the partial
  // index on run and storage id refuses it.
  EXPECT_FALSE(
      Exec("INSERT INTO archive_copies (id, run_id, dest, status, created_at, updated_at, storage_id) "
           "VALUES ('c2', 'run1', '/s1b', 'ok', 't', 't', 's1')"));
  // Both rows get the default empty storage_id, which the index's WHERE clause leaves out. Their
  // destinations still have to differ, because run and destination are unique together.
  EXPECT_TRUE(
      Exec("INSERT INTO archive_copies (id, run_id, dest, status, created_at, updated_at) "
           "VALUES ('c3', 'run1', '/x', 'ok', 't', 't'), ('c4', 'run1', '/y', 'ok', 't', 't')"));
}

TEST_F(SchemaTest, DeletingAProjectCascades) {
  // Parents stand before children, since foreign keys are checked statement by statement: project,
  // folder, run, copy, and storage before its archives. p2 has its own folder, run and copy to
  // show that the delete stays within p1. The two copies may share /d because their runs differ.
  const char* seed[] = {
      "INSERT INTO projects (id, title, created_at, updated_at) VALUES ('p1', 'P1', 't', 't'), ('p2', 'P2', 't', 't')",
      "INSERT INTO project_locations (project_id, machine_id, path, last_seen) VALUES ('p1', 'm', '/w', 't')",
      "INSERT INTO project_folders (id, project_id, rel_path, name, last_seen) VALUES ('f1', 'p1', 'A', 'A', 't'), "
      "('f2', 'p2', 'B', 'B', 't')",
      "INSERT INTO layout_entries (project_id, role) VALUES ('p1', 'doc')",
      "INSERT INTO project_windows (project_id, machine_id) VALUES ('p1', 'm')",
      "INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, level, archive_path, "
      "manifest_path, created_at) VALUES ('r1', 'p1', 'f1', 'b', 'ok', 'l', 'a', 'm', 't'), "
      "('r2', 'p2', 'f2', 'b', 'ok', 'l', 'a', 'm', 't')",
      "INSERT INTO archive_copies (id, run_id, dest, status, created_at, updated_at) VALUES "
      "('c1', 'r1', '/d', 'ok', 't', 't'), ('c2', 'r2', '/d', 'ok', 't', 't')",
      "INSERT INTO project_storages (id, project_id, label, path, created_at, updated_at) VALUES "
      "('s1', 'p1', 'S', '/s', 't', 't')",
      "INSERT INTO storage_archives (storage_id, run_id, name, rel_path, seen_at) VALUES ('s1', 'r1', 'n', 'r', 't')",
      "INSERT INTO trash_rules (id, project_id, action, target, pattern, created_at, updated_at) VALUES "
      "('t1', 'p1', 'ignore', 'any', '*', 't', 't')",
      "INSERT INTO project_policies (project_id, updated_at) VALUES ('p1', 't')",
      "INSERT INTO pending_receives (id, project_id, run_id, status, created_at, updated_at) VALUES "
      "('q1', 'p1', 'r1', 'wait', 't', 't')",
      "INSERT INTO sessions (id, label, created_at) VALUES ('ss', 'S', 't')",
      "INSERT INTO session_windows (session_id, project_id) VALUES ('ss', 'p1')",
      "INSERT INTO hub_stagings (run_id, target_machine, storage_id, created_at) VALUES ('r1', 'm', 's1', 't')",
      "INSERT INTO pinboards (id, name, created_at, updated_at) VALUES ('g1', 'G', 't', 't')",
  };
  for (const char* s : seed) ASSERT_TRUE(Exec(s)) << s;
  // One delete starts two longer chains: project to folder and run, then run to copy, and project
  // to storage to storage_archives.
  ASSERT_TRUE(Exec("DELETE FROM projects WHERE id = 'p1'"));
  for (const char* table : {"project_locations", "layout_entries", "project_windows", "storage_archives",
                            "project_storages", "trash_rules", "project_policies", "pending_receives"}) {
    EXPECT_EQ(One(db(), fmt::format("SELECT COUNT(*) FROM {}", table)), "0") << table;
  }
  EXPECT_EQ(Rows(db(), "SELECT id FROM project_folders"), (std::vector<std::string>{"f2"}));
  EXPECT_EQ(Rows(db(), "SELECT id FROM archive_runs"), (std::vector<std::string>{"r2"}));
  EXPECT_EQ(Rows(db(), "SELECT id FROM archive_copies"), (std::vector<std::string>{"c2"}));
  // session_windows and hub_stagings name p1 and r1 without a foreign key, so their rows outlive
  // them. The pintables row is the seeded page, and the pinboards row has no key to projects.
  for (const char* table : {"session_windows", "hub_stagings", "pinboards", "pintables"}) {
    EXPECT_EQ(One(db(), fmt::format("SELECT COUNT(*) FROM {}", table)), "1") << table;
  }
  // A folder takes its runs and their copies.
  ASSERT_TRUE(Exec("DELETE FROM project_folders WHERE id = 'f2'"));
  // f2 leads to r2 and r2 to c2, although p2 itself is still there.
  EXPECT_EQ(One(db(), "SELECT COUNT(*) FROM archive_runs"), "0");
  EXPECT_EQ(One(db(), "SELECT COUNT(*) FROM archive_copies"), "0");
}

}  // namespace
}  // namespace zandoric::store
