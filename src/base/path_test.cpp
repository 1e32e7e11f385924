#include "base/path.h"

#include <gtest/gtest.h>

namespace zandoric {
namespace {

TEST(CleanPath, LexicalForms) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"//w//Work/", "/w/Work"},
      {"/w/./Work/.", "/w/Work"},
      {"/w/Work/sub/../P", "/w/Work/P"},
      {"/../..", "/"},
      {"../a/../../b", "../../b"},
      {"a/..", "."},
      {"C:\\Work\\P", "C:\\Work\\P"},  // a backslash is part of a Linux name
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zandoric
