#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/testutil/catalogue_fixture.h"

namespace zandoric::store {
namespace {

class FinishRun : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    AddProject("p1", "P", "m1", "/w/P");
    AddFolder("f1", "p1", "A");
  }
};

TEST_F(FinishRun, ReplacesThePlaceholderRowAndKeepsItsCopies) {
  // The row a quarantined run leaves before its build.
  domain::ArchiveRun placeholder = Run("r1", "p1", "f1", At(1), "failed");
  placeholder.archive_path.clear();
  placeholder.manifest_path.clear();
  placeholder.error = "архивация не завершена";
  placeholder.trash_status = "pending";
  placeholder.trash_path = "/w/P/A/_Zandoric_quarantine/r1";
  AddRun(placeholder);
  AddCopy(Copy("c1", "r1", "/s"));

  domain::ArchiveRun final = Run("r1", "p1", "f1", At(2));
  final.parts = 0;
  final.files = 12;
  final.size_bytes = 4096;
  final.sha256 = "ab";
  final.trash_status = "pending";
  final.trash_path = placeholder.trash_path;
  auto st = store->FinishArchiveRun(ctx, final);
  ASSERT_TRUE(st) << st.error().Text();

  auto got = store->ArchiveRunByID(ctx, "r1");
  ASSERT_TRUE(got && *got);
  final.parts = 1;  // stored as one part, as a first insert does
  EXPECT_EQ(**got, final);
  auto copies = store->CopiesForRun(ctx, "r1");
  ASSERT_TRUE(copies);
  EXPECT_EQ(copies->size(), 1u);
}

TEST_F(FinishRun, InsertsWhenNoRowMatched) {
  domain::ArchiveRun run = Run("r2", "p1", "f1", At(3));
  ASSERT_TRUE(store->FinishArchiveRun(ctx, run));
  auto got = store->ArchiveRunByID(ctx, "r2");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, run);

  // A folder that is gone cannot take the row: the constraint error comes back.
  auto orphan = store->FinishArchiveRun(ctx, Run("r3", "p1", "ghost", At(3)));
  ASSERT_FALSE(orphan);
  EXPECT_THAT(orphan.error().Text(), ::testing::HasSubstr("FOREIGN KEY"));
}

}  // namespace
}  // namespace zandoric::store
