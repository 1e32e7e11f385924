#pragma once

// A fresh catalogue per test, with raw SQL for the rows other query families own.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/context.h"
#include "store/testutil/store_test_helper.h"
#include "store/store.h"
#include "testing/testutil.h"

namespace zandoric::store {

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = Store::Open(ctx_, dir_ / "zandoric.db");
    ASSERT_TRUE(s) << s.error().Text();
    store_ = std::move(*s);
  }
  void TearDown() override {
    if (store_) {
      EXPECT_TRUE(store_->Close());
    }
  }

  Store& store() { return *store_; }
  const Context& ctx() const { return ctx_; }
  std::filesystem::path db_path() const { return dir_ / "zandoric.db"; }

  void Exec(const std::string& sql, const Params& p = {}) {
    auto st = StoreTestHelper::DbOf(*store_).With(ctx_, [&](Conn& c) { return c.Exec(sql, p); });
    ASSERT_TRUE(st) << sql << ": " << st.error().Text();
  }
  int64_t Int(const std::string& sql, const Params& p = {}) {
    int64_t v = -1;
    auto st = StoreTestHelper::DbOf(*store_).With(ctx_, [&](Conn& c) {
      return c.QueryRow(sql, p, [&](const Row& r) -> Status {
        v = r.Int(0);
        return Ok();
      });
    });
    EXPECT_TRUE(st) << sql << ": " << st.error().Text();
    return v;
  }
  std::string Text(const std::string& sql, const Params& p = {}) {
    std::string v;
    auto st = StoreTestHelper::DbOf(*store_).With(ctx_, [&](Conn& c) {
      return c.QueryRow(sql, p, [&](const Row& r) -> Status {
        v = r.Text(0);
        return Ok();
      });
    });
    EXPECT_TRUE(st) << sql << ": " << st.error().Text();
    return v;
  }

  void AddProject(const std::string& id, const std::string& pintable = "pintable-default",
                  const std::string& pinboard = "", int64_t order = 0) {
    Exec("INSERT INTO projects (id, title, created_at, updated_at, pintable_id, pinboard_id, sort_order) "
         "VALUES (?, ?, '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z', ?, ?, ?)",
         {id, "title " + id, pintable, pinboard, order});
  }
  // A run of the project, in a folder of its own.
  void AddRun(const std::string& project, const std::string& run) {
    Exec("INSERT OR IGNORE INTO project_folders (id, project_id, rel_path, name, last_seen) "
         "VALUES (?, ?, ?, ?, '')",
         {"folder-" + project, project, "PROJ_" + project, "PROJ_" + project});
    Exec("INSERT INTO archive_runs (id, project_id, project_folder_id, batch_id, status, level, archive_path, "
         "manifest_path, created_at) VALUES (?, ?, ?, 'b', 'ok', 'normal', '/a.zip', '/a.json', "
         "'2025-01-01T00:00:00Z')",
         {run, project, "folder-" + project});
  }
  void AddCopy(const std::string& id, const std::string& run, const std::string& storage,
               const std::string& status) {
    Exec("INSERT INTO archive_copies (id, run_id, dest, status, created_at, updated_at, storage_id) "
         "VALUES (?, ?, ?, ?, '2025-01-01T00:00:00Z', '2025-01-01T00:00:00Z', ?)",
         {id, run, "/dest/" + id, status, storage});
  }

  Context ctx_ = Context::Background();
  testutil::TempDir dir_;
  std::unique_ptr<Store> store_;
};

// Fails the test with the error's text.
#define Z_ASSERT_OK(expr)                                      \
  do {                                                         \
    auto z_st_ = (expr);                                       \
    ASSERT_TRUE(z_st_) << #expr << ": " << z_st_.error().Text(); \
  } while (0)

}  // namespace zandoric::store
