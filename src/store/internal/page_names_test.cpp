/*
 * Checks how UniquePageName trims, compares, numbers and shortens names. The table gives each case
 * its own set of used names; the other two tests call repeatedly with one set that fills up.
 */
#include "store/internal/page_names.h"

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace zandoric::store {
namespace {

TEST(UniquePageName, Cases) {
  const std::string forty(40, 'x');
  // Each letter takes two bytes in UTF-8, so 40 code points are 80 bytes here and a cut by bytes
  // would show.
  const std::string cyr40 = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "ж";
    return s;
  }();
  struct Case {
    std::string name;
    UsedPageNames used;
    std::string want;
  } cases[] = {
      {"Основная", {}, "Основная"},
      {"  Основная  ", {}, "Основная"},
      {"Основная", {"основная"}, "Основная (2)"},
      {"Основная", {"основная", "основная (2)"}, "Основная (3)"},
      // Unicode lower case, not ASCII-only NOCASE.
      {"ОТЧЁТЫ", {"отчёты"}, "ОТЧЁТЫ (2)"},
      {"", {}, "Страница"},
      {" \t ", {"страница"}, "Страница (2)"},
      {forty, {forty}, std::string(36, 'x') + " (2)"},
      // Code points, not bytes.
      {cyr40, {ToLower(cyr40)}, CutCodePoints(cyr40, 36) + " (2)"},
      // The cut keeps the blanks it leaves at the end.
      {std::string(35, 'a') + " bcdef", {ToLower(std::string(35, 'a') + " bcdef")}, std::string(35, 'a') + "  (2)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UniquePageName(c.name, c.used), c.want);
    EXPECT_TRUE(c.used.contains(ToLower(c.want)));
  }
}

TEST(UniquePageName, SuffixesPastNineShortenTheName) {
  const std::string forty(40, 'y');
  UsedPageNames used{forty};
  std::string last;
  for (int n = 2; n <= 10; ++n) last = UniquePageName(forty, used);
  // The suffixes up to " (9)" take four code points; " (10)" takes five, which leaves 35 for the
  // letters.
  EXPECT_EQ(last, std::string(35, 'y') + " (10)");
  EXPECT_EQ(CodePointLen(last), 40u);
}

TEST(UniquePageName, LaterCallsAvoidEarlierChoices) {
  UsedPageNames used;
  EXPECT_EQ(UniquePageName("A", used), "A");
  EXPECT_EQ(UniquePageName("a", used), "a (2)");
  // Both "a" and "a (2)" are taken by now, so the number moves on to 3.
  EXPECT_EQ(UniquePageName("A", used), "A (3)");
}

}  // namespace
}  // namespace zandoric::store
