#pragma once

// Test fixture of the workspace, folder, window, session and board operations: a fresh
// catalogue in a temporary folder, an App on it, and helpers for workspace trees.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/context.h"
#include "store/store.h"
#include "testing/testutil.h"

namespace zandoric::app::wstest {

namespace fs = std::filesystem;

class WorkspaceAppTest : public ::testing::Test {
 protected:
  // A copy of a migrated template catalogue: migrating a new catalogue costs far more than
  // copying one migrated file. A failure ends the test program, since the App needs one.
  std::unique_ptr<store::Store> OpenCatalogueCopy() {
    static testutil::TempDir templ_dir;
    static const bool templ = [&] {
      auto t = store::Store::Open(ctx, templ_dir / "catalogue.db");
      return t && (*t)->Close();
    }();
    std::error_code ec;
    if (templ) fs::copy_file(templ_dir / "catalogue.db", CataloguePath(), ec);
    auto s = templ && !ec ? store::Store::Open(ctx, CataloguePath())
                          : Result<std::unique_ptr<store::Store>>(std::unexpected(Error("template catalogue")));
    if (!s) {
      std::fprintf(stderr, "open test catalogue: %s\n", s.error().Text().c_str());
      std::abort();
    }
    return std::move(*s);
  }

  void SetUp() override {
    app.Core().MachineID = "machine-1";
    app.Core().MachineName = "PC-1";
  }
  void TearDown() override {
    if (store) (void)store->Close();
  }

  fs::path CataloguePath() const { return tmp / "catalogue.db"; }

  // Creates the folder (and its parents) under the temporary folder; its absolute path.
  fs::path Dir(const fs::path& rel) const {
    fs::path p = tmp / rel;
    fs::create_directories(p);
    return p;
  }
  void File(const fs::path& rel, std::string_view bytes = "x") const { testutil::WriteFile(tmp / rel, bytes); }

  // Runs SQL on the catalogue through a second connection, as another program would (test
  // triggers, rows of older versions).
  void Sql(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(CataloguePath().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* err = nullptr;
    std::string full = "PRAGMA foreign_keys = ON; " + sql;
    int rc = sqlite3_exec(db, full.c_str(), nullptr, nullptr, &err);
    std::string text = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text << "\n" << sql;
  }
  // The first column of every row.
  std::vector<std::string> Column(const std::string& sql) const {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(CataloguePath().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      auto* t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "NULL");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  int64_t Count(const std::string& table) const {
    auto rows = Column("SELECT count(*) FROM " + table);
    return rows.empty() ? -1 : std::stoll(rows[0]);
  }

  // Adds the workspace as a project; fails the test when it cannot.
  Workspace Add(const fs::path& ws) const {
    auto r = app.Projects().AddWorkspace(ctx, ws.string());
    EXPECT_TRUE(r) << (r ? "" : r.error().Text());
    return r ? *r : Workspace{};
  }

  testutil::TempDir tmp;
  Context ctx = Context::Background();
  std::unique_ptr<store::Store> store = OpenCatalogueCopy();
  App app{*store};
};

}  // namespace zandoric::app::wstest
