/*
 * Checks the verdicts of verifyRecycle against a table of invented sends, and recyclePathPresent
 * against real paths in a temporary folder. No bin is touched: the counts, the send's errors and
 * the look at the path are all passed in as values. That lets a row set one cause of failure and
 * leave the others clear.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "fsops/internal/recycle_verify.h"
#include "fsops/recycle.h"
#include "testing/testutil.h"

namespace zandoric::fsops {
namespace {

TEST(VerifyRecycleTest, OnlyProofIsSuccess) {
  const RecycleInfo grew{"/p/q", "/", 1, 2, 10, 10};
  const RecycleInfo same{"/p/q", "/", 1, 1, 10, 10};
  const Error boom("boom");
  struct Case {
    RecycleInfo info;
    RecycleOutcome outcome;
    std::optional<Error> after;
    Result<bool> present;
    std::string want;  // "" = success
    // Whether the error must match kErrRecycleUnverified. An object still in place is a definite
    // failure, so its row says false; success rows never reach this check.
    bool unverified;
  };
  // Failing rows with a cause of their own use grew, so a bin that gained an item cannot outweigh
  // that cause.
  const Case cases[] = {
      {grew, {}, std::nullopt, false, "", false},
      {{"/p/q", "/", 1, 1, 10, 11}, {}, std::nullopt, false, "", false},
      {grew, {boom, std::nullopt, false}, std::nullopt, false, "отправка в корзину не подтверждена: boom", true},
      {grew, {std::nullopt, boom, false}, std::nullopt, false, "отправка в корзину не подтверждена: boom", true},
      {grew,
       {std::nullopt, std::nullopt, true},
       std::nullopt,
       false,
       "отправка в корзину не подтверждена: операция отменена",
       true},
      {grew, {}, boom, false, "отправка в корзину не подтверждена: boom", true},
      {grew, {}, std::nullopt, true, "recycle: объект остался на месте: /p/q", false},
      // A failure to look is no proof that the item left.
      {grew,
       {},
       std::nullopt,
       std::unexpected(Error("stat /p/q: Permission denied")),
       "отправка в корзину не подтверждена: stat /p/q: Permission denied",
       true},
      {same, {}, std::nullopt, false, "отправка в корзину не подтверждена: объект исчез, корзина не изменилась", true},
  };
  for (const auto& c : cases) {
    auto st = verifyRecycle(c.info, c.outcome, c.after, c.present);
    if (c.want.empty()) {
      EXPECT_TRUE(st) << st.error().Text();
      continue;
    }
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().Text(), c.want);
    EXPECT_EQ(IsError(st.error(), kErrRecycleUnverified), c.unverified) << c.want;
  }
}

TEST(VerifyRecycleTest, PathPresence) {
  testutil::TempDir tmp;
  testutil::WriteFile(tmp / "f", "x");
  EXPECT_EQ(recyclePathPresent(tmp / "f"), true);
  EXPECT_EQ(recyclePathPresent(tmp / "missing"), false);
  EXPECT_EQ(recyclePathPresent(tmp / "f" / "under-a-file"), false);  // ENOTDIR is gone too
  // The link itself exists, but the look follows it to a missing target and so reports false.
  std::filesystem::create_symlink(tmp / "missing", tmp / "dangling");
  EXPECT_EQ(recyclePathPresent(tmp / "dangling"), false);
}

}  // namespace
}  // namespace zandoric::fsops
