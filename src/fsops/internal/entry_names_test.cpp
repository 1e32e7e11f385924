
/*
 * Pins the name rules, the mapping of zip attributes and the limits on reading. Name cases run
 * through tables in which refused inputs are also checked for their exact message, so rewording an
 * error breaks these tests. The cases that need files write them into a temporary folder.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/quote.h"
#include "fsops/internal/capped_read.h"
#include "fsops/internal/file_hash.h"
#include "fsops/internal/name_safety.h"
#include "fsops/internal/zip_reader.h"
#include "fsops/testutil/zip_fixtures.h"

namespace zandoric::fsops {
namespace {

using testutil::TempDir;
using testutil::WriteFile;

TEST(EntryNamesTest, EntryKeys) {
  struct Case {
    std::string name;
    std::string key;  // empty: refused
  };
  // Only a component that is exactly ".." climbs, so "..x/y" is kept. "a/.." does not climb but
  // cleans to nothing, which is refused as well.
  std::vector<Case> cases = {
      {"Alpha/a.txt", "Alpha/a.txt"},
      {"Alpha\\sub\\a.txt", "Alpha/sub/a.txt"},
      {"a/./b//c", "a/b/c"},
      {"a/../b", "b"},
      {"Проект/схема.xml", "Проект/схема.xml"},
      {"..x/y", "..x/y"},
      {"", ""},
      {".", ""},
      {"a/..", ""},
      {"..", ""},
      {"../x", ""},
      {"a/../../x", ""},
      {"..\\x", ""},
      {"/etc/x", ""},
      {"\\etc\\x", ""},
      {"C:\\x", ""},
      {"c:x", ""},
      {std::string("a\0b", 3), ""},
      {"a\tb", ""},
      {"a\x7f", ""},
  };
  for (const auto& c : cases) {
    auto k = entryKey(c.name);
    if (c.key.empty()) {
      ASSERT_FALSE(k) << Quote(c.name) << " gave " << *k;
      // The message quotes the name as given, before backslashes are converted.
      EXPECT_EQ(k.error().Text(), "trash: путь вне проекта: " + Quote(c.name));
    } else {
      ASSERT_TRUE(k) << Quote(c.name);
      EXPECT_EQ(*k, c.key);
    }
  }
}

TEST(EntryNamesTest, SafeJoin) {
  EXPECT_EQ(*safeJoin("/root", "a/b"), std::filesystem::path("/root/a/b"));
  EXPECT_EQ(*safeJoin("/root", "a/../b"), std::filesystem::path("/root/b"));
  // In "a/../.." the first ".." removes "a" and the second finds nothing left, which counts as
  // climbing.
  for (const char* rel : {"", ".", "..", "../a", "a/../..", "/abs"}) {
    auto j = safeJoin("/root", rel);
    ASSERT_FALSE(j) << rel;
    EXPECT_EQ(j.error().Text(), std::string("trash: путь вне проекта: ") + Quote(rel));
  }
}

TEST(EntryNamesTest, ArchiveNames) {
  EXPECT_EQ(*safeArchiveName("  Alpha.zip "), "Alpha.zip");
  EXPECT_EQ(*safeArchiveName("..Alpha.zip"), "..Alpha.zip");
  struct Case {
    std::string name, err;
  };
  // The newline case has it in the middle, where trimming cannot remove it. The path test runs
  // before the control test, so the two messages stay distinct.
  std::vector<Case> cases = {
      {" ", "пустое имя файла"},
      {"a/b.zip", "имя должно быть без путей: \"a/b.zip\""},
      {"a\\b.zip", "имя должно быть без путей: \"a\\\\b.zip\""},
      {"C:b.zip", "имя должно быть без путей: \"C:b.zip\""},
      {"..", "недопустимое имя: \"..\""},
      {".", "недопустимое имя: \".\""},
      {"a\nb.zip", "недопустимое имя: \"a\\nb.zip\""},
  };
  for (const auto& c : cases) {
    auto n = safeArchiveName(c.name);
    ASSERT_FALSE(n) << c.name;
    EXPECT_EQ(n.error().Text(), c.err);
  }
}

TEST(EntryNamesTest, KindsAndModes) {
  constexpr uint8_t kUnix = 3, kDos = 0;
  // The mode says regular file, yet the trailing slash decides.
  EXPECT_EQ(entryKind("a/", kUnix, 0100644u << 16), EntryKind::kDir);
  EXPECT_EQ(entryKind("a", kUnix, 040755u << 16), EntryKind::kDir);
  EXPECT_EQ(entryKind("a", kUnix, 0120777u << 16), EntryKind::kSymlink);
  EXPECT_EQ(entryKind("a", kDos, 0x10), EntryKind::kDir);
  EXPECT_EQ(entryKind("a", kDos, 0x20), EntryKind::kFile);
  EXPECT_EQ(restoredMode(kUnix, 0100666u << 16), 0644u);
  EXPECT_EQ(restoredMode(kUnix, 0100755u << 16), 0755u);
  // The owner may write, so the base is 0644, and the owner's execute bit makes it 0744.
  EXPECT_EQ(restoredMode(kUnix, 0100700u << 16), 0744u);
  EXPECT_EQ(restoredMode(kUnix, 0104777u << 16), 0755u);
  EXPECT_EQ(restoredMode(kUnix, 0107555u << 16), 0555u);
  EXPECT_EQ(restoredMode(kUnix, (0100444u << 16) | 1), 0444u);
  // No permissions were recorded and the DOS read-only bit is clear, which gives the writable
  // default.
  EXPECT_EQ(restoredMode(kUnix, 0), 0644u);
  EXPECT_EQ(restoredMode(kDos, 0x01), 0444u);
  EXPECT_EQ(restoredMode(kDos, 0x20), 0644u);
}

TEST(EntryNamesTest, StoredNamesKeepTheirBytes) {
  TempDir tmp;
  // The explicit length keeps the part after the NUL, which a plain literal would lose.
  std::string nul("a\0b", 3);
  WriteFile(tmp / "n.zip", testlib::RawZip({{nul, "x"}, {"plain", "y"}}));
  auto names = rawEntryNames(tmp / "n.zip");
  ASSERT_TRUE(names) << names.error().Text();
  EXPECT_EQ(*names, (std::vector<std::string>{nul, "plain"}));
  WriteFile(tmp / "junk.zip", "not a zip at all, not even close to one");
  EXPECT_FALSE(rawEntryNames(tmp / "junk.zip"));
}

TEST(EntryNamesTest, DocumentsAreCapped) {
  TempDir tmp;
  WriteFile(tmp / "a.json", "12345");
  // The cap is inclusive: five bytes pass at 5 and fail at 4.
  EXPECT_EQ(*readCapped(tmp / "a.json", 5), "12345");
  auto big = readCapped(tmp / "a.json", 4);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Text(), "файл больше 4 байт: " + (tmp / "a.json").string());
  EXPECT_FALSE(readCapped(tmp / "none.json"));
  EXPECT_TRUE(sameDigest("ABCdef", "abcDEF"));
  EXPECT_FALSE(sameDigest("abc", "abcd"));
}

}  // namespace
}  // namespace zandoric::fsops
