/*
 * Opens a runtime in a temporary directory and checks both a full opening and two failed ones.
 * After a full opening the app, the store, the environment and the journal have to refer to one
 * another; after a failed one the error has to name its step, and what was taken before that step
 * has to be released. The failure test depends on its order: the name is held only inside the
 * inner scope, so the second opening can take it and then fail one step later.
 */
#include "app/runtime.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

RuntimeOptions Options(const fs::path& db) {
  RuntimeOptions o;
  o.db = db;
  o.machine = "m1";
  o.signals = false;  // the test program does not block the stop signals
  o.log = Logger::Discard();
  return o;
}

TEST(Runtime, OpensTheCatalogueTheEnvironmentTheAppAndTheJournal) {
  testutil::TempDir tmp;
  RuntimeOptions o = Options(tmp / "data" / "zandoric.db");
  o.journal =
      RuntimeOptions::Journal{tmp / "data" / "journal", "1.2.3", "linux amd64", "worker", std::chrono::hours(24)};
  auto rt = Runtime::Open(o);
  ASSERT_TRUE(rt) << rt.error().error.Text();
  const App& a = (*rt)->App();
  EXPECT_EQ(a.Core().MachineID, (*rt)->Environment().id);
  EXPECT_EQ(a.Core().MachineName, (*rt)->Environment().display_name);
  // Addresses are compared, so an app working on a second store over the same file would fail
  // here.
  EXPECT_EQ(&a.Core().Store, &(*rt)->Store());
  ASSERT_NE((*rt)->Journal(), nullptr);
  EXPECT_EQ(a.Core().Journal, (*rt)->Journal());
  auto list = a.Projects().ListProjects((*rt)->Ctx());
  ASSERT_TRUE(list) << list.error().Text();
  EXPECT_TRUE(list->empty());
  (*rt)->Close();
  (*rt)->Close();  // idempotent
  EXPECT_TRUE(fs::is_regular_file(tmp / "data" / "zandoric.db"));
  std::string header;
  // The journal's file name is not assumed: every file in the directory is joined, and the checks
  // hold whichever one carries the header.
  for (const auto& e : fs::directory_iterator(tmp / "data" / "journal")) header += testutil::ReadFile(e.path());
  EXPECT_THAT(header, HasSubstr("\"worker\""));
  EXPECT_THAT(header, HasSubstr("1.2.3"));
}

TEST(Runtime, AFailureNamesItsStepAndLeavesNothingOpen) {
  testutil::TempDir tmp;
  const std::string name = "ZandoricRuntimeTest-" + std::to_string(::getpid());
  {
    auto held = singleinstance::Acquire(name);
    ASSERT_TRUE(held) << held.error().Text();
    RuntimeOptions o = Options(tmp / "locked" / "zandoric.db");
    o.lock_name = name;
    auto rt = Runtime::Open(o);
    ASSERT_FALSE(rt);
    EXPECT_EQ(rt.error().step, RuntimeStep::kLock);
    EXPECT_TRUE(IsError(rt.error().error, singleinstance::kErrAlreadyRunning)) << rt.error().error.Text();
    EXPECT_FALSE(fs::exists(tmp / "locked"));  // refused before the catalogue
  }
  // A plain file stands where the database's folder should be, so the folder cannot be created.
  testutil::WriteFile(tmp / "file", "x");
  RuntimeOptions o = Options(tmp / "file" / "zandoric.db");
  o.lock_name = name;  // free again
  auto rt = Runtime::Open(o);
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().step, RuntimeStep::kCatalogue);
  EXPECT_THAT(rt.error().error.Text(), HasSubstr("create db dir: "));
  auto again = singleinstance::Acquire(name);  // the failed runtime gave the name up
  EXPECT_TRUE(again) << again.error().Text();
}

}  // namespace
}  // namespace zandoric::app
