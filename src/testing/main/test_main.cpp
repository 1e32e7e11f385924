// The main of the test programs (in place of GoogleTest's own): a skip fails the run in CI.
#include <gtest/gtest.h>

#include "testing/ci_skips.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return zandoric::testutil::RunAllTests();
}
