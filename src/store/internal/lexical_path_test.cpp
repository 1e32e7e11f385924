/*
 * Checks BaseName and RemapPathUnder on fixed paths; they are handled as text, so the folders
 * named need not exist.
 */
#include "store/internal/lexical_path.h"

#include <gtest/gtest.h>

namespace zandoric::store {
namespace {

TEST(BaseName, LastElement) {
  EXPECT_EQ(BaseName("/a/b/set.zip"), "set.zip");
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_EQ(BaseName("set.zip"), "set.zip");
  EXPECT_EQ(BaseName("///"), "/");
  EXPECT_EQ(BaseName(""), ".");
  // BaseName keeps blanks, while RemapPathUnder trims them from the ends.
  EXPECT_EQ(BaseName(" x "), " x ");
}

// An empty want means the path lies outside the old root. Near misses such as "/w/Work/P2" against
// "/w/Work/P" check that whole elements are compared.
TEST(RemapPathUnder, RebasesOnlyWhatLiesUnderTheRoot) {
  struct Case {
    const char* stored;
    const char* old_root;
    const char* new_root;
    std::optional<std::string> want;
  } cases[] = {
      {"/w/Work/P/backup", "/w/Work/P", "/n/New/P", "/n/New/P/backup"},
      {" /w/Work/P/out//a.zip ", "/w/Work/P/", "/n/New/P", "/n/New/P/out/a.zip"},
      {"/w/Work/P", "/w/Work/P", "/n/New/P/", "/n/New/P"},
      {"/w/Work/P2", "/w/Work/P", "/n", std::nullopt},
      {"/w/WorkA", "/w/Work", "/n", std::nullopt},
      {"/w/Work", "/w/Wor", "/n", std::nullopt},
      {"/w/p/a", "/w/P", "/n", std::nullopt},  // letter case names another folder
      {"/w/P/A/../B", "/w/P", "/n", "/n/B"},
      {"w/P/a", "/w/P", "/n", std::nullopt},
      {"   ", "/w/P", "/n", std::nullopt},
      {"/srv/Store", "/w/P", "/n", std::nullopt},
      {"/anything", "/", "/n", "/n/anything"},
      {"/w/P/x\\y", "/w/P", "/n", "/n/x\\y"},
  };
  for (const Case& c : cases) {
    // The stored path is printed on failure, since all cases share this one line.
    EXPECT_EQ(RemapPathUnder(c.stored, c.old_root, c.new_root), c.want) << c.stored;
  }
}

}  // namespace
}  // namespace zandoric::store
