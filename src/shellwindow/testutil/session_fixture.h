#pragma once

// A temporary catalogue with one project "Line7" (id "p1") bound on machine "m1" to a
// workspace on disk, and a Session over it as the window program holds it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "domain/records.h"
#include "shellwindow/services.h"
#include "testing/testutil.h"

namespace zandoric::shellwindow::testlib {

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The project with one folder per relative path (each holding two small files) and its
  // archive folder; then opened as the window program opens it.
  void MakeProject(const std::vector<std::string>& folders);
  void Reopen();
  // A run row of the project: status, created `age_minutes` ago.
  void AddRun(const std::string& id, const std::string& status, int age_minutes);

  const Context ctx = Context::Background();
  testutil::TempDir tmp;
  std::string ws;
  std::unique_ptr<Session> session;
};

}  // namespace zandoric::shellwindow::testlib
