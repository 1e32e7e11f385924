/*
 * Opens a new catalogue file in a temporary directory for each test and offers short ways to fill
 * and read it. Rows go in either as raw SQL on the store's own connection or through the store's
 * methods, so a test can prepare states apart from the method it checks. Run and Copy only build
 * records; AddRun and AddCopy write them. A run names its project and folder and a copy names its
 * run, so add them in that order.
 */
#pragma once

// A fresh catalogue and a few row builders for the project, run and copy query tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/time.h"
#include "store/testutil/store_test_helper.h"
#include "store/store.h"
#include "testing/testutil.h"

namespace zandoric::store::qtest {

// Offsets from one fixed base make times repeatable and let a test state only which comes first.
inline Time At(int64_t sec) { return Time::FromUnix(1'700'000'000 + sec); }

class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed open is a fatal failure in SetUp, after which googletest skips the test body, so no
    // test runs with a null store.
    auto s = Store::Open(ctx, dir.path() / "zandoric.db");
    ASSERT_TRUE(s) << s.error().Text();
    store = std::move(*s);
  }

  // Raw SQL on the catalogue, for preparing rows and reading what the methods wrote.
  void Exec(std::string_view sql, const Params& p = {}) {
    // ASSERT_TRUE leaves only this helper; the calling test carries on after the failure is
    // recorded.
    auto s = StoreTestHelper::DbOf(*store).With(ctx, [&](Conn& c) { return c.Exec(sql, p); });
    ASSERT_TRUE(s) << sql << ": " << s.error().Text();
  }
  // Keeps three outcomes apart: "<no row>" if the callback never ran, "<null>" for SQL NULL,
  // otherwise the first column's text. The check is an EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  std::string Text(std::string_view sql, const Params& p = {}) {
    std::string out = "<no row>";
    auto s = StoreTestHelper::DbOf(*store).With(ctx, [&](Conn& c) {
      return c.QueryRow(sql, p, [&](const Row& r) -> Status {
        out = r.IsNull(0) ? "<null>" : r.Text(0);
        return Ok();
      });
    });
    EXPECT_TRUE(s) << sql << ": " << s.error().Text();
    return out;
  }
  // The table name is joined into the SQL because a parameter cannot stand for a name. If the
  // query fails, Text returns "<no row>" and stoll throws.
  int64_t Count(std::string_view table) {
    return std::stoll(Text("SELECT COUNT(*) FROM " + std::string(table)));
  }

  // A project bound at path on machine (no binding when path is empty).
  void AddProject(const std::string& id, const std::string& title,
                  const std::string& machine = "m1", const std::string& path = "") {
    domain::Project p;
    p.id = id;
    p.title = title;
    p.status = "dev";
    p.created_at = At(0);
    p.updated_at = At(0);
    // This branch stores only ID, title and times, so the status set above has no effect here and
    // the schema decides it.
    if (path.empty()) {
      Exec("INSERT INTO projects (id, title, created_at, updated_at) VALUES (?, ?, ?, ?)",
           {id, title, At(0), At(0)});
      return;
    }
    auto s = store->CreateProject(ctx, p, {id, machine, path, true, At(0)}, {}, {});
    ASSERT_TRUE(s) << s.error().Text();
  }
  void AddFolder(const std::string& id, const std::string& project, const std::string& name,
                 const std::string& state = "active") {
    Exec("INSERT INTO project_folders (id, project_id, rel_path, name, state, last_seen) "
         "VALUES (?, ?, ?, ?, ?, ?)",
         {id, project, name, name, state, At(0)});
  }
  // Each run gets the same batch "b", so a test that tells batches apart must set batch_id itself.
  domain::ArchiveRun Run(const std::string& id, const std::string& project,
                         const std::string& folder, Time created, std::string status = "ok") {
    domain::ArchiveRun r;
    r.id = id;
    r.project_id = project;
    r.project_folder_id = folder;
    r.batch_id = "b";
    r.status = std::move(status);
    r.level = "normal";
    r.archive_path = "/w/P/0_bk_P/" + id + ".zip";
    r.manifest_path = "/w/P/0_bk_P/" + id + ".json";
    r.parts = 1;
    r.created_at = created;
    return r;
  }
  void AddRun(const domain::ArchiveRun& r) {
    auto s = store->RecordArchiveRun(ctx, r);
    ASSERT_TRUE(s) << s.error().Text();
  }
  domain::ArchiveCopy Copy(const std::string& id, const std::string& run, const std::string& dest,
                           const std::string& storage = "", const std::string& status = "pending",
                           Time created = At(0)) {
    // The record takes storage before destination, the reverse of the parameter list, and created
    // fills both of its times.
    return {id, run, storage, dest, status, 0, 0, "", 1, created, created};
  }
  void AddCopy(const domain::ArchiveCopy& c) {
    auto s = store->RecordCopyIfMissing(ctx, c);
    ASSERT_TRUE(s) << s.error().Text();
    // The call can succeed without adding a row, so the inner value is checked as well and a
    // repeated copy fails.
    ASSERT_TRUE(*s) << c.id;
  }

  Context ctx = Context::Background();
  testutil::TempDir dir;
  // Declared after dir and therefore destroyed before it, so the store is gone before the
  // directory holding its file.
  std::unique_ptr<Store> store;
};

}  // namespace zandoric::store::qtest
