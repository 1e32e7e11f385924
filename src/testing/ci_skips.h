#pragma once

namespace zandoric::testutil {

// RUN_ALL_TESTS, except that in CI (CI=true), where the setup has installed everything the
// tests need (X, D-Bus and its mock, the browser), a test that skips fails the program: a
// lane cannot pass on tests that never ran. Names the skipped tests on standard error.
int RunAllTests();

}  // namespace zandoric::testutil
