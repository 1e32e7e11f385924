/*
 * Tests the trash template and trash rule methods against a real catalogue: order of lists,
 * constraint failures, and what updates and deletes leave alone. TrashStore prepares two projects
 * and builders with fixed values, and TrashRules adds five rules on top of that before each of its
 * tests. The base SetUp has to run first, because the catalogue refuses a rule whose project is
 * absent. Raw SQL is used where a test needs the stored text itself or a row the store would not
 * write.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/testutil/catalogue_fixture.h"

namespace zandoric::store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class TrashStore : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    AddProject("p1", "P");
    AddProject("p2", "Q");
  }
  // The two times differ so that swapping the columns would show up in a comparison.
  static domain::TrashTemplate Template(std::string id, std::string name) {
    return {std::move(id), std::move(name), domain::StringList{"*.bak"}, domain::StringList{}, false, At(1), At(2)};
  }
  // created fills both times, so a test can tell them apart only after an update has changed one.
  static domain::TrashRule Rule(std::string id, std::string project, int64_t priority, Time created,
                                std::string action = "ignore", std::string target = "dir") {
    return {std::move(id),
            std::move(project),
            std::move(action),
            std::move(target),
            "bin",
            "A",
            "*.ap*",
            priority,
            true,
            false,
            created,
            created};
  }
};

TEST_F(TrashStore, TemplatesListByNameWithoutAsciiCaseAndKeepListForms) {
  domain::TrashTemplate gamma = Template("t3", "gamma");
  // Unset here, while the other templates have an empty list; the checks below expect "null" in
  // the table and the two forms kept apart on reading.
  gamma.exclude.reset();
  domain::TrashTemplate beta = Template("t2", "Beta");
  // Set to true to show that the flag is not stored: the listed Beta must come back with false.
  beta.builtin = true;
  for (const auto& t : {gamma, beta, Template("t1", "alpha")}) ASSERT_TRUE(store->AddTrashTemplate(ctx, t));

  // Its ID is new, so only the name can clash, which shows that names are unique regardless of
  // ASCII case. The later insert of "delta" has a new name and clashes on the ID t1.
  auto dup = store->AddTrashTemplate(ctx, Template("t4", "BETA"));
  ASSERT_FALSE(dup);
  EXPECT_THAT(dup.error().Text(), HasSubstr("UNIQUE"));
  EXPECT_FALSE(store->AddTrashTemplate(ctx, Template("t1", "delta")));

  auto list = store->TrashTemplates(ctx);
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (const auto& t : *list) names.push_back(t.name);
  // A plain byte order would put Beta first, since capitals sort before small letters in ASCII.
  EXPECT_THAT(names, ElementsAre("alpha", "Beta", "gamma"));
  EXPECT_FALSE((*list)[1].builtin);
  EXPECT_EQ((*list)[1].exclude, domain::StringList{});
  EXPECT_EQ((*list)[2].exclude, std::nullopt);
  EXPECT_EQ(Text("SELECT exclude FROM trash_templates WHERE id = 't3'"), "null");

  auto one = store->TrashTemplateByID(ctx, "t3");
  ASSERT_TRUE(one && *one);
  EXPECT_EQ(**one, gamma);
  auto none = store->TrashTemplateByID(ctx, "t9");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Replaces the list with a JSON string. That single row must fail both the whole listing and its
  // own lookup, rather than be skipped.
  Exec("UPDATE trash_templates SET patterns = '\"x\"' WHERE id = 't3'");
  auto broken = store->TrashTemplates(ctx);
  ASSERT_FALSE(broken);
  EXPECT_THAT(broken.error().Text(), StartsWith("string list "));
  auto lookup = store->TrashTemplateByID(ctx, "t3");
  ASSERT_FALSE(lookup);
}

TEST_F(TrashStore, TemplateUpdateAndDelete) {
  ASSERT_TRUE(store->AddTrashTemplate(ctx, Template("t1", "TIA")));
  ASSERT_TRUE(store->AddTrashTemplate(ctx, Template("t2", "Step7")));
  domain::TrashTemplate t = Template("t1", "TIA Portal");
  t.patterns = domain::StringList{"*.tmp"};
  // The update has to ignore this time: the check below still expects At(1) from the insert.
  t.created_at = At(100);
  t.updated_at = At(200);
  ASSERT_TRUE(store->UpdateTrashTemplate(ctx, t));
  auto got = store->TrashTemplateByID(ctx, "t1");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->name, "TIA Portal");
  EXPECT_EQ((*got)->patterns, domain::StringList{"*.tmp"});
  EXPECT_EQ((*got)->created_at, At(1));
  EXPECT_EQ((*got)->updated_at, At(200));

  // Differs from the name of t2 only in case, so the unique name binds updates as well as inserts.
  t.name = "step7";
  EXPECT_THAT(store->UpdateTrashTemplate(ctx, t).error().Text(), HasSubstr("UNIQUE"));
  t.id = "t9";
  // A free name rules out a clash, which leaves the missing ID t9 as the only cause of failure.
  t.name = "new";
  EXPECT_EQ(store->UpdateTrashTemplate(ctx, t).error().Text(), "шаблон мусора не найдено");

  ASSERT_TRUE(store->DeleteTrashTemplate(ctx, "t1"));
  // The row is already gone and the call still succeeds; the one template left is t2.
  ASSERT_TRUE(store->DeleteTrashTemplate(ctx, "t1"));
  EXPECT_EQ(Count("trash_templates"), 1);
}

// Five rules: four of p1 in every ordering position, one of p2.
class TrashRules : public TrashStore {
 protected:
  void SetUp() override {
    TrashStore::SetUp();
    disabled = Rule("c", "p1", 10, At(30), "delete", "file");
    disabled.enabled = false;
    // Gives the listing test a flag that must be lost on the way through the catalogue.
    disabled.builtin = true;
    // Inserted as a, b, c, d but expected as c, d, a, b, so insertion order cannot pass for the
    // right one. Rule e belongs to p2 and must not show up for p1.
    for (const auto& r : {Rule("a", "p1", 0, At(20)), Rule("b", "p1", -5, At(1)), disabled,
                          Rule("d", "p1", 0, At(10), "ignore", "any"), Rule("e", "p2", 0, At(0))}) {
      ASSERT_TRUE(store->AddTrashRule(ctx, r)) << r.id;
    }
  }
  domain::TrashRule disabled;
};

TEST_F(TrashRules, ListOneProjectsRulesByPriorityThenAge) {
  auto rules = store->TrashRules(ctx, "p1");
  ASSERT_TRUE(rules);
  std::vector<std::string> ids;
  for (const auto& r : *rules) ids.push_back(r.id);
  // c leads with priority 10. d and a tie at 0, and d was created at 10, before a at 20. b comes
  // last with -5.
  EXPECT_THAT(ids, ElementsAre("c", "d", "a", "b"));
  // Reading clears the flag that SetUp set; the rest of the rule, enabled = false included, must
  // come back as it was stored.
  disabled.builtin = false;
  EXPECT_EQ((*rules)[0], disabled);
}

TEST_F(TrashRules, TheCatalogueRefusesBadActionsTargetsProjectsAndIds) {
  struct Bad {
    const char* name;
    domain::TrashRule rule;
    const char* want;
  } bad[] = {
      {"action", Rule("x1", "p1", 0, At(0), "remove"), "CHECK"},
      {"target", Rule("x2", "p1", 0, At(0), "ignore", "folder"), "CHECK"},
      {"project", Rule("x3", "ghost", 0, At(0)), "FOREIGN KEY"},
      {"id", Rule("a", "p1", 0, At(0)), "UNIQUE"},
  };
  // Each entry breaks a single constraint, so the word sought in the error tells which one refused
  // it.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    auto s = store->AddTrashRule(ctx, b.rule);
    ASSERT_FALSE(s);
    EXPECT_THAT(s.error().Text(), HasSubstr(b.want));
  }
  // Still the five rules from SetUp, so no refused insert left a row behind.
  EXPECT_EQ(Count("trash_rules"), 5);
}

TEST_F(TrashRules, UpdateKeepsTheCreationTimeAndStaysInItsProject) {
  // Rule a exists, but under p1; asking through p2 succeeds and finds nothing.
  auto other = store->TrashRuleByID(ctx, "p2", "a");
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  // Carries At(99) in both times. Afterwards only updated_at may show it, while created_at stays
  // at At(20).
  domain::TrashRule changed = Rule("a", "p1", 7, At(99), "delete", "file");
  ASSERT_TRUE(store->UpdateTrashRule(ctx, changed));
  auto got = store->TrashRuleByID(ctx, "p1", "a");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ((*got)->priority, 7);
  EXPECT_EQ((*got)->action, "delete");
  EXPECT_EQ((*got)->created_at, At(20));
  EXPECT_EQ((*got)->updated_at, At(99));
  // The same rule under the other project must be reported as not found, not moved there.
  changed.project_id = "p2";
  EXPECT_EQ(store->UpdateTrashRule(ctx, changed).error().Text(), "правило мусора не найдено");
}

TEST_F(TrashRules, DeleteOnlyWithinItsProject) {
  // A rule of another project and an ID that does not exist give the same error.
  EXPECT_EQ(store->DeleteTrashRule(ctx, "p2", "a").error().Text(), "правило мусора не найдено");
  EXPECT_EQ(store->DeleteTrashRule(ctx, "p1", "zz").error().Text(), "правило мусора не найдено");
  ASSERT_TRUE(store->DeleteTrashRule(ctx, "p1", "a"));
  // Five less the one deleted through p1, which shows that the two failed calls removed nothing.
  EXPECT_EQ(Count("trash_rules"), 4);
}

}  // namespace
}  // namespace zandoric::store
