#include "app/workspaces.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/internal/ws_fixture.h"
#include "base/unicode.h"
#include "fsops/mask.h"

namespace zandoric::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testlib::AppTest;
using StringList = std::vector<std::string>;

class PolicyTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    Dir("Work/PROJ_Line_V1");
    id = Add(tmp / "Work").project.id;
  }
  std::string id;
};

TEST_F(PolicyTest, SetProjectPolicyCleansStoresAndReadsBack) {
  domain::ProjectPolicy in;
  in.trash_patterns = StringList{"*.bak;*.tmp", "*.BAK"};
  in.trash_exclude = StringList{" keep.bak ,", ""};
  in.updated_at = Time::FromUnix(1700000000);
  auto got = app.SetProjectPolicy(ctx, "Work", in);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->trash_patterns, (StringList{"*.bak", "*.tmp"}));
  EXPECT_EQ(got->trash_exclude, (StringList{"keep.bak"}));
  EXPECT_EQ(got->ignore_patterns.value_or(StringList{"absent"}), StringList{});
  EXPECT_FALSE(got->updated_at.IsZero());
  auto again = app.ProjectPolicy(ctx, id);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *got);
}

TEST_F(PolicyTest, MalformedMaskStoresNothing) {
  domain::ProjectPolicy first;
  first.trash_patterns = StringList{"*.old"};
  ASSERT_TRUE(app.SetProjectPolicy(ctx, id, first));
  for (auto list : {&domain::ProjectPolicy::trash_patterns, &domain::ProjectPolicy::trash_exclude,
                     &domain::ProjectPolicy::ignore_patterns}) {
    domain::ProjectPolicy bad;
    bad.*list = StringList{"*.ok", "[a-"};
    auto got = app.SetProjectPolicy(ctx, id, bad);
    ASSERT_FALSE(got);
    EXPECT_TRUE(IsError(got.error(), fsops::kErrBadPattern)) << got.error().Text();
  }
  auto stored = app.ProjectPolicy(ctx, id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->trash_patterns, StringList{"*.old"});
}

TEST_F(PolicyTest, UnknownReferenceIsNotFound) {
  auto got = app.SetProjectPolicy(ctx, "D:\\X", {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "проект \"D:\\\\X\" не найден");
  auto read = app.ProjectPolicy(ctx, "nobody");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().Text(), "проект \"nobody\" не найден");
}

TEST_F(PolicyTest, WithProjectPolicyFillsOnlyWhatTheRequestLacks) {
  domain::ProjectPolicy p;
  p.trash_patterns = StringList{"*.bak"};
  p.trash_exclude = StringList{"keep*"};
  p.ignore_patterns = StringList{"*.log"};
  ASSERT_TRUE(app.SetProjectPolicy(ctx, id, p));

  struct Case {
    const char* name;
    ArchiveOptions in;
    StringList trash, exclude, ignore;
  };
  ArchiveOptions templ;
  templ.TrashTemplate = "tpl-1";
  ArchiveOptions blank_templ;
  blank_templ.TrashTemplate = "  ";
  ArchiveOptions excl_only;
  excl_only.TrashExclude = {"x;y", "X"};
  ArchiveOptions ignore_only;
  ignore_only.IgnorePatterns = {"*.tmp"};
  Case cases[] = {
      {"empty request takes everything", {}, {"*.bak"}, {"keep*"}, {"*.log"}},
      {"a template fills only the ignore list", templ, {}, {}, {"*.log"}},
      {"a blank template counts as none", blank_templ, {"*.bak"}, {"keep*"}, {"*.log"}},
      {"own excludes keep the trash lists", excl_only, {}, {"x", "y"}, {"*.log"}},
      {"own ignore list stays", ignore_only, {"*.bak"}, {"keep*"}, {"*.tmp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = app.withProjectPolicy(ctx, id, c.in);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->TrashPatterns, c.trash);
    EXPECT_EQ(got->TrashExclude, c.exclude);
    EXPECT_EQ(got->IgnorePatterns, c.ignore);
    EXPECT_EQ(got->TrashTemplate, c.in.TrashTemplate);
  }
}

TEST_F(PolicyTest, WithProjectPolicyLeavesACompleteRequestAlone) {
  ArchiveOptions full;
  full.IgnorePatterns = {"*.tmp; *.TMP"};
  full.TrashPatterns = {"*.bak"};
  full.Note = "n";
  // No catalogue read is needed, so even an unknown project is no error; nothing is cleaned.
  auto got = app.withProjectPolicy(ctx, "no-such-project", full);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->IgnorePatterns, StringList{"*.tmp; *.TMP"});
  EXPECT_EQ(got->Note, "n");
}

TEST(ValidateTrashMasks, CleansThenChecksPatternsFirst) {
  EXPECT_TRUE(App::ValidateTrashMasks({"*.bak;*.tmp", " "}, {"keep?.bak"}));
  auto bad_pattern = App::ValidateTrashMasks({"ok, [z-a"}, {"[also-bad"});
  ASSERT_FALSE(bad_pattern);
  EXPECT_TRUE(IsError(bad_pattern.error(), fsops::kErrBadPattern));
  auto bad_exclude = App::ValidateTrashMasks({"*.bak"}, {"*.x;["});
  ASSERT_FALSE(bad_exclude);
  EXPECT_THAT(bad_exclude.error().Text(), HasSubstr("syntax error in pattern"));
}

}  // namespace
}  // namespace zandoric::app
