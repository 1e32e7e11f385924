/*
 * Checks that an error keeps its identity and its text through wrapping and joining, and that
 * values and errors pass through chained Result functions. FailsWrapped and the join build on one
 * shared sentinel, which the tests then look up with IsError.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/context.h"

namespace zandoric {
namespace {

const Error kErrSentinel("restore: missing part");

Status FailsWrapped() { return std::unexpected(Wrap("outer: ", Wrap("inner: ", kErrSentinel))); }

TEST(Error, SentinelSurvivesTwoLevelsOfWrapping) {
  auto st = FailsWrapped();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "outer: inner: restore: missing part");
  EXPECT_TRUE(IsError(st.error(), kErrSentinel));
  EXPECT_FALSE(IsError(st.error(), Error("restore: missing part")));
}

TEST(Error, JoinSkipsMissingAndKeepsOrder) {
  EXPECT_FALSE(Join({std::nullopt, std::nullopt}).has_value());
  auto j = Join({Error("op failed"), std::nullopt, Wrap("close: ", kErrSentinel)});
  ASSERT_TRUE(j);
  EXPECT_EQ(j->Text(), "op failed\nclose: restore: missing part");
  EXPECT_TRUE(IsError(*j, kErrSentinel));
}

TEST(Error, AssignOrReturn) {
  auto half = [](int v) -> Result<int> {
    if (v % 2) return std::unexpected(Errorf("odd {}", v));
    return v / 2;
  };
  auto quarter = [&](int v) -> Result<int> {
    Z_ASSIGN_OR_RETURN(int h, half(v));
    return half(h);
  };
  // 8 goes to 4 and then to 2; 6 goes to 3, which the second call of half refuses.
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().Text(), "odd 3");
}

}  // namespace
}  // namespace zandoric
