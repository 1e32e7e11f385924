#pragma once

// Runs the built zandoric-cli in a temporary data folder.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/testutil.h"

namespace zandoric::clitest {

// The program under test: $ZANDORIC_CLI, else build/bin/zandoric-cli beside the test's
// build tree.
std::string CliPath();

class CliTest : public ::testing::Test {
 protected:
  // The data folder the child sees as LOCALAPPDATA, and the catalogue the frame opens there.
  std::filesystem::path Data() const { return tmp_ / "data"; }
  std::filesystem::path DB() const { return Data() / "Zandoric" / "zandoric.db"; }
  std::filesystem::path Tmp() const { return tmp_.path(); }

  // zandoric-cli with the words.
  testutil::ProcessResult Run(const std::vector<std::string>& words) const;
  // zandoric-cli with its standard output sent to the file (for /dev/full).
  testutil::ProcessResult RunToFile(const std::vector<std::string>& words, const std::string& file) const;
  // The child's environment on top of the test's.
  std::vector<std::string> Env() const;
  // sqlite3 on the catalogue; its standard output.
  std::string Sql(const std::string& query) const;

  testutil::TempDir tmp_;
};

// The usage text as the program prints it (with its final line break).
std::string UsageText();

}  // namespace zandoric::clitest
