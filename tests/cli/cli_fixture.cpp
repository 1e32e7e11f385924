#include "tests/cli/cli_fixture.h"

#include <cstdlib>

namespace zandoric::clitest {

std::string CliPath() {
  if (const char* p = std::getenv("ZANDORIC_CLI"); p && *p) return p;
  return (testutil::SelfExe().parent_path().parent_path().parent_path() / "bin" / "zandoric-cli").string();
}

std::vector<std::string> CliTest::Env() const {
  // A home of its own, so that the recycle bin of a cleanup is never the user's.
  return {"LOCALAPPDATA=" + Data().string(), "HOME=" + (tmp_ / "home").string(),
          "XDG_DATA_HOME=" + (tmp_ / "home" / ".local" / "share").string(), "TZ=UTC"};
}

testutil::ProcessResult CliTest::Run(const std::vector<std::string>& words) const {
  std::vector<std::string> argv = {CliPath()};
  argv.insert(argv.end(), words.begin(), words.end());
  return testutil::RunProcess(argv, std::nullopt, Env());
}

testutil::ProcessResult CliTest::RunToFile(const std::vector<std::string>& words, const std::string& file) const {
  std::vector<std::string> argv = {"/bin/sh", "-c", "out=$1; shift; exec \"$@\" > \"$out\"", "sh", file, CliPath()};
  argv.insert(argv.end(), words.begin(), words.end());
  return testutil::RunProcess(argv, std::nullopt, Env());
}

std::string CliTest::Sql(const std::string& query) const {
  auto r = testutil::RunProcess({"sqlite3", DB().string(), query});
  EXPECT_EQ(r.exit_code, 0) << r.stderr;
  return r.stdout;
}

std::string UsageText() {
  static const std::string text = [] {
    // The help command needs a catalogue; -h among the global flags does not.
    auto r = testutil::RunProcess({CliPath(), "-h"}, std::nullopt, {"LOCALAPPDATA=/nonexistent/zandoric-usage"});
    return r.stderr;
  }();
  return text;
}

}  // namespace zandoric::clitest
