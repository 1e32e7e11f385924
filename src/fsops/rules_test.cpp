/*
 * Tests how rules are cleaned up, put in order and applied to directory entries. The first two
 * tests push single rules and scopes through the normalisers and compare the cleaned values and
 * the exact error texts. The later ones build a RuleSet, which reports a bad rule by its number,
 * and ask Match for a verdict on a folder, a name and a directory flag; an empty verdict means
 * that no rule applied. The last test also counts how often the sibling list is requested.
 */
#include "fsops/rules.h"

#include <gtest/gtest.h>

namespace zandoric::fsops {
namespace {

// The parameter order differs from the field order of Rule (action, target, pattern, scope,
// neighbor, priority), and the initialiser below reorders them. Swapping two of the strings there
// would still compile.
Rule R(std::string action, std::string pattern, int64_t prio = 0, std::string target = "", std::string scope = "",
       std::string neighbor = "") {
  return Rule{std::move(action), std::move(target), std::move(pattern), std::move(scope), std::move(neighbor), prio};
}

TEST(NormalizeRuleTest, FieldsAndMessages) {
  // Action and target are trimmed and lower-cased, while the two masks are just trimmed: " *.OBJ "
  // stays "*.OBJ".
  auto ok = NormalizeRule(R(" Delete ", " *.OBJ ", 7, " DIR ", "\\Build\\Obj\\", " *.AP* "));
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ(ok->action, "delete");
  EXPECT_EQ(ok->target, "dir");
  EXPECT_EQ(ok->pattern, "*.OBJ");
  EXPECT_EQ(ok->scope, "build/obj");
  EXPECT_EQ(ok->neighbor, "*.AP*");
  EXPECT_EQ(ok->priority, 7);
  // A blank target is accepted and widened to "any", unlike a blank mask, which is refused below.
  EXPECT_EQ(NormalizeRule(R("ignore", "x"))->target, "any");

  struct Case {
    Rule rule;
    std::string want;
  };
  // The messages quote the cleaned value for actions and masks: " REMOVE " is reported as "remove"
  // and " [ab " as "[ab".
  const Case cases[] = {
      {R("remove", "x"), "неизвестное действие \"remove\""},
      {R(" REMOVE ", "x"), "неизвестное действие \"remove\""},
      {R("delete", "x", 0, "folder"), "неизвестный тип цели \"folder\""},
      {R("delete", "   "), "не задана маска"},
      {R("delete", " [ab "), "некорректная маска \"[ab\": syntax error in pattern"},
      {R("delete", "x", 0, "", "../x"), "область выходит за пределы проекта: \"../x\""},
      {R("delete", "x", 0, "", "", " [q"), "некорректная маска соседа \"[q\": syntax error in pattern"},
  };
  for (const auto& c : cases) {
    auto got = NormalizeRule(c.rule);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // Besides its text, the error has to carry kErrBadPattern, so that a caller can test the kind
  // without parsing the message.
  EXPECT_TRUE(IsError(NormalizeRule(R("delete", "[ab")).error(), kErrBadPattern));
}

// Dot segments are resolved as text before a scope is judged: "A/b/../../" folds to the project
// root and passes, while "a/../../x" climbs one level above it and is refused. Drive letters, a
// Cyrillic one included, and double-backslash shares are refused as well.
TEST(NormalizeScopeTest, Table) {
  struct Case {
    std::string in;
    std::string want;
    std::string err;  // quoted part of the refusal, "" when accepted
  };
  const Case cases[] = {
      {"", "", ""},
      {"./", "", ""},
      {" . ", "", ""},
      {"\\Build\\Obj\\", "build/obj", ""},
      {"a/./b/../c", "a/c", ""},
      {"a//b", "a/b", ""},
      {"Папка/Сборка", "папка/сборка", ""},
      {"a/../b", "b", ""},
      {"a/..", "", ""},
      {"A/b/../../", "", ""},
      {"../x", "", "../x"},
      {"a/../../x", "", "a/../../x"},
      {"/..", "", ".."},
      {"D:\\x", "", "D:\\x"},
      {"  D:\\x ", "", "  D:\\x "},  // quoted as passed in
      {"\\\\server\\share", "", "\\\\server\\share"},
      {"Ж:x", "", "Ж:x"},
  };
  for (const auto& c : cases) {
    auto got = NormalizeScope(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.in << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      ASSERT_FALSE(got) << c.in;
      std::string q;
      // The message escapes backslashes and quotes, so the raw path from the table gets the same
      // escapes before the comparison.
      for (char ch : c.err) {
        if (ch == '\\' || ch == '"') q += '\\';
        q += ch;
      }
      EXPECT_EQ(got.error().Text(), "область выходит за пределы проекта: \"" + q + "\"") << c.in;
    }
  }
}

std::vector<std::string> Patterns(const RuleSet& s) {
  std::vector<std::string> out;
  for (const auto& r : s.Rules()) out.push_back(r.pattern);
  return out;
}

TEST(RuleSetTest, OrderAndErrors) {
  auto set =
      NewRuleSet({R("delete", "B"), R("ignore", "A"), R("delete", "C"), R("ignore", "low", -1), R("delete", "P5", 5)});
  ASSERT_TRUE(set);
  // The highest priority comes first; at equal priority ignore rules precede delete rules, and
  // otherwise the input order stays. So P5 (5) leads, A (ignore, 0) passes B, and low (-1) ends up
  // last although it is an ignore rule.
  EXPECT_EQ(Patterns(*set), (std::vector<std::string>{"P5", "A", "B", "C", "low"}));
  EXPECT_TRUE(set->HasDelete());
  EXPECT_FALSE(set->Empty());

  auto bad = NewRuleSet({R("delete", "a"), R("ignore", "b"), R("delete", "")});
  ASSERT_FALSE(bad);
  // Messages count rules from 1, so the blank mask at index 2 is rule 3.
  EXPECT_EQ(bad.error().Text(), "правило 3: не задана маска");

  auto bad2 = NewRuleSet({R("delete", "[x")});
  ASSERT_FALSE(bad2);
  // The error kind has to survive being passed on through NewRuleSet.
  EXPECT_TRUE(IsError(bad2.error(), kErrBadPattern));

  RuleSet empty;
  EXPECT_TRUE(empty.Empty());
  EXPECT_FALSE(empty.HasDelete());
  EXPECT_EQ(empty.Match("", "x", false), "");
}

TEST(RuleSetTest, LegacyPatterns) {
  auto set = NewRuleSet({R("ignore", "keep.obj", 0, "", "Sub"), R("delete", "z", 1)});
  ASSERT_TRUE(set);
  auto both = set->WithLegacy({"*.obj"}, {"*.log"});
  ASSERT_TRUE(both);
  // The first list of WithLegacy becomes delete rules and the second ignore rules. The set's own
  // keep.obj stays ahead of the added *.log, and *.obj follows as a delete rule.
  EXPECT_EQ(Patterns(*both), (std::vector<std::string>{"z", "keep.obj", "*.log", "*.obj"}));
  EXPECT_EQ(both->Rules()[1].scope, "sub");  // the set's own rules come through unchanged
  EXPECT_EQ(both->Match("", "a.OBJ", false), "delete");
  // Both keep.obj and *.obj fit this name; the ignore rule decides because it stands earlier.
  EXPECT_EQ(both->Match("Sub", "keep.obj", false), "ignore");

  auto bad = set->WithPatterns({""});
  ASSERT_FALSE(bad);
  // Numbering continues after the two rules already in the set.
  EXPECT_EQ(bad.error().Text(), "правило 3: не задана маска");
  auto ign = RuleSet().WithIgnore({"*.bak"});
  ASSERT_TRUE(ign);
  EXPECT_FALSE(ign->HasDelete());
  EXPECT_EQ(ign->Match("x", "A.BAK", true), "ignore");
}

TEST(RuleSetTest, MatchTargetScopeAndOrder) {
  auto set = NewRuleSet({R("delete", "*.tmp", 0, "file"), R("delete", "out", 0, "dir"), R("delete", "*", 0, "", "obj"),
                         R("delete", "secret", 0), R("ignore", "secret", -1)});
  ASSERT_TRUE(set);
  struct Case {
    std::string dir, name;
    bool isDir;
    std::string want;
  };
  // The obj scope ignores letter case and covers nested folders, but not the obj entry itself,
  // which lies in the root. Whole segments are compared, so "objects" is outside. The folder
  // argument is cleaned first: "/obj/" and "a/../obj" both count as obj.
  const Case cases[] = {
      {"", "a.TMP", false, "delete"},
      {"", "a.tmp", true, ""},
      {"", "out", true, "delete"},
      {"", "out", false, ""},
      {"obj", "x.c", false, "delete"},
      {"OBJ/x", "x.c", false, "delete"},
      // "obj\x" is one folder name on this system, not a folder inside obj.
      {"obj\\x", "x.c", false, ""},
      {"/obj/", "x.c", false, "delete"},
      {"", "obj", true, ""},
      {"objects", "x.c", false, ""},
      {"a/../obj", "x.c", false, "delete"},
      {".", "a.tmp", false, "delete"},
      // An earlier delete rule hides the later ignore rule for the same entry.
      {"", "secret", false, "delete"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set->Match(c.dir, c.name, c.isDir), c.want) << c.dir << " / " << c.name;
  }
}

TEST(RuleSetTest, NeighbourCondition) {
  auto set = NewRuleSet({R("delete", "IM", 0, "dir", "", "*.ap*")});
  ASSERT_TRUE(set);
  int calls = 0;
  std::vector<std::string> names;
  // The function hands out a reference, so names has to outlive the Match calls; reassigning it
  // between calls imitates a changed folder.
  const SiblingsFunc sib = [&]() -> const std::vector<std::string>& {
    ++calls;
    return names;
  };
  names = {"IM", "Plant.ap17"};
  EXPECT_EQ(set->Match("", "IM", true, sib), "delete");
  EXPECT_EQ(calls, 1);
  names = {"IM", "readme.txt"};
  EXPECT_EQ(set->Match("", "IM", true, sib), "");
  // The entry is never its own neighbour, whatever its letter case.
  auto self = NewRuleSet({R("delete", "im.ap1", 0, "", "", "*.AP*")});
  names = {"IM.AP1"};
  EXPECT_EQ(self->Match("", "im.ap1", false, sib), "");
  // IM.AP1 is still discounted here, and other.ap2 alone satisfies the mask.
  names = {"IM.AP1", "other.ap2"};
  EXPECT_EQ(self->Match("", "im.ap1", false, sib), "delete");
  // Without a siblings function such a rule never matches.
  EXPECT_EQ(set->Match("", "IM", true), "");
  // A rule that fails before the neighbour test never lists the folder.
  calls = 0;
  EXPECT_EQ(set->Match("", "other", true, sib), "");
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace zandoric::fsops
