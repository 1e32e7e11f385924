/*
 * Checks the test helpers against real files and processes: the cleanup of TempDir, the exit
 * codes, streams and environment of RunProcess, and the path from SelfExe. The shell and cat serve
 * as small child programs.
 */
#include "testing/testutil.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace zandoric::testutil {
namespace {

TEST(TempDirTest, CreatesAndRemovesEverything) {
  std::filesystem::path kept;
  {
    TempDir dir;
    kept = dir.path();
    ASSERT_TRUE(std::filesystem::is_directory(kept));
    // The explicit length 3 keeps the zero byte, which shows that neither helper stops at it.
    WriteFile(dir / "a/b/c.txt", std::string("x\0y", 3));
    EXPECT_EQ(ReadFile(dir / "a/b/c.txt"), std::string("x\0y", 3));
    // Without write permission on a/b, c.txt cannot be unlinked by an ordinary user until the
    // destructor adds it back.
    std::filesystem::permissions(dir / "a/b", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(RunProcessTest, ExitCodeOutputsAndInput) {
  auto r = RunProcess({"sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.stdout, "out\n");
  EXPECT_EQ(r.stderr, "err\n");

  // Larger than any pipe buffer both ways: must not deadlock.
  std::string big(4 << 20, 'z');
  r = RunProcess({"cat"}, big);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.stdout.size(), big.size());

  r = RunProcess({"sh", "-c", "printf %s \"$ZANDORIC_X\""}, std::nullopt, {"ZANDORIC_X=1 2"});
  EXPECT_EQ(r.stdout, "1 2");

  r = RunProcess({"/nonexistent/program"});
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_FALSE(r.stderr.empty());
}

TEST(RunProcessTest, SelfExeIsThisProgram) {
  auto r = RunProcess({SelfExe().string(), "--gtest_list_tests", "--gtest_filter=TempDirTest.*"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.stdout.find("CreatesAndRemovesEverything"), std::string::npos);
}

}  // namespace
}  // namespace zandoric::testutil
