#pragma once

// Test fixture of the app package: a fresh catalogue in a temporary folder and an App on
// machine "m1" over it.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/context.h"
#include "domain/records.h"
#include "store/store.h"
#include "testing/testutil.h"

namespace zandoric::app::testlib {

// Opens (creating) the catalogue at db; a failure ends the test program, since the fixture's
// App cannot be built without one.
inline std::unique_ptr<store::Store> OpenTestStore(const Context& ctx, const std::filesystem::path& db) {
  auto s = store::Store::Open(ctx, db);
  if (!s) {
    std::fprintf(stderr, "open test catalogue %s: %s\n", db.c_str(), s.error().Text().c_str());
    std::abort();
  }
  return std::move(*s);
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.Core().MachineID = "m1";
    app.Core().MachineName = "PC-01";
    app.Core().Logger = Logger::Discard();
  }
  void TearDown() override {
    if (store) {
      EXPECT_TRUE(store->Close());
    }
  }

  // A project bound at path on machine (no folders, no layout).
  void AddProject(const std::string& id, const std::string& title, const std::string& machine,
                  const std::string& path) {
    domain::Project p;
    p.id = id;
    p.title = title;
    p.status = "dev";
    p.created_at = Time::Now();
    p.updated_at = p.created_at;
    domain::ProjectLocation loc{id, machine, path, true, p.created_at};
    auto st = store->CreateProject(ctx, p, loc, {}, {});
    ASSERT_TRUE(st) << st.error().Text();
  }

  const Context ctx = Context::Background();
  testutil::TempDir tmp;
  std::unique_ptr<store::Store> store = OpenTestStore(ctx, tmp / "catalogue.db");
  App app{*store};
};

}  // namespace zandoric::app::testlib
