#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/testutil.h"
#include "tests/ui/xsession.h"

namespace zandoric::uitest {

// What the project window's suites share over their X session (Suite: XSuite or one derived
// from it): the program's catalogue in the session's data folder, its log and standard error,
// the program started on a project, and the catalogue read with the sqlite3 shell.
template <class Suite>
class WindowSuite : public Suite {
 protected:
  static std::filesystem::path DB() { return Suite::x_->data() / "Zandoric" / "zandoric.db"; }
  static std::filesystem::path LogFile() { return DB().parent_path() / "window.log"; }
  static std::filesystem::path CrashFile() { return DB().parent_path() / "window.stderr.log"; }
  static std::string Log() { return std::filesystem::exists(LogFile()) ? testutil::ReadFile(LogFile()) : ""; }

  // zandoric-window on project, as the machine HERE with the alias dev, in Russian; program
  // (a build of it) when given, with extra_env added to the program's environment.
  static Child Start(const std::string& project, const std::string& program = {},
                     const std::vector<std::string>& extra_env = {}) {
    std::filesystem::create_directories(DB().parent_path());
    std::vector<std::string> env = Suite::ProgramEnv();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return Suite::x_->Spawn(
        {program.empty() ? testutil::BuiltProgram("ZANDORIC_WINDOW", "zandoric-window") : program, "-db", DB().string(),
         "-machine", "HERE", "-alias", "dev", "-lang", "ru", "-project", project},
        env, CrashFile());
  }

  // The shell's output for query, without its closing line ends.
  static std::string Sql(const std::string& query) {
    auto r = testutil::RunProcess({"sqlite3", DB().string(), query});
    EXPECT_EQ(r.exit_code, 0) << r.stderr;
    std::string out = r.stdout;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

}  // namespace zandoric::uitest
