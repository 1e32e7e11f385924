/*
 * Drives RunTogether with copies of this same test binary, each filtered to one disabled test that
 * plays the child's part. The children take their index and a shared folder from the environment,
 * meet at barriers and send reports, which the parent checks after all have exited. A second test
 * covers a program that cannot be started.
 */
#include "testing/multiprocess.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace zandoric::testutil {
namespace {

namespace fs = std::filesystem;

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Run only as a child of RunTogether.BarriersHoldEveryChild.
TEST(MultiprocessChild, DISABLED_Run) {
  const std::string index = Env("ZANDORIC_MP_INDEX");
  const fs::path dir = Env("ZANDORIC_MP_DIR");
  ASSERT_FALSE(index.empty());
  Report("start " + index);
  ASSERT_TRUE(Barrier());
  std::ofstream(dir / index) << index;
  if (index == "2") return;  // leaves early; the others must not wait for it
  ASSERT_TRUE(Barrier());
  // Child 2 wrote its file before it returned, so the two children that get here both count three
  // files: "0", "1" and "2".
  int seen = 0;
  for (const auto& e : fs::directory_iterator(dir)) seen += e.is_regular_file() ? 1 : 0;
  Report("seen " + std::to_string(seen));
  ASSERT_TRUE(Barrier());
}

TEST(RunTogether, BarriersHoldEveryChild) {
  TempDir tmp;
  std::vector<ChildSpec> specs;
  for (int i = 0; i < 3; ++i) {
    specs.push_back({testutil::ChildTest("MultiprocessChild.DISABLED_Run"),
                     {"ZANDORIC_MP_INDEX=" + std::to_string(i), "ZANDORIC_MP_DIR=" + tmp.path().string()}});
  }
  auto got = RunTogether(specs);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Shows the child's plain output, its own gtest messages included, next to a failed check.
    SCOPED_TRACE(got[i].out);
    EXPECT_EQ(got[i].exit_code, 0);
    ASSERT_FALSE(got[i].reports.empty());
    EXPECT_EQ(got[i].reports[0], "start " + std::to_string(i));
    // Every child wrote its file before any child passed the second barrier.
    if (i != 2) {
      ASSERT_EQ(got[i].reports.size(), 2u);
      EXPECT_EQ(got[i].reports[1], "seen 3");
    } else {
      EXPECT_EQ(got[i].reports.size(), 1u);
    }
  }
}

TEST(RunTogether, ReportsAProgramThatCannotStart) {
  auto got = RunTogether({{{"/nonexistent/zandoric-no-such-program"}, {}}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].exit_code, 0);
}

}  // namespace
}  // namespace zandoric::testutil
