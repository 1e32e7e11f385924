/*
 * Runs the tests and, when CI is exactly "true", turns any skipped test into a failed run by
 * recording skips through a listener.
 */
#include "testing/ci_skips.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zandoric::testutil {
namespace {

class SkipRecorder : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (info.result()->Skipped()) skipped.push_back(std::string(info.test_suite_name()) + "." + info.name());
  }
  std::vector<std::string> skipped;
};

}  // namespace

int RunAllTests() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr || std::string_view(ci) != "true") return RUN_ALL_TESTS();
  auto* recorder = new SkipRecorder;  // the listener list owns it
  ::testing::UnitTest::GetInstance()->listeners().Append(recorder);
  const int rc = RUN_ALL_TESTS();
  // With no skips the normal result stands. Otherwise the run returns 1, even if every test that
  // ran has passed.
  if (recorder->skipped.empty()) return rc;
  for (const std::string& name : recorder->skipped) std::fprintf(stderr, "skipped in CI: %s\n", name.c_str());
  return 1;
}

}  // namespace zandoric::testutil
