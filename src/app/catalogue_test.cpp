/*
 * Checks a catalogue on real database files in a temporary folder: how resolving fills in the
 * App's machine, and what a swap leaves in each place. The swap tests tell contents apart by
 * environment id: the live file knows "old" and the source knows "new". Looking for these two ids
 * afterwards shows which content a connection or file holds.
 */
#include "app/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/runtime.h"
#include "testing/testutil.h"

namespace zandoric::app {
namespace {

namespace fs = std::filesystem;

// Returns null after recording the failure, so callers assert on the pointer before using it.
std::unique_ptr<Catalogue> OpenAt(const fs::path& db) {
  auto st = Runtime::OpenCatalogue(Context::Background(), db);
  EXPECT_TRUE(st) << st.error().Text();
  if (!st) return nullptr;
  return std::make_unique<Catalogue>(std::move(*st), db);
}

// The record of that id, without resolving (which would create it).
bool HasEnvironment(const Catalogue& c, const std::string& id) {
  // A failed read is reported as a test failure, so it cannot pass for a missing record.
  auto env = c.Store().Environment(Context::Background(), id);
  EXPECT_TRUE(env) << env.error().Text();
  return env && env->has_value();
}

class CatalogueSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    live = OpenAt(dir / "data" / "zandoric.db");
    ASSERT_TRUE(live);
    auto env = live->Resolve(Context::Background(), "old");
    ASSERT_TRUE(env) << env.error().Text();
    Core& core = live->App().Core();
    core.Logger = Logger::Discard();
    // A fixed clock serves as a recognisable setting: the test can see whether the reopened
    // catalogue's App still has it.
    core.Clock = [] { return Time::FromUnix(1700000000, 0); };
    auto src = OpenAt(source);
    ASSERT_TRUE(src);
    ASSERT_TRUE(src->Resolve(Context::Background(), "new"));
    // Swap takes its source closed.
    ASSERT_TRUE(src->Close());
  }
  testutil::TempDir dir;
  fs::path source = dir / "source.db";
  fs::path aside = dir / "data" / "zandoric.db.bak-x";
  std::unique_ptr<Catalogue> live;
};

TEST(Catalogue, ResolveGivesTheAppThisMachine) {
  testutil::TempDir dir;
  auto c = OpenAt(dir / "data" / "zandoric.db");
  ASSERT_TRUE(c);
  // The App must work on this catalogue's own store.
  EXPECT_EQ(&c->App().Core().Store, &c->Store());
  EXPECT_TRUE(c->App().Core().MachineID.empty());
  auto env = c->Resolve(Context::Background(), "m1");
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(env->id, "m1");
  EXPECT_EQ(c->App().Core().MachineID, "m1");
  EXPECT_EQ(c->App().Core().MachineName, env->display_name);
  EXPECT_EQ(c->Path(), dir / "data" / "zandoric.db");
  EXPECT_TRUE(c->Close());
  EXPECT_TRUE(c->Close());  // idempotent
}

TEST_F(CatalogueSwapTest, TheFileTakesTheSourceAndANewCatalogueKeepsTheSettings) {
  auto swapped = live->Swap(Context::Background(), source, aside, dir.path(), 4242);
  ASSERT_TRUE(swapped) << swapped.error().Text();
  ASSERT_TRUE(swapped->reopened) << swapped->reopened.error().Text();
  const Catalogue& next = **swapped->reopened;
  EXPECT_EQ(next.Path(), live->Path());
  // The settings are copied but the store is not: the new App has to point at the new connection.
  EXPECT_EQ(&next.App().Core().Store, &next.Store());
  EXPECT_TRUE(HasEnvironment(next, "new"));
  EXPECT_FALSE(HasEnvironment(next, "old"));
  EXPECT_EQ(*next.Store().RestoreStamp(Context::Background()), 4242);
  // The App's settings and seams came along; the machine is the caller's to resolve again.
  EXPECT_EQ(next.App().Core().MachineID, "old");
  EXPECT_EQ(next.App().Core().Now(), Time::FromUnix(1700000000, 0));
  // The old connection reads the new content; the replaced one lies aside.
  EXPECT_TRUE(HasEnvironment(*live, "new"));
  // The file set aside is a complete catalogue that opens by itself and still holds the former
  // content.
  auto before = OpenAt(aside);
  ASSERT_TRUE(before);
  EXPECT_TRUE(HasEnvironment(*before, "old"));
  EXPECT_TRUE(before->Close());
  EXPECT_TRUE(next.Close());
}

TEST_F(CatalogueSwapTest, AFailedReplacementChangesNothing) {
  auto swapped = live->Swap(Context::Background(), dir / "missing.db", aside, dir.path(), 1);
  ASSERT_FALSE(swapped);
  // A missing source fails before anything is kept aside, and the live connection goes on reading
  // its old content.
  EXPECT_FALSE(fs::exists(aside));
  EXPECT_TRUE(HasEnvironment(*live, "old"));
  EXPECT_FALSE(HasEnvironment(*live, "new"));
}

}  // namespace
}  // namespace zandoric::app
