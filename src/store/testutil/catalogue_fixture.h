#pragma once

// A fresh catalogue per test, with raw SQL for preparing rows that other query families own
// and for reading back what the methods wrote.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/time.h"
#include "domain/records.h"
#include "store/internal/db.h"
#include "store/store.h"
#include "testing/testutil.h"

namespace zandoric::store {

// A fixed instant `sec` seconds after the tests' epoch.
Time At(int64_t sec);

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path dbPath() const { return dir.path() / "zandoric.db"; }

  // Raw SQL on the catalogue.
  void Exec(std::string_view sql, const Params& p = {});
  // The first column of the one row the query yields: "<no row>" when it yields none,
  // "<null>" for NULL.
  std::string Text(std::string_view sql, const Params& p = {});
  // The first column as a number; -1 when the query yields no row.
  int64_t Int(std::string_view sql, const Params& p = {});
  int64_t Count(std::string_view table);

  // A project bound at path on machine (no binding when path is empty).
  void AddProject(const std::string& id, const std::string& title, const std::string& machine = "m1",
                  const std::string& path = "");
  // A project row on the given page and group, written directly.
  void AddPlacedProject(const std::string& id, const std::string& pintable = "pintable-default",
                        const std::string& pinboard = "", int64_t order = 0);
  void AddFolder(const std::string& id, const std::string& project, const std::string& name,
                 const std::string& state = "active");
  domain::ArchiveRun Run(const std::string& id, const std::string& project, const std::string& folder, Time created,
                         std::string status = "ok");
  void AddRun(const domain::ArchiveRun& r);
  // A run of the project, in a folder of its own, written directly.
  void AddRun(const std::string& project, const std::string& run);
  domain::ArchiveCopy Copy(const std::string& id, const std::string& run, const std::string& dest,
                           const std::string& storage = "", const std::string& status = "pending",
                           Time created = At(0));
  void AddCopy(const domain::ArchiveCopy& c);
  // A copy row written directly.
  void AddCopy(const std::string& id, const std::string& run, const std::string& storage, const std::string& status);

  Context ctx = Context::Background();
  testutil::TempDir dir;
  std::unique_ptr<Store> store;
};

// Fails the test with the error's text.
#define Z_ASSERT_OK(expr)                                        \
  do {                                                           \
    auto z_st_ = (expr);                                         \
    ASSERT_TRUE(z_st_) << #expr << ": " << z_st_.error().Text(); \
  } while (0)

}  // namespace zandoric::store
