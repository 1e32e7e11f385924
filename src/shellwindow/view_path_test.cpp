/*
 * Checks the path functions on literal strings, so none of the folders named here has to exist.
 * The tables cover stored keys and folder equality, and the single checks cover the border of the
 * root, parents and names. A change in a key's form would stop matching the views remembered under
 * the old one.
 */
#include "shellwindow/view_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zandoric::shellwindow {
namespace {

TEST(ViewPathKeyTest, KeysAreRelativeInsideAbsoluteOutsideAndKeepTheirCase) {
  struct Case {
    const char* root;
    const char* folder;
    const char* key;
  };
  // "/w/PlantB/x" begins with the root's characters but not with its whole last element, so it
  // keeps its absolute path, as does "/w/plant" with its other letter case.
  const Case cases[] = {
      {"/w/Plant", "/w/Plant", "."},
      {"/w/Plant/", "/w/Plant//", "."},
      {" /w/Plant ", "/w/Plant", "."},
      {"/w/Plant", "/w/Plant/PROJ_Line1/Docs", "PROJ_Line1/Docs"},
      {"/w/Plant", "/w/Plant/PROJ_Line1//Docs/./", "PROJ_Line1/Docs"},
      {"/w/Plant", "/w/Plant/proj_line1/docs", "proj_line1/docs"},
      {"/w/Plant", "/w/Plant/..data", "..data"},
      {"/w/Plant", "/w/Plant/../Other", "/w/Other"},
      {"/w/Plant", "/E/Other", "/E/Other"},
      {"/w/Plant", "/w/PlantB/x", "/w/PlantB/x"},
      {"/w/Plant", "/w/plant", "/w/plant"},
      {"/", "/w/Plant", "w/Plant"},
      {"", "/w/Plant/", "/w/Plant"},
      {"/w/Plant", "rel/Docs", "rel/Docs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ViewPathKey(c.root, c.folder), c.key) << c.root << " " << c.folder;
  }
}

TEST(ViewPathKeyTest, InsideTheRootOrNot) {
  EXPECT_EQ(RelativeInside("/w", "/w/a/b"), std::optional<std::string>("a/b"));
  EXPECT_EQ(RelativeInside("/w", "/w/..a"), std::optional<std::string>("..a"));
  // The two ".." climb past /w to "/", so the cleaned path is outside although the text begins
  // with the root.
  EXPECT_EQ(RelativeInside("/w", "/w/a/../.."), std::nullopt);
  EXPECT_EQ(RelativeInside("/w", "/"), std::nullopt);
  EXPECT_EQ(RelativeInside("/w", "w/a"), std::nullopt);
  EXPECT_EQ(RelativeInside("", "/w"), std::nullopt);
  EXPECT_EQ(RelativeInside("/w", ""), std::nullopt);
}

TEST(ViewPathKeyTest, FoldersCompareByteForByteOnTheirCleanedForms) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // The last pair spells the same letter in Latin-1 and in UTF-8; the bytes differ, so the folders
  // do too.
  const Case cases[] = {
      {"/w/Docs", "/w/Docs", true},
      {"/w/Docs", "/w/Docs/", true},
      {"/w//Docs/.", "/w/Docs", true},
      {"/w/x/../Docs", "/w/Docs", true},
      {"/w/Docs", "/w/docs", false},
      {"/w/Docs", "/w/DOCS/", false},
      {"/w/caf\xe9", "/w/caf\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SameFolder(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(ViewPathKeyTest, ParentsAndNames) {
  EXPECT_EQ(ParentFolder("/w/a/"), "/w");
  EXPECT_EQ(ParentFolder("/a"), "/");
  // The root is its own parent, so going up repeatedly stops there.
  EXPECT_EQ(ParentFolder("/"), "/");
  EXPECT_EQ(FolderName("/w/Docs/"), "Docs");
  EXPECT_EQ(FolderName("/"), "/");
}

}  // namespace
}  // namespace zandoric::shellwindow
